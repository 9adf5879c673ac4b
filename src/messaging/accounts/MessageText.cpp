/*
 * Turns raw message text into what a chat shows. It splits a group message into its sender and
 * body, and reduces call and transfer XML to a summary or a state. It also extracts the text of
 * system and template messages. Tags are read with the between helper, which cuts the text between
 * two markers, so loosely formed XML still yields something. SystemMessageText passes its result
 * through DelTags and then XmlFieldText from MessageXml. No state is kept between calls.
 */
#include "messaging/accounts/MessageText.h"

#include "common/DateUtils.h"
#include "common/TextUtils.h"
#include "messaging/accounts/MessageXml.h"

namespace {

QString between(const QString &text, const char *open, const char *close)
{
    return GetMidText(text, QLatin1String(open), QLatin1String(close));
}

// A sender prefix must be non-empty and contain no whitespace. For example, "Hello world" before
// ":\n" has a space, so it is not taken as a sender and the message stays whole.
bool isSenderId(const QString &id)
{
    if (id.isEmpty())
        return false;
    for (QChar c : id)
        if (c.isSpace())
            return false;
    return true;
}

} // namespace

GroupSenderSplit SplitGroupSender(const QString &content)
{
    GroupSenderSplit out;
    // Plain text: the sender is whatever comes before the first ":\n". For example, "wxid_ab:\nhi"
    // gives sender "wxid_ab" and content "hi"; mark + 2 skips both the colon and the newline.
    if (!content.startsWith(QLatin1Char('<'))) {
        const qsizetype mark = content.indexOf(QLatin1String(":\n"));
        if (mark >= 0 && isSenderId(content.left(mark))) {
            out.sender = content.left(mark);
            out.content = content.mid(mark + 2);
        } else {
            out.content = content;
        }
        return out;
    }
    // XML content is kept whole; only the sender is looked up, first as a fromusername attribute,
    // then as an element.
    out.content = content;
    if (!content.contains(QLatin1String("fromusername")))
        return out;
    out.sender = GetTagTextNoSpace(content, QStringLiteral("fromusername=\""), QStringLiteral("\""));
    if (out.sender.isEmpty()) {
        out.sender = GetTagTextNoSpace(content, QStringLiteral("<fromusername>"), QStringLiteral("</fromusername>"));
        // Both the whole "]]>" and a bare "]]" end a CDATA section here.
        out.sender = CdataFree(out.sender).remove(QStringLiteral("]]"));
    }
    return out;
}

CallSummary SummarizeCall(const QString &content)
{
    CallSummary call;
    call.voice = between(content, "<invitetype>", "</invitetype>") == QLatin1String("0");
    // wordingtype takes precedence, and status is used only when wordingtype is missing or empty.
    // Any value not listed below, including an empty one, gives "连接Fail".
    QString status = between(content, "<wordingtype>", "</wordingtype>");
    if (status.isEmpty())
        status = between(content, "<status>", "</status>");
    if (status == QLatin1String("1"))
        call.title = QStringLiteral("已取消");
    else if (status == QLatin1String("2"))
        call.title = QStringLiteral("对方已取消");
    else if (status == QLatin1String("8"))
        call.title = QStringLiteral("对方已拒绝");
    else if (status == QLatin1String("10"))
        call.title = QStringLiteral("连接失败");
    else if (status == QLatin1String("4"))
        call.title = QStringLiteral("通话时长 ") + SecToHMS(between(content, "<duration>", "</duration>"));
    else
        call.title = QStringLiteral("连接Fail");
    return call;
}

TransferState TransferStateOf(const QString &content)
{
    // Only paysubtype 3 and 4 are recognised; any other value, including a missing tag, counts as
    // pending.
    const QString sub = between(content, "<paysubtype>", "</paysubtype>");
    if (sub == QLatin1String("3"))
        return TransferState::Received;
    if (sub == QLatin1String("4"))
        return TransferState::Refunded;
    return TransferState::Pending;
}

QString SystemMessageText(int type, const QString &content)
{
    QString text;
    if (type == 10000) {
        text = content;
    } else if (type == 10002) {
        if (content.contains(QLatin1String("sysmsgtemplate")))
            return QStringLiteral("系统模板消息");
        // The appmsgcontent text has its CDATA markers removed and is then percent-decoded. When
        // that is blank, the text element is used instead, without percent decoding.
        text = PercentDecoded(CdataFree(between(content, "<appmsgcontent>", "</appmsgcontent>")));
        if (text.trimmed().isEmpty())
            text = CdataFree(between(content, "<text>", "</text>"));
    } else {
        return {};
    }
    // Both branches end the same way: tags are stripped first, then XmlFieldText handles CDATA and
    // decodes entities.
    DelTags(text);
    return XmlFieldText(text);
}

QString PercentDecoded(const QString &text)
{
    // An incomplete escape stays as it is; other characters contribute their UTF-8 bytes.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}
