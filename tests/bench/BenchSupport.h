#pragma once
// Pieces shared by the benchmarks (each tests/bench/bench_*.cpp is its own program).

#include <QByteArray>
#include <QCoreApplication>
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

// The argument after `name`; fallback when the option is missing or has no value.
inline QString argValue(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

// Before the QApplication: Qt WebEngine in one process, offscreen unless another
// platform is set, without the sandbox when running as root.
inline void prepareWebEngine()
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process --disable-gpu --lang=zh-CN");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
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

} // namespace bench
