// The chat window on its real pages (Qt WebEngine, offscreen) and its real chat-page
// builder, driven the way a user drives it: focus moving through the date box, a date
// picked in the calendar or entered, a keyword search, the paging bar across an account
// switch, the account picker, and the details of a chat known only from the recovery.

#include "messaging/chat/WeChatForm.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "common/WorkFolder.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/chat/ChatPages.h"
#include "messaging/chat/FriendList.h"
#include "messaging/contacts/AccountPicker.h"
#include "messaging/contacts/PerInfoForm.h"
#include "support/BridgeWait.h"
#include "support/ListPage.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <ctime>

namespace {

constexpr qint64 kT0 = 1600000000;   // 2020-09-13 12:26:40 UTC
const QString kOwnerA = QStringLiteral("wxid_owner_a");
const QString kOwnerB = QStringLiteral("wxid_owner_b");
const QString kNameA = QStringLiteral("甲帐号");
const QString kNameB = QStringLiteral("乙帐号");
const QString kTalker = QStringLiteral("wxid_talker");
const QString kTalkerName = QStringLiteral("话多的朋友");
const QString kOtherName = QStringLiteral("另一个朋友");
// Messages of the talker's chat: one an hour from kT0 on, three pages of 350.
constexpr int kTalkerMessages = 800;

QList<fixtures::ChatMessageRow> hourlyRows(int n, const QString &prefix)
{
    QList<fixtures::ChatMessageRow> rows;
    for (int i = 1; i <= n; ++i) {
        fixtures::ChatMessageRow r;
        r.createTime = kT0 + qint64(i) * 3600;
        r.message = prefix + QString::number(i);
        r.des = i % 2;
        rows << r;
    }
    return rows;
}

void addAccount(fixtures::BackupBuilder &b, const QString &user, const QString &nickname, const fixtures::MmDbBuilder &mm)
{
    const QString uid = fixtures::Md5OfName(user);
    const QString docs = QStringLiteral("Documents/") + uid;
    const QString file = testenv::makeTempDir() + QStringLiteral("/MM.sqlite");
    ASSERT_TRUE(mm.write(file));
    b.addFileFromPath(fixtures::kMessagingDomain, docs + QStringLiteral("/DB/MM.sqlite"), file);
    fixtures::MmSetting s;
    s.userName = user;
    s.nickname = nickname;
    b.addFile(fixtures::kMessagingDomain, docs + QStringLiteral("/mmsetting.archive"), fixtures::MmSettingArchive(s));
}

// Account A: the talker's long chat and a short one; account B: one short chat.
QString twoAccountBackup()
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder b(dir);
    fixtures::MmDbBuilder a;
    a.addFriend({kTalker, kTalkerName, 1, 3, true, {}, {}})
        .addChat(kTalker, hourlyRows(kTalkerMessages, QStringLiteral("msg")))
        .addFriend({QStringLiteral("wxid_other"), kOtherName, 2, 3, true, {}, {}})
        .addChat(QStringLiteral("wxid_other"), hourlyRows(4, QStringLiteral("另")));
    addAccount(b, kOwnerA, kNameA, a);
    fixtures::MmDbBuilder second;
    second.addFriend({QStringLiteral("wxid_quiet"), QStringLiteral("安静的朋友"), 2, 3, true, {}, {}})
        .addChat(QStringLiteral("wxid_quiet"), hourlyRows(3, QStringLiteral("乙")));
    addAccount(b, kOwnerB, kNameB, second);
    return b.build(2);
}

// Sets TZ for the test's lifetime (the chat pages ask the system zone for local times).
class ZoneScope
{
public:
    explicit ZoneScope(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

struct ChatWindow
{
    TDM dm;
    QPointer<TWeChatForm> form;
    QStringList recoveries;
    QStringList boxes;

    // Opens the window on the backup. With realRecovery the recovery of deleted messages
    // runs as in the program (it shows an existing recovery database); else it is recorded.
    void open(const QString &backpath, bool realRecovery = false)
    {
        form = new TWeChatForm(nullptr, backpath, &dm, std::make_unique<ChatPages>(&dm));
        WeChatFormHooks &h = form->Hooks();
        h.recoveryDelayMs = 0;
        h.appEnName = QStringLiteral("Vexorin");
        h.postDownload = [](const QString &) {};
        if (!realRecovery) {
            h.recData = [this](const QString &, const QString &wuid, int) { recoveries << wuid; };
        } else {
            auto real = h.recData;
            h.recData = [this, real](const QString &bp, const QString &wuid, int kind) {
                real(bp, wuid, kind);
                recoveries << wuid;
            };
        }
        h.infoBox = [this](const QString &title, const QString &text, const QString &, int) {
            boxes << title + QLatin1Char('/') + text;
        };
        form->resize(1012, 689);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
    }

    ~ChatWindow()
    {
        if (form) {
            form->close();
            WaitUntil([this] { return form.isNull(); }, 5000);
        }
    }

    PageBridge *left() const { return form->Chromium1(); }
    PageBridge *right() const { return form->Chromium2(); }
    template <class T = QWidget>
    T *child(const char *name) const
    {
        return form->findChild<T *>(QLatin1String(name));
    }
    QVariant js(PageBridge *page, const QString &script) const { return page->RunJSWait(script); }
    int messagesShown() const
    {
        return js(right(), QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg').length")).toInt();
    }
    QStringList messageTexts() const
    {
        return js(right(), QStringLiteral("Array.from(document.querySelectorAll('#chatPane .wcc-msg .wcc-text'))"
                                          ".map(e => e.textContent)"))
            .toStringList();
    }
    // No page is being built (the chat page's loading sign is gone).
    bool idle() const
    {
        return form && form->window()->isEnabled()
               && !js(right(), QStringLiteral("(() => { const l = document.querySelector('.wcc-loading');"
                                              " return !!l && !l.hidden; })()"))
                       .toBool();
    }

    // A left-button click where a user would make it: through the window system, at the
    // middle of `w` (or at `at` inside it).
    void click(QWidget *w, QPoint at = {}) const
    {
        QWidget *top = w->window();
        const QPoint p = w->mapTo(top, at.isNull() ? w->rect().center() : at);
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
    }
    void key(int k) const { QTest::keyClick(form->windowHandle(), Qt::Key(k)); }
    // Types a date into the date box over the one it shows (Enter not pressed): a click in
    // the box, the year selected with the keys, then the digits (the box moves on from
    // year to month to day by itself).
    void typeDate(QDate date) const
    {
        auto *box = child<QDateEdit>("MlSkinDatetimePicker1");
        click(box, QPoint(10, box->height() / 2));
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClicks(box, date.toString(QStringLiteral("yyyyMMdd")));
    }

    // The account chooser of the right page: a click on the account named `name`.
    bool chooseOnRightPage(const QString &name)
    {
        if (!WaitUntil([this] {
                return right()->LoadFlag() == PageBridge::FlagLoaded
                       && js(right(), QStringLiteral("document.querySelectorAll('#accountList .account').length")).toInt()
                              == 2;
            }, 60000))
            return false;
        js(right(), QStringLiteral("Array.from(document.querySelectorAll('#accountList .account'))"
                                   ".find(e => e.querySelector('.account-name').textContent === %1).click()")
                        .arg(JsString(name)));
        return listShown(name);
    }
    // The account's friend list is on the left page and its recovery was started.
    bool listShown(const QString &accountName)
    {
        return WaitUntil([this, accountName] {
            return child<QLabel>("PerNameLabel")->text() == accountName && recoveries.size() > 0
                   && form->window()->isEnabled()
                   && js(left(), QStringLiteral("listCount()")).toInt() > 0;
        }, 60000);
    }
    // A click on the chat named `name` in the friend list; waits for its first page.
    bool openChat(const QString &name, int rows)
    {
        if (!ClickListRow(left(), QStringLiteral("r.name === %1").arg(JsString(name))))
            return false;
        return WaitUntil([this, rows] { return child("SerPanel")->isVisible() && messagesShown() == rows; }, 30000);
    }
    // The switch overlay shows while the mouse is over the account picture; a click on
    // it opens the account picker. Returns the picker once its page lists the accounts.
    TuidlistForm *openPicker()
    {
        QWidget *picture = child("PerHeadImage");
        QEnterEvent enter(QPointF(5, 5), picture->mapTo(form, QPointF(5, 5)), picture->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(picture, &enter);
        QWidget *overlay = child("qhyh_img");
        if (!overlay->isVisible())
            return nullptr;
        click(overlay);
        if (!WaitUntil([] {
                if (!uidlistForm || !uidlistForm->isVisible())
                    return false;
                PageBridge *page = uidlistForm->Chromium1();
                return page->LoadFlag() == PageBridge::FlagLoaded
                       && page->RunJSWait(QStringLiteral("document.querySelectorAll('.account').length")).toInt() == 2;
            }, 30000))
            return nullptr;
        return uidlistForm;
    }
    // Switches to the account named `name` through the picker; waits for its friend list.
    bool switchAccount(const QString &name)
    {
        TuidlistForm *picker = openPicker();
        if (!picker)
            return false;
        recoveries.clear();
        picker->Chromium1()->RunJSWait(QStringLiteral("Array.from(document.querySelectorAll('.account')).find(e => "
                                                      "e.querySelector('.name').textContent === %1).click()")
                                           .arg(JsString(name)));
        return listShown(name);
    }
};

// The calendar of the date box, opened with a click on its arrow; null when it did not open.
QCalendarWidget *openCalendar(ChatWindow &w)
{
    auto *box = w.child<QDateEdit>("MlSkinDatetimePicker1");
    // Its drop-down arrow, where the style draws it.
    QStyleOptionComboBox arrow;
    arrow.initFrom(box);
    arrow.editable = true;
    arrow.subControls = QStyle::SC_All;
    w.click(box, box->style()->subControlRect(QStyle::CC_ComboBox, &arrow, QStyle::SC_ComboBoxArrow, box).center());
    QCalendarWidget *calendar = box->calendarWidget();
    return WaitUntil([calendar] { return calendar->isVisible(); }, 5000) ? calendar : nullptr;
}

// The calendar of the date box: opened with its arrow, a click on day `day` of the month shown.
void pickInCalendar(ChatWindow &w, int day)
{
    QCalendarWidget *calendar = openCalendar(w);
    ASSERT_TRUE(calendar);
    auto *view = calendar->findChild<QTableView *>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_TRUE(view);
    // Days 10 to 20 stand once in a month's grid; the headers hold no numbers.
    QModelIndex cell;
    for (int r = 0; r < view->model()->rowCount() && !cell.isValid(); ++r)
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            const QModelIndex i = view->model()->index(r, c);
            if (i.data().toString() == QString::number(day)) {
                cell = i;
                break;
            }
        }
    ASSERT_TRUE(cell.isValid());
    QWidget *popup = calendar->window();
    const QPoint at = view->viewport()->mapTo(popup, view->visualRect(cell).center());
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

// Focus passing through the date box applies no date: the chat stays as it was, and a
// date typed there but not entered goes when the focus leaves (the box shows its first
// date again, as no date filters the chat).
TEST(ChatWindowAsUsed, LeavingTheDateBoxFiltersNothing)
{
    ChatWindow w;
    w.open(twoAccountBackup());
    ASSERT_TRUE(w.chooseOnRightPage(kNameA));
    ASSERT_TRUE(w.openChat(kTalkerName, 350));
    auto *box = w.child<QDateEdit>("MlSkinDatetimePicker1");
    auto *keyword = w.child<QLineEdit>("ViewSearchE");
    const QString first = box->text();

    w.typeDate(QDate(2020, 9, 20));
    ASSERT_TRUE(box->hasFocus());
    ASSERT_EQ(box->text(), QStringLiteral("2020-09-20"));
    w.click(keyword);
    EXPECT_TRUE(keyword->hasFocus());
    Settle(300);
    ASSERT_TRUE(WaitUntil([&] { return w.idle(); }));

    EXPECT_FALSE(w.child("FitTimeTipPanel")->isVisible()) << w.child<QLabel>("MsgTipLabel")->text().toStdString();
    EXPECT_EQ(w.form->Paging().fiteTime, QStringLiteral("0"));
    EXPECT_EQ(w.messagesShown(), 350);
    EXPECT_EQ(w.child<QLabel>("numlabel")->text(), QStringLiteral("1 / 3"));
    EXPECT_EQ(box->text(), first);
}

// A date picked in the calendar or entered with Enter filters the chat, and the tip names
// that date on a machine whose zone is not China's (New York, whose standard time is 13
// hours behind).
TEST(ChatWindowAsUsed, APickedDateFiltersAndTheTipNamesIt)
{
    const ZoneScope zone("America/New_York");
    ChatWindow w;
    w.open(twoAccountBackup());
    ASSERT_TRUE(w.chooseOnRightPage(kNameA));
    ASSERT_TRUE(w.openChat(kTalkerName, 350));
    auto *box = w.child<QDateEdit>("MlSkinDatetimePicker1");
    auto *tip = w.child<QLabel>("MsgTipLabel");
    const auto tipFor = [](const char *date) {
        return QStringLiteral("以下为 \"%1\" 日之后的聊天记录，取消筛选请点击右侧 X").arg(QLatin1String(date));
    };
    // The first message after midnight of 2020-09-20 in China (2020-09-19 16:00 UTC):
    // number (1600531200 - kT0) / 3600 + 1.
    const int firstAfter20th = int((1600531200 - kT0) / 3600) + 1;

    // Entered: the date in the box, then Enter.
    w.click(box, QPoint(10, box->height() / 2));
    box->setDate(QDate(2020, 9, 20));
    w.key(Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return w.child("FitTimeTipPanel")->isVisible() && w.idle(); }));
    EXPECT_EQ(tip->text(), tipFor("2020-09-20"));
    ASSERT_FALSE(w.messageTexts().isEmpty());
    EXPECT_EQ(w.messageTexts().first(), QStringLiteral("msg%1").arg(firstAfter20th));

    // Picked in the calendar, which opens on the month of the date in the box.
    pickInCalendar(w, 15);
    ASSERT_TRUE(WaitUntil([&] { return tip->text() == tipFor("2020-09-15") && w.idle(); })) << tip->text().toStdString();
    EXPECT_EQ(w.form->Paging().fiteTime, QStringLiteral("1%1").arg(1600099200));   // 2020-09-15 00:00 in China
    EXPECT_EQ(w.messageTexts().first(), QStringLiteral("msg%1").arg((1600099200 - kT0) / 3600 + 1));
}

// The date box shows the date that filters the chat and nothing else: the date entered,
// on every page of the filtered chat and after another date was typed but not entered
// (kept while the box's calendar is open, as the user may be about to pick in it);
// its first date again whichever way the date filter ends: the tip's X, a keyword search
// in its place, another chat, an account switch.
TEST(ChatWindowAsUsed, TheDateBoxShowsTheDateFilterInForceOrItsFirstDate)
{
    ChatWindow w;
    w.open(twoAccountBackup());
    auto *box = w.child<QDateEdit>("MlSkinDatetimePicker1");
    QWidget *tip = w.child("FitTimeTipPanel");
    auto *tipText = w.child<QLabel>("MsgTipLabel");
    auto *pageNumber = w.child<QLabel>("numlabel");
    auto *keyword = w.child<QLineEdit>("ViewSearchE");
    const QString first = box->text();
    const QString picked = QStringLiteral("2020-09-20");
    ASSERT_NE(first, picked);
    ASSERT_TRUE(w.chooseOnRightPage(kNameA));
    ASSERT_TRUE(w.openChat(kTalkerName, 350));

    // The talker's chat from 2020-09-20 on (two pages), entered as a user enters it
    // unless it is on screen already.
    const auto enterDate = [&] {
        if (tip->isVisible() && tipText->text().contains(picked))
            return true;
        if (w.child<QLabel>("Label1")->text() != kTalkerName && !w.openChat(kTalkerName, 350))
            return false;
        w.typeDate(QDate(2020, 9, 20));
        w.key(Qt::Key_Return);
        return WaitUntil([&] {
            return tip->isVisible() && tipText->text().contains(picked) && pageNumber->text() == QStringLiteral("1 / 2")
                   && w.idle();
        });
    };
    ASSERT_TRUE(enterDate());
    EXPECT_EQ(box->text(), picked);
    w.click(w.child("pagenextb"));
    ASSERT_TRUE(WaitUntil([&] { return pageNumber->text() == QStringLiteral("2 / 2") && w.idle(); }));
    EXPECT_EQ(box->text(), picked);
    // Another date typed but not entered: opening the box's calendar (which takes the focus)
    // keeps it, the calendar showing it; leaving the box puts back the date in force.
    w.typeDate(QDate(2020, 9, 25));
    QCalendarWidget *calendar = openCalendar(w);
    ASSERT_TRUE(calendar);
    EXPECT_EQ(box->text(), QStringLiteral("2020-09-25"));
    EXPECT_EQ(calendar->selectedDate().toString(Qt::ISODate), QStringLiteral("2020-09-25"));
    w.key(Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !calendar->isVisible(); }, 5000));
    EXPECT_EQ(box->text(), QStringLiteral("2020-09-25"));
    w.click(keyword);
    Settle(300);
    ASSERT_TRUE(WaitUntil([&] { return w.idle(); }));
    EXPECT_EQ(box->text(), picked);
    EXPECT_EQ(pageNumber->text(), QStringLiteral("2 / 2"));

    struct Case
    {
        const char *name;
        std::function<bool()> endFilter;   // true once the chat shows without the date filter
    };
    const Case cases[] = {
        {"tipClosed",
         [&] {
             w.click(w.child("MlSkinButton1"));
             return WaitUntil([&] { return !tip->isVisible() && pageNumber->text() == QStringLiteral("1 / 3") && w.idle(); });
         }},
        {"keywordSearched",
         [&] {
             w.click(keyword);
             QTest::keyClicks(keyword, QStringLiteral("msg"));
             w.key(Qt::Key_Return);
             return WaitUntil([&] { return tipText->text().contains(QStringLiteral("关键字 \"msg\"")) && w.idle(); });
         }},
        {"anotherChatOpened", [&] { return w.openChat(kOtherName, 4); }},
        {"accountSwitched", [&] { return w.switchAccount(kNameB); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(enterDate());
        ASSERT_EQ(box->text(), picked);
        ASSERT_TRUE(c.endFilter());
        EXPECT_EQ(box->text(), first);
    }
    // The other account's chat opens without a date filter, and the box says so.
    ASSERT_TRUE(w.openChat(QStringLiteral("安静的朋友"), 3));
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(box->text(), first);
}

// After a switch to another account nothing of the previous chat stays: no paging bar
// with its buttons, no filter tip, no keyword.
TEST(ChatWindowAsUsed, AnAccountSwitchTakesThePreviousChatsBarAndTipAway)
{
    ChatWindow w;
    w.open(twoAccountBackup());
    ASSERT_TRUE(w.chooseOnRightPage(kNameA));
    ASSERT_TRUE(w.openChat(kTalkerName, 350));
    QWidget *bar = w.child("PagePanel");
    auto *pageNumber = w.child<QLabel>("numlabel");
    auto *next = w.child<QPushButton>("pagenextb");
    auto *keyword = w.child<QLineEdit>("ViewSearchE");
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(pageNumber->text(), QStringLiteral("1 / 3"));
    ASSERT_TRUE(next->isEnabled());

    // A keyword search: every message holds "msg".
    w.click(keyword);
    QTest::keyClicks(keyword, QStringLiteral("msg"));
    w.key(Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return w.child("FitTimeTipPanel")->isVisible() && w.idle(); }));
    EXPECT_EQ(pageNumber->text(), QStringLiteral("1 / 3"));

    ASSERT_TRUE(w.switchAccount(kNameB));
    Settle(200);

    EXPECT_FALSE(bar->isVisible()) << pageNumber->text().toStdString();
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(w.child<QPushButton>("pagelastb")->isEnabled());
    EXPECT_EQ(pageNumber->text(), QStringLiteral("0 / 0"));
    EXPECT_FALSE(w.child("FitTimeTipPanel")->isVisible());
    EXPECT_TRUE(keyword->text().isEmpty());
    EXPECT_FALSE(w.child("SerPanel")->isVisible());
    EXPECT_EQ(w.js(w.right(), QStringLiteral("document.querySelector('.state-title').textContent")).toString(),
              QStringLiteral("请在左侧选择一个聊天"));
    EXPECT_TRUE(w.js(w.right(), QStringLiteral("document.getElementById('chatPane').hidden")).toBool());
}

// The account picker closes without a switch on Escape, on a click outside it and when
// another window is activated.
TEST(ChatWindowAsUsed, TheAccountPickerClosesWithoutASwitch)
{
    ChatWindow w;
    w.open(twoAccountBackup());
    ASSERT_TRUE(w.chooseOnRightPage(kNameA));
    const int index = w.form->WPerIndex();
    w.recoveries.clear();
    QWidget other;
    other.resize(200, 100);

    struct Case {
        const char *name;
        std::function<void(TuidlistForm *)> leave;
    };
    const Case cases[] = {
        {"escape", [&](TuidlistForm *) { w.key(Qt::Key_Escape); }},
        {"escapeAfterAClickInItsPage",
         [&](TuidlistForm *p) {
             // A right click (which chooses nothing) gives its page the keyboard.
             QTest::mouseClick(p->windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(p->width() / 2, 30));
             Settle(100);
             ASSERT_TRUE(p->isVisible());
             w.key(Qt::Key_Escape);
         }},
        {"clickOnTheChatSide", [&](TuidlistForm *) { w.click(w.form->CEFWindowParent2()); }},
        {"clickOnTheAccountName", [&](TuidlistForm *) { w.click(w.child("PerNameLabel")); }},
        {"anotherWindowActivated",
         [&](TuidlistForm *) {
             other.show();
             other.activateWindow();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TuidlistForm> picker = w.openPicker();
        ASSERT_TRUE(picker);
        c.leave(picker);
        EXPECT_TRUE(WaitUntil([&] { return picker.isNull() || !picker->isVisible(); }, 5000));
        ASSERT_TRUE(WaitUntil([&] { return picker.isNull(); }, 10000));
        Settle(200);
        EXPECT_EQ(w.form->WPerIndex(), index);
        EXPECT_TRUE(w.recoveries.isEmpty());
        EXPECT_EQ(w.child<QLabel>("PerNameLabel")->text(), kNameA);
    }
}

// The details of a chat known only from the recovery: name and id from the rows that hold
// them, wherever the recovery wrote those rows among the others.
TEST(ChatWindowAsUsed, DetailsOfARecoveredOnlyChatShowItsNameAndId)
{
    const QString backpath = twoAccountBackup();
    const QString gone = QStringLiteral("wxid_gone");
    const QString uid = fixtures::Md5OfName(kOwnerA);
    const QString recPath = ChatRecPathFor(backpath, QStringLiteral("Vexorin"), uid);
    {
        TDM dm;
        DbConnection rec(QStringLiteral("UniRec"));
        QString error;
        ASSERT_FALSE(BackupWorkFolder(backpath).isEmpty());
        ASSERT_TRUE(rec.open(recPath, &error)) << error.toStdString();
        ASSERT_TRUE(dm.CreatRecData(rec, 1));
        // Carved messages (no name, no id), then the session summary that holds them.
        struct Row { qint64 time; const char *message; QString wid, sname; };
        const Row rows[] = {{kT0 + 1, "还在吗", {}, {}},
                            {kT0 + 2, "再见", QStringLiteral(""), QStringLiteral("")},
                            {kT0 + 3, "最后一句", QStringLiteral("gone_88"), QStringLiteral("走了的朋友")}};
        int id = 0;
        for (const Row &r : rows)
            ASSERT_EQ(rec.execute(QStringLiteral("insert into RecDatas(TableVer,uin,UName,MesLocalID,CreateTime,Message,"
                                                 "Type,Des,rkind,dec,mkey,wid,sname,logo) "
                                                 "values(99,?,?,?,?,?,1,1,1,1,?,?,?,'')"),
                                  {fixtures::Md5OfName(gone), gone, ++id, r.time, QString::fromUtf8(r.message),
                                   MD5HexUtf8(QString::fromUtf8(r.message) + QString::number(id)), r.wid, r.sname},
                                  &error),
                      DbConnection::Result::Ok)
                << error.toStdString();
        rec.close();
    }

    ChatWindow w;
    w.open(backpath, true);
    ASSERT_TRUE(w.chooseOnRightPage(kNameA));
    ASSERT_TRUE(WaitUntil([&] {
        return w.js(w.left(), QStringLiteral("listRows().some(r => r.name === '走了的朋友')")).toBool();
    }, 30000));
    ASSERT_TRUE(w.openChat(QStringLiteral("走了的朋友"), 3));
    EXPECT_EQ(w.form->Paging().chatYid, QStringLiteral("decon#") + gone);

    // A click on the chat's name in the header opens the details (modal): read and close.
    QStringList shown;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!perInfoForm || !perInfoForm->isVisible())
            return;
        poll.stop();
        for (const char *edit : {"nicknameEdit", "YIDEdit", "alisIDEdit"})
            shown << perInfoForm->findChild<QLineEdit *>(QLatin1String(edit))->text();
        perInfoForm->close();
    });
    poll.start();
    w.click(w.child("Label1"));
    ASSERT_TRUE(WaitUntil([&] { return !shown.isEmpty(); }, 10000));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("走了的朋友"), gone, QStringLiteral("gone_88")}));
}
