// Ending the program while a window waits for a worker: the session's SIGTERM, or the
// main window's close, arrives while the SMS window's loader reads an sms.db of twelve
// million messages (seconds of reading). The process ends within the quit deadline: the
// read stops at once and the program closes the usual way; a worker stuck outside SQLite
// cannot hold it, nor can an interface thread that is busy when the signal comes (the
// deadline ends the process).
//
// Each case runs the program's windows in a child process of its own (a death test that
// starts this test program afresh), since quitting cannot be undone in a process.
#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "app/Startup.h"
#include "common/BusyForm.h"
#include "common/Jobs.h"
#include "common/ModulePicker.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/PhoneData.h"
#include "fixtures/SqliteFixture.h"
#include "support/BackupsPage.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

qint64 monotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

enum class QuitBy { Signal, MainWindowClose, SignalWhileAWorkerSleeps, SignalWhileTheInterfaceIsBusy };

struct Case
{
    const char *name;
    QuitBy by;
    const char *stderrSays;   // what the child writes last: how it ended
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Where the child notes (monotonic milliseconds) when the quit was asked for: a folder
// the parent made, handed down in the environment.
QString stampFile()
{
    return qEnvironmentVariable("ZV_QUIT_TEST_DIR") + QStringLiteral("/asked");
}

// The sms.db of the cases, made once in that folder (the children find it there): one
// handle's conversation of twelve million messages (230 MB), which the SMS window's list
// takes some seconds to read.
QString largeSmsDb()
{
    const QString path = qEnvironmentVariable("ZV_QUIT_TEST_DIR") + QStringLiteral("/sms.db");
    if (QFile::exists(path))
        return path;
    const QString making = path + QStringLiteral(".making");
    QFile::remove(making);
    fixtures::SqliteFile sms(making);
    sms.exec(QStringLiteral(
        "create table handle (ROWID integer primary key, id text, service text);"
        "create table message (ROWID integer primary key, guid text, text text, handle_id integer, "
        "attributedBody blob, date integer, is_from_me integer);"
        "insert into handle values (1, '10086', 'SMS');"
        "begin;"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 12000000) "
        "insert into message (ROWID, handle_id, date, is_from_me) select i, 1, 700000000 + i, i % 2 from n;"
        "commit;"));
    const bool made = sms.ok();
    sms.close();
    return made && QFile::rename(making, path) ? path : QString();
}

// In the child: the program's windows as its start-up wires them, on a home whose backup
// root holds a phone backup with a costly sms.db; the SMS window is opened from the
// module picker and, once its loader has read for a second, the quit is asked for.
// Ends the process (never returns).
[[noreturn]] void runChild(QuitBy by)
{
    const QString home = testenv::makeTempDir();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    fixtures::BackupBuilder builder(root);
    const QString sms = largeSmsDb();
    builder.addFileFromPath(fixtures::kHomeDomain, fixtures::kSmsDbPath, sms);
    if (sms.isEmpty() || builder.build(2).isEmpty()) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(builder.errorString()));
        ::_exit(3);
    }

    const std::unique_ptr<AppWindows> windows = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *windows->mainWindow;
    EndRunOnRequest(main);
    QPushButton *open = ShowOnlyBackupRow(main, 20000);
    if (!open) {
        std::fprintf(stderr, "no backup row\n");
        ::_exit(3);
    }

    // Picker shown: the SMS button. Busy for a second: the quit.
    auto *step = new QTimer(&main);
    qint64 busySince = 0;
    bool sleeperPosted = false;
    static std::atomic<bool> sleeperRuns{false};
    QObject::connect(step, &QTimer::timeout, [&] {
        auto *picker = qobject_cast<TIndexMainForm *>(IndexMainForm.data());
        if (!picker || !picker->isVisible())
            return;
        if (!picker->dataWindow(QStringLiteral("SMSForm"))) {
            picker->moduleButton(3)->click();
            return;
        }
        if (!BusyForm())
            return;
        if (busySince == 0)
            busySince = monotonicMs();
        if (monotonicMs() - busySince < 1000)
            return;
        // The sleeper must be running when the quit comes: a job still queued (every
        // worker busy, as on a two-core machine) is dropped at the end, not waited for.
        if (by == QuitBy::SignalWhileAWorkerSleeps) {
            if (!sleeperPosted) {
                sleeperPosted = true;
                PostJob(QStringLiteral("Sleeper"), [](const QString &) {
                    sleeperRuns = true;
                    std::this_thread::sleep_for(std::chrono::seconds(60));
                });
            }
            if (!sleeperRuns)
                return;
        }
        step->stop();
        if (by == QuitBy::SignalWhileTheInterfaceIsBusy) {
            // The interface thread takes ten seconds over something; the signal comes
            // once it has begun.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                testenv::writeFile(stampFile(), QByteArray::number(monotonicMs()));
                ::kill(::getpid(), SIGTERM);
            }).detach();
            const qint64 until = monotonicMs() + 10000;
            while (monotonicMs() < until) {
            }
            return;
        }
        testenv::writeFile(stampFile(), QByteArray::number(monotonicMs()));
        if (by == QuitBy::MainWindowClose)
            main.close();
        else
            ::kill(::getpid(), SIGTERM);
    });
    step->start(50);
    // A child that never gets that far fails instead of waiting for ever.
    QTimer::singleShot(60000, [] {
        std::fprintf(stderr, "the SMS window never read long enough to be quit while reading\n");
        ::_exit(4);
    });
    // The row's button opens the module picker; the program's event loop runs until the
    // main window has closed, then the program does what it does at its end.
    QTimer::singleShot(0, open, &QPushButton::click);
    QApplication::exec();
    ClearWorkerPool(true);
    std::fprintf(stderr, "ended the usual way\n");
    std::fflush(stderr);
    ::_exit(0);
}

class QuitWhileBusy : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(QuitWhileBusy, TheProcessEndsWithinTheDeadline)
{
    const Case &c = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!qEnvironmentVariableIsSet("ZV_QUIT_TEST_DIR"))
        qputenv("ZV_QUIT_TEST_DIR", testenv::makeTempDir().toUtf8());
    ASSERT_FALSE(largeSmsDb().isEmpty());
    QFile::remove(stampFile());
    EXPECT_EXIT(runChild(c.by), ::testing::ExitedWithCode(0), c.stderrSays);
    const qint64 ended = monotonicMs();
    const QByteArray asked = testenv::readFile(stampFile());
    ASSERT_FALSE(asked.isEmpty()) << "the child never asked to quit";
    EXPECT_LT(ended - asked.toLongLong(), 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuitWhileBusy,
    ::testing::Values(Case{"Signal", QuitBy::Signal, "ended the usual way"},
                      Case{"MainWindowClose", QuitBy::MainWindowClose, "ended the usual way"},
                      Case{"SignalWhileAWorkerSleeps", QuitBy::SignalWhileAWorkerSleeps, "ended without waiting"},
                      Case{"SignalWhileTheInterfaceIsBusy", QuitBy::SignalWhileTheInterfaceIsBusy,
                           "ended without waiting"}),
    [](const auto &info) { return std::string(info.param.name); });
