// The contacts window on its real pages (Qt WebEngine, offscreen) over the fixture account:
// live, deleted and stranger contacts in the list as text, the card of a clicked contact,
// searching, ticking and the export command; and the account picker's page.

#include "messaging/contacts/WeChatLXRForm.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "common/WebPageBridge.h"
#include "data/TDM.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/contacts/AccountPicker.h"
#include "messaging/contacts/ContactsFixture.h"
#include "support/BridgeWait.h"
#include "support/ListPage.h"
#include "support/QtPrinters.h"
#include "support/XlsxRead.h"

#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QWebEngineView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

QVariant js(PageBridge *b, const QString &script)
{
    return b->RunJSWait(script);
}

QStringList texts(PageBridge *b, const QString &selector)
{
    return js(b, QStringLiteral("Array.from(document.querySelectorAll(%1)).filter(e => !e.closest('[hidden]'))"
                                ".map(e => e.textContent)")
                     .arg(JsString(selector)))
        .toStringList();
}

int count(PageBridge *b, const QString &selector)
{
    return js(b, QStringLiteral("document.querySelectorAll(%1).length").arg(JsString(selector))).toInt();
}

// One field of the rows the list page keeps (those the search lets through), of one
// section ("live", "rec") or of both, in the order shown.
QStringList rows(PageBridge *b, const char *section = nullptr, const char *field = "name")
{
    return js(b, QStringLiteral("listRows().filter(r => %1 || r.section === %2).map(r => String(r.%3))")
                     .arg(section ? QStringLiteral("false") : QStringLiteral("true"),
                          JsString(QLatin1String(section ? section : "")), QLatin1String(field)))
        .toStringList();
}

// The drawn row element named `name`, as a script expression (null when not drawn).
QString drawnRow(const QString &name)
{
    return QStringLiteral("Array.from(document.querySelectorAll('.row')).find(r => !r.hidden && "
                          "r.querySelector('.name').textContent === %1)")
        .arg(JsString(name));
}

// Clicks the row whose name is `name` in the list page, scrolling it into view first.
void clickRow(PageBridge *b, const QString &name)
{
    ASSERT_TRUE(ClickListRow(b, QStringLiteral("r.name === %1").arg(JsString(name)))) << name.toStdString();
}

// The contacts window on a backup, shown: the titles of its message boxes go to `boxes`,
// and its folder chooser answers whatever `folder` holds when asked.
TWeChatLXRForm *showWindow(const QString &backpath, TDM &dm, QStringList &boxes, const QString &folder)
{
    auto *form = new TWeChatLXRForm(nullptr, backpath, &dm);
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().appEnName = QStringLiteral("Vexorin");
    form->Hooks().infoBox = [&boxes](const QString &title, const QString &, const QString &, int) { boxes << title; };
    form->Hooks().chooseFolder = [&folder](QWidget *, const QString &) { return folder; };
    form->resize(976, 631);
    form->show();
    return form;
}

} // namespace

TEST(ContactsWindowPages, ListsLiveDeletedAndStrangerContactsAndShowsTheirCards)
{
    const contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    QStringList boxes;
    const QString folder = testenv::makeTempDir();
    QPointer<TWeChatLXRForm> form = showWindow(b.backpath, dm, boxes, folder);
    PageBridge *left = form->Chromium1();
    PageBridge *right = form->Chromium2();
    const int live = b.account.liveInOrder().size();
    ASSERT_TRUE(WaitUntil([&] {
        return left->LoadFlag() == PageBridge::FlagLoaded && js(left, QStringLiteral("listCount()")).toInt() == live + 8
               && rows(left, "live").size() == live && rows(left, "rec").size() == 8;
    }, 30000));

    // Names as text, the XSS-like one included; the deleted and stranger ones above.
    const QStringList liveNames = rows(left, "live");
    EXPECT_TRUE(liveNames.contains(QStringLiteral("老同学张三")));
    EXPECT_TRUE(liveNames.contains(QStringLiteral("🎉派对达人")));
    EXPECT_TRUE(liveNames.contains(QStringLiteral("<b>\"Tom\" & 'Jerry'</b><img src=x onerror=alert(9)>")));
    EXPECT_EQ(count(left, QStringLiteral("#list b, #recList b")), 0);
    EXPECT_FALSE(rows(left, "live", "picture").contains(QString()));
    EXPECT_EQ(count(left, QStringLiteral("#list .row:not([hidden]) img")), count(left, QStringLiteral("#list .row:not([hidden])")));
    EXPECT_EQ(rows(left, "rec").mid(0, 3),
              (QStringList{QStringLiteral("路人甲🚲"), QStringLiteral("陌生人小赵"), QStringLiteral("已删好友王五")}));
    EXPECT_EQ(texts(left, QStringLiteral("#recList .name")).mid(0, 3), rows(left, "rec").mid(0, 3));
    // The account itself is none of them (its chat with itself has a session file).
    EXPECT_FALSE(rows(left, "rec").contains(b.account.nickname));
    EXPECT_EQ(texts(left, QStringLiteral(".section-count")),
              (QStringList{QStringLiteral("(8)"), QStringLiteral("(%1)").arg(live)}));
    EXPECT_TRUE(rows(left, "live", "kind").contains(QStringLiteral("3")));

    // The card of a live contact, then of a stranger.
    ASSERT_TRUE(WaitUntil([&] { return right->LoadFlag() == PageBridge::FlagLoaded
                                       && right->RunJSWait(QStringLiteral("typeof ShowTxlCon")).toString()
                                              == QStringLiteral("function"); }));
    clickRow(left, QStringLiteral("老同学张三"));
    ASSERT_TRUE(WaitUntil([&] { return texts(right, QStringLiteral("#cardName")) == QStringList{QStringLiteral("张三")}; }));
    EXPECT_EQ(texts(right, QStringLiteral("#fAlias")), QStringList{QStringLiteral("zs_1988")});
    EXPECT_EQ(texts(right, QStringLiteral("#fYid")), QStringList{QStringLiteral("wxid_zhangsan")});
    EXPECT_EQ(texts(right, QStringLiteral("#fRemark")), QStringList{QStringLiteral("老同学张三")});
    EXPECT_EQ(texts(right, QStringLiteral("#fRegion")), QStringList{QStringLiteral("中国 广东 深圳")});
    EXPECT_EQ(texts(right, QStringLiteral("#fSign")), QStringList{QStringLiteral("天天开心😊")});
    EXPECT_TRUE(js(right, QStringLiteral("document.getElementById('cardPic').src")).toString().startsWith(
        QStringLiteral("file:///")));
    clickRow(left, QStringLiteral("陌生人小赵"));
    ASSERT_TRUE(WaitUntil([&] { return texts(right, QStringLiteral("#cardName")) == QStringList{QStringLiteral("陌生人小赵")}; }));
    EXPECT_EQ(texts(right, QStringLiteral("#fAlias")), QStringList{QStringLiteral("zhao_x")});
    EXPECT_EQ(texts(right, QStringLiteral("#fYid")), QStringList{QStringLiteral("wxid_stranger1")});

    // Searching through the window's edit.
    auto *search = form->findChild<QLineEdit *>(QStringLiteral("MlSkinSearchEdit1"));
    search->setText(QStringLiteral("zhao"));
    ASSERT_TRUE(WaitUntil([&] { return rows(left).size() == 1; }));
    EXPECT_EQ(rows(left), QStringList{QStringLiteral("陌生人小赵")});
    EXPECT_EQ(texts(left, QStringLiteral(".row .name")), QStringList{QStringLiteral("陌生人小赵")});
    search->clear();

    // Tick all and export: every contact reaches the workbook.
    form->findChild<QWidget *>(QStringLiteral("AllCheckBox"))->setProperty("checked", true);
    ASSERT_TRUE(WaitUntil([&] { return rows(left, nullptr, "checked").count(QStringLiteral("true")) == live + 8; }));
    EXPECT_EQ(count(left, QStringLiteral(".row:not([hidden]) .check:not(:checked)")), 0);
    left->RunJS(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.isEmpty(); }, 30000));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("成功！")});
    const QStringList files = QDir(folder).entryList({QStringLiteral("ZvMuexportAddr_*.xlsx")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QList<QStringList> rows = testxlsx::readWorkbook(QDir(folder).filePath(files.first()));
    ASSERT_EQ(rows.size(), 1 + live + 8);
    EXPECT_EQ(rows.at(1), (QStringList{QStringLiteral("路人甲🚲"), QStringLiteral("wxid_stranger2"),
                                       QStringLiteral("wxid_stranger2")}));

    form->close();
    WaitUntil([&] { return form.isNull(); }, 5000);
}

// A contact list longer than a screenful in the real window: the deleted and stranger
// contacts arrive from the recovery after the list and go above it, each once; the
// window's search box, tick-all box and export button reach every row, drawn or not, and
// the workbook gets each ticked contact once, in the list's order.
TEST(ContactsWindowPages, ALongListTakesRecoveredContactsAndTheWindowsSearchTicksAndExportReachEveryRow)
{
    fixtures::ContactsAccountOptions o;
    o.moreContacts = 300;
    const contactstest::Backup b = contactstest::MakeBackup(2, o);
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    QStringList boxes;
    QString folder;
    QPointer<TWeChatLXRForm> form = showWindow(b.backpath, dm, boxes, folder);
    PageBridge *left = form->Chromium1();
    QStringList live;
    for (const fixtures::SampleContact &c : b.account.liveInOrder())
        live << c.userName;
    const int recovered = 8;
    const int all = live.size() + recovered;
    ASSERT_TRUE(WaitUntil([&] {
        return left->LoadFlag() == PageBridge::FlagLoaded && js(left, QStringLiteral("listCount()")).toInt() == all;
    }, 60000));
    EXPECT_EQ(rows(left, "live", "user"), live);
    const QStringList users = rows(left, nullptr, "user");
    EXPECT_EQ(users.mid(recovered), live);
    QStringList rec = rows(left, "rec", "user");
    EXPECT_EQ(rec.size(), recovered);
    EXPECT_EQ(rec.removeDuplicates(), 0);   // a contact of a special type may be in both sections
    EXPECT_LT(count(left, QStringLiteral(".row")), 80);

    // The window's search box: contacts far below the view; cleared, every row is back.
    auto *search = form->findChild<QLineEdit *>(QStringLiteral("MlSkinSearchEdit1"));
    search->setText(QStringLiteral("联系人12"));
    ASSERT_TRUE(WaitUntil([&] { return js(left, QStringLiteral("listCount()")).toInt() == 11; }));   // 12, 120-129
    EXPECT_EQ(rows(left).value(0), QStringLiteral("联系人129"));
    search->setText(QStringLiteral("周末爬山群"));   // the last contact of the list
    ASSERT_TRUE(WaitUntil([&] { return rows(left) == QStringList{QStringLiteral("周末爬山群")}; }));
    EXPECT_EQ(texts(left, QStringLiteral(".row .name")), QStringList{QStringLiteral("周末爬山群")});
    search->clear();
    ASSERT_TRUE(WaitUntil([&] { return js(left, QStringLiteral("listCount()")).toInt() == all; }));
    EXPECT_EQ(rows(left, nullptr, "user"), users);
    EXPECT_EQ(users.last(), QStringLiteral("12345678@chatroom"));

    // Tick all and export: every contact once, in list order.
    auto *tickAll = form->findChild<QCheckBox *>(QStringLiteral("AllCheckBox"));
    auto *exportButton = form->findChild<QPushButton *>(QStringLiteral("muExportBtn"));
    const auto exported = [&folder] {
        const QStringList files = QDir(folder).entryList({QStringLiteral("ZvMuexportAddr_*.xlsx")}, QDir::Files);
        QStringList ids;
        if (files.size() == 1)
            for (const QStringList &row : testxlsx::readWorkbook(QDir(folder).filePath(files.first())).mid(1))
                ids << row.value(1);
        return ids;
    };
    tickAll->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return rows(left, nullptr, "checked").count(QStringLiteral("true")) == all; }));
    folder = testenv::makeTempDir();
    exportButton->click();
    ASSERT_TRUE(WaitUntil([&] { return boxes.size() == 1; }, 30000));
    EXPECT_EQ(boxes.last(), QStringLiteral("成功！"));
    EXPECT_EQ(exported(), users);

    // None ticked, then the user ticks the last contact, far below the view: only that one.
    tickAll->setChecked(false);
    ASSERT_TRUE(WaitUntil([&] { return !rows(left, nullptr, "checked").contains(QStringLiteral("true")); }));
    ASSERT_TRUE(ClickListRow(left, QStringLiteral("r.user === '12345678@chatroom'"), QStringLiteral(".check")));
    folder = testenv::makeTempDir();
    exportButton->click();
    ASSERT_TRUE(WaitUntil([&] { return boxes.size() == 2; }, 30000));
    EXPECT_EQ(exported(), QStringList{QStringLiteral("12345678@chatroom")});
    form->close();
    WaitUntil([&] { return form.isNull(); }, 5000);
}

// The list page alone with thousands of contacts: rows kept as data, a screenful in the
// document; deleted contacts that arrive later go above without moving the rows in view;
// search, ticks and pictures reach rows out of view, and the keyboard reaches every row.
TEST(ContactsListPage, ThousandsOfContactsAreDataDrawnAScreenfulAtATime)
{
    QWidget host;
    host.resize(326, 520);
    host.show();
    auto *page = new WebPageBridge(&host);
    QStringList commands;
    QObject::connect(page, &PageBridge::alertCommand, [&](const QString &c) { commands << c; });
    page->CreateBrowser(&host);
    page->LoadPage(TemplatePath() + QStringLiteral("frdlist_txl.html"));
    ASSERT_TRUE(WaitUntil([&] { return page->LoadFlag() == PageBridge::FlagLoaded; }));
    js(page, QStringLiteral("clear()"));
    QStringList calls;
    for (int i = 0; i < 5000; ++i)
        calls << QStringLiteral("CreatTXLlist(") + JsString(QStringLiteral("{\"WName\":\"n%1\",\"WYid\":\"wxid_c%1\",\"Wid\":"
                                                                          "\"wxid_c%1\",\"Wmek\":\"%2\",\"WSlogo_s\":"
                                                                          "\"img/dpic.png\",\"cTime\":\"\",\"cCount\":\"\",\"WSex\":\"1\"}")
                                                               .arg(i).arg(UrlEncode(QStringLiteral("联系人%1").arg(i))))
                     + QStringLiteral(",1)");
    for (int i = 0; i < calls.size(); i += 200)
        page->RunJS(calls.mid(i, 200).join(QLatin1Char(';')));
    ASSERT_TRUE(WaitUntil([&] { return js(page, QStringLiteral("listCount()")).toInt() == 5000; }));
    const QStringList live = rows(page, "live");
    ASSERT_EQ(live.size(), 5000);
    EXPECT_EQ(live.at(0), QStringLiteral("联系人0"));
    EXPECT_EQ(live.at(4999), QStringLiteral("联系人4999"));
    EXPECT_LT(count(page, QStringLiteral(".row")), 60);
    EXPECT_EQ(texts(page, QStringLiteral(".section-count")), QStringList{QStringLiteral("(5000)")});
    const auto inView = [&] {
        return js(page, QStringLiteral("Array.from(document.querySelectorAll('.row')).filter(r => !r.hidden"
                                       " && r.getBoundingClientRect().top >= 0 && r.getBoundingClientRect().bottom <= innerHeight)"
                                       ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)"
                                       ".map(r => r.querySelector('.name').textContent)"))
            .toStringList();
    };

    // Recovered contacts arrive while the user looks at the middle of the list.
    js(page, QStringLiteral("window.scrollTo(0, document.getElementById('liveBox').offsetTop + 64 * 2500)"));
    ASSERT_TRUE(WaitUntil([&] { return inView().value(0) == QStringLiteral("联系人2500"); }));
    const QStringList before = inView();
    page->RunJS(QStringLiteral("addWeLXR('%1','wxid_gone1','gone_1','%2','');addWeLXR('%1','wxid_gone2','','%3','')")
                    .arg(QString(32, QLatin1Char('a')), UrlEncode(QStringLiteral("已删的人🚲")), UrlEncode(QStringLiteral("陌生人"))));
    ASSERT_TRUE(WaitUntil([&] { return js(page, QStringLiteral("listCount()")).toInt() == 5002; }));
    EXPECT_EQ(rows(page, "rec"), (QStringList{QStringLiteral("已删的人🚲"), QStringLiteral("陌生人")}));
    EXPECT_EQ(inView(), before);
    EXPECT_EQ(texts(page, QStringLiteral(".section-count")), (QStringList{QStringLiteral("(2)"), QStringLiteral("(5000)")}));

    // A tick on a row in view, a picture for a row far below it.
    js(page, drawnRow(QStringLiteral("联系人2501")) + QStringLiteral(".querySelector('.check').click()"));
    const QString pic = QStringLiteral("file:///nowhere/pic-4999.png");
    js(page, QStringLiteral("loadpic('wxid_c4999', %1)").arg(JsString(pic)));
    EXPECT_EQ(js(page, QStringLiteral("listRows().find(r => r.user === 'wxid_c4999').picture")).toString(), pic);

    // End reaches the last contact, drawn with its picture (it does not load: the
    // default one shows) and without the tick of the row its element showed before.
    page->View()->setFocus();
    QWidget *keys = page->View()->focusProxy() ? page->View()->focusProxy() : page->View();
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent end(type, Qt::Key_End, Qt::NoModifier);
        QCoreApplication::sendEvent(keys, &end);
    }
    ASSERT_TRUE(WaitUntil([&] { return inView().value(inView().size() - 1) == QStringLiteral("联系人4999"); }));
    EXPECT_TRUE(WaitUntil([&] {
        return js(page, drawnRow(QStringLiteral("联系人4999")) + QStringLiteral(".querySelector('img').getAttribute('src')"))
                   .toString()
               == QStringLiteral("img/dpic.png");
    }));
    EXPECT_EQ(count(page, QStringLiteral(".row:not([hidden]) .check:checked")), 0);

    // Search finds rows out of view; the ticked list keeps the page's order (recovered first).
    js(page, QStringLiteral("ser('联系人4321')"));
    EXPECT_EQ(rows(page), QStringList{QStringLiteral("联系人4321")});
    EXPECT_EQ(texts(page, QStringLiteral(".row .name")), QStringList{QStringLiteral("联系人4321")});
    js(page, QStringLiteral("ser('已删')"));
    EXPECT_EQ(rows(page), QStringList{QStringLiteral("已删的人🚲")});
    js(page, QStringLiteral("ser('')"));
    js(page, drawnRow(QStringLiteral("已删的人🚲")) + QStringLiteral(".querySelector('.check').click()"));
    js(page, QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 1; }));
    EXPECT_EQ(commands.at(0), QStringLiteral("1<Yid>wxid_gone1</Yid><uin>%1</uin><Rname>%2</Rname><Wid>gone_1</Wid>,"
                                             "<Yid>wxid_c2501</Yid><uin></uin><Rname>%3</Rname><Wid>wxid_c2501</Wid>")
                                  .arg(QString(32, QLatin1Char('a')), UrlEncode(QStringLiteral("已删的人🚲")),
                                       UrlEncode(QStringLiteral("联系人2501"))));
    js(page, QStringLiteral("multiexpAll(true)"));
    js(page, QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 2; }));
    EXPECT_EQ(commands.at(1).count(QStringLiteral("<Yid>")), 5002);
    delete page->View();
}

TEST(AccountPickerPage, ShowsTheAccountsAndAnswersAClick)
{
    QWidget opener;
    opener.resize(400, 300);
    opener.show();
    QList<TWeChatPerson> accounts(3);
    for (int i = 0; i < 3; ++i) {
        accounts[i].WName = QStringLiteral("帐号%1🙂").arg(i);
        accounts[i].WYid = QStringLiteral("wxid_%1").arg(i);
    }
    QList<int> chosen;
    AccountPickerOpener o;
    o.window = &opener;
    o.tag = 1;
    o.nowIndex = 2;
    o.accounts = [accounts] { return accounts; };
    o.choose = [&chosen](int i) { chosen << i; };
    QPointer<TuidlistForm> picker = new TuidlistForm(o);
    ShowAccountPicker(picker, &opener, 3);
    PageBridge *page = picker->Chromium1();
    ASSERT_TRUE(WaitUntil([&] { return page->LoadFlag() == PageBridge::FlagLoaded
                                       && count(page, QStringLiteral(".account")) == 3; }, 30000));
    EXPECT_EQ(texts(page, QStringLiteral(".account .name")),
              (QStringList{QStringLiteral("帐号0🙂"), QStringLiteral("帐号1🙂"), QStringLiteral("帐号2🙂")}));
    EXPECT_EQ(count(page, QStringLiteral(".account.active_on")), 1);
    EXPECT_EQ(js(page, QStringLiteral("document.querySelector('.active_on').dataset.pid")).toString(),
              QStringLiteral("2"));
    js(page, QStringLiteral("document.querySelectorAll('.account')[1].click()"));
    ASSERT_TRUE(WaitUntil([&] { return !chosen.isEmpty() && picker.isNull(); }, 10000));
    EXPECT_EQ(chosen, QList<int>{1});
}

TEST(ContactsWindowPages, AnAccountWithoutContactsSaysSoAndStillRecovers)
{
    // An account whose contact table holds only deleted rows.
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder builder(dir);
    const QString uid = fixtures::Md5OfName(QStringLiteral("wxid_lonely"));
    const QString docs = QStringLiteral("Documents/") + uid;
    fixtures::MmDbBuilder mm;
    fixtures::FriendRow gone;
    gone.userName = QStringLiteral("wxid_gone");
    gone.nickname = QStringLiteral("走了的人");
    gone.type = 2;
    mm.addFriend(gone);
    ASSERT_TRUE(mm.write(dir + QStringLiteral("/MM.sqlite")));
    builder.addFileFromPath(fixtures::kMessagingDomain, docs + QStringLiteral("/DB/MM.sqlite"), dir + QStringLiteral("/MM.sqlite"));
    fixtures::MmSetting s;
    s.userName = QStringLiteral("wxid_lonely");
    s.nickname = QStringLiteral("孤单的帐号");
    builder.addFile(fixtures::kMessagingDomain, docs + QStringLiteral("/mmsetting.archive"), fixtures::MmSettingArchive(s));
    const QString backpath = builder.build(2);
    ASSERT_FALSE(backpath.isEmpty());

    TDM dm;
    QPointer<TWeChatLXRForm> form = new TWeChatLXRForm(nullptr, backpath, &dm);
    form->Hooks().postDownload = [](const QString &) {};
    form->resize(976, 631);
    form->show();
    PageBridge *left = form->Chromium1();
    ASSERT_TRUE(WaitUntil([&] { return left->LoadFlag() == PageBridge::FlagLoaded
                                       && js(left, QStringLiteral("listCount()")).toInt() == 1; }, 30000));
    EXPECT_EQ(rows(left, "rec"), QStringList{QStringLiteral("走了的人")});
    EXPECT_EQ(texts(left, QStringLiteral("#recList .name")), QStringList{QStringLiteral("走了的人")});
    EXPECT_TRUE(rows(left, "live").isEmpty());
    EXPECT_TRUE(form->findChild<QWidget *>(QStringLiteral("leftPanel"))->isVisible());

    EXPECT_EQ(texts(left, QStringLiteral("#liveEmpty")), QStringList{QStringLiteral("该帐号下没有联系人")});

    // Without the recovery, the list says there is no contact.
    QPointer<TWeChatLXRForm> empty = new TWeChatLXRForm(nullptr, backpath, &dm);
    empty->Hooks().postDownload = [](const QString &) {};
    empty->Hooks().recData = [](const QString &, const QString &, int) {};
    empty->resize(976, 631);
    empty->show();
    ASSERT_TRUE(WaitUntil([&] {
        return empty->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
               && texts(empty->Chromium1(), QStringLiteral("#liveEmpty"))
                      == QStringList{QStringLiteral("该帐号下没有联系人")};
    }, 30000));
    for (QPointer<TWeChatLXRForm> *f : {&form, &empty}) {
        (*f)->close();
        WaitUntil([f] { return f->isNull(); }, 5000);
    }
}

// The account picker of the contacts window closes on Escape and on a click outside it,
// without a switch.
TEST(ContactsWindowPages, TheAccountPickerClosesOnEscapeAndOnAClickOutside)
{
    const contactstest::Backup b = contactstest::MakeBackup(2, {}, true);
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    QPointer<TWeChatLXRForm> form = new TWeChatLXRForm(nullptr, b.backpath, &dm);
    int recoveries = 0;
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().recData = [&recoveries](const QString &, const QString &, int) { ++recoveries; };
    form->resize(976, 631);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    PageBridge *right = form->Chromium2();
    ASSERT_TRUE(WaitUntil([&] {
        return right->LoadFlag() == PageBridge::FlagLoaded && count(right, QStringLiteral("#accountList .account")) == 2;
    }, 30000));
    js(right, QStringLiteral("Array.from(document.querySelectorAll('#accountList .account')).find(e => "
                             "e.textContent.indexOf(%1) >= 0).click()")
                  .arg(JsString(b.account.nickname)));
    auto *name = form->findChild<QLabel *>(QStringLiteral("PerNameLabel"));
    ASSERT_TRUE(WaitUntil([&] { return name->text() == b.account.nickname && recoveries == 1 && form->isEnabled(); }, 30000));
    const int index = form->WPerIndex();

    // Clicks and keys through the window system, as a user makes them.
    const auto click = [](QWidget *w) {
        QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, w->mapTo(w->window(), w->rect().center()));
    };
    const auto openPicker = [&]() -> TuidlistForm * {
        QWidget *picture = form->findChild<QWidget *>(QStringLiteral("PerHeadImage"));
        QEnterEvent enter(QPointF(5, 5), picture->mapTo(form, QPointF(5, 5)), picture->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(picture, &enter);
        click(form->findChild<QWidget *>(QStringLiteral("qhyh_img")));
        const bool listed = WaitUntil([] {
            return uidlistForm && uidlistForm->isVisible() && uidlistForm->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                   && count(uidlistForm->Chromium1(), QStringLiteral(".account")) == 2;
        }, 30000);
        return listed ? uidlistForm.data() : nullptr;
    };
    struct Case {
        const char *name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"escape", [&] { QTest::keyClick(form->windowHandle(), Qt::Key_Escape); }},
        {"clickOnTheCardSide", [&] { click(form->CEFWindowParent2()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TuidlistForm> picker = openPicker();
        ASSERT_TRUE(picker);
        c.leave();
        ASSERT_TRUE(WaitUntil([&] { return picker.isNull(); }, 10000));
        Settle(200);
        EXPECT_EQ(form->WPerIndex(), index);
        EXPECT_EQ(recoveries, 1);
        EXPECT_EQ(name->text(), b.account.nickname);
    }
    form->close();
    WaitUntil([&] { return form.isNull(); }, 5000);
}
