// Folder size over a generated backup of many files: the size job that runs for
// every row of the backup lists. Prints the time and the peak memory.
// Usage: bench_files [fileCount (default 50000)] [kind 1|2|3 (default 2)]
#include "bench/BenchSupport.h"
#include "common/Files.h"
#include "fixtures/ScaleGenerator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using bench::peakRssKiB;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fixtures::ScaleSpec spec;
    spec.fileCount = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    spec.kind = argc > 2 ? QByteArray(argv[2]).toInt() : 2;
    spec.sizes = {512, 4096, 100, 65536, 0, 2000};

    QTemporaryDir parent;
    QElapsedTimer clock;
    clock.start();
    const fixtures::ScaleResult backup = fixtures::generateScaleBackup(spec, parent.path());
    if (backup.folder.isEmpty()) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(backup.error));
        return 1;
    }
    std::printf("generated %d files (%lld bytes) of kind %d in %lld ms\n", backup.files,
                static_cast<long long>(backup.fileBytes), spec.kind, static_cast<long long>(clock.elapsed()));

    const int rounds = 5;
    qint64 size = 0;
    clock.restart();
    for (int i = 0; i < rounds; ++i)
        size = GetDirSize(backup.folder);
    const double perRound = double(clock.nsecsElapsed()) / 1e6 / rounds;
    std::printf("GetDirSize: %lld bytes, %.2f ms per call (%d calls), %.0f files/s\n",
                static_cast<long long>(size), perRound, rounds, backup.files / (perRound / 1000.0));
    std::printf("peak RSS of the process: %ld KiB\n", peakRssKiB());
    return size >= backup.fileBytes ? 0 : 1;
}
