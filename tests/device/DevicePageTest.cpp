// The device page over a scripted device and a recording helper launcher: attach and
// detach, pairing, the information rows, the commands, the scan and the helper watch.
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/ModulePicker.h"
#include "common/RecordingPageBridge.h"
#include "device/DeviceInfo.h"
#include "device/MainPageForm1.h"
#include "device/RecordingLauncher.h"
#include "device/ScriptedDevice.h"
#include "fixtures/BackupBuilder.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// Two fixed device identifiers used as UniqueDeviceID values: U1 is the phone most tests connect,
// and U2 is a second phone that has to wait while U1 is handled.
const QString U1 = QStringLiteral("00008030-001A2D8E3C38802E");
const QString U2 = QStringLiteral("00008101-000A1B2C3D4E5F60");

// Builds the answers a scripted phone gives. Each key in DeviceInfoKeys first gets its own first
// six characters as a placeholder; for example, "ProductVersion" gets "Produc". The name, udid,
// version, build, class and type keys are then overwritten, so the labels and rows the page shows
// have known text.
QMap<QString, QString> phoneValues(const QString &name, const QString &udid)
{
    QMap<QString, QString> v;
    for (const DeviceInfoKey &k : DeviceInfoKeys())
        v.insert(QString::fromLatin1(k.key), QString::fromLatin1(k.key).left(6));
    v["DeviceName"] = name;
    v["UniqueDeviceID"] = udid;
    v["ProductVersion"] = "17.5";
    v["BuildVersion"] = "21F79";
    v["DeviceClass"] = "iPhone";
    v["ProductType"] = "iPhone14,2";
    return v;
}

class DevicePageTest : public ::testing::Test
{
protected:
    // The main widget gets a zero-margin layout and is registered as the busy main window before
    // the busy window is installed. Every dialog, notice, URL and picker service writes a text
    // entry into journal, so tests compare strings instead of inspecting widgets.
    void SetUp() override
    {
        root = testenv::makeTempDir() + "/zvPhoneBackData";
        script = std::make_shared<ScriptedPhones>();
        // The launcher records into the same journal as the dialogs. That is how the "end" entry
        // in the scan test lands before the folder deletion.
        runs.journal = &journal;

        main.resize(1004, 540);
        new QVBoxLayout(&main);
        main.layout()->setContentsMargins(0, 0, 0, 0);
        SetBusyMainWindow(&main);
        InstallBusyWindow();

        services.device = ScriptedDevice::factory(script);
        // Each call makes a new RecordingLauncher over the shared runs, so runs.runs holds every
        // helper started during a test, in start order.
        services.launcher = [this] { return std::make_unique<RecordingLauncher>(&runs); };
        services.infoBox = [this](int style, const QString &title, const QString &text, const QString &) {
            journal << QStringLiteral("box(%1|%2|%3)").arg(style).arg(title, text);
        };
        // noticeChoice is read when the notice is shown, not when the service is set up, so a case
        // can change it before posting its command.
        services.archiveNotice = [this](const QString &infoPlist, const QString &time) {
            journal << "notice(" + infoPlist + "|" + time + ")";
            return noticeChoice;
        };
        services.passwordDialog = [this](int panel, int w, int h, int picture) {
            journal << QStringLiteral("dialog(%1|%2x%3|%4)").arg(panel).arg(w).arg(h).arg(picture);
        };
        // Every archive root request returns the same temporary folder, whatever argument is
        // passed.
        services.archiveRoot = [this](const QString &) { return root; };
        services.openUrl = [this](const QUrl &url) { journal << "open(" + url.toString() + ")"; };
        SetModulePickerOpener([this](const QString &folder) { journal << "picker(" + folder + ")"; });
    }

    void TearDown() override
    {
        // CloseBusyWindow is repeated until BusyForm reports none, so a test that failed with busy
        // windows still open leaves none behind.
        while (BusyForm())
            CloseBusyWindow(nullptr);
        // page is a QPointer, so this delete is a no-op if the page has already been destroyed.
        delete page.data();
        // Queued events are run before the global hooks are reset to empty. Otherwise a late
        // callback could still reach lambdas that capture this fixture.
        Settle();
        SetModulePickerOpener(nullptr);
        SetBusyHooks({});
        SetBusyWindowHooks({});
        SetBusyMainWindow(nullptr);
    }

    // The entry is inserted under script->lock because the scripted device also reads phones from
    // other threads. Inserting the same udid again replaces the earlier entry, which the
    // table-driven pairing test relies on for each case.
    void addPhone(const QString &udid, bool paired = true, const QString &name = "Tom 的 iPhone")
    {
        ScriptedPhone p;
        p.paired = paired;
        p.values = phoneValues(name, udid);
        QMutexLocker l(&script->lock);
        script->phones.insert(udid, p);
    }

    void makePage()
    {
        // The bridge factory keeps the created bridge in the fixture so the page's scripts and
        // loads can be read back later.
        page = new TMainPageForm1(&main, services, [this](QObject *parent) {
            bridge = new RecordingPageBridge(parent);
            return bridge;
        });
        main.layout()->addWidget(page);
        // The page fills the busy window hooks first. Three of them are then replaced so that info
        // boxes, the module picker and folder deletion are journaled; the deletion still really
        // removes the folder.
        BusyWindowHooks hooks;
        page->FillBusyHooks(hooks);
        hooks.showInfoBox = services.infoBox;
        hooks.openModulePicker = [this](const QString &folder) { journal << "picker(" + folder + ")"; };
        hooks.deleteDir = [this](const QString &folder) {
            journal << "delete(" + folder + ")";
            QDir(folder).removeRecursively();
        };
        SetBusyWindowHooks(hooks);
        // Short intervals in milliseconds let pairing retries, the helper watch and daemon lookups
        // happen within the WaitUntil windows.
        page->PairTimer->setInterval(5);
        page->CheckProcessTimer->setInterval(20);
        page->checkdeviceTimer->setInterval(5);
        main.show();
        // The page is usable only after the bridge exists and the device has subscribed. An ASSERT
        // failure here returns only from makePage, not from the calling test.
        ASSERT_TRUE(WaitUntil([this] { return bridge && bridge->IsCreated() && script->snapshot().contains("subscribe"); }));
        bridge->FinishLoad();
        Settle();
        // Scripts and calls made during loading are set aside, so each test starts from an empty
        // baseline.
        seen = bridge->Scripts().size();
        script->takeCalls();
    }

    // The page scripts run since the last call.
    QStringList newScripts()
    {
        // seen indexes into the bridge's full script list. For example, with 10 scripts seen and
        // 13 recorded, this returns the last 3 and sets seen to 13.
        const QStringList all = bridge->Scripts();
        const QStringList fresh = all.mid(seen);
        seen = all.size();
        return fresh;
    }

    // A connected phone U1 with its rows shown.
    void connectPhone()
    {
        // The phone is considered connected once devconnected reaches 1. Its rows and calls are
        // then discarded so the caller sees only what follows.
        addPhone(U1);
        script->attach(U1);
        ASSERT_TRUE(WaitUntil([this] { return page->devconnected == 1; }));
        newScripts();
        script->takeCalls();
    }

    // The busy window's report channel lives in the runtime folder: one per test.
    testenv::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", testenv::makeTempDir().toUtf8()};
    QString root;
    std::shared_ptr<ScriptedPhones> script;
    HelperRuns runs;
    QStringList journal;
    // None stands for the archive notice being closed without a choice.
    NoticeChoice noticeChoice = NoticeChoice::None;
    QWidget main;
    TMainPageForm1::Services services;
    QPointer<TMainPageForm1> page;
    RecordingPageBridge *bridge = nullptr;
    // The number of bridge scripts already returned by newScripts.
    int seen = 0;
};
} // namespace

// Checks DeviceInfoRows directly. The SIM value is shown as escaped text, so its angle brackets
// come out as entities. The version and build are joined as "17.5(21F79)", and the model and
// region are concatenated. The last row holds the buttons, whose alert strings are the same
// command texts the command tests parse.
TEST(DeviceInfoRows, ShowDeviceValuesAsTextInTheirFixedOrder)
{
    TDeviceDetailInfo info;
    info.PhoneNumber = "<img src=x onerror=alert(1)>";
    info.ProductVersion = "17.5";
    info.BuildVersion = "21F79";
    info.ModelNumber = "MLPF3";
    info.RegionInfo = "CH/A";
    info.UDID = U1;
    const QStringList rows = DeviceInfoRows(info);
    ASSERT_EQ(rows.size(), 16); // 14 rows, the spacer, the buttons
    EXPECT_EQ(rows[0], "<div class=\"ui own message\"><p><span class=\"specf\">&nbsp;SIM卡号：</span>"
                       "&lt;img src=x onerror=alert(1)&gt;</p></div>");
    EXPECT_TRUE(rows[1].contains("系统版本：</span>17.5(21F79)"));
    EXPECT_TRUE(rows[4].contains("设备型号：</span>MLPF3CH/A"));
    EXPECT_TRUE(rows[13].startsWith("<div class=\"ui own message\" style=\"margin-left:0px;"));
    EXPECT_TRUE(rows[13].contains(U1));
    EXPECT_EQ(rows[14], "<div style=\"height:42px;\"></div>");
    EXPECT_TRUE(rows[15].contains("alert('testdevice<zvsp>0')"));
    EXPECT_TRUE(rows[15].contains("alert('ba<zvsp>9')"));
}

TEST_F(DevicePageTest, TrustedPhoneShowsItsRowsInOrder)
{
    makePage();
    // The name carries markup and an emoji, so the label must show it literally in plain text
    // format rather than render it.
    addPhone(U1, true, "<b>Tom</b> 📱");
    { // a value the phone cannot give
        QMutexLocker l(&script->lock);
        // Removing the key exercises the missing-value path: GetDeviceDetailInfo reports kNoValue
        // for it.
        script->phones[U1].values.remove("PhoneNumber");
    }
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([this] { return page->devconnected == 1; }));
    // Opening a phone takes exactly these three calls, in this order.
    EXPECT_EQ(script->takeCalls(), QStringList({"connect(" + U1 + ")", "validate(" + U1 + ")", "startSession(" + U1 + ")"}));
    EXPECT_EQ(page->phonenameLabel->text(), "<b>Tom</b> 📱 已连接");
    EXPECT_EQ(page->phonenameLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(page->udid->text(), U1);
    EXPECT_TRUE(page->phoneconimg->isVisible());
    EXPECT_FALSE(page->phoneunconimg->isVisible());

    // A second reader from the same factory reads what the page read, so the expected rows are
    // derived rather than written out.
    const std::unique_ptr<DeviceInterface> reader = services.device();
    const TDeviceDetailInfo info = GetDeviceDetailInfo(*reader, U1);
    EXPECT_EQ(info.PhoneNumber, kNoValue);
    // The page clears the list, sets the background and then adds one addlist call per row, in row
    // order.
    QStringList expected{"clear()", JsCall("changebg", "#F5F5F5")};
    for (const QString &row : DeviceInfoRows(info))
        expected << JsCall("addlist", row);
    EXPECT_EQ(newScripts(), expected);
}

TEST_F(DevicePageTest, PairingResultsDecideWhetherToAskAgain)
{
    // The case table gives one pairing result per expected attempt. Pending then locked then OK
    // yields three attempts, and denied stops after one. A paired phone whose validation reports
    // not paired is paired once.
    struct Case {
        const char *name;
        bool paired;
        int validate;
        QList<int> pairResults;
        int pairCalls;      // attempts made
        bool connected;     // rows shown in the end
    } cases[] = {
        {"untrusted phone trusted on the third attempt", false, DeviceOk,
         {DevicePairingPending, DeviceLocked, DeviceOk}, 3, true},
        {"phone that denies trust is not asked again", false, DeviceOk, {DevicePairingDenied}, 1, false},
        {"pairing record the phone no longer knows", true, DeviceNotPaired, {DeviceOk}, 1, true},
    };
    makePage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the phone left over from the previous case.
        addPhone(U1, c.paired);
        {
            QMutexLocker l(&script->lock);
            script->phones[U1].validateResult = c.validate;
            script->phones[U1].pairResults = c.pairResults;
        }
        script->attach(U1);
        // Waiting for the exact count, then settling and counting again, shows that no further
        // attempt follows.
        ASSERT_TRUE(WaitUntil([&] { return script->snapshot().count("pair(" + U1 + ")") == c.pairCalls; }));
        if (c.connected) { // trust given on the phone: the rows come without replugging
            ASSERT_TRUE(WaitUntil([this] { return page->devconnected == 1; }));
        }
        Settle(60);
        EXPECT_EQ(script->snapshot().count("pair(" + U1 + ")"), c.pairCalls);
        EXPECT_EQ(page->devconnected, c.connected ? 1 : 0);
        EXPECT_FALSE(page->PairTimer->isActive());
        const QStringList scripts = newScripts();
        // The unpaired notice appears in every case. The rows, which begin with "clear()", come
        // only when trust ends up given.
        EXPECT_TRUE(scripts.contains("nopaired()"));
        EXPECT_EQ(scripts.contains("clear()"), c.connected);
        // Each case ends with the phone detached, so the next one starts from an empty device with
        // only "nodevice()" shown.
        script->detach(U1);
        ASSERT_TRUE(WaitUntil([this] { return page->xDevice.isEmpty(); }));
        EXPECT_EQ(newScripts(), QStringList({"nodevice()"}));
        script->takeCalls();
    }
}

// Only one phone is opened at a time. U2 is held back while U1 is connected and opened once U1
// leaves; the first call after that is U1's disconnect.
TEST_F(DevicePageTest, SecondPhoneWaitsUntilTheFirstLeaves)
{
    makePage();
    addPhone(U1, true, "First");
    addPhone(U2, true, "Second");
    script->attach(U1);
    script->attach(U2);
    script->attach(U2, 2); // a phone seen over the network is never handled
    ASSERT_TRUE(WaitUntil([this] { return page->devconnected == 1; }));
    Settle();
    EXPECT_EQ(page->phonenameLabel->text(), "First 已连接");
    // No call mentions U2 while U1 is connected, not even a connect.
    EXPECT_FALSE(script->takeCalls().join(",").contains(U2));

    script->detach(U1);
    ASSERT_TRUE(WaitUntil([this] { return page->udid->text() == U2; }));
    EXPECT_EQ(page->phonenameLabel->text(), "Second 已连接");
    const QStringList calls = script->takeCalls();
    EXPECT_EQ(calls.first(), "disconnect(" + U1 + ")");
    EXPECT_TRUE(calls.contains("startSession(" + U2 + ")"));

    // A waiting phone that leaves is forgotten.
    addPhone(U1);
    // U1 attaches while U2 is connected and leaves before its turn. After U2 also leaves, no
    // connect for U1 may appear.
    script->attach(U1);
    script->detach(U1);
    script->detach(U2);
    ASSERT_TRUE(WaitUntil([this] { return page->xDevice.isEmpty(); }));
    Settle();
    EXPECT_EQ(page->devconnected, 0);
    EXPECT_FALSE(script->takeCalls().contains("connect(" + U1 + ")"));
}

TEST_F(DevicePageTest, PhoneLeavingDuringThePairingWaitIsNotOpened)
{
    makePage();
    addPhone(U1, false);
    {
        QMutexLocker l(&script->lock);
        script->phones[U1].pairResults = {DeviceOk};
        // The hook runs inside the pair call. It detaches the phone and keeps the call blocked for
        // 200 ms, so the detach is handled before pairing returns OK.
        script->duringPair = [this](const QString &udid) {
            script->detach(udid);  // the library's thread tells of the detach ...
            QThread::msleep(200);  // ... which the page handles while it waits
        };
    }
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([this] { return script->snapshot().contains("pair(" + U1 + ")"); }));
    ASSERT_TRUE(WaitUntil([this] { return script->snapshot().contains("disconnect(" + U1 + ")"); }));
    Settle(100);
    const QStringList calls = script->takeCalls();
    // From the pair call on, only the disconnect follows: no validation and no session for a phone
    // that left.
    EXPECT_EQ(calls.mid(calls.indexOf("pair(" + U1 + ")")), QStringList({"pair(" + U1 + ")", "disconnect(" + U1 + ")"}));
    EXPECT_EQ(page->devconnected, 0);
    EXPECT_FALSE(page->PairTimer->isActive());
    EXPECT_EQ(newScripts().last(), "nodevice()");
}

TEST_F(DevicePageTest, PairingAttemptDroppedFromTheBlockingPoolIsMadeAgain)
{
    makePage();
    page->PairTimer->setInterval(3600 * 1000); // its rounds are driven by hand here
    addPhone(U1, false);
    {
        QMutexLocker l(&script->lock);
        script->phones[U1].pairResults = {DeviceOk};
    }
    // Every thread of the blocking pool is busy, so the pairing attempt waits in its queue.
    QSemaphore release;
    // Releases the busy jobs on any exit, including a failed ASSERT, so the pool's threads never
    // stay blocked after the test.
    struct Unblock { // whatever ends the test, the pool's threads go free
        QSemaphore &s;
        ~Unblock() { s.release(kBlockingThreads); }
    } unblock{release};
    for (int i = 0; i < kBlockingThreads; ++i)
        PostBlockingJob("busy", [&release](const QString &) { release.acquire(); });
    ASSERT_TRUE(WaitUntil([] { return BlockingPool()->activeThreadCount() == kBlockingThreads; }));
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([this] { return newScripts().contains("nopaired()"); }));

    // While the page waits for the attempt, another window closes and clears the pools:
    // the queued attempt is dropped and the page's wait must end anyway.
    bool attempted = false;
    // Runs on the main thread. The timeout is invoked directly, and the nested single shots must
    // fire before it returns, which works only because the page's wait processes events. The pools
    // are cleared first, dropping the queued attempt; the busy jobs are released only on the next
    // turn, so the attempt cannot start before it is dropped.
    QMetaObject::invokeMethod(
        &main,
        [this, &release, &attempted] {
            QTimer::singleShot(0, &main, [this, &release] {
                QTimer::singleShot(0, &main, [&release] { release.release(kBlockingThreads); });
                ClearWorkerPool(true);
            });
            QMetaObject::invokeMethod(page->PairTimer, "timeout"); // returns after the attempt
            attempted = true;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&attempted] { return attempted; }));
    // The dropped attempt never reached the device, and the page restarted its timer to try again.
    EXPECT_FALSE(script->snapshot().contains("pair(" + U1 + ")"));
    EXPECT_TRUE(page->PairTimer->isActive()); // asked again

    // A second round, again driven by hand, pairs once and opens the phone.
    QMetaObject::invokeMethod(page->PairTimer, "timeout");
    ASSERT_TRUE(WaitUntil([this] { return page->devconnected == 1; }));
    EXPECT_EQ(script->snapshot().count("pair(" + U1 + ")"), 1);
}

TEST_F(DevicePageTest, CommandsAsTheyArriveFromThePageAndTheDialog)
{
    // helperArgs and input describe the single helper expected to start. Each typed value goes
    // into input on its own line ending in a newline, verbatim, including quotes, spaces and
    // separators, and never into the arguments. busyKind is the Tag the busy window must carry.
    struct Case {
        const char *name;
        bool connected;
        DeviceCommand command;
        QString backpsw;
        QStringList helperArgs;  // empty: no helper started
        QByteArray input;
        int busyKind;            // 0: no busy window
        int pswmode;
        QStringList journal;
    } cases[] = {
        {"no", true, {THeadc::no, {}}, "", {}, "", 0, 0, {}},
        {"unknown", true, ParseDeviceCommand("zz<zvsp>1"), "", {}, "", 0, 0, {}},
        {"url http", false, ParseDeviceCommand("url<zvsp>https://help.example/a"), "", {}, "", 0, 0,
         {"open(https://help.example/a)"}},
        {"url ftp ignored", false, ParseDeviceCommand("url<zvsp>ftp://help.example/a"), "", {}, "", 0, 0, {}},
        {"scan without a phone", false, ParseDeviceCommand("ba<zvsp>9"), "", {}, "", 0, 0,
         {"box(1|失败了!|没有连接到任何设备...)"}},
        {"re-encryption without a phone is told", false, ParseDeviceCommand("onencry<zvsp>0"), "pw1", {}, "", 0, 0,
         {"box(1|失败了!|手机已断开，没能重新开启它的备份加密。请重新连接手机，在“数据安全”中设置备份密码。)"}},
        {"device test sends no password", true, ParseDeviceCommand("testdevice<zvsp>0"), "",
         {"zvencryption", "test", "-u", U1}, "", 16, 2, {}},
        {"encryption off with the typed password", true, {THeadc::offencry, {"a\"b c<zvsp>d"}}, "a\"b c<zvsp>d",
         {"zvencryption", "off", "-u", U1}, "a\"b c<zvsp>d\n", 14, 1, {}},
        {"set a password", true, {THeadc::onencry_show, {"  new pw'"}}, "", {"zvencryption", "showon", "-u", U1},
         "  new pw'\n", 15, 0, {}},
        {"change the password", true, {THeadc::changepsw, {"old", "new<zvsp>x"}}, "", {"zvchangepw", "-u", U1},
         "old\nnew<zvsp>x\n", 17, 3, {}},
        {"re-encryption after a scan", true, ParseDeviceCommand("onencry<zvsp>0"), "abc",
         {"zvencryption", "on", "-u", U1}, "abc\n", 0, 0, {}},
        {"a password the tool would change is refused", true, {THeadc::onencry_show, {"密码123456"}}, "", {}, "", 0, 0,
         {"box(1|失败了!|ErrCode:0 备份密码或设备标识无效)"}},
    };
    makePage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The connection state is changed only when a case needs a different one, so consecutive
        // connected cases reuse the same session.
        if (c.connected && page->devconnected == 0)
            connectPhone();
        if (!c.connected && page->devconnected == 1) {
            script->detach(U1);
            ASSERT_TRUE(WaitUntil([this] { return page->devconnected == 0; }));
        }
        journal.clear();
        // Marking earlier runs ended keeps a previous case's helper from counting as still
        // running.
        for (HelperRuns::Run &r : runs.runs)
            r.running = false; // the runs of the cases before have ended
        const int before = int(runs.runs.size());
        // The password state is reset so that only this case's backpsw is set.
        page->passwords = BackupPasswordState();
        page->passwords.backpsw = c.backpsw;
        page->PostCommand(c.command);
        Settle();
        const QList<HelperRuns::Run> started = runs.runs.mid(before);
        if (c.helperArgs.isEmpty()) {
            EXPECT_TRUE(started.isEmpty());
        } else {
            ASSERT_EQ(started.size(), 1);
            EXPECT_EQ(started[0].args, c.helperArgs);
            EXPECT_EQ(started[0].input, c.input);
        }
        EXPECT_EQ(BusyForm() ? BusyForm()->Tag : 0, c.busyKind);
        // The helper watch runs exactly when a busy window is open.
        EXPECT_EQ(page->CheckProcessTimer->isActive(), c.busyKind > 0);
        EXPECT_EQ(page->passwords.pswmode, c.pswmode);
        EXPECT_EQ(journal, c.journal);
        if (BusyForm()) {
            // The watch is stopped before the busy window is hidden, so it cannot act on the
            // closing window.
            page->CheckProcessTimer->stop();
            HideBusy(&main, c.busyKind);
            Settle();
        }
    }
}

// An archive for U1 already exists, so each scan first shows a notice built from the archive's
// Info.plist path and a time text starting with "20". ReadArchive opens the picker on the folder
// with a trailing slash. Rescan runs zvbackup, whose busy window clears only the Snapshot
// subfolder. Closing without a choice does nothing.
TEST_F(DevicePageTest, ScanOfAPhoneArchivedBeforeAsksFirst)
{
    struct Case {
        const char *name;
        NoticeChoice choice;
        bool helper;
        QString picker;
    } cases[] = {
        {"read the existing archive", NoticeChoice::ReadArchive, false, root + "/" + U1 + "/"},
        {"scan again into its snapshot", NoticeChoice::Rescan, true, ""},
        {"closed without a choice", NoticeChoice::None, false, ""},
    };
    makePage();
    connectPhone();
    ASSERT_FALSE(fixtures::BackupBuilder(root).setUdid(U1).build(2).isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        const int before = int(runs.runs.size());
        noticeChoice = c.choice;
        page->PostCommand(ParseDeviceCommand("ba<zvsp>9"));
        Settle();
        ASSERT_FALSE(journal.isEmpty());
        EXPECT_TRUE(journal[0].startsWith("notice(" + root + "/" + U1 + "/Info.plist|20")) << journal[0].toStdString();
        EXPECT_EQ(journal.contains("picker(" + c.picker + ")"), !c.picker.isEmpty());
        EXPECT_EQ(runs.runs.size() - before, c.helper ? 1 : 0);
        if (c.helper) {
            EXPECT_EQ(runs.runs.last().args, QStringList({"zvbackup", root, "-u", U1}));
            runs.runs.last().running = false;
            ASSERT_TRUE(BusyForm());
            EXPECT_EQ(BusyForm()->Tag, 1);
            EXPECT_EQ(BusyForm()->clearDir, root + "/" + U1 + "/Snapshot");
            EXPECT_EQ(BusyForm()->dpath0, root + "/" + U1);
            page->CheckProcessTimer->stop();
            HideBusy(&main, 1);
            Settle();
        }
        // The existing archive is kept in every case.
        EXPECT_TRUE(QFileInfo::exists(root + "/" + U1 + "/Manifest.db")); // the archive is kept
    }
}

// On a first scan the busy window would clear the whole device folder. When the phone leaves, the
// helper is ended first ("end") and only then is the folder deleted. The root stays, the watch
// stops and the main window is enabled again.
TEST_F(DevicePageTest, PhoneLeavingDuringAScanEndsTheHelperBeforeItsFolderIsDeleted)
{
    makePage();
    connectPhone();
    page->PostCommand(ParseDeviceCommand("ba<zvsp>9"));
    Settle();
    ASSERT_EQ(runs.runs.size(), 1);
    ASSERT_TRUE(BusyForm());
    EXPECT_EQ(BusyForm()->clearDir, root + "/" + U1); // a first scan: the whole folder goes
    QDir().mkpath(root + "/" + U1 + "/Snapshot");       // what the helper began
    journal.clear();
    script->detach(U1);
    ASSERT_TRUE(WaitUntil([] { return !BusyForm(); }));
    Settle();
    EXPECT_EQ(journal, QStringList({"end", "delete(" + root + "/" + U1 + ")"}));
    EXPECT_FALSE(QFileInfo::exists(root + "/" + U1));
    EXPECT_TRUE(QFileInfo::exists(root)); // the archive root stays
    EXPECT_FALSE(page->CheckProcessTimer->isActive());
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(DevicePageTest, HelperFailuresReachTheUser)
{
    makePage();
    connectPhone();

    // The helper cannot be started.
    runs.startResult = 2;
    page->PostCommand(ParseDeviceCommand("testdevice<zvsp>0"));
    Settle();
    EXPECT_FALSE(BusyForm());
    EXPECT_EQ(journal, QStringList({"box(1|失败了!|ErrCode:2 指定的文件没有找到.)"}));

    // It ends without its final report: the watch closes the busy window.
    runs.startResult = 42;
    journal.clear();
    page->PostCommand(ParseDeviceCommand("testdevice<zvsp>0"));
    Settle();
    ASSERT_TRUE(BusyForm());
    RecordingLauncher::exit(runs, int(runs.runs.size()) - 1, 1);
    ASSERT_TRUE(WaitUntil([] { return !BusyForm(); }));
    EXPECT_EQ(journal, QStringList({"box(1|失败了!|扫描进程意外退出，请重试...)"}));

    // Its exit is seen before its final report has come over the channel: the report
    // still decides, the watch says nothing.
    journal.clear();
    page->PostCommand(ParseDeviceCommand("testdevice<zvsp>0"));
    Settle();
    ASSERT_TRUE(BusyForm());
    // The exit is noticed by a manual watch round before any report arrives. The busy window
    // stays, the delivered report closes it and opens the dialog, and a later round adds nothing
    // more.
    page->CheckProcessTimer->stop(); // its rounds are driven by hand here
    RecordingLauncher::exit(runs, int(runs.runs.size()) - 1, 0);
    QMetaObject::invokeMethod(page->CheckProcessTimer, "timeout");
    ASSERT_TRUE(BusyForm());
    DeliverHelperReport("Alert_Msg" + kZvsp + "3" + kZvsp);
    ASSERT_TRUE(WaitUntil([] { return !BusyForm(); }));
    QMetaObject::invokeMethod(page->CheckProcessTimer, "timeout");
    Settle();
    EXPECT_EQ(journal, QStringList({"dialog(3|391x439|0)"}));

    // The re-encryption after a scan fails: told, not only logged.
    journal.clear();
    // The re-encryption after a scan takes backpsw as its input. A failing exit yields exactly one
    // error box.
    page->passwords.backpsw = "abc";
    page->PostCommand(ParseDeviceCommand("onencry<zvsp>0"));
    Settle();
    ASSERT_EQ(runs.runs.last().args, QStringList({"zvencryption", "on", "-u", U1}));
    RecordingLauncher::exit(runs, int(runs.runs.size()) - 1, 1);
    ASSERT_EQ(journal.size(), 1);
    EXPECT_TRUE(journal[0].startsWith("box(1|失败了!|扫描已完成，但重新开启手机的备份加密没有成功")) << journal[0].toStdString();
}

TEST_F(DevicePageTest, UnreachableDaemonIsShownAndLookedForAgain)
{
    // Set before the page exists, so makePage cannot be used: it waits for a subscription that
    // never comes. The page instead shows the branded error script, stores DeviceDaemonUnreachable
    // and does not subscribe.
    script->daemon = DaemonState::NotRunning;
    page = new TMainPageForm1(&main, services, [this](QObject *parent) {
        bridge = new RecordingPageBridge(parent);
        return bridge;
    });
    page->checkdeviceTimer->setInterval(5);
    main.layout()->addWidget(page);
    main.show();
    ASSERT_TRUE(WaitUntil([this] { return !bridge->Loads().isEmpty(); }));
    bridge->FinishLoad();
    Settle();
    EXPECT_TRUE(bridge->Scripts().contains(QStringLiteral("noitunes(%1,2)").arg(JsString("url<zvsp>" + AppBranding().ItunesErrorUrl))))
        << bridge->Scripts().join("\n").toStdString();
    EXPECT_FALSE(script->snapshot().contains("subscribe"));
    EXPECT_EQ(page->FLastErrCode, DeviceDaemonUnreachable);

    // A phone plugged in starts the daemon: the page finds it by itself.
    addPhone(U1);
    {
        QMutexLocker l(&script->lock);
        script->daemon = DaemonState::Ready;
    }
    // checkdeviceTimer keeps looking for the daemon and subscribes by itself once the daemon is
    // ready. After a phone connects, the timer is no longer active.
    ASSERT_TRUE(WaitUntil([this] { return script->snapshot().contains("subscribe"); }));
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([this] { return page->devconnected == 1; }));
    EXPECT_FALSE(page->checkdeviceTimer->isActive());
}

// Closing the page while a helper runs ends the helper, then stops the session, disconnects the
// phone and unsubscribes, in that order, before pageClosed is emitted.
TEST_F(DevicePageTest, ClosingEndsTheHelperAndReleasesThePhone)
{
    makePage();
    connectPhone();
    page->PostCommand(ParseDeviceCommand("testdevice<zvsp>0"));
    Settle();
    ASSERT_EQ(runs.runs.size(), 1);
    bool closed = false;
    QObject::connect(page, &TMainPageForm1::pageClosed, [&closed] { closed = true; });
    page->close();
    ASSERT_TRUE(WaitUntil([&closed] { return closed; }));
    EXPECT_TRUE(runs.runs[0].ended);
    EXPECT_EQ(script->takeCalls(), QStringList({"stopSession(" + U1 + ")", "disconnect(" + U1 + ")", "unsubscribe"}));
}
