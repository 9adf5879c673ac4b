// Deleted-message carving over a generated full-text index: a database of (by default)
// 1,000,000 messages of which 10% were deleted, made by SQLite. Prints recall (deleted
// messages whose record bytes are still in the file, recovered with the right time,
// text and user), precision (recovered rows that are deleted messages), the rows
// shown under a wrong user, throughput on one core (over the pages walked, and the
// whole file over the time), peak memory of the scan, and where the deleted records
// that were not recovered went.
//
// Usage: bench_recovery [messages (1000000)] [fdbtype 1|2|3 (1)] [folder (a temporary one)] [warm runs (1)]
// With several warm runs, each run's time is printed and the warm figures are those of
// the median run (the file is carved again each time, from the page cache); the rows are
// scored from the first run (every run carves the same rows).
#include "bench/BenchSupport.h"
#include "fixtures/FtsFixtures.h"
#include "messaging/recovery/FtsPageWalker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// VmRSS / VmHWM of this process in KiB.
long statusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Drops the file's pages from the page cache, so the next read comes from the disk.
void evictFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

QString key(qint64 time, const QString &user, const QString &text)
{
    return QString::number(time) + QChar(0x1F) + user + QChar(0x1F) + text;
}

struct Run
{
    FtsCarveOutput out;
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
    long baseKiB = 0;
    bool peakOfScan = false; // false: peakKiB is the process's peak so far
    qint64 progressCalls = 0;
};

Run carve(const FtsScaleDb &db, int fdbtype, const QStringList &users)
{
    malloc_trim(0);
    Run run;
    run.baseKiB = statusKiB("VmRSS:");
    run.peakOfScan = bench::resetPeak();
    FtsCarveInput in;
    in.path = db.path;
    in.fdbtype = fdbtype;
    in.indexRoot = db.indexRoot;
    in.contentRoots = db.contentRoots;
    in.users = users;
    in.progress = [&run](qint64, qint64) {
        ++run.progressCalls;
        return true;
    };
    QElapsedTimer clock;
    const double cpu0 = cpuSeconds();
    clock.start();
    run.out = CarveFtsFile(in);
    run.wall = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = cpuSeconds() - cpu0;
    run.peakKiB = statusKiB("VmHWM:");
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FtsScalePlan plan;
    plan.messages = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    plan.fdbtype = argc > 2 ? QByteArray(argv[2]).toInt() : 1;
    QTemporaryDir temp;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temp.path();
    const QString path = QDir(folder).filePath(QStringLiteral("fts_message.db"));

    QElapsedTimer clock;
    clock.start();
    const FtsScaleDb db = MakeScaledFtsDatabase(path, plan, [](const QString &line) {
        std::printf("  %s\n", qPrintable(line));
        std::fflush(stdout);
    });
    if (!db.ok) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(db.error));
        return 1;
    }
    qint64 intact = 0;
    for (const FtsMessage &m : db.deleted)
        intact += m.bytesIntact;
    std::printf("generated %s: %.1f MB, fdbtype %d, %lld messages (%zu deleted, %lld with their record bytes "
                "still in the file), %d users, in %.1f s\n",
                qPrintable(path), double(db.fileSize) / 1e6, plan.fdbtype, static_cast<long long>(plan.messages),
                db.deleted.size(), static_cast<long long>(intact), int(db.users.size()), double(clock.elapsed()) / 1e3);

    QStringList users;
    for (const FtsUser &u : db.users)
        users << u.name;
    std::sort(users.begin(), users.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });

    const int warmRuns = std::max(1, argc > 4 ? QByteArray(argv[4]).toInt() : 1);
    // Every run carves the same rows: the first run's are kept for the scoring below, the
    // others dropped at once, so that each run starts from the same memory.
    std::vector<Run> warmRunsDone;
    FtsCarveOutput firstOutput;
    for (int i = 0; i < warmRuns; ++i) {
        warmRunsDone.push_back(carve(db, plan.fdbtype, users));
        Run &run = warmRunsDone.back();
        if (i == 0)
            firstOutput = std::move(run.out);
        else
            run.out = FtsCarveOutput();
        if (warmRuns > 1)
            std::printf("warm run %d: %.3f s wall, %.3f s CPU, %.0f MB/s of the file\n", i + 1, run.wall, run.cpu,
                        double(db.fileSize) / 1e6 / run.wall);
    }
    std::sort(warmRunsDone.begin(), warmRunsDone.end(), [](const Run &a, const Run &b) { return a.wall < b.wall; });
    Run warm = std::move(warmRunsDone[warmRunsDone.size() / 2]);
    warmRunsDone.clear();
    warm.out = std::move(firstOutput);
    evictFromCache(path);
    const Run cold = carve(db, plan.fdbtype, users);
    if (!warm.out.opened) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }

    // Scoring: a row is right when its time, text and user are those of a deleted message.
    // A row with the time and text of a deleted message but another user's name is
    // misattributed; one without a name is placed under the unknown contacts.
    QHash<QString, const FtsMessage *> deletedByKey;
    QHash<QString, QString> userByTimeText;
    QHash<qint64, int> deletedTimes;
    for (const FtsMessage &m : db.deleted) {
        const QString user = FtsUserName(db.users, m.userId);
        deletedByKey.insert(key(m.createTime, user, FtsCarvedText(m.text)), &m);
        userByTimeText.insert(key(m.createTime, QString(), FtsCarvedText(m.text)), user);
        deletedTimes[m.createTime]++;
    }
    QSet<QString> recovered;
    QSet<qint64> sameTextOtherUser; // times of rows whose text is right but whose user is not
    qint64 rightRows = 0, misattributed = 0, unknownUser = 0, sameTimeOtherText = 0, noTime = 0;
    for (const RecoveredRow &r : warm.out.rows) {
        const QString k = key(r.createTime, r.userName, r.message);
        const auto user = userByTimeText.constFind(key(r.createTime, QString(), r.message));
        if (deletedByKey.contains(k)) {
            ++rightRows;
            recovered.insert(k);
        } else if (user != userByTimeText.constEnd()) {
            ++(r.userName.isEmpty() ? unknownUser : misattributed);
            sameTextOtherUser.insert(r.createTime);
        } else if (deletedTimes.contains(r.createTime)) {
            ++sameTimeOtherText;
        } else {
            ++noTime;
        }
    }
    int wrongIds = 0;
    for (const auto &[id, user] : warm.out.idMap.entries()) {
        const FtsUser *u = nullptr;
        for (const FtsUser &c : db.users) {
            if (c.name == user)
                u = &c;
        }
        wrongIds += !u || QString::number(u->id) != id;
    }
    qint64 recoveredIntact = 0, lostLongText = 0, lostPastWindow = 0, lostWrongUser = 0, lostOther = 0,
           recoveredElsewhere = 0;
    for (const FtsMessage &m : db.deleted) {
        const bool got = recovered.contains(key(m.createTime, FtsUserName(db.users, m.userId), FtsCarvedText(m.text)));
        if (!m.bytesIntact) {
            recoveredElsewhere += got;
            continue;
        }
        if (got) {
            ++recoveredIntact;
            continue;
        }
        const qsizetype bytes = m.text.toUtf8().size();
        if (sameTextOtherUser.contains(m.createTime))
            ++lostWrongUser;
        else if (bytes * 2 + 13 >= 0x900) // serial type's first byte 0x90 or more
            ++lostLongText;
        else if (bytes > 1000 - 16) // the record is longer than 1000 bytes
            ++lostPastWindow;
        else
            ++lostOther;
    }
    const double recall = intact ? double(recoveredIntact) / double(intact) : 0;
    const double precision = warm.out.rows.empty() ? 0 : double(rightRows) / double(warm.out.rows.size());
    const double fileMb = double(db.fileSize) / 1e6;

    std::printf("id map: %d entries for %d users, %d with an id that is not the user's\n", warm.out.idMap.size(),
                int(db.users.size()), wrongIds);
    std::printf("rows: %zu recovered (%d copies of live records dropped), %lld right, %lld misattributed (a deleted "
                "message's time and text under another user's name), %lld under an unknown contact (no name), "
                "%lld with a deleted message's time but other text, %lld with no deleted message's time\n",
                warm.out.rows.size(), warm.out.droppedLiveCopies, static_cast<long long>(rightRows),
                static_cast<long long>(misattributed), static_cast<long long>(unknownUser),
                static_cast<long long>(sameTimeOtherText), static_cast<long long>(noTime));
    std::printf("recall: %.4f (%lld of %lld deleted records still in the file)\n", recall,
                static_cast<long long>(recoveredIntact), static_cast<long long>(intact));
    std::printf("precision: %.4f (%lld of %zu rows)\n", precision, static_cast<long long>(rightRows),
                warm.out.rows.size());
    std::printf("not recovered although in the file: %lld found only under another or no user, %lld other texts of "
                "1018 bytes or more, %lld other records longer than 1000 bytes, %lld other\n",
                static_cast<long long>(lostWrongUser), static_cast<long long>(lostLongText),
                static_cast<long long>(lostPastWindow), static_cast<long long>(lostOther));
    std::printf("recovered from stale copies although the original cell was overwritten: %lld\n",
                static_cast<long long>(recoveredElsewhere));
    for (const auto &[name, run] : {std::pair<const char *, const Run &>{"warm cache", warm}, {"cold cache", cold}}) {
        const double readMb = double(run.out.pagesRead) * double(plan.pageSize) / 1e6;
        std::printf("%s: %.3f s wall, %.3f s CPU; pages walked: %lld (%.1f MB), %.0f MB/s read (wall), %.0f MB/s "
                    "read (CPU); whole file (%.1f MB) / wall time: %.0f MB/s; %lld progress calls; %s %ld KiB "
                    "(RSS before the scan %ld KiB, growth %ld KiB)\n",
                    name, run.wall, run.cpu, static_cast<long long>(run.out.pagesRead), readMb, readMb / run.wall,
                    readMb / run.cpu, fileMb, fileMb / run.wall, static_cast<long long>(run.progressCalls),
                    run.peakOfScan ? "peak RSS of the scan" : "peak RSS of the process so far", run.peakKiB, run.baseKiB, run.peakKiB - run.baseKiB);
    }
    return 0;
}
