/*
 * Sends log lines through one sink held behind a mutex, falling back to standard error, and keeps
 * early lines until WriteKeptEarlyLog replays them through WriteLog.
 */
#include "common/Log.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <cstdio>

namespace {
QMutex g_sinkLock;
LogSink g_sink;
QList<QPair<int, QString>> g_early;   // guarded by g_sinkLock
}

void WriteLog(int level, const QString &text)
{
    LogSink sink;
    {
        QMutexLocker lock(&g_sinkLock);
        // The sink is copied under the lock and called outside it, so a sink that logs again or a
        // SetLogSink on another thread does not deadlock.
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

void WriteEarlyLog(int level, const QString &text)
{
    {
        QMutexLocker lock(&g_sinkLock);
        if (!g_sink) {
            if (g_early.size() < kMaxEarlyLogLines)
                g_early.append({level, text});
            lock.unlock();
            std::fprintf(stderr, "[%d] %s\n", level, text.toUtf8().constData());
            return;
        }
    }
    WriteLog(level, text);
}

void WriteKeptEarlyLog()
{
    QList<QPair<int, QString>> kept;
    {
        QMutexLocker lock(&g_sinkLock);
        // Swapping empties the kept list under the lock, so a second call writes nothing again.
        kept.swap(g_early);
    }
    for (const auto &[level, text] : kept)
        WriteLog(level, text);
}
