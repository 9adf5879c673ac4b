#include "backups/MbdbReader.h"

#include "backups/MbdbTestWriter.h"
#include "support/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace mbdbtest;

namespace {

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kUid2 = QStringLiteral("fedcba9876543210fedcba9876543210");

// A session data file path of 89 characters: "Documents/" + uid + "/session/data/" + 33.
QString sessionPath(const QString &uid, const QString &tail = QStringLiteral("ab/0123456789abcdef0123456789abcd"))
{
    return QStringLiteral("Documents/") + uid + QStringLiteral("/session/data/") + tail;
}

Rec dir(const QString &path) { Rec r; r.path = path; r.mode = Dir; return r; }
Rec fileRec(const QString &path) { Rec r; r.path = path; r.mode = File; return r; }

struct Case
{
    const char *name;
    QByteArray bytes;
    QStringList accounts;   // expected GetIOS9udid list (empty: returns 0)
    QStringList sessions;   // expected GetIOS9Sessionlist(kUid) list (empty: returns 0)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases()
{
    const QString acc = QStringLiteral("Documents/") + kUid;
    const QString s1 = sessionPath(kUid);
    const QString entry1 = s1.mid(42);
    std::vector<Case> v;

    // Header.
    v.push_back({"SqliteFileInsteadOfMbdb", QByteArray("SQLite format 3\0", 16) + record(dir(acc)), {}, {}});
    v.push_back({"VersionFourHeader", QByteArray::fromHex("6D6264620400") + record(dir(acc)), {}, {}});
    v.push_back({"EmptyFile", QByteArray(), {}, {}});
    v.push_back({"HeaderCutShort", QByteArray::fromHex("6D62646205"), {}, {}});
    v.push_back({"HeaderOnly", header(), {}, {}});
    {
        // The sixth header byte is not compared.
        QByteArray b = file({dir(acc)});
        b[5] = char(0x42);
        v.push_back({"SixthHeaderByteIgnored", b, {kUid}, {}});
    }

    // Account rule.
    v.push_back({"AccountFolder", file({dir(QStringLiteral("Documents")), dir(acc)}), {kUid}, {}});
    v.push_back({"ZeroFolderIsNoAccount", file({dir(QStringLiteral("Documents/") + QString(32, QLatin1Char('0')))}), {}, {}});
    v.push_back({"SubFolderOfAccountIsNoAccount", file({dir(acc + QStringLiteral("/DB"))}), {}, {}});
    v.push_back({"FileAndLinkWithAccountPathIgnored", file({fileRec(acc), [&] { Rec r = dir(acc); r.mode = Link; return r; }()}), {}, {}});
    v.push_back({"OtherDomainIgnored", file({[&] { Rec r = dir(acc); r.domain = "AppDomain-com.other"; return r; }()}), {}, {}});
    v.push_back({"PathNotUnderDocuIgnored", file({dir(QStringLiteral("Library/") + kUid)}), {}, {}});
    v.push_back({"ThirtyOneAndThirtyThreeCharactersIgnored",
                 file({dir(acc.chopped(1)), dir(acc + QLatin1Char('0'))}), {}, {}});
    v.push_back({"NonHexFolderNameRefused",
                 file({dir(QStringLiteral("Documents/") + QStringLiteral("..") + kUid.mid(2)),
                       dir(QStringLiteral("Documents/") + QStringLiteral("g") + kUid.mid(1))}), {}, {}});
    v.push_back({"DuplicatesInTwoCasesListedOnceFirstKept",
                 file({dir(QStringLiteral("Documents/") + kUid2.toUpper()), dir(acc),
                       dir(QStringLiteral("Documents/") + kUid2), dir(acc)}),
                 {kUid, kUid2.toUpper()}, {}});

    // Record forms: NULL strings of both kinds and properties must not shift the walk.
    {
        Rec odd = fileRec(QStringLiteral("Library/Preferences/x.plist"));
        odd.link = Str::nullFFFF();
        odd.hash = Str::nullFFFF();
        odd.key = QByteArray::fromHex("00FF10");
        odd.props = {{"com.apple.quarantine", Str::nullFFFF()}, {Str(), "v"}};
        Rec linkRec = dir(QStringLiteral("Documents/link"));
        linkRec.mode = Link;
        linkRec.link = QByteArray(300, 'x');
        v.push_back({"NullStringsAndPropertiesKeepTheWalkAligned",
                     file({odd, linkRec, dir(acc), fileRec(s1)}), {kUid}, {entry1}});
    }
    {
        Rec manyProps = dir(QStringLiteral("Documents/p"));
        for (int i = 0; i < 255; ++i)
            manyProps.props.append({Str(QByteArray::number(i)), Str(QByteArray(i % 7, 'z'))});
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
    v.push_back({"SessionOfOtherDomainIgnored", file({[&] { Rec r = fileRec(s1); r.domain = "HomeDomain"; return r; }()}), {}, {}});
    v.push_back({"SessionPrefixIsCaseSensitive", file({fileRec(sessionPath(kUid.toUpper()))}), {}, {}});

    // Truncation and corruption.
    {
        const QByteArray whole = file({dir(acc), dir(QStringLiteral("Documents/") + kUid2)});
        const qint64 second = header().size() + record(dir(acc)).size();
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
        Rec r = dir(QStringLiteral("Documents/x"));
        QByteArray rec = record(r);
        rec.chop(1);
        rec.append(char(200));                       // 200 properties announced, none there
        v.push_back({"PropertyCountPastEndEndsWalk", header() + rec + record(dir(acc)), {}, {}});
    }
    return v;
}

class MbdbReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(MbdbReaderTable, ListsAccountsAndSessionsOfGeneratedFile)
{
    const Case &c = GetParam();
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("Manifest.mbdb"));
    ASSERT_TRUE(save(path, c.bytes));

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
    Rec odd = fileRec(sessionPath(kUid));
    odd.link = Str::nullFFFF();
    odd.props = {{"n", "value"}, {Str::nullFFFF(), Str()}};
    const QByteArray whole = file({odd, dir(QStringLiteral("Documents/") + kUid), dir(QStringLiteral("Documents/") + kUid2)});
    for (qsizetype n = 0; n <= whole.size(); ++n) {
        const QByteArray prefix = whole.left(n);
        const QStringList ids = mbdb::AccountIds(prefix);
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
    EXPECT_EQ(count(whole.chopped(1), res), 1);
    EXPECT_EQ(res, mbdb::WalkResult::Truncated);
    EXPECT_EQ(count(QByteArray("mbdb\x04\x00", 6) + whole.mid(6), res), 0);
    EXPECT_EQ(res, mbdb::WalkResult::BadHeader);
}

TEST(MbdbReader, RecordFieldsReadAsLatin1AndUppercaseHex)
{
    Rec r = fileRec(QStringLiteral("Documents/a"));
    r.domain = QByteArray("Dom\xE9", 4);
    r.hash = QByteArray::fromHex("0aff");
    r.key = Str();                               // length 0: "NULL"
    r.link = Str::nullFFFF();
    mbdb::Record got;
    mbdb::Walk(file({r}), [&](const mbdb::Record &rec) { got = rec; });
    EXPECT_EQ(got.domain, QString::fromUtf8("Dom\u00E9"));
    EXPECT_EQ(got.dataHash, QStringLiteral("0AFF"));
    EXPECT_EQ(got.encryptionKey, QStringLiteral("NULL"));
    EXPECT_EQ(got.linkTarget, QStringLiteral("NULL"));
    EXPECT_EQ(got.mode, QStringLiteral("81A4"));
    EXPECT_EQ(got.protectionClass, 3);
}

TEST(MbdbReader, MissingFileAndBadUidLeaveListUnchanged)
{
    const QString dirPath = testenv::makeTempDir();
    QStringList list{QStringLiteral("keep")};
    EXPECT_EQ(GetIOS9udid(dirPath + QStringLiteral("/none.mbdb"), list), 0);
    EXPECT_FALSE(GetUIDlistDIOS9_NEW(dirPath + QStringLiteral("/none.mbdb"), list));
    EXPECT_EQ(list, QStringList{QStringLiteral("keep")});

    const QString path = dirPath + QStringLiteral("/Manifest.mbdb");
    ASSERT_TRUE(save(path, file({fileRec(sessionPath(QStringLiteral("../../../../etc/passwd/xxxxxxxxxxxx")))})));
    EXPECT_EQ(GetIOS9Sessionlist(path, QStringLiteral("../../../../etc/passwd/xxxxxxxxxxxx"), list), 0);
    EXPECT_EQ(list, QStringList{QStringLiteral("keep")});

    ASSERT_TRUE(save(path, file({dir(QStringLiteral("Documents/") + kUid)})));
    EXPECT_TRUE(GetUIDlistDIOS9_NEW(path, list));
    EXPECT_EQ(list, QStringList{kUid});
}

} // namespace
