// The contacts window on a large account: how long the contact list takes until it is shown
// and how long the contact recovery takes, with peak memory, each beside what SQLite alone
// takes for the same reads.
//
//   bench_contacts [--contacts N] [--chats N] [--deleted N] [--strangers N] [--kind K]
//                  [--backup FOLDER] [--no-window]
//       generates the scale account (by default 5,000 contacts of which 3,000 have a chat,
//       a session file per chat, 500 deleted contacts and 500 strangers) unless --backup
//       names one, then measures.
//   bench_contacts --make-backup PARENT [--sample] [same generation options] [--udid HEX40]
//       only generates the backup into PARENT/<udid>/ and prints its folder; --sample writes
//       a small backup of three accounts instead: two with live, deleted and stranger contacts,
//       one whose only contact was deleted.
#include "bench/BenchSupport.h"
#include "common/JsArg.h"
#include "common/PageBridge.h"
#include "common/WebPageBridge.h"
#include "data/ContactBlob.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/ContactsAccount.h"
#include "fixtures/MessagingDbBuilder.h"
#include "fixtures/ScaleAccount.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/contacts/ContactList.h"
#include "messaging/contacts/ContactRecovery.h"
#include "messaging/contacts/WeChatLXRForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <sqlite3.h>

using bench::argValue;
using bench::peakRssKiB;

namespace {

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

sqlite3 *openImmutable(const QString &path)
{
    sqlite3 *db = nullptr;
    // The path becomes a file URI through QUrl, so spaces and non-ASCII characters are escaped,
    // and immutable=1 makes SQLite read the file without locking it or checking it for changes.
    const QByteArray uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8() + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here before
        // returning null.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The rows of one query with every column read (blobs decoded as the program decodes them);
// -1 on failure.
int readAll(sqlite3 *db, const char *sql, bool decodeBlobs)
{
    sqlite3_stmt *st = nullptr;
    // A failed prepare, for example a table missing in this database, returns -1 before any row is
    // counted.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return -1;
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        // The column count is taken again on every pass, so every column of every row is visited.
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const void *b = sqlite3_column_blob(st, c);
            const int n = sqlite3_column_bytes(st, c);
            // When decodeBlobs is set, every non-empty value, text as well as blob, is parsed by
            // ContactBlob; the field count is thrown away because only the cost of decoding is
            // measured.
            if (decodeBlobs && b && n > 0)
                (void)ContactBlob(QByteArray::fromRawData(static_cast<const char *>(b), n)).fieldCount();
        }
    }
    sqlite3_finalize(st);
    return rows;
}

// The sample of --sample (see the top of this file).
QString makeSample(const QString &parent, const QString &udid)
{
    // An empty udid leaves the builder with its own; otherwise the folder is named after the given
    // one.
    fixtures::BackupBuilder b(parent);
    if (!udid.isEmpty())
        b.setUdid(udid);
    // work lives until the function returns, so the staged database files still exist when build
    // runs at its end.
    QTemporaryDir work;
    const auto first = fixtures::AddContactsAccount(b, work.filePath(QStringLiteral("a")));
    fixtures::ContactsAccountOptions o;
    o.userName = QStringLiteral("wxid_second88");
    o.nickname = QStringLiteral("第二个帐号✨");
    fixtures::AddContactsAccount(b, work.filePath(QStringLiteral("b")), o);
    // A third account whose only contact was deleted: the list says it has none.
    const QString lonely = fixtures::Md5OfName(QStringLiteral("wxid_lonely"));
    fixtures::MmDbBuilder mm;
    fixtures::FriendRow gone;
    gone.userName = QStringLiteral("wxid_gone");
    gone.nickname = QStringLiteral("走了的人");
    // With type 2 the row drops out of the list query (2 & 1 is 0) but matches the deleted-rows
    // query ((2 & 1)=0, not 4, not 0), so it counts as deleted.
    gone.type = 2;
    mm.addFriend(gone);
    mm.write(work.filePath(QStringLiteral("lonely.sqlite")));
    b.addFileFromPath(fixtures::kMessagingDomain, QStringLiteral("Documents/") + lonely + QStringLiteral("/DB/MM.sqlite"),
                      work.filePath(QStringLiteral("lonely.sqlite")));
    fixtures::MmSetting s;
    s.userName = QStringLiteral("wxid_lonely");
    s.nickname = QStringLiteral("孤单的帐号");
    b.addFile(fixtures::kMessagingDomain, QStringLiteral("Documents/") + lonely + QStringLiteral("/mmsetting.archive"),
              fixtures::MmSettingArchive(s));
    // A few more pictures in the backup, so the list shows real ones beside the default.
    quint32 colour = 0x3a7bd5;
    for (const auto &c : first.contacts) {
        // Multiplying the previous value each time varies the colour from one picture to the next;
        // the mask keeps the low 24 bits.
        colour = colour * 2654435761u;
        // Each picture is named by the MD5 of its contact's user name under the first account's
        // headImg folder, so it belongs to one of that account's contacts.
        b.addFile(fixtures::kMessagingGroupDomain,
                  QStringLiteral("share/") + first.uid + QStringLiteral("/session/headImg/")
                      + fixtures::Md5OfName(c.userName) + QStringLiteral(".pic"),
                  fixtures::SamplePng(48, colour & 0xffffff));
    }
    // main prints the folder that build returns, and exits with 1 when it is empty.
    return b.build(2);
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareWebEngine();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The list page loaded near the end, frdlist_txl.html, is read from this template folder
    // beside the executable.
    SetTemplatePath(QCoreApplication::applicationDirPath() + QStringLiteral("/template/"));

    fixtures::ScaleAccountSpec spec;
    const int contacts = argValue(args, QStringLiteral("--contacts"), QStringLiteral("5000")).toInt();
    spec.chats = argValue(args, QStringLiteral("--chats"), QStringLiteral("3000")).toInt();
    // Contacts without a chat fill up to --contacts: 5000 minus 3000 gives 2000; when --chats
    // exceeds --contacts this is 0, and the total printed is just the chats.
    spec.friendsWithoutChat = std::max(0, contacts - spec.chats);
    // Ten messages per chat: 3000 chats give 30000 messages.
    spec.messages = spec.chats * 10;
    spec.largest = 100;
    spec.withContactDb = true;
    spec.deletedContacts = argValue(args, QStringLiteral("--deleted"), QStringLiteral("500")).toInt();
    spec.chatSessions = true;
    spec.strangers = argValue(args, QStringLiteral("--strangers"), QStringLiteral("500")).toInt();
    spec.kind = argValue(args, QStringLiteral("--kind"), QStringLiteral("2")).toInt();
    spec.udid = argValue(args, QStringLiteral("--udid"));

    QElapsedTimer clock;
    const QString makeInto = argValue(args, QStringLiteral("--make-backup"));
    // --make-backup only generates and prints the folder, then returns before any measurement.
    if (!makeInto.isEmpty()) {
        QDir().mkpath(makeInto);
        QString folder;
        if (args.contains(QStringLiteral("--sample"))) {
            // The sample ignores every generation option except --udid.
            folder = makeSample(makeInto, spec.udid);
        } else {
            const auto made = fixtures::generateScaleAccount(spec, makeInto);
            folder = made.folder;
            if (folder.isEmpty())
                std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
        }
        if (folder.isEmpty())
            return 1;
        std::printf("%s\n", qPrintable(QDir::toNativeSeparators(folder)));
        return 0;
    }

    // parent holds a generated backup and is deleted when main returns; when --backup is given it
    // stays empty.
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
        std::printf("generated %d contacts (%d with a chat), %d deleted, %d strangers, kind %d, in %.0f ms\n",
                    spec.chats + spec.friendsWithoutChat, spec.chats, spec.deletedContacts, spec.strangers, spec.kind,
                    msSince(clock));
    }
    // Later paths are built by plain concatenation (Manifest.db, the fileID folders), so the
    // folder needs its trailing slash.
    if (!backpath.endsWith(QLatin1Char('/')))
        backpath += QLatin1Char('/');
    std::printf("peak RSS after generation: %ld KiB\n", peakRssKiB());

    TDM dm;
    const AccountList accounts = LoadAccountList(backpath, &dm);
    if (!accounts.found) {
        std::fprintf(stderr, "no account in %s\n", qPrintable(backpath));
        return 1;
    }
    // Only the first account found is measured.
    const QString uid = accounts.people.at(0).WUid;
    // source tells which database holds the contacts and whether it is a contact database, which
    // picks the query below.
    const ContactSource source = AccountContactSource(backpath, accounts.manifestMode, uid);

    // SQLite alone: the list query with its blobs decoded.
    clock.restart();
    sqlite3 *db = openImmutable(source.path);
    // Both forms select rows with an odd type other than 9 and 11, newest user name first; -1 is
    // printed when the database could not be opened.
    const int aloneRows = db ? readAll(db,
                                       source.contactDb
                                           ? "select username,dbContactRemark,dbContactHeadImage,dbContactProfile,"
                                             "dbContactBrand,type from friend where (type & 1)<>0 and type<>4 and "
                                             "type<>11 and type<>9 order by username desc"
                                           : "select Friend.UsrName as username,nickname,sex,ConRemark,ConStrRes2,type "
                                             "from Friend left join Friend_Ext on Friend.UsrName=Friend_Ext.UsrName "
                                             "where (type & 1)<>0 and type<>4 and type<>11 and type<>9 order by "
                                             "Friend.UsrName desc",
                                       true)
                             : -1;
    // sqlite3_close accepts a null handle, so a failed open needs no separate branch.
    sqlite3_close(db);
    std::printf("SQLite alone, contact query with blobs decoded: %.1f ms, %d rows\n", msSince(clock), aloneRows);

    clock.restart();
    // This times only the list's data (query, names, picture jobs); no page is involved.
    const ContactList list = BuildContactList(dm, {backpath, accounts.manifestMode, uid, QStringLiteral("Vexorin")});
    std::printf("contact list built (query, names, pictures, no page): %.1f ms, %d contacts, %d picture jobs\n",
                msSince(clock), int(list.entries.size()), int(list.downloadJobs.size()));
    std::printf("peak RSS after the list: %ld KiB\n", peakRssKiB());

    // SQLite alone for the recovery's reads: the deleted rows and one lookup per session file.
    clock.restart();
    db = openImmutable(source.path);
    // The deleted rows: even types other than 0 and 4, plus types 9, 11 and 8388619; for example
    // type 2 is included and type 1 is not.
    const int deletedAlone = db ? readAll(db,
                                          "select username,dbContactRemark,dbContactHeadImage,dbContactProfile,"
                                          "dbContactBrand,type from friend where ((type & 1)=0 and type <>4 and "
                                          "type<>0) or type=9 or type=8388619 or type=11 order by username desc",
                                          true)
                                : -1;
    int sessionFiles = 0;
    sqlite3_stmt *count = nullptr;
    // If the open or the prepare fails, count stays null and the per-file lookups below are
    // skipped.
    if (db)
        sqlite3_prepare_v2(db, "select count(*) from friend where userName=?", -1, &count, nullptr);
    const QString docs = QStringLiteral("Documents/") + uid + QStringLiteral("/session/data/");
    QStringList sessionPaths;
    {
        sqlite3 *manifest = openImmutable(backpath + QStringLiteral("Manifest.db"));
        sqlite3_stmt *q = nullptr;
        if (manifest && sqlite3_prepare_v2(manifest, "select fileID from Files where relativePath like ?", -1, &q,
                                           nullptr) == SQLITE_OK) {
            // The LIKE pattern is the session folder followed by %, so every file under
            // Documents/<uid>/session/data/ matches.
            const QByteArray like = (docs + QStringLiteral("%")).toUtf8();
            sqlite3_bind_text(q, 1, like.constData(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(q) == SQLITE_ROW) {
                const QString id = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
                // The backup stores each file in a folder named by the first two characters of its
                // fileID: an ID starting with ab lies in backpath/ab/.
                sessionPaths << backpath + id.left(2) + QLatin1Char('/') + id;
            }
        }
        sqlite3_finalize(q);
        sqlite3_close(manifest);
    }
    for (const QString &path : std::as_const(sessionPaths)) {
        QFile f(path);
        // Files that cannot be opened are skipped and left out of the count.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        (void)f.readAll();
        ++sessionFiles;
        if (count) {
            // The same fixed name is bound every time, so each file costs exactly one lookup
            // whatever it contains.
            const QByteArray user = QStringLiteral("wxid_x").toUtf8();
            sqlite3_bind_text(count, 1, user.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_step(count);
            // Resetting lets the same prepared statement run again for the next file.
            sqlite3_reset(count);
        }
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    std::printf("SQLite alone, recovery reads (deleted rows, %d session files read, one lookup each): %.1f ms, "
                "%d deleted rows\n",
                sessionFiles, msSince(clock), deletedAlone);

    clock.restart();
    int shown = 0;
    LxrRecHooks hooks;
    hooks.progressText = [](const QString &) {};
    // Each page script counts as many shown contacts as it holds addWeLXR( calls, since the
    // recovery's rows reach the page only through this hook.
    hooks.pageCalls = [&shown](const QString &script) { shown += script.count(QStringLiteral("addWeLXR(")); };
    // The first run creates the recovery database at rec.path; the second call finds it and only
    // shows the rows, which is what its line reports.
    const LxrRecResult rec = LxrRecData({backpath, uid, accounts.manifestMode, QStringLiteral("Vexorin"), {}}, hooks, &dm);
    std::printf("contact recovery (fresh run): %.1f ms, %d contact rows, %d session rows, %d shown\n", msSince(clock),
                rec.contactRows, rec.sessionRows, shown);
    clock.restart();
    shown = 0;
    LxrRecData({backpath, uid, accounts.manifestMode, QStringLiteral("Vexorin"), {}}, hooks, &dm);
    std::printf("contact recovery (database exists, shown only): %.1f ms, %d shown\n", msSince(clock), shown);
    std::printf("peak RSS after the recovery: %ld KiB\n", peakRssKiB());
    // Removing the database means the next run of this benchmark measures a fresh recovery again.
    QFile::remove(rec.path);

    if (args.contains(QStringLiteral("--no-window")))
        return 0;

    // The window with its real pages: from show() until every contact is a usable row of the
    // list page (in its data, the rows in view drawn).
    auto *form = new TWeChatLXRForm(nullptr, backpath, &dm);
    // Both hooks are no-ops, so the window starts no picture downloads and sends no recovery data
    // while it is timed.
    form->Hooks().postDownload = [](const QString &) {};
    form->Hooks().recData = [](const QString &, const QString &, int) {};
    form->resize(976, 631);
    clock.restart();
    form->show();
    int rows = 0;
    double firstShown = 0;
    QElapsedTimer limit;
    limit.start();
    // Polling ends once the page reports every built entry, or after 600000 ms; each pass handles
    // events for up to 20 ms.
    while (rows < list.entries.size() && limit.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (form->Chromium1()->LoadFlag() == PageBridge::FlagLoaded)
            rows = form->Chromium1()->RunJSWait(QStringLiteral("typeof listCount === 'function' ? listCount() : -1")).toInt();
        // The first poll that sees any row sets the time to first rows, so its precision is one
        // polling pass.
        if (rows > 0 && firstShown == 0)
            firstShown = msSince(clock);
    }
    const double allShown = msSince(clock);
    std::printf("contact list shown in the window (accounts, query, first rows of the page): %.1f ms\n", firstShown);
    std::printf("show to every contact a usable row of the page (%d rows): %.1f ms\n", rows, allShown);
    std::printf("peak RSS with the window: %ld KiB\n", peakRssKiB());
    // The QPointer turns null once the form is destroyed, which ends the wait below early;
    // otherwise it stops after 5 s.
    QPointer<TWeChatLXRForm> closing(form);
    form->close();
    for (limit.restart(); closing && limit.elapsed() < 5000;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // The list page's own time: the built entries sent as the window sends them, until every
    // contact is a usable row.
    {
        // A bare host the size of the list pane shows the list page alone, without the window
        // around it.
        QWidget host;
        host.resize(326, 520);
        host.show();
        WebPageBridge page(&host);
        page.CreateBrowser(&host);
        page.LoadPage(TemplatePath() + QStringLiteral("frdlist_txl.html"));
        page.RunJSWait(QStringLiteral("clear()"));
        // The start mark goes in front of the first list script and the usable mark is sent as one
        // more script, so scripts.size() - 1 is the number of list calls.
        QStringList scripts = ContactListScript(list.entries);
        scripts.first().prepend(bench::kMarkStart);
        scripts << bench::kMarkUsable;
        // The send time is on the epoch clock, so it can be subtracted from the times the page
        // records for its two marks.
        const double sentAt = bench::epochMs();
        page.RunJS(scripts);
        int inPage = 0;
        // Waits until the page holds every entry before asking for the usable mark.
        while (inPage < list.entries.size())
            inPage = page.RunJSWait(QStringLiteral("listCount()")).toInt();
        double usable = 0;
        // The usable time stays 0 until the page has recorded the mark, so it is polled until
        // positive.
        while (usable <= 0)
            usable = bench::usableAt(&page);
        std::printf("list page's own time (%d entries sent until every contact is a usable row): %.1f ms, of which the "
                    "script's way into the page %.1f ms, the page's work %.1f ms (%lld calls)\n",
                    inPage, usable - sentAt, bench::startedAt(&page) - sentAt, usable - bench::startedAt(&page),
                    static_cast<long long>(scripts.size() - 1));
    }

    // The exit code is 0 only if the window reached every contact as a row within the time limit.
    return rows == list.entries.size() ? 0 : 1;
}
