#pragma once
// The export of messaging-app chats to paged HTML folders (1000 messages a page,
// with the media copied beside the pages) or to XLSX workbooks: the job that the
// export window's job group runs on a worker thread, and its parts.
//
// The job reads through its own read-only connection to the account's chat
// database (immutable, so nothing is written into the backup), with the recovery
// database attached under a bound file name. It never throws, reports progress
// through a callback (chats and messages), stops early when its cancel flag is
// set, and returns what became of each chat. Every media copy and voice
// conversion it hands over is made before it returns.

#include <QString>
#include <atomic>

#include "export/ExportJob.h"
#include "export/ExportOutput.h"

// Where a chat's rows come from.
enum class ChatSourceState {
    UnknownGroup = 0, // recovered rows of an unknown group, matched by its numeric uin
    Live = 1,         // the chat table only
    Both = 2,         // recovered rows first, then the chat table
    Recovered = 3,    // recovered rows only
};

// One chat as the export reads its descriptor.
struct ExportChat
{
    QString userName;   // u: <Yid> without a leading "decon#"
    QString wid;        // W: <Wid>
    qint64 count = 0;   // <count>
    qint64 reccount = 0; // <reccount>
    QString sex;        // <sex>
    QString name;       // N: <Rname>, URL-decoded (plain for an unknown group)
    QString chatKey;    // h: MD5Hex(u), "UnKnow" for an unknown group
    QString uin;        // an unknown group's uin (the part of u after "_")
    bool unknownGroup = false;
    bool group = false; // u holds "@"
    ChatSourceState state = ChatSourceState::Live;
};
ExportChat ReadExportChat(const QString &descriptor);

// The output of a request's chats: each named by ExportName of its name and <Wid>, a
// batch in "ZvMuexport_" + stamp.
ChatExportTargets ChatExportOutputs(const ChatExportRequest &request);

// The whole export (every chat of the request, and the guide page of an HTML batch),
// run by RunExportJob. Runs on the calling (worker) thread. Never throws. Written
// through ExportOutput: the result's paths say where the output is.
ChatExportJobResult RunChatExport(const ChatExportRequest &request, const ChatExportProgressFn &progress = {},
                                  const std::atomic<bool> *cancel = nullptr);

// The account's "MM.sqlite" inside the backup ("" when the id or the location is refused).
QString ChatDatabasePath(const QString &backpath, const QString &accountId, int manifestMode);

// The chats' side of the export window: RunChatExport, ChatDatabasePath and the output
// names of ChatExportOutputs.
ChatExportSide ChatExportWindowSide();
