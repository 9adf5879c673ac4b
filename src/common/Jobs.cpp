#include "common/Jobs.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <exception>
#include <mutex>

namespace {

// Runs fn and keeps anything it throws inside: a job that fails only writes a log line.
void runGuarded(const QString &name, const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        WriteLog(LogError, QStringLiteral("[Jobs][%1]").arg(name) + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        WriteLog(LogError, QStringLiteral("[Jobs][%1]unknown error").arg(name));
    }
}

QMutex g_hooksLock;
BusyHooks g_hooks;

// A copy taken under the lock: the hooks run outside it (they show windows and handle events).
BusyHooks busyHooks()
{
    QMutexLocker lock(&g_hooksLock);
    return g_hooks;
}

// Raised by ClearWorkerPool: a single job posted under an older value is dropped
// when its turn comes (QThreadPool::clear would drop the job groups' jobs too).
std::atomic<quint64> g_dropEpoch { 0 };

// Worker jobs of job groups start ahead of queued single jobs.
constexpr int kGroupJobPriority = 1;

void postSingle(QThreadPool *pool, const QString &name, TextJob job, const QString &arg)
{
    if (!job)
        return;
    const quint64 epoch = g_dropEpoch.load();
    pool->start([name, job = std::move(job), arg, epoch] {
        if (g_dropEpoch.load() == epoch)
            runGuarded(name, [&] { job(arg); });
    });
}

// Called when the application object goes (as Qt does for its global pool): queued
// single jobs are dropped and running jobs end while everything they use still exists.
void endJobsAtExit()
{
    ++g_dropEpoch;
    BlockingPool()->waitForDone();
    WorkerPool()->waitForDone();
}

QThreadPool *makePool(const char *name, int threads)
{
    static std::once_flag once;
    std::call_once(once, [] { qAddPostRoutine(endJobsAtExit); });
    auto *pool = new QThreadPool;
    pool->setObjectName(QLatin1String(name));
    pool->setMaxThreadCount(threads);
    return pool;
}

} // namespace

QThreadPool *WorkerPool()
{
    // Jobs read disks more than they compute; blocking work has its own pool. The pools
    // live as long as the process: their jobs have ended with the application object.
    static QThreadPool *const pool = makePool("WorkerPool", qMax(8, QThread::idealThreadCount()));
    return pool;
}

QThreadPool *BlockingPool()
{
    static QThreadPool *const pool = makePool("BlockingPool", kBlockingThreads);
    return pool;
}

void ClearWorkerPool(bool handleEvents)
{
    ++g_dropEpoch;
    for (QThreadPool *pool : {BlockingPool(), WorkerPool()}) {
        if (!handleEvents || !IsUiThread()) {
            pool->waitForDone();
            continue;
        }
        while (!pool->waitForDone(20))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

quint64 SingleJobsEpoch()
{
    return g_dropEpoch.load();
}

void PostJob(const QString &name, TextJob job, const QString &arg)
{
    postSingle(WorkerPool(), name, std::move(job), arg);
}

void PostBlockingJob(const QString &name, TextJob job, const QString &arg)
{
    postSingle(BlockingPool(), name, std::move(job), arg);
}

QString JoinJobArg(const QStringList &fields)
{
    return fields.join(QLatin1Char('|'));
}

QStringList SplitJobArg(const QString &arg)
{
    return arg.split(QLatin1Char('|'));
}

bool IsUiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void RunOnUiThreadAndWait(const std::function<void()> &fn)
{
    if (!fn)
        return;
    if (IsUiThread()) {
        runGuarded(QStringLiteral("UiCall"), fn);
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&fn] { runGuarded(QStringLiteral("UiCall"), fn); },
                              Qt::BlockingQueuedConnection);
}

void PostToUiThread(std::function<void()> fn, int delayMs)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!fn || !app)
        return;
    auto guarded = [fn = std::move(fn)] { runGuarded(QStringLiteral("UiPost"), fn); };
    if (delayMs <= 0) {
        QMetaObject::invokeMethod(app, guarded, Qt::QueuedConnection);
        return;
    }
    // The timer is started on the user-interface thread so that it lives there.
    QMetaObject::invokeMethod(
        app, [app, guarded, delayMs] { QTimer::singleShot(delayMs, Qt::PreciseTimer, app, guarded); },
        Qt::QueuedConnection);
}

void ExecUntil(QEventLoop &loop, const bool &done)
{
    while (!done) {
        if (loop.exec() < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void Delay(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void SetBusyHooks(BusyHooks hooks)
{
    QMutexLocker lock(&g_hooksLock);
    g_hooks = std::move(hooks);
}

void ShowBusy(QWidget *owner, int busyKind)
{
    const BusyHooks hooks = busyHooks();
    if (hooks.show)
        hooks.show(owner, busyKind);
}

void HideBusy(QWidget *owner, int busyKind)
{
    const BusyHooks hooks = busyHooks();
    if (hooks.hide)
        hooks.hide(owner, busyKind);
}

JobGroup &JobGroup::onUiThread(std::function<void()> job)
{
    m_steps.push_back({true, [job = std::move(job)](const QString &) { if (job) job(); }, {}});
    return *this;
}

JobGroup &JobGroup::onWorker(TextJob job, const QString &arg)
{
    m_steps.push_back({false, std::move(job), arg});
    return *this;
}

JobGroup &JobGroup::showBusy(QWidget *owner, int busyKind)
{
    QPointer<QWidget> guard(owner);
    return onUiThread([guard, busyKind] { ShowBusy(guard.data(), busyKind); });
}

JobGroup &JobGroup::hideBusy(QWidget *owner, int busyKind)
{
    QPointer<QWidget> guard(owner);
    return onUiThread([guard, busyKind] { HideBusy(guard.data(), busyKind); });
}

void JobGroup::run()
{
    const QString name = QStringLiteral("Group");
    if (!IsUiThread() || !QCoreApplication::instance()) {
        // Already on a worker (or no event loop exists at all): every job runs
        // here in turn; no pool slot is needed and none is waited for.
        for (const Step &step : m_steps) {
            if (!step.job)
                continue;
            if (step.onUi)
                RunOnUiThreadAndWait([&step] { step.job(step.arg); });
            else
                runGuarded(name, [&step] { step.job(step.arg); });
        }
        return;
    }
    for (const Step &step : m_steps) {
        if (!step.job)
            continue;
        if (step.onUi) {
            runGuarded(name, [&step] { step.job(step.arg); });
            continue;
        }
        QEventLoop loop;
        bool done = false;  // touched on this thread only
        WorkerPool()->start(
            [&] {
                runGuarded(name, [&step] { step.job(step.arg); });
                QMetaObject::invokeMethod(&loop, [&] { done = true; loop.quit(); }, Qt::QueuedConnection);
            },
            kGroupJobPriority);
        ExecUntil(loop, done);
    }
}

void RunBusyJobGroup(QWidget *owner, int busyKind, TextJob work, const QString &arg,
                     std::function<void()> prepare, std::function<void()> restore)
{
    QPointer<QWidget> guard(owner);
    JobGroup group;
    group.onUiThread([guard, busyKind, prepare] {
        ShowBusy(guard.data(), busyKind);
        if (prepare)
            prepare();
    });
    group.onWorker(std::move(work), arg);
    group.onUiThread([guard, busyKind, restore] {
        if (restore)
            restore();
        HideBusy(guard.data(), busyKind);
    });
    group.run();
}
