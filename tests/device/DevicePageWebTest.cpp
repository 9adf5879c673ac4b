// The device page on its real page (Qt WebEngine, offscreen): the states, the rows as text
// and the commands its buttons and links send.
#include "common/Branding.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/NoticeForm.h"
#include "common/WebPageBridge.h"
#include "device/DeviceInfo.h"
#include "device/MainPageForm1.h"
#include "device/RecordingLauncher.h"
#include "device/ScriptedDevice.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// The UniqueDeviceID the scripted phone reports; attach and detach use it as the phone's key, and
// the last cell of the list must read "UDID:" followed by it.
const QString U1 = QStringLiteral("00008030-001A2D8E3C38802E");

// Runs the script in the page and blocks until its value comes back, so every check reads the page
// as it is at that moment.
QVariant js(PageBridge *b, const QString &script)
{
    return b->RunJSWait(script);
}

// The id of the one state section shown, or "list".
QString shownState(PageBridge *b)
{
    // Takes the first state section that is not hidden. When all of them are hidden, the fallback
    // object gives 'list' if the list is visible and '' if it is hidden too, so callers always get
    // a string.
    return js(b, QStringLiteral("(Array.from(document.querySelectorAll('section.state')).find(s => !s.hidden) || "
                                "{id: document.getElementById('list').hidden ? '' : 'list'}).id"))
        .toString();
}
} // namespace

TEST(DevicePageWeb, RowsShowDeviceTextsAndTheButtonsSendTheirCommands)
{
    // The daemon starts as not running, so the first state the page settles on is 'noitunes'; it
    // is switched to Ready later, under the script's lock.
    auto script = std::make_shared<ScriptedPhones>();
    script->daemon = DaemonState::NotRunning;
    // Gathers the helper runs the page starts, in order; the button checks read runs.runs[0] and
    // runs.runs[1].
    HelperRuns runs;
    QStringList opened;
    TMainPageForm1::Services services;
    services.device = ScriptedDevice::factory(script);
    services.launcher = [&runs] { return std::make_unique<RecordingLauncher>(&runs); };
    // URLs the page asks to open are only recorded, so a click on a link can be checked without
    // opening a browser.
    services.openUrl = [&opened](const QUrl &url) { opened << url.toString(); };
    // Ignores its argument and returns a new temporary directory on each call, so no run writes
    // into a shared folder.
    services.archiveRoot = [](const QString &) { return testenv::makeTempDir() + "/zvPhoneBackData"; };
    // Message boxes are dropped, so none can stop the test waiting for a click.
    services.infoBox = [](int, const QString &, const QString &, const QString &) {};

    QWidget main;
    main.resize(1004, 540);
    auto *layout = new QVBoxLayout(&main);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new TMainPageForm1(&main, services);
    // A 10 ms device check makes the daemon and phone changes below show up well within each
    // WaitUntil limit.
    page->checkdeviceTimer->setInterval(10);
    layout->addWidget(page);
    main.show();
    PageBridge *b = page->Chromium1();
    // The 30 s limit covers the first WebEngine start and the page load; 'noitunes' follows from
    // the daemon not running.
    ASSERT_TRUE(WaitUntil([&] { return b->LoadFlag() == PageBridge::FlagLoaded && shownState(b) == "noitunes"; }, 30000));

    // The solution link sends its address back as a command.
    js(b, "document.getElementById('noitunesLink').click()");
    // The link's click travels through the page's command to services.openUrl, which appends to
    // opened.
    ASSERT_TRUE(WaitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList({AppBranding().ItunesErrorUrl}));

    // The daemon comes; an untrusted phone, then trust.
    ScriptedPhone phone;
    // Unpaired, with one pair attempt that succeeds, so the page goes nodevice, then nopaired,
    // then list. PhoneNumber and SerialNumber carry markup and quote characters that the rows must
    // show as plain text.
    phone.paired = false;
    phone.pairResults = {DeviceOk};
    phone.values = {{"DeviceName", "Tom"}, {"PhoneNumber", "<img src=x onerror=alert('ba<zvsp>9')>"},
                    {"SerialNumber", "\"F2L\" & 'X' \\ </div>"}, {"UniqueDeviceID", U1}};
    {
        // The device side reads the scripted state, so phones and daemon are changed together
        // under its lock.
        QMutexLocker l(&script->lock);
        script->phones.insert(U1, phone);
        script->daemon = DaemonState::Ready;
    }
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "nodevice"; }));
    // A 300 ms pair retry keeps 'nopaired' on screen long enough for the next wait to see it
    // before pairing succeeds.
    page->PairTimer->setInterval(300);
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "nopaired"; }));
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "list"; }));
    // Fourteen cells in all; the layout test below reads them as two columns.
    ASSERT_TRUE(WaitUntil([&] { return js(b, "document.querySelectorAll('.ui.own.message').length").toInt() == 14; }));

    const QStringList rows = js(b, "Array.from(document.querySelectorAll('.ui.own.message')).map(e => e.textContent)")
                                 .toStringList();
    // textContent still holds the angle brackets, so the value went in as text, not as an element.
    EXPECT_EQ(rows[0], QStringLiteral("\u00a0SIM卡号：<img src=x onerror=alert('ba<zvsp>9')>"));
    EXPECT_EQ(rows[2], QStringLiteral("\u00a0\u00a0\u00a0\u00a0序列号：\"F2L\" & 'X' \\ </div>"));
    // A key the phone gives no value for (no CPU architecture here) shows a fixed placeholder
    // after its label.
    EXPECT_EQ(rows[5], QStringLiteral("CPU架构：无"));
    EXPECT_EQ(rows[13], "UDID:" + U1);
    // No img element anywhere in the list, which the PhoneNumber value would have made had it been
    // parsed as HTML.
    EXPECT_EQ(js(b, "document.querySelectorAll('#list img').length").toInt(), 0);

    // The two buttons.
    js(b, "document.querySelectorAll('.ui.button')[1].click()"); // 开始扫描
    // The second button starts exactly one run; only its first argument is checked.
    ASSERT_TRUE(WaitUntil([&] { return runs.runs.size() == 1; }));
    EXPECT_EQ(runs.runs[0].args.mid(0, 1), QStringList({"zvbackup"}));
    // The recorded run is marked as ended and the process timer stopped, so the page does not keep
    // polling it before the next button is clicked.
    runs.runs[0].running = false;
    page->CheckProcessTimer->stop();
    HideBusy(&main, 1);
    js(b, "document.querySelectorAll('.ui.button')[0].click()"); // 数据安全
    ASSERT_TRUE(WaitUntil([&] { return runs.runs.size() == 2; }));
    // The encryption check names the attached phone by its UDID after -u.
    EXPECT_EQ(runs.runs[1].args, QStringList({"zvencryption", "test", "-u", U1}));
    runs.runs[1].running = false;
    page->CheckProcessTimer->stop();
    HideBusy(&main, 16);

    // Detaching brings back 'nodevice'. The page is then deleted while the window is still shown,
    // and Settle lets the queued events run before the locals go.
    script->detach(U1);
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "nodevice"; }));
    delete page;
    Settle();
}

// Device values of about 60 characters (a long model or a long serial) stay inside their
// cells: both columns keep their place, the page gets no horizontal scroll bar, and the cut
// value shows whole on hover.
TEST(DevicePageWeb, LongValuesAreCutInTheirCellsWithTheWholeTextOnHover)
{
    // script->daemon is left as it is, and the page settles on 'nodevice' rather than 'noitunes'.
    auto script = std::make_shared<ScriptedPhones>();
    TMainPageForm1::Services services;
    services.device = ScriptedDevice::factory(script);
    // Runs are not recorded here, because no button is clicked in this test.
    services.launcher = [] { return std::make_unique<RecordingLauncher>(nullptr); };
    services.openUrl = [](const QUrl &) {};
    services.archiveRoot = [](const QString &) { return testenv::makeTempDir() + "/zvPhoneBackData"; };
    services.infoBox = [](int, const QString &, const QString &, const QString &) {};
    QWidget main;
    main.resize(1004, 540);
    auto *layout = new QVBoxLayout(&main);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new TMainPageForm1(&main, services);
    layout->addWidget(page);
    main.show();
    PageBridge *b = page->Chromium1();
    ASSERT_TRUE(WaitUntil([&] { return b->LoadFlag() == PageBridge::FlagLoaded && shownState(b) == "nodevice"; }, 30000));

    const QString longModel = QStringLiteral("N104AP-EVT2-0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789AB");   // 61
    // 18 characters plus 42 sevens gives 60.
    const QString longMlb = QStringLiteral("C0276150DHNJ8J91A-") + QString(42, QLatin1Char('7'));             // 60
    ScriptedPhone phone;
    phone.values = {{"DeviceName", "Tom"}, {"HardwareModel", longModel}, {"MLBSerialNumber", longMlb},
                    {"UniqueDeviceID", U1}};
    {
        QMutexLocker l(&script->lock);
        script->phones.insert(U1, phone);
    }
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([&] { return js(b, "document.querySelectorAll('.ui.own.message').length").toInt() == 14; }));
    // Lets layout finish before any size is measured.
    Settle();

    // Collects the root's scrollWidth and clientWidth, the right edge of every cell, the rounded
    // right edges of cells 1, 3, 5, 7, 9 and 11 (the odd indexes of the first 13), each cell's p
    // title, and the titles of the p elements whose content overflows their width.
    const QVariantMap m = js(b, QStringLiteral(
        "(() => { const root = document.scrollingElement; const width = root.clientWidth;"
        "  const cells = Array.from(document.querySelectorAll('.ui.own.message'));"
        "  const ps = cells.map(c => c.querySelector('p'));"
        "  return { scrollWidth: root.scrollWidth, width: width,"
        "    rightmost: Math.max(...cells.map(c => c.getBoundingClientRect().right)),"
        "    rights: cells.slice(0, 13).filter((c, i) => i % 2 == 1).map(c => Math.round(c.getBoundingClientRect().right)),"
        "    titles: ps.map(p => p.title),"
        "    cut: ps.filter(p => p.scrollWidth > p.clientWidth).map(p => p.title) }; })()")).toMap();
    // No horizontal scroll bar: the content is no wider than the visible area, and no cell ends
    // past its right side.
    EXPECT_LE(m.value("scrollWidth").toInt(), m.value("width").toInt());
    EXPECT_LE(m.value("rightmost").toDouble(), m.value("width").toDouble());
    // The right column's cells all end at the same place.
    const QVariantList rights = m.value("rights").toList();
    // The odd indexes below 13 give six cells.
    ASSERT_EQ(rights.size(), 6);
    for (const QVariant &r : rights)
        EXPECT_EQ(r.toInt(), rights.first().toInt());
    const QStringList titles = m.value("titles").toStringList();
    ASSERT_EQ(titles.size(), 14);
    // The title carries the whole value even where the cell shows it cut.
    EXPECT_EQ(titles[6], longModel);
    EXPECT_EQ(titles[7], longMlb);
    EXPECT_EQ(titles[13], U1);
    // Only the two long values overflow; shorter ones such as the 25-character U1 fit in their
    // cells.
    EXPECT_EQ(m.value("cut").toStringList(), (QStringList{longModel, longMlb}));
    // The screenshot goes to a screenshots folder beside the test binary's directory, created when
    // missing.
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    main.grab().save(shots + QStringLiteral("/device-long-values.png"));

    script->detach(U1);
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "nodevice"; }));
    delete page;
    Settle();
}

// "连接不上？" on the page that asks for a phone opens the help: what helps on Linux (the cable,
// the trust prompt, usbmuxd running), each step's text in one piece under its title.
TEST(DevicePageWeb, ConnectionHelpSaysWhatHelpsOnLinux)
{
    // Only device and infoBox are set, since this test runs no helper and opens no URL.
    auto script = std::make_shared<ScriptedPhones>();
    TMainPageForm1::Services services;
    services.device = ScriptedDevice::factory(script);
    services.infoBox = [](int, const QString &, const QString &, const QString &) {};
    QWidget main;
    main.resize(1004, 540);
    auto *layout = new QVBoxLayout(&main);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new TMainPageForm1(&main, services);
    layout->addWidget(page);
    main.show();
    PageBridge *b = page->Chromium1();
    ASSERT_TRUE(WaitUntil([&] { return b->LoadFlag() == PageBridge::FlagLoaded && shownState(b) == "nodevice"; }, 30000));

    QStringList texts;
    QStringList problems;
    bool seen = false;
    // The help window is examined from a timer polling every 20 ms instead of after the click; the
    // timer closes it after its checks, and the WaitUntil at the end waits for both.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        NoticeForm *f = NoticeForm::Current();
        QWidget *panel = f ? f->findChild<QWidget *>(QStringLiteral("xPanel1")) : nullptr;
        // Waits until the current NoticeForm and its xPanel1 panel are both visible.
        if (!f || !f->isVisible() || !panel || !panel->isVisible())
            return;
        // Stopped first, so the checks and the screenshot are taken only once.
        watch.stop();
        seen = true;
        for (QLabel *l : panel->findChildren<QLabel *>())
            if (l->isVisible() && !l->text().isEmpty())
                texts << l->text();
        // Each of the three steps needs a StepTitleN and a StepTextN label. For example, a title
        // ending at y=40 over a text starting at y=56 leaves a 16 px gap, which is over the 12 px
        // allowed and gets reported.
        for (int i = 1; i <= 3; ++i) {
            auto *title = panel->findChild<QLabel *>(QStringLiteral("StepTitle%1").arg(i));
            auto *text = panel->findChild<QLabel *>(QStringLiteral("StepText%1").arg(i));
            if (!title || !text) {
                problems << QStringLiteral("step %1 has no title or text").arg(i);
                continue;
            }
            const QRect t = title->geometry(), x = text->geometry();
            if (x.top() - t.bottom() > 12)
                problems << QStringLiteral("step %1: a gap of %2 px under its title").arg(i).arg(x.top() - t.bottom());
            // A text label lower than heightForWidth at its own width shows only part of its text.
            if (x.height() < text->heightForWidth(x.width()))
                problems << QStringLiteral("step %1: its text is cut").arg(i);
            if (!panel->rect().contains(text->geometry()))
                problems << QStringLiteral("step %1: its text leaves the window").arg(i);
        }
        const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
        QDir().mkpath(shots);
        f->grab().save(shots + QStringLiteral("/connection-help.png"));
        f->close();
    });
    watch.start();
    b->RunJS(QStringLiteral("document.querySelector('a[data-command=\\'noconcent\\']').click()"));
    // seen together with no current NoticeForm means the timer ran its checks and the window has
    // closed.
    ASSERT_TRUE(WaitUntil([&] { return seen && !NoticeForm::Current(); }, 10000));
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    const QString all = texts.join(QLatin1Char('\n'));
    // The help text for Linux must leave out some words and must contain the three things that
    // help.
    for (const char *missing : {"驱动", "重启电脑"})
        EXPECT_FALSE(all.contains(QString::fromUtf8(missing))) << missing;
    for (const char *helps : {"数据线", "信任", "usbmuxd"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(helps))) << helps;
    delete page;
    Settle();
}
