// The recovery of deleted and stranger contacts: which rows it takes, what it stores and
// shows (newest first), that an existing database is only shown, and that a run that did
// not finish is never taken for a finished one.

#include "messaging/contacts/ContactRecovery.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "fixtures/FtsFixtures.h"
#include "fixtures/HostileFiles.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/chat/FriendList.h"
#include "messaging/contacts/ContactsFixture.h"
#include "messaging/recovery/RecData.h"
#include "messaging/recovery/SessionFileParser.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <unistd.h>

#include <sqlite3.h>

namespace {

// One shown contact, read back from an addWeLXR call.
struct Shown
{
    QString uin, yid, alias, name, logo;
};

QList<Shown> parseCalls(const QStringList &scripts)
{
    static const QRegularExpression call(QStringLiteral(
        "addWeLXR\\(\"([^\"]*)\" , \"([^\"]*)\" , \"([^\"]*)\" , \"([^\"]*)\" ,\"((?:[^\"\\\\]|\\\\.)*)\" \\)"));
    QList<Shown> out;
    for (const QString &s : scripts) {
        auto it = call.globalMatch(s);
        while (it.hasNext()) {
            const auto m = it.next();
            QString logo = m.captured(5);
            logo.replace(QStringLiteral("\\/"), QStringLiteral("/"));
            out << Shown{m.captured(1), m.captured(2), m.captured(3), UrlDecode(m.captured(4)), logo};
        }
    }
    return out;
}

struct RecoveryRun
{
    LxrRecResult result;
    QStringList scripts;
    QStringList jobs;
    QStringList progress;
};

RecoveryRun recover(const contactstest::Backup &b, int kind, std::function<bool()> cancelled = {})
{
    RecoveryRun r;
    TDM dm;
    LxrRecHooks h;
    h.progressText = [&r](const QString &t) { r.progress << t; };
    h.pageCalls = [&r](const QString &s) { r.scripts << s; };
    h.postDownload = [&r](const QString &j) { r.jobs << j; };
    h.cancelled = std::move(cancelled);
    r.result = LxrRecData({b.backpath, b.account.uid, kind, QStringLiteral("Vexorin"), b.account.userName}, h, &dm);
    return r;
}

QStringList users(const QList<Shown> &shown)
{
    QStringList out;
    for (const Shown &s : shown)
        out << s.yid;
    return out;
}

struct Param
{
    int kind;
    bool contactDb;
};

class ContactRecovery : public testing::TestWithParam<Param>
{
};

} // namespace

TEST_P(ContactRecovery, StoresAndShowsDeletedAndStrangerContactsNewestFirst)
{
    fixtures::ContactsAccountOptions o;
    o.withContactDb = GetParam().contactDb;
    const contactstest::Backup b = contactstest::MakeBackup(GetParam().kind, o);
    ASSERT_TRUE(b.error.isEmpty()) << qPrintable(b.error);

    const RecoveryRun r = recover(b, GetParam().kind);
    ASSERT_EQ(r.result.outcome, LxrRecResult::Recovered);
    EXPECT_EQ(r.result.path, LxrRecPathFor(b.backpath, QStringLiteral("Vexorin"), b.account.uid));
    EXPECT_TRUE(QFileInfo(r.result.path).isFile());
    EXPECT_FALSE(QFileInfo::exists(RecDataPartPath(r.result.path)));

    // Contact rows by type (stored in user-name order, descending), then the strangers of the
    // session files; shown the other way round.
    const QStringList contactRows{QStringLiteral("wxid_type9"), QStringLiteral("wxid_type8388619"),
                                  QStringLiteral("wxid_type11"), QStringLiteral("wxid_deleted3"),
                                  QStringLiteral("wxid_deleted2"), QStringLiteral("wxid_deleted1")};
    const QList<Shown> shown = parseCalls(r.scripts);
    QStringList newestFirst;
    if (GetParam().kind != 3) // a plain app folder lists no session files
        newestFirst << QStringLiteral("wxid_stranger2") << QStringLiteral("wxid_stranger1");
    for (auto it = contactRows.crbegin(); it != contactRows.crend(); ++it)
        newestFirst << *it;
    EXPECT_EQ(users(shown), newestFirst);
    EXPECT_EQ(r.result.contactRows, 6);
    EXPECT_EQ(r.result.sessionRows, GetParam().kind == 3 ? 0 : 2);
    EXPECT_EQ(r.result.shown, shown.size());

    auto find = [&shown](const char *user) {
        for (const Shown &s : shown)
            if (s.yid == QLatin1String(user))
                return s;
        return Shown{};
    };
    // Names: nickname, else alias, else the user name; the stranger's name from its file.
    EXPECT_EQ(find("wxid_deleted1").name, QStringLiteral("已删好友王五"));
    EXPECT_EQ(find("wxid_deleted1").alias, QStringLiteral("wangwu"));
    EXPECT_EQ(find("wxid_deleted2").name, QStringLiteral("only_alias"));
    EXPECT_EQ(find("wxid_deleted3").name, QStringLiteral("wxid_deleted3"));
    EXPECT_EQ(find("wxid_deleted3").alias, QStringLiteral("wxid_deleted3"));
    EXPECT_EQ(find("wxid_deleted1").uin, MD5Hex(QStringLiteral("wxid_deleted1")));
    if (GetParam().kind != 3) {
        EXPECT_EQ(find("wxid_stranger1").name, QStringLiteral("陌生人小赵"));
        EXPECT_EQ(find("wxid_stranger1").alias, QStringLiteral("zhao_x"));
        EXPECT_EQ(find("wxid_stranger2").name, QStringLiteral("路人甲🚲"));  // the layout with 18 00 22
        EXPECT_EQ(find("wxid_stranger2").alias, QStringLiteral("wxid_stranger2"));
    }
    // The name reaches the page URL-encoded from its UTF-8 bytes.
    EXPECT_TRUE(r.scripts.join(QString()).contains(QStringLiteral("\"%E5%B7%B2%E5%88%A0%E5%A5%BD%E5%8F%8B")));

    // Pictures: a known address is fetched into the cache, which the stored row names; no
    // address, no download and the default picture.
    const QString cache1 = contactstest::CacheFile(b, QStringLiteral("wxid_deleted1"));
    EXPECT_EQ(find("wxid_deleted1").logo, FileUrl(cache1));
    EXPECT_TRUE(r.jobs.contains(QStringLiteral("http://wx.qlogo.cn/mmhead/ver_1/wxid_deleted1/132|") + cache1
                                + QStringLiteral("|wxid_deleted1|1")))
        << qPrintable(r.jobs.join('\n'));
    EXPECT_EQ(find("wxid_deleted2").logo, QStringLiteral("img/dpic.png"));
    for (const QString &job : r.jobs)
        EXPECT_FALSE(job.contains(QStringLiteral("wxid_deleted2")));

    // A second run only shows what is stored.
    const RecoveryRun again = recover(b, GetParam().kind);
    EXPECT_EQ(again.result.outcome, LxrRecResult::Shown);
    EXPECT_EQ(users(parseCalls(again.scripts)), newestFirst);
    EXPECT_TRUE(again.jobs.isEmpty());
    EXPECT_EQ(again.progress, QStringList{QStringLiteral("(1/1)正在载入删除数据，请耐心等候...")});
}

INSTANTIATE_TEST_SUITE_P(Backups, ContactRecovery,
                         testing::Values(Param{2, true}, Param{1, true}, Param{3, true}, Param{2, false}),
                         [](const testing::TestParamInfo<Param> &p) {
                             return std::string(p.param.kind == 2 ? "ManifestDb" : p.param.kind == 1 ? "Mbdb" : "AppFolder")
                                 + (p.param.contactDb ? "_ContactDb" : "_ChatDb");
                         });

// The program ends during a run: its reads fail from then on, so the run is interrupted
// and leaves nothing a later run could take for a finished one. In a child process, since
// the end of statements cannot be undone.
TEST(ContactRecoveryRuns, ARunTheProgramsEndCutsShortLeavesNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const contactstest::Backup b = contactstest::MakeBackup();
            const QString path = LxrRecPathFor(b.backpath, QStringLiteral("Vexorin"), b.account.uid);
            int asked = 0;
            const RecoveryRun run = recover(b, 2, [&asked] {
                if (++asked == 3)
                    StopAllStatements();
                return false;
            });
            const bool clean = b.error.isEmpty() && run.result.outcome == LxrRecResult::Interrupted
                               && !QFileInfo::exists(path) && !QFileInfo::exists(RecDataPartPath(path));
            std::fprintf(stderr, "outcome %d\n", int(run.result.outcome));
            ::_exit(clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ContactRecoveryRuns, AnUnfinishedRunIsRedoneNeverShown)
{
    const contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    const QString path = LxrRecPathFor(b.backpath, QStringLiteral("Vexorin"), b.account.uid);

    // Cancelled halfway: nothing is left that a later run could take for a finished one.
    int asked = 0;
    const RecoveryRun cancelled = recover(b, 2, [&asked] { return ++asked > 3; });
    EXPECT_EQ(cancelled.result.outcome, LxrRecResult::Interrupted);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(RecDataPartPath(path)));
    EXPECT_TRUE(cancelled.scripts.isEmpty());

    // The temporary file of a run that was killed is replaced, not shown.
    ASSERT_TRUE(testenv::writeFile(RecDataPartPath(path), QByteArray("half a database")));
    const RecoveryRun fresh = recover(b, 2);
    EXPECT_EQ(fresh.result.outcome, LxrRecResult::Recovered);
    EXPECT_EQ(fresh.result.shown, 8);
    EXPECT_FALSE(QFileInfo::exists(RecDataPartPath(path)));

    // The stored rows, in the contact layout.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select userName,uin,yid,alis,bName,signs,dec from RecDatas where yid='wxid_deleted1'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "已删好友王五");
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))),
              MD5Hex(QStringLiteral("wxid_deleted1")));
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)), "wangwu");
    EXPECT_EQ(sqlite3_column_type(st, 4), SQLITE_NULL);
    EXPECT_EQ(sqlite3_column_int(st, 6), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(ContactRecoveryRuns, RefusesABadAccountAndAMissingChatDatabase)
{
    contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    EXPECT_EQ(LxrRecData({b.backpath, QStringLiteral("../x"), 2, QStringLiteral("V"), {}}, {}, &dm).outcome,
              LxrRecResult::BadInput);
    const QString other = fixtures::Md5OfName(QStringLiteral("nobody"));
    const LxrRecResult r = LxrRecData({b.backpath, other, 2, QStringLiteral("V"), {}}, {}, &dm);
    EXPECT_EQ(r.outcome, LxrRecResult::NoChatDb);
    EXPECT_FALSE(QFileInfo::exists(r.path));
    EXPECT_FALSE(QFileInfo::exists(RecDataPartPath(r.path)));
}

// A stranger's session file that is not a plain file of the backup within the size cap
// is skipped: never waited on (a FIFO), never read outside the backup (a link to a session
// file elsewhere), never read past the cap (a session file padded beyond it). The other
// strangers are still listed.
TEST(ContactRecoveryRuns, SessionFilesThatAreNotPlainFilesOfTheBackupAreSkipped)
{
    using fixtures::Hostile;
    const auto sessionOf = [](const char *user) {
        fixtures::SessionFileContent f;
        f.user = QString::fromLatin1(user);
        f.displayName = QStringLiteral("不该出现");
        f.wid = f.user;
        f.sender = f.user;
        f.message = QStringLiteral("hello");
        return fixtures::MakeSessionFile(f);
    };
    const auto padded = [&sessionOf](const char *user, qint64 size) {
        QByteArray bytes = sessionOf(user);
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        return bytes;
    };
    struct Case
    {
        const char *name;
        std::optional<Hostile> kind;   // none: the file is replaced by `bytes`
        QByteArray bytes;              // the file's bytes, or the outside file's for a link
        QString listed;                // the stranger the file names when it is read
        bool read;                     // it is read (and its stranger listed)
    };
    const Case cases[] = {
        {"Fifo", Hostile::Fifo, {}, {}, false},
        {"LinkToASessionFileOutside", Hostile::LinkOutside, sessionOf("wxid_outsider"), "wxid_outsider", false},
        {"LargerThanTheCap", std::nullopt, padded("wxid_oversized", kMaxSessionFileBytes + 1), "wxid_oversized",
         false},
        {"AsLargeAsTheCap", std::nullopt, padded("wxid_atthecap", kMaxSessionFileBytes), "wxid_atthecap", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const contactstest::Backup b = contactstest::MakeBackup();
        ASSERT_TRUE(b.error.isEmpty()) << qPrintable(b.error);
        const QString file = b.backpath
            + fixtures::BackupBuilder::storedPath(
                                 2, fixtures::kMessagingDomain,
                                 fixtures::ManifestDbBuilder::SessionFilePath(
                                     b.account.uid, fixtures::Md5OfName(QStringLiteral("wxid_stranger1"))));
        ASSERT_TRUE(QFileInfo(file).isFile()) << qPrintable(file);
        const QString outside = testenv::makeTempDir() + QStringLiteral("/session");
        if (c.kind) {
            ASSERT_TRUE(testenv::writeFile(outside, c.bytes));
            ASSERT_TRUE(fixtures::PlantHostile(file, *c.kind, outside));
        } else {
            ASSERT_TRUE(testenv::writeFile(file, c.bytes));
        }

        RecoveryRun r;
        EXPECT_TRUE(fixtures::FinishesWithoutWaiting([&] { r = recover(b, 2); }, {file}));
        ASSERT_EQ(r.result.outcome, LxrRecResult::Recovered);
        const QStringList shown = users(parseCalls(r.scripts));
        EXPECT_FALSE(shown.contains(QStringLiteral("wxid_stranger1")));
        EXPECT_TRUE(shown.contains(QStringLiteral("wxid_stranger2")));
        if (!c.listed.isEmpty()) {
            EXPECT_EQ(shown.contains(c.listed), c.read);
        }
        EXPECT_EQ(r.result.sessionRows, c.read ? 2 : 1);
    }
}

// A recovered contact's picture never comes through a link out of the backup: a copy in
// the backup that is such a link is passed over for the download into the cache, and a
// cache file that is a link (or a FIFO) shows the default picture, with no download into
// it.
TEST(ContactRecoveryRuns, PicturesThatAreNoPlainFilesShowTheDefaultPicture)
{
    using fixtures::Hostile;
    for (const Hostile kind : {Hostile::LinkOutside, Hostile::Fifo}) {
        SCOPED_TRACE(fixtures::HostileName(kind));
        const contactstest::Backup b = contactstest::MakeBackup();
        ASSERT_TRUE(b.error.isEmpty()) << qPrintable(b.error);
        const QString outside = testenv::makeTempDir() + QStringLiteral("/picture.png");
        ASSERT_TRUE(testenv::writeFile(outside, QByteArray("\x89PNG\r\n\x1a\n not from this backup")));
        const QString deleted = QStringLiteral("wxid_deleted1");
        const QString stranger = QStringLiteral("wxid_stranger1");
        ASSERT_TRUE(fixtures::PlantHostile(
            ContactPictureInBackup(b.backpath, 2, b.account.uid, fixtures::Md5OfName(deleted)), kind, outside));
        ASSERT_TRUE(fixtures::PlantHostile(contactstest::CacheFile(b, stranger), kind, outside));

        const RecoveryRun r = recover(b, 2);
        ASSERT_EQ(r.result.outcome, LxrRecResult::Recovered);
        const QList<Shown> shown = parseCalls(r.scripts);
        const auto logoOf = [&shown](const QString &user) {
            for (const Shown &s : shown)
                if (s.yid == user)
                    return s.logo;
            return QStringLiteral("<not shown>");
        };
        const QString cache = contactstest::CacheFile(b, deleted);
        EXPECT_EQ(logoOf(deleted), FileUrl(cache));
        EXPECT_EQ(r.jobs.filter(QLatin1Char('|') + cache + QLatin1Char('|')).size(), 1);
        EXPECT_EQ(logoOf(stranger), QStringLiteral("img/dpic.png"));
        EXPECT_TRUE(r.jobs.filter(contactstest::CacheFile(b, stranger)).isEmpty());
    }
}

// The account itself is no stranger, though its chat with itself has a session file and it
// is no row of its contact table; a database stored before it was left out still holds it
// and shows it no more.
TEST(ContactRecoveryRuns, TheAccountItselfIsNeverListed)
{
    const contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    QStringList scripts;
    LxrRecHooks h;
    h.pageCalls = [&scripts](const QString &s) { scripts << s; };

    const LxrRecResult older = LxrRecData({b.backpath, b.account.uid, 2, QStringLiteral("Vexorin"), {}}, h, &dm);
    ASSERT_EQ(older.outcome, LxrRecResult::Recovered);
    ASSERT_TRUE(users(parseCalls(scripts)).contains(b.account.userName));   // the fixture has its session file

    scripts.clear();
    const LxrRecResult shown =
        LxrRecData({b.backpath, b.account.uid, 2, QStringLiteral("Vexorin"), b.account.userName}, h, &dm);
    EXPECT_EQ(shown.outcome, LxrRecResult::Shown);
    EXPECT_FALSE(users(parseCalls(scripts)).contains(b.account.userName));
    EXPECT_EQ(shown.shown, older.shown - 1);
    EXPECT_EQ(parseCalls(scripts).size(), shown.shown);
}
