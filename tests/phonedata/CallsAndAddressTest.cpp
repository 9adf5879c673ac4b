// Call history and address book rows: call kinds, badges and rounding, the 1000-call
// limit counted in calls, the list JSON; labels, the card and the export's numbers.
#include "phonedata/AddressBookData.h"
#include "phonedata/CallHistoryData.h"
#include "phonedata/PhoneFixture.h"

#include "common/TextUtils.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "fixtures/SqliteFixture.h"
#include "phonedata/PhoneDb.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace phonefixture;

namespace {

// Parses one row's JSON text into an object. Text that is not a JSON object gives an empty object,
// so the lookups that follow yield undefined values and the checks fail instead of crashing.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

TEST(CallRows, KindsBadgesAndWholeSeconds)
{
    // Each case pairs an originated flag and a duration with the type they give and that type's
    // badge. Originated 1 gives 0 with a duration and 1 without; 0 gives 2 or 3 the same way; any
    // other flag gives -1 with no badge.
    struct Case { const char *name; qint64 originated; double duration; int type; const char *badge; };
    const Case cases[] = {
        {"out answered", 1, 2.5, 0, "bages_green"},  {"out not answered", 1, 0, 1, "bages_orange"},
        {"in answered", 0, 12, 2, ""},               {"missed", 0, 0, 3, "bages_red"},
        {"unknown direction", 2, 30, -1, ""},        {"no direction", -1, 0, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CallType(c.originated, c.duration), c.type);
        EXPECT_EQ(CallBadge(c.type), QString::fromLatin1(c.badge));
    }
    // A type outside the table has an empty badge, the same as types 2 and -1.
    EXPECT_EQ(CallBadge(7), QString());
    // Durations round half to even: 2.5 gives 2 and 0.5 gives 0, while 3.5 gives 4 and 59.5 gives
    // 60. Whole values such as 90061 pass unchanged.
    const QList<QPair<double, qint64>> rounding{{2.5, 2}, {3.5, 4}, {0.4, 0}, {59.5, 60}, {0.5, 0}, {90061, 90061}};
    for (const auto &r : rounding)
        EXPECT_EQ(CallSeconds(r.first), r.second) << r.first;
}

TEST(CallRows, NewestFirstWithNamesAndOneRowPerPerson)
{
    TDM dm;
    const PhoneDbPaths paths = LocatePhoneDbs(SampleBackup());
    ASSERT_TRUE(dm.DBConnect(dm.UniCallHis, paths.callHistory));
    // The lookup is loaded through the call-history connection, so that connection must already be
    // open here.
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniCallHis, paths);
    QList<CallRow> calls;
    ASSERT_TRUE(ReadCalls(dm, dm.UniCallHis, calls));
    ASSERT_EQ(calls.size(), fixtures::SamplePhone::kCalls);
    // The callback fetches pictures for the given person ids through the call-history connection.
    // It runs inside CallListJson, so it must come before the close below.
    const QStringList rows = CallListJson(calls, book, [&](const QList<qint64> &ids) { return book.thumbnails(dm, dm.UniCallHis, ids); });
    dm.UniCallHis.close();
    // A number that matches two persons gives one row for each, so the list has one row more than
    // there are calls.
    ASSERT_EQ(rows.size(), fixtures::SamplePhone::kCalls + 1);   // the shared number gives two rows
    QStringList summary;
    for (const QString &r : rows) {
        const QJsonObject o = json(r);
        // Names arrive URL-encoded and are decoded here. Each summary line is name, type, whole
        // seconds and picture type; the fifth line repeats the fourth call for the second person
        // sharing that number.
        summary << QStringLiteral("%1 %2 %3 %4").arg(UrlDecode(o.value(QStringLiteral("WName")).toString()))
                       .arg(o.value(QStringLiteral("WType")).toInt()).arg(o.value(QStringLiteral("Wms")).toInt())
                       .arg(o.value(QStringLiteral("WSlogo_type")).toInt());
    }
    EXPECT_EQ(summary, (QStringList{"张伟 0 2 1", "LiAnna 1 0 0", "中国移动 2 12 0", "王芳 3 0 1", "王芳(工作) 3 0 1",
                                    "95588 -1 30 0", "张伟 0 4 1", "LiAnna 2 0 0", "4001234567 2 90061 0",
                                    "friend@icloud.com 0 75 0", "中国移动 2 60 0"}));
    // The first row's keys come in a fixed order: YWid, then Wid, then WName.
    EXPECT_TRUE(rows.at(0).startsWith(QStringLiteral("{\"YWid\":\"+8613800138000\",\"Wid\":\"1\",\"WName\":")));
    // The expected text comes from PhoneTimeText on the same seconds, so the check holds in
    // whatever time zone the test runs.
    EXPECT_EQ(json(rows.at(0)).value(QStringLiteral("Wdate")).toString(), PhoneTimeText(1709280000));
}

TEST(CallRows, TheLimitCountsCallsNotPersons)
{
    const QString dir = testenv::makeTempDir();
    const QString db = dir + QStringLiteral("/calls.storedata");
    QString error;
    ASSERT_TRUE(fixtures::CreateCallHistoryDb(db, &error)) << error.toStdString();
    {
        fixtures::SqliteFile f(db);
        f.exec(QStringLiteral("BEGIN"));
        // Call i is dated i seconds after a fixed base, so a higher Z_PK means a newer call. Only
        // call 1001 uses a number from the sample address book; the others use "100" + i.
        for (int i = 1; i <= 1001; ++i)
            f.exec(QStringLiteral("insert into ZCALLRECORD (Z_PK, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) values (?, 1, ?, 5, ?)"),
                   {i, double(fixtures::AppleSeconds(1700000000 + i)), i == 1001 ? QStringLiteral("+8613900139000") : QStringLiteral("100%1").arg(i)});
        f.exec(QStringLiteral("COMMIT"));
        ASSERT_TRUE(f.ok()) << f.error().toStdString();
    }
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniCallHis, db));
    QList<CallRow> calls;
    ASSERT_TRUE(ReadCalls(dm, dm.UniCallHis, calls));
    dm.UniCallHis.close();
    // Reading keeps the 1000 newest calls and drops the single oldest one.
    ASSERT_EQ(calls.size(), 1000);
    EXPECT_EQ(calls.first().pk, 1001);   // newest first
    EXPECT_EQ(calls.last().pk, 2);       // the oldest call is the one left out

    PhoneDbPaths paths = LocatePhoneDbs(SampleBackup());
    // The connection was closed after reading, so it is reopened before the lookup loads through
    // it.
    ASSERT_TRUE(dm.DBConnect(dm.UniCallHis, db));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniCallHis, paths);
    // The limit applies to calls, not rows: 1000 calls give 1001 rows, and the extra row is not
    // trimmed. With no callback, no pictures are fetched.
    EXPECT_EQ(CallListJson(calls, book, {}).size(), 1001);   // the newest call matches two persons
    dm.UniCallHis.close();
}

// A date no clock can hold (a hostile database's) lists the call at no time, as a call
// without a date, and a duration no count of seconds can hold as no duration, instead of
// numbers their seconds do not fit (both found by fuzzing the call history).
TEST(CallRows, DatesAndDurationsBeyondAnyCountAreNone)
{
    const QString db = testenv::makeTempDir() + QStringLiteral("/calls.storedata");
    QString error;
    ASSERT_TRUE(fixtures::CreateCallHistoryDb(db, &error)) << error.toStdString();
    {
        fixtures::SqliteFile f(db);
        f.exec(QStringLiteral("insert into ZCALLRECORD (Z_PK, ZORIGINATED, ZDATE, ZDURATION, ZADDRESS) values "
                              "(1, 1, 2.48717e47, -8.30496e63, '10086'), (2, 1, NULL, 1e300, '10010')"));
        ASSERT_TRUE(f.ok()) << f.error().toStdString();
    }
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniCallHis, db));
    QStringList rows;
    // A default lookup matches no one, so the rows come from the calls alone.
    ASSERT_TRUE(ReadCallList(dm, dm.UniCallHis, AddressBookLookup(), rows));
    dm.UniCallHis.close();
    ASSERT_EQ(rows.size(), 2);
    for (const QString &row : rows) {
        // Both rows show the text of time 0, the same as the row whose date is NULL, and a
        // duration of 0.
        EXPECT_EQ(json(row).value(QStringLiteral("Wdate")).toString(), PhoneTimeText(0)) << row.toStdString();
        EXPECT_EQ(json(row).value(QStringLiteral("Wms")).toDouble(), 0) << row.toStdString();
    }
}

TEST(AddressRows, LabelsFollowTheirRules)
{
    struct Case { const char *label; const char *shown; };
    // A label inside the full _$!<…>!$_ wrapper shows its inner word with its case kept. A plain
    // label shows itself. An empty label, or one with a stray or unclosed bracket, shows 电话.
    const Case cases[] = {{"_$!<Mobile>!$_", "Mobile"}, {"_$!<mobile>!$_", "mobile"}, {"单位", "单位"}, {"", "电话"},
                          {"iPhone<broken", "电话"}, {"_$!<Home>", "电话"}};
    for (const Case &c : cases)
        EXPECT_EQ(AddressLabel(QString::fromUtf8(c.label)), QString::fromUtf8(c.shown)) << c.label;
}

TEST(AddressRows, ListInCreationOrderCardNewestValueFirstAndExportNumbers)
{
    TDM dm;
    const PhoneDbPaths paths = LocatePhoneDbs(SampleBackup());
    ASSERT_TRUE(dm.DBConnect(dm.UniphoneAddr, paths.addressBook));
    DataSet ds;
    // Without pictures, the query still lists rows in creation order, each turned to JSON by its
    // index.
    ASSERT_TRUE(dm.GetDs(dm.UniphoneAddr, AddressListQuery(false), {}, ds));
    QStringList names;
    for (int r = 0; r < ds.recordCount(); ++r)
        names << UrlDecode(json(AddressListJson(ds, r)).value(QStringLiteral("WName")).toString());
    // ROWID 3 was created first; a person without name or organisation is listed under a
    // value, one without anything with an empty name.
    EXPECT_EQ(names, (QStringList{"中国移动", "张伟", "LiAnna", "ghost@example.com", "", "王芳", "王芳(工作)", "Zoë 😀", "值八"}));
    const QString anna = AddressListJson(ds, 2);
    // The organisation is URL-encoded, with the space written as %20. A person without a picture
    // ends with the default image and type 0.
    EXPECT_TRUE(anna.startsWith(QStringLiteral("{\"WName\":\"LiAnna\",\"AName\":\"LiAnna\",\"Wid\":\"2\",\"Organization\":\"Acme%20Inc.\"")));
    EXPECT_TRUE(anna.endsWith(QStringLiteral("\"WSlogo_s\":\"img/none.png\",\"WSlogo_type\":0}")));

    QList<QPair<QString, QString>> lines;
    ASSERT_TRUE(ReadAddressCard(dm, dm.UniphoneAddr, 1, lines));
    EXPECT_EQ(lines, (QList<QPair<QString, QString>>{{"Work", "zhangwei@example.com"}, {"Home", "010-88886666"},
                                                     {"Mobile", "+86 138 0013 8000"}}));
    ASSERT_TRUE(ReadAddressCard(dm, dm.UniphoneAddr, 4, lines));
    EXPECT_EQ(lines, (QList<QPair<QString, QString>>{{"电话", "ghost@example.com"}}));
    // An unknown person still succeeds, and the list that held the previous card's lines comes
    // back cleared.
    ASSERT_TRUE(ReadAddressCard(dm, dm.UniphoneAddr, 99, lines));
    EXPECT_TRUE(lines.isEmpty());

    QString numbers;
    ASSERT_TRUE(AddressExportNumbers(dm, dm.UniphoneAddr, 9, numbers));
    // For 9, the text holds 1 through 8, each followed by " ; ", including after the last.
    EXPECT_EQ(numbers, QStringLiteral("1 ; 2 ; 3 ; 4 ; 5 ; 6 ; 7 ; 8 ; "));

    // With the pictures attached, the persons with a format-0 thumbnail of 11 bytes or more have one.
    ASSERT_TRUE(dm.ExeDs(dm.UniphoneAddr, QStringLiteral("ATTACH DATABASE ? AS imgdb"),
                         {QString::fromUtf8(ImmutableUri(paths.addressBookImages))}));
    ASSERT_TRUE(dm.GetDs(dm.UniphoneAddr, AddressListQuery(true), {}, ds));
    QList<int> types;
    for (int r = 0; r < ds.recordCount(); ++r)
        types << json(AddressListJson(ds, r)).value(QStringLiteral("WSlogo_type")).toInt();
    // Type 1 marks the second, sixth and seventh rows in list order, that is 张伟, 王芳 and 王芳(工作).
    EXPECT_EQ(types, (QList<int>{0, 1, 0, 0, 0, 1, 1, 0, 0}));
    dm.UniphoneAddr.close();
}
