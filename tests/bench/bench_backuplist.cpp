// The iTunes backup list: listing a root of many generated backups (the rows appear before
// any size is known), the size jobs answering afterwards, and the size job of one large
// backup (computed once, then read from LInfo.dat). Prints times and the peak memory.
// Usage: bench_backuplist [backups (default 50)] [files in the large backup (default 200000)]
#include "bench/BenchSupport.h"
#include "backups/MainPageForm2.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ScaleGenerator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstdio>

using bench::peakRssKiB;

namespace {

int pendingSizes(const QTableWidget &view)
{
    int n = 0;
    for (int r = 0; r < view.rowCount(); ++r)
        n += view.item(r, kColSize)->text() == kSizeCalculating ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int backups = argc > 1 ? QByteArray(argv[1]).toInt() : 50;
    const int files = argc > 2 ? QByteArray(argv[2]).toInt() : 200000;

    QTemporaryDir parent;
    const QString root = parent.path() + QStringLiteral("/Backup");
    QDir().mkpath(root);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < backups; ++i) {
        fixtures::BackupBuilder b(root);
        b.setInfo(QStringLiteral("Last Backup Date"),
                  QDateTime(QDate(2015, 1, 1).addDays(i * 37), QTime(9, 30), QTimeZone::utc()));
        b.setEncrypted(i % 7 == 0);
        for (int f = 0; f < 40; ++f)
            b.addGeneratedFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/f%1.bin").arg(f), 2048 + f * 100,
                               quint32(i * 100 + f));
        if (b.build(i % 2 ? 1 : 2).isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(b.errorString()));
            return 1;
        }
    }
    std::printf("generated %d backups in %lld ms\n", backups, static_cast<long long>(clock.elapsed()));

    QTableWidget view(0, 9);
    clock.restart();
    const int rows = MakeBakList(&view, root, kItunesList);
    const qint64 listMs = clock.elapsed();
    const int pendingAfterList = pendingSizes(view);
    std::printf("MakeBakList: %d rows in %lld ms; sizes still pending when the list was there: %d\n", rows,
                static_cast<long long>(listMs), pendingAfterList);
    while (pendingSizes(view) > 0 && clock.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("all sizes shown %lld ms after listing began (%d pending)\n", static_cast<long long>(clock.elapsed()),
                pendingSizes(view));

    // A second listing reads every size from LInfo.dat.
    QTableWidget again(0, 9);
    clock.restart();
    MakeBakList(&again, root, kItunesList);
    while (pendingSizes(again) > 0 && clock.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("second listing with cached sizes: %lld ms\n", static_cast<long long>(clock.elapsed()));
    std::printf("peak RSS of the process so far (generation and listing): %ld KiB\n", peakRssKiB());

    fixtures::ScaleSpec spec;
    spec.fileCount = files;
    // The size job's cost is per file, not per byte: small files keep the fixture quick.
    spec.sizes = {512, 100, 0, 2000};
    clock.restart();
    const fixtures::ScaleResult large = fixtures::generateScaleBackup(spec, parent.path());
    if (large.folder.isEmpty()) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(large.error));
        return 1;
    }
    std::printf("generated one backup of %d files (%lld bytes) in %lld ms\n", large.files,
                static_cast<long long>(large.fileBytes), static_cast<long long>(clock.elapsed()));
    clock.restart();
    const QString size = BackupSizeText(large.folder);
    const qint64 firstMs = clock.elapsed();
    clock.restart();
    const QString cached = BackupSizeText(large.folder);
    std::printf("size job: %s in %lld ms; again from LInfo.dat: %s in %.3f ms\n", qPrintable(size),
                static_cast<long long>(firstMs), qPrintable(cached), double(clock.nsecsElapsed()) / 1e6);
    std::printf("peak RSS of the process (the generator's manifest of the large backup included): %ld KiB\n", peakRssKiB());
    return rows == backups && pendingAfterList == rows && size == cached ? 0 : 1;
}
