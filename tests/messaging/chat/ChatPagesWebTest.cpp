// The chat window's pages in Qt WebEngine (offscreen): the friend list built from
// the fixture account, what its document shows, and what it sends back; the
// account chooser and the empty states of the chat page.

#include "messaging/chat/FriendList.h"
#include "messaging/chat/WeChatForm.h"
#include "messaging/export/ChatExport.h"
#include "export/WexportLogic.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "common/WebPageBridge.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/recovery/RecDataFixture.h"
#include "support/BridgeWait.h"
#include "support/ListPage.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QWebEngineView>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// One real browser showing one template page, with the commands it sent.
struct Page {
    QWidget host;
    WebPageBridge *bridge = new WebPageBridge(&host);
    QStringList commands;

    explicit Page(const QString &file)
    {
        host.resize(400, 700);
        host.show();
        QObject::connect(bridge, &PageBridge::alertCommand, [this](const QString &c) { commands << c; });
        bridge->CreateBrowser(&host);
        bridge->LoadPage(TemplatePath() + file);
        EXPECT_TRUE(WaitUntil([this] { return bridge->LoadFlag() == PageBridge::FlagLoaded; }));
    }
    QVariant js(const QString &script) { return bridge->RunJSWait(script); }
    QStringList texts(const QString &selector)
    {
        return js(QStringLiteral("Array.from(document.querySelectorAll(%1)).map(e => e.hidden || e.closest('[hidden]')"
                                 " ? null : e.textContent).filter(t => t !== null)")
                      .arg(JsString(selector)))
            .toStringList();
    }
    // The list's rows as the page keeps them (every row, not only those drawn): one
    // field of each row the search lets through, or of every row.
    QStringList rows(const char *field = "name", bool all = false)
    {
        return js(QStringLiteral("listRows(%1).map(r => String(r.%2))")
                      .arg(all ? QStringLiteral("true") : QStringLiteral("false"), QLatin1String(field)))
            .toStringList();
    }
    // Waits until the page has drawn its list of n rows (as the search lets them through).
    bool listed(int n, int timeoutMs = 20000)
    {
        return WaitUntil([&] { return js(QStringLiteral("listCount()")).toInt() == n; }, timeoutMs);
    }
    // The names of the rows drawn in the document, top to bottom.
    QStringList drawn()
    {
        return js(QStringLiteral("Array.from(document.querySelectorAll('#list .row')).filter(r => !r.hidden)"
                                 ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)"
                                 ".map(r => r.querySelector('.name').textContent)"))
            .toStringList();
    }
    // The names of the rows wholly inside the page's view, top to bottom.
    QStringList inView()
    {
        return js(QStringLiteral("Array.from(document.querySelectorAll('#list .row')).filter(r => !r.hidden"
                                 " && r.getBoundingClientRect().top >= 0 && r.getBoundingClientRect().bottom <= innerHeight)"
                                 ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)"
                                 ".map(r => r.querySelector('.name').textContent)"))
            .toStringList();
    }
    // The drawn row element of the named row, as a script expression.
    static QString rowOf(const QString &name)
    {
        return QStringLiteral("Array.from(document.querySelectorAll('#list .row')).find(r => !r.hidden && "
                              "r.querySelector('.name').textContent === %1)")
            .arg(JsString(name));
    }
    // A key pressed and released in the page, as the user types it.
    void key(Qt::Key k)
    {
        QWidget *target = bridge->View()->focusProxy() ? bridge->View()->focusProxy() : bridge->View();
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
};

// The file URL of a small picture that exists (a missing one falls back to the default).
QString pictureUrl()
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/pic.png");
    fixtures::WriteBytes(path, fixtures::SamplePng());
    return FileUrl(path);
}

fixtures::SampleAccount sample(QString &backpath, bool contactDb = false)
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder b(dir);
    fixtures::SampleAccountOptions o;
    o.withContactDb = contactDb;
    const auto account = fixtures::AddSampleAccount(b, dir + QStringLiteral("/w"), o);
    backpath = b.build(2);
    return account;
}

} // namespace

TEST(FriendListPage, ShowsTheFixtureListNewestFirstAsTextAndSendsDescriptors)
{
    QString backpath;
    const auto account = sample(backpath);
    TDM dm;
    TWeChatPerson me;
    me.WUid = account.uid;
    me.WYid = account.userName;
    me.WName = account.nickname;
    me.WSlogo_s = QStringLiteral("img/dpic.png");
    const FriendList list = BuildFriendList(dm, {backpath, 2, me, QStringLiteral("Vexorin")});
    ASSERT_EQ(list.status, FriendList::Listed);

    Page page(QStringLiteral("frdlist.html"));
    page.js(QStringLiteral("showloading()"));
    EXPECT_TRUE(page.js(QStringLiteral("document.getElementById('state').classList.contains('shown')")).toBool());
    page.js(QStringLiteral("clear()"));
    page.bridge->RunJS(FriendListScript(list.entries));
    ASSERT_TRUE(page.listed(list.entries.size()));

    // Newest last message on top; names exactly as the data holds them, markup as text.
    QStringList expected;
    for (auto it = list.entries.crbegin(); it != list.entries.crend(); ++it)
        expected << it->displayName;
    EXPECT_EQ(page.rows(), expected);
    EXPECT_EQ(page.drawn(), expected);   // a short list: every row is in view
    EXPECT_EQ(page.js(QStringLiteral("document.querySelectorAll('#list .row:not([hidden]) img').length")).toInt(),
              list.entries.size());
    EXPECT_EQ(page.js(QStringLiteral("document.querySelectorAll('#list b, #list li li').length")).toInt(), 0);
    EXPECT_TRUE(expected.contains(QStringLiteral("<b>\"Tom\" & 'Jerry'</b></li><img src=x onerror=alert(9)>")));
    EXPECT_EQ(page.rows("sex").count(QStringLiteral("3")), 1);
    EXPECT_EQ(page.rows("sex").count(QStringLiteral("4")), 2);
    EXPECT_EQ(page.texts(QStringLiteral(".row .kind")).count(QStringLiteral("群聊")), 1);
    EXPECT_EQ(page.texts(QStringLiteral(".row .kind")).count(QStringLiteral("公众号")), 2);

    // A click sends the chat's descriptor.
    page.js(QStringLiteral("document.querySelector('.row').click()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 1; }));
    const FriendEntry &newest = list.entries.last();
    EXPECT_EQ(page.commands.at(0),
              QStringLiteral("0<Yid>%1</Yid><Wid>%2</Wid><Rname>%3</Rname><count>%4</count><reccount>0</reccount>"
                             "<sex>%5</sex>")
                  .arg(newest.userName, newest.wid, UrlEncode(newest.displayName))
                  .arg(newest.count)
                  .arg(newest.kind));

    // Search by remark, nickname or id; blanks clear it.
    page.js(QStringLiteral("ser('alice_88')"));
    EXPECT_EQ(page.rows(), QStringList{QStringLiteral("同事-爱丽丝")});
    EXPECT_EQ(page.drawn(), QStringList{QStringLiteral("同事-爱丽丝")});
    page.js(QStringLiteral("ser('  ')"));
    EXPECT_EQ(page.rows(), expected);

    // Check all, then export: every descriptor, in list order, joined by ",".
    page.js(QStringLiteral("multiexpAll(true)"));
    page.js(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 2; }));
    EXPECT_TRUE(page.commands.at(1).startsWith(QStringLiteral("1<Yid>")));
    EXPECT_EQ(page.commands.at(1).count(QStringLiteral("<Yid>")), list.entries.size());
    page.js(QStringLiteral("multiexpAll(false)"));
    page.js(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 3; }));
    EXPECT_EQ(page.commands.at(2), QStringLiteral("1"));

    // A picture that arrives later replaces the default one.
    const QString bob = pictureUrl();
    page.js(QStringLiteral("loadpic('wxid_bob', ") + JsString(bob) + QLatin1Char(')'));
    EXPECT_EQ(page.js(QStringLiteral("Array.from(document.querySelectorAll('.row')).find(r => r.rowData && r.rowData.user === "
                                     "'wxid_bob').querySelector('img').getAttribute('src')"))
                  .toString(),
              bob);
    EXPECT_EQ(page.js(QStringLiteral("listRows().find(r => r.user === 'wxid_bob').picture")).toString(), bob);
    dm.UniMM.close();
}

// The ticked chats leave the page as one command however many they are and however
// long their names; the export reads back every one of them, names whole.
TEST(FriendListPage, TickedChatsArriveWholeHoweverManyAndLong)
{
    struct Case {
        const char *name;
        int chats;
        int longName;  // characters of chat 2's name (0: short names only)
    } cases[] = {{"threeThousandChats", 3000, 0}, {"oneMegabyteName", 5, 350000}};  // 1 MB in UTF-8
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Page page(QStringLiteral("frdlist.html"));
        page.js(QStringLiteral("clear()"));
        QStringList names;
        QStringList calls;
        for (int i = 0; i < c.chats; ++i) {
            names << (i == 2 && c.longName ? QString(c.longName, QChar(0x540D)) : QStringLiteral("联系人%1").arg(i));
            const QJsonObject entry {{"WName", UrlEncode(names.last())}, {"WYid", QStringLiteral("wxid_%1").arg(i)},
                                     {"Wid", QStringLiteral("wxid_%1").arg(i)}, {"Wmek", UrlEncode(names.last())},
                                     {"WSlogo_s", "img/dpic.png"}, {"cTime", "10:00"}, {"cCount", "3"}, {"WSex", "1"}};
            calls << QStringLiteral("Creatlist(") + JsString(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)))
                         + QStringLiteral(",2)");
        }
        page.bridge->RunJS(calls.join(QLatin1Char(';')));
        page.js(QStringLiteral("multiexpAll(true)"));
        page.js(QStringLiteral("getcheckvalue()"));
        ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 1; }, 60000));
        ASSERT_TRUE(page.commands.at(0).startsWith(QLatin1Char('1')));
        const QStringList ticked = SplitExportList(page.commands.at(0).mid(1));
        ASSERT_EQ(ticked.size(), c.chats);
        QStringList exported;
        for (const QString &d : ticked)
            exported << ReadExportChat(d).name;
        std::reverse(exported.begin(), exported.end());  // the page lists the newest first
        EXPECT_TRUE(exported == names);
        if (c.longName) {
            EXPECT_EQ(exported.at(2).size(), c.longName);
        }
    }
}

TEST(FriendListPage, RecoveredChatsJoinTheList)
{
    Page page(QStringLiteral("frdlist.html"));
    page.js(QStringLiteral("clear()"));
    // The listed chats arrive as one array (oldest first), then maybe one more;
    // recovered chats join below them.
    const auto entry = [](const char *user) {
        return QStringLiteral("{\"WName\":\"%1\",\"WYid\":\"%1\",\"Wid\":\"%1\",\"Wmek\":\"%1\",\"WSlogo_s\":"
                              "\"img/dpic.png\",\"cTime\":\"10:00\",\"cCount\":\"3\",\"WSex\":\"1\"}")
            .arg(QLatin1String(user));
    };
    page.js(QStringLiteral("Creatlist(") + JsString(QLatin1Char('[') + entry("wxid_b") + QLatin1Char(',') + entry("wxid_a")
                                                    + QLatin1Char(']'))
            + QStringLiteral(",2)"));
    page.js(QStringLiteral("addlast( \"wxid_a\" , 5 , \"A\" ,\"img/dpic.png\",1 )"));
    page.js(QStringLiteral("addlast( \"wxid_gone\" , 2 , \"<i>走了</i>\" ,\"img/dpic.png\",0 )"));
    page.js(QStringLiteral("Creatlist(") + JsString(entry("wxid_c")) + QStringLiteral(",2)"));
    page.js(QStringLiteral("addUnknown(\"4242\",7)"));
    ASSERT_TRUE(page.listed(5));
    const QStringList names{QStringLiteral("wxid_c"), QStringLiteral("wxid_a"), QStringLiteral("wxid_b"),
                            QStringLiteral("<i>走了</i>"), QStringLiteral("未知联系人4242")};
    EXPECT_EQ(page.rows(), names);
    EXPECT_EQ(page.rows("reccount"), (QStringList{"0", "5", "0", "2", "7"}));
    EXPECT_EQ(page.drawn(), names);
    EXPECT_EQ(page.texts(QStringLiteral(".row .rec")),
              (QStringList{QString(), QStringLiteral("恢复5条"), QString(), QStringLiteral("恢复2条"),
                           QStringLiteral("恢复7条")}));
    page.js(QStringLiteral("ser('wxid_c')"));
    EXPECT_EQ(page.rows(), QStringList{QStringLiteral("wxid_c")});
    page.js(QStringLiteral("ser('')"));

    page.js(QStringLiteral("multiexpAll(true)"));
    page.js(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 1; }));
    EXPECT_EQ(page.commands.at(0),
              QStringLiteral("1<Yid>wxid_c</Yid><Wid>wxid_c</Wid><Rname>wxid_c</Rname><count>3</count><reccount>0</reccount><sex>1</sex>,"
                             "<Yid>wxid_a</Yid><Wid>wxid_a</Wid><Rname>wxid_a</Rname><count>3</count><reccount>5</reccount><sex>1</sex>,"
                             "<Yid>wxid_b</Yid><Wid>wxid_b</Wid><Rname>wxid_b</Rname><count>3</count><reccount>0</reccount><sex>1</sex>,"
                             "<Yid>decon#wxid_gone</Yid><Wid>wxid_gone</Wid><Rname>%3Ci%3E%E8%B5%B0%E4%BA%86%3C%2Fi%3E</Rname>"
                             "<count>0</count><reccount>2</reccount><sex></sex>,"
                             "<Yid>UnKnow_4242</Yid><Wid></Wid><Rname>未知联系人4242</Rname><count>0</count>"
                             "<reccount>7</reccount><sex>3</sex>"));
    page.js(QStringLiteral("nowechatmsg()"));
    EXPECT_TRUE(page.rows("name", true).isEmpty());
    EXPECT_EQ(page.texts(QStringLiteral(".row")).size(), 0);
    EXPECT_EQ(page.js(QStringLiteral("document.getElementById('stateText').textContent")).toString(),
              QStringLiteral("该帐号下没有找到聊天记录"));

    // A list that cannot be read: its reason, as text, in place of the loading state.
    page.js(QStringLiteral("showloading()"));
    page.js(QStringLiteral("showerror(\"无法读取 <b>MM.sqlite</b>\")"));
    EXPECT_EQ(page.js(QStringLiteral("document.getElementById('stateText').textContent")).toString(),
              QStringLiteral("无法读取 <b>MM.sqlite</b>"));
    EXPECT_FALSE(page.js(QStringLiteral("document.querySelector('.loading') !== null")).toBool());
}

namespace {

// n chats, oldest first as the window sends them: "好友<i>", user "wxid_<i>".
QList<FriendEntry> manyFriends(int n)
{
    QList<FriendEntry> entries;
    for (int i = 0; i < n; ++i) {
        FriendEntry e;
        e.json = QStringLiteral("{\"WName\":\"n%1\",\"WYid\":\"wxid_%1\",\"Wid\":\"wxid_%1\",\"Wmek\":"
                                "\"%E5%A5%BD%E5%8F%8B%1\",\"WSlogo_s\":\"img/dpic.png\",\"cTime\":\"10:00\","
                                "\"cCount\":\"%1\",\"WSex\":\"1\"}")
                     .arg(i);
        entries << e;
    }
    return entries;
}

QStringList friendNames(int from, int to)   // "好友<from>" down to "好友<to>"
{
    QStringList names;
    for (int i = from; i >= to; --i)
        names << QStringLiteral("好友%1").arg(i);
    return names;
}

} // namespace

TEST(FriendListPage, FiveThousandFriendsAreListed)
{
    Page page(QStringLiteral("frdlist.html"));
    page.js(QStringLiteral("clear()"));
    const QList<FriendEntry> entries = manyFriends(5000);
    QElapsedTimer t;
    t.start();
    page.bridge->RunJS(FriendListScript(entries));
    ASSERT_TRUE(page.listed(5000));
    std::cout << "5000 friends listed in " << t.elapsed() << " ms" << std::endl;
    EXPECT_EQ(page.rows(), friendNames(4999, 0));
    // Only the rows in view and a margin are in the document.
    EXPECT_LT(page.js(QStringLiteral("document.querySelectorAll('#list .row').length")).toInt(), 60);
    EXPECT_EQ(page.inView().value(0), QStringLiteral("好友4999"));
    page.js(QStringLiteral("ser('好友4998')"));
    EXPECT_EQ(page.rows(), QStringList{QStringLiteral("好友4998")});
    EXPECT_EQ(page.drawn(), QStringList{QStringLiteral("好友4998")});
    page.js(QStringLiteral("ser('')"));

    // Rows listed or recovered right after the list land in their places: no row twice
    // or lost.
    page.js(QStringLiteral("clear()"));
    page.bridge->RunJS(FriendListScript(entries));
    page.js(QStringLiteral("addlast('wxid_gone', 2, '走了', 'img/dpic.png', 0)"));
    page.js(QStringLiteral("addlast('wxid_10', 4, '好友10', 'img/dpic.png', 1)"));
    page.js(QStringLiteral("Creatlist(") + JsString(entries.at(0).json).replace(QStringLiteral("wxid_0"), QStringLiteral("wxid_new"))
                                               .replace(QStringLiteral("%E5%A5%BD%E5%8F%8B0"), QStringLiteral("new"))
            + QStringLiteral(",2)"));
    const QStringList expected = QStringList{QStringLiteral("new")} + friendNames(4999, 0) + QStringList{QStringLiteral("走了")};
    ASSERT_TRUE(page.listed(5002));
    EXPECT_EQ(page.rows(), expected);
    EXPECT_EQ(page.rows("reccount").filter(QRegularExpression(QStringLiteral("^[1-9]"))), (QStringList{"4", "2"}));
    EXPECT_EQ(page.rows("user").at(4990), QStringLiteral("wxid_10"));
}

// The rows out of view are data: a tick, a picture and the selection reach them, and a
// row drawn again (reached with the keyboard, as the user scrolls) shows them, while the
// elements it reuses show none of another row's.
TEST(FriendListPage, RowsOutOfViewKeepTheirTicksPicturesAndSelection)
{
    Page page(QStringLiteral("frdlist.html"));
    page.js(QStringLiteral("clear()"));
    page.bridge->RunJS(FriendListScript(manyFriends(5000)));
    ASSERT_TRUE(page.listed(5000));
    ASSERT_EQ(page.inView().value(0), QStringLiteral("好友4999"));
    const QString checkedDrawn = QStringLiteral("Array.from(document.querySelectorAll('#list .row')).filter(r => !r.hidden"
                                                " && r.querySelector('.check').checked).map(r => r.querySelector('.name').textContent)");
    const QString selectedDrawn = QStringLiteral("Array.from(document.querySelectorAll('#list .row.selected')).filter(r => !r.hidden)"
                                                 ".map(r => r.querySelector('.name').textContent)");

    // The newest chat opened, the next one ticked; a picture for the oldest, far out of view.
    page.js(Page::rowOf(QStringLiteral("好友4999")) + QStringLiteral(".click()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 1; }));
    EXPECT_TRUE(page.commands.at(0).startsWith(QStringLiteral("0<Yid>wxid_4999</Yid>")));
    page.js(Page::rowOf(QStringLiteral("好友4998")) + QStringLiteral(".querySelector('.check').click()"));
    const QString picture = pictureUrl();
    page.js(QStringLiteral("loadpic('wxid_0', ") + JsString(picture) + QLatin1Char(')'));
    EXPECT_EQ(page.js(QStringLiteral("listRows().find(r => r.user === 'wxid_0').picture")).toString(), picture);
    EXPECT_TRUE(page.js(QStringLiteral("listRows()[1].checked")).toBool());

    // End: the oldest rows, drawn in elements that showed the newest ones.
    page.bridge->View()->setFocus();
    page.key(Qt::Key_End);
    ASSERT_TRUE(WaitUntil([&] { return page.inView().value(page.inView().size() - 1) == QStringLiteral("好友0"); }));
    EXPECT_EQ(page.js(Page::rowOf(QStringLiteral("好友0")) + QStringLiteral(".querySelector('img').getAttribute('src')")).toString(),
              picture);
    EXPECT_EQ(page.js(QStringLiteral("document.querySelectorAll('#list .row:not([hidden]) img[src=\"%1\"]').length").arg(picture)).toInt(), 1);
    EXPECT_TRUE(page.js(checkedDrawn).toStringList().isEmpty());
    EXPECT_TRUE(page.js(selectedDrawn).toStringList().isEmpty());
    page.js(Page::rowOf(QStringLiteral("好友1")) + QStringLiteral(".querySelector('.check').click()"));

    // Home: back to the newest, still opened and ticked as they were.
    page.key(Qt::Key_Home);
    ASSERT_TRUE(WaitUntil([&] { return page.inView().value(0) == QStringLiteral("好友4999"); }));
    EXPECT_EQ(page.js(selectedDrawn).toStringList(), QStringList{QStringLiteral("好友4999")});
    EXPECT_EQ(page.js(checkedDrawn).toStringList(), QStringList{QStringLiteral("好友4998")});
    EXPECT_EQ(page.rows("selected", true).count(QStringLiteral("true")), 1);

    // Page down moves a screenful on.
    page.key(Qt::Key_PageDown);
    ASSERT_TRUE(WaitUntil([&] { return page.inView().value(0) != QStringLiteral("好友4999"); }));
    const int first = page.inView().value(0).mid(2).toInt();
    EXPECT_LT(first, 4999 - 5);

    // The ticked list: both ticked rows, in list order; then every row, then none.
    page.js(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 2; }));
    const QStringList ticked = SplitExportList(page.commands.at(1).mid(1));
    ASSERT_EQ(ticked.size(), 2);
    EXPECT_EQ(ReadExportChat(ticked.at(0)).name, QStringLiteral("好友4998"));
    EXPECT_EQ(ReadExportChat(ticked.at(1)).name, QStringLiteral("好友1"));
    page.js(QStringLiteral("multiexpAll(true)"));
    page.key(Qt::Key_End);
    ASSERT_TRUE(WaitUntil([&] { return page.inView().value(page.inView().size() - 1) == QStringLiteral("好友0"); }));
    EXPECT_EQ(page.js(checkedDrawn).toStringList().size(), page.drawn().size());
    page.js(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 3; }));
    EXPECT_EQ(SplitExportList(page.commands.at(2).mid(1)).size(), 5000);
    page.js(QStringLiteral("multiexpAll(false)"));
    EXPECT_TRUE(page.js(checkedDrawn).toStringList().isEmpty());
    page.js(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 4; }));
    EXPECT_EQ(page.commands.at(3), QStringLiteral("1"));
}

// Chats that arrive while the user looks further down the list (a newer chat on top, a
// recovered one below) leave the rows in view where they are; a search finds rows far
// out of view, and a chat that arrives during a search shows only when it matches.
TEST(FriendListPage, ArrivalsAndSearchWhileScrolled)
{
    Page page(QStringLiteral("frdlist.html"));
    page.js(QStringLiteral("clear()"));
    const QList<FriendEntry> entries = manyFriends(5000);
    page.bridge->RunJS(FriendListScript(entries));
    ASSERT_TRUE(page.listed(5000));
    page.js(QStringLiteral("window.scrollTo(0, 64 * 2000)"));
    ASSERT_TRUE(WaitUntil([&] { return page.inView().value(0) == QStringLiteral("好友2999"); }));
    const QStringList before = page.inView();

    const auto newer = [&](const QString &user, const QString &name) {
        return QStringLiteral("Creatlist(") + JsString(entries.at(0).json).replace(QStringLiteral("wxid_0"), user)
                                                  .replace(QStringLiteral("%E5%A5%BD%E5%8F%8B0"), UrlEncode(name))
            + QStringLiteral(",2)");
    };
    page.js(newer(QStringLiteral("wxid_new"), QStringLiteral("新来的")));
    page.js(QStringLiteral("addlast('wxid_gone', 2, '走了', 'img/dpic.png', 0)"));
    ASSERT_TRUE(page.listed(5002));
    EXPECT_EQ(page.inView(), before);
    EXPECT_EQ(page.rows().value(0), QStringLiteral("新来的"));
    EXPECT_EQ(page.rows().value(5001), QStringLiteral("走了"));

    page.js(QStringLiteral("ser('好友17')"));
    const QStringList found = page.rows();
    EXPECT_EQ(found.size(), 111);   // 好友17, 好友170-179, 好友1700-1799
    EXPECT_EQ(found.value(0), QStringLiteral("好友1799"));
    EXPECT_EQ(found.value(110), QStringLiteral("好友17"));
    ASSERT_TRUE(page.listed(111));
    EXPECT_EQ(page.inView().value(0), QStringLiteral("好友1799"));
    page.js(newer(QStringLiteral("wxid_x"), QStringLiteral("好友17新")));
    page.js(newer(QStringLiteral("wxid_y"), QStringLiteral("别的")));
    ASSERT_TRUE(page.listed(112));
    EXPECT_EQ(page.rows().value(0), QStringLiteral("好友17新"));
    page.js(QStringLiteral("ser('')"));
    ASSERT_TRUE(page.listed(5004));
    EXPECT_EQ(page.rows().mid(0, 3), (QStringList{QStringLiteral("别的"), QStringLiteral("好友17新"), QStringLiteral("新来的")}));
    EXPECT_EQ(page.rows("user", true).removeDuplicates(), 0);
}

TEST(ChatStatePage, ChooserShowsAccountsAndSendsTheChoice)
{
    Page page(QStringLiteral("wechat.html"));
    TWeChatPerson a, b;
    a.WUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    a.WYid = QStringLiteral("wxid_one");
    a.WName = QStringLiteral("<b>一号</b>");
    b = a;
    b.WYid = QStringLiteral("wxid_two");
    b.WName = QStringLiteral("二号");
    page.js(QStringLiteral("CreatUidFirst(") + JsString(AccountChooserJson({a, b})) + QStringLiteral(",1)"));
    EXPECT_EQ(page.texts(QStringLiteral(".account-name")),
              (QStringList{QStringLiteral("<b>一号</b>"), QStringLiteral("二号")}));
    EXPECT_EQ(page.js(QStringLiteral("document.querySelectorAll('#accountList b').length")).toInt(), 0);
    page.js(QStringLiteral("document.querySelectorAll('.account')[1].click()"));
    ASSERT_TRUE(WaitUntil([&] { return page.commands.size() == 1; }));
    EXPECT_EQ(page.commands.at(0), QStringLiteral("80|1"));

    const QString two = pictureUrl();
    page.js(QStringLiteral("loadpic('1', ") + JsString(two) + QLatin1Char(')'));
    EXPECT_EQ(page.js(QStringLiteral("document.querySelectorAll('.account-pic')[1].getAttribute('src')")).toString(),
              two);

    page.js(QStringLiteral("selchat()"));
    EXPECT_EQ(page.texts(QStringLiteral(".state-title")), QStringList{QStringLiteral("请在左侧选择一个聊天")});
    page.js(QStringLiteral("nowechat()"));
    EXPECT_EQ(page.texts(QStringLiteral(".state-title")), QStringList{QStringLiteral("没有找到微信数据")});
    EXPECT_TRUE(page.texts(QStringLiteral(".account-name")).isEmpty());
}

TEST(ChatWindowPages, WindowFillsTheRealFriendListAndOpensTheClickedChat)
{
    QString backpath;
    const auto account = sample(backpath, true);
    struct Pages : ChatPageSource {
        QStringList descriptors;
        ChatPageResult showChatPage(const ChatAccountContext &, const ChatPageRequest &r, ChatPagingState &) override
        {
            descriptors << r.descriptor;
            return {};
        }
    };
    auto pages = std::make_unique<Pages>();
    Pages *seen = pages.get();
    TDM dm;
    QPointer<TWeChatForm> form = new TWeChatForm(nullptr, backpath, &dm, std::move(pages));
    bool recovery = false;
    form->Hooks().recoveryDelayMs = 0;
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().recData = [&recovery](const QString &, const QString &, int) { recovery = true; };
    form->resize(1012, 689);
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return recovery; }, 60000));

    auto *left = form->Chromium1();
    const auto expected = fixtures::ListedInOrder(account);
    ASSERT_TRUE(WaitUntil([&] { return left->RunJSWait(QStringLiteral("listCount()")).toInt() == expected.size(); }));
    EXPECT_EQ(left->RunJSWait(QStringLiteral("listRows()[0].name")).toString(), QStringLiteral("周末爬山群"));
    EXPECT_EQ(form->Chromium2()->RunJSWait(QStringLiteral("document.querySelector('.state-title').textContent")).toString(),
              QStringLiteral("请在左侧选择一个聊天"));

    left->RunJS(QStringLiteral("Array.from(document.querySelectorAll('.row')).find(r => r.rowData && r.rowData.user === "
                               "'wxid_alice').click()"));
    ASSERT_TRUE(WaitUntil([&] { return !seen->descriptors.isEmpty(); }));
    EXPECT_EQ(seen->descriptors.at(0),
              QStringLiteral("<Yid>wxid_alice</Yid><Wid>alice_88</Wid><Rname>%1</Rname><count>19</count>"
                             "<reccount>0</reccount><sex>2</sex>")
                  .arg(UrlEncode(QStringLiteral("通讯录:同事-爱丽丝"))));
    form->close();
    WaitUntil([&] { return form.isNull(); }, 5000);
}

// A friend list longer than a screenful in the real window: the chats that only the
// recovery knows arrive after the list and join it below, each once; the window's
// search box, tick-all box and export button reach every row, drawn or not, and the
// export gets each ticked chat once, in the list's order.
TEST(ChatWindowPages, ALongListTakesRecoveredChatsAndTheWindowsSearchTicksAndExportReachEveryRow)
{
    using namespace recfixture;
    const int more = 300;
    QString error;
    const Account account = MakeAccount(2, 1, false, &error, more);
    ASSERT_FALSE(account.backpath.isEmpty()) << error.toStdString();
    TDM dm;
    QPointer<TWeChatForm> form = new TWeChatForm(nullptr, account.backpath, &dm);
    QStringList exported;
    QStringList boxes;
    form->Hooks().recoveryDelayMs = 0;
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().openExport = [&exported](QWidget *, int, const QString &names, const QString &, const QString &, int) {
        exported = SplitExportList(names);
    };
    form->Hooks().infoBox = [&boxes](const QString &title, const QString &, const QString &, int) { boxes << title; };
    form->resize(1012, 689);
    form->show();
    PageBridge *left = form->Chromium1();
    const auto js = [left](const QString &script) { return left->RunJSWait(script); };
    const auto rows = [&js](const char *field, bool all = false) {
        return js(QStringLiteral("listRows(%1).map(r => String(r.%2))")
                      .arg(all ? QStringLiteral("true") : QStringLiteral("false"), QLatin1String(field)))
            .toStringList();
    };
    const auto drawn = [&js] {
        return js(QStringLiteral("Array.from(document.querySelectorAll('#list .row')).filter(r => !r.hidden)"
                                 ".map(r => r.querySelector('.name').textContent)"))
            .toStringList();
    };

    // The listed chats newest first, then the four that only the recovery knows; alice's
    // row takes her recovered count.
    qint64 aliceLast = 0;
    for (const fixtures::FtsMessage &m : account.fts.messages)
        if (m.userId == 1 && !m.deleted)
            aliceLast = std::max(aliceLast, m.createTime);
    QStringList listed = aliceLast > 1600000001 ? QStringList{kAlice, kKept} : QStringList{kKept, kAlice};
    for (int i = more - 1; i >= 0; --i)
        listed << QStringLiteral("wxid_more%1").arg(i);
    const int all = listed.size() + 4;
    ASSERT_TRUE(WaitUntil([&] {
        return left->LoadFlag() == PageBridge::FlagLoaded && js(QStringLiteral("listCount()")).toInt() == all
               && js(QStringLiteral("listRows().find(r => r.user === %1).reccount").arg(JsString(kAlice))).toInt() > 0;
    }, 60000));
    const QStringList users = rows("user");
    EXPECT_EQ(users.mid(0, listed.size()), listed);
    QStringList late = users.mid(listed.size());
    late.sort();
    EXPECT_EQ(late, (QStringList{kRoom, QStringLiteral("UnKnow_") + kUnknownId, kBob, kSessOnly}));
    EXPECT_EQ(rows("recovered").count(QStringLiteral("true")), 4);
    EXPECT_EQ(rows("recovered").mid(listed.size()), QStringList(4, QStringLiteral("true")));
    EXPECT_LT(js(QStringLiteral("document.querySelectorAll('#list .row').length")).toInt(), 60);

    // The window's search box: chats far out of view, a recovered one at the very end;
    // cleared, every row is back in its place.
    auto *search = form->findChild<QLineEdit *>(QStringLiteral("MlSkinSearchEdit1"));
    search->setText(QStringLiteral("好友1"));
    ASSERT_TRUE(WaitUntil([&] { return js(QStringLiteral("listCount()")).toInt() == 111; }));   // 1, 10-19, 100-199
    const QStringList found = rows("name");
    EXPECT_EQ(found.value(0), QStringLiteral("好友199"));
    EXPECT_EQ(found.value(110), QStringLiteral("好友1"));
    search->setText(QStringLiteral("鲍勃"));
    ASSERT_TRUE(WaitUntil([&] { return rows("user") == QStringList{kBob}; }));
    EXPECT_EQ(drawn(), QStringList{QStringLiteral("鲍勃")});
    search->clear();
    ASSERT_TRUE(WaitUntil([&] { return js(QStringLiteral("listCount()")).toInt() == all; }));
    EXPECT_EQ(rows("user"), users);

    // Tick all, export: every chat once, in list order.
    auto *tickAll = form->findChild<QCheckBox *>(QStringLiteral("AllCheckBox"));
    auto *exportButton = form->findChild<QPushButton *>(QStringLiteral("muExportBtn"));
    tickAll->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return rows("checked", true).count(QStringLiteral("true")) == all; }));
    exportButton->click();
    ASSERT_TRUE(WaitUntil([&] { return !exported.isEmpty(); }));
    EXPECT_EQ(exported, rows("descriptor"));

    // None ticked, then the user ticks the last row, far below the view: only that one.
    tickAll->setChecked(false);
    ASSERT_TRUE(WaitUntil([&] { return !rows("checked", true).contains(QStringLiteral("true")); }));
    exported.clear();
    exportButton->click();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_TRUE(exported.isEmpty());
    const QString last = users.last();
    ASSERT_TRUE(ClickListRow(left, QStringLiteral("r.user === %1").arg(JsString(last)), QStringLiteral(".check")));
    exportButton->click();
    ASSERT_TRUE(WaitUntil([&] { return !exported.isEmpty(); }));
    ASSERT_EQ(exported.size(), 1);
    EXPECT_EQ(exported.at(0), rows("descriptor").last());
    form->close();
    WaitUntil([&] { return form.isNull(); }, 5000);
}
