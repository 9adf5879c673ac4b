#pragma once
// What a message shows, decided once for the chat pages (ChatRender) and the chat
// export (ChatBlocks, the workbook rows), so that both show the same: the sender of
// a group message, calls, transfers, system and template messages. Plain functions
// over the message text; re-entrant, any thread.

#include <QString>

// A received group message: the member who sent it and the message without the
// member's prefix.
struct GroupSenderSplit
{
    QString sender;   // the member's user name, "" when the message names none
    QString content;  // the message as it is shown
};
// A text message starts with the member's user name followed by ":\n"; the split
// is there, so a message without that prefix (a system message holding a link, say)
// stays whole and the shown text starts without a blank line. An XML message names
// the member in its fromusername attribute or element.
GroupSenderSplit SplitGroupSender(const QString &content);

// A call message (type 50).
struct CallSummary
{
    bool voice = false;  // invitetype "0": a voice call; any other: a video call
    QString title;       // "已取消", "对方已取消", "对方已拒绝", "连接失败", "通话时长 hh:mm:ss" or "连接Fail"
};
CallSummary SummarizeCall(const QString &content);

// A transfer (app message of inner type 2000), by its paysubtype.
enum class TransferState { Pending, Received, Refunded };
TransferState TransferStateOf(const QString &content);

// The text of a system message (type 10000) or a template message (10002), without
// markup, entities decoded. Other types give "".
QString SystemMessageText(int type, const QString &content);

// Percent-escape decoding of template message contents ("%XX" only; "+" stays),
// bytes read as UTF-8.
QString PercentDecoded(const QString &text);
