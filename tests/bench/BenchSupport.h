#pragma once
// Pieces shared by the benchmarks (each tests/bench/bench_*.cpp is its own program).

#include "app/Startup.h"
#include "platform/Memory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

namespace bench {

// The process's peak resident memory so far, in KiB.
inline long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The process's peak resident memory since the last resetPeak (VmHWM), in KiB; -1 when
// it cannot be read.
inline long peakSinceResetKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts a new peak from the current resident size (Linux 4.0 and later); false when it
// could not.
inline bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1 && refs.flush();
}

// The argument after `name`; fallback when the option is missing or has no value.
inline QString argValue(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

// Before the QApplication, as the program starts: its heap settings and its browser
// engine flags (one process, the script engine's settings; without the sandbox when
// running as root); offscreen unless another platform is set.
inline void prepareWebEngine()
{
    platform::TuneHeap();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ConfigureWebEngine();
}

// Instruction counts of one step when run under callgrind (repeatable where wall
// times are not):  valgrind --tool=callgrind bench_x ...  writes one profile per
// step, named by its label (callgrind_annotate shows the totals). No-ops otherwise.
inline void countFrom()
{
    CALLGRIND_ZERO_STATS;
}
inline void countTo(const char *label)
{
    CALLGRIND_DUMP_STATS_AT(label);
}

// A list page's own time, measured without the polling that finds its end: the clock
// (milliseconds since the epoch, the same clock in the page, which runs in this process)
// when the entries are sent; kMarkUsable, run after them (the last script, or the end of
// it), notes the time once the page's draws are done (listCount() is no longer -1) and
// its layout is done, and usableAt() reads it back afterwards.
inline double epochMs()
{
    return double(QDateTime::currentMSecsSinceEpoch());
}
// kMarkStart, put first in the script, notes when the script began to run (after its
// way into the page and its compilation); startedAt() reads it back.
inline const QString kMarkUsable = QStringLiteral(
    "setTimeout(function mark() { if (listCount() < 0) return setTimeout(mark, 0); document.body.getBoundingClientRect();"
    " window.zvUsableAt = performance.timeOrigin + performance.now(); }, 0)");
inline const QString kMarkStart = QStringLiteral("window.zvStartedAt = performance.timeOrigin + performance.now();");
template <class Bridge>
double usableAt(Bridge *page)
{
    return page->RunJSWait(QStringLiteral("window.zvUsableAt || 0")).toDouble();
}
template <class Bridge>
double startedAt(Bridge *page)
{
    return page->RunJSWait(QStringLiteral("window.zvStartedAt || 0")).toDouble();
}

} // namespace bench
