/*
 * Checks how a backup folder's layout is classified and how a domain plus relative path maps to
 * the name a file is stored under. GetBackupKind picks a kind from 0 to 3 by which deciding file
 * is present in the folder. GetBackupFileName and GetBackupFileById turn a domain and path, or an
 * id, into a stored name for that kind. BackupFilePath joins a root folder with that name and
 * gives an empty string when the name cannot be used.
 */
#include "data/BackupNaming.h"

#include "common/Sha1.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
// A folder holding empty files of the given names.
QString folderWith(const QStringList &names)
{
    // Opening each name for writing creates it as a zero-byte file inside a new temporary folder;
    // only the names matter to the classifier.
    const QString dir = testenv::makeTempDir();
    for (const QString &name : names) {
        QFile f(dir + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
    }
    return dir;
}
}

TEST(BackupKind, DecidingFilesByPrecedence)
{
    struct Case { const char *name; QStringList files; int kind; };
    // The precedence is Manifest.db (2) over Manifest.mbdb (1) over LocalInfo.lst or Ksid (3), and
    // 0 when none is present; the lowercase manifest.db case expects 0, so names must match in
    // exact case.
    const Case cases[] = {
        {"Manifest.db wins over Manifest.mbdb", {"Manifest.db", "Manifest.mbdb"}, 2},
        {"Manifest.db wins over app-folder files", {"Ksid", "LocalInfo.lst", "Manifest.db"}, 2},
        {"Manifest.mbdb wins over LocalInfo.lst", {"Manifest.mbdb", "LocalInfo.lst"}, 1},
        {"LocalInfo.lst alone", {"LocalInfo.lst"}, 3},
        {"Ksid alone", {"Ksid"}, 3},
        {"nothing deciding", {"Info.plist", "manifest.db"}, 0},
        {"empty folder", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = folderWith(c.files);
        EXPECT_EQ(GetBackupKind(dir), c.kind);
        // A trailing separator on the folder must not change the result.
        EXPECT_EQ(GetBackupKind(dir + QLatin1Char('/')), c.kind);
    }
    // An empty path and a folder that does not exist both give kind 0 rather than an error.
    EXPECT_EQ(GetBackupKind(QString()), 0);
    EXPECT_EQ(GetBackupKind(testenv::makeTempDir() + QStringLiteral("/missing")), 0);
}

TEST(BackupKind, FolderNamedLikeADecidingFileDoesNotCount)
{
    const QString dir = folderWith({QStringLiteral("Manifest.mbdb")});
    QDir(dir).mkdir(QStringLiteral("Manifest.db"));
    // The directory named Manifest.db is skipped, so classification falls through to the
    // Manifest.mbdb file and gives kind 1.
    EXPECT_EQ(GetBackupKind(dir), 1);
}

TEST(BackupFileName, LocationByKind)
{
    // The chat-database id is computed here rather than written out, and the check at the end of
    // the test confirms SHA1HexBytes agrees with Qt's SHA-1 hex.
    const QString chatDb = SHA1HexBytes(QByteArray("AppDomain-com.tencent.xin-Documents/abc/DB/MM.sqlite"));
    struct Case { const char *name; QString domain; QString relPath; int kind; QString want; };
    // As chatDb shows, the id is the SHA-1 hex of domain, '-', and relative path. Kind 2 puts it
    // under a folder named by its first two digits, kind 1 uses it bare, kind 3 keeps the path
    // minus its first component, and kinds 0 and 4 give nothing.
    const Case cases[] = {
        {"kind 2 puts the id under its first two digits", QStringLiteral("HomeDomain"),
         QStringLiteral("Library/SMS/sms.db"), 2, QStringLiteral("3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28")},
        {"kind 1 is the id alone", QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), 1,
         QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28")},
        {"kind 1 chat database", QStringLiteral("AppDomain-com.tencent.xin"), QStringLiteral("Documents/abc/DB/MM.sqlite"), 1,
         chatDb},
        {"kind 3 drops the first component", QStringLiteral("AppDomain-com.tencent.xin"),
         QStringLiteral("Documents/abc/DB/MM.sqlite"), 3, QStringLiteral("abc/DB/MM.sqlite")},
        {"kind 3 path without separator", QStringLiteral("x"), QStringLiteral("Ksid"), 3, QStringLiteral("Ksid")},
        {"kind 0", QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), 0, QString()},
        {"kind 4", QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), 4, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetBackupFileName(c.domain, c.relPath, c.kind), c.want);
    }
    EXPECT_EQ(chatDb, QString::fromLatin1(QCryptographicHash::hash("AppDomain-com.tencent.xin-Documents/abc/DB/MM.sqlite",
                                                                   QCryptographicHash::Sha1).toHex()));
}

TEST(BackupFileName, FixedIdsAndCheckedFullPaths)
{
    const QString id = QStringLiteral("31bb7ba8914766d4ba40d6dfb6113c8b614be442");
    EXPECT_EQ(GetBackupFileById(id, 2), QStringLiteral("31/") + id);
    EXPECT_EQ(GetBackupFileById(id, 1), id);
    // Kind 3 stores files by path rather than by id, so an id alone cannot name a file there.
    EXPECT_EQ(GetBackupFileById(id, 3), QString());

    const QString dir = testenv::makeTempDir();
    // The root's trailing slash must not produce a doubled separator in the joined path.
    EXPECT_EQ(BackupFilePath(dir + QLatin1Char('/'), QStringLiteral("AppDomain-com.tencent.xin"),
                             QStringLiteral("Documents/abc/DB/MM.sqlite"), 3),
              dir + QStringLiteral("/abc/DB/MM.sqlite"));
    EXPECT_EQ(BackupFilePath(dir, QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), 2),
              dir + QStringLiteral("/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    // A name from the data that would climb out of a plain app folder is refused.
    EXPECT_EQ(BackupFilePath(dir, QStringLiteral("AppDomain-com.tencent.xin"),
                             QStringLiteral("Documents/../../etc/passwd"), 3),
              QString());
    // Kind 0 has no file naming, so the full path is empty too.
    EXPECT_EQ(BackupFilePath(dir, QStringLiteral("HomeDomain"), QStringLiteral("x"), 0), QString());
}
