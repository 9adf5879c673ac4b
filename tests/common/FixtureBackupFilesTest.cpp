// The backup fixture library: files land where the program will look for them.
#include "fixtures/BackupBuilder.h"
#include "fixtures/MbdbWriter.h"
#include "fixtures/ScaleGenerator.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sqlite3.h>

using fixtures::BackupBuilder;

namespace {

// App domain and 32-character account folder used by the samples; the manifest query below looks
// for exactly this account path.
const QString kApp = "AppDomain-com.tencent.xin";
const QString kAccount = "0123456789abcdef0123456789abcdef";
const QString kChatDb = "Documents/" + kAccount + "/DB/MM.sqlite";

BackupBuilder sampleBuilder()
{
    // Two files in two domains plus one Info entry; the builder's calls chain.
    BackupBuilder b;
    b.addFile(kApp, kChatDb, "chat database bytes")
        .addFile("HomeDomain", "Library/SMS/sms.db", "sms bytes")
        .setInfo("Device Name", "测试手机");
    return b;
}

// Rows of Files as "flags domain relativePath", in fileID order.
QStringList manifestRows(const QString &dbPath, const char *where = "1")
{
    QStringList rows;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    // The where text is pasted straight into the SQL; callers pass fixed test text.
    const QByteArray sql = QByteArray("SELECT fileID, flags, domain, relativePath, file FROM Files WHERE ") + where;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QString id = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            const QString domain = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 2)));
            const QString rel = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
            const QByteArray blob(static_cast<const char *>(sqlite3_column_blob(st, 4)), sqlite3_column_bytes(st, 4));
            // Each row's fileID must equal the builder's hash of its domain and path, and its file
            // blob must be a binary plist.
            EXPECT_EQ(id, BackupBuilder::fileId(domain, rel));
            EXPECT_TRUE(blob.startsWith("bplist00"));
            // Rows read "flags domain path"; a row with an empty path ends in a space.
            rows << QString("%1 %2 %3").arg(sqlite3_column_int(st, 1)).arg(domain, rel);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// A reader of the record layout written independently of the writer.
struct MbdbRow { QByteArray domain, path, hash; quint16 mode; };
QList<MbdbRow> readMbdb(const QByteArray &d)
{
    QList<MbdbRow> rows;
    // Skips the 6-byte header, whose "mbdb" and 0x05 start is checked in the test.
    int p = 6;
    // Reads one string: a big-endian 16-bit length, where 0xFFFF means absent and no bytes follow;
    // a null out skips the bytes.
    auto str = [&](QByteArray *out) {
        const quint16 len = qFromBigEndian<quint16>(d.constData() + p);
        p += 2;
        if (len == 0xFFFF)
            return;
        if (out)
            *out = d.mid(p, len);
        p += len;
    };
    while (p < d.size()) {
        MbdbRow r;
        // Record order: domain, path, one skipped string, the hash, another skipped string, then
        // the 16-bit mode.
        str(&r.domain);
        str(&r.path);
        str(nullptr);
        str(&r.hash);
        str(nullptr);
        r.mode = qFromBigEndian<quint16>(d.constData() + p);
        // Steps past the mode, 36 more fixed bytes and one further byte, to the property count.
        p += 2 + 36 + 1;
        const int props = quint8(d[p++]);
        // Each property is a name string and a value string, hence twice the count.
        for (int i = 0; i < 2 * props; ++i)
            str(nullptr);
        rows << r;
    }
    return rows;
}

QVariant plistValue(const QByteArray &bytes, const char *key)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    QVariant result;
    // Only boolean and string values are read; other types or a missing key give an invalid
    // QVariant.
    if (plist_t node = root ? plist_dict_get_item(root, key) : nullptr) {
        if (plist_get_node_type(node) == PLIST_BOOLEAN) {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            result = bool(b);
        } else if (plist_get_node_type(node) == PLIST_STRING) {
            char *s = nullptr;
            plist_get_string_val(node, &s);
            result = QString::fromUtf8(s);
            // libplist hands back an allocated copy of the string, freed here once converted.
            free(s);
        }
    }
    plist_free(root);
    return result;
}

} // namespace

TEST(BackupBuilder, FileIdIsSha1OfDomainDashPath)
{
    // The phone's SMS database id, a fixed value the program looks for.
    EXPECT_EQ(BackupBuilder::fileId("HomeDomain", "Library/SMS/sms.db"), "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    // Version 2 stores each file under a folder named by the id's first two characters.
    EXPECT_EQ(BackupBuilder::storedPath(2, "HomeDomain", "Library/SMS/sms.db"),
              "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(BackupBuilder::storedPath(1, "HomeDomain", "Library/SMS/sms.db"), "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    // Version 3 drops the domain and the first path component.
    EXPECT_EQ(BackupBuilder::storedPath(3, kApp, "Documents/abc/DB/MM.sqlite"), "abc/DB/MM.sqlite");
    EXPECT_EQ(BackupBuilder::storedPath(3, kApp, "LocalInfo.lst"), "LocalInfo.lst");
}

TEST(BackupBuilder, ManifestDbBackupHoldsRowsAndHashedFiles)
{
    BackupBuilder b = sampleBuilder();
    const QString dir = b.build(2);
    ASSERT_FALSE(dir.isEmpty()) << b.errorString().toStdString();
    EXPECT_TRUE(dir.endsWith('/'));
    EXPECT_EQ(testenv::readFile(dir + "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"), "sms bytes");
    EXPECT_EQ(testenv::readFile(dir + BackupBuilder::storedPath(2, kApp, kChatDb)), "chat database bytes");

    const QStringList accountDirs =
        manifestRows(dir + "Manifest.db", "flags=2 and domain='AppDomain-com.tencent.xin' and length(relativePath)=42");
    EXPECT_EQ(accountDirs, QStringList{"2 " + kApp + " Documents/" + kAccount});
    const QStringList all = manifestRows(dir + "Manifest.db");
    EXPECT_TRUE(all.contains("1 " + kApp + " " + kChatDb));
    EXPECT_TRUE(all.contains("2 " + kApp + " "));  // the domain's own row
    EXPECT_TRUE(all.contains("2 HomeDomain Library/SMS"));
    // 9 rows: two domain rows, five folder rows and two file rows.
    EXPECT_EQ(all.size(), 9);  // 2 domains, 5 folders, 2 files
}

TEST(BackupBuilder, MbdbBackupHoldsRecordsAndFilesUnderBareIds)
{
    BackupBuilder b = sampleBuilder();
    const QString dir = b.build(1);
    ASSERT_FALSE(dir.isEmpty()) << b.errorString().toStdString();
    const QString id = BackupBuilder::fileId(kApp, kChatDb);
    EXPECT_EQ(testenv::readFile(dir + id), "chat database bytes");
    EXPECT_FALSE(QFileInfo::exists(dir + "Manifest.db"));

    const QByteArray mbdb = testenv::readFile(dir + "Manifest.mbdb");
    ASSERT_TRUE(mbdb.startsWith(QByteArray("mbdb\x05", 5)));
    bool sawAccountDir = false, sawChatDb = false;
    for (const MbdbRow &r : readMbdb(mbdb)) {
        if (r.path == ("Documents/" + kAccount).toUtf8()) {
            sawAccountDir = true;
            // The mode's top four bits are 0x4 for folder records and 0x8 for regular files.
            EXPECT_EQ(r.mode >> 12, 0x4);
        }
        if (r.path == kChatDb.toUtf8()) {
            sawChatDb = true;
            EXPECT_EQ(r.domain, kApp.toUtf8());
            EXPECT_EQ(r.mode >> 12, 0x8);
            // The record's hash field is the SHA-1 of the file's content.
            EXPECT_EQ(r.hash.toHex(), QCryptographicHash::hash("chat database bytes", QCryptographicHash::Sha1).toHex());
        }
    }
    EXPECT_TRUE(sawAccountDir);
    EXPECT_TRUE(sawChatDb);
}

TEST(BackupBuilder, AppFolderBackupDropsFirstPathComponent)
{
    BackupBuilder b = sampleBuilder();
    const QString dir = b.build(3);
    ASSERT_FALSE(dir.isEmpty()) << b.errorString().toStdString();
    EXPECT_EQ(testenv::readFile(dir + kAccount + "/DB/MM.sqlite"), "chat database bytes");
    // LocalInfo.lst is present in version 3 although no sample adds it.
    EXPECT_TRUE(QFileInfo::exists(dir + "LocalInfo.lst"));
    EXPECT_FALSE(QFileInfo::exists(dir + "Manifest.db"));
    EXPECT_FALSE(QFileInfo::exists(dir + "Manifest.mbdb"));
}

TEST(BackupBuilder, PlistsDescribeDeviceAndEncryption)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        BackupBuilder b = sampleBuilder();
        b.setEncrypted(encrypted);
        const QString dir = b.build(2);
        ASSERT_FALSE(dir.isEmpty());
        const QByteArray info = testenv::readFile(dir + "Info.plist");
        EXPECT_TRUE(info.startsWith("<?xml"));
        EXPECT_TRUE(info.contains("<key>Device Name</key>"));
        EXPECT_EQ(plistValue(info, "Device Name").toString(), "测试手机");
        EXPECT_TRUE(info.contains("<key>Last Backup Date</key>\n\t<date>2020-05-01T08:30:00Z</date>")) << info.constData();
        const QByteArray manifest = testenv::readFile(dir + "Manifest.plist");
        EXPECT_TRUE(manifest.startsWith("bplist00"));
        // Manifest.plist is a binary plist whose IsEncrypted matches setEncrypted.
        EXPECT_EQ(plistValue(manifest, "IsEncrypted"), QVariant(encrypted));
    }
}

TEST(BackupBuilder, RefusesPathsThatLeaveTheBackup)
{
    BackupBuilder b;
    // A path that climbs out through ".." makes build return an empty path and set an error text.
    b.addFile(kApp, "Documents/../../escape", "x");
    EXPECT_EQ(b.build(3), "");
    EXPECT_FALSE(b.errorString().isEmpty());
}

TEST(ScaleGenerator, WritesTheRequestedFilesAndBytes)
{
    fixtures::ScaleSpec spec;
    spec.fileCount = 40;
    spec.sizes = {0, 1000, 70000};
    spec.filesPerFolder = 16;
    const fixtures::ScaleResult r = fixtures::generateScaleBackup(spec);
    ASSERT_FALSE(r.folder.isEmpty()) << r.error.toStdString();
    qint64 bytes = 0;
    int files = 0;
    QDirIterator it(r.folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Only 40-character names count as backup files, so other files in the folder are skipped.
        if (it.fileInfo().fileName().size() == 40) {
            ++files;
            bytes += it.fileInfo().size();
        }
    }
    EXPECT_EQ(files, 40);
    EXPECT_EQ(bytes, r.fileBytes);
    // With the sizes taken in turn, 40 files give 14 of 0 bytes and 13 each of 1000 and 70000
    // bytes, 923000 in all.
    EXPECT_EQ(r.fileBytes, 13 * 1000 + 13 * 70000 + 0);
}
