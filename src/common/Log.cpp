#include "common/Log.h"

#include <QMutex>
#include <cstdio>

namespace {
QMutex g_sinkLock;
LogSink g_sink;
}

void WriteLog(int level, const QString &text)
{
    LogSink sink;
    {
        QMutexLocker lock(&g_sinkLock);
        sink = g_sink;
    }
    if (sink) {
        sink(level, text);
        return;
    }
    std::fprintf(stderr, "[%d] %s\n", level, text.toUtf8().constData());
}

void SetLogSink(LogSink sink)
{
    QMutexLocker lock(&g_sinkLock);
    g_sink = std::move(sink);
}
