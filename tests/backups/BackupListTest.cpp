// Backup list data: reading rows from Info.plist / Manifest.plist (the 150-character key
// window), the LInfo.dat size cache and its size job, and the Tmp fingerprint check.
#include "backups/BackupList.h"
#include "common/Files.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/PlistFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using testenv::readFile;
using testenv::writeFile;

namespace {

// UTF-8 byte-order mark that LInfo.dat may begin with.
const QByteArray kBom("\xEF\xBB\xBF");

// An Info.plist as iTunes writes it (XML, tab-indented, LF line ends) with the given body.
QByteArray infoPlist(const QByteArray &dictBody)
{
    // The body is wrapped in the XML header, doctype and plist/dict tags with LF line ends, so a
    // test controls exactly what lies between a key and its value.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" + dictBody + "</dict>\n</plist>\n";
}

QByteArray entry(const char *key, const char *type, const QByteArray &value)
{
    // One tab-indented key line followed by its typed value line; for example, entry("Product
    // Version", "string", "12.4.1") gives the key line and then <string>12.4.1</string>.
    return QByteArray("\t<key>") + key + "</key>\n\t<" + type + ">" + value + "</" + type + ">\n";
}

QByteArray standardBody(const QByteArray &date, const QByteArray &serialPadding = QByteArray())
{
    // The serial number's key and value are written by hand so that serialPadding can sit between
    // them and push the value out of the 150-character window.
    return entry("Device Name", "string", "小明的 iPhone") + entry("Last Backup Date", "date", date)
           + entry("Product Name", "string", "iPhone 7") + entry("Product Type", "string", "iPhone9,1")
           + entry("Product Version", "string", "12.4.1")
           + "\t<key>Serial Number</key>\n" + serialPadding + "\t<string>F17SQ0AAHG7F</string>\n";
}

struct LogCapture {
    QStringList lines;
    // The level number prefixes each line so tests can match it. The destructor unhooks the sink
    // so it never writes into a capture that is gone.
    LogCapture() { SetLogSink([this](int level, const QString &text) { lines << QString::number(level) + text; }); }
    ~LogCapture() { SetLogSink(nullptr); }
};

// Backup times are shown in local time: run in a fixed zone that is not UTC.
class FixedZone : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // tzset makes the C library reread TZ before any test runs. The +8 hour offset of this
        // zone turns 10:11:12 UTC into 18:11:12.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
};
// Registering during static initialization makes gtest run SetUp once before the first test, and
// gtest takes ownership of the environment.
const auto *const g_zone = ::testing::AddGlobalTestEnvironment(new FixedZone);

} // namespace

TEST(KeyWindow, ValueMustEndWithin150CharactersOfTheKey)
{
    const QString key = QStringLiteral("Serial Number");
    const QString head = key + QStringLiteral("</key>");   // 19 characters
    const QString value = QStringLiteral("<string>AB</string>"); // 19 characters
    struct Case {
        const char *name;
        QString text;
        QString expected;
    };
    // The window starts at the key. head (19) + 112 blanks + value (19) = 150, so the end tag ends
    // at character 150 and the value is read, while 113 blanks end it at 151 and nothing is
    // returned. With the key absent, as with the lowercased key, reading starts at the text start.
    // A later repeat of the key does not open a second window.
    const Case cases[] = {
        {"end tag ends at character 150", head + QString(112, u' ') + value, QStringLiteral("AB")},
        {"end tag one character past", head + QString(113, u' ') + value, QString()},
        {"tags matched without regard to case", head + QStringLiteral("<STRING>ab</String>"), QStringLiteral("ab")},
        {"key missing: window from the start",
         QStringLiteral("<string>first</string><key>Other</key><string>x</string>"), QStringLiteral("first")},
        {"key is case-sensitive", QStringLiteral("<string>x</string>serial number</key><string>y</string>"),
         QStringLiteral("x")},
        {"first occurrence of the key counts",
         head + QString(140, u' ') + key + QStringLiteral("<string>late</string>"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyWindowValue(c.text, key, QStringLiteral("<string>"), QStringLiteral("</string>")), c.expected);
    }
}

TEST(KeyWindow, LineEndsCountAsCarriageReturnLineFeed)
{
    // With LF line ends the value would fit in the window; read as CR LF lines it does not.
    const QString dir = testenv::makeTempDir() + QLatin1Char('/');
    // From the key: "Serial Number</key>" (19), three line ends, 58 + 48 blanks and
    // "\t<string>AB</string>" (20): 148 characters with LF, 151 with CR LF.
    const QByteArray body = "\t<key>Serial Number</key>\n" + QByteArray(58, ' ') + "\n" + QByteArray(48, ' ') + "\n"
                            + "\t<string>AB</string>\n";
    ASSERT_TRUE(writeFile(dir + "Info.plist", body));
    QString text, error;
    // ReadInfoPlistText returns the text with CR LF line ends even though the file was written
    // with LF.
    ASSERT_TRUE(ReadInfoPlistText(dir + "Info.plist", text, error)) << error.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("</key>\r\n")));
    QString lf = text;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString tagOpen = QStringLiteral("<string>"), tagEnd = QStringLiteral("</string>");
    // The same text fits the window with LF and misses it with CR LF, so characters are counted in
    // the text as read.
    EXPECT_EQ(KeyWindowValue(lf, QStringLiteral("Serial Number"), tagOpen, tagEnd), QStringLiteral("AB"));
    EXPECT_EQ(KeyWindowValue(text, QStringLiteral("Serial Number"), tagOpen, tagEnd), QString());
}

TEST(BackupList, ListsReadableBackupsAndSkipsTheRest)
{
    const QString root = testenv::makeTempDir();
    fixtures::BackupBuilder builder(root);
    // An unencrypted backup with a fixed UTC date, so that the shown local time can be checked.
    builder.setUdid(QStringLiteral("aaaa000000000000000000000000000000000001"))
        .setInfo(QStringLiteral("Last Backup Date"), QDateTime(QDate(2019, 8, 1), QTime(10, 11, 12), QTimeZone::utc()));
    const QString normal = builder.build(2);
    ASSERT_FALSE(normal.isEmpty()) << builder.errorString().toStdString();
    fixtures::BackupBuilder locked(root);
    locked.setUdid(QStringLiteral("bbbb000000000000000000000000000000000002")).setEncrypted(true);
    const QString encrypted = locked.build(1);
    ASSERT_FALSE(encrypted.isEmpty());

    // No Info.plist: no backup.
    ASSERT_TRUE(writeFile(root + "/no-info/Manifest.db", "x"));
    // A date that is no XML date-time.
    ASSERT_TRUE(writeFile(root + "/bad-date/Info.plist", infoPlist(standardBody("yesterday"))));
    // The serial number's value lies more than 150 characters after its key.
    ASSERT_TRUE(writeFile(root + "/far-value/Info.plist",
                          infoPlist(standardBody("2021-02-03T04:05:06Z", QByteArray(150, ' ') + "\n"))));
    // An unreadable Manifest.plist reads as not encrypted.
    ASSERT_TRUE(writeFile(root + "/far-value/Manifest.plist", "not a property list"));
    // A plain file in the root is no folder.
    ASSERT_TRUE(writeFile(root + "/stray.txt", "x"));

    LogCapture log;
    // Of the six entries in the root, only the two built backups and far-value become rows.
    // no-info has no Info.plist, bad-date fails its date, and stray.txt is not a folder.
    const QList<BackupRow> rows = ListBackups(root, kItunesList);
    ASSERT_EQ(rows.size(), 3);
    // Rows are looked up by path because the listing order is not asserted here.
    QHash<QString, BackupRow> byPath;
    for (const BackupRow &r : rows)
        byPath.insert(r.path, r);

    ASSERT_TRUE(byPath.contains(normal));
    const BackupRow &n = byPath[normal];
    EXPECT_EQ(n.deviceName, QStringLiteral("iPhone"));
    EXPECT_EQ(n.model, QStringLiteral("iPhone 7"));   // the product name in the iTunes list
    EXPECT_EQ(n.serial, QStringLiteral("F17SQ0AAHG7F"));
    EXPECT_EQ(n.version, QStringLiteral("12.4.1"));
    // Built at 10:11:12 UTC, it shows eight hours later in the fixed zone.
    EXPECT_EQ(n.time, QStringLiteral("2019-08-01 18:11:12"));   // UTC shown in local time
    // Listing does not measure sizes, so every row starts with kSizeCalculating.
    EXPECT_EQ(n.size, kSizeCalculating);
    EXPECT_EQ(n.lock, 0);

    ASSERT_TRUE(byPath.contains(encrypted));
    EXPECT_EQ(byPath[encrypted].lock, 1);

    const QString far = root + "/far-value/";
    ASSERT_TRUE(byPath.contains(far));
    // The 150 blanks leave only the serial value outside its window, and the rest of the row still
    // reads normally.
    EXPECT_EQ(byPath[far].serial, QString());
    EXPECT_EQ(byPath[far].deviceName, QStringLiteral("小明的 iPhone"));
    // 04:05:06 UTC plus eight hours gives 12:05:06.
    EXPECT_EQ(byPath[far].time, QStringLiteral("2021-02-03 12:05:06"));
    // The unreadable Manifest.plist gives lock 0 rather than dropping the row.
    EXPECT_EQ(byPath[far].lock, 0);

    // Archives read the product type, and have no lock state.
    fixtures::BackupBuilder archive(root + "/arch");
    // The archive root is made before building. The archive is encrypted to show that the archive
    // list still reports lock 0.
    QDir().mkpath(root + "/arch");
    archive.setEncrypted(true);
    ASSERT_FALSE(archive.build(2).isEmpty());
    const QList<BackupRow> archives = ListBackups(root + "/arch", kArchiveList);
    ASSERT_EQ(archives.size(), 1);
    EXPECT_EQ(archives[0].model, QStringLiteral("iPhone9,1"));
    EXPECT_EQ(archives[0].lock, 0);

    // Exactly one level-4 line with these tags is logged over the whole test, and a failure prints
    // every captured line.
    EXPECT_EQ(log.lines.filter(QStringLiteral("4[MainPage2][MakeBakList-1][type:1]")).size(), 1) << log.lines.join('\n').toStdString();
    // A root that does not exist lists nothing instead of failing.
    EXPECT_TRUE(ListBackups(root + "/missing", kItunesList).isEmpty());
}

TEST(BackupList, LockStateReadsTheValueAfterIsEncrypted)
{
    struct Case {
        const char *name;
        QVariantMap manifest;
        int lock;
    };
    // Each manifest is written as a binary property list. A missing IsEncrypted key reads as 0,
    // and a long value after it does not hide a true.
    const Case cases[] = {
        {"true", {{"IsEncrypted", true}}, 1},
        {"false", {{"IsEncrypted", false}}, 0},
        {"missing key", {{"Version", "10.0"}}, 0},
        // A long value before the next key does not matter: the boolean follows the key.
        {"true among other keys", {{"IsEncrypted", true}, {"Lockdown", QVariantMap{{"DeviceName", QString(200, 'x')}}}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testenv::makeTempDir() + QLatin1Char('/');
        ASSERT_TRUE(writeFile(dir + "Manifest.plist", fixtures::plistBinary(c.manifest)));
        EXPECT_EQ(ReadLockState(dir), c.lock);
    }
    // A folder with no Manifest.plist at all also reads as 0.
    EXPECT_EQ(ReadLockState(testenv::makeTempDir() + QLatin1Char('/')), 0);
}

TEST(SizeCache, SizeMemberOfLInfoText)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *size;
    };
    // The file may hold the first-created form with a bare Size key or real JSON, with or without
    // a BOM. Whenever no Size can be read, the result is "...".
    const Case cases[] = {
        {"first-created text", kBom + "{Size:\"...\"}", "..."},
        {"first-created form holding a size", kBom + "{Size:\"2.50G\"}", "2.50G"},
        {"formatted JSON", kBom + "{\n    \"Size\": \"1.00M\"\n}\n", "1.00M"},
        {"without byte-order mark", "{\"Size\":\"812K\"}", "812K"},
        {"no Size member", kBom + "{\"Other\":\"1\"}", "..."},
        {"broken text", "{Size:", "..."},
        {"empty file", "", "..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SizeFromLInfo(c.bytes), QString::fromUtf8(c.size));
    }
}

TEST(SizeCache, ComputesOnceStoresAsJsonAndThenKeepsTheStoredSize)
{
    const QString dir = testenv::makeTempDir() + QStringLiteral("/backup/");
    ASSERT_TRUE(writeFile(dir + "a.bin", QByteArray(3000, 'a')));
    ASSERT_TRUE(writeFile(dir + "sub/b.bin", QByteArray(2000, 'b')));

    // Measured with the first-created LInfo.dat in the folder: BOM + {Size:"..."}.
    const QString first = BackupSizeText(dir);
    // The 3000 + 2000 data bytes are joined by the 3-byte BOM and the 12 characters of
    // {Size:"..."}, so the first-created file exists before the folder is walked and is counted in
    // its size.
    EXPECT_EQ(first, SizeText(3000 + 2000 + 3 + 12));
    const QByteArray stored = readFile(dir + "LInfo.dat");
    ASSERT_TRUE(stored.startsWith(kBom));
    // The stored form is real JSON after the three-byte BOM, not the first-created form.
    const QJsonDocument doc = QJsonDocument::fromJson(stored.mid(3));
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.object().value("Size").toString(), first);

    // The folder grows: the stored size is shown unchanged.
    ASSERT_TRUE(writeFile(dir + "c.bin", QByteArray(50000, 'c')));
    EXPECT_EQ(BackupSizeText(dir), first);

    // A size already there before any job ran is used as it stands.
    const QString other = testenv::makeTempDir() + QStringLiteral("/prefilled/");
    ASSERT_TRUE(writeFile(other + "LInfo.dat", kBom + "{Size:\"7.77G\"}"));
    EXPECT_EQ(BackupSizeText(other), QStringLiteral("7.77G"));
    // The prefilled file is left byte for byte as it was.
    EXPECT_EQ(readFile(other + "LInfo.dat"), kBom + "{Size:\"7.77G\"}");

    // A path of five characters or fewer is left alone.
    EXPECT_EQ(BackupSizeText(QStringLiteral("/tmp/")), QString());
    // No LInfo.dat is written into that short path either.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/LInfo.dat")));
}

TEST(SizeCache, ParallelJobsOnOneFolderAgreeAndLeaveOneValidFile)
{
    // A small folder: its size text counts single bytes, so a job that measured while
    // another was rewriting LInfo.dat would report a different size.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QString dir = testenv::makeTempDir() + QStringLiteral("/small/");
        ASSERT_TRUE(writeFile(dir + "a", QByteArray(100, 'a')));
        QList<QFuture<QString>> jobs;
        // Twelve jobs race on the same new folder. A job that counted a half-written LInfo.dat
        // would report a different byte count and add a second size to the set.
        for (int i = 0; i < 12; ++i)
            jobs.append(QtConcurrent::run([dir] { return BackupSizeText(dir); }));
        QSet<QString> sizes;
        for (QFuture<QString> &f : jobs)
            sizes.insert(f.result());
        EXPECT_EQ(sizes.size(), 1);
        // The file left behind must parse and agree with what every job returned.
        EXPECT_EQ(SizeFromLInfo(readFile(dir + "LInfo.dat")), *sizes.begin());
    }
}

TEST(ClearHisF, KeepsTheCacheWhileInfoPlistIsUnchangedAndEmptiesOursWhenItChanges)
{
    testenv::TempHome home;
    const QString folder = testenv::makeTempDir() + QStringLiteral("/backup/");
    ASSERT_TRUE(writeFile(folder + "Info.plist", infoPlist(standardBody("2020-01-01T00:00:00Z"))));

    // First open: the work folder is made (with our marker) and fingerprinted.
    EXPECT_EQ(ClearHisF(folder), ClearResult::Cleared);
    EXPECT_TRUE(QFileInfo::exists(folder + "Tmp/" + kWorkFolderMarker));
    const QByteArray md5 = readFile(folder + "Tmp/xmd5");
    EXPECT_EQ(md5, BackupFingerprint(folder).toLatin1());
    // The fingerprint is 32 characters, stored in Tmp/xmd5 as Latin-1 bytes.
    EXPECT_EQ(md5.size(), 32);

    ASSERT_TRUE(writeFile(folder + "Tmp/Rec_Vexorin_Wechat_x.db", "recovered"));
    // With the same Info.plist the fingerprint matches, so the recovered file survives.
    EXPECT_EQ(ClearHisF(folder), ClearResult::Kept);
    EXPECT_TRUE(QFileInfo::exists(folder + "Tmp/Rec_Vexorin_Wechat_x.db"));

    // A newer backup: the cache goes, the new fingerprint is stored.
    ASSERT_TRUE(writeFile(folder + "Info.plist", infoPlist(standardBody("2020-02-02T00:00:00Z"))));
    // Only the backup date changed, and that alone is enough to change the fingerprint.
    EXPECT_EQ(ClearHisF(folder), ClearResult::Cleared);
    EXPECT_FALSE(QFileInfo::exists(folder + "Tmp/Rec_Vexorin_Wechat_x.db"));
    EXPECT_EQ(readFile(folder + "Tmp/xmd5"), BackupFingerprint(folder).toLatin1());
    EXPECT_NE(readFile(folder + "Tmp/xmd5"), md5);
    EXPECT_TRUE(QFileInfo::exists(folder + "Tmp/" + kWorkFolderMarker));
}

TEST(ClearHisF, NeverDeletesATmpFolderTheProgramDidNotMake)
{
    testenv::TempHome home;
    struct Case {
        const char *name;
        QByteArray xmd5;   // empty: none
    };
    // A Tmp folder with no fingerprint, or with one that does not match, lacks the marker, and in
    // neither case may anything in it be touched.
    const Case cases[] = {{"no fingerprint", QByteArray()}, {"another fingerprint", QByteArray(32, 'e')}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testenv::makeTempDir() + QStringLiteral("/backup/");
        ASSERT_TRUE(writeFile(folder + "Info.plist", infoPlist(standardBody("2020-01-01T00:00:00Z"))));
        ASSERT_TRUE(writeFile(folder + "Tmp/notes.txt", "the user's own file"));
        if (!c.xmd5.isEmpty()) {
            ASSERT_TRUE(writeFile(folder + "Tmp/xmd5", c.xmd5));
        }
        // The work folder is then one of ours under the data folder.
        EXPECT_EQ(ClearHisF(folder), ClearResult::Cleared);
        EXPECT_EQ(readFile(folder + "Tmp/notes.txt"), QByteArray("the user's own file"));
        EXPECT_FALSE(QFileInfo::exists(folder + "Tmp/" + kWorkFolderMarker));
        EXPECT_EQ(readFile(folder + "Tmp/xmd5"), c.xmd5);
        // The fingerprint goes to the data work folder instead, while Tmp/xmd5 keeps whatever it
        // held.
        EXPECT_EQ(readFile(DataWorkFolderFor(folder) + "xmd5"), BackupFingerprint(folder).toLatin1());
    }
}

TEST(ClearHisF, UnreadableInfoPlistChangesNothing)
{
    const QString folder = testenv::makeTempDir() + QStringLiteral("/chosen/");
    // A folder with a Manifest.db but no Info.plist cannot be fingerprinted.
    ASSERT_TRUE(writeFile(folder + "Manifest.db", "x"));
    testenv::TempHome home;
    ASSERT_FALSE(BackupWorkFolder(folder).isEmpty());
    ASSERT_TRUE(writeFile(folder + "Tmp/cache.db", "x"));
    // The clear reports Failed and removes nothing, not even the cache file.
    EXPECT_EQ(ClearHisF(folder), ClearResult::Failed);
    EXPECT_TRUE(QFileInfo::exists(folder + "Tmp/cache.db"));
}

TEST(BackupList, ValuesWithXmlEntitiesAreDecodedOnce)
{
    const QString dir = testenv::makeTempDir() + QStringLiteral("/entities/");
    // Values carry named and numeric character references. The product name holds &amp;lt;, which
    // a single decoding pass turns into &lt; and not <.
    ASSERT_TRUE(writeFile(dir + "Info.plist",
                          infoPlist(entry("Device Name", "string", "Tom &amp; Jerry &lt;b&gt;&#26519;")
                                    + entry("Last Backup Date", "date", "2020-01-01T00:00:00Z")
                                    + entry("Product Name", "string", "iPhone &amp;lt;7")
                                    + entry("Product Version", "string", "12.4")
                                    + entry("Serial Number", "string", "F17&quot;Q"))));
    BackupRow row;
    QString error;
    // ReadBackupRow reads one folder into row and, on failure, puts the reason in error.
    ASSERT_TRUE(ReadBackupRow(dir, kItunesList, row, error)) << error.toStdString();
    EXPECT_EQ(row.deviceName, QStringLiteral("Tom & Jerry <b>林"));
    EXPECT_EQ(row.model, QStringLiteral("iPhone &lt;7"));   // once, not twice
    EXPECT_EQ(row.serial, QStringLiteral("F17\"Q"));
}
