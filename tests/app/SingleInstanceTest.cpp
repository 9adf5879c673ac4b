// One instance per user, with the real executable started twice.
#include "platform/SingleInstance.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QString programPath()
{
    return QCoreApplication::applicationDirPath() + "/Vexorin";
}

// Environment of one user session: its own home and runtime folder.
QProcessEnvironment sessionEnv(const QString &home, const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    return env;
}

// Waits until the instance listening on the socket handles connections, that is,
// until its start-up is over and its event loop runs. The socket file alone says
// less: it exists from the moment the lock is taken, long before a loaded machine
// gets the first instance to its event loop, and a raise request sent in between
// waits for the answer only a few seconds. The probe's line is no request: the
// instance just closes the connection, which is what is waited for.
bool waitUntilAnswering(const QString &socketPath, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        if (probe.waitForConnected(1000)) {
            probe.write("probe\n");
            probe.flush();
            if (probe.state() == QLocalSocket::UnconnectedState
                || probe.waitForDisconnected(int(qMax<qint64>(1, deadline.remainingTime()))))
                return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Waits for text to appear in the program's log file.
bool waitForLogLine(const QString &logFile, const QByteArray &text, int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QFile f(logFile);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
}

void stop(QProcess &p)
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
}

} // namespace

TEST(SingleInstance, SecondStartRaisesTheFirstAndEnds)
{
    ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << "build the Vexorin target first";
    const QString home = testenv::makeTempDir();
    const QString runtime = testenv::makeTempDir();
    const QString socket = runtime + "/Vexorin_Mutex.sock";
    QDir().mkpath(home + "/Documents");
    const QString logFile = home + "/Documents/ZemravoData/logs/log.dat";

    QProcess first;
    first.setProcessEnvironment(sessionEnv(home, runtime));
    first.start(programPath(), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitUntilAnswering(socket, 180000)) << "the first instance did not come up";

    QProcess second;
    second.setProcessEnvironment(sessionEnv(home, runtime));
    second.start(programPath(), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    const QByteArray secondErr = second.readAllStandardError();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(secondErr.contains("[Start][Instance]the running instance raised its window")) << secondErr.constData();
    EXPECT_TRUE(waitForLogLine(logFile, "[Start][Instance]raise request", 10000));
    EXPECT_EQ(first.state(), QProcess::Running);

    // The end of the session closes the first instance cleanly: the lock goes with it.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(runtime + "/Vexorin_Mutex.lock"));
}

TEST(SingleInstance, StartAfterACrashTakesOverTheStaleLock)
{
    ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << "build the Vexorin target first";
    const QString home = testenv::makeTempDir();
    const QString runtime = testenv::makeTempDir();
    // Only asks; never tries to take the lock itself.
    platform::SingleInstance probe("Vexorin_Mutex", runtime);

    QProcess crashed;
    crashed.setProcessEnvironment(sessionEnv(home, runtime));
    crashed.start(programPath(), {});
    ASSERT_TRUE(crashed.waitForStarted());
    ASSERT_TRUE(probe.requestRaise(60000)) << "the first start did not come up";
    stop(crashed);  // SIGKILL: lock file and socket stay behind
    ASSERT_TRUE(QFileInfo::exists(runtime + "/Vexorin_Mutex.lock"));

    QProcess next;
    next.setProcessEnvironment(sessionEnv(home, runtime));
    next.start(programPath(), {});
    ASSERT_TRUE(next.waitForStarted());
    EXPECT_TRUE(probe.requestRaise(60000));
    EXPECT_EQ(next.state(), QProcess::Running);
    stop(next);
}

TEST(SingleInstance, OtherSessionsRunTheirOwnInstance)
{
    const QString a = testenv::makeTempDir(), b = testenv::makeTempDir();
    platform::SingleInstance first("Vexorin_Mutex", a);
    platform::SingleInstance otherUser("Vexorin_Mutex", b);
    platform::SingleInstance sameUser("Vexorin_Mutex", a);
    EXPECT_TRUE(first.acquire());
    EXPECT_TRUE(otherUser.acquire());
    EXPECT_FALSE(sameUser.acquire());
    first.release();
    EXPECT_TRUE(sameUser.acquire());
}

TEST(SingleInstance, ResellerNamesBecomeSafeFileNames)
{
    const QString dir = testenv::makeTempDir();
    for (const QString &name : {QString("../../evil"), QString("名字/x"), QString(200, 'a'), QString("Reseller_Mutex")}) {
        SCOPED_TRACE(name.toStdString());
        platform::SingleInstance inst(name, dir);
        EXPECT_EQ(QFileInfo(inst.lockFilePath()).absolutePath(), dir);
        EXPECT_LT(QFileInfo(inst.serverPath()).fileName().size(), 60);
        EXPECT_TRUE(inst.acquire());
        EXPECT_TRUE(QFileInfo::exists(inst.lockFilePath()));
        if (name == "Reseller_Mutex") {
            EXPECT_EQ(inst.lockFilePath(), dir + "/Reseller_Mutex.lock");
        }
    }
}
