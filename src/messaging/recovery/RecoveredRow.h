#pragma once
// One message found by the deleted-message recovery, on its way to the recovery
// table "RecDatas" of the account's recovery database.
//
// Rows travel as records from the finders (full-text index rows, carved records,
// session summaries) to the writer, never as joined text lines: a message that
// holds a line break, a tab or any separator text reaches the writer whole.

#include <QString>
#include <QtGlobal>

#include <functional>

struct RecoveredRow
{
    // `rkind`: where the row came from.
    enum Kind { LiveIndexRow = 1, CarvedRecord = 2, SessionSummary = 5 };

    int rkind = CarvedRecord;
    QString uin;          // MD5Hex of userName, or the raw numeric user id when the id is not in the id map
    QString userName;     // the conversation partner's user name ("UName"); empty when unknown
    QString rawUserId;    // the numeric user id read from the full-text index (carved rows)
    qint64 localId = 0;   // "MesLocalID" (live index rows; 0 otherwise)
    qint64 createTime = 0; // Unix seconds (UTC); 0 for session summaries
    QString message;
    int type = 0;         // "Type": 1 for carved records, 0 otherwise
    int des = 0;          // "Des", the direction: 9 live index row, 8 carved record;
                          // session summary: 1 when the last message's sender is the partner, else 0
    QString mkey;         // MD5 of the message text (UTF-8 bytes), the row's key
    QString sender;       // session summary: the last message's sender
    QString displayName;  // session summary: the partner's shown name ("sname")
    QString wid;          // session summary: the partner's id field ("wid")
    QString logo;         // session summary: the partner's picture address ("logo")
};

// Progress of a long recovery step, called on the thread that runs the step, with
// `done` and `total` in the step's own units (pages for the full-text file, files
// for the session step). Returning false asks the step to stop early; the rows it
// found so far are kept.
using RecoveryProgress = std::function<bool(qint64 done, qint64 total)>;
