// Chat pages of a very large chat: the time to build the first, middle and last
// page (queries, row rendering and the page calls), next to the time SQLite alone
// takes for the same statements, the time the page needs to draw a page, and the
// peak memory.
//
// Usage:
//   bench_chatpages [--chats N] [--messages N] [--largest N] [--recovered N]
//                   [--backup FOLDER] [--no-page] [--walk]
//       generates the account (3,000 chats, 1,000,000 messages, the largest chat
//       200,000, unless told otherwise) in a temporary folder, or uses FOLDER (made
//       by bench_chat --make-backup), and measures the largest chat. --recovered N
//       also writes N recovered rows for that chat (default 5,000) and measures the
//       mixed chat (recovered rows first, then live rows). --walk also builds every
//       page in turn and prints the time per page at the start and at the end.
//       "SQLite alone" is the statement the page runs, straight through SQLite: the
//       first page's statement (limit 350, with the page count), and for a later page
//       the fetch of its rows by rowid (the chat's row order, read on a worker while
//       the first page is on screen, is in no page's time).
//       The middle page is the first page change, asked once that order has arrived;
//       the time the read took is printed, and so is a first page change asked at
//       once, before the order is there (it waits for the rest of the read).
//       The recovered rows go into the backup's work folder as the program keeps it
//       (its own "Tmp/", or its folder under ZemravoData/Work); whatever the run made
//       there (the folder, the recovery database) is removed at the end, and a
//       recovery database that was there before is put back.
#include "bench/BenchSupport.h"
#include "common/Jobs.h"
#include "common/PageBridge.h"
#include "common/TextUtils.h"
#include "common/WorkFolder.h"
#include "common/WebPageBridge.h"
#include "data/BackupNaming.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "fixtures/ScaleAccount.h"
#include "messaging/accounts/ChatRowQueries.h"
#include "messaging/chat/ChatPages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>
#include <sqlite3.h>

using bench::argValue;
using bench::peakRssKiB;

namespace {

const QString kOwner = QStringLiteral("wxid_scale_owner");
const QString kLargestChat = QStringLiteral("wxid_scale_00000"); // chat 0 of the scale account

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// One statement straight through SQLite: prepare, bind, step every row reading
// every column as the data module does; returns the milliseconds.
double sqliteAlone(sqlite3 *db, const QString &sql, const QVariantList &params, int *rows)
{
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
        return -1;
    }
    for (int i = 0; i < params.size(); ++i) {
        if (params.at(i).typeId() == QMetaType::QString)
            sqlite3_bind_text(st, i + 1, params.at(i).toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(st, i + 1, params.at(i).toLongLong());
    }
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            (void)sqlite3_column_text(st, c);
        ++n;
    }
    sqlite3_finalize(st);
    if (rows)
        *rows = n;
    return msSince(t);
}

// The page's own statements through SQLite alone: the rows of page `page` fetched by rowid
// from each of their sources, as a page does once the chat's row order is known; without
// an order (the first page), the chat's statement from its first row.
double sqliteAlonePage(sqlite3 *db, const ChatPagingState &state, int page, const QString &table,
                       const QVariantList &params, int *rows)
{
    const qint64 first = qint64(page - 1) * kChatPageSize;
    const ChatRowOrder *order = state.rowOrder.get();
    if (!order || first == 0)
        return sqliteAlone(db, state.chatSql + QStringLiteral(" limit 350 offset ") + QString::number(first), params, rows);
    const qint64 end = std::min<qint64>(first + kChatPageSize, qint64(order->rowids.size()));
    QString ids[2];
    for (qint64 i = first; i < end; ++i) {
        QString &list = ids[order->sources[size_t(i)]];
        list += (list.isEmpty() ? QLatin1Char('[') : QLatin1Char(',')) + QString::number(order->rowids[size_t(i)]);
    }
    double ms = 0;
    *rows = 0;
    for (const auto source : {ChatRowOrder::Live, ChatRowOrder::Recovered}) {
        if (ids[source].isEmpty())
            continue;
        int n = 0;
        ms += sqliteAlone(db, source == ChatRowOrder::Live ? chatrows::kLiveRowsByRowid.arg(table) : chatrows::kRecoveredRowsByRowid,
                          {ids[source] + QLatin1Char(']')}, &n);
        *rows += n;
    }
    return ms;
}

// What a run adds to the work folder, taken away again at its end: the folder itself
// when the run made it, the recovery database it wrote (one that was there before is
// moved aside meanwhile and put back).
struct WorkFolderUse
{
    QString folder;          // "" when no work folder could be had
    QString dataWork;        // the folder that would stand in under ZemravoData/Work
    QString tmp;             // the backup's own "Tmp/"
    bool dataWorkExisted = false;
    bool tmpExisted = false;
    QString recovery;
    QString saved;           // where an earlier recovery database waits

    WorkFolderUse(const QString &backpath, const QString &recoveryName)
        : dataWork(DataWorkFolderFor(backpath)), tmp(backpath + QStringLiteral("Tmp"))
    {
        dataWorkExisted = QFileInfo::exists(dataWork);
        tmpExisted = QFileInfo::exists(tmp);
        folder = BackupWorkFolder(backpath);
        if (folder.isEmpty())
            return;
        recovery = folder + recoveryName;
        if (QFileInfo::exists(recovery)) {
            saved = recovery + QStringLiteral(".bench-saved");
            QFile::remove(saved);
            if (!QFile::rename(recovery, saved))
                saved.clear();
        }
    }
    ~WorkFolderUse()
    {
        if (folder.isEmpty())
            return;
        QFile::remove(recovery);
        if (!saved.isEmpty())
            QFile::rename(saved, recovery);
        if (!dataWorkExisted && QFileInfo::exists(dataWork))
            QDir(dataWork).removeRecursively();
        if (!tmpExisted && QFileInfo::exists(tmp))
            QDir(tmp).removeRecursively();
    }
};

// Writes `count` recovered rows of the chat into the account's recovery database.
bool writeRecovered(const QString &path, const QString &chatKey, int count)
{
    QFile::remove(path); // a fresh database on every run
    TDM dm;
    DbConnection rec(QStringLiteral("UniRec"));
    QString error;
    if (!rec.open(path, &error) || !dm.CreatRecData(rec, 1)) {
        std::fprintf(stderr, "recovery database: %s\n", qPrintable(error));
        return false;
    }
    rec.startTransaction();
    for (int i = 1; i <= count; ++i) {
        const QString text = QStringLiteral("恢复出的消息 %1").arg(i);
        rec.execute(QStringLiteral("insert into RecDatas(TableVer,MesLocalID,CreateTime,Message,Type,Des,uin,dec,rkind,"
                                   "mkey) values(99,?,?,?,1,8,?,1,2,?)"),
                    {i, 1500000000 + i, text, chatKey, MD5HexUtf8(text)}, &error);
    }
    rec.commit();
    rec.close();
    return true;
}

struct PageRun
{
    double builtMs = 0;
    int rows = 0;
    ChatPageResult result;
};

PageRun buildPage(ChatPages &pages, const ChatAccountContext &account, const QString &descriptor, int page,
                  bool reset, ChatPagingState &state)
{
    PageRun r;
    QElapsedTimer t;
    t.start();
    bench::countFrom();
    r.result = pages.showChatPage(account, {descriptor, page, reset, reset ? QStringLiteral("0") : state.fiteTime},
                                  state);
    bench::countTo(qPrintable(QStringLiteral("page %1").arg(page)));
    r.builtMs = msSince(t);
    for (const QString &s : std::as_const(r.result.scripts))
        r.rows += s.startsWith(QLatin1String("CreatChat(")) ? 1 : 0;
    return r;
}

// Draws one page in the real page, the scripts handed over as the chat window does
// (100 calls to a script). Returns the milliseconds from the first call until the
// rows are in the document; *inPageMs is the time the page's own functions took
// (clear() to removeloading()), *layoutMs the layout of the drawn page afterwards.
struct Drawn
{
    double totalMs = 0;
    double inPageMs = 0;
    double layoutMs = 0;
    int shown = 0;
};

Drawn drawPage(WebPageBridge &bridge, const QStringList &scripts)
{
    Drawn d;
    QElapsedTimer t;
    t.start();
    bridge.RunJS(QStringLiteral("window.__t0 = 0"));
    for (qsizetype i = 0; i < scripts.size(); i += 100)
        bridge.RunJS(QStringLiteral("window.__t0 = window.__t0 || performance.now();")
                     + scripts.mid(i, 100).join(QLatin1Char(';')) + QStringLiteral(";window.__t1 = performance.now()"));
    d.shown = bridge.RunJSWait(QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg').length")).toInt();
    d.totalMs = msSince(t);
    d.inPageMs = bridge.RunJSWait(QStringLiteral("window.__t1 - window.__t0")).toDouble();
    d.layoutMs = bridge.RunJSWait(QStringLiteral("var a = performance.now(); document.getElementById('chatPane')"
                                                 ".scrollHeight; performance.now() - a"))
                     .toDouble();
    return d;
}

// Waits until the worker jobs (the row order read while the first page is on screen)
// ended and their results reached this thread; returns the milliseconds waited.
double waitForWorkers()
{
    QElapsedTimer t;
    t.start();
    WorkerPool()->waitForDone();
    QCoreApplication::processEvents();
    return msSince(t);
}

void measureChat(const char *title, ChatPages &pages, const ChatAccountContext &account, const QString &descriptor,
                 sqlite3 *db, const QString &uin, WebPageBridge *bridge, bool walk)
{
    std::printf("\n%s\n", title);
    ChatPagingState state;
    const PageRun first = buildPage(pages, account, descriptor, 1, true, state);
    // The user reads the first page while the worker reads the order of the rows.
    const double orderMs = waitForWorkers();
    const int total = state.totalpages;
    const int middle = std::max(1, (total + 1) / 2);
    const PageRun mid = buildPage(pages, account, descriptor, middle, false, state);
    const PageRun last = buildPage(pages, account, descriptor, std::max(1, total), false, state);
    // A page change asked at once, while the worker still reads the order: the page
    // waits for the rest of that read.
    ChatPagingState quick;
    const PageRun quickFirst = buildPage(pages, account, descriptor, 1, true, quick);
    const PageRun quickChange = buildPage(pages, account, descriptor, middle, false, quick);
    waitForWorkers();

    // SQLite alone: the count that the first page runs, then each page statement.
    const QVariantList params = state.chatSql.contains(QLatin1String("?1")) ? QVariantList{uin} : QVariantList{};
    const QString table = QStringLiteral("\"Chat_") + MD5Hex(kLargestChat) + QLatin1Char('"');
    int n = 0;
    double countMs = 0;
    if (state.chatSql.contains(QLatin1String(" from (select")) || !state.chatSql.contains(QLatin1String("RecDatas")))
        countMs += sqliteAlone(db, QStringLiteral("select count(*) as ct from ") + table, {}, &n);
    if (state.chatSql.contains(QLatin1String("RecDatas")))
        countMs += sqliteAlone(db, QStringLiteral("select count(*) as ct from RecDatas where uin=?1"), params, &n);

    std::printf("  %d pages of 350\n", total);
    std::printf("  %-12s %10s %8s %22s\n", "page", "built ms", "rows", "SQLite alone ms");
    const struct {
        const char *name;
        int page;
        const PageRun &run;
    } runs[] = {{"first", 1, first}, {"middle", middle, mid}, {"last", std::max(1, total), last}};
    for (const auto &r : runs) {
        int rows = 0;
        double alone = sqliteAlonePage(db, state, r.page, table, params, &rows);
        if (r.page == 1)
            alone += countMs;
        std::printf("  %-6s %5d %10.1f %8d %22.1f%s\n", r.name, r.page, r.run.builtMs, r.run.rows, alone,
                    r.page == 1 ? "  (its statement, with the page count)"
                    : &r.run == &mid ? "  (rows by rowid, the first page change)"
                                     : "  (rows by rowid)");
        if (rows != r.run.rows)
            std::printf("  !! SQLite alone read %d rows, the page showed %d\n", rows, r.run.rows);
    }
    std::printf("  row order read on a worker: done %.1f ms after the first page; first page change then "
                "%.1f ms (%.2fx the first page)\n",
                orderMs, mid.builtMs, mid.builtMs / first.builtMs);
    std::printf("  first page change asked at once, before the order is read: %.1f ms after a first page of "
                "%.1f ms (%.2fx)\n",
                quickChange.builtMs, quickFirst.builtMs, quickChange.builtMs / quickFirst.builtMs);
    // Every page in turn, as the next button walks the chat: the time per page stays
    // flat when a page seeks to its rows (it grew with the page's depth when pages
    // skipped the rows before them).
    if (walk && total > 1) {
        QElapsedTimer t;
        t.start();
        const int tenth = std::max(1, total / 10);
        double firstTenth = 0, lastTenth = 0;
        for (int p = 2; p <= total; ++p) {
            const PageRun r = buildPage(pages, account, descriptor, p, false, state);
            if (p <= tenth + 1)
                firstTenth += r.builtMs;
            if (p > total - tenth)
                lastTenth += r.builtMs;
        }
        std::printf("  every page in turn (2..%d): %.0f ms, %.1f ms a page; first tenth %.1f ms a page, "
                    "last tenth %.1f ms a page\n",
                    total, msSince(t), msSince(t) / (total - 1), firstTenth / tenth, lastTenth / tenth);
    }
    if (bridge) {
        for (const auto &[name, run] : {std::pair{"last", &last}, std::pair{"first", &first}}) {
            const Drawn d = drawPage(*bridge, run->result.scripts);
            std::printf("  %s page into wechat.html: %.1f ms (page functions %.1f ms, layout %.1f ms), "
                        "%d messages in the document\n",
                        name, d.totalMs, d.inPageMs, d.layoutMs, d.shown);
        }
    }
    std::printf("  peak RSS of the process so far: %ld KiB\n", peakRssKiB());
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareWebEngine();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    fixtures::ScaleAccountSpec spec;
    spec.chats = argValue(args, QStringLiteral("--chats"), QStringLiteral("3000")).toInt();
    spec.messages = argValue(args, QStringLiteral("--messages"), QStringLiteral("1000000")).toLongLong();
    spec.largest = argValue(args, QStringLiteral("--largest"), QStringLiteral("200000")).toInt();
    const int recovered = argValue(args, QStringLiteral("--recovered"), QStringLiteral("5000")).toInt();

    QTemporaryDir parent;
    QString backpath = argValue(args, QStringLiteral("--backup"));
    QElapsedTimer clock;
    if (backpath.isEmpty()) {
        clock.start();
        const auto made = fixtures::generateScaleAccount(spec, parent.path());
        if (made.folder.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
            return 1;
        }
        backpath = made.folder;
        std::printf("generated %d chats, %lld messages in %lld ms\n", made.chats,
                    static_cast<long long>(made.messages), static_cast<long long>(clock.elapsed()));
        std::printf("peak RSS of the process so far (generation): %ld KiB\n", peakRssKiB());
    }
    if (!backpath.endsWith(QLatin1Char('/')))
        backpath += QLatin1Char('/');

    const QString uid = MD5Hex(kOwner);
    const QString mmPath = BackupFilePath(backpath, QStringLiteral("AppDomain-com.tencent.xin"),
                                          QStringLiteral("Documents/%1/DB/MM.sqlite").arg(uid), GetBackupKind(backpath));
    // The recovered rows go where the program keeps them: the backup's work folder.
    const WorkFolderUse work(backpath, QStringLiteral("Rec_Vexorin_Wechat_") + uid + QStringLiteral("_v9.enc"));
    if (work.folder.isEmpty()) {
        std::fprintf(stderr, "no work folder for %s\n", qPrintable(backpath));
        return 1;
    }
    ChatAccountContext account;
    account.backpath = backpath;
    account.manifestMode = GetBackupKind(backpath);
    account.wuid = uid;
    account.wyid = kOwner;
    account.chatRecPath = work.recovery;
    account.contactDbMark = QStringLiteral("0|") + mmPath;
    const QString chatKey = MD5Hex(kLargestChat);

    sqlite3 *db = nullptr;
    const QByteArray uri = QUrl::fromLocalFile(mmPath).toString(QUrl::FullyEncoded).toUtf8() + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", uri.constData());
        return 1;
    }

    // The page, loaded once; each measured page is drawn into it.
    QWidget host;
    host.resize(700, 650);
    WebPageBridge *bridge = nullptr;
    if (!args.contains(QStringLiteral("--no-page"))) {
        bridge = new WebPageBridge(&host);
        bridge->CreateBrowser(&host);
        bridge->LoadPage(TemplatePath() + QStringLiteral("wechat.html"));
        bridge->RunJSWait(QStringLiteral("1"));
    }

    TDM dm;
    ChatPages pages(&dm);
    const QString liveDescriptor = QStringLiteral("<Yid>%1</Yid><Rname>%1</Rname><count>%2</count><reccount>0</reccount>"
                                                  "<sex>1</sex>")
                                       .arg(kLargestChat)
                                       .arg(spec.largest);
    const bool walk = args.contains(QStringLiteral("--walk"));
    measureChat("largest chat, live rows only", pages, account, liveDescriptor, db, chatKey, bridge, walk);

    if (recovered > 0 && writeRecovered(account.chatRecPath, chatKey, recovered)) {
        sqliteAlone(db, QStringLiteral("ATTACH DATABASE ? AS recdb"), {account.chatRecPath}, nullptr);
        const QString mixed = QStringLiteral("<Yid>%1</Yid><Rname>%1</Rname><count>%2</count><reccount>%3</reccount>"
                                             "<sex>1</sex>")
                                  .arg(kLargestChat)
                                  .arg(spec.largest)
                                  .arg(recovered);
        measureChat(qPrintable(QStringLiteral("largest chat with %1 recovered rows first").arg(recovered)), pages,
                    account, mixed, db, chatKey, bridge, walk);
    }
    sqlite3_close(db);
    if (bridge)
        delete bridge->View();
    std::printf("\npeak RSS of the process: %ld KiB\n", peakRssKiB());
    return 0;
}
