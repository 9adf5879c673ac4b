#include "common/Jobs.h"
#include "common/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

QThread *uiThread()
{
    return QCoreApplication::instance()->thread();
}

struct HooksGuard {
    ~HooksGuard() { SetBusyHooks({}); }
};

} // namespace

TEST(JobGroup, InterfaceKeepsRunningWhileWorkerJobRuns)
{
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    QStringList order;  // appended to by one job at a time
    QThread *workerThread = nullptr;
    int ticksSeenByWorker = -1;
    JobGroup group;
    group.onUiThread([&] { order << "show"; EXPECT_EQ(QThread::currentThread(), uiThread()); })
        .onWorker([&](const QString &arg) {
            workerThread = QThread::currentThread();
            QThread::msleep(300);
            RunOnUiThreadAndWait([&] { ticksSeenByWorker = ticks; });
            order << arg;
        }, "work|1")
        .onUiThread([&] { order << "hide"; EXPECT_EQ(QThread::currentThread(), uiThread()); });
    group.run();
    timer.stop();

    EXPECT_EQ(order, (QStringList{"show", "work|1", "hide"}));
    EXPECT_NE(workerThread, uiThread());
    EXPECT_GE(ticksSeenByWorker, 10) << "the timer did not fire while the worker ran";
}

TEST(JobGroup, BusyHooksFrameTheWorkAndAreOptional)
{
    HooksGuard guard;
    QWidget owner;
    QStringList events;
    std::atomic<bool> busyShownDuringWork{false};
    SetBusyHooks({[&](QWidget *o, int kind) { events << QString("show %1 %2").arg(o == &owner).arg(kind); },
                  [&](QWidget *o, int kind) { events << QString("hide %1 %2").arg(o == &owner).arg(kind); }});
    RunBusyJobGroup(&owner, 4, [&](const QString &arg) { busyShownDuringWork = events.size() == 2 && arg == "x"; }, "x",
                    [&] { events << "prepare"; }, [&] { events << "restore"; });
    EXPECT_TRUE(busyShownDuringWork);
    EXPECT_EQ(events, (QStringList{"show 1 4", "prepare", "restore", "hide 1 4"}));

    SetBusyHooks({});
    bool ran = false;
    RunBusyJobGroup(&owner, 8, [&](const QString &) { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(JobGroup, ThrowingJobIsLoggedAndTheGroupGoesOn)
{
    QStringList logLines;
    SetLogSink([&](int level, const QString &text) { if (level == LogError) logLines << text; });
    bool lastRan = false;
    JobGroup group;
    group.onWorker([](const QString &) { throw std::runtime_error("disk gone"); })
        .onUiThread([] { throw 42; })
        .onUiThread([&] { lastRan = true; });
    group.run();
    SetLogSink(nullptr);
    EXPECT_TRUE(lastRan);
    ASSERT_EQ(logLines.size(), 2);
    EXPECT_TRUE(logLines[0].startsWith("[Jobs]"));
    EXPECT_TRUE(logLines[0].contains("disk gone"));
}

TEST(JobGroup, GroupStartedOnAWorkerRunsInterfaceJobsOnTheInterfaceThread)
{
    std::atomic<bool> done{false};
    QThread *uiJobThread = nullptr;
    QThread *workJobThread = nullptr;
    QThread *posterThread = nullptr;
    PostJob("NestedGroup", [&](const QString &) {
        posterThread = QThread::currentThread();
        JobGroup group;
        group.onUiThread([&] { uiJobThread = QThread::currentThread(); })
            .onWorker([&](const QString &) { workJobThread = QThread::currentThread(); });
        group.run();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    EXPECT_EQ(uiJobThread, uiThread());
    EXPECT_EQ(workJobThread, posterThread);
}

TEST(Jobs, SingleJobCarriesJoinedFieldsAndPostsResultToInterface)
{
    QStringList received;
    bool onUi = false;
    const QString arg = JoinJobArg({"http://host/a.jpg", "/tmp/a.jpg", "3", "1"});
    EXPECT_EQ(arg, "http://host/a.jpg|/tmp/a.jpg|3|1");
    QElapsedTimer clock;
    clock.start();
    qint64 arrivedAfter = -1;
    PostJob("Download", [&](const QString &a) {
        const QStringList fields = SplitJobArg(a);
        PostToUiThread([&, fields] {
            received = fields;
            onUi = QThread::currentThread() == uiThread();
            arrivedAfter = clock.elapsed();
        }, 100);
    }, arg);
    while (received.isEmpty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(received, (QStringList{"http://host/a.jpg", "/tmp/a.jpg", "3", "1"}));
    EXPECT_TRUE(onUi);
    EXPECT_GE(arrivedAfter, 100);
}

TEST(Delay, KeepsTimersRunningAndZeroReturnsAtOnce)
{
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QElapsedTimer clock;
    clock.start();
    Delay(0);
    EXPECT_EQ(ticks, 0);  // no wait, so no timer could fire
    Delay(100);
    EXPECT_GE(clock.elapsed(), 100);
    EXPECT_GE(ticks, 1);  // the loop kept running (a loaded machine may fire few ticks)
}
