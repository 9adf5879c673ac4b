// The record carver on records and pages built byte by byte.
#include "messaging/recovery/CarveTestRecords.h"
#include "messaging/recovery/RecordCarver.h"

#include "common/TextUtils.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace carvetest;

namespace {

constexpr qint64 kMax = 1900000000; // a fixed upper time limit for the tests
const qint64 kTime = 1600000000;

CarveWindow windowOf(const QByteArray &bytes)
{
    return CarveWindow{reinterpret_cast<const std::uint8_t *>(bytes.constData()), nullptr, int(bytes.size())};
}

std::vector<RecoveredRow> decode(int fdbtype, const QByteArray &bytes, const FtsIdMap *map = nullptr, qint64 maxTime = kMax)
{
    std::vector<RecoveredRow> rows;
    CarveContext ctx;
    ctx.fdbtype = fdbtype;
    ctx.idMap = map;
    ctx.maxTime = maxTime;
    DecodeCarvedRecord(windowOf(bytes), ctx, rows);
    return rows;
}

std::vector<RecoveredRow> carvePage(int fdbtype, const QByteArray &page, const FtsIdMap *map = nullptr)
{
    std::vector<RecoveredRow> rows;
    CarveContext ctx;
    ctx.fdbtype = fdbtype;
    ctx.idMap = map;
    ctx.maxTime = kMax;
    LeafCarver carver;
    carver.CarveLeafPage(reinterpret_cast<const std::uint8_t *>(page.constData()), int(page.size()), ctx, rows);
    return rows;
}

} // namespace

// ---- the code table ---------------------------------------------------------------------------

struct ColumnCase
{
    const char *name;
    const char *hex;     // code bytes, then body bytes
    const char *text;    // the column's value as text
    int consumedBody;    // body bytes consumed
};

// Test listings show a case by its name.
static void PrintTo(const ColumnCase &c, std::ostream *os) { *os << c.name; }

class CarvedColumnTable : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(CarvedColumnTable, DecodesValueAndConsumesItsBody)
{
    const ColumnCase &c = GetParam();
    const QByteArray bytes = QByteArray::fromHex(c.hex);
    const CarveWindow w = windowOf(bytes);
    int pos = 0;
    const CarvedCode code = ReadCarvedCode(w, pos);
    const int bodyStart = pos;
    int body = pos;
    const CarvedColumn col = DecodeCarvedColumn(w, code, body, false);
    EXPECT_EQ(col.toText(w), QString::fromUtf8(c.text));
    EXPECT_EQ(body - bodyStart, c.consumedBody);
}

INSTANTIATE_TEST_SUITE_P(
    CodeTable, CarvedColumnTable,
    ::testing::Values(
        ColumnCase{"Null", "00AA", "0", 0}, ColumnCase{"OneByte", "017F", "127", 1},
        ColumnCase{"TwoBytes", "020102", "258", 2}, ColumnCase{"ThreeBytes", "03FFFFFF", "16777215", 3},
        ColumnCase{"FourBytesSigned", "04FFFFFFFF", "-1", 4},
        ColumnCase{"SixBytesThatFit", "050000000000FF", "255", 6},
        ColumnCase{"SixBytesTooLarge", "05000100000000", "", 6},
        ColumnCase{"EightBytesThatFit", "06000000007FFFFFFF", "2147483647", 8},
        ColumnCase{"FloatReadsNothing", "07AABBCCDD", "", 0}, ColumnCase{"IntegerZero", "08", "0", 0},
        ColumnCase{"IntegerOne", "09", "1", 0}, ColumnCase{"ReservedTen", "0AAA", "", 0},
        ColumnCase{"EmptyText", "0D41", "", 0}, ColumnCase{"ShortText", "116869", "hi", 2},
        ColumnCase{"TextCleanedOfControlChars", "1561096263", "abc", 4},
        ColumnCase{"BlobConsumesNothing", "0E4142", "", 0}, ColumnCase{"LargeBlobConsumesNothing", "9E024142", "", 0},
        ColumnCase{"TwoByteCodeEvenIsBlob", "810441", "", 0}, ColumnCase{"CodeCutOffByTheWindow", "81", "", 0},
        ColumnCase{"TextCutAtWindowEnd", "194142", "AB", 6},
        ColumnCase{"NumberCutAtWindowEnd", "040102", "258", 4}),
    [](const ::testing::TestParamInfo<ColumnCase> &info) { return std::string(info.param.name); });

TEST(CarvedColumn, SerialTypesAreVarints)
{
    struct Case { const char *code; int codeBytes; int textBytes; };
    const Case cases[] = {
        {"8103", 2, 59},   // 1 * 128 + 3 = 131
        {"9001", 2, 1018}, // 16 * 128 + 1 = 2049: the first text whose code starts with 0x90
        {"9F01", 2, 1978},
        {"818047", 3, 8221}, // three bytes, 2^14 + 71; the text runs past the window
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const QByteArray bytes = QByteArray::fromHex(c.code) + QByteArray(2000, 'y');
        const CarveWindow w = windowOf(bytes);
        int pos = 0;
        const CarvedCode code = ReadCarvedCode(w, pos);
        EXPECT_EQ(pos, c.codeBytes);
        int body = pos;
        EXPECT_EQ(DecodeCarvedColumn(w, code, body, false).toText(w), QString(std::min(c.textBytes, 2000), QLatin1Char('y')));
        EXPECT_EQ(body - pos, c.textBytes);
    }
}

namespace {

// A serial type as SQLite writes it: seven bits a byte, or for values of 57 bits and
// more nine bytes, the last of them holding eight.
QByteArray serialType(quint64 v)
{
    if (!(v >> 56))
        return sqliteVarint(v);
    QByteArray out(9, '\0');
    out[8] = char(v & 0xFF);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
        out[i] = char((v & 0x7F) | 0x80);
        v >>= 7;
    }
    return out;
}

} // namespace

// A serial type may claim any length (up to 2^63): the text takes the rest of the window
// and the columns after it get nothing. A length taken as a 32-bit size would turn
// negative and send the next columns back over bytes already read.
TEST(CarvedColumn, AnyTextLengthOnlyMeansTheRestOfTheWindow)
{
    struct Case
    {
        const char *name;
        quint64 code;
    };
    const Case cases[] = {
        {"LengthOf2To32Less5", 13 + 2 * ((quint64(1) << 32) - 5)},
        {"LengthOf2To31", 13 + 2 * (quint64(1) << 31)},
        {"LengthOf2To31Less1", 13 + 2 * ((quint64(1) << 31) - 1)},
        {"LargestPositiveCode", 0x7FFFFFFFFFFFFFFFull},
        {"LengthOf2To20Plus1", 13 + 2 * ((quint64(1) << 20) + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Codes: the text, then a one-byte integer; body: the text's bytes.
        const QByteArray codes = serialType(c.code) + QByteArray::fromHex("01");
        const QByteArray bytes = codes + QByteArray("hello\x07world");
        const CarveWindow w = windowOf(bytes);
        int pos = 0;
        const CarvedCode textCode = ReadCarvedCode(w, pos);
        ASSERT_TRUE(textCode.valid);
        ASSERT_EQ(quint64(textCode.value), c.code);
        const CarvedCode numberCode = ReadCarvedCode(w, pos);
        ASSERT_EQ(pos, codes.size());
        const CarvedColumn text = DecodeCarvedColumn(w, textCode, pos, false);
        EXPECT_EQ(text.kind, CarvedColumn::Text);
        EXPECT_EQ(text.textLength, int(bytes.size() - codes.size()));
        EXPECT_EQ(text.toText(w), QStringLiteral("helloworld"));
        EXPECT_GE(pos, int(bytes.size())) << "the text's body ends at or after the window's end";
        const CarvedColumn number = DecodeCarvedColumn(w, numberCode, pos, false);
        EXPECT_EQ(number.kind, CarvedColumn::None) << "read from " << pos;
    }
}

TEST(CarvedColumn, BlankedCodeOrBodyGivesNoValue)
{
    const QByteArray bytes = QByteArray::fromHex("04000000FF116869");
    std::vector<std::uint8_t> mask(size_t(bytes.size()), 0);
    CarveWindow w{reinterpret_cast<const std::uint8_t *>(bytes.constData()), mask.data(), int(bytes.size())};

    mask[0] = 1; // the code is blanked
    int pos = 0;
    EXPECT_FALSE(ReadCarvedCode(w, pos).valid);
    EXPECT_EQ(pos, 1);

    mask[0] = 0;
    mask[2] = 1; // a body byte of the number is gone: consumed, no value
    pos = 0;
    CarvedCode code = ReadCarvedCode(w, pos);
    int body = pos;
    EXPECT_EQ(DecodeCarvedColumn(w, code, body, false).toText(w), QString());
    EXPECT_EQ(body, 5);

    mask[2] = 0;
    mask[7] = 1; // a text byte is gone: the text reads empty
    pos = 5;
    code = ReadCarvedCode(w, pos);
    body = 6;
    EXPECT_EQ(DecodeCarvedColumn(w, code, body, false).toText(w), QString());
    EXPECT_EQ(body, 8);
}

TEST(CarvedColumn, LayoutOneTextStopsBeforeTheNearestTimeCodeBeforeCrNul)
{
    // a b c 04 x y 0D 00: 0D 00 at offset 6, the 04 three bytes before it: keep 6 - 3 - 2 = 1 byte.
    const QByteArray text = QByteArray("abc") + char(0x04) + "xy" + char(0x0D) + char(0x00) + "tail";
    const QByteArray bytes = sqliteVarint(quint64(text.size()) * 2 + 13) + text;
    const CarveWindow w = windowOf(bytes);
    int pos = 0;
    const CarvedCode code = ReadCarvedCode(w, pos);
    int body = pos;
    const CarvedColumn col = DecodeCarvedColumn(w, code, body, true);
    EXPECT_EQ(col.toText(w), QStringLiteral("a"));
    EXPECT_EQ(body, pos + 1);

    // Without a 04 in the ten bytes before, j stays 11: 20 - 11 - 2 = 7 bytes are kept.
    const QByteArray longText = QByteArray("0123456789abcdefghij") + char(0x0D) + char(0x00);
    const QByteArray bytes2 = sqliteVarint(quint64(longText.size()) * 2 + 13) + longText;
    const CarveWindow w2 = windowOf(bytes2);
    pos = 0;
    const CarvedCode code2 = ReadCarvedCode(w2, pos);
    body = pos;
    EXPECT_EQ(DecodeCarvedColumn(w2, code2, body, true).toText(w2), QStringLiteral("0123456"));
}

// ---- records ------------------------------------------------------------------------------------

TEST(DecodeCarvedRecord, ReadsTimeTextAndUserOfEachLayout)
{
    FtsIdMap map;
    map.add(QStringLiteral("5"), QStringLiteral("wxid_bob"));
    map.add(QStringLiteral("300"), QStringLiteral("room@chatroom"));
    for (int fdbtype : {1, 2, 3}) {
        for (int id : {5, 300}) {
            SCOPED_TRACE(testing::Message() << "fdbtype " << fdbtype << " id " << id);
            const Record r = layoutRecord(fdbtype, id, kTime, QStringLiteral("你好 world"));
            const auto rows = decode(fdbtype, r.window(), &map);
            ASSERT_EQ(rows.size(), 1u);
            const RecoveredRow &row = rows[0];
            EXPECT_EQ(row.createTime, kTime);
            EXPECT_EQ(row.message, QStringLiteral("你好 world"));
            EXPECT_EQ(row.userName, map.userFor(QString::number(id)));
            EXPECT_EQ(row.uin, MD5Hex(row.userName));
            EXPECT_EQ(row.rawUserId, QString::number(id));
            EXPECT_EQ(row.rkind, int(RecoveredRow::CarvedRecord));
            EXPECT_EQ(row.type, 1);
            EXPECT_EQ(row.des, 8);
            EXPECT_EQ(row.mkey, MD5HexUtf8(row.message));
        }
    }
}

TEST(DecodeCarvedRecord, KeepsTimesInsideTheWindowOnly)
{
    struct Case { qint64 time; bool kept; };
    const Case cases[] = {{1229055131, false}, {1229055132, true}, {kMax, true}, {kMax + 1, false}};
    for (int fdbtype : {1, 2, 3}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "fdbtype " << fdbtype << " time " << c.time);
            const auto rows = decode(fdbtype, layoutRecord(fdbtype, 5, c.time, QStringLiteral("m")).window());
            EXPECT_EQ(rows.size(), c.kept ? 1u : 0u);
        }
    }
}

TEST(DecodeCarvedRecord, DefaultUpperLimitFollowsTheCurrentDate)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(decode(1, layout1(5, now - 3600, QStringLiteral("m")).window(), nullptr, 0).size(), 1u);
    EXPECT_EQ(decode(1, layout1(5, now + 3 * 86400, QStringLiteral("m")).window(), nullptr, 0).size(), 0u);
    // The old fixed end (2028-12-12) no longer limits: a time just after it passes once that date is
    // behind us, and a time beyond the current date is refused before it.
    EXPECT_EQ(decode(1, layout1(5, 1860207133, QStringLiteral("m")).window(), nullptr, 0).size(),
              now + 86400 >= 1860207133 ? 1u : 0u);
}

TEST(DecodeCarvedRecord, UnknownOrZeroUserIdGoesUnderTheRawId)
{
    FtsIdMap map;
    map.add(QStringLiteral("5"), QStringLiteral("wxid_bob"));
    // Id 9 is not mapped: the raw id is the uin and the name stays empty.
    auto rows = decode(2, layout2(9, kTime, QStringLiteral("m")).window(), &map);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uin, QStringLiteral("9"));
    EXPECT_TRUE(rows[0].userName.isEmpty());

    // Id 0 and a text id both become 777999.
    const Record zeroId = record({Col::i32(kTime), Col::i8(1), Col::text(QStringLiteral("m")), Col::zero(),
                                  Col::null(), Col::zero(), Col::null()});
    const Record textId = record({Col::i32(kTime), Col::i8(1), Col::text(QStringLiteral("m")), Col::zero(),
                                  Col::null(), Col::text(QStringLiteral("abc")), Col::null()});
    for (const Record &r : {zeroId, textId}) {
        rows = decode(2, r.window(), &map);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].uin, QStringLiteral("777999"));
        EXPECT_TRUE(rows[0].userName.isEmpty());
    }
    // ... unless the map holds 777999.
    map.add(QStringLiteral("777999"), QStringLiteral("wxid_someone"));
    rows = decode(2, zeroId.window(), &map);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userName, QStringLiteral("wxid_someone"));
}

TEST(DecodeCarvedRecord, EmptyMessageIsNotKept)
{
    EXPECT_TRUE(decode(1, layout1(5, kTime, QStringLiteral("   ")).window()).empty());
    EXPECT_TRUE(decode(2, layout2(5, kTime, QStringLiteral("\t\n")).window()).empty());
}

TEST(DecodeCarvedRecord, LayoutOneReadsConsecutiveRecordsOfOneWindow)
{
    const QByteArray two = layout1(5, kTime, QStringLiteral("first")).window()
        + layout1(5, kTime + 1, QStringLiteral("second")).window();
    auto rows = decode(1, two);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].message, QStringLiteral("first"));
    EXPECT_EQ(rows[1].message, QStringLiteral("second"));
    EXPECT_EQ(rows[1].createTime, kTime + 1);

    // Layouts 2 and 3 read one record per window.
    for (int fdbtype : {2, 3}) {
        const QByteArray w = layoutRecord(fdbtype, 5, kTime, QStringLiteral("first")).window()
            + layoutRecord(fdbtype, 5, kTime + 1, QStringLiteral("second")).window();
        EXPECT_EQ(decode(fdbtype, w).size(), 1u);
    }
}

TEST(DecodeCarvedRecord, BlobColumnLeavesItsBytesToTheNextColumn)
{
    // Layout 2 with a BLOB code (0E) in place of the local id: the local id's byte is then
    // read as the start of the message text. Here the BLOB has no body, so the message stays right.
    const Record r = record({Col::i32(kTime), Col::raw(QByteArray(1, char(0x0E))), Col::text(QStringLiteral("blob")),
                             Col::zero(), Col::null(), Col::i8(5), Col::null()});
    const auto rows = decode(2, r.window());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, QStringLiteral("blob"));
}

// A live record's time tag is worked out on its own (the columns after the time left
// unread), its key only when a carved row shares the tag: a carved copy of a live record
// must come out with that record's key and tag, whatever its columns hold.
TEST(RecordTimeTag, CarvedCopyHasTheKeyAndTagOfTheRecord)
{
    const QString longText(300, QChar(0x957F)); // 900 bytes: a two-byte code
    const QString text = QStringLiteral("你好 world");
    const QByteArray sixBytes("\x00\x00\x00\x00\x01\x2C", 6), eightBytes("\x00\x00\x00\x00\x00\x00\x00\x05", 8);
    const auto tail = [&](const QList<Col> &head, const QString &message) {
        return record(head + QList<Col>{Col::text(message), Col::zero(), Col::null(), Col::null()});
    };
    const struct {
        const char *name;
        int fdbtype;
        Record record;
    } cases[] = {
        {"layout 1", 1, layout1(5, kTime, text)},
        {"layout 1, two-byte user id", 1, layout1(300, kTime, text)},
        {"layout 1, long message", 1, layout1(5, kTime, longText)},
        {"layout 1, six-byte local id", 1, tail({idCol(5), Col::raw("\x05", sixBytes), Col::i32(kTime)}, text)},
        {"layout 1, eight-byte user id", 1, tail({Col::raw("\x06", eightBytes), Col::i8(7), Col::i32(kTime)}, text)},
        {"layout 1, text local id", 1, tail({idCol(5), Col::text(QStringLiteral("本地")), Col::i32(kTime)}, text)},
        {"layout 1, long text local id", 1, tail({idCol(5), Col::text(longText), Col::i32(kTime)}, text)},
        {"layout 1, blob local id", 1, tail({idCol(5), Col::raw("\x0E"), Col::i32(kTime)}, text)},
        {"layout 1, zero id, local id one", 1, tail({Col::zero(), Col::raw("\x09"), Col::i32(kTime)}, text)},
        {"layout 1, null id, empty text local id", 1, tail({Col::null(), Col::emptyText(), Col::i32(kTime)}, text)},
        {"layout 1, time as text", 1, tail({idCol(5), Col::i8(7), Col::text(QString::number(kTime))}, text)},
        {"layout 2", 2, layout2(5, kTime, text)},
        {"layout 2, long message", 2, layout2(300, kTime, longText)},
        {"layout 3", 3, layout3(5, kTime, text)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.record.window();
        // Carved: a window with blank marks (none set), as free space is read.
        const std::vector<std::uint8_t> mask(size_t(bytes.size()), 0);
        const CarveWindow carved{reinterpret_cast<const std::uint8_t *>(bytes.constData()), mask.data(),
                                 int(bytes.size())};
        CarveContext ctx;
        ctx.fdbtype = c.fdbtype;
        ctx.maxTime = kMax;
        std::vector<RecoveredRow> rows;
        std::vector<CarvedRowKey> keys;
        DecodeCarvedRecord(carved, ctx, rows, &keys);
        ASSERT_EQ(keys.size(), 1u);
        ASSERT_EQ(rows[0].createTime, kTime);

        // Live: the same bytes in a cell, without blank marks.
        quint64 key = 0;
        quint32 tag = 0;
        ASSERT_TRUE(RecordKey(windowOf(bytes), c.fdbtype, &key));
        ASSERT_TRUE(RecordTimeTag(windowOf(bytes), c.fdbtype, &tag));
        EXPECT_EQ(key, keys[0].key);
        EXPECT_EQ(tag, keys[0].timeTag);
    }
    // The tag tells times apart.
    quint32 a = 0, b = 0;
    ASSERT_TRUE(RecordTimeTag(windowOf(layout1(5, kTime, text).window()), 1, &a));
    ASSERT_TRUE(RecordTimeTag(windowOf(layout1(5, kTime + 1, text).window()), 1, &b));
    EXPECT_NE(a, b);
}

// ---- pages ---------------------------------------------------------------------------------------

class LeafPageCarving : public ::testing::TestWithParam<int> {};

TEST_P(LeafPageCarving, FindsDeletedRecordsAndNeverLiveCells)
{
    const int fdbtype = GetParam();
    FtsIdMap map;
    map.add(QStringLiteral("5"), QStringLiteral("wxid_bob"));
    const QByteArray live1 = cell(1, layoutRecord(fdbtype, 5, kTime, QStringLiteral("live one")));
    const QByteArray live2 = cell(200, layoutRecord(fdbtype, 5, kTime + 5, QStringLiteral("live two"), true));
    const QByteArray gone1 = cell(2, layoutRecord(fdbtype, 5, kTime + 1, QStringLiteral("deleted, NULL reserved")));
    const QByteArray gone2 = cell(3, layoutRecord(fdbtype, 5, kTime + 2,
                                                  QStringLiteral("deleted with an empty reserved text and a text long "
                                                                 "enough for a two-byte serial type .........."),
                                                  true));
    const QByteArray page = leafPage(1024, {live1, live2}, {{300, gone1}, {500, gone2}});
    const auto rows = carvePage(fdbtype, page, &map);

    QStringList texts;
    for (const RecoveredRow &r : rows)
        texts << r.message;
    EXPECT_TRUE(texts.contains(QStringLiteral("deleted, NULL reserved"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("deleted with an empty reserved text and a text long enough for a "
                                              "two-byte serial type ..........")));
    EXPECT_FALSE(texts.contains(QStringLiteral("live one")));
    EXPECT_FALSE(texts.contains(QStringLiteral("live two")));
    for (const RecoveredRow &r : rows)
        EXPECT_EQ(r.userName, QStringLiteral("wxid_bob"));
}

TEST_P(LeafPageCarving, DeletedRecordIsNotReadThroughALiveCell)
{
    // A live cell written over the first byte of a deleted record, with the very value that
    // byte had: read through the live cell, the record would come back whole under wxid_bob.
    // The live cell has a two-byte rowid, once with a one-byte and once with a two-byte
    // payload length, so every byte of it counts.
    const int fdbtype = GetParam();
    FtsIdMap map;
    map.add(QStringLiteral("5"), QStringLiteral("wxid_bob"));
    const Record gone = layoutRecord(fdbtype, 5, kTime + 1, QStringLiteral("gone"));
    for (int liveText : {4, 200}) {
        SCOPED_TRACE(liveText);
        // The live record ends in the deleted record's first byte: layout 1's id code 01 (the
        // message's last byte), layouts 2 and 3's time code 04 (the user id 4).
        const QByteArray text = QByteArray(liveText - 1, 'L') + (fdbtype == 1 ? char(0x01) : 'L');
        const Record liveRecord = fdbtype == 1 ? layout1(6, kTime, QString::fromLatin1(text))
                                               : layoutRecord(fdbtype, 4, kTime, QString::fromLatin1(text));
        const QByteArray live = cell(200, liveRecord);
        ASSERT_EQ(live.back(), gone.window().front());
        QByteArray page = leafPage(1024, {}, {});
        const int at = 300;
        page.replace(at, live.size(), live);
        page.replace(at + int(live.size()) - 1, gone.window().size(), gone.window());
        page[4] = 1; // one cell, at 300
        page[8] = char(at >> 8);
        page[9] = char(at & 0xFF);
        for (const RecoveredRow &r : carvePage(fdbtype, page, &map))
            EXPECT_NE(r.userName, QStringLiteral("wxid_bob")) << r.message.toStdString();
    }
}

TEST_P(LeafPageCarving, LongRecordsComeBackWhole)
{
    // A text of 1018 bytes or more has a serial type whose first byte is 0x90 or above; a
    // record of more than 1000 bytes runs on to the page's end.
    const int fdbtype = GetParam();
    const QString longest = QString(1500, QLatin1Char('x'));
    const QString longer = QStringLiteral("长") + QString(1015, QLatin1Char('y'));
    const QString past1000 = QString(990, QLatin1Char('z'));
    const QByteArray page = leafPage(4096, {},
                                     {{100, cell(2, layoutRecord(fdbtype, 5, kTime, longest))},
                                      {1700, cell(3, layoutRecord(fdbtype, 5, kTime + 1, longer))},
                                      {2900, cell(4, layoutRecord(fdbtype, 5, kTime + 2, past1000, true))}});
    QStringList texts;
    for (const RecoveredRow &r : carvePage(fdbtype, page))
        texts << r.message;
    EXPECT_EQ(texts, (QStringList{longest, longer, past1000}));
}

TEST(LeafPageCarving, AnchorInsideARecordsBodyLeavesItsBytesAlone)
{
    // User id 8 and local id 200 (two bytes, 00 C8) put the bytes 08 00 into the body of a
    // record whose own anchor is 08 0D: the body's pair is found first and must not cost the
    // record its user id.
    FtsIdMap map;
    map.add(QStringLiteral("8"), QStringLiteral("wxid_eight"));
    const Record r = record({Col::i8(8), Col::i16(200), Col::i32(kTime), Col::text(QStringLiteral("mine")), Col::zero(),
                             Col::emptyText(), Col::null()});
    const auto rows = carvePage(1, leafPage(512, {}, {{200, cell(2, r)}}), &map);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userName, QStringLiteral("wxid_eight"));
    EXPECT_EQ(rows[0].message, QStringLiteral("mine"));
}

TEST_P(LeafPageCarving, FullLeafWithOnlyLiveCellsYieldsNothing)
{
    const int fdbtype = GetParam();
    QList<QByteArray> cells;
    int used = 8;
    for (int i = 1; used < 900; ++i) {
        cells << cell(i, layoutRecord(fdbtype, 5, kTime + i, QStringLiteral("live message %1").arg(i), i % 2));
        used += int(cells.last().size()) + 2;
    }
    EXPECT_TRUE(carvePage(fdbtype, leafPage(1024, cells, {})).empty());
}

TEST_P(LeafPageCarving, CorruptPointersAndCountsStayInsideThePage)
{
    const int fdbtype = GetParam();
    const QByteArray gone = cell(2, layoutRecord(fdbtype, 5, kTime + 1, QStringLiteral("gone")));
    QByteArray page = leafPage(512, {}, {{400, gone}});
    page[4] = 16; // 16 cells claimed, none real: their pointers lie past the page end or at its last bytes
    for (int i = 8; i < 40; i += 2) {
        page[i] = char(0x01 + (i % 3));
        page[i + 1] = char(0xFF);
    }
    page[38] = char(0x01); // a cell at 500 with a two-byte payload length of 1920
    page[39] = char(0xF4);
    page[500] = char(0x8F);
    page[501] = char(0x00);
    page[511] = char(0x81); // a two-byte payload length cut by the page's end
    // Page cut short: only the bytes present are read, and the deleted record comes back
    // while its message is there, cut where the page ends.
    const int end = 400 + int(gone.size());
    const int text = int(page.indexOf("gone"));
    struct Case { int length; QStringList messages; };
    const Case cases[] = {{512, {"gone"}}, {end, {"gone"}}, {text + 2, {"go"}}, {403, {}}, {10, {}}, {1, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        QStringList messages;
        for (const RecoveredRow &r : carvePage(fdbtype, page.left(c.length)))
            messages << r.message;
        EXPECT_EQ(messages, c.messages);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LeafPageCarving, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int> &info) { return "Fdbtype" + std::to_string(info.param); });

TEST(FdbTypeFromSchema, DecidesTheLayoutFromTheColumnNames)
{
    EXPECT_EQ(FdbTypeFromSchema(QStringLiteral("CREATE TABLE x(docid INTEGER PRIMARY KEY, 'c0usernameid', "
                                               "'c1MesLocalID', 'c2CreateTime', 'c3Message')")), 1);
    EXPECT_EQ(FdbTypeFromSchema(QStringLiteral("(... 'c2Message', 'c5usernameid', 'c6CONSTRAINT')")), 2);
    EXPECT_EQ(FdbTypeFromSchema(QStringLiteral("(... 'c2Message', 'c5usernameid')")), 3);
    EXPECT_EQ(FdbTypeFromSchema(QStringLiteral("(... 'c1Message')")), 0);
    EXPECT_EQ(FdbTypeFromSchema(QString()), 0);
}
