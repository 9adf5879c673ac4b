// The id map on index texts built byte by byte.
#include "messaging/recovery/FtsIdMap.h"

#include <gtest/gtest.h>

namespace {

// One index record as the index "fts_username_id" stores it: header size, the name's
// serial type, the id's serial type, the name, the id's bytes.
QByteArray indexRecord(const QByteArray &name, quint8 idCode, const QByteArray &idBytes)
{
    QByteArray r;
    r += char(3);
    r += char(name.size() * 2 + 13);
    r += char(idCode);
    return r + name + idBytes;
}

QByteArray rec1(const char *name, quint8 id) { return indexRecord(name, 0x01, QByteArray(1, char(id))); }

// A piece of an index text: the record of a live cell, or bytes of free space.
struct Piece
{
    QByteArray bytes;
    bool live = true;
};
Piece freeSpace(const QByteArray &bytes) { return {bytes, false}; }

FtsIdMap mapOf(const QList<Piece> &pieces, const QStringList &users)
{
    FtsIndexText index;
    for (const Piece &p : pieces) {
        if (p.live)
            index.liveRecords.push_back(index.bytes.size());
        index.bytes += p.bytes;
    }
    FtsIdMap map;
    map.AddUsers(index, users);
    return map;
}

} // namespace

TEST(FtsIdMap, SerialTypeBeforeTheNameSaysHowTheIdIsRead)
{
    struct Case { const char *name; quint8 code; QByteArray idBytes; const char *id; };
    const Case cases[] = {
        {"OneByteId", 0x01, QByteArray::fromHex("7F"), "127"},
        {"TwoByteId", 0x02, QByteArray::fromHex("012C"), "300"},
        {"ThreeByteId", 0x03, QByteArray::fromHex("010203"), "66051"},
        {"ConstantOne", 0x09, QByteArray(), "1"},
        {"FloatIsNoId", 0x07, QByteArray::fromHex("3FF0000000000000"), nullptr},
        {"TextIsNoId", 0x0F, QByteArray("7"), nullptr},
        {"IdCutOffByTheEndOfTheText", 0x04, QByteArray::fromHex("0001"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray after = c.id ? QByteArray(30, '\0') : QByteArray();
        const FtsIdMap map = mapOf({freeSpace(QByteArray(8, '\0')), {indexRecord("wxid_x1", c.code, c.idBytes)},
                                    freeSpace(after)},
                                   {QStringLiteral("wxid_x1")});
        EXPECT_EQ(map.toText(), c.id ? QStringLiteral("<%1>wxid_x1</%1>").arg(QLatin1String(c.id)) : QString());
    }
}

TEST(FtsIdMap, LiveRecordsDecideAndStaleCopiesOnlyFillGaps)
{
    // A stale copy of wxid_amy's cell under a free-block header (next 0000, size 0109): the
    // byte before the name reads 09, "the id 1". A copy of wxid_bob's cell whose id's last
    // byte a newer cell overwrote (0x0500 for 0x057E). wxid_bob's live record holds the id
    // 1406; wxid_cat holds 1 and must keep it although wxid_amy comes first.
    QByteArray amyUnderHeader = QByteArray(1, char(13)) + rec1("wxid_amy", 7);
    amyUnderHeader.replace(0, 4, QByteArray::fromHex("00000109"));
    const QByteArray bobOverwritten = indexRecord("wxid_bob", 0x02, QByteArray::fromHex("0500"));
    const QStringList users = {QStringLiteral("wxid_amy"), QStringLiteral("wxid_bob"), QStringLiteral("wxid_cat")};
    EXPECT_EQ(mapOf({freeSpace(amyUnderHeader), freeSpace(bobOverwritten), {rec1("wxid_amy", 7)},
                     {indexRecord("wxid_bob", 0x02, QByteArray::fromHex("057E"))},
                     {indexRecord("wxid_cat", 0x09, QByteArray())}},
                    users)
                  .toText(),
              QStringLiteral("<7>wxid_amy</7><1406>wxid_bob</1406><1>wxid_cat</1>"));

    // Without live records: copies that agree give their id unless a live record holds it;
    // copies that disagree give none.
    EXPECT_EQ(mapOf({freeSpace(rec1("wxid_amy", 7) + rec1("wxid_amy", 7)),
                     freeSpace(rec1("wxid_bob", 8) + rec1("wxid_bob", 9)), freeSpace(rec1("wxid_cat", 5)),
                     {rec1("wxid_dan", 5)}},
                    users + QStringList{QStringLiteral("wxid_dan")})
                  .toText(),
              QStringLiteral("<5>wxid_dan</5><7>wxid_amy</7>"));
}

TEST(FtsIdMap, EveryLiveRecordAddsItsIdAndTheFirstTakerKeepsIt)
{
    // The name twice (an interior page repeats keys) with two ids; another user with id 7 too.
    const FtsIdMap map = mapOf({{rec1("alice", 7)}, {rec1("alice", 8)}, {rec1("carol", 7)}, {rec1("carol", 9)}},
                               {QStringLiteral("alice"), QStringLiteral("carol")});
    EXPECT_EQ(map.toText(), QStringLiteral("<7>alice</7><8>alice</8><9>carol</9>"));
}

TEST(FtsIdMap, ShorterNameInsideALongerOneGivesNoId)
{
    // "wxid_ab" is the start of "wxid_abc", but the name code there says eight bytes: the byte
    // after "wxid_ab" ('c') is no id of wxid_ab's, and wxid_abc keeps its own record.
    EXPECT_EQ(mapOf({{rec1("wxid_ab", 5)}, {rec1("wxid_abc", 6)}}, {QStringLiteral("wxid_ab"), QStringLiteral("wxid_abc")})
                  .toText(),
              QStringLiteral("<5>wxid_ab</5><6>wxid_abc</6>"));
}

TEST(FtsIdMap, LongNamesGetTheirWholeId)
{
    const QByteArray longA = "wxid_aaaaaaaaaaaaaaaaaaaaa"; // 26 bytes
    const QByteArray twoByteId = "wxid_eeeeeeeeeeeeeeeeee"; // 23 bytes, the id's second byte 25 bytes after the code
    const FtsIdMap map = mapOf({{rec1(longA, 1)}, {indexRecord(twoByteId, 0x02, QByteArray::fromHex("0105"))}},
                               {QString::fromLatin1(longA), QString::fromLatin1(twoByteId)});
    EXPECT_EQ(map.toText(), QStringLiteral("<1>%1</1><261>%2</261>").arg(QString::fromLatin1(longA),
                                                                         QString::fromLatin1(twoByteId)));
}

TEST(FtsIdMap, NamesAreMatchedAsTheirAnsiThenUtf8Bytes)
{
    // A Chinese name matches its UTF-8 bytes; a name with a byte below 0x10 (a tab) never matches.
    const FtsIdMap map = mapOf({{rec1("张三", 11)}, {rec1("a\tb", 12)}}, {QStringLiteral("a\tb"), QStringLiteral("张三")});
    EXPECT_EQ(map.toText(), QStringLiteral("<11>张三</11>"));
}

namespace {

// A SQLite varint (big-endian groups of seven bits, the high bit set on all but the last).
QByteArray sqliteVarint(quint64 v)
{
    QByteArray groups;
    do {
        groups.prepend(char(v & 0x7F));
        v >>= 7;
    } while (v);
    for (qsizetype i = 0; i + 1 < groups.size(); ++i)
        groups[i] = char(groups[i] | 0x80);
    return groups;
}

// An index record whose name code is a varint of as many bytes as the name needs.
QByteArray longNameRecord(const QByteArray &name, quint8 id)
{
    const QByteArray nameCode = sqliteVarint(quint64(name.size()) * 2 + 13);
    return char(1 + nameCode.size() + 1) + nameCode + char(0x01) + name + char(id);
}

} // namespace

// From 58 bytes on, a name's serial type (2n + 13) no longer fits in one byte: the record
// holds it as a varint of two (or more) bytes, and its header grows by as many.
TEST(FtsIdMap, NamesOf58BytesOrMoreHaveMultiByteNameCodes)
{
    struct Case
    {
        int bytes;
        int codeBytes;
    };
    const Case cases[] = {{57, 1}, {58, 2}, {63, 2}, {200, 2}, {8185, 2}, {8186, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const QByteArray name = "wxid_" + QByteArray(c.bytes - 5, 'n');
        const QByteArray record = longNameRecord(name, 42);
        ASSERT_EQ(record.size(), 1 + c.codeBytes + 1 + c.bytes + 1);
        const FtsIdMap map = mapOf({freeSpace(QByteArray(4, '\0')), {record}, freeSpace(QByteArray(8, '\0'))},
                                   {QString::fromLatin1(name)});
        EXPECT_EQ(map.toText(), QStringLiteral("<42>%1</42>").arg(QString::fromLatin1(name)));
    }
    // A stale copy of a long name's record counts the same way.
    const QByteArray longName = "wxid_" + QByteArray(70, 'q');
    EXPECT_EQ(mapOf({freeSpace(QByteArray(3, '\0') + longNameRecord(longName, 9))}, {QString::fromLatin1(longName)})
                  .toText(),
              QStringLiteral("<9>%1</9>").arg(QString::fromLatin1(longName)));
}
