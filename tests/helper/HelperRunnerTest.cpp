// The backup helper's work against scripted stand-ins for libimobiledevice's tools: each
// stand-in records its arguments and the bytes it reads, prints recorded output and
// exits with a recorded code.
#include "helper/HelperRunner.h"
#include "helper/ToolOutput.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>

namespace {
// The udid every command carries; the recorded arguments are compared against it.
const QString U1 = QStringLiteral("00008030-001A2D8E3C38802E");

// Builds the expected report through the same HelperReportText the runner uses, so the tables
// compare whole report strings.
QString r(const char *kind, int code, const QString &text = QString())
{
    return HelperReportText(QString::fromLatin1(kind), code, text);
}

// A stand-in tool in dir: reads `lines` lines of its input into dir/<name>.stdin, writes
// its arguments to dir/<name>.args, prints output and exits with code; with hangSeconds
// it then waits that long instead (as the same process, so ending it leaves nothing behind).
// With ignoreTerm it ignores the request to end (SIGTERM) and writes its pid to
// dir/<name>.pid first.
QString standIn(const QString &dir, const QString &name, const QByteArray &output, int code, int lines = 0,
                int hangSeconds = 0, bool ignoreTerm = false)
{
    const QString path = dir + "/" + name;
    // The same path encoded for the file system, because the script text is bytes; each record
    // sits beside the tool under a suffix.
    const QByteArray base = QFile::encodeName(dir + "/" + name);
    QByteArray sh = "#!/bin/sh\n"
                    + (ignoreTerm ? "trap '' TERM\necho $$ > '" + base + ".pid'\n" : QByteArray())
                    +
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + base + ".args'\n"
                    ": > '" + base + ".stdin'\n"
                    "i=0\n"
                    "while [ $i -lt " + QByteArray::number(lines) + " ]; do\n"
                    "  IFS= read -r line || break\n"
                    "  printf '%s\\n' \"$line\" >> '" + base + ".stdin'\n"
                    "  i=$((i+1))\n"
                    "done\n"
                    "cat '" + base + ".out'\n"
                    + (hangSeconds > 0 ? "exec sleep " + QByteArray::number(hangSeconds) + "\n"
                                       : "exit " + QByteArray::number(code) + "\n");
    // .out must exist before the script runs, because the script prints it with cat.
    testenv::writeFile(path + ".out", output);
    testenv::writeFile(path, sh);
    // Owner read, write and execute; without the execute bit the runner could not start the
    // script.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// -100 marks that finished has not fired yet; run() waits for exitCode to leave it.
struct Outcome {
    QStringList reports;
    int exitCode = -100;
};

Outcome run(HelperCommand command, const HelperTools &tools, int prepareAlertMs = 60000,
            const std::function<void(HelperRunner &, const Outcome &)> &meanwhile = {})
{
    Outcome o;
    // Reports are appended as they arrive, so meanwhile can watch the Outcome grow while the run
    // is still going.
    HelperRunner runner(std::move(command), tools, [&o](const QString &report) { o.reports << report; });
    runner.setPrepareAlertInterval(prepareAlertMs);
    QObject::connect(&runner, &HelperRunner::finished, [&o](int code) { o.exitCode = code; });
    runner.start();
    // meanwhile runs after start and before the final wait, so it can wait on reports or call stop
    // mid-run.
    if (meanwhile)
        meanwhile(runner, o);
    // Allows up to 60 s for finished; a run that never finishes fails here but still returns the
    // reports gathered.
    EXPECT_TRUE(WaitUntil([&o] { return o.exitCode != -100; }, 60000));
    return o;
}
} // namespace

TEST(ToolLineSplitter, SplitsAtLineEndsAndProgressReturns)
{
    ToolLineSplitter s;
    // Both \n and \r end a line, \r\n counts once, an empty piece yields nothing, and trailing
    // blanks are dropped. "(1 MB" is held over until the next feed completes it as "(1 MB/10 MB)".
    EXPECT_EQ(s.feed("Receiving files\n\r[==   ]  10% (1 MB"), QStringList({"Receiving files"}));
    EXPECT_EQ(s.feed("/10 MB)     \r[===  ]  20% (2 MB/10 MB)\r\n"),
              QStringList({"[==   ]  10% (1 MB/10 MB)", "[===  ]  20% (2 MB/10 MB)"}));
    // Text without a line end stays buffered until flush hands it out.
    EXPECT_EQ(s.feed("Backup Successful."), QStringList());
    EXPECT_EQ(s.flush(), QStringList({"Backup Successful."}));
}

TEST(BackupToolOutput, LinesBecomeReportsAndTheEndBecomesOneFinalReport)
{
    // In the backup case, "Requesting" gives nothing and the mode line gives Hint 3. The repeated
    // 9% bar reports once, each "Finished" bar uses code 1, Moving uses 2 and Removing uses 3.
    // Summary lines give nothing; only finish adds the last report. A phone's error text is passed
    // on with a prefix after its code. A success line does not outweigh a failing exit. "Not
    // enabled" on EncryptionOff counts as success despite exit 255. EncryptionOn reports nothing
    // either way, only ok.
    struct Case {
        const char *name;
        HelperOp op;
        QStringList lines;
        int exitCode;
        QStringList reports; // during the run, then the final one
        bool ok;
    } cases[] = {
        {"backup", HelperOp::Backup,
         {"Requesting backup from device...", "Incremental backup mode.", "[==    ]   9% (1 MB/10 MB)",
          "[==    ]   9% (1 MB/10 MB)", "[=     ]   3% Finished", "Moving 4 files", "Removing 2 files",
          "[======] 100% Finished", "Received 4 files from device.", "Backup Successful."},
         0,
         {r("Hint_Msg", 3), r("FileProgress_Msg", 0, "9"), r("FileProgress_Msg", 1, "3"), r("FileProgress_Msg", 2),
          r("FileProgress_Msg", 3), r("FileProgress_Msg", 1, "100"), r("Hint_Msg", 2)},
         true},
        {"phone's error", HelperOp::Backup,
         {"ErrorCode 105: Insufficient free disk space (MBErrorDomain/105)", "Backup Failed (Error Code 105)."}, 151,
         {r("Fatal_Msg", 0, "ErrorCode 105: 手机返回错误：Insufficient free disk space (MBErrorDomain/105)")}, false},
        {"cancelled on the phone", HelperOp::Backup,
         {"User has cancelled the backup process on the device.", "Backup Aborted."}, 0,
         {HelperErrorReport(kErrCancelled)}, false},
        {"success line but a failing exit", HelperOp::Backup, {"Backup Successful."}, 1,
         {HelperErrorReport(kErrFailed)}, false},
        {"phone gone", HelperOp::EncryptionOff, {"No device found with udid " + U1 + "."}, 255,
         {HelperErrorReport(kErrDeviceMissing)}, false},
        {"not trusted", HelperOp::ChangePassword, {"ERROR: Could not connect to lockdownd, error code -19"}, 255,
         {HelperErrorReport(kErrNotTrusted)}, false},
        {"wrong password", HelperOp::EncryptionOff,
         {"ErrorCode 207: Invalid password (MBErrorDomain/207)", "Could not disable backup encryption."}, 49,
         {r("Fatal_Msg", 0, "ErrorCode 207: 手机返回错误：Invalid password (MBErrorDomain/207)")}, false},
        {"encryption off", HelperOp::EncryptionOff, {"Backup encryption has been disabled successfully."}, 0,
         {r("Hint_Msg", 4)}, true},
        {"encryption was off already", HelperOp::EncryptionOff, {"ERROR: Backup encryption is not enabled. Aborting."},
         255, {r("Hint_Msg", 4)}, true},
        {"password set", HelperOp::EncryptionShowOn, {"Backup encryption has been enabled successfully."}, 0,
         {r("Hint_Msg", 5)}, true},
        {"a password exists", HelperOp::EncryptionShowOn, {"ERROR: Backup encryption is already enabled. Aborting."},
         255, {HelperErrorReport(kErrAlreadyEncrypted)}, false},
        {"password changed", HelperOp::ChangePassword, {"Backup encryption password has been changed successfully."}, 0,
         {r("Hint_Msg", 6)}, true},
        {"nothing to change", HelperOp::ChangePassword,
         {"ERROR: Backup encryption is not enabled so can't change password. Aborting."}, 255,
         {HelperErrorReport(kErrNotEncrypted)}, false},
        {"re-encryption reports nothing", HelperOp::EncryptionOn, {"Backup encryption has been enabled successfully."},
         0, {}, true},
        {"failed re-encryption reports nothing either", HelperOp::EncryptionOn,
         {"ErrorCode 207: Invalid password (MBErrorDomain/207)"}, 49, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BackupToolOutput out(c.op);
        QStringList reports;
        for (const QString &l : c.lines)
            reports << out.line(l);
        // ok starts opposite to the expected value, so the check fails unless finish writes it.
        bool ok = !c.ok;
        reports << out.finish(c.exitCode, &ok);
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(ok, c.ok);
    }
}

// Each test gets fresh folders; archiveRoot lies inside one but is not created, so a backup test
// can see whether the runner makes it.
class HelperRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testenv::makeTempDir();
        archiveRoot = testenv::makeTempDir() + "/zvPhoneBackData";
    }
    // Only Backup takes a folder; every other op leaves dir empty.
    HelperCommand command(HelperOp op, const QStringList &passwords = {})
    {
        HelperCommand c;
        c.op = op;
        c.udid = U1;
        c.passwords = passwords;
        if (op == HelperOp::Backup)
            c.dir = archiveRoot;
        return c;
    }
    QByteArray recorded(const char *file) { return testenv::readFile(dir + "/" + file); }

    QString dir;
    QString archiveRoot;
};

TEST_F(HelperRunnerTest, BackupReportsItsProgressInOrder)
{
    HelperTools tools;
    // The info tool answering "false" lets the backup go ahead.
    tools.infoTool = standIn(dir, "ideviceinfo", "false\n", 0);
    tools.backupTool = standIn(dir, "idevicebackup2",
                               "Backup directory is \"x\"\nStarting backup...\nRequesting backup from device...\n"
                               "Incremental backup mode.\n\r[=         ]  10% (1 MB/10 MB)\r[==========] 100% (10 MB/10 MB)\n"
                               "\r[====      ]  45% Finished\nMoving 3 files\n\r[==========] 100% Finished\n"
                               "Received 3 files from device.\nBackup Successful.\n",
                               0);
    const Outcome o = run(command(HelperOp::Backup), tools);
    EXPECT_EQ(o.exitCode, kExitDone);
    // Hint 1 precedes the backup tool's output. Of the bars, the sized ones use code 0 and the
    // Finished ones code 1, as in the table above.
    EXPECT_EQ(o.reports, QStringList({r("Hint_Msg", 1), r("Hint_Msg", 3), r("FileProgress_Msg", 0, "10"),
                                      r("FileProgress_Msg", 0, "100"), r("FileProgress_Msg", 1, "45"),
                                      r("FileProgress_Msg", 2), r("FileProgress_Msg", 1, "100"), r("Hint_Msg", 2)}));
    // The info tool is asked for the one WillEncrypt key of this udid, as separate arguments.
    EXPECT_EQ(recorded("ideviceinfo.args"), "-u\n" + U1.toUtf8() + "\n-q\ncom.apple.mobile.backup\n-k\nWillEncrypt\n");
    EXPECT_EQ(recorded("idevicebackup2.args"), "-u\n" + U1.toUtf8() + "\nbackup\n" + archiveRoot.toUtf8() + "\n");
    // SetUp left this folder absent, so the runner created it before the backup tool ran.
    EXPECT_TRUE(QFileInfo(archiveRoot).isDir());
}

TEST_F(HelperRunnerTest, PasswordsReachTheToolOnItsInputExactly)
{
    const QString hostile = "a\"b c<zvsp>$(id)'";
    struct Case {
        const char *name;
        HelperOp op;
        QStringList passwords;
        // Matches what each op feeds the tool: the password once to turn encryption off, twice to
        // set it, and the old once with the new twice to change it.
        int lines;            // lines the tool reads
        QByteArray args;      // after "-u <udid>"
        QByteArray stdinBytes;
        QString report;
    } cases[] = {
        {"encryption off", HelperOp::EncryptionOff, {hostile}, 1, "-i\nencryption\noff\n", hostile.toUtf8() + "\n",
         r("Hint_Msg", 4)},
        {"set a password: typed twice", HelperOp::EncryptionShowOn, {hostile}, 2, "-i\nencryption\non\n",
         hostile.toUtf8() + "\n" + hostile.toUtf8() + "\n", r("Hint_Msg", 5)},
        {"change: old once, new twice", HelperOp::ChangePassword, {"  old ", hostile}, 3, "-i\nchangepw\n",
         "  old \n" + hostile.toUtf8() + "\n" + hostile.toUtf8() + "\n", r("Hint_Msg", 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HelperTools tools;
        // Each op has its own success line; the runner needs the matching one to report done.
        const QByteArray success = c.op == HelperOp::EncryptionOff ? "Backup encryption has been disabled successfully.\n"
                                   : c.op == HelperOp::ChangePassword
                                       ? "Backup encryption password has been changed successfully.\n"
                                       : "Backup encryption has been enabled successfully.\n";
        tools.backupTool = standIn(dir, "idevicebackup2", success, 0, c.lines);
        const Outcome o = run(command(c.op, c.passwords), tools);
        EXPECT_EQ(o.exitCode, kExitDone);
        EXPECT_EQ(o.reports, QStringList({c.report}));
        EXPECT_EQ(recorded("idevicebackup2.args"), "-u\n" + U1.toUtf8() + "\n" + c.args);
        // Exactly the passwords, each followed by \n, keeping the blanks of "  old " and every
        // quote, blank and $ of hostile.
        EXPECT_EQ(recorded("idevicebackup2.stdin"), c.stdinBytes);
    }
}

TEST_F(HelperRunnerTest, EncryptionQuestionDecidesWithoutAnyPassword)
{
    struct Case {
        const char *name;
        HelperOp op;
        QByteArray answer;
        int code;
        QStringList reports;
        bool backupToolRan;
    } cases[] = {
        {"test: a password is set", HelperOp::DeviceTest, "true\n", 0,
         {r("Fatal_Msg", 0, "ErrorCode 207: 手机已设置备份密码")}, false},
        {"test: no password", HelperOp::DeviceTest, "false\n", 0, {r("Alert_Msg", 3)}, false},
        {"backup of an encrypting phone asks for its password", HelperOp::Backup, "true\n", 0,
         {r("Hint_Msg", 1), r("Alert_Msg", 1)}, false},
        {"phone gone", HelperOp::Backup, "ERROR: Device " + U1.toUtf8() + " not found!\n", 255,
         {r("Hint_Msg", 1), HelperErrorReport(kErrDeviceMissing)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the args record lets each case see whether the backup tool ran this time.
        QFile::remove(dir + "/idevicebackup2.args");
        HelperTools tools;
        tools.infoTool = standIn(dir, "ideviceinfo", c.answer, c.code);
        tools.backupTool = standIn(dir, "idevicebackup2", "Backup Successful.\n", 0);
        const Outcome o = run(command(c.op), tools);
        EXPECT_EQ(o.reports, c.reports);
        EXPECT_EQ(QFileInfo::exists(dir + "/idevicebackup2.args"), c.backupToolRan);
        EXPECT_TRUE(recorded("ideviceinfo.stdin").isEmpty());
    }
    // Without the tools the user learns what to install.
    const Outcome missing = run(command(HelperOp::EncryptionOff, {"abc"}), HelperTools());
    EXPECT_EQ(missing.exitCode, kExitFailed);
    EXPECT_EQ(missing.reports, QStringList({HelperErrorReport(kErrToolMissing)}));
}

TEST_F(HelperRunnerTest, LongPreparationIsReportedAndAnEndedRunReportsNothingMore)
{
    HelperTools tools;
    tools.infoTool = standIn(dir, "ideviceinfo", "false\n", 0);
    tools.backupTool = standIn(dir, "idevicebackup2", "Requesting backup from device...\n", 0, 0, 300);
    QElapsedTimer t;
    t.start();
    const Outcome o = run(command(HelperOp::Backup), tools, 40, [](HelperRunner &runner, const Outcome &sofar) {
        EXPECT_TRUE(WaitUntil([&sofar] { return sofar.reports.size() >= 3; }));
        runner.stop();
    });
    EXPECT_LT(t.elapsed(), 120000); // not the stand-in's 300 seconds
    EXPECT_EQ(o.exitCode, kExitEnded);
    ASSERT_GE(o.reports.size(), 3);
    EXPECT_EQ(o.reports[0], r("Hint_Msg", 1));
    // Every report after Hint 1 is the preparing alert, so stopping added no report of its own.
    for (int i = 1; i < o.reports.size(); ++i)
        EXPECT_EQ(o.reports[i], r("Alert_Msg", 2));
}

// A tool that ignores the request to end is killed once the grace period has passed, and
// the run still ends (as ended).
TEST_F(HelperRunnerTest, AToolThatIgnoresTheEndRequestIsKilledAfterTheGrace)
{
    HelperTools tools;
    tools.infoTool = standIn(dir, "ideviceinfo", "false\n", 0);
    tools.backupTool = standIn(dir, "idevicebackup2", "Requesting backup from device...\n", 0, 0, 300, true);
    QElapsedTimer t;
    t.start();
    const Outcome o = run(command(HelperOp::Backup), tools, 60000, [this](HelperRunner &runner, const Outcome &) {
        // The pid file appears only after TERM is trapped, so stop always meets a tool that
        // ignores it; Settle waits a further 100 ms.
        ASSERT_TRUE(WaitUntil([this] { return !recorded("idevicebackup2.pid").isEmpty(); }));
        Settle(100);
        runner.stop();
    });
    EXPECT_EQ(o.exitCode, kExitEnded);
    EXPECT_LT(t.elapsed(), 50000); // not the stand-in's 300 seconds
    const pid_t tool = pid_t(recorded("idevicebackup2.pid").trimmed().toInt());
    ASSERT_GT(tool, 0);
    // Signal 0 only probes the pid; a nonzero result means no such process, so the tool was
    // killed.
    EXPECT_NE(::kill(tool, 0), 0) << "the tool still runs";
}

// The backup tool prints "Requesting backup from device..." and then waits for the phone;
// like idevicebackup2 it leaves its output to stdio, which holds it back on a pipe. The
// helper still learns at once that the phone is preparing, and says so while it lasts.
TEST_F(HelperRunnerTest, PreparingIsHeardWhenTheToolPrintsItWithoutFlushing)
{
    const QString plan = dir + "/plan";
    testenv::writeFile(plan, "Backup directory is \"x\"\nStarting backup...\nRequesting backup from device...\n"
                             "@sleep 5000\nFull backup mode.\n\r[==========] 100% Finished\nBackup Successful.\n");
    const testenv::ScopedEnv planEnv("ZV_UNFLUSHED_PLAN", plan.toUtf8());
    HelperTools tools;
    tools.infoTool = standIn(dir, "ideviceinfo", "false\n", 0);
    tools.backupTool = QStringLiteral(ZV_UNFLUSHED_TOOL);
    QElapsedTimer t;
    t.start();
    qint64 firstAlert = -1;
    // With 100 ms alerts, this records when the first preparing alert arrived; it gives up after
    // 20 s or when the run ends.
    const Outcome o = run(command(HelperOp::Backup), tools, 100, [&](HelperRunner &, const Outcome &sofar) {
        WaitUntil([&] { return sofar.reports.contains(r("Alert_Msg", 2)) || sofar.exitCode != -100; }, 20000);
        if (sofar.reports.contains(r("Alert_Msg", 2)))
            firstAlert = t.elapsed();
    });
    EXPECT_EQ(o.exitCode, kExitDone);
    // Heard while the tool waited (it waits 5 s), not only once it had ended.
    EXPECT_GE(firstAlert, 0);
    // Under the 5 s pause, so the alert was heard while "Requesting" sat unflushed in the tool,
    // not after it ended.
    EXPECT_LT(firstAlert, 4500);
    const int alerts = int(o.reports.count(r("Alert_Msg", 2)));
    // About 5 s at 100 ms should give roughly fifty alerts, so five is a low floor.
    EXPECT_GE(alerts, 5);
    // Hint 1, the alerts, then three reports: the mode line, the 100% Finished bar and the end.
    ASSERT_GE(o.reports.size(), alerts + 4);
    EXPECT_EQ(o.reports.first(), r("Hint_Msg", 1));
    // Every alert came before the backup began; then its progress and the end, as printed.
    EXPECT_EQ(o.reports.mid(1, alerts), QList<QString>(alerts, r("Alert_Msg", 2)));
    EXPECT_EQ(o.reports.mid(1 + alerts), QStringList({r("Hint_Msg", 3), r("FileProgress_Msg", 1, "100"), r("Hint_Msg", 2)}));
}
