/*
 * Builds "Manifest.mbdb" files with fixtures::MbdbWriter and checks what the reader finds in them.
 * A parameterized table runs each generated file through GetIOS9udid, which lists account folders,
 * and GetIOS9Sessionlist, which lists the session files of kUid. Each call must either return 1
 * with exactly the expected list or return 0 and leave the caller's list as it was. Other tests
 * call the lower layer directly: mbdb::Walk with its WalkResult, mbdb::AccountIds over every
 * prefix of a file, the text forms of an mbdb::Record's fields, and a missing file or a uid that
 * is not an account id.
 */
#include "backups/MbdbReader.h"

#include "fixtures/MbdbWriter.h"
#include "support/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

using fixtures::MbdbRecord;
using fixtures::MbdbWriter;

namespace {

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kUid2 = QStringLiteral("fedcba9876543210fedcba9876543210");

// A session data file path of 89 characters: "Documents/" + uid + "/session/data/" + 33.
QString sessionPath(const QString &uid, const QString &tail = QStringLiteral("ab/0123456789abcdef0123456789abcd"))
{
    return QStringLiteral("Documents/") + uid + QStringLiteral("/session/data/") + tail;
}

// A record of the messaging app's domain with empty (length 0) link, hash and key.
// Its fixed fields (inode, ids, times, size) are filled with 0x7F bytes, so that a
// walk that read them as lengths would go astray.
MbdbRecord rec(const QString &path, quint16 mode)
{
    MbdbRecord r;
    r.domain = QByteArray("AppDomain-com.tencent.xin");
    r.path = path.toLatin1();
    r.linkTarget = r.dataHash = r.encryptionKey = QByteArray();
    r.mode = mode;
    // Both 64-bit fields get the 0x7F pattern described above.
    r.inode = r.size = 0x7F7F7F7F7F7F7F7FULL;
    r.userId = r.groupId = r.modified = r.accessed = r.changed = 0x7F7F7F7FU;
    r.protectionClass = 3;
    return r;
}
MbdbRecord dir(const QString &path) { return rec(path, MbdbRecord::kDirectory); }
MbdbRecord fileRec(const QString &path) { return rec(path, MbdbRecord::kFile); }

QByteArray header() { return MbdbWriter::header(); }
QByteArray record(const MbdbRecord &r) { return MbdbWriter::encode(r); }
QByteArray file(const QList<MbdbRecord> &records) { return MbdbWriter::build(records); }

struct Case
{
    const char *name;
    QByteArray bytes;
    QStringList accounts;   // expected GetIOS9udid list (empty: returns 0)
    QStringList sessions;   // expected GetIOS9Sessionlist(kUid) list (empty: returns 0)
};

// gtest prints a failing parameter through this, so it shows the case name instead of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases()
{
    const QString acc = QStringLiteral("Documents/") + kUid;
    const QString s1 = sessionPath(kUid);
    // The first 42 characters are "Documents/" (10) plus the 32-character uid, so a session entry
    // is listed as the rest of the path: 89 - 42 = 47 characters starting with "/session/data/".
    const QString entry1 = s1.mid(42);
    std::vector<Case> v;

    // Header.
    v.push_back({"SqliteFileInsteadOfMbdb", QByteArray("SQLite format 3\0", 16) + record(dir(acc)), {}, {}});
    // A header the reader refuses, followed by a valid account record that must not be found.
    v.push_back({"VersionFourHeader", QByteArray::fromHex("6D6264620400") + record(dir(acc)), {}, {}});
    v.push_back({"EmptyFile", QByteArray(), {}, {}});
    // Only five bytes, too short to hold the header.
    v.push_back({"HeaderCutShort", QByteArray::fromHex("6D62646205"), {}, {}});
    // A valid header with no records yields no accounts and no sessions.
    v.push_back({"HeaderOnly", header(), {}, {}});
    {
        // The sixth header byte is not compared.
        QByteArray b = file({dir(acc)});
        // Changing the sixth byte still lets the account be found.
        b[5] = char(0x42);
        v.push_back({"SixthHeaderByteIgnored", b, {kUid}, {}});
    }

    // Account rule.
    v.push_back({"AccountFolder", file({dir(QStringLiteral("Documents")), dir(acc)}), {kUid}, {}});
    // A 32-character all-'0' folder name passes the length and hex checks but is not taken as an
    // account.
    v.push_back({"ZeroFolderIsNoAccount", file({dir(QStringLiteral("Documents/") + QString(32, QLatin1Char('0')))}), {}, {}});
    v.push_back({"SubFolderOfAccountIsNoAccount", file({dir(acc + QStringLiteral("/DB"))}), {}, {}});
    // Only directory records count; a file or a symlink at the account path is skipped.
    v.push_back({"FileAndLinkWithAccountPathIgnored", file({fileRec(acc), [&] { MbdbRecord r = dir(acc); r.mode = MbdbRecord::kSymlink; return r; }()}), {}, {}});
    v.push_back({"OtherDomainIgnored", file({[&] { MbdbRecord r = dir(acc); r.domain = QByteArray("AppDomain-com.other"); return r; }()}), {}, {}});
    v.push_back({"PathNotUnderDocuIgnored", file({dir(QStringLiteral("Library/") + kUid)}), {}, {}});
    // The folder name must be exactly 32 characters long.
    v.push_back({"ThirtyOneAndThirtyThreeCharactersIgnored",
                 file({dir(acc.chopped(1)), dir(acc + QLatin1Char('0'))}), {}, {}});
    // Both names are 32 characters, but ".." and 'g' are not hex digits.
    v.push_back({"NonHexFolderNameRefused",
                 file({dir(QStringLiteral("Documents/") + QStringLiteral("..") + kUid.mid(2)),
                       dir(QStringLiteral("Documents/") + QStringLiteral("g") + kUid.mid(1))}), {}, {}});
    // Repeats that differ only in case are listed once, and the uppercase spelling written first
    // is kept; the expected list puts kUid before it, so the output does not follow record order.
    v.push_back({"DuplicatesInTwoCasesListedOnceFirstKept",
                 file({dir(QStringLiteral("Documents/") + kUid2.toUpper()), dir(acc),
                       dir(QStringLiteral("Documents/") + kUid2), dir(acc)}),
                 {kUid, kUid2.toUpper()}, {}});

    // Record forms: NULL strings of both kinds and properties must not shift the walk.
    {
        MbdbRecord odd = fileRec(QStringLiteral("Library/Preferences/x.plist"));
        // A missing value (nullopt) is the other NULL form besides an empty string, and both must
        // be skipped cleanly.
        odd.linkTarget = std::nullopt;
        odd.dataHash = std::nullopt;
        odd.encryptionKey = QByteArray::fromHex("00FF10");
        odd.properties = {{QByteArray("com.apple.quarantine"), std::nullopt}, {QByteArray(), QByteArray("v")}};
        MbdbRecord linkRec = dir(QStringLiteral("Documents/link"));
        linkRec.mode = MbdbRecord::kSymlink;
        // A 300-byte target needs a length above 255, so both length bytes must be read.
        linkRec.linkTarget = QByteArray(300, 'x');
        v.push_back({"NullStringsAndPropertiesKeepTheWalkAligned",
                     file({odd, linkRec, dir(acc), fileRec(s1)}), {kUid}, {entry1}});
    }
    {
        MbdbRecord manyProps = dir(QStringLiteral("Documents/p"));
        // 255 properties, with values 0 to 6 bytes long, is the most a one-byte count can
        // announce.
        for (int i = 0; i < 255; ++i)
            manyProps.properties.append({QByteArray::number(i), QByteArray(i % 7, 'z')});
        v.push_back({"MaximumPropertyCount", file({manyProps, dir(acc)}), {kUid}, {}});
    }

    // Session rule.
    v.push_back({"SessionFiles",
                 file({fileRec(sessionPath(kUid, QStringLiteral("ff/0123456789abcdef0123456789abcd"))), fileRec(s1),
                       fileRec(sessionPath(kUid2))}),
                 {}, {entry1, sessionPath(kUid, QStringLiteral("ff/0123456789abcdef0123456789abcd")).mid(42)}});
    v.push_back({"SessionPathOf88Or90CharactersIgnored",
                 file({fileRec(s1.chopped(1)), fileRec(s1 + QLatin1Char('x'))}), {}, {}});
    v.push_back({"SessionDirectoryIgnored", file({dir(s1)}), {}, {}});
    v.push_back({"SessionOfOtherDomainIgnored", file({[&] { MbdbRecord r = fileRec(s1); r.domain = QByteArray("HomeDomain"); return r; }()}), {}, {}});
    // The uid inside the session path is compared case-sensitively, unlike account duplicates.
    v.push_back({"SessionPrefixIsCaseSensitive", file({fileRec(sessionPath(kUid.toUpper()))}), {}, {}});

    // Truncation and corruption.
    {
        const QByteArray whole = file({dir(acc), dir(QStringLiteral("Documents/") + kUid2)});
        const qint64 second = header().size() + record(dir(acc)).size();
        // The cut falls 2 (domain length) + 25 (domain) + 2 (path length) + 10 bytes into the
        // second record, which is only 10 of its 42 path bytes.
        v.push_back({"CutInsideSecondPathKeepsFirst", whole.left(second + 2 + 25 + 2 + 10), {kUid}, {}});
        // Cut inside the fixed fields: domain, path and mode are whole, so the record counts.
        v.push_back({"CutInsideFixedFieldsStillCounts", whole.left(second - 20), {kUid}, {}});
        // Cut inside the mode: the record does not count.
        v.push_back({"CutInsideModeDropsRecord", whole.left(second - 38 - 1), {}, {}});
    }
    {
        QByteArray b = file({dir(acc)});
        b.append(QByteArray::fromHex("FFFE41"));   // a length far past the end
        v.push_back({"LengthPastEndEndsWalk", b, {kUid}, {}});
    }
    {
        QByteArray bytes = record(dir(QStringLiteral("Documents/x")));
        bytes.chop(1);
        // The last byte, an empty property count, becomes 200, so the next record's bytes are
        // consumed as properties and the account record is lost.
        bytes.append(char(200));                     // 200 properties announced, none there
        v.push_back({"PropertyCountPastEndEndsWalk", header() + bytes + record(dir(acc)), {}, {}});
    }
    return v;
}

class MbdbReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(MbdbReaderTable, ListsAccountsAndSessionsOfGeneratedFile)
{
    const Case &c = GetParam();
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("Manifest.mbdb"));
    ASSERT_TRUE(testenv::writeFile(path, c.bytes));

    // The sentinel shows whether a call that returns 0 left its list untouched.
    const QStringList sentinel{QStringLiteral("unchanged")};
    QStringList accounts = sentinel;
    const int accRet = GetIOS9udid(path, accounts);
    EXPECT_EQ(accRet, c.accounts.isEmpty() ? 0 : 1);
    EXPECT_EQ(accounts, c.accounts.isEmpty() ? sentinel : c.accounts);

    QStringList sessions = sentinel;
    const int sesRet = GetIOS9Sessionlist(path, kUid, sessions);
    EXPECT_EQ(sesRet, c.sessions.isEmpty() ? 0 : 1);
    EXPECT_EQ(sessions, c.sessions.isEmpty() ? sentinel : c.sessions);
}

INSTANTIATE_TEST_SUITE_P(Files, MbdbReaderTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(MbdbReader, EveryPrefixOfAFileWalksInsideTheData)
{
    // Each prefix of a valid file is a truncated file: the walk must stay in
    // bounds and can only find accounts whose records are whole up to the mode.
    MbdbRecord odd = fileRec(sessionPath(kUid));
    odd.linkTarget = std::nullopt;
    odd.properties = {{QByteArray("n"), QByteArray("value")}, {std::nullopt, QByteArray()}};
    const QByteArray whole = file({odd, dir(QStringLiteral("Documents/") + kUid), dir(QStringLiteral("Documents/") + kUid2)});
    // n runs up to the full size, so the empty prefix and the whole file are both walked.
    for (qsizetype n = 0; n <= whole.size(); ++n) {
        const QByteArray prefix = whole.left(n);
        const QStringList ids = mbdb::AccountIds(prefix);
        // No prefix may produce more ids than the file has account records, nor any id outside
        // them.
        ASSERT_LE(ids.size(), 2) << n;
        for (const QString &id : ids)
            ASSERT_TRUE(id == kUid || id == kUid2) << n;
    }
    EXPECT_EQ(mbdb::AccountIds(whole), (QStringList{kUid, kUid2}));
}

TEST(MbdbReader, WalkReportsHeaderAndTruncation)
{
    const QByteArray whole = file({dir(QStringLiteral("Documents/a"))});
    auto count = [](const QByteArray &b, mbdb::WalkResult &res) {
        int n = 0;
        res = mbdb::Walk(b, [&](const mbdb::Record &) { ++n; });
        return n;
    };
    mbdb::WalkResult res;
    EXPECT_EQ(count(whole, res), 1);
    EXPECT_EQ(res, mbdb::WalkResult::Complete);
    // Dropping one byte still gives the record, as its mode is whole, but the walk reports
    // Truncated.
    EXPECT_EQ(count(whole.chopped(1), res), 1);
    EXPECT_EQ(res, mbdb::WalkResult::Truncated);
    // Replacing the first six bytes with this header makes Walk deliver no record and report
    // BadHeader.
    EXPECT_EQ(count(QByteArray("mbdb\x04\x00", 6) + whole.mid(6), res), 0);
    EXPECT_EQ(res, mbdb::WalkResult::BadHeader);
}

TEST(MbdbReader, RecordFieldsReadAsLatin1AndUppercaseHex)
{
    MbdbRecord r = fileRec(QStringLiteral("Documents/a"));
    r.domain = QByteArray("Dom\xE9", 4);
    r.dataHash = QByteArray::fromHex("0aff");
    r.encryptionKey = QByteArray();              // length 0: "NULL"
    r.linkTarget = std::nullopt;
    mbdb::Record got;
    mbdb::Walk(file({r}), [&](const mbdb::Record &rec) { got = rec; });
    // Byte 0xE9 is read as Latin-1, giving é.
    EXPECT_EQ(got.domain, QString::fromUtf8("Dom\u00E9"));
    EXPECT_EQ(got.dataHash, QStringLiteral("0AFF"));
    EXPECT_EQ(got.encryptionKey, QStringLiteral("NULL"));
    EXPECT_EQ(got.linkTarget, QStringLiteral("NULL"));
    // The mode is rendered as four uppercase hex digits.
    EXPECT_EQ(got.mode, QStringLiteral("81A4"));
    EXPECT_EQ(got.protectionClass, 3);
}

TEST(MbdbReader, MissingFileAndBadUidLeaveListUnchanged)
{
    const QString dirPath = testenv::makeTempDir();
    QStringList list{QStringLiteral("keep")};
    EXPECT_EQ(GetIOS9udid(dirPath + QStringLiteral("/none.mbdb"), list), 0);
    // The older interface reports failure as false and also leaves the list alone.
    EXPECT_FALSE(GetUIDlistDIOS9_NEW(dirPath + QStringLiteral("/none.mbdb"), list));
    EXPECT_EQ(list, QStringList{QStringLiteral("keep")});

    const QString path = dirPath + QStringLiteral("/Manifest.mbdb");
    ASSERT_TRUE(testenv::writeFile(path, file({fileRec(sessionPath(QStringLiteral("../../../../etc/passwd/xxxxxxxxxxxx")))})));
    // A uid that is not 32 hex characters finds nothing, even though the record's path was built
    // from that same uid.
    EXPECT_EQ(GetIOS9Sessionlist(path, QStringLiteral("../../../../etc/passwd/xxxxxxxxxxxx"), list), 0);
    EXPECT_EQ(list, QStringList{QStringLiteral("keep")});

    ASSERT_TRUE(testenv::writeFile(path, file({dir(QStringLiteral("Documents/") + kUid)})));
    // With a valid account folder the older call succeeds and replaces the list's contents.
    EXPECT_TRUE(GetUIDlistDIOS9_NEW(path, list));
    EXPECT_EQ(list, QStringList{kUid});
}

} // namespace
