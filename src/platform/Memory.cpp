/*
 * Wraps glibc's mallopt and malloc_trim; ReturnFreeMemorySoon merges requests into one pending
 * single-shot timer.
 */
#include "platform/Memory.h"

#include <QCoreApplication>
#include <QTimer>

#include <malloc.h>

namespace platform {

namespace {
constexpr int kArenas = 4;
constexpr int kOwnMappingFrom = 256 * 1024;   // bytes
constexpr int kReturnAfterMs = 2000;          // the engine's teardown of closed pages runs meanwhile
bool returnPending = false;
}

void TuneHeap()
{
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

void ReturnFreeMemory()
{
    malloc_trim(0);
}

void ReturnFreeMemorySoon()
{
    // Without an application object no timer can run, so nothing happens; while a trim is pending,
    // further calls add nothing.
    if (returnPending || !QCoreApplication::instance())
        return;
    returnPending = true;
    QTimer::singleShot(kReturnAfterMs, QCoreApplication::instance(), [] {
        returnPending = false;
        ReturnFreeMemory();
    });
}

} // namespace platform
