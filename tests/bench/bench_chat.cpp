// The chat window on a large account: how long until the friend list is on
// screen, and the peak memory, next to the time SQLite alone takes for the same
// queries (the contact query, then a message count and a last-message time per
// contact).
//
// Usage:
//   bench_chat [--chats N] [--messages N] [--largest N] [--kind 1|2|3] [--contact-db]
//              [--backup FOLDER] [--no-window] [--runs N] [--log]
//       generates the account (3,000 chats, 1,000,000 messages, the largest chat
//       200,000, unless told otherwise) in a temporary folder, or uses FOLDER, and
//       measures. The window is opened --runs times (3 unless told otherwise); each
//       run prints when, after show(), the left browser was created, each page
//       loaded, the list was built and its entries were sent, and when every row was
//       usable (in the page's data, the rows in view drawn: listCount()), with that
//       time over SQLite alone's reads of the same file just before that run;
//       then the list page's own time: the same entries sent again to the loaded page
//       until every row is usable. CPU times are the whole process's (Qt WebEngine runs
//       in it). Last the median of the runs and of their ratios.
//       --log prints the window's log lines with their times.
//   bench_chat --make-backup PARENT [same generation options] [--udid HEX40] [--media-chats N]
//       only generates the backup into PARENT/<udid>/ and prints its folder; the
//       first N chats (20 unless told otherwise) get picture and voice files.
#include "bench/BenchSupport.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/PageBridge.h"
#include "data/BackupNaming.h"
#include "data/TDM.h"
#include "fixtures/SampleBackups.h"
#include "fixtures/ScaleAccount.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/chat/FriendList.h"
#include "messaging/chat/WeChatForm.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QUrl>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>
#include <sqlite3.h>

using bench::argValue;
using bench::peakRssKiB;

namespace {

// The friend list's queries straight through SQLite, as the program runs them.
struct SqliteOnly {
    double ms = 0;
    int listed = 0;
};

SqliteOnly sqliteAlone(const QString &mmPath, bool onePass = false)
{
    SqliteOnly r;
    QElapsedTimer clock;
    clock.start();
    sqlite3 *db = nullptr;
    const QByteArray uri = QUrl::fromLocalFile(mmPath).toString(QUrl::FullyEncoded).toUtf8() + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", uri.constData());
        return r;
    }
    sqlite3_stmt *contacts = nullptr;
    sqlite3_prepare_v2(db,
                       "select Friend.UsrName as username,nickname,sex,ConRemark,ConStrRes2,type from Friend left "
                       "join Friend_Ext on Friend.UsrName=Friend_Ext.UsrName where type<>4 order by Friend.UsrName desc",
                       -1, &contacts, nullptr);
    QStringList users;
    while (sqlite3_step(contacts) == SQLITE_ROW)
        users << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(contacts, 0)));
    sqlite3_finalize(contacts);
    for (const QString &u : users) {
        const QByteArray key = QCryptographicHash::hash(u.toUtf8(), QCryptographicHash::Md5).toHex();
        const QByteArray table = "\"Chat_" + key + "\"";
        sqlite3_stmt *st = nullptr;
        if (onePass) {
            // The count and the last time in one statement.
            if (sqlite3_prepare_v2(db, "select count(meslocalid),max(CreateTime) from " + table, -1, &st, nullptr)
                    == SQLITE_OK
                && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) > 0
                && sqlite3_column_type(st, 1) != SQLITE_NULL)
                ++r.listed;
            sqlite3_finalize(st);
            continue;
        }
        if (sqlite3_prepare_v2(db, "select count(meslocalid) as ct from " + table, -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            continue;
        }
        const qint64 count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_finalize(st);
        if (count <= 0)
            continue;
        sqlite3_prepare_v2(db, "select CreateTime from " + table + " order by CreateTime desc limit 1", -1, &st,
                           nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            ++r.listed;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    r.ms = double(clock.nsecsElapsed()) / 1e6;
    return r;
}

// Process CPU time in milliseconds (Qt WebEngine runs in this process: the page's
// work is counted too).
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One opening of the chat window, milliseconds since show() (wall), and the CPU
// time of the whole process over the same span.
struct WindowRun {
    double created = 0;      // the left browser exists
    double loaded1 = 0;      // the left page is loaded
    double loaded2 = 0;      // the right page is loaded
    double built = 0;        // the list is built (the worker's log line), entries not yet sent
    double sent = 0;         // every entry handed to the page
    double firstRows = 0;    // the first rows (those in view) are in the page
    double shown = 0;        // every row usable
    double cpu = 0;
    double pageAlone = 0;    // the list page's own time: the same entries sent again to the loaded page,
                             // until every row is usable
    double pageAloneCpu = 0;
    double pageWay = 0;      // of pageAlone, the script's way into the page (until it began to run)
    QString inPage;          // timed by the page: clear / entries taken in / drawn and laid out
    int rows = 0;
};

// The rows of the list page that are usable: in its data, and drawn where in view
// (-1 while a draw is due).
int pageRows(PageBridge *page)
{
    return page->RunJSWait(QStringLiteral("typeof listCount === 'function' ? listCount() : -1")).toInt();
}

WindowRun openWindow(const QString &backpath, TDM &dm, int expected, bool printLog)
{
    WindowRun r;
    QElapsedTimer clock;
    auto *form = new TWeChatForm(nullptr, backpath, &dm);
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().recData = [](const QString &, const QString &, int) {};
    form->Hooks().recoveryDelayMs = 0;
    form->resize(1012, 689);
    auto at = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
    QObject::connect(form->Chromium1(), &PageBridge::created, form, [&r, at] { r.created = at(); });
    QObject::connect(form->Chromium1(), &PageBridge::loadingEnded, form, [&r, at] { r.loaded1 = at(); });
    QObject::connect(form->Chromium2(), &PageBridge::loadingEnded, form, [&r, at] { r.loaded2 = at(); });
    // The worker's log lines mark the end of the reads and of the page calls.
    std::atomic<qint64> built{0}, sent{0};
    SetLogSink([&clock, &built, &sent, printLog](int, const QString &text) {
        if (printLog)
            std::printf("  %8.1f ms  %s\n", double(clock.nsecsElapsed()) / 1e6, qPrintable(text));
        if (text.startsWith(QLatin1String("[WeChat][CreatFrdList] while End")))
            built = clock.nsecsElapsed();
        else if (text.startsWith(QLatin1String("[WeChat][CreatFrdList] GetHeadPic End")))
            sent = clock.nsecsElapsed();
    });
    const double cpu0 = cpuMs();
    clock.start();
    form->show();
    QElapsedTimer limit;
    limit.start();
    while (r.rows < expected && limit.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (form->Chromium1()->LoadFlag() == PageBridge::FlagLoaded)
            r.rows = pageRows(form->Chromium1());
        if (r.rows > 0 && r.firstRows == 0)
            r.firstRows = at();
    }
    r.shown = at();
    r.cpu = cpuMs() - cpu0;
    SetLogSink(nullptr);
    r.built = double(built.load()) / 1e6;
    r.sent = double(sent.load()) / 1e6;

    // The page's share alone: the same entries again, as the window sends them.
    const FriendList list = BuildFriendList(dm, {backpath, form->ManifestMode(), form->WPer().value(0),
                                                 form->Hooks().appEnName});
    dm.UniMM.close();
    dm.UniContact.close();
    const QStringList scripts = FriendListScript(list.entries);
    QStringList timed = scripts;
    timed.first().prepend(bench::kMarkStart);
    timed << bench::kMarkUsable;
    form->Chromium1()->RunJSWait(QStringLiteral("clear()"));
    const double pageCpu0 = cpuMs();
    const double sentAt = bench::epochMs();
    form->Chromium1()->RunJS(timed);
    int rows = 0;
    while (rows < expected && limit.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        rows = pageRows(form->Chromium1());
    }
    r.pageAloneCpu = cpuMs() - pageCpu0;
    double usable = 0;
    while (usable <= 0 && limit.elapsed() < 600000)
        usable = bench::usableAt(form->Chromium1());
    r.pageAlone = usable - sentAt;
    r.pageWay = bench::startedAt(form->Chromium1()) - sentAt;
    // Inside the page, timed by the page: the entries taken in as rows, then the draw
    // (ser('') draws at once) and its layout.
    QString split = QStringLiteral("(function(){var t0=performance.now();clear();var t1=performance.now();")
        + scripts.join(QLatin1Char(';'));
    split += QStringLiteral(";var t2=performance.now();ser('');"
                            "document.body.getBoundingClientRect();var t3=performance.now();"
                            "return [t1-t0,t2-t1,t3-t2].map(function(x){return x.toFixed(1)}).join(' / ');})()");
    r.inPage = form->Chromium1()->RunJSWait(split).toString();

    QPointer<TWeChatForm> closing(form);
    form->close();
    for (limit.restart(); closing && limit.elapsed() < 5000;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return r;
}

void printRun(const QString &label, const WindowRun &r, double sqliteMs)
{
    std::printf("%s: show to every row usable %.1f ms = %.2fx SQLite alone (CPU %.1f ms), first rows %.1f | browser "
                "created %.1f, left page loaded %.1f, right page loaded %.1f, list built %.1f, entries sent %.1f | list "
                "page's own time (entries sent until every row usable) %.1f ms (the script's way into the page %.1f), "
                "CPU %.1f ms%s%s\n",
                qPrintable(label), r.shown, r.shown / sqliteMs, r.cpu, r.firstRows, r.created, r.loaded1, r.loaded2,
                r.built, r.sent, r.pageAlone, r.pageWay, r.pageAloneCpu,
                r.inPage.isEmpty() ? "" : " | in the page: clear / entries taken in / drawn and laid out ms ",
                qPrintable(r.inPage));
}

WindowRun medianRun(QList<WindowRun> runs)
{
    WindowRun m;
    auto median = [&runs](double WindowRun::*field) {
        std::vector<double> v;
        for (const WindowRun &r : runs)
            v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (double WindowRun::*f : {&WindowRun::created, &WindowRun::loaded1, &WindowRun::loaded2, &WindowRun::built,
                                 &WindowRun::sent, &WindowRun::firstRows, &WindowRun::shown, &WindowRun::cpu, &WindowRun::pageAlone,
                                 &WindowRun::pageAloneCpu, &WindowRun::pageWay})
        m.*f = median(f);
    return m;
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
    spec.kind = argValue(args, QStringLiteral("--kind"), QStringLiteral("2")).toInt();
    spec.withContactDb = args.contains(QStringLiteral("--contact-db"));
    spec.udid = argValue(args, QStringLiteral("--udid"));
    // A backup made for trying the program also gets pictures and voice notes.
    spec.mediaChats = argValue(args, QStringLiteral("--media-chats"),
                               args.contains(QStringLiteral("--make-backup")) ? QStringLiteral("20") : QStringLiteral("0"))
                          .toInt();

    QElapsedTimer clock;
    const QString makeInto = argValue(args, QStringLiteral("--make-backup"));
    if (!makeInto.isEmpty()) {
        QDir().mkpath(makeInto);
        clock.start();
        const auto made = fixtures::MakeSampleChatBackup(spec, makeInto);
        if (made.folder.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
            return 1;
        }
        std::printf("%s\n", qPrintable(QDir::toNativeSeparators(made.folder)));
        std::fprintf(stderr, "generated %d chats, %lld messages in %lld ms\n", made.chats,
                     static_cast<long long>(made.messages), static_cast<long long>(clock.elapsed()));
        return 0;
    }

    QTemporaryDir parent;
    QString backpath = argValue(args, QStringLiteral("--backup"));
    if (backpath.isEmpty()) {
        clock.start();
        const auto made = fixtures::generateScaleAccount(spec, parent.path());
        if (made.folder.isEmpty()) {
            std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
            return 1;
        }
        backpath = made.folder;
        std::printf("generated %d chats, %lld messages (kind %d) in %lld ms\n", made.chats,
                    static_cast<long long>(made.messages), spec.kind, static_cast<long long>(clock.elapsed()));
    }
    if (!backpath.endsWith(QLatin1Char('/')))
        backpath += QLatin1Char('/');
    std::printf("peak RSS of the process so far (generation): %ld KiB\n", peakRssKiB());

    // Accounts, then the friend list without pages.
    TDM dm;
    const AccountScan scan = ScanAccounts(backpath, &dm);
    if (!scan.found) {
        std::fprintf(stderr, "no account in %s\n", qPrintable(backpath));
        return 1;
    }
    QString job;
    const TWeChatPerson account = ReadAccount(backpath, scan.manifestMode, scan.ids.at(0), 0, job);
    const QString mmPath = BackupFilePath(backpath, kMessagingDomain,
                                          QStringLiteral("Documents/") + account.WUid + QStringLiteral("/DB/MM.sqlite"),
                                          scan.manifestMode);

    bench::countFrom();
    const SqliteOnly alone = sqliteAlone(mmPath);
    bench::countTo("sqlite-alone");
    std::printf("SQLite alone (contact query + count + last time per contact), first read: %.1f ms, %d chats\n", alone.ms,
                alone.listed);
    bench::countFrom();
    const SqliteOnly onePass = sqliteAlone(mmPath, true);
    bench::countTo("sqlite-alone-one-pass");
    std::printf("SQLite alone, count and last time in one statement per contact: %.1f ms, %d chats\n", onePass.ms,
                onePass.listed);

    clock.restart();
    const AccountList accounts = LoadAccountList(backpath, &dm);
    std::printf("accounts loaded (what the window does before the list): %.1f ms, %d accounts\n",
                double(clock.nsecsElapsed()) / 1e6, int(accounts.people.size()));
    dm.UniManifest.close();

    bench::countFrom();
    clock.restart();
    const FriendList list = BuildFriendList(dm, {backpath, scan.manifestMode, account, QStringLiteral("Vexorin")});
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;
    bench::countTo("list-built");
    dm.UniMM.close();
    dm.UniContact.close();
    std::printf("friend list built (queries and entries, no page): %.1f ms, %d chats, %d picture jobs\n", buildMs,
                int(list.entries.size()), int(list.downloadJobs.size()));
    clock.restart();
    const QStringList listScripts = FriendListScript(list.entries);
    qsizetype listChars = 0;
    for (const QString &s : listScripts)
        listChars += s.size();
    std::printf("the list page's scripts made (%lld characters in %lld calls): %.1f ms\n",
                static_cast<long long>(listChars), static_cast<long long>(listScripts.size()),
                double(clock.nsecsElapsed()) / 1e6);
    std::printf("peak RSS of the process so far (generation and the list): %ld KiB\n", peakRssKiB());

    if (args.contains(QStringLiteral("--no-window")))
        return list.entries.size() == alone.listed ? 0 : 1;

    const int runs = std::max(1, argValue(args, QStringLiteral("--runs"), QStringLiteral("3")).toInt());
    // Each window run right after SQLite alone's reads of the same (cached) file, so that
    // the ratio compares the two under the same load of the machine.
    QList<WindowRun> done;
    std::vector<double> aloneMs, ratios;
    for (int i = 0; i < runs; ++i) {
        aloneMs.push_back(sqliteAlone(mmPath).ms);
        const WindowRun r = openWindow(backpath, dm, int(list.entries.size()), args.contains(QStringLiteral("--log")));
        if (r.rows != list.entries.size()) {
            std::fprintf(stderr, "run %d: %d rows in the page, %d expected\n", i + 1, r.rows, int(list.entries.size()));
            return 1;
        }
        printRun(QStringLiteral("run %1 (SQLite alone just before: %2 ms)").arg(i + 1).arg(aloneMs.back(), 0, 'f', 1), r,
                 aloneMs.back());
        ratios.push_back(r.shown / aloneMs.back());
        done << r;
    }
    std::sort(aloneMs.begin(), aloneMs.end());
    std::sort(ratios.begin(), ratios.end());
    printRun(QStringLiteral("median (SQLite alone's median %1 ms)").arg(aloneMs[aloneMs.size() / 2], 0, 'f', 1),
             medianRun(done), aloneMs[aloneMs.size() / 2]);
    std::printf("show to every row usable over SQLite alone just before, per run: median %.2fx (%.2fx to %.2fx)\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
    std::printf("SQLite alone again (after the windows): %.1f ms; one statement per contact %.1f ms\n",
                sqliteAlone(mmPath).ms, sqliteAlone(mmPath, true).ms);
    std::printf("peak RSS of the process so far (generation, list and the windows): %ld KiB\n", peakRssKiB());
    return 0;
}
