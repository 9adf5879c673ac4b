#pragma once
// Pieces shared by the benchmarks (each tests/bench/bench_*.cpp is its own program).

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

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

} // namespace bench
