// The contacts window on its real pages (Qt WebEngine, offscreen) over the fixture account:
// live, deleted and stranger contacts in the list as text, the card of a clicked contact,
// searching, ticking and the export command; and the account picker's page.

#include "messaging/contacts/WeChatLXRForm.h"

#include "common/JsArg.h"
#include "common/WebPageBridge.h"
#include "data/TDM.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/contacts/AccountPicker.h"
#include "messaging/contacts/ContactsFixture.h"
#include "support/BridgeWait.h"
#include "support/QtPrinters.h"
#include "support/XlsxRead.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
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

// Clicks the row whose name is `name` in the list page.
void clickRow(PageBridge *b, const QString &name)
{
    js(b, QStringLiteral("Array.from(document.querySelectorAll('.row')).find(r => "
                         "r.querySelector('.name').textContent === %1).click()")
              .arg(JsString(name)));
}

} // namespace

TEST(ContactsWindowPages, ListsLiveDeletedAndStrangerContactsAndShowsTheirCards)
{
    const contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    QPointer<TWeChatLXRForm> form = new TWeChatLXRForm(nullptr, b.backpath, &dm);
    QStringList boxes;
    const QString folder = testenv::makeTempDir();
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().appEnName = QStringLiteral("Vexorin");
    form->Hooks().infoBox = [&boxes](const QString &title, const QString &, const QString &, int) { boxes << title; };
    form->Hooks().chooseFolder = [&folder](QWidget *, const QString &) { return folder; };
    form->resize(976, 631);
    form->show();
    PageBridge *left = form->Chromium1();
    PageBridge *right = form->Chromium2();
    const int live = b.account.liveInOrder().size();
    ASSERT_TRUE(WaitUntil([&] {
        return left->LoadFlag() == PageBridge::FlagLoaded && count(left, QStringLiteral("#list .row")) == live
               && count(left, QStringLiteral("#recList .row")) == 8;
    }, 30000));

    // Names as text, the XSS-like one included; the deleted and stranger ones above.
    const QStringList liveNames = texts(left, QStringLiteral("#list .name"));
    EXPECT_TRUE(liveNames.contains(QStringLiteral("老同学张三")));
    EXPECT_TRUE(liveNames.contains(QStringLiteral("🎉派对达人")));
    EXPECT_TRUE(liveNames.contains(QStringLiteral("<b>\"Tom\" & 'Jerry'</b><img src=x onerror=alert(9)>")));
    EXPECT_EQ(count(left, QStringLiteral("#list img")), live);
    EXPECT_EQ(texts(left, QStringLiteral("#recList .name")).mid(0, 3),
              (QStringList{QStringLiteral("路人甲🚲"), QStringLiteral("陌生人小赵"), QStringLiteral("已删好友王五")}));
    // The account itself is none of them (its chat with itself has a session file).
    EXPECT_FALSE(texts(left, QStringLiteral("#recList .name")).contains(b.account.nickname));
    EXPECT_EQ(texts(left, QStringLiteral(".section-count")),
              (QStringList{QStringLiteral("(8)"), QStringLiteral("(%1)").arg(live)}));
    EXPECT_TRUE(texts(left, QStringLiteral("#list .kind")).contains(QStringLiteral("群聊")));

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
    ASSERT_TRUE(WaitUntil([&] { return texts(left, QStringLiteral(".row .name")).size() == 1; }));
    EXPECT_EQ(texts(left, QStringLiteral(".row .name")), QStringList{QStringLiteral("陌生人小赵")});
    search->clear();

    // Tick all and export: every contact reaches the workbook.
    form->findChild<QWidget *>(QStringLiteral("AllCheckBox"))->setProperty("checked", true);
    ASSERT_TRUE(WaitUntil([&] { return count(left, QStringLiteral(".check:checked")) == live + 8; }));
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
                                       && count(left, QStringLiteral("#recList .row")) == 1; }, 30000));
    EXPECT_EQ(texts(left, QStringLiteral("#recList .name")), QStringList{QStringLiteral("走了的人")});
    EXPECT_EQ(count(left, QStringLiteral("#list .row")), 0);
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
