#pragma once
// The export of SMS conversations, the job the export window runs for the SMS window:
// numbered HTML pages of 1000 messages (no media) or one XLSX workbook per
// conversation, read from sms.db through a read-only connection of its own.
//
// Outputs: one conversation goes to folder + Wid + "_" + stamp + "/" (HTML) or
// + ".xlsx"; several go to folder + "SMSZvMuexport_" + stamp + "/", one folder (HTML,
// with the guide page "index.html") or workbook per conversation, named by its Wid
// (made unique when a conversation is listed twice).
//
// Runs on the calling (worker) thread; never throws; reports progress; stops early
// when its cancel flag is set; returns what became of each conversation (every one of
// the request, those never reached marked so).

#include "export/ExportJob.h"

#include <QString>
#include <atomic>

// request.options.chatDbPath names sms.db; format, styleNo, backpath, assetBase,
// assetFolder, appName and appUrl apply as for chats.
ChatExportJobResult RunSmsExport(const ChatExportRequest &request, const ChatExportProgressFn &progress = {},
                                 const std::atomic<bool> *cancel = nullptr);

// The HTML block of one message (the chat block without avatar and sender):
// isFromMe 1 on the right ("me"), else on the left ("you"); type 199 gives no block.
QString SmsMsgToHtml(const QString &message, int isFromMe, const QString &timeText, int type,
                     const QString &tableVer = {});
// The same block appended to out (a page), with no copy of the message of its own.
void AppendSmsMsgHtml(QString &out, const QString &message, int isFromMe, const QString &timeText, int type,
                      const QString &tableVer = {});

// The cells of one workbook row: time, sender ("我", "对方", "未知"), the other party's
// address (received messages only), the content without line breaks and control
// characters (none for type 10800).
QStringList SmsWorkbookRow(const QString &timeText, int isFromMe, const QString &address, const QString &message,
                           int type);
