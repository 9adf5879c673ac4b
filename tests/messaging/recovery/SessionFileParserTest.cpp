// Session files of deleted conversations, in both name layouts.
#include "fixtures/FtsFixtures.h"
#include "messaging/recovery/SessionFileParser.h"
#include "support/TestEnv.h"

#include "common/TextUtils.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// The host text a picture path must contain to be kept as a logo.
// PictureWithoutTheHostMarkerIsDropped shows a path without it, such as "example.com/avatar",
// giving an empty logo.
const QString kMarker = QStringLiteral("qlogo.cn");

// A plan with every field filled. nameMarker chooses which of the two name layouts MakeSessionFile
// writes, and the SessionLayouts parameter sets it, so each test below runs once per layout.
SessionFileContent baseContent(bool nameMarker)
{
    SessionFileContent s;
    s.user = QStringLiteral("wxid_partner42");
    s.displayName = QStringLiteral("老王");
    s.wid = QStringLiteral("laowang_88");
    s.nameMarker = nameMarker;
    s.picturePath = QStringLiteral("wx.qlogo.cn/mmhead/ver_1/AbCdEf");
    s.sender = QStringLiteral("wxid_me");
    s.message = QStringLiteral("明天见");
    return s;
}

// Turns the plan into file bytes with MakeSessionFile and parses them. The default hasChatTable is
// an empty function, so only a test that passes its own callback can get ChatTableExists.
SessionParseResult parse(const SessionFileContent &plan, std::function<bool(const QString &)> hasChatTable = {})
{
    SessionParseOptions opt;
    opt.avatarMarker = kMarker;
    opt.hasChatTable = std::move(hasChatTable);
    return ParseSessionFile(MakeSessionFile(plan), opt);
}

} // namespace

class SessionLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(SessionLayouts, ReadsPartnerNamesPictureSenderAndMessage)
{
    const SessionFileContent plan = baseContent(GetParam());
    const SessionParseResult r = parse(plan);
    ASSERT_EQ(r.status, SessionParseStatus::Row);
    const RecoveredRow &row = r.row;
    EXPECT_EQ(row.userName, plan.user);
    EXPECT_EQ(row.displayName, plan.displayName);
    EXPECT_EQ(row.wid, plan.wid);
    EXPECT_EQ(row.logo, QStringLiteral("http://wx.qlogo.cn/mmhead/ver_1/AbCdEf/132"));
    EXPECT_EQ(row.sender, plan.sender);
    // The base sender is wxid_me, not the partner, and that gives des 0; SenderRulesAndDirection
    // gets 1 when the partner is the sender.
    EXPECT_EQ(row.des, 0);
    EXPECT_EQ(row.message, plan.message);
    EXPECT_EQ(row.rkind, int(RecoveredRow::SessionSummary));
    // A session summary carries no time, local id or type, so all three read zero.
    EXPECT_EQ(row.createTime, 0);
    EXPECT_EQ(row.localId, 0);
    EXPECT_EQ(row.type, 0);
    EXPECT_EQ(row.uin, MD5Hex(plan.user));
    EXPECT_EQ(row.mkey, MD5HexUtf8(plan.message));
}

TEST_P(SessionLayouts, EmptyWidIsTheUserAndEmptyNameTakesTheWid)
{
    SessionFileContent plan = baseContent(GetParam());
    plan.wid.clear();
    plan.displayName.clear();
    const SessionParseResult r = parse(plan);
    ASSERT_EQ(r.status, SessionParseStatus::Row);
    // The empty wid falls back to the user, and the empty display name then takes that wid, so
    // both end up equal to plan.user.
    EXPECT_EQ(r.row.wid, plan.user);
    EXPECT_EQ(r.row.displayName, plan.user);

    plan = baseContent(GetParam());
    // A display name holding a tab is refused like an empty one, and the wid takes its place.
    plan.displayName = QStringLiteral("bad\tname");
    EXPECT_EQ(parse(plan).row.displayName, plan.wid);
}

TEST_P(SessionLayouts, SenderRulesAndDirection)
{
    SessionFileContent plan = baseContent(GetParam());
    plan.sender = plan.user; // the partner wrote the last message
    plan.senderAfter05 = false;
    // The partner is the sender here, so des turns to 1.
    SessionParseResult r = parse(plan);
    EXPECT_EQ(r.row.sender, plan.user);
    EXPECT_EQ(r.row.des, 1);

    // 00 42 appears first between two bytes (40 04 20 ...); the sender follows the hit that
    // starts on a byte.
    plan.beforeSender = QByteArray::fromHex("400420");
    r = parse(plan);
    EXPECT_EQ(r.row.sender, plan.user);
}

TEST_P(SessionLayouts, MessageFieldLengths)
{
    SessionFileContent plan = baseContent(GetParam());
    plan.messageAfterEmpty = false; // after 05 5A
    const QString medium = QString(50, QChar(0x4E2D)); // 150 bytes: two length bytes, the second 01
    plan.message = medium;
    EXPECT_EQ(parse(plan).row.message, medium);

    // 300 bytes: the second length byte is 02, so the text is read from it on, with the
    // first byte (0x80 | 300 & 0x7F = 172) as its length.
    const QByteArray big = QByteArray(300, 'z');
    // The 300-byte message is read from its second length byte (02) for 172 bytes: that byte plus
    // 171 'z', so the rest of the text is lost.
    plan.message = QString::fromLatin1(big);
    EXPECT_EQ(parse(plan).row.message, QString(QChar(2)) + QString(171, QLatin1Char('z')));
}

TEST_P(SessionLayouts, CardMessagesUseDescriptionTitleOrLocation)
{
    struct Case { const char *name; QString xml; QString expected; };
    const Case cases[] = {
        {"Description", QStringLiteral("<msg><appmsg><title><![CDATA[标题]]></title><des><![CDATA[描述]]></des></appmsg></msg>"),
         QStringLiteral("描述")},
        {"EmptyDescriptionUsesTitle",
         QStringLiteral("<msg><appmsg><title><![CDATA[标题]]></title><des><![CDATA[ ]]></des></appmsg></msg>"),
         QStringLiteral("标题")},
        // 市 ends in the byte 82: the closing quote must not be found inside "8222".
        {"LocationLabelThenName", QStringLiteral("<msg><location x=\"1\" label=\"北京市\" poiname=\"天安门\" /></msg>"),
         QStringLiteral("北京市天安门")},
    };
    // A card gives its description unless that is blank, in which case it gives the title. A
    // location gives label and poiname joined with no space between them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFileContent plan = baseContent(GetParam());
        plan.message = c.xml;
        EXPECT_EQ(parse(plan).row.message, c.expected);
    }
}

TEST_P(SessionLayouts, WithoutMessageFieldOnlyACardGivesARow)
{
    SessionFileContent plan = baseContent(GetParam());
    // With no message field, the text is taken from the card XML only; here that is the
    // description "D".
    plan.noMessageField = true;
    plan.message = QStringLiteral("<msg><appmsg><title><![CDATA[T]]></title><des><![CDATA[D]]></des></appmsg></msg>");
    plan.displayName.clear();
    SessionParseResult r = parse(plan);
    ASSERT_EQ(r.status, SessionParseStatus::Row);
    EXPECT_EQ(r.row.message, QStringLiteral("D"));
    EXPECT_TRUE(r.row.displayName.isEmpty()); // the name keeps its (empty) value here

    // Plain text in the same place is not a card, so no row comes back.
    plan.message = QStringLiteral("plain text");
    EXPECT_EQ(parse(plan).status, SessionParseStatus::NoMessage);
}

TEST_P(SessionLayouts, MessageKeepsLineBreaksTabsAndSeparators)
{
    SessionFileContent plan = baseContent(GetParam());
    // Line breaks, tabs, CR LF, the "|+|+|" run and SQL-like words all come back unchanged, so the
    // parser neither cleans nor splits the message.
    plan.message = QStringLiteral("第一行\n第二行\tcol |+|+| insert into x\r\nend");
    EXPECT_EQ(parse(plan).row.message, plan.message);
}

TEST_P(SessionLayouts, SkippedWhenTheChatStillExistsOrTheUserHasAControlChar)
{
    SessionFileContent plan = baseContent(GetParam());
    QStringList asked;
    // The callback records each user it is asked about and answers true. The parser asks once, for
    // the partner only, and then stops with ChatTableExists.
    SessionParseResult r = parse(plan, [&](const QString &u) {
        asked << u;
        return true;
    });
    EXPECT_EQ(r.status, SessionParseStatus::ChatTableExists);
    EXPECT_EQ(asked, QStringList{plan.user});

    // A tab in the user name gives UserHasControlChar; no hasChatTable callback is passed in this
    // case.
    plan.user = QStringLiteral("wxid_\tbad");
    EXPECT_EQ(parse(plan).status, SessionParseStatus::UserHasControlChar);
}

TEST_P(SessionLayouts, PictureWithoutTheHostMarkerIsDropped)
{
    SessionFileContent plan = baseContent(GetParam());
    plan.picturePath = QStringLiteral("example.com/avatar");
    EXPECT_TRUE(parse(plan).row.logo.isEmpty());
    // An empty picture path gives an empty logo as well.
    plan.picturePath.clear();
    EXPECT_TRUE(parse(plan).row.logo.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Names, SessionLayouts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("WidFirstWithMarker") : std::string("DisplayNameFirst");
                         });

TEST(SessionFileScan, ReadsListedFilesInCaseInsensitiveOrder)
{
    // Each entry's slashes become underscores to make a flat file name in a temporary directory.
    // The filePath lambda below uses the same mapping, so the scan finds these files.
    const QDir dir(testenv::makeTempDir());
    struct File { QString entry; QString user; bool marker; };
    const File files[] = {
        {QStringLiteral("/session/data/Bb/2"), QStringLiteral("wxid_b"), true},
        {QStringLiteral("/session/data/aa/1"), QStringLiteral("wxid_a"), false},
        {QStringLiteral("/session/data/CC/3"), QStringLiteral("wxid_c"), false},
        {QStringLiteral("/session/data/dd/4"), QStringLiteral("wxid_alive"), true},
    };
    QStringList entries;
    for (const File &f : files) {
        SessionFileContent plan = baseContent(f.marker);
        plan.user = f.user;
        ASSERT_TRUE(WriteWholeFile(dir.filePath(QString(f.entry).replace(QLatin1Char('/'), QLatin1Char('_'))),
                                   MakeSessionFile(plan)));
        entries << f.entry;
    }
    // An entry with no file behind it yields no row, yet it still counts toward the progress
    // totals of 5.
    entries << QStringLiteral("/session/data/ee/missing");

    SessionScanOptions options;
    options.entries = entries;
    options.filePath = [&](const QString &entry) { return dir.filePath(QString(entry).replace(QLatin1Char('/'), QLatin1Char('_'))); };
    options.parse.avatarMarker = kMarker;
    // wxid_alive still has a chat table, so its file gives no row. Five entries, one missing and
    // one skipped, leave 3 rows.
    options.parse.hasChatTable = [](const QString &user) { return user == QLatin1String("wxid_alive"); };
    std::vector<RecoveredRow> rows;
    qint64 lastDone = -1, lastTotal = -1;
    EXPECT_TRUE(ScanSessionFiles(options, rows, [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
        return true;
    }));
    // The rows follow a case-insensitive order of the entries: aa, Bb, CC. A case-sensitive order
    // would put Bb and CC before aa.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].userName, QStringLiteral("wxid_a"));
    EXPECT_EQ(rows[1].userName, QStringLiteral("wxid_b"));
    EXPECT_EQ(rows[2].userName, QStringLiteral("wxid_c"));
    EXPECT_EQ(lastDone, 5);
    EXPECT_EQ(lastTotal, 5);

    rows.clear();
    // The callback refuses once done reaches 1. The scan then returns false and keeps only the one
    // row it had already read.
    EXPECT_FALSE(ScanSessionFiles(options, rows, [](qint64 done, qint64) { return done < 1; }));
    EXPECT_EQ(rows.size(), 1u);
}
