// The phone-data windows on a large phone (100,000 SMS in 2,000 conversations, 5,000
// persons, 50,000 calls, 2,000 notes): for each window the time from its creation
// until its list page shows every row, and for the SMS window the time to show the
// first and the last page of the largest conversation, each beside the time SQLite
// alone takes for the same statements; then the peak memory.
//
// Usage:
//   bench_phonedata [--messages N] [--conversations N] [--largest N] [--persons N]
//                   [--calls N] [--notes N] [--backup FOLDER]
//       generates the phone in a temporary folder (or uses FOLDER) and measures it.
//   bench_phonedata --export [SIZES] [--keep FOLDER]
//       the SMS export of one conversation of each size (default 25000,200000 messages)
//       to XLSX and to HTML: messages per second of each beside SQLite alone (the
//       export's count and row statement stepped, every column read, nothing written),
//       then the time from setting the cancel flag to the job's end, halfway through and
//       while SQLite sorts the thread.
//       With --keep the whole exports stay in FOLDER/<size>/ (to compare two builds).
//   bench_phonedata --make-backup PARENT [same generation options] [--udid HEX40] [--sample]
//       only generates the backup into PARENT/<udid>/ and prints its folder; --sample
//       writes the small phone of the tests instead (every case the windows handle).
#include "bench/BenchSupport.h"
#include "common/PageBridge.h"
#include "data/TDM.h"
#include "fixtures/PhoneData.h"
#include "fixtures/SampleBackups.h"
#include "phonedata/CallHisForm.h"
#include "phonedata/MemoForm.h"
#include "phonedata/PhoneAddrForm.h"
#include "phonedata/PhoneDb.h"
#include "phonedata/SMSForm.h"
#include "phonedata/SmsData.h"
#include "phonedata/SmsExport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <thread>

using bench::argValue;
using bench::peakRssKiB;

namespace {

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Statements straight through SQLite (read-only, immutable), every column of every row
// read as text; the milliseconds.
double sqliteAlone(const QString &path, const QStringList &statements, int *rows = nullptr)
{
    sqlite3 *db = nullptr;
    QElapsedTimer t;
    t.start();
    sqlite3_open_v2(ImmutableUri(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    int n = 0;
    for (const QString &sql : statements) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
            continue;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                (void)sqlite3_column_text(st, c);
            ++n;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (rows)
        *rows = n;
    return msSince(t);
}

int pageCount(PageBridge *page, const QString &selector)
{
    return page->RunJSWait(QStringLiteral("document.querySelectorAll('%1').length").arg(selector)).toInt();
}

// Opens a window, waits until its list page holds rows and has stopped growing; the ms.
template <class Form>
double timeList(Form *&form, const QString &backpath, TDM &dm, int *rows)
{
    QElapsedTimer t;
    t.start();
    form = new Form(nullptr, backpath, &dm);
    form->resize(1012, 689);
    form->show();
    int last = -1;
    QElapsedTimer still;
    waitUntil([&] {
        if (!form->Chromium1()->IsCreated() || form->Chromium1()->LoadFlag() != PageBridge::FlagLoaded)
            return false;
        const int n = form->Chromium1()->RunJSWait(QStringLiteral("typeof phoneListCount === 'function' ? phoneListCount() : 0")).toInt();
        if (n != last) {
            last = n;
            still.start();
            return false;
        }
        return n > 0 && !form->Busy() && still.elapsed() > 150;
    });
    *rows = last;
    return msSince(t) - 150;
}

// ---- The SMS export ------------------------------------------------------------------

double secondsSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// The export's count and then its row statement of handle 1 straight through SQLite,
// each column read as the export reads it (numbers, text, the blob); nothing written.
// The seconds of each; rows gets the rows stepped.
void smsSqliteAlone(const QString &path, double *countSecs, double *rowSecs, qint64 *rows)
{
    const SqlQuery q = SmsMessageQuery(SmsThread{SmsThread::Handle, 1}, {});
    sqlite3 *db = nullptr;
    sqlite3_open_v2(ImmutableUri(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    const auto run = [&](const QString &sql, bool count) {
        QElapsedTimer t;
        t.start();
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
            return 0.0;
        }
        sqlite3_bind_int64(st, 1, 1);
        qint64 n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!count) {
                (void)sqlite3_column_int64(st, 0);
                (void)sqlite3_column_int64(st, 1);
                (void)sqlite3_column_int64(st, 2);
                (void)sqlite3_column_text(st, 3);
                (void)sqlite3_column_blob(st, 4);
                (void)sqlite3_column_text(st, 5);
                (void)sqlite3_column_int64(st, 6);
            }
            ++n;
        }
        sqlite3_finalize(st);
        if (!count)
            *rows = n;
        return secondsSince(t);
    };
    *countSecs = run(q.countSql, true);
    *rowSecs = run(q.sql, false);
    sqlite3_close(db);
}

ChatExportRequest smsRequest(const QString &backpath, int format, const QString &folder)
{
    ChatExportRequest r;
    r.options.format = format;
    r.options.backpath = backpath;
    r.options.chatDbPath = LocatePhoneDbs(backpath).sms;
    r.descriptors = {QStringLiteral("<Wid>1</Wid><Yid>%1</Yid><Rname>%2</Rname>")
                         .arg(QStringLiteral("+8613800000001"), QStringLiteral("最长的会话"))};
    r.folder = folder;
    r.stamp = QStringLiteral("20240101000000000");
    return r;
}

int filesIn(const QString &folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// One export of the conversation; prints messages per second.
bool timeSmsExport(const char *label, const QString &backpath, int format, const QString &folder, qint64 expected)
{
    QDir().mkpath(folder);
    QElapsedTimer t;
    t.start();
    const ChatExportJobResult res = RunSmsExport(smsRequest(backpath, format, folder));
    const double secs = secondsSince(t);
    const qint64 messages = res.chats.value(0).messages;
    std::printf("  %-22s %9lld messages in %7.2f s = %9.0f messages/s  (%.2f us a message, %d pages)%s\n", label,
                static_cast<long long>(messages), secs, double(messages) / secs, secs * 1e6 / double(messages),
                res.chats.value(0).pages, res.ok() && messages == expected ? "" : "  FAILED");
    return res.ok() && messages == expected;
}

// The export on a thread of its own, its cancel flag set (as the window's close does,
// from another thread) once `at` messages are written, or with at 0 once the count is
// reported, while SQLite sorts the thread: the milliseconds from setting the flag to the
// job's end, and whether the folder is left empty.
bool timeSmsCancel(const char *label, const QString &backpath, int format, const QString &folder, qint64 expected,
                   qint64 at)
{
    QDir().mkpath(folder);
    std::atomic<bool> cancel{false};
    std::atomic<qint64> written{-1};
    std::atomic<bool> ended{false};
    ChatExportJobResult res;
    std::thread job([&] {
        res = RunSmsExport(smsRequest(backpath, format, folder),
                           [&](const ChatExportProgress &p) { written.store(p.message); }, &cancel);
        ended.store(true);
    });
    while (written.load() < at && !ended.load())
        QThread::usleep(at == 0 ? 10 : 200);
    QElapsedTimer t;
    t.start();
    cancel.store(true);
    job.join();
    const double ms = msSince(t);
    const int left = filesIn(folder);
    std::printf("  %-22s cancel at %lld of %lld messages: the job ended %.1f ms after the flag; %d entries left in the "
                "folder%s\n",
                label, static_cast<long long>(written.load()), static_cast<long long>(expected), ms, left,
                res.cancelled && left == 0 ? "" : "  FAILED");
    return res.cancelled && left == 0;
}

int benchSmsExport(const QStringList &args)
{
    const int at = int(args.indexOf(QStringLiteral("--export")));
    QString list = args.value(at + 1);
    if (list.isEmpty() || list.startsWith(QLatin1String("--")))
        list = QStringLiteral("25000,200000");
    const QString keep = argValue(args, QStringLiteral("--keep"));
    bool ok = true;
    for (const QString &size : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        fixtures::PhoneScaleSpec spec;
        spec.largest = size.toInt();
        spec.messages = spec.largest + 1000;
        spec.conversations = 2;
        spec.persons = 2;
        spec.calls = 10;
        spec.notes = 2;
        QTemporaryDir parent;
        QElapsedTimer clock;
        clock.start();
        const auto made = fixtures::generatePhoneBackup(spec, parent.path());
        if (made.folder.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
            return 1;
        }
        std::printf("\nSMS export of one conversation of %d messages (generated in %.1f s)\n", spec.largest,
                    double(clock.elapsed()) / 1000.0);
        double countSecs = 0, rowSecs = 0;
        qint64 rows = 0;
        smsSqliteAlone(LocatePhoneDbs(made.folder).sms, &countSecs, &rowSecs, &rows);
        std::printf("  %-22s %9lld messages in %7.2f s = %9.0f messages/s  (count %.2f s, rows %.2f s)\n",
                    "SQLite alone", static_cast<long long>(rows), countSecs + rowSecs,
                    double(rows) / (countSecs + rowSecs), countSecs, rowSecs);
        QTemporaryDir out;
        const QString base = (keep.isEmpty() ? out.path() : keep) + QLatin1Char('/') + size + QLatin1Char('/');
        ok = timeSmsExport("XLSX", made.folder, 1, base + QStringLiteral("xlsx"), spec.largest) && ok;
        ok = timeSmsExport("HTML", made.folder, 0, base + QStringLiteral("html"), spec.largest) && ok;
        for (const qint64 at : {qint64(spec.largest / 2), qint64(0)}) {
            const QString sub = QStringLiteral("/c%1").arg(at);
            ok = timeSmsCancel("XLSX, cancelled", made.folder, 1, out.path() + sub + QStringLiteral("x"), spec.largest, at)
                 && ok;
            ok = timeSmsCancel("HTML, cancelled", made.folder, 0, out.path() + sub + QStringLiteral("h"), spec.largest, at)
                 && ok;
        }
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareWebEngine();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--export")))
        return benchSmsExport(args);
    fixtures::PhoneScaleSpec spec;
    spec.messages = argValue(args, QStringLiteral("--messages"), QString::number(spec.messages)).toInt();
    spec.conversations = argValue(args, QStringLiteral("--conversations"), QString::number(spec.conversations)).toInt();
    spec.largest = argValue(args, QStringLiteral("--largest"), QString::number(spec.largest)).toInt();
    spec.persons = argValue(args, QStringLiteral("--persons"), QString::number(spec.persons)).toInt();
    spec.calls = argValue(args, QStringLiteral("--calls"), QString::number(spec.calls)).toInt();
    spec.notes = argValue(args, QStringLiteral("--notes"), QString::number(spec.notes)).toInt();
    spec.kind = argValue(args, QStringLiteral("--kind"), QStringLiteral("2")).toInt();
    spec.udid = argValue(args, QStringLiteral("--udid"));
    QElapsedTimer clock;

    const QString makeInto = argValue(args, QStringLiteral("--make-backup"));
    if (!makeInto.isEmpty()) {
        QDir().mkpath(makeInto);
        clock.start();
        const fixtures::PhoneScaleResult made =
            fixtures::MakeSamplePhoneBackup(spec, args.contains(QStringLiteral("--sample")), makeInto);
        if (made.folder.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
            return 1;
        }
        std::printf("%s\n", qPrintable(QDir::toNativeSeparators(made.folder)));
        std::fprintf(stderr, "generated the phone in %lld ms\n", static_cast<long long>(clock.elapsed()));
        return 0;
    }

    QTemporaryDir parent;
    QString backpath = argValue(args, QStringLiteral("--backup"));
    if (backpath.isEmpty()) {
        clock.start();
        const auto made = fixtures::generatePhoneBackup(spec, parent.path());
        if (made.folder.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
            return 1;
        }
        backpath = made.folder;
        std::printf("generated %d SMS / %d conversations, %d persons, %d calls, %d notes in %lld ms\n", spec.messages,
                    spec.conversations, spec.persons, spec.calls, spec.notes, static_cast<long long>(clock.elapsed()));
    }
    const PhoneDbPaths paths = LocatePhoneDbs(backpath);
    TDM dm;

    // SQLite alone: the statements each list runs.
    int n = 0;
    const double smsSql = sqliteAlone(
        paths.sms,
        {QStringLiteral("select count(*), m.handle_id, handle.id, max(m.date) from message m left join handle on "
                        "m.handle_id = handle.ROWID where m.handle_id <> 0 group by m.handle_id"),
         QStringLiteral("select count(*) from message m where ifnull(m.handle_id,0) = 0")},
        &n);
    const double bookSql = sqliteAlone(
        paths.addressBook, {QStringLiteral("select f.docid, p.First, p.Last, p.Organization, f.c15Phone from "
                                           "ABPersonFullTextSearch_content f left join ABPerson p on f.docid = p.ROWID")});
    const double thumbSql = sqliteAlone(paths.addressBookImages,
                                        {QStringLiteral("select record_id, data from ABThumbnailImage where format=0")});
    const double callSql = sqliteAlone(paths.callHistory, {QStringLiteral("select Z_PK, ZORIGINATED, ZDURATION, ZDATE, "
                                                                          "ZADDRESS from ZCALLRECORD order by ZDATE desc "
                                                                          "limit 1000")});
    const double notesSql = sqliteAlone(paths.notes, {QStringLiteral("select Z_PK, ZTITLE from ZNOTE group by ZGUID")})
                            + sqliteAlone(paths.noteStore, {QStringLiteral("select ZNOTEDATA, ZTITLE1 from "
                                                                           "ZICCLOUDSYNCINGOBJECT where ZTITLE1 is not null")});

    std::printf("\n%-28s %10s %8s %14s\n", "list shown", "window ms", "rows", "SQLite alone");
    int rows = 0;
    TSMSForm *sms = nullptr;
    const double smsMs = timeList(sms, backpath, dm, &rows);
    std::printf("%-28s %10.0f %8d %11.0f ms  (+ address book %.0f, thumbnails %.0f)\n", "SMS conversations", smsMs,
                rows, smsSql, bookSql, thumbSql);

    // The largest conversation: the first and the last page. SQLite alone: the statements
    // the window runs, the order of the conversation's messages when it opens, then the
    // page's messages by ROWID.
    const QString item = QStringLiteral("<Wid>%1</Wid><Yid></Yid><Rname>x</Rname>").arg(1);
    const SqlQuery q = SmsMessageQuery(SmsThread{SmsThread::Handle, 1}, {});
    QString orderSql = q.orderSql;
    orderSql.replace(QStringLiteral("?1"), QStringLiteral("1"));
    QList<qint64> order;
    {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(ImmutableUri(paths.sms).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, orderSql.toUtf8().constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            order << sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    const auto pageSql = [&](int page) {
        QStringList ids;
        for (qint64 i = qint64(page - 1) * kSmsPageRows; i < std::min<qint64>(order.size(), qint64(page) * kSmsPageRows); ++i)
            ids << QString::number(order.at(i));
        QString sql = q.byRowidSql;
        return sql.replace(QStringLiteral("?1"), QStringLiteral("1"))
            .replace(QStringLiteral("?2"), QStringLiteral("'[") + ids.join(QLatin1Char(',')) + QStringLiteral("]'"));
    };
    for (int pass = 0; pass < 2; ++pass) {
        PageBridge *content = sms->Chromium2();
        content->RunJSWait(QStringLiteral("clear()"));
        QElapsedTimer t;
        t.start();
        int page = 1;
        if (pass == 0) {
            sms->CreatChatMessage(item, 1, true, QStringLiteral("0"));
        } else {
            page = sms->totalpages();
            sms->CreatChatMessage(item, page, false, QStringLiteral("0"));
        }
        const double built = msSince(t);
        waitUntil([&] { return pageCount(content, QStringLiteral(".msg")) > 0; });
        const double shown = msSince(t);
        const double alone = sqliteAlone(paths.sms, pass == 0 ? QStringList{orderSql, pageSql(page)} : QStringList{pageSql(page)});
        std::printf("%-28s %10.0f %8d %11.1f ms  (built %.0f ms, page %d of %d)\n",
                    pass == 0 ? "SMS page, first" : "SMS page, last", shown, pageCount(content, QStringLiteral(".msg")),
                    alone, built, page, sms->totalpages());
    }
    sms->close();

    TphoneAddrForm *addr = nullptr;
    const double addrMs = timeList(addr, backpath, dm, &rows);
    std::printf("%-28s %10.0f %8d %11.0f ms\n", "address book", addrMs, rows, bookSql + thumbSql);
    addr->close();

    TCallHisForm *calls = nullptr;
    const double callMs = timeList(calls, backpath, dm, &rows);
    std::printf("%-28s %10.0f %8d %11.0f ms  (+ address book %.0f)\n", "calls", callMs, rows, callSql, bookSql);
    calls->close();

    TcMemoForm *memo = nullptr;
    const double memoMs = timeList(memo, backpath, dm, &rows);
    std::printf("%-28s %10.0f %8d %11.0f ms\n", "notes", memoMs, rows, notesSql);
    memo->close();

    waitUntil([] { return false; }, 300);
    std::printf("\npeak memory %.0f MB (the browser included)\n", double(peakRssKiB()) / 1024.0);
    return 0;
}
