// The device page's launcher of the backup helper: a helper that ignores the request to
// end is killed once the grace period has passed, whether the run is ended or the
// launcher goes away, so the page never keeps waiting and nothing is left running.
#include "device/HelperProcess.h"
#include "platform/HelperChannel.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// A stand-in helper that ignores SIGTERM, writes its pid to pidFile and waits.
QString stubbornHelper(const QString &pidFile)
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/ZvMobileBackup");
    testenv::writeFile(path, "#!/bin/sh\ntrap '' TERM\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 300\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The helper's pid once it has written it; 0 when it never did.
pid_t startedPid(const QString &pidFile)
{
    if (!WaitUntil([&] { return !testenv::readFile(pidFile).trimmed().isEmpty(); }))
        return 0;
    return pid_t(testenv::readFile(pidFile).trimmed().toInt());
}

} // namespace

TEST(HelperLauncher, AHelperThatIgnoresTheEndRequestIsKilledAfterTheGrace)
{
    struct Case
    {
        const char *name;
        bool destroy;   // the launcher goes away instead of ending the run
    };
    for (const Case c : {Case{"Ended", false}, Case{"LauncherDestroyed", true}}) {
        SCOPED_TRACE(c.name);
        const QString pidFile = testenv::makeTempDir() + QStringLiteral("/helper.pid");
        auto launcher = CreateProcessLauncher(stubbornHelper(pidFile));
        int finished = -100;
        launcher->onFinished = [&finished](int code) { finished = code; };
        ASSERT_GT(launcher->start({QStringLiteral("-u"), QStringLiteral("x")}, "job\n"), 32);
        const pid_t pid = startedPid(pidFile);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(IsRegisteredHelper(pid));
        QElapsedTimer t;
        t.start();
        if (c.destroy) {
            launcher.reset();
        } else {
            launcher->end();
            EXPECT_FALSE(launcher->isRunning());
            EXPECT_TRUE(WaitUntil([&finished] { return finished != -100; }, 5000));
            EXPECT_EQ(finished, -1);
        }
        EXPECT_LT(t.elapsed(), 30000);
        EXPECT_NE(::kill(pid, 0), 0) << "the helper still runs";
        launcher.reset();
        EndHelperProcesses();
    }
}
