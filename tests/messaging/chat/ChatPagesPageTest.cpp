// The chat page "wechat.html" in Qt WebEngine (offscreen), fed with the page calls
// that the builder makes for fixture chats: what the page shows, and the commands it
// sends back.
#include "messaging/chat/ChatPagesFixture.h"

#include "common/JsArg.h"
#include "common/PageBridge.h"
#include "common/WebPageBridge.h"
#include "messaging/chat/ChatPages.h"
#include "fixtures/MediaFixture.h"
#include "support/BridgeWait.h"

#include <QFile>
#include <QWebEngineView>
#include <QWidget>
#include <gtest/gtest.h>

using namespace chatpages;

namespace {

// The right browser of the chat window with its page loaded.
struct ChatBrowser
{
    // Parent of the bridge, so the bridge is destroyed with it; the destructor body deletes the
    // view first, while host and bridge still exist.
    QWidget host;
    WebPageBridge *bridge = new WebPageBridge(&host);
    // Every command text the page sends, in arrival order; Click reads only what is added after
    // its click.
    QStringList alerts;
    // Counts loadingEnded signals whatever their flag; Load waits for at least one before it
    // checks the load flag.
    int loads = 0;

    ChatBrowser()
    {
        // The bridge is the context object, so both lambdas, which capture this, are disconnected
        // once the bridge is destroyed.
        QObject::connect(bridge, &PageBridge::loadingEnded, bridge, [this](bool) { ++loads; });
        QObject::connect(bridge, &PageBridge::alertCommand, bridge, [this](const QString &t) { alerts << t; });
        // Gives the host a fixed size before Load creates the browser inside it.
        host.resize(700, 600);
    }
    ~ChatBrowser() { delete bridge->View(); }

    // Returns false as soon as either wait times out, so callers ASSERT on it. The page is loaded
    // only once the browser exists, and it counts as ready only when a load has ended and the
    // bridge reports FlagLoaded.
    bool Load()
    {
        bridge->CreateBrowser(&host);
        if (!WaitUntil([this] { return bridge->IsCreated(); }))
            return false;
        bridge->LoadPage(TemplatePath() + QStringLiteral("wechat.html"));
        if (!WaitUntil([this] { return loads > 0 && bridge->LoadFlag() == PageBridge::FlagLoaded; }))
            return false;
        // Defines the global array that Feed's catch blocks push into; without it each catch would
        // throw in turn, and the empty-errors checks would read an undefined value.
        bridge->RunJS(QStringLiteral("window.__errors = []"));
        return true;
    }

    // Runs the page calls in order, as the window does; a script that throws is noted.
    void Feed(const QStringList &scripts)
    {
        // Each script gets its own try, so one that throws does not stop the later ones; the text
        // of the error is kept for the tests to check.
        for (const QString &s : scripts)
            bridge->RunJS(QStringLiteral("try { ") + s + QStringLiteral(" } catch (e) { __errors.push(String(e)); }"));
    }

    // RunJSWait yields the value of the expression; Text and Int only convert it, so a missing
    // element or a wrong type shows up as a failed comparison.
    QVariant Eval(const QString &js) { return bridge->RunJSWait(js); }
    QString Text(const QString &js) { return Eval(js).toString(); }
    int Int(const QString &js) { return Eval(js).toInt(); }

    // Clicks the element and returns the command the page sent, "" when none came.
    QString Click(const QString &selector)
    {
        // Only alerts added after this count are considered a reply to this click.
        const int before = alerts.size();
        Eval(QStringLiteral("document.querySelector(%1).click()").arg(JsString(selector)));
        // Waits until an alert comes or the 3000 timeout runs out; a click that sends nothing
        // therefore costs the whole timeout.
        WaitUntil([&] { return alerts.size() > before; }, 3000);
        // When the click sends several commands, only the last one is returned.
        return alerts.size() > before ? alerts.last() : QString();
    }
};

// Matches a live row by its data-id and leaves out recovered rows, so a recovered row with the
// same id is never picked.
QString LiveMsg(int id)
{
    return QStringLiteral(".wcc-msg:not(.wcc-rec)[data-id=\"%1\"]").arg(id);
}

} // namespace

TEST(ChatPagesPage, DrawsEveryKindOfRowAsTextAndSendsItsCommands)
{
    const QString chat = QStringLiteral("wxid_page");
    // The chat key is used in the voice file's folder and at the end of the image and voice
    // commands.
    const QString key = fixtures::Md5OfName(chat);
    // Markup with an event handler, an ampersand, quotes, a percent sequence, a newline and
    // non-ASCII text: each must come back unchanged as textContent.
    const QString hostile = QStringLiteral("<img src=x onerror=alert('x')> & \"hi\" %41\n第二行");
    // Row n has data-id n+1 on the page, which is why LiveMsg(1) below means rows[0].
    QList<fixtures::ChatMessageRow> rows = TextRows(7, QStringLiteral("p"));
    rows[0].message = hostile;
    // The types set here match the commands checked below: 3 gives an image command, 34 a voice
    // command, 49 with inner type 6 a file, 49 with inner type 5 a link, and 10000 a system line.
    rows[1].type = 3;
    rows[2].type = 34;
    // A voicelength of 3000 is shown as "3″", so the length is given in thousandths and shown in
    // whole units.
    rows[2].message = QStringLiteral("<msg><voicemsg voicelength=\"3000\" /></msg>");
    rows[3].type = 49;
    rows[3].message = QStringLiteral("<msg><appmsg><title>报告 2024.pdf</title><type>6</type><appattach><fileext>pdf"
                                     "</fileext></appattach></appmsg></msg>");
    rows[4].type = 49;
    rows[4].message = QStringLiteral("<msg><appmsg><title>标题</title><des>描述 & 更多</des>"
                                     "<url>http://example.com/a?b=1&c=2</url><type>5</type></appmsg></msg>");
    // Des 0 marks a sent row, which is drawn on the right and whose avatar sends the "_me#0"
    // details command.
    rows[5].des = 0;
    rows[5].message = QStringLiteral("我发的");
    rows[6].type = 10000;
    // The system line loses its markup: the page shows only the text of the tags.
    rows[6].message = QStringLiteral("<a>你</a>撤回了一条消息");
    ChatBackup bk;
    bk.mm.addChat(chat, rows);
    // One recovered row for the same key; it is drawn before the note, and the live rows follow
    // the note.
    bk.recovered << RecRows(1, key, QStringLiteral("恢复"));
    // The voice file lies under the owner's Audio folder, in the chat key's folder, named after
    // the voice row's id, 3.
    bk.files << qMakePair(QStringLiteral("Documents/%1/Audio/%2/3.aud").arg(OwnerUid(), key), fixtures::AmrVoiceNote(3000));
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    TDM dm;
    ChatPages pages(&dm);
    ChatPagingState state;
    // The descriptor carries the live and recovered counts (7 and 1); page 1, true for opening the
    // chat, and filter "0" for no filter.
    const ChatPageResult r = pages.showChatPage(bk.account, {Descriptor(chat, 7, 1), 1, true, QStringLiteral("0")}, state);
    ASSERT_EQ(r.outcome, ChatPageResult::Shown);

    ChatBrowser b;
    ASSERT_TRUE(b.Load());
    b.Feed(r.scripts);
    EXPECT_EQ(b.Text(QStringLiteral("__errors.join('; ')")), QString());
    // 8 is the 7 live rows plus the 1 recovered row; the note is a .wcc-note, not a .wcc-msg, so
    // it is not counted.
    EXPECT_EQ(b.Int(QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg').length")), 8);
    // After the last script, removeloading, the pane is visible and the loading mark is hidden.
    EXPECT_FALSE(b.Eval(QStringLiteral("document.getElementById('chatPane').hidden")).toBool());
    EXPECT_TRUE(b.Eval(QStringLiteral("document.querySelector('.wcc-loading').hidden")).toBool());

    // Recovered row first, then the note, then the live rows.
    EXPECT_TRUE(b.Eval(QStringLiteral("document.querySelector('.wcc-list').firstElementChild.classList.contains('wcc-rec')"))
                    .toBool());
    // The element right after the note is the first live row, id 1.
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('.wcc-note').nextElementSibling.getAttribute('data-id')")),
              QStringLiteral("1"));
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('.recnote strong').textContent")),
              QStringLiteral("如果恢复出的消息不正确或者与已有消息重复怎么办？"));

    // Message text arrives as text: no element made from it, every character kept.
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('%1 .wcc-text').textContent").arg(LiveMsg(1))), hostile);
    // No element was created inside any text cell, so none of the message markup was parsed.
    EXPECT_EQ(b.Int(QStringLiteral("document.querySelectorAll('.wcc-text *').length")), 0);
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('%1 .wcc-sysmsg').textContent").arg(LiveMsg(7))),
              QStringLiteral("你撤回了一条消息"));
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('%1 .wcc-voice-len').textContent").arg(LiveMsg(3))),
              QStringLiteral("3″"));
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('%1 .wcc-link-des').textContent").arg(LiveMsg(5))),
              QStringLiteral("描述 & 更多"));
    EXPECT_TRUE(b.Eval(QStringLiteral("document.querySelector('%1').classList.contains('wcc-right')").arg(LiveMsg(6)))
                    .toBool());
    EXPECT_TRUE(b.Eval(QStringLiteral("document.querySelector('%1').classList.contains('wcc-left')").arg(LiveMsg(1)))
                    .toBool());
    EXPECT_FALSE(b.Text(QStringLiteral("document.querySelector('%1 .wcc-time').textContent").arg(LiveMsg(1))).isEmpty());
    // The missing thumbnail shows the failure picture of the template folder.
    EXPECT_TRUE(b.Text(QStringLiteral("document.querySelector('%1 img.wcc-media-img').src").arg(LiveMsg(2)))
                    .endsWith(QStringLiteral("/template/img/icon_image_preview_load_failure.png")));

    // Commands back to the window.
    struct Case {
        const char *name;
        QString selector;
        QString command;
    };
    // Media commands are type|id|key; a file that is not in the backup sends 81 with an empty
    // middle field and the URL-encoded title; a link sends 77 and its encoded URL; avatars send 79
    // and the user, and "#" in the own id arrives encoded as %23.
    const Case cases[] = {
        {"image", LiveMsg(2) + QStringLiteral(" .wcc-image"), QStringLiteral("3|2|") + key},
        {"voice", LiveMsg(3) + QStringLiteral(" .wcc-voice"), QStringLiteral("34|3|") + key},
        {"fileMissingFromBackup", LiveMsg(4) + QStringLiteral(" .wcc-file"),
         QStringLiteral("81||") + UrlEncode(QStringLiteral("报告 2024.pdf"))},
        {"link", LiveMsg(5) + QStringLiteral(" .wcc-link"),
         QStringLiteral("77|") + UrlEncode(QStringLiteral("http://example.com/a?b=1&c=2"))},
        {"partnerDetails", LiveMsg(1) + QStringLiteral(" .wcc-avatar"), QStringLiteral("79|") + chat},
        {"ownDetails", LiveMsg(6) + QStringLiteral(" .wcc-avatar"), QStringLiteral("79|_me%230")},
        {"plainTextSendsNothing", LiveMsg(1) + QStringLiteral(" .wcc-text"), QString()},
    };
    // Each Click waits for its own reply, so the cases cannot read one another's commands; the
    // last case waits out the full timeout.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(b.Click(c.selector), c.command);
    }
    // The markup inside the message never ran.
    EXPECT_FALSE(b.alerts.contains(QStringLiteral("x"))) << b.alerts.join(QLatin1Char(' ')).toStdString();

    // The next page replaces the rows.
    b.Feed({QStringLiteral("clear()"), QStringLiteral("showloading()")});
    // Both the rows and the note are removed, so the count over both selectors is 0.
    EXPECT_EQ(b.Int(QStringLiteral("document.querySelectorAll('.wcc-msg, .wcc-note').length")), 0);
    EXPECT_FALSE(b.Eval(QStringLiteral("document.querySelector('.wcc-loading').hidden")).toBool());
}

TEST(ChatPagesPage, GroupPicturesAndStickersArriveLaterAndEmptyChatsSaySo)
{
    // The @chatroom id makes this a group chat; each received row starts with "member:" and a
    // newline, which the page does not show as text.
    const QString room = QStringLiteral("9@chatroom");
    QList<fixtures::ChatMessageRow> rows = TextRows(3, QStringLiteral("g"));
    rows[0].message = QStringLiteral("wxid_a:\n你好");
    // A sticker row; its picture is not in the page calls and is set later through loadpic.
    rows[1].message = QStringLiteral("wxid_a:\n<msg><emoji md5=\"0123456789abcdef0123456789abcdef\" /></msg>");
    rows[1].type = 47;
    // A sent row, which carries no member name; that is why only 2 .wcc-name elements exist.
    rows[2].des = 0;
    ChatBackup bk;
    // The member's display name contains markup, and the page must show it as literal text.
    bk.mm.addChat(room, rows).addFriend({QStringLiteral("wxid_a"), QStringLiteral("阿 <b>A</b>"), 1, 3, true, {}, {}});
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    TDM dm;
    ChatPages pages(&dm);
    ChatPagingState state;
    const ChatPageResult r = pages.showChatPage(bk.account, {Descriptor(room, 3, 0), 1, true, QStringLiteral("0")}, state);
    ASSERT_EQ(r.outcome, ChatPageResult::Shown);

    ChatBrowser b;
    ASSERT_TRUE(b.Load());
    b.Feed(r.scripts);
    EXPECT_EQ(b.Text(QStringLiteral("__errors.join('; ')")), QString());
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('%1 .wcc-name').textContent").arg(LiveMsg(1))),
              QStringLiteral("阿 <b>A</b>"));
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('%1 .wcc-text').textContent").arg(LiveMsg(1))),
              QStringLiteral("你好"));
    EXPECT_EQ(b.Int(QStringLiteral("document.querySelectorAll('.wcc-name').length")), 2); // not on the sent row

    // A template image's file URL, fed below both as the member picture and as the sticker
    // picture.
    const QString pic = FileUrl(TemplatePath() + QStringLiteral("img/addrper.png"));
    // loadpic2 sets every avatar tagged with this member's data-qunid; both received rows come
    // from wxid_a, so the URL appears twice.
    b.Feed({QStringLiteral("loadpic2(%1,%2)").arg(JsString(QStringLiteral("wxid_a")), JsString(pic))});
    EXPECT_EQ(b.Text(QStringLiteral("Array.from(document.querySelectorAll('img.wcc-avatar[data-qunid]'))"
                                    ".map(function (i) { return i.src; }).join(' ')")),
              pic + QLatin1Char(' ') + pic);
    // The window's loadpic hands stickers on to chatLoadpic.
    b.Feed({QStringLiteral("loadpic(%1,%2)").arg(JsString(QStringLiteral("2")), JsString(pic))});
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('%1 img[data-sticker]').src").arg(LiveMsg(2))), pic);

    // A page that cannot be read.
    b.Feed({QStringLiteral("clear()"), QStringLiteral("showloading()"),
            QStringLiteral("nowechatPer(%1,%2)").arg(JsString(UrlEncode(pic)), JsString(UrlEncode(room))),
            QStringLiteral("removeloading()")});
    EXPECT_FALSE(b.Eval(QStringLiteral("document.querySelector('.wcc-empty').hidden")).toBool());
    EXPECT_TRUE(b.Eval(QStringLiteral("document.querySelector('.wcc-list').hidden")).toBool());
    // The decoded user argument, the room id itself.
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('.wcc-empty-user').textContent")), room);
    EXPECT_EQ(b.Text(QStringLiteral("document.querySelector('.wcc-empty-pic').src")), pic);
}
