// The id-map rule on index texts built byte by byte.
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

FtsIdMap mapOf(const QByteArray &text, const QStringList &usersAscending, FtsIndexText *indexOut = nullptr)
{
    FtsIndexText index(text);
    FtsIdMap map;
    for (const QString &u : usersAscending)
        map.AddUser(index, u);
    if (indexOut)
        *indexOut = index;
    return map;
}

} // namespace

TEST(FtsIdMap, SerialTypeBeforeTheNameSaysHowTheIdIsRead)
{
    struct Case { const char *name; quint8 code; QByteArray idBytes; const char *id; };
    const Case cases[] = {
        {"OneByteId", 0x01, QByteArray::fromHex("7F"), "127"},
        {"TwoByteId", 0x02, QByteArray::fromHex("012C"), "300"},
        {"ConstantOne", 0x09, QByteArray(), "1"},
        {"OtherCodeReadsOneByte", 0x03, QByteArray::fromHex("010203"), "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = QByteArray(8, '\0') + indexRecord("wxid_x1", c.code, c.idBytes) + QByteArray(30, '\0');
        const FtsIdMap map = mapOf(text, {QStringLiteral("wxid_x1")});
        EXPECT_EQ(map.toText(), QStringLiteral("<%1>wxid_x1</%1>").arg(QLatin1String(c.id)));
    }
}

TEST(FtsIdMap, EveryHitAddsItsIdAndTheFirstTakerKeepsIt)
{
    // The name twice (an interior page repeats keys) with two ids; another user with id 7 too.
    const QByteArray text = rec1("alice", 7) + rec1("alice", 8) + rec1("carol", 7) + rec1("carol", 9);
    const FtsIdMap map = mapOf(text, {QStringLiteral("alice"), QStringLiteral("carol")});
    EXPECT_EQ(map.toText(), QStringLiteral("<7>alice</7><8>alice</8><9>carol</9>"));
}

TEST(FtsIdMap, ShorterNameAlsoMatchesInsideALongerOneAndTakesThatHit)
{
    // "wxid_ab" is the start of "wxid_abc": processed first, it reads the byte after its own
    // end inside the longer name ('c' = 99) and takes that hit away from "wxid_abc".
    const QByteArray text = rec1("wxid_ab", 5) + rec1("wxid_abc", 6);
    FtsIndexText index;
    const FtsIdMap map = mapOf(text, {QStringLiteral("wxid_ab"), QStringLiteral("wxid_abc")}, &index);
    EXPECT_EQ(map.toText(), QStringLiteral("<5>wxid_ab</5><99>wxid_ab</99>"));
    EXPECT_FALSE(map.contains(QStringLiteral("6")));

    // When the shorter name's entry for that id exists already, the longer name still loses the hit.
    const QByteArray text2 = rec1("wxid_ab", 99) + rec1("wxid_abc", 6);
    EXPECT_EQ(mapOf(text2, {QStringLiteral("wxid_ab"), QStringLiteral("wxid_abc")}).toText(),
              QStringLiteral("<99>wxid_ab</99>"));
}

TEST(FtsIdMap, NameLongerThan23BytesGetsTheEmptyId)
{
    const QByteArray longA = "wxid_aaaaaaaaaaaaaaaaaaaaa"; // 26 bytes
    const QByteArray longB = "wxid_bbbbbbbbbbbbbbbbbbbbb";
    const QByteArray exact = "wxid_ccccccccccccccccccc";   // 24 bytes: the id lies just outside
    const QByteArray fits = "wxid_dddddddddddddddddd";     // 23 bytes: the id is the window's last byte
    const QByteArray text = rec1(longA, 1) + rec1(longB, 2) + rec1(exact, 3) + rec1(fits, 4)
        + indexRecord("wxid_eeeeeeeeeeeeeeeeee", 0x02, QByteArray::fromHex("0105")); // 23 bytes, 2-byte id: 1 byte read
    ASSERT_EQ(longA.size(), 26);
    ASSERT_EQ(exact.size(), 24);
    ASSERT_EQ(fits.size(), 23);
    const FtsIdMap map = mapOf(text, {QString::fromLatin1(longA), QString::fromLatin1(longB), QString::fromLatin1(exact),
                                      QString::fromLatin1(fits), QStringLiteral("wxid_eeeeeeeeeeeeeeeeee")});
    EXPECT_EQ(map.userFor(QString()), QString::fromLatin1(longA)); // the first long name takes ""
    EXPECT_EQ(map.userFor(QStringLiteral("4")), QString::fromLatin1(fits));
    EXPECT_EQ(map.userFor(QStringLiteral("1")), QStringLiteral("wxid_eeeeeeeeeeeeeeeeee"));
    EXPECT_EQ(map.size(), 3);
}

TEST(FtsIdMap, NamesAreMatchedAsTheirAnsiThenUtf8Bytes)
{
    // A Chinese name matches its UTF-8 bytes; a name with a byte below 0x10 (a tab) never matches.
    const QByteArray text = rec1("张三", 11) + rec1("a\tb", 12);
    const FtsIdMap map = mapOf(text, {QStringLiteral("a\tb"), QStringLiteral("张三")});
    EXPECT_EQ(map.toText(), QStringLiteral("<11>张三</11>"));
}

TEST(FtsIdMap, HitsInsideTakenBytesAreNotFoundAgain)
{
    // "aa" in "aaaa": the first hit takes its first two and a half bytes, so the overlapping
    // hits that start one and two bytes later are not found.
    const QByteArray text = QByteArray(1, char(0x01)) + "aaaa" + char(5);
    FtsIndexText index;
    const FtsIdMap map = mapOf(text, {QStringLiteral("aa")}, &index);
    EXPECT_EQ(map.toText(), QStringLiteral("<97>aa</97>"));
    ASSERT_EQ(index.taken.size(), size_t(text.size()));
    EXPECT_TRUE(index.taken[1] && index.taken[2] && index.taken[3]);
    EXPECT_FALSE(index.taken[4]);
}
