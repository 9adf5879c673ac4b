// A scan from the device page's button to the module picker on the new archive: the real
// helper program runs a stand-in for the backup tool that prints recorded progress and
// leaves an iTunes-format backup; the helper's reports reach the busy window over the
// report channel, in order; the backups page lists and opens what was made.
#include "backups/MainPageForm2.h"
#include "common/BusyForm.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/ModulePicker.h"
#include "common/RecordingPageBridge.h"
#include "device/MainPageForm1.h"
#include "device/ScriptedDevice.h"
#include "fixtures/BackupBuilder.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// The phone's identifier: the key of the scripted phone, the udid of the fixture backup, and the
// folder name expected under the archive root.
const QString U1 = QStringLiteral("00008030-001A2D8E3C38802E");

// The file gets only the owner's read, write and execute bits, enough for the helper to run it
// once the tools folder leads PATH.
void writeTool(const QString &path, const QByteArray &script)
{
    testenv::writeFile(path, "#!/bin/sh\n" + script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
} // namespace

TEST(ScanEndToEnd, HelperReportsReachTheBusyWindowInOrderAndTheArchiveOpens)
{
    const QString helper = DefaultHelperProgram();
    if (!QFileInfo(helper).isExecutable())
        GTEST_SKIP() << "the helper program is not built beside the tests: " << helper.toStdString();

    // Points XDG_RUNTIME_DIR at a fresh temporary directory for this run.
    const testenv::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", testenv::makeTempDir().toUtf8());
    const QString tools = testenv::makeTempDir();
    // Not created here; archiveRoot hands this same path back whatever it is asked.
    const QString root = testenv::makeTempDir() + "/zvPhoneBackData";
    // What the phone gives: a backup made by the fixtures, copied by the stand-in.
    const QString phoneData = fixtures::BackupBuilder(testenv::makeTempDir()).setUdid(U1).build(2);
    ASSERT_FALSE(phoneData.isEmpty());
    writeTool(tools + "/ideviceinfo", "echo false\n");
    // The script exits with 9 unless its third argument is "backup", prints progress lines and
    // copies the fixture into "$4/$2/", which the test expects to end up as the archive root plus
    // the phone identifier.
    writeTool(tools + "/idevicebackup2",
              "[ \"$3\" = backup ] || exit 9\n"
              "echo 'Requesting backup from device...'\n"
              "echo 'Full backup mode.'\n"
              "printf '\\r[=====     ]  50%% (1 MB/2 MB)'\n"
              "printf '\\r[==========] 100%% (2 MB/2 MB)\\n'\n"
              "mkdir -p \"$4/$2/Tmp\" && cp -R '" + QFile::encodeName(phoneData) + "'. \"$4/$2/\"\n"
              "printf '\\r[====      ]  40%% Finished\\n'\n"
              "echo 'Moving 2 files'\n"
              "printf '\\r[==========] 100%% Finished\\n'\n"
              "echo 'Backup Successful.'\n");

    QStringList log;
    QMutex logLock;
    // The sink may be called from other threads, so appends are locked, and only lines starting
    // with [MSG][MobileBackup_ are kept.
    SetLogSink([&](int, const QString &text) {
        QMutexLocker l(&logLock);
        if (text.startsWith("[MSG][MobileBackup_"))
            log << text;
    });
    QStringList opened;
    SetModulePickerOpener([&opened](const QString &folder) { opened << folder; });
    // Whatever ends the test, nothing keeps pointing at its locals.
    struct Restore {
        ~Restore()
        {
            SetLogSink(nullptr);
            SetModulePickerOpener(nullptr);
            SetBusyWindowHooks({});
            SetBusyHooks({});
            SetBusyMainWindow(nullptr);
        }
    } restore;

    auto script = std::make_shared<ScriptedPhones>();
    ScriptedPhone phone;
    phone.values.insert("DeviceName", "Tom");
    script->phones.insert(U1, phone);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Putting the tools folder first makes the scripted ideviceinfo and idevicebackup2 win over
    // any installed copies.
    env.insert("PATH", tools + ":" + env.value("PATH"));
    TMainPageForm1::Services services;
    services.device = ScriptedDevice::factory(script);
    // Each launcher is built with the edited environment, so the helper inherits the PATH that
    // finds the scripted tools.
    services.launcher = [env] { return CreateProcessLauncher(DefaultHelperProgram(), env.toStringList()); };
    services.archiveRoot = [root](const QString &) { return root; };
    QStringList boxes;
    // Any box counts as a failure; its text is printed when the waits or checks below fail.
    services.infoBox = [&boxes](int, const QString &, const QString &text, const QString &) { boxes << text; };

    QWidget main;
    new QVBoxLayout(&main);
    SetBusyMainWindow(&main);
    InstallBusyWindow();
    RecordingPageBridge *bridge = nullptr;
    // Keeps the bridge the page creates, so the test can answer its load and press its button.
    auto *page = new TMainPageForm1(&main, services, [&bridge](QObject *parent) {
        bridge = new RecordingPageBridge(parent);
        return bridge;
    });
    main.layout()->addWidget(page);
    BusyWindowHooks hooks;
    // The page fills the busy window's hooks, then the module-picker entry is set to
    // OpenModulePicker before the hooks are installed.
    page->FillBusyHooks(hooks);
    hooks.openModulePicker = OpenModulePicker;
    SetBusyWindowHooks(hooks);
    main.show();
    // Order matters: the page asks for a load, the load is finished, the page subscribes to device
    // events, and only then is the phone attached, until the page counts it as connected.
    ASSERT_TRUE(WaitUntil([&] { return bridge && !bridge->Loads().isEmpty(); }));
    bridge->FinishLoad();
    ASSERT_TRUE(WaitUntil([&] { return script->snapshot().contains("subscribe"); }));
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([&] { return page->devconnected == 1; }));

    // The page's button.
    bridge->PageAlert("ba<zvsp>9");
    ASSERT_TRUE(WaitUntil([&] { return BusyForm() != nullptr; }));
    // Up to 30 seconds for the whole scan to finish and open the picker.
    ASSERT_TRUE(WaitUntil([&] { return !opened.isEmpty(); }, 30000)) << boxes.join("\n").toStdString();
    EXPECT_FALSE(BusyForm());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
    // Exactly one opening, with a trailing slash, and the busy window is already gone.
    EXPECT_EQ(opened, QStringList({root + "/" + U1 + "/"}));
    {
        QMutexLocker l(&logLock);
        // Two hints, file progress at 40% then 100%, then a final hint; the lines with byte counts
        // give no file-progress report.
        EXPECT_EQ(log, QStringList({"[MSG][MobileBackup_Hint_Msg]", "[MSG][MobileBackup_Hint_Msg]",
                                    "[MSG][MobileBackup_FileProgress_Msg] 40%", "[MSG][MobileBackup_FileProgress_Msg] 100%",
                                    "[MSG][MobileBackup_Hint_Msg]"}));
    }
    EXPECT_FALSE(QFileInfo::exists(root + "/" + U1 + "/Tmp")); // the scan's work folder is cleared
    // The helper finishes on its own once the scan is done.
    ASSERT_TRUE(WaitUntil([&] { return page->helper() && !page->helper()->isRunning(); }));

    // The backups page lists the new archive and opens it.
    opened.clear();
    // A fresh backups page over the same root finds the one new archive.
    TMainPageForm2 list(nullptr, {root});
    list.ShowBackData();
    ASSERT_EQ(list.iTunesBackupTableView->rowCount(), 1);
    EXPECT_EQ(list.iTunesBackupTableView->item(0, kColPath)->text(), root + "/" + U1 + "/");
    list.iTunesBackupTableView->selectRow(0);
    // Opening goes through the same recorded opener.
    list.OpenBtnClick();
    Settle();
    EXPECT_EQ(opened, QStringList({root + "/" + U1 + "/"}));

    delete page;
    // Lets pending events run after the page is deleted, before the locals they could touch go
    // away.
    Settle();
}
