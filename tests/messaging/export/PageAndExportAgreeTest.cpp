// The chat page and the chat export show the same for every kind of message: one
// chat of a fixture backup goes through the chat window's page builder into the real
// "wechat.html", and through the export into its real HTML page, both in Qt
// WebEngine; then what each shows of every message is compared.
#include "messaging/chat/ChatPagesFixture.h"

#include "common/JsArg.h"
#include "fixtures/MediaFixture.h"
#include "messaging/chat/ChatPages.h"
#include "messaging/export/ChatExport.h"
#include "support/PageBrowser.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace chatpages;

namespace {

// Per message: the text its body shows and the class names inside it.
QList<QPair<QString, QString>> bodies(PageBrowser &page, const QString &itemSelector, const QString &bodySelector)
{
    // Builds the script run in the page: for each item matching itemSelector it takes the first
    // descendant matching bodySelector, or the item itself when there is none, and records that
    // element's textContent plus its own and all its descendants' class names joined by spaces. It
    // returns the result as a JSON string, so the selectors are embedded as JS string literals
    // through JsString.
    const QString js = QStringLiteral(R"((function () {
  var out = [];
  document.querySelectorAll(%1).forEach(function (item) {
    var body = item.querySelector(%2) || item;
    var classes = Array.from(body.querySelectorAll('*')).map(function (e) { return e.className; }).join(' ');
    out.push([body.textContent, body.className + ' ' + classes]);
  });
  return JSON.stringify(out);
})())")
                           .arg(JsString(itemSelector), JsString(bodySelector));
    // Pairs come back in document order, so entry i lines up with the i-th message item of the
    // page.
    QList<QPair<QString, QString>> out;
    for (const QJsonValue &r : page.json(js).array())
        out << qMakePair(r.toArray().at(0).toString(), r.toArray().at(1).toString());
    return out;
}

// One kind of message, checked the same way on the chat page and in the exported page.
struct Case
{
    const char *name;
    int type;
    QString message;
    QString shown;            // both show this text (for texts: exactly this)
    QStringList absent;       // neither shows any of these
    // A non-null callIcon marks a call: the page's text must contain callWords, while the export
    // is checked for callIcon among the body's class names, not its text.
    const char *callIcon = nullptr; // calls: the export's icon class
    const char *callWords = nullptr; // calls: the page's words
};

} // namespace

TEST(PageAndExport, ShowTheSameForEveryKindOfMessage)
{
    const QString group = QStringLiteral("123@chatroom");
    // This key is the folder name of the chat's audio files in the backup (see the voice note's
    // path below).
    const QString key = fixtures::Md5OfName(group);
    // Shared by the "link" and "linkDescription" cases: one checks the decoded title ("&amp;"
    // shown as "&"), the other the decoded description ("&lt;1&gt;" shown as "<1>").
    const QString link = QStringLiteral(
        "<msg><appmsg><title>标题 &amp; 符号</title><des>描述&lt;1&gt;</des><type>5</type>"
        "<url><![CDATA[http://example.com/a?b=1&c=2]]></url></appmsg><fromusername>wxid_m</fromusername></msg>");
    // Case i becomes the row with MesLocalID i + 1 and createTime kT0 + i + 1, so both views list
    // the messages in this order. The two voice cases carry the same message, and only the first
    // has an audio file, so only the second may show "语音丢失". An empty shown skips the text check.
    const Case cases[] = {
        {"text", 1, QStringLiteral("wxid_m:\n你好: 世界"), QStringLiteral("你好: 世界"), {QStringLiteral("wxid_m:")}},
        {"textOfTwoLines", 1, QStringLiteral("wxid_m:\n第一行\n第二行"), QStringLiteral("第一行\n第二行"), {}},
        {"systemWithALink", 10000, QStringLiteral("请打开 http://example.com/x 查看"),
         QStringLiteral("请打开 http://example.com/x 查看"), {}},
        {"template", 10002,
         QStringLiteral("<sysmsg><appmsgcontent><![CDATA[%E9%82%80%E8%AF%B7+%26]]></appmsgcontent></sysmsg>"),
         QStringLiteral("邀请+&"), {QStringLiteral("%E9")}},
        {"voiceCallWithDuration", 50,
         QStringLiteral("wxid_m:\n<voipmsg><invitetype>0</invitetype><wordingtype>4</wordingtype><duration>75</duration>"
                        "</voipmsg>"),
         QStringLiteral("通话时长 00:01:15"), {QStringLiteral("|4|"), QStringLiteral("0|")}, "calls", "语音通话"},
        {"videoCallRefused", 50,
         QStringLiteral("wxid_m:\n<voipmsg><invitetype>1</invitetype><status>8</status></voipmsg>"),
         QStringLiteral("对方已拒绝"), {QStringLiteral("|8|")}, "videos", "视频通话"},
        {"callCancelled", 50, QStringLiteral("wxid_m:\n<voipmsg><invitetype>0</invitetype><status>1</status></voipmsg>"),
         QStringLiteral("已取消"), {}, "calls", "语音通话"},
        {"callOfAnUnknownState", 50, QStringLiteral("wxid_m:\n<voipmsg><invitetype>0</invitetype><status>77</status></voipmsg>"),
         QStringLiteral("连接Fail"), {}, "calls", "语音通话"},
        {"transferReceived", 49,
         QStringLiteral("wxid_m:\n<msg><appmsg><type>2000</type><wcpayinfo><paysubtype>3</paysubtype>"
                        "<feedesc><![CDATA[￥5.00]]></feedesc></wcpayinfo></appmsg></msg>"),
         QStringLiteral("已收钱"), {}},
        {"transferRefunded", 49,
         QStringLiteral("wxid_m:\n<msg><appmsg><type>2000</type><wcpayinfo><paysubtype>4</paysubtype>"
                        "<feedesc><![CDATA[￥6.00]]></feedesc></wcpayinfo></appmsg></msg>"),
         QStringLiteral("已退还"), {}},
        {"redPacket", 49,
         QStringLiteral("wxid_m:\n<msg><appmsg><type>2001</type><wcpayinfo><sendertitle><![CDATA[大吉]]></sendertitle>"
                        "</wcpayinfo></appmsg></msg>"),
         QStringLiteral("大吉"), {}},
        {"link", 49, link, QStringLiteral("标题 & 符号"), {QStringLiteral("&amp;")}},
        {"linkDescription", 49, link, QStringLiteral("描述<1>"), {QStringLiteral("&lt;")}},
        {"card", 42, QStringLiteral("wxid_m:\n<msg username=\"v1\" nickname=\"甲&amp;乙\"/>"), QStringLiteral("甲&乙"),
         {QStringLiteral("&amp;")}},
        {"location", 48, QStringLiteral("wxid_m:\n<msg><location label=\"&quot;东站&quot;\"/></msg>"),
         QStringLiteral("\"东站\""), {QStringLiteral("&quot;")}},
        {"mail", 35, QStringLiteral("wxid_m:\n<msg><subject><![CDATA[周报 A&B]]></subject></msg>"), QStringLiteral("周报 A&B"),
         {}},
        {"voiceNoteInTheBackup", 34, QStringLiteral("wxid_m:\n<msg><voicemsg voicelength=\"2000\"/></msg>"), QString(),
         {QStringLiteral("语音丢失")}},
        {"voiceNoteMissing", 34, QStringLiteral("wxid_m:\n<msg><voicemsg voicelength=\"2000\"/></msg>"),
         QStringLiteral("语音丢失"), {}},
    };
    // The 1-based position of "voiceNoteInTheBackup" in cases. The assertion after the loop fails
    // if the cases are reordered so this no longer points at a voice row (type 34).
    constexpr int kVoiceInBackup = 17;  // the MesLocalID of "voiceNoteInTheBackup"

    ChatBackup bk;
    QList<fixtures::ChatMessageRow> rows;
    for (const Case &c : cases) {
        fixtures::ChatMessageRow r;
        // 1-based ids taken from the count so far: the first case gets 1 and the seventeenth gets
        // 17.
        r.mesLocalId = rows.size() + 1;
        r.createTime = kT0 + r.mesLocalId;
        r.message = c.message;
        r.type = c.type;
        r.des = 1;
        rows << r;
    }
    ASSERT_EQ(rows.at(kVoiceInBackup - 1).type, 34);
    bk.mm.addChat(group, rows);
    // The backup holds audio only for row 17, at Documents/<owner>/Audio/<md5 of the
    // group>/17.aud, filled with a generated AMR note.
    bk.files << qMakePair(QStringLiteral("Documents/%1/Audio/%2/%3.aud").arg(OwnerUid(), key).arg(kVoiceInBackup),
                          fixtures::AmrVoiceNote(2000));
    bk.withRecoveryDb = false;
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    // The chat page.
    TDM dm;
    ChatPages pages(&dm);
    ChatPagingState state;
    // Builds the first page of the group chat and its scripts. Running them in wechat.html through
    // the bridge fills the page's DOM with the messages.
    const ChatPageResult page =
        pages.showChatPage(bk.account, {Descriptor(group, rows.size(), 0, {}, QStringLiteral("3")), 1, true,
                                        QStringLiteral("0")},
                           state);
    ASSERT_EQ(page.outcome, ChatPageResult::Shown);
    PageBrowser chatPage(QSize(900, 700));
    ASSERT_TRUE(chatPage.open(TemplatePath() + QStringLiteral("wechat.html")));
    for (const QString &s : page.scripts)
        chatPage.bridge->RunJS(s);
    // Chat page side: each message is a .wcc-msg, and its body is the bubble or the system-message
    // element.
    const auto shownOnPage = bodies(chatPage, QStringLiteral(".wcc-msg"), QStringLiteral(".wcc-bubble, .wcc-sysmsg"));

    // The export.
    ChatExportRequest request;
    request.options.backpath = bk.backpath;
    request.options.manifestMode = 2;
    request.options.accountId = OwnerUid();
    request.options.copyMode = 2;
    // A downloader that does nothing, so the export works only from the fixture backup.
    request.options.downloader = [](const QString &, const QString &) {};
    request.descriptors = {Descriptor(group, rows.size(), 0, QStringLiteral("group"), QStringLiteral("3"))};
    request.folder = testenv::makeTempDir();
    request.stamp = QStringLiteral("1");
    const ChatExportJobResult exported = RunChatExport(request);
    ASSERT_TRUE(exported.ok());
    PageBrowser exportPage(QSize(900, 700));
    // The export's page is opened at the first chat's path followed by "1.html".
    ASSERT_TRUE(exportPage.open(exported.chats.at(0).path + QStringLiteral("1.html")));
    // Export side: each message is a .chatItem or a .sysbox, and its body is .cloudContent; an
    // item without one is taken whole.
    const auto shownInExport = bodies(exportPage, QStringLiteral(".chatItem, .sysbox"), QStringLiteral(".cloudContent"));

    // Both sides must show exactly one item per case; otherwise index i below would compare
    // different messages.
    ASSERT_EQ(shownOnPage.size(), std::size(cases));
    ASSERT_EQ(shownInExport.size(), std::size(cases));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString &onPage = shownOnPage.at(i).first;
        const QString &inExport = shownInExport.at(i).first;
        // Texts are compared exactly, which checks that the "wxid_m:" sender prefix is stripped
        // and the line break kept. Other kinds are only required to contain the expected words,
        // since they show extra labels around them.
        if (c.type == 1) {
            EXPECT_EQ(onPage, c.shown);
            EXPECT_EQ(inExport, c.shown);
        } else if (!c.shown.isEmpty()) {
            EXPECT_TRUE(onPage.contains(c.shown)) << onPage.toStdString();
            EXPECT_TRUE(inExport.contains(c.shown)) << inExport.toStdString();
        }
        // These catch raw leftovers in either view: the sender prefix, undecoded entities,
        // percent-encoding, or call fields printed as "|4|"-like fragments.
        for (const QString &a : c.absent) {
            EXPECT_FALSE(onPage.contains(a)) << onPage.toStdString();
            EXPECT_FALSE(inExport.contains(a)) << inExport.toStdString();
        }
        // For calls, the export's icon class is read from the collected class names (second), not
        // from the shown text (first).
        if (c.callIcon) {
            EXPECT_TRUE(onPage.contains(QString::fromUtf8(c.callWords))) << onPage.toStdString();
            EXPECT_TRUE(shownInExport.at(i).second.contains(QLatin1String(c.callIcon)));
        }
    }
}
