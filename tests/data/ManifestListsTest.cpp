/*
 * Tests how TDM lists account ids and one account's session files from a backup Manifest.db.
 * makeManifest holds two real accounts and kZeroUid among look-alike rows that differ in length,
 * hex digits, domain, file-or-folder flag, parent folder or suffix. The tests expect only the two
 * hex account folders, and only the session files of the asked account below its session/data
 * folder. Failures return false and close UniManifest; GetUIDlist also leaves its output list as
 * it was. Whether a failure is logged or shown in a box depends on where it happened.
 */
#include "DataTestSupport.h"
#include "data/TDM.h"
#include "fixtures/MessagingDbBuilder.h"
#include "fixtures/SqliteFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace datatest;
using fixtures::kMessagingDomain;
using fixtures::ManifestDbBuilder;

namespace {

const QString kUidA = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90");
const QString kUidB = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
// The tests expect this id neither in the account list nor to yield any session files.
const QString kZeroUid = QStringLiteral("00000000000000000000000000000000");
// Session keys; as the expected paths show, each is split after two characters into
// session/data/<first two>/<rest>.
const QString kKey1 = QStringLiteral("5d41402abc4b2a76b9719d911017c592");
const QString kKey2 = QStringLiteral("7d793037a0760186574b0282f2f435e7");
const QString kKey3 = QStringLiteral("e4da3b7fbbce2345d7772b0674a318d5");

// A manifest with two accounts, the placeholder account, folders that only look
// like accounts, and session files of both accounts among look-alikes.
QString makeManifest()
{
    ManifestDbBuilder b;
    b.addMessagingAccount(kUidA)
        .addMessagingAccount(kUidB, true)
        .addMessagingAccount(kZeroUid)
        // 32 characters, but not hexadecimal: refused.
        .addFolder(kMessagingDomain, QStringLiteral("Documents/0123456789abcdef0123456789abcdeg"))
        .addFolder(kMessagingDomain, QStringLiteral("Documents/0123456789abcdef'or'1'='1'--x123"))
        // Right length, wrong domain / not a folder / not below Documents.
        .addFolder(QStringLiteral("AppDomain-com.example.other"), QStringLiteral("Documents/") + kUidB.toUpper())
        .addFile(kMessagingDomain, QStringLiteral("Documents/ffffffffffffffffffffffffffffffff"))
        .addFolder(kMessagingDomain, QStringLiteral("Library/ffffffffffffffffffffffffffffffff12"))
        .addSessionFile(kUidA, kKey1)
        .addSessionFile(kUidA, kKey2)
        .addSessionFile(kUidB, kKey3)
        .addFolder(kMessagingDomain, QStringLiteral("Documents/") + kUidA + QStringLiteral("/session/data/5d"))
        .addFile(kMessagingDomain, ManifestDbBuilder::SessionFilePath(kUidA, kKey3) + QStringLiteral(".bak"))
        .addFile(QStringLiteral("AppDomain-com.example.other"), ManifestDbBuilder::SessionFilePath(kUidA, kKey3));
    // Each call makes a fresh temp folder, so every test gets its own manifest.
    const QString path = testenv::makeTempDir() + QStringLiteral("/Manifest.db");
    QString error;
    EXPECT_TRUE(b.write(path, &error)) << qPrintable(error);
    return path;
}

// A database with only a Properties table: opening succeeds, but any query on Files fails with "no
// such table".
QString makeManifestWithoutFiles()
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/Manifest.db");
    fixtures::SqliteFile db(path);
    db.exec(QStringLiteral("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)"));
    EXPECT_TRUE(db.ok()) << qPrintable(db.error());
    return path;
}

} // namespace

TEST(AccountList, ListsHexAccountFoldersOnlyAndClosesConnection)
{
    TDM dm;
    LogCapture log;
    QStringList ids;
    ASSERT_TRUE(dm.GetUIDlist(dm.UniManifest, makeManifest(), ids));
    // Sorted before comparing, since the tests do not fix the listing order.
    ids.sort();
    // kUidB sorts first because it starts with '0', before 'a'.
    EXPECT_EQ(ids, (QStringList{kUidB, kUidA}));
    // The connection is closed even after a successful listing.
    EXPECT_FALSE(dm.UniManifest.connected());
    // Refused folders are logged at level 4 with the folder name, unlike query failures, which log
    // at 3.
    EXPECT_TRUE(log.contains(QStringLiteral("4 [DataM][GetUIDlist]refused account folder: 0123456789abcdef0123456789abcdeg")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DataM][GetUIDlist]refused account folder: 0123456789abcdef'or'1'='1'--x123")));
}

// Three points of failure (connect, query, and an empty result when only kZeroUid is present);
// each must return false, keep "kept" in ids, close the connection and show no box with the
// default arguments.
TEST(AccountList, ReportsFailuresAsFalse)
{
    struct Case
    {
        const char *name;
        QString path;
        const char *logged;
    };
    const Case cases[] = {
        {"MissingManifest", testenv::makeTempDir() + QStringLiteral("/Manifest.db"), "3 [DataM][DBConnect][UniManifest]"},
        {"NoFilesTable", makeManifestWithoutFiles(), "3 [DataM][GetUIDlist]no such table: Files"},
        {"NoAccounts", [] {
             const QString p = testenv::makeTempDir() + QStringLiteral("/Manifest.db");
             ManifestDbBuilder().addMessagingAccount(kZeroUid).write(p);
             // nullptr means the log is not checked for this case.
             return p;
         }(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDM dm;
        BoxCapture boxes(dm);
        LogCapture log;
        QStringList ids{QStringLiteral("kept")};
        EXPECT_FALSE(dm.GetUIDlist(dm.UniManifest, c.path, ids));
        EXPECT_EQ(ids, QStringList{QStringLiteral("kept")});
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << qPrintable(log.lines().join('\n'));
        }
        EXPECT_FALSE(dm.UniManifest.connected());
        EXPECT_TRUE(boxes.boxes().isEmpty());
    }
}

// Paths come back relative to the account folder, starting at /session, and only for the account
// asked about.
TEST(SessionList, ListsOneAccountsSessionFilesBelowItsFolder)
{
    const QString manifest = makeManifest();
    TDM dm;
    QStringList files;
    ASSERT_TRUE(dm.GetSessionlist(dm.UniManifest, manifest, kUidA, files));
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("/session/data/5d/41402abc4b2a76b9719d911017c592"),
                                  QStringLiteral("/session/data/7d/793037a0760186574b0282f2f435e7")}));
    EXPECT_FALSE(dm.UniManifest.connected());

    files.clear();
    ASSERT_TRUE(dm.GetSessionlist(dm.UniManifest, manifest, kUidB, files));
    EXPECT_EQ(files, QStringList{QStringLiteral("/session/data/e4/da3b7fbbce2345d7772b0674a318d5")});

    files.clear();
    // kZeroUid has no session files here, so its listing fails with the list still empty.
    EXPECT_FALSE(dm.GetSessionlist(dm.UniManifest, manifest, kZeroUid, files));
    EXPECT_TRUE(files.isEmpty());
}

// Each bad id holds a LIKE wildcard or a quote, or is empty; it is refused with a level-4 log line
// before any session file is listed.
TEST(SessionList, RefusesAccountIdThatIsNot32HexDigits)
{
    const QString manifest = makeManifest();
    // Each would match other accounts' files if it reached the LIKE pattern.
    for (const QString &bad : {QString(32, QLatin1Char('_')), QStringLiteral("%"), kUidA.left(31) + QLatin1Char('%'),
                               kUidA.left(31) + QLatin1Char('\''), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        TDM dm;
        LogCapture log;
        QStringList files;
        EXPECT_FALSE(dm.GetSessionlist(dm.UniManifest, manifest, bad, files, nullptr, true));
        EXPECT_TRUE(files.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("4 [DataM][GetSessionlist]refused account id")));
    }
}

// A connect failure shows a box whatever showErr says; a query failure adds a second box only when
// showErr is true. That gives 1 box, or 2 with showErr.
TEST(SessionList, ConnectFailureAlwaysShowsBoxQueryFailureOnlyWhenAsked)
{
    for (const bool showErr : {false, true}) {
        SCOPED_TRACE(showErr);
        TDM dm;
        BoxCapture boxes(dm);
        LogCapture log;
        QStringList files;
        EXPECT_FALSE(dm.GetSessionlist(dm.UniManifest, testenv::makeTempDir() + QStringLiteral("/Manifest.db"), kUidA,
                                       files, nullptr, showErr));
        ASSERT_EQ(boxes.boxes().size(), 1);
        // The connect box has the feedback lead, a blank line, then the tagged message, as TdmTest
        // also checks.
        EXPECT_TRUE(boxes.boxes()[0].text.contains(QStringLiteral("\n\n[DataM][DBConnect][UniManifest]")));

        EXPECT_FALSE(dm.GetSessionlist(dm.UniManifest, makeManifestWithoutFiles(), kUidA, files, nullptr, showErr));
        // The message echoes the query's own spelling of the table, lowercase "files" here, while
        // GetUIDlist's query logs "Files".
        EXPECT_TRUE(log.contains(QStringLiteral("3 [DataM][GetSessionlist]no such table: files")));
        EXPECT_FALSE(dm.UniManifest.connected());
        const auto shown = boxes.boxes();
        ASSERT_EQ(shown.size(), showErr ? 2 : 1);
        if (showErr) { // the query error without the tag
            EXPECT_EQ(shown[1].text, QStringLiteral("以下为错误信息，您可以截图进行反馈：\n\nno such table: files"));
        }
    }
}
