// Chat export of one long generated chat (texts with a realistic share of pictures,
// voice notes, stickers and system messages) to paged HTML with its media, and to an
// XLSX workbook, once with AMR voice notes and once with SILK voice notes (what
// current phones record). Prints messages per second, the CPU time of all threads
// and the peak memory of each export (the peak is reset after the chat has been
// generated), and first the floor:
// the export's row query on the same chat through SQLite alone, every row read.
// Usage: bench_export [messages (default 200000)] [copy mode 1 quick | 2 compatible (default 1)]
//                     [all (default: none, then amr, then silk) | none (no voice notes) | amr | silk
//                      | both (amr and silk)] [KEEP folder | -]
//                     [chats (default 1): the chat exported that many times as one batch]
//       With KEEP, the exports stay in KEEP/no, KEEP/amr and KEEP/silk (to compare the files
//       two builds write).
#include "bench/BenchSupport.h"
#include "data/BackupNaming.h"
#include "fixtures/MediaFixture.h"
#include "fixtures/MessagingDbBuilder.h"
#include "fixtures/ScaleGenerator.h"
#include "messaging/accounts/ChatRowQueries.h"
#include "messaging/export/ChatExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sqlite3.h>

namespace {

qint64 folderBytes(const QString &folder, int *files)
{
    qint64 total = 0;
    *files = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        total += it.nextFileInfo().size();
        ++*files;
    }
    return total;
}

// CPU time of the whole process (every thread: the export's and its copy threads), or
// of the calling thread alone (which writes a single chat: what no other core can take).
double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage use {};
    getrusage(who, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double monotonicSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool runOnce(const char *label, const fixtures::ChatScaleResult &chat, const fixtures::ChatScaleSpec &spec, int format,
             int copyMode, const QString &out, int chats)
{
    ChatExportRequest r;
    r.options.format = format;
    r.options.copyMode = copyMode;
    r.options.backpath = chat.folder;
    r.options.manifestMode = spec.kind;
    r.options.accountId = spec.account;
    r.options.downloader = [](const QString &, const QString &) {};
    // Several chats: the same chat chosen several times, as a batch (names made unique).
    r.descriptors = QStringList(chats, chat.descriptor);
    r.batch = chats > 1;
    r.folder = out;
    r.stamp = QStringLiteral("20240101000000000");

    bench::resetPeak();
    const long before = bench::peakSinceResetKiB();
    QElapsedTimer clock;
    clock.start();
    const double from = monotonicSeconds();
    const double cpuFrom = cpuSeconds();
    const double ownFrom = cpuSeconds(RUSAGE_THREAD);
    const ChatExportJobResult result = RunChatExport(r);
    const double secs = double(clock.nsecsElapsed()) / 1e9;
    const double to = monotonicSeconds();
    const double cpu = cpuSeconds() - cpuFrom;
    const double own = cpuSeconds(RUSAGE_THREAD) - ownFrom;
    const long peak = bench::peakSinceResetKiB();
    int files = 0;
    const qint64 bytes = folderBytes(out, &files);
    qint64 messages = 0;
    for (const ChatExportResult &one : result.chats)
        messages += one.messages;
    std::printf("%s: %lld messages in %.2f s = %.0f messages/s (CPU %.2f s, the export's own thread %.2f s); "
                "%d files, %.1f MB written; peak RSS %.1f MB (%.1f MB before the export)%s\n",
                label, static_cast<long long>(messages), secs, messages / secs, cpu, own, files, bytes / 1e6,
                peak / 1024.0, before / 1024.0, result.ok() ? "" : "  FAILED");
    // For a profile of the export alone: perf record -k CLOCK_MONOTONIC, then perf report --time from,to.
    std::printf("  (monotonic clock %.6f,%.6f)\n", from, to);
    return result.ok() && messages == qint64(spec.messages) * chats;
}

// The export's queries of the chat (its row count, then every row with each column
// read as the export reads it) straight through SQLite: the floor of the export.
void sqliteAlone(const fixtures::ChatScaleResult &chat, const fixtures::ChatScaleSpec &spec)
{
    const QString mm = BackupFilePath(chat.folder, fixtures::kMessagingDomain,
                                      QStringLiteral("Documents/%1/DB/MM.sqlite").arg(spec.account), spec.kind);
    QElapsedTimer clock;
    clock.start();
    sqlite3 *db = nullptr;
    const QByteArray uri = QUrl::fromLocalFile(mm).toString(QUrl::FullyEncoded).toUtf8() + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", uri.constData());
        sqlite3_close(db);
        return;
    }
    const QString table = QStringLiteral("\"Chat_%1\"").arg(fixtures::Md5OfName(spec.chatUser));
    const QString rows = QString(chatrows::kLiveRows).arg(table).replace(chatrows::kWherePlaceholder, QString())
                         + chatrows::kLiveOrder;
    qint64 counted = 0, read = 0, bytes = 0;
    for (const QString &sql : {QStringLiteral("select count(*) from (") + rows + QLatin1Char(')'), rows}) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            break;
        }
        const bool count = sql.startsWith(QLatin1String("select count"));
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (count) {
                counted = sqlite3_column_int64(st, 0);
                continue;
            }
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                bytes += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c))).size();
            ++read;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    const double secs = double(clock.nsecsElapsed()) / 1e9;
    std::printf("SQLite alone (the export's count and row query, every column read as text): %lld of %lld rows "
                "in %.2f s = %.0f messages/s (%.1f M characters)\n",
                static_cast<long long>(read), static_cast<long long>(counted), secs, read / secs, bytes / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fixtures::ChatScaleSpec spec;
    spec.messages = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    const int copyMode = argc > 2 ? QByteArray(argv[2]).toInt() : 1;
    const QByteArray voices = argc > 3 ? QByteArray(argv[3]) : QByteArray("all");
    const QString keep = argc > 4 && QByteArray(argv[4]) != "-" ? QString::fromLocal8Bit(argv[4]) : QString();
    const int chats = std::max(1, argc > 5 ? QByteArray(argv[5]).toInt() : 1);

    struct Run {
        const char *name;
        QByteArray note; // empty: the generator's AMR note
        bool voices = true;
    };
    QList<Run> runs;
    // The same chat without voice notes: page building and copies alone.
    if (voices == "none" || voices == "all")
        runs.append(Run{"no", {}, false});
    if (voices == "amr" || voices == "both" || voices == "all")
        runs.append(Run{"AMR", {}});
    if (voices == "silk" || voices == "both" || voices == "all") {
        QString why;
        const QByteArray silk = fixtures::SilkVoiceNote(spec.voiceMs, 440.0, &why);
        if (silk.isEmpty())
            std::printf("no SILK run: %s\n", qPrintable(why));
        else
            runs.append(Run{"SILK", silk});
    }

    bool ok = true;
    const int voicePercent = spec.voicePercent;
    for (const Run &run : std::as_const(runs)) {
        spec.voiceNote = run.note;
        spec.voicePercent = run.voices ? voicePercent : 0;
        QTemporaryDir parent;
        QElapsedTimer clock;
        clock.start();
        const fixtures::ChatScaleResult chat = fixtures::generateChatBackup(spec, parent.path());
        if (chat.folder.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(chat.error));
            return 1;
        }
        std::printf("\ngenerated a chat of %d messages (%d pictures, %d %s voice notes, %d stickers) in %.1f s\n",
                    spec.messages, chat.pictures, chat.voices, run.name, chat.stickers, clock.elapsed() / 1000.0);
        sqliteAlone(chat, spec);
        {
            QTemporaryDir out;
            const QString folder = keep.isEmpty() ? out.path() : keep + QLatin1Char('/') + QString::fromLatin1(run.name).toLower();
            QDir().mkpath(folder);
            ok = runOnce(copyMode == 1 ? "HTML (quick copies)" : "HTML (compatible copies)", chat, spec, 0, copyMode,
                         folder, chats) && ok;
        }
        {
            QTemporaryDir out;
            const QString folder = keep.isEmpty() ? out.path()
                                                  : keep + QLatin1Char('/') + QString::fromLatin1(run.name).toLower()
                                                        + QStringLiteral("-xlsx");
            QDir().mkpath(folder);
            ok = runOnce("XLSX", chat, spec, 1, copyMode, folder, chats) && ok;
        }
    }
    return ok ? 0 : 1;
}
