#include "common/Jobs.h"
#include "common/Log.h"
#include "support/Unresponsive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

QThread *uiThread()
{
    return QCoreApplication::instance()->thread();
}

struct HooksGuard {
    ~HooksGuard() { SetBusyHooks({}); }
};

// Ends the test program when a wait that must end does not (instead of hanging).
class Watchdog
{
public:
    Watchdog(const char *what, int seconds)
        : m_thread([this, what, seconds] {
              std::unique_lock lock(m_lock);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; })) {
                  std::fprintf(stderr, "FAILED: %s did not end within %d s\n", what, seconds);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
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

TEST(WorkerPools, PaintingDoesNotWaitForSlowJobs)
{
    // Slow single jobs fill both pools, many times over. Each holds its thread until it is
    // released after the measurement (or for 20 s, so that a paint stuck behind them ends).
    std::atomic<bool> release{false};
    const auto slow = [&release](const QString &) {
        for (int i = 0; i < 2000 && !release; ++i)
            QThread::msleep(10);
    };
    for (int i = 0; i < 64; ++i) {
        PostJob("Slow", slow);
        PostBlockingJob("Slow", slow);
    }
    QThread::msleep(50);

    FrameMeter frames;
    QElapsedTimer clock;
    clock.start();
    while (frames.ticks() < 5 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 longestPaint = frames.longestPaintMs();
    release = true;
    ClearWorkerPool();

    EXPECT_GE(frames.ticks(), 1);
    // A paint that waits for the pools waits for a 20-second job to end; a slow machine
    // paints in well under a second.
    EXPECT_LT(longestPaint, 5000) << "a blended paint waited for the jobs";
}

TEST(JobGroup, WorkerJobGoesAheadOfQueuedSingleJobs)
{
    const int threads = WorkerPool()->maxThreadCount();
    std::atomic<bool> release{false};
    std::atomic<int> busyStarted{0}, queuedStarted{0};
    for (int i = 0; i < threads; ++i)
        PostJob("Busy", [&](const QString &) {
            ++busyStarted;
            while (!release)
                QThread::msleep(2);
        });
    {
        // Every worker holds a busy job before anything else is queued: a worker left
        // waiting by an earlier test takes its job from the queue when it next runs, and
        // on a loaded machine the group's job could be there first.
        Watchdog watchdog("filling the pool", 60);
        while (busyStarted < threads)
            QThread::msleep(2);
    }
    for (int i = 0; i < 50; ++i)
        PostJob("Queued", [&](const QString &) { ++queuedStarted; QThread::msleep(5); });
    int queuedBeforeGroupJob = -1;
    QTimer::singleShot(100, [&] { release = true; });
    JobGroup group;
    group.onWorker([&](const QString &) { queuedBeforeGroupJob = queuedStarted; });
    {
        Watchdog watchdog("the job group", 30);
        group.run();
    }
    release = true; // the busy jobs end even if the group's job ran before the timer
    ClearWorkerPool();
    EXPECT_GE(queuedBeforeGroupJob, 0);
    EXPECT_LT(queuedBeforeGroupJob, threads) << "the group's job waited behind the queued single jobs";
}

TEST(JobGroup, ClearingThePoolsDropsQueuedSingleJobsButNotTheGroupsJob)
{
    const int threads = WorkerPool()->maxThreadCount();
    std::atomic<bool> release{false};
    std::atomic<int> singlesStarted{0}, singlesEnded{0};
    for (int i = 0; i < threads + 20; ++i)
        PostJob("Single", [&](const QString &) {
            ++singlesStarted;
            while (!release)
                QThread::msleep(2);
            ++singlesEnded;
        });
    std::atomic<int> blockingStarted{0}, blockingRun{0};
    for (int i = 0; i < kBlockingThreads + 20; ++i)
        PostBlockingJob("Blocking", [&](const QString &) {
            ++blockingStarted;
            while (!release)
                QThread::msleep(2);
            ++blockingRun;
        });
    {
        // Every thread of both pools holds a job (a loaded machine starts them late).
        Watchdog watchdog("filling the pools", 60);
        while (singlesStarted < threads || blockingStarted < kBlockingThreads)
            QThread::msleep(5);
    }
    // The picker closes while a handler waits for its group's job, still queued; the
    // running jobs end only after the pools were cleared.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [&] { release = true; });
        ClearWorkerPool(true);
    });
    bool groupJobRan = false;
    JobGroup group;
    group.onWorker([&](const QString &) { groupJobRan = true; });
    {
        Watchdog watchdog("the job group", 60);
        group.run();
    }
    ClearWorkerPool();
    EXPECT_TRUE(groupJobRan);
    EXPECT_EQ(singlesEnded, threads) << "only the jobs that had started ran";
    EXPECT_EQ(blockingRun, kBlockingThreads);
}
