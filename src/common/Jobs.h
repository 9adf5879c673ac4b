#pragma once
// Worker jobs: one shared worker pool, single jobs with a text argument, and the
// job group that long work the user waits for runs in (show the busy window on
// the user-interface thread, work on a worker, close the busy window on the
// user-interface thread).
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

class QThreadPool;
class QWidget;

// A job that receives its text argument (fields joined with "|").
using TextJob = std::function<void(const QString &arg)>;

// The one worker pool of the program.
QThreadPool *WorkerPool();
// Drops the jobs that have not started and waits for the running ones (at shutdown).
void ClearWorkerPool();

// Posts a single job nobody waits for. name tags the log line of a failure.
void PostJob(const QString &name, TextJob job, const QString &arg = {});

// "|"-joined job arguments.
QString JoinJobArg(const QStringList &fields);
QStringList SplitJobArg(const QString &arg);

bool IsUiThread();
// Runs fn on the user-interface thread and returns after it ran (directly when
// already there). fn must not wait for the calling worker.
void RunOnUiThreadAndWait(const std::function<void()> &fn);
// Queues fn to the user-interface thread, after delayMs milliseconds when > 0.
void PostToUiThread(std::function<void()> fn, int delayMs = 0);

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
// painting and handling timers, posted calls and input meanwhile. Called from a
// worker, the worker jobs run on that worker itself and the interface jobs are
// handed to the user-interface thread one by one.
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
