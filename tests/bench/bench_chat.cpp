// The chat window on a large account: how long until the friend list is on
// screen, and the peak memory, next to the time SQLite alone takes for the same
// queries (the contact query, then a message count and a last-message time per
// contact).
//
// Usage:
//   bench_chat [--chats N] [--messages N] [--largest N] [--kind 1|2|3] [--contact-db]
//              [--backup FOLDER] [--no-window]
//       generates the account (3,000 chats, 1,000,000 messages, the largest chat
//       200,000, unless told otherwise) in a temporary folder, or uses FOLDER, and
//       measures.
//   bench_chat --make-backup PARENT [same generation options] [--udid HEX40] [--media-chats N]
//       only generates the backup into PARENT/<udid>/ and prints its folder; the
//       first N chats (20 unless told otherwise) get picture and voice files.
#include "bench/BenchSupport.h"
#include "common/PageBridge.h"
#include "data/BackupNaming.h"
#include "data/TDM.h"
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

#include <cstdio>
#include <sqlite3.h>

using bench::argValue;
using bench::peakRssKiB;

namespace {

// The friend list's queries straight through SQLite, as the program runs them.
struct SqliteOnly {
    double ms = 0;
    int listed = 0;
};

SqliteOnly sqliteAlone(const QString &mmPath)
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
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(meslocalid) as ct from \"Chat_" + key + "\"", -1, &st, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(st);
            continue;
        }
        const qint64 count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_finalize(st);
        if (count <= 0)
            continue;
        sqlite3_prepare_v2(db, "select CreateTime from \"Chat_" + key + "\" order by CreateTime desc limit 1", -1,
                           &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            ++r.listed;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    r.ms = double(clock.nsecsElapsed()) / 1e6;
    return r;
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
        const auto made = fixtures::generateScaleAccount(spec, makeInto);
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

    const SqliteOnly alone = sqliteAlone(mmPath);
    std::printf("SQLite alone (contact query + count + last time per contact): %.1f ms, %d chats\n", alone.ms,
                alone.listed);

    clock.restart();
    const FriendList list = BuildFriendList(dm, {backpath, scan.manifestMode, account, QStringLiteral("Vexorin")});
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;
    dm.UniMM.close();
    dm.UniContact.close();
    std::printf("friend list built (queries and entries, no page): %.1f ms, %d chats, %d picture jobs\n", buildMs,
                int(list.entries.size()), int(list.downloadJobs.size()));
    std::printf("peak RSS of the process so far (generation and the list): %ld KiB\n", peakRssKiB());

    if (args.contains(QStringLiteral("--no-window")))
        return list.entries.size() == alone.listed ? 0 : 1;

    // The window with its real pages: from show() until the page holds every row.
    auto *form = new TWeChatForm(nullptr, backpath, &dm);
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().recData = [](const QString &, const QString &, int) {};
    form->Hooks().recoveryDelayMs = 0;
    form->resize(1012, 689);
    clock.restart();
    form->show();
    int rows = 0;
    QElapsedTimer limit;
    limit.start();
    while (rows < list.entries.size() && limit.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (form->Chromium1()->LoadFlag() == PageBridge::FlagLoaded)
            rows = form->Chromium1()->RunJSWait(QStringLiteral("document.querySelectorAll('.row').length")).toInt();
    }
    const double shownMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("friend list shown in the window (accounts, queries, %d rows in the page): %.1f ms\n", rows, shownMs);
    std::printf("peak RSS of the process so far (generation, list and the window): %ld KiB\n", peakRssKiB());
    QPointer<TWeChatForm> closing(form);
    form->close();
    for (limit.restart(); closing && limit.elapsed() < 5000;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return rows == list.entries.size() ? 0 : 1;
}
