#pragma once
// Worker jobs: the program's two pools, single jobs with a text argument, and the
// job group that long work the user waits for runs in (show the busy window on
// the user-interface thread, work on a worker, close the busy window on the
// user-interface thread).
//
// Two pools, both the program's own (never Qt's global pool: Qt paints with that
// one, so a global pool full of slow jobs freezes every window):
// - the worker pool, for work that keeps a processor busy or reads local files
//   (pages, exports, recovery, size jobs): PostJob and the worker jobs of a JobGroup;
// - the blocking pool, a few threads for work that mostly waits on something
//   outside the program (downloads, child processes, installers): PostBlockingJob.
//   However many such jobs are queued, they hold at most kBlockingThreads threads,
//   so they never hold up the worker pool.
//
// Threads: a worker never touches a widget. It hands results to the
// user-interface thread with RunOnUiThreadAndWait (blocks the worker until the
// call has run) or PostToUiThread (at once or after a delay), or by posting an
// event to a window. Nothing thrown by a job leaves it: the job wrapper catches
// it and writes a log line.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QEventLoop;
class QThreadPool;
class QWidget;

// A job that receives its text argument (fields joined with "|").
using TextJob = std::function<void(const QString &arg)>;

// Threads of the blocking pool.
inline constexpr int kBlockingThreads = 4;

// The worker pool.
QThreadPool *WorkerPool();
// The blocking pool (kBlockingThreads threads).
QThreadPool *BlockingPool();

// Posts a single job nobody waits for to the worker pool. name tags the log line of
// a failure.
void PostJob(const QString &name, TextJob job, const QString &arg = {});
// Posts a single job nobody waits for to the blocking pool: a download, a child
// process, anything that may wait long on the network, a device or another program.
// To hand a result back, end the job with PostToUiThread.
void PostBlockingJob(const QString &name, TextJob job, const QString &arg = {});

// Drops the single jobs (PostJob, PostBlockingJob) of both pools that have not
// started, and waits for the running ones and for the worker jobs of job groups
// (those are never dropped: a handler waits for them). With handleEvents (only on
// the user-interface thread) it keeps handling posted calls while it waits, so a job
// that hands a result to that thread and waits for it cannot hold the wait up.
void ClearWorkerPool(bool handleEvents = false);

// Raised by every ClearWorkerPool. A long single job (a download) may note it when it
// starts and end early once it changed, so a closing window need not wait for it.
quint64 SingleJobsEpoch();

// "|"-joined job arguments.
QString JoinJobArg(const QStringList &fields);
QStringList SplitJobArg(const QString &arg);

bool IsUiThread();
// Runs fn on the user-interface thread and returns after it ran (directly when
// already there). fn must not wait for the calling worker.
void RunOnUiThreadAndWait(const std::function<void()> &fn);
// Queues fn to the user-interface thread, after delayMs milliseconds when > 0.
void PostToUiThread(std::function<void()> fn, int delayMs = 0);

// Runs loop until done is true; whoever sets done does it in a call queued to the
// calling thread that also quits the loop. Once the application quits, an event loop
// returns at once without handling anything; this then keeps handling events itself,
// so the wait neither spins nor misses the call that ends it.
void ExecUntil(QEventLoop &loop, const bool &done);

// Waits ms milliseconds while the calling thread keeps handling its events
// (timers, repaints, posted calls). 0 or less returns at once.
void Delay(int ms);

// The busy window is opened and closed through these hooks, which the busy
// window registers when the program starts. Both run on the user-interface
// thread. Without hooks nothing is shown.
struct BusyHooks {
    std::function<void(QWidget *owner, int busyKind)> show;
    std::function<void(QWidget *owner, int busyKind)> hide;
};
void SetBusyHooks(BusyHooks hooks);
void ShowBusy(QWidget *owner, int busyKind);
void HideBusy(QWidget *owner, int busyKind);

// An ordered group of jobs: each job runs after the previous one ended, on the
// thread it was added for. run() returns after the last job; on the
// user-interface thread it waits in a local event loop, so the interface keeps
// painting and handling timers, posted calls and input meanwhile. Its worker jobs
// go to the worker pool ahead of queued single jobs and are never dropped by
// ClearWorkerPool. Called from a worker, the worker jobs run on that worker itself
// and the interface jobs are handed to the user-interface thread one by one.
class JobGroup
{
public:
    JobGroup &onUiThread(std::function<void()> job);
    JobGroup &onWorker(TextJob job, const QString &arg = {});
    // Convenience jobs of the busy-window convention.
    JobGroup &showBusy(QWidget *owner, int busyKind);
    JobGroup &hideBusy(QWidget *owner, int busyKind);

    void run();

private:
    struct Step {
        bool onUi = false;
        TextJob job;
        QString arg;
    };
    std::vector<Step> m_steps;
};

// The usual three-job group: ShowBusy (then prepare) on the user-interface
// thread, work(arg) on a worker, (restore, then) HideBusy on the user-interface
// thread. Returns after the busy window closed.
void RunBusyJobGroup(QWidget *owner, int busyKind, TextJob work, const QString &arg = {},
                     std::function<void()> prepare = {}, std::function<void()> restore = {});
