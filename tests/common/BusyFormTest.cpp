/*
 * Exercises the busy window that the job library's ShowBusy and HideBusy open and close. Every
 * outward effect is routed into a hook that appends a string to a call list: stopping the watch,
 * posting device commands, dialogs, the module picker, info boxes and ending helpers. Each test
 * can then compare exact effects and their order. SetUp installs the window and hooks, and
 * TearDown closes whatever is still open, drains deferred deletions and clears all hooks so cases
 * do not leak into each other. Reports reach the window either directly through
 * DeliverHelperReport or over the helper channel.
 */
#include "common/AppState.h"
#include "common/BusyForm.h"
#include "common/Jobs.h"
#include "platform/HelperChannel.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <gtest/gtest.h>

namespace {
// Builds a helper report as kind, code and text joined by kZvsp, the three fields the parser later
// splits apart.
QString z(const QString &kind, int code, const QString &text)
{
    return kind + kZvsp + QString::number(code) + kZvsp + text;
}

// Parent folders are made first because QFile::open does not create them. A failing ASSERT_TRUE
// here returns only from this helper, not from the calling test.
void makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Records what the busy window asks of the rest of the program.
class BusyFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The main window is shown and registered so each test can check that it is disabled while
        // a busy window is up and enabled again afterwards.
        main.setObjectName("MainForm");
        main.resize(400, 300);
        main.show();
        SetBusyMainWindow(&main);
        BusyWindowHooks hooks;
        // Each hook records a fixed-format string, so a test's expected list states both which
        // effects happened and in what order.
        hooks.stopWatch = [this] { calls << "StopWatch"; };
        hooks.postDeviceCommand = [this](const QString &c) { calls << "Post(" + c + ")"; };
        hooks.showPasswordDialog = [this](int p, int w, int h, int pic) {
            calls << QStringLiteral("Dialog(%1|%2x%3|%4)").arg(p).arg(w).arg(h).arg(pic);
        };
        hooks.openModulePicker = [this](const QString &f) { calls << "Picker(" + f + ")"; };
        hooks.showInfoBox = [this](int style, const QString &title, const QString &text, const QString &button) {
            calls << QStringLiteral("Box(%1|%2|%3|%4)").arg(style).arg(title, text, button);
        };
        // Copies fixture fields into the scan state, letting a test set pswmode, backpsw or
        // reencrypt before the report that reads them arrives.
        hooks.readPasswordState = [this](BusyScanState &s) {
            s.pswmode = pswmode;
            s.backpsw = backpsw;
            s.reencrypt = reencrypt;
        };
        // Never the real one: the test process may be registered as a helper.
        hooks.endHelpers = [this] { ++helpersEnded; };
        SetBusyWindowHooks(hooks);
        InstallBusyWindow(); // ShowBusy / HideBusy of the job library open and close it
    }
    void TearDown() override
    {
        // Loops because nested ShowBusy calls, or a test that failed midway, can leave a window
        // that one close does not remove.
        while (BusyForm())
            CloseBusyWindow(nullptr);
        // Lets the closed window's deferred deletion run while the hooks it may still call are
        // installed; only then are they cleared.
        settle();
        SetBusyHooks({});
        SetBusyWindowHooks({});
        SetBusyMainWindow(nullptr);
    }
    // Lets posted commands and deferred deletions run.
    static void settle(int ms = 50)
    {
        // The do-while makes at least one pass even when ms is 0, so settle(0) still flushes
        // deleteLater deletions.
        QElapsedTimer t;
        t.start();
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } while (t.elapsed() < ms);
    }
    // Returns done() once more after the deadline, so the result reflects the state at the moment
    // polling stopped.
    static bool waitFor(const std::function<bool()> &done, int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // The helper's channel lives in the user's runtime folder: one per test process,
    // since test cases run side by side.
    testenv::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", testenv::makeTempDir().toUtf8()};
    // Parent and owner window whose enabled state the tests check; calls and helpersEnded are what
    // the hooks record.
    QWidget main;
    QStringList calls;
    int helpersEnded = 0;
    int pswmode = 0;
    QString backpsw;
    bool reencrypt = false;
};
}

// Shows and hides each busy kind in turn. Page 0 windows are 205 high and page 1 windows 143, all
// 617 wide, and every window is freed after its hide.
TEST_F(BusyFormTest, EveryKindShowsItsCaptionHeightPageAndText)
{
    struct Case { int kind; const char *caption; int height; int page; const char *text; } cases[] = {
        {1, "zemravoiosMsgForm", 205, 0, "请稍等，第一次扫描时间较长，请耐心等候"},
        {2, "_MsgForm", 143, 1, "正在删除，时间长短与文件大小和硬盘速度相关，请耐心等候..."},
        {3, "_MsgForm", 143, 1, "正在扫描，请耐心等候..."},
        {4, "_MsgForm", 143, 1, "正在扫描好友列表，请耐心等候..."},
        {5, "_MsgForm", 143, 1, "正在扫描删除数据，请耐心等候..."},
        {8, "_MsgForm", 143, 1, "正在恢复备份，请耐心等候..."},
        {9, "_MsgForm", 143, 1, "正在扫描短信列表，请耐心等候..."},
        {11, "_MsgForm", 143, 1, "正在扫描通讯录列表，请耐心等候..."},
        {12, "_MsgForm", 143, 1, "正在扫描通话记录列表，请耐心等候..."},
        {13, "_MsgForm", 143, 1, "正在扫描通备忘录列表，请耐心等候..."},
        {14, "zemravoiosMsgForm", 143, 1, "正在请求解除加密，请检查手机屏幕并输入解锁密码..."},
        {15, "zemravoiosMsgForm", 143, 1, "正在添加设备的备份密码，请检查手机屏幕并输入解锁密码..."},
        {16, "zemravoiosMsgForm", 143, 1, "正在检测设备，请检查手机屏幕并输入解锁密码..."},
        {17, "zemravoiosMsgForm", 143, 1, "正在修改设备的备份密码，请检查手机屏幕并输入解锁密码..."},
        {18, "_MsgForm", 143, 1, "请稍等，正在清理历史资源缓存..."},
        {7, "_MsgForm", 143, 1, "请稍等，第一次扫描时间较长，请耐心等候"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ShowBusy(&main, c.kind);
        TMsgForm *f = BusyForm();
        ASSERT_TRUE(f);
        EXPECT_FALSE(main.isEnabled());
        EXPECT_TRUE(f->isEnabled() && f->isVisible());
        EXPECT_EQ(f->objectName(), QStringLiteral("MsgForm"));
        EXPECT_EQ(f->Tag, c.kind);
        EXPECT_EQ(f->windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(f->size(), QSize(617, c.height));
        EXPECT_EQ(f->findChild<QStackedWidget *>("PageControl1")->currentIndex(), c.page);
        // Page 0 shows its text and animation in the first label and animation, page 1 in the
        // second ones.
        const QLabel *label = c.page == 0 ? f->MlSkinLabel1 : f->MlSkinLabel2;
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE((c.page == 0 ? f->MlSkinAnimation1 : f->MlSkinAnimation2)->isRunning());
        QPointer<TMsgForm> watch = f;
        HideBusy(&main, c.kind);
        EXPECT_TRUE(main.isEnabled());
        EXPECT_FALSE(BusyForm());
        // One pass is enough here because the window was already scheduled for deletion by
        // HideBusy.
        settle(0);
        EXPECT_FALSE(watch); // freed
    }
    // 16 cases, each closing one window, each ending the helper once.
    EXPECT_EQ(helpersEnded, 16); // closing any busy window ends the helper
}

// A second ShowBusy with another owner reuses the open window, keeps kind 4 and its text, and also
// disables that owner. Only the hide for the first kind closes it.
TEST_F(BusyFormTest, NestedShowKeepsTheFirstKindAndClosesOnlyAfterTheOutermostHide)
{
    QWidget other;
    other.show();
    ShowBusy(&main, 4);
    TMsgForm *f = BusyForm();
    ShowBusy(&other, 8);
    EXPECT_EQ(BusyForm(), f);
    EXPECT_EQ(f->Tag, 4);
    EXPECT_EQ(f->MlSkinLabel2->text(), QStringLiteral("正在扫描好友列表，请耐心等候..."));
    EXPECT_FALSE(other.isEnabled());
    EXPECT_TRUE(f->isEnabled());
    HideBusy(&other, 8); // the inner work ends; the outer one still runs under the window
    EXPECT_TRUE(other.isEnabled());
    EXPECT_EQ(BusyForm(), f);
    EXPECT_TRUE(f->isVisible());
    HideBusy(&main, 4);
    EXPECT_FALSE(BusyForm());
    EXPECT_TRUE(main.isEnabled());
}

// Feeds a scan's report stream and checks both bars and the status label after each report, then
// the final Hint 2 that ends the scan.
TEST_F(BusyFormTest, ScanReportStreamDrivesBarsAndFinishesOnTheNewArchive)
{
    const QString dpath0 = testenv::makeTempDir() + "/zvPhoneBackData/UDID1";
    makeFile(dpath0 + "/Manifest.db");
    makeFile(dpath0 + "/Tmp/cache.bin");
    reencrypt = true;
    backpsw = "abcd";
    // Cleared first so the later check proves that finishing the scan sets it.
    archivestale = false;
    ShowBusy(&main, 1);
    TMsgForm *f = BusyForm();
    f->clearDir = dpath0;
    f->dpath0 = dpath0;

    // Traced: progress 0 with 12 moves bar 1 to 12; progress 1 with 30 moves bar 2 to 30; 20 is
    // lower, so bar 2 stays at 30; code 2 only changes the status; 100 is shown as 99.
    struct Step { QString report; int bar1; int bar2; const char *status; } steps[] = {
        {z("Hint_Msg", 1, ""), 0, 0, "正在准备数据，请稍后..."},
        {z("Hint_Msg", 3, ""), 0, 0, "已经连接设备开始扫描，时间可能较长，请耐心等候..."},
        {z("FileProgress_Msg", 0, "12"), 12, 0, "如果您的设备存储较大，那么扫描时间相对较长，请耐心等候..."},
        {z("FileProgress_Msg", 1, "30"), 12, 30, "如果您的设备存储较大，那么扫描时间相对较长，请耐心等候..."},
        {z("FileProgress_Msg", 1, "20"), 12, 30, "如果您的设备存储较大，那么扫描时间相对较长，请耐心等候..."},
        {z("FileProgress_Msg", 2, ""), 12, 30, "正在转移整理数据，请稍后..."},
        {z("FileProgress_Msg", 1, "100"), 12, 99, "如果您的设备存储较大，那么扫描时间相对较长，请耐心等候..."},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.report.toStdString());
        DeliverHelperReport(s.report);
        ASSERT_EQ(BusyForm(), f);
        EXPECT_EQ(f->MlSkinProgressBar1->value(), s.bar1);
        EXPECT_EQ(f->MlSkinProgressBar2->value(), s.bar2);
        EXPECT_EQ(f->MlSkinLabel1->text(), QString::fromUtf8(s.status));
    }
    EXPECT_EQ(f->MlSkinProgressBar2->text(), QStringLiteral("99%"));
    // The screenshot is only saved for inspection; nothing here asserts on it.
    const QString shots = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(shots);
    f->grab().save(shots + "/busy-scan.png");

    QPointer<TMsgForm> watch = f;
    // Hint 2 closes the window and re-enables main. It deletes only the Tmp work folder and opens
    // the picker on the archive folder with a trailing slash. With reencrypt on and a 4-character
    // password it also posts onencry.
    DeliverHelperReport(z("Hint_Msg", 2, "done"));
    EXPECT_FALSE(BusyForm());
    EXPECT_TRUE(main.isEnabled());
    EXPECT_TRUE(archivestale);
    EXPECT_FALSE(QFileInfo::exists(dpath0 + "/Tmp"));      // the work folder is gone
    EXPECT_TRUE(QFileInfo::exists(dpath0 + "/Manifest.db")); // the archive stays
    settle();
    EXPECT_FALSE(watch);
    EXPECT_EQ(calls, QStringList({"StopWatch", "Picker(" + dpath0 + "/)", "Post(onencry<zvsp>0)"}));
    EXPECT_EQ(helpersEnded, 1);
    // Reports after the end reach nobody.
    DeliverHelperReport(z("Hint_Msg", 2, "again"));
    settle();
    // Still the three calls from the finish; the late report added none.
    EXPECT_EQ(calls.size(), 3);
}

// A fatal report shows a style-1 failure box with the report text. It deletes the archive folder
// unless the text carries error 205.
TEST_F(BusyFormTest, FatalReportDeletesTheUnfinishedArchiveUnlessTold205)
{
    struct Case { const char *name; const char *text; bool kept; } cases[] = {
        {"205 keeps", "ErrorCode 205: locked", true},
        {"other deletes", "ErrorCode 301: lost", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, and each case uses a fresh folder, so the second case's list and
        // existence check see only its own effects.
        calls.clear();
        const QString dir = testenv::makeTempDir() + "/zvPhoneBackData/UDID2";
        makeFile(dir + "/Manifest.plist");
        ShowBusy(&main, 1);
        BusyForm()->clearDir = dir;
        BusyForm()->dpath0 = dir;
        DeliverHelperReport(z("Fatal_Msg", 0, QString::fromUtf8(c.text)));
        EXPECT_FALSE(BusyForm());
        EXPECT_EQ(QFileInfo::exists(dir), c.kept);
        EXPECT_EQ(calls, QStringList({"StopWatch", QStringLiteral("Box(1|失败了!|%1|知道了)").arg(QString::fromUtf8(c.text))}));
    }
}

// clearDir lies inside dpath0, which marks a repeated scan. 160 preparing alerts only count and
// update the status; the 161st moves dpath0 aside and posts ba to start over.
TEST_F(BusyFormTest, RepeatedScanMovesOldArchiveAsideAndStartsOverOnThe161stPreparingAlert)
{
    const QString root = testenv::makeTempDir() + "/zvPhoneBackData";
    const QString dpath0 = root + "/UDID3";
    makeFile(dpath0 + "/Manifest.plist");
    ShowBusy(&main, 1);
    TMsgForm *f = BusyForm();
    f->clearDir = dpath0 + "/Snapshot";
    f->dpath0 = dpath0;
    for (int i = 0; i < 160; ++i)
        DeliverHelperReport(z("Alert_Msg", 2, "preparing"));
    ASSERT_EQ(BusyForm(), f);
    EXPECT_EQ(BusyReactions().PrepareWaitCount(), 160);
    EXPECT_EQ(f->MlSkinLabel1->text(), QStringLiteral("等待设备常规准备，喝杯茶，耐心等一会..."));
    DeliverHelperReport(z("Alert_Msg", 2, "preparing"));
    EXPECT_FALSE(BusyForm());
    settle();
    EXPECT_EQ(calls, QStringList({"StopWatch", "Post(ba<zvsp>0)"}));
    EXPECT_FALSE(QFileInfo::exists(dpath0));
    const QStringList moved = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(moved.size(), 1);
    // The suffix comes from the clock at the time of the move, so only its shape is checked.
    EXPECT_TRUE(QRegularExpression("^UDID3_\\d{11}$").match(moved[0]).hasMatch()) << moved[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + "/" + moved[0] + "/Manifest.plist"));
}

// While the first fatal report deletes its folder, a second fatal report, a Hint 4 and a HideBusy
// all arrive. The window must close only once: one delete, one helper end, one box and no ba post
// from the Hint 4.
TEST_F(BusyFormTest, ReportArrivingWhileTheWindowClosesDoesNotCloseItAgain)
{
    const QString dir = testenv::makeTempDir() + "/scan";
    makeFile(dir + "/a");
    int deletes = 0;
    int endedBeforeDelete = -1;
    BusyWindowHooks hooks;
    hooks.stopWatch = [this] { calls << "StopWatch"; };
    hooks.showInfoBox = [this](int, const QString &, const QString &text, const QString &) { calls << "Box(" + text + ")"; };
    hooks.endHelpers = [this] { ++helpersEnded; };
    hooks.deleteDir = [&](const QString &folder) {
        ++deletes;
        endedBeforeDelete = helpersEnded; // a helper never writes into a folder being deleted
        // While the folder goes, the helper reports again and the owner hides the window.
        DeliverHelperReport(z("Fatal_Msg", 0, "ErrorCode 301: second"));
        DeliverHelperReport(z("Hint_Msg", 4, ""));
        HideBusy(&main, 1);
        QApplication::processEvents();
        QDir(folder).removeRecursively();
    };
    SetBusyWindowHooks(hooks);
    ShowBusy(&main, 1);
    QPointer<TMsgForm> f = BusyForm();
    f->clearDir = dir;
    DeliverHelperReport(z("Fatal_Msg", 0, "ErrorCode 301: first"));
    settle();
    EXPECT_FALSE(f);
    EXPECT_EQ(deletes, 1);
    // endHelpers ran before the folder deletion started.
    EXPECT_EQ(endedBeforeDelete, 1);
    EXPECT_EQ(helpersEnded, 1);
    EXPECT_EQ(calls, QStringList({"StopWatch", "Box(ErrorCode 301: first)"}));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(main.isEnabled());
}

// Kind 4 windows carry the "_MsgForm" caption, so a report must find no window to act on, and the
// call list stays empty.
TEST_F(BusyFormTest, ReportsReachOnlyAWindowUnderTheHelpersCaption)
{
    DeliverHelperReport(z("Hint_Msg", 4, "")); // no window at all
    ShowBusy(&main, 4);                         // a window the helper cannot find
    DeliverHelperReport(z("Hint_Msg", 4, ""));
    settle();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(BusyForm());
}

// The test process registers itself as the helper and sends over the real channel. After
// unregistering, the send still succeeds but the report is ignored. Once the window is hidden, the
// send fails within the 500 ms limit.
TEST_F(BusyFormTest, HelperReportsArriveOverTheChannelFromARegisteredHelper)
{
    ShowBusy(&main, 1);
    TMsgForm *f = BusyForm();
    const qint64 self = QCoreApplication::applicationPid();
    RegisterHelperProcess(self); // the test process plays the helper
    EXPECT_TRUE(SendHelperReport(kHelperCaption, z("FileProgress_Msg", 1, "42")));
    EXPECT_TRUE(waitFor([f] { return f->MlSkinProgressBar2->value() == 42; }));
    UnregisterHelperProcess(self);
    EXPECT_TRUE(SendHelperReport(kHelperCaption, z("FileProgress_Msg", 1, "55")));
    settle(200);
    EXPECT_EQ(f->MlSkinProgressBar2->value(), 42); // a stranger is not heard
    HideBusy(&main, 1);
    EXPECT_FALSE(SendHelperReport(kHelperCaption, z("Hint_Msg", 1, ""), 500)); // nobody listens now
}
