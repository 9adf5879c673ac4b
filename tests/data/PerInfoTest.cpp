/*
 * Tests GetPerInfo, which returns a contact's name or picture either from the remark and
 * head-image blobs of WCDB_Contact.sqlite or from the Friend table of MM.sqlite, as picked by the
 * mark given to SetContactDbMark. In the cases, mode 1 gives the remark, else the nickname, else
 * the id itself; mode 3 gives the same without the id; mode 2 gives the small picture URL; any
 * other mode gives empty text. Blob fields of 128 bytes or more, a truncated blob, quotes in ids
 * and unknown contacts are covered, and none of these lookups may log. The helpers that build
 * checked, quoted table names are tested at the end.
 */
#include "DataTestSupport.h"
#include "data/SqlNames.h"
#include "data/TDM.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

using namespace datatest;
using namespace fixtures;

namespace {

// The address that mode 2 is expected to return from both sources.
const QString kSmallUrl = QStringLiteral("http://wx.qlogo.cn/mmhead/ver_1/Q3auHgzw/132");
const QString kLargeUrl = QStringLiteral("http://wx.qlogo.cn/mmhead/ver_1/Q3auHgzw/0");
// Fields of 128 bytes and more have two-byte lengths (varints), as the app writes them.
const QString kLongNick = QString(50, QChar(0x957F));     // 150 bytes of UTF-8
// 130 bytes is just past the 127 that one varint byte holds, so its length takes two bytes (0x82
// 0x01).
const QString kLongSecond = QString(130, QLatin1Char('s')); // 130 bytes
const QString kLongRemark = QString(80, QChar(0x5907));   // 240 bytes

QString makeContactDb()
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/WCDB_Contact.sqlite");
    ContactDbBuilder b;
    // Each contact takes one path: all values, nickname only, no blob at all, long fields, a quote
    // in the id with a head-image blob lacking an address, and a truncated blob whose first field
    // still reads.
    b.addContact({QStringLiteral("wxid_full"), 3,
                  RemarkBlob(QStringLiteral("小明"), QStringLiteral("second"), QStringLiteral("老同学")),
                  HeadImageBlob(kSmallUrl, kLargeUrl), ProfileBlob(1), {}})
        .addContact({QStringLiteral("wxid_nick"), 3, RemarkBlob(QStringLiteral("Nick"), {}, {}), {}, {}, {}})
        .addContact({QStringLiteral("wxid_none"), 3, {}, {}, {}, {}})
        .addContact({QStringLiteral("wxid_long"), 3, RemarkBlob(kLongNick, kLongSecond, kLongRemark), {}, {}, {}})
        .addContact({QStringLiteral("wxid_longnick"), 3, RemarkBlob(kLongNick, {}, {}), {}, {}, {}})
        .addContact({QStringLiteral("o'neil"), 3, RemarkBlob(QStringLiteral("Neil"), {}, QStringLiteral("O'Neil's")),
                     HeadImageBlob(QStringLiteral("no address here")), {}, {}})
        // A blob cut inside its second field.
        .addContact({QStringLiteral("wxid_cut"), 3,
                     RemarkBlob(QStringLiteral("Cut"), QStringLiteral("abcdef"), QStringLiteral("zz")).left(8), {}, {}, {}});
    QString error;
    // true writes in WAL mode, the form the contact database has in the backup tests.
    EXPECT_TRUE(b.write(path, &error, true)) << qPrintable(error);
    return path;
}

QString makeChatDb()
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/MM.sqlite");
    MmDbBuilder b;
    // The picture case expects kSmallUrl back out of the value ConStrRes2Text builds with an
    // alias; the o'brien row checks a quote in the Friend table id.
    b.addFriend({QStringLiteral("wxid_full"), QStringLiteral("Nick"), 1, 3, true, QStringLiteral("Remark"),
                 ConStrRes2Text(kSmallUrl, QStringLiteral("alias1"))})
        .addFriend({QStringLiteral("wxid_nick"), QStringLiteral("OnlyNick"), 2, 3, true, {}, {}})
        .addFriend({QStringLiteral("wxid_none"), {}, 0, 3, false, {}, {}})
        .addFriend({QStringLiteral("o'brien"), QStringLiteral("O'Brien"), 1, 3, true, {}, {}});
    QString error;
    EXPECT_TRUE(b.write(path, &error)) << qPrintable(error);
    return path;
}

struct PerInfoCase
{
    const char *name;
    bool contactDb; // the source: "1|" WCDB_Contact.sqlite, else "0|" MM.sqlite
    QString yid;
    // The lookup mode: 1, 2 or 3, or another value that must give empty text.
    int mode;
    QString expected;
};

} // namespace

TEST(ContactLookup, ReadsNameAndPictureFromEitherContactSource)
{
    // Only existing contacts that have no values fall back to their id, and only in mode 1;
    // unknown contacts give empty text in every mode.
    const PerInfoCase cases[] = {
        {"BlobRemarkIsThirdField", true, "wxid_full", 1, QStringLiteral("老同学")},
        {"BlobRemarkMode3", true, "wxid_full", 3, QStringLiteral("老同学")},
        {"BlobPicture", true, "wxid_full", 2, kSmallUrl},
        {"BlobNicknameWhenNoRemark", true, "wxid_nick", 1, "Nick"},
        {"BlobNicknameMode3", true, "wxid_nick", 3, "Nick"},
        {"BlobNoValuesGivesId", true, "wxid_none", 1, "wxid_none"},
        {"BlobNoValuesMode3Empty", true, "wxid_none", 3, ""},
        {"BlobNoPicture", true, "wxid_none", 2, ""},
        {"BlobPictureWithoutAddress", true, "o'neil", 2, ""},
        {"BlobLongFieldsVarintLengths", true, "wxid_long", 1, kLongRemark},
        {"BlobLongNickname", true, "wxid_longnick", 1, kLongNick},
        {"BlobApostropheInId", true, "o'neil", 1, QStringLiteral("O'Neil's")},
        {"BlobCutShort", true, "wxid_cut", 1, "Cut"},
        {"BlobUnknownContact", true, "wxid_missing", 1, ""},
        {"BlobOtherMode", true, "wxid_full", 4, ""},
        {"TableRemark", false, "wxid_full", 1, "Remark"},
        {"TableRemarkMode3", false, "wxid_full", 3, "Remark"},
        {"TablePicture", false, "wxid_full", 2, kSmallUrl},
        {"TableNickname", false, "wxid_nick", 1, "OnlyNick"},
        {"TableNoValuesGivesId", false, "wxid_none", 1, "wxid_none"},
        {"TableNoValuesMode3Empty", false, "wxid_none", 3, ""},
        {"TableNoPicture", false, "wxid_nick", 2, ""},
        {"TableApostropheInId", false, "o'brien", 1, "O'Brien"},
        {"TableUnknownContact", false, "x' or '1'='1", 1, ""},
        {"TableOtherMode", false, "wxid_full", 0, ""},
    };
    // Both databases are built once; each case reconnects UniPerInfo to the one its mark names.
    const QString contactDb = makeContactDb();
    const QString chatDb = makeChatDb();
    TDM dm;
    LogCapture log;
    for (const PerInfoCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.contactDb ? contactDb : chatDb;
        // The flag is read trimmed.
        dm.SetContactDbMark((c.contactDb ? QStringLiteral(" 1 |") : QStringLiteral("0|")) + path);
        // Reconnects without closing first; each case's result depends on the newly named file
        // being the one read.
        ASSERT_TRUE(dm.DBConnect(dm.UniPerInfo, path));
        EXPECT_EQ(dm.GetPerInfo(c.yid, c.mode), c.expected);
    }
    // Not one lookup, including missing contacts, truncated blobs and unknown modes, may write to
    // the log.
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join('\n'));
}

// Without a connection the lookup gives empty text; with the chat-table mark on a contact database
// the Friend query fails, and neither failure is logged.
TEST(ContactLookup, FailsQuietlyWithoutConnectionOrTable)
{
    TDM dm;
    LogCapture log;
    dm.SetContactDbMark(QStringLiteral("1|x"));
    EXPECT_EQ(dm.GetPerInfo(QStringLiteral("wxid_full"), 1), QString());
    // The mark names the chat database but the connection holds the contact
    // database: the missing table is not logged.
    dm.SetContactDbMark(QStringLiteral("0|x"));
    ASSERT_TRUE(dm.DBConnect(dm.UniPerInfo, makeContactDb()));
    EXPECT_EQ(dm.GetPerInfo(QStringLiteral("wxid_full"), 1), QString());
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join('\n'));
}

// ChatTable wants exactly 32 characters after Chat_ and returns the name wrapped in double quotes.
// A 31-character piece, or one holding a quote and semicolons, gives empty text and a level-4 log
// line.
TEST(TableNames, ChecksPieceAndQuotes)
{
    EXPECT_EQ(ChatTable(QStringLiteral("5d41402abc4b2a76b9719d911017c592")),
              QStringLiteral("\"Chat_5d41402abc4b2a76b9719d911017c592\""));
    LogCapture log;
    EXPECT_EQ(ChatTable(QStringLiteral("5d41402abc4b2a76b9719d911017c59")), QString());
    EXPECT_EQ(ChatTable(QStringLiteral("x\"; drop table Friend; --aaaaaaaaaa")), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("4 [DataM][TableName]refused")));
    // PieceForm::Digits accepts "7"; prefix and suffix are joined around the piece and the whole
    // name is quoted.
    EXPECT_EQ(CheckedTableName(QStringLiteral("fts_message_table_"), QStringLiteral("7"), PieceForm::Digits,
                               QStringLiteral("_content")),
              QStringLiteral("\"fts_message_table_7_content\""));
    // An inner double quote is doubled: a"b becomes "a""b".
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}
