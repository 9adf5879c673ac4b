// Shared pieces of the phone-data windows: where the databases are, the phone's dates
// (one rule in C++ and in SQL), names, pictures, items from the pages, and the
// address-book lookup.
#include "phonedata/PhoneDb.h"
#include "phonedata/PhoneFixture.h"

#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/SqliteFixture.h"
#include "phonedata/AddressBookData.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <sqlite3.h>

using namespace phonefixture;

namespace {

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, format, quality);
    return bytes;
}

// A picture whose every pixel differs: it compresses badly.
QImage noise(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator gen(7);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, gen.generate() | 0xFF000000u);
    return image;
}

// A whole picture of a quarter million pixels that is still over the read cap (noise
// does not compress): the pixel cap lets it through, so only the byte caps keep it out.
QByteArray pictureOverTheReadCap()
{
    return encoded(noise(480), "PNG");
}

QImage pictureOfDataUrl(const QString &src)
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    return src.startsWith(prefix) ? QImage::fromData(QByteArray::fromBase64(src.mid(prefix.size()).toLatin1())) : QImage();
}

} // namespace

// A thumbnail is sent as the phone stored it when it is small; a larger one within the
// caps is sent scaled down; anything over the caps (bytes, pixels, a large value that is
// no picture) shows the default picture.
TEST(PhoneDb, ThumbnailsOverTheCapsShowTheDefaultPicture)
{
    const QByteArray phoneSized = encoded(noise(120), "JPEG", 80);
    const QByteArray large = encoded(noise(500), "JPEG", 75);
    ASSERT_GT(large.size(), kThumbnailKeptBytes);
    ASSERT_LT(large.size(), kThumbnailMaxBytes);
    QImage wide(5000, 5000, QImage::Format_Mono);   // 25 million pixels in a few kilobytes
    wide.fill(0);
    const QByteArray manyPixels = encoded(wide, "PNG");
    ASSERT_LT(manyPixels.size(), kThumbnailKeptBytes);
    const QByteArray webpHead = QByteArray("RIFF\x00\x10\x00\x00WEBPVP8X", 16) + QByteArray(100, '\0');
    const QByteArray huge = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(2 * 1024 * 1024, '\0');
    const QByteArray overReadCap = pictureOverTheReadCap();
    ASSERT_GT(overReadCap.size(), kThumbnailMaxBytes);
    ASSERT_EQ(QImage::fromData(overReadCap).size(), QSize(480, 480));

    EXPECT_EQ(PictureOf(phoneSized).src,
              QStringLiteral("data:image/png;base64,") + QString::fromLatin1(phoneSized.toBase64()));
    const RowPicture scaled = PictureOf(large);
    EXPECT_EQ(scaled.type, 1);
    EXPECT_EQ(pictureOfDataUrl(scaled.src).size(), QSize(kThumbnailSide, kThumbnailSide));
    EXPECT_LT(scaled.src.size(), 160 * 1024);
    const struct { const char *name; QByteArray data; } over[] = {
        {"25 million pixels", manyPixels},
        // A picture's first bytes and nothing that gives its size: refused for that, at any length.
        {"2 MiB of a picture header without a size", huge},
        // Refused by the byte cap alone: whole, decodable, a quarter of the pixel cap.
        {"a whole picture of few pixels over the byte cap", overReadCap},
        {"a large value that is no picture", QByteArray(kThumbnailKeptBytes + 1, 'x')},
        {"a format that cannot be checked", webpHead},
    };
    for (const auto &c : over) {
        SCOPED_TRACE(c.name);
        const RowPicture p = PictureOf(c.data);
        EXPECT_EQ(p.src, kNoPicture);
        EXPECT_EQ(p.type, 0);
    }
}

// A thumbnail over the read cap stays in the database: neither the address list's query
// nor the lookup's (for the message and call lists) hands its bytes out, though it is a
// whole picture within the pixel cap; a small one next to it comes whole.
TEST(PhoneDb, ThumbnailsOverTheReadCapAreNotRead)
{
    const QByteArray over = pictureOverTheReadCap();
    ASSERT_GT(over.size(), kThumbnailMaxBytes);
    const PhoneDbPaths paths = LocatePhoneDbs(SampleBackup());
    {
        // Zhang Wei's (1) picture grows; Wang Fang (6) keeps her small one.
        fixtures::SqliteFile img(paths.addressBookImages);
        ASSERT_TRUE(img.exec(QStringLiteral("update ABThumbnailImage set data = ? where record_id = 1 and format = 0"), {over}))
            << img.error().toStdString();
    }
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    ASSERT_TRUE(book.pictures());
    const QHash<qint64, QVariant> lookedUp = book.thumbnails(dm, dm.UniSMS, {1, 6});

    ASSERT_TRUE(dm.DBConnect(dm.UniphoneAddr, paths.addressBook));
    ASSERT_TRUE(dm.ExeDs(dm.UniphoneAddr, QStringLiteral("ATTACH DATABASE ? AS imgdb"),
                         {QString::fromUtf8(ImmutableUri(paths.addressBookImages))}));
    DataSet ds;
    ASSERT_TRUE(dm.GetDs(dm.UniphoneAddr, AddressListQuery(true), {}, ds));
    QHash<qint64, QVariant> listed;
    for (int r = 0; r < ds.recordCount(); ++r)
        listed.insert(ds.value(r, QStringLiteral("ROWID")).toLongLong(), ds.value(r, QStringLiteral("data")));

    for (const auto &[name, read] : {std::pair("lookup", lookedUp), std::pair("address list", listed)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read.value(1).toByteArray().size(), 0);
        EXPECT_EQ(PictureOf(read.value(6)).type, 1);
    }
    dm.UniSMS.close();
    dm.UniphoneAddr.close();
}

TEST(PhoneDbPaths, FoundByKindAndMissingWithoutAManifest)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        const QString folder = SampleBackup(kind);
        const PhoneDbPaths p = LocatePhoneDbs(folder);
        EXPECT_EQ(p.kind, kind);
        const QString prefix = kind == 2 ? QStringLiteral("3d/") : QString();
        EXPECT_EQ(p.sms, QDir::cleanPath(folder + prefix + PhoneFileId::Sms));
        for (const QString &path : {p.addressBook, p.addressBookImages, p.callHistory, p.notes, p.noteStore})
            EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    }
    // A plain app folder (kind 3) and a folder with nothing: no phone data at all.
    const QString plain = testenv::makeTempDir();
    testenv::writeFile(plain + QStringLiteral("/LocalInfo.lst"), "x");
    for (const QString &folder : {plain, testenv::makeTempDir()}) {
        const PhoneDbPaths p = LocatePhoneDbs(folder);
        EXPECT_EQ(p.kind, 0);
        EXPECT_TRUE(p.sms.isEmpty() && p.addressBook.isEmpty() && p.notes.isEmpty() && p.noteStore.isEmpty());
    }
    // A kind-2 backup without the images database has no path for it.
    fixtures::SamplePhoneOptions o;
    o.addressBookImages = false;
    EXPECT_TRUE(LocatePhoneDbs(SampleBackup(2, o)).addressBookImages.isEmpty());
}

TEST(PhoneDates, SecondsAndNanosecondsOfAnyLengthGiveOneTimeInCppAndSql)
{
    struct Case {
        const char *name;
        QVariant value;
        qint64 unix;
    };
    const qint64 t = 1709287200;   // 2024-03-01 10:00:00 UTC
    const Case cases[] = {
        {"nine digit seconds", qint64(t - kAppleEpochOffset), t},
        {"eighteen digit nanoseconds", qint64(t - kAppleEpochOffset) * 1000000000LL, t},
        {"eight digit seconds (2001)", qint64(86400 * 30), kAppleEpochOffset + 86400 * 30},
        {"seventeen digit nanoseconds", qint64(86400 * 300) * 1000000000LL, kAppleEpochOffset + 86400 * 300},
        {"real seconds with a fraction", double(t - kAppleEpochOffset) + 0.75, t},
        {"negative seconds (before 2001)", qint64(-86400), kAppleEpochOffset - 86400},
        {"zero is no time", qint64(0), 0},
        {"null is no time", QVariant(), 0},
        {"text is no time", QStringLiteral("720000000"), 0},
        // A real too large for the clock (found by fuzzing the call history: its seconds
        // were converted to an integer they do not fit).
        {"a real beyond any clock is no time", 2.48717e47, 0},
        {"a negative real beyond any clock is no time", -1e300, 0},
    };
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "create table d (v)", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "insert into d (rowid, v) values (?, ?)", -1, &ins, nullptr);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const QVariant &v = cases[i].value;
        sqlite3_bind_int(ins, 1, i + 1);
        if (!v.isValid())
            sqlite3_bind_null(ins, 2);
        else if (v.typeId() == QMetaType::Double)
            sqlite3_bind_double(ins, 2, v.toDouble());
        else if (v.typeId() == QMetaType::QString)
            sqlite3_bind_text(ins, 2, "720000000", -1, SQLITE_STATIC);
        else
            sqlite3_bind_int64(ins, 2, v.toLongLong());
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_stmt *sel = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("select " + AppleTimeSql(QStringLiteral("v")) + " from d order by rowid").toUtf8(),
                                 -1, &sel, nullptr),
              SQLITE_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppleTimeToUnix(c.value), c.unix);
        ASSERT_EQ(sqlite3_step(sel), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(sel, 0), c.unix);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
}

TEST(PhoneDates, LocalTimeFollowsDaylightSaving)
{
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    // 2024-01-15 17:00 UTC is 12:00 EST (UTC-5); 2024-07-15 16:00 UTC is 12:00 EDT (UTC-4).
    EXPECT_EQ(PhoneTimeText(1705338000), QStringLiteral("2024-01-15 12:00:00"));
    EXPECT_EQ(PhoneTimeText(1721059200), QStringLiteral("2024-07-15 12:00:00"));
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

// The texts of a run of times (an export's rows, newest first) are PhoneTimeText's, in
// zones whose offset changes on the hour, on the half hour (Lord Howe) and by 45 minutes
// (Chatham), or changed in years long gone (Shanghai), near every change of offset, and
// for times outside the years the shortcut writes itself.
TEST(PhoneDates, TimeTextsOfARunAreEachTimesOwnText)
{
    struct Zone
    {
        const char *tz;
        int year;
    };
    const Zone zones[] = {{"America/New_York", 2024}, {"Australia/Lord_Howe", 2024}, {"Pacific/Chatham", 2024},
                          {"Europe/Dublin", 2024},    {"Asia/Shanghai", 1988},       {"UTC", 2024}};
    const QByteArray saved = qgetenv("TZ");
    for (const Zone &z : zones) {
        SCOPED_TRACE(z.tz);
        qputenv("TZ", z.tz);
        tzset();
        const qint64 from = QDateTime(QDate(z.year, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        const qint64 to = QDateTime(QDate(z.year + 1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        // Every change of offset in the year, to the hour.
        QList<qint64> changes;
        for (qint64 t = from; t < to; t += 3600)
            if (PhoneLocalTime(t).offsetFromUtc() != PhoneLocalTime(t + 3600).offsetFromUtc())
                changes << t;
        if (QByteArray(z.tz) != "UTC") {
            EXPECT_FALSE(changes.isEmpty());
        }
        QList<qint64> times;
        for (qint64 t = to; t > from; t -= 1777)   // the year, sparsely
            times << t;
        for (const qint64 c : std::as_const(changes))   // each change densely, newest first
            for (qint64 t = c + 3 * 3600; t > c - 2 * 3600; t -= 13)
                times << t;
        // Around the years the shortcut writes, the epoch and times before it.
        const qint64 y1000 = QDateTime(QDate(1000, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        const qint64 y10000 = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        for (const qint64 edge : {y1000, y10000, qint64(0), qint64(-86400 * 400), qint64(1) << 42})
            for (qint64 t = edge + 2 * 86400; t > edge - 2 * 86400; t -= 1201)
                times << t;
        PhoneTimeTexts texts;
        int wrong = 0;
        for (const qint64 t : std::as_const(times)) {
            const QString want = PhoneTimeText(t);
            const QString got = texts.text(t);
            if (got != want && ++wrong <= 5) {
                ADD_FAILURE() << t << ": " << got.toStdString() << " instead of " << want.toStdString();
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    if (saved.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

TEST(PhoneText, DurationsNamesPicturesAndIds)
{
    EXPECT_EQ(DurationText(QStringLiteral("75")), QStringLiteral("00:01:15"));
    EXPECT_EQ(DurationText(QStringLiteral("90061")), QStringLiteral("25:01:01"));
    EXPECT_EQ(DurationText(QStringLiteral("360000")), QStringLiteral("100:00:00"));
    EXPECT_EQ(DurationText(QStringLiteral("abc")), QStringLiteral("00:00:00"));
    EXPECT_EQ(DurationText(QStringLiteral("-5")), QStringLiteral("00:00:00"));

    EXPECT_EQ(PersonName(QStringLiteral("张"), QStringLiteral("伟"), QStringLiteral("公司"), QStringLiteral("1")), QStringLiteral("张伟"));
    EXPECT_EQ(PersonName({}, {}, QStringLiteral("公司"), QStringLiteral("1")), QStringLiteral("公司"));
    EXPECT_EQ(PersonName({}, {}, {}, QStringLiteral("10086")), QStringLiteral("10086"));

    // A picture needs 11 bytes (a blob) or 11 characters (a text).
    EXPECT_EQ(PictureOf(QByteArray(10, 'x')).src, kNoPicture);
    EXPECT_EQ(PictureOf(QString(10, QLatin1Char('x'))).type, 0);
    EXPECT_EQ(PictureOf(QVariant()).src, kNoPicture);
    const RowPicture blob = PictureOf(QByteArray(11, 'x'));
    EXPECT_EQ(blob.type, 1);
    EXPECT_EQ(blob.src, QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray(11, 'x').toBase64()));
    EXPECT_EQ(PictureOf(QString(11, QLatin1Char('x'))).type, 1);

    struct IdCase { const char *text; std::optional<qint64> id; };
    const IdCase ids[] = {{"7", 7}, {"0012", 12}, {"", std::nullopt}, {"-1", std::nullopt}, {"1 or 1=1", std::nullopt},
                          {"12a", std::nullopt}, {"1234567890123456789", std::nullopt}, {"１２", std::nullopt}};
    for (const IdCase &c : ids) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckedId(QString::fromUtf8(c.text)), c.id);
    }
}

TEST(PhoneItems, SplitAtFieldBoundariesAndDecodedValues)
{
    // A picture's data URL holds a comma (raw or encoded); only a "," before "<" ends an item.
    const QString a = QStringLiteral("<Wid>1</Wid><logo>data:image/png;base64,AAAA</logo>");
    const QString b = QStringLiteral("<Wid>2</Wid><Rname>%E5%BC%A0,%2C</Rname>");
    EXPECT_EQ(SplitItems(a + QLatin1Char(',') + b), (QStringList{a, b}));
    EXPECT_TRUE(SplitItems(QString()).isEmpty());
    EXPECT_EQ(ItemValue(b, QStringLiteral("Rname")), QStringLiteral("张,,"));
    EXPECT_EQ(ItemValue(b, QStringLiteral("wid")), QStringLiteral("2"));
    EXPECT_EQ(ItemValue(b, QStringLiteral("Yid")), QString());
    // A value that does not decode is taken as it stands.
    EXPECT_EQ(ItemValue(QStringLiteral("<Ms>50%</Ms>"), QStringLiteral("Ms")), QStringLiteral("50%"));
}

TEST(AddressBookLookup, MatchesFramedNumbersExactlyAndAttachesPictures)
{
    TDM dm;
    const PhoneDbPaths paths = LocatePhoneDbs(SampleBackup());
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    ASSERT_TRUE(book.ok());
    EXPECT_TRUE(book.pictures());
    EXPECT_EQ(book.phoneColumn(), QStringLiteral("c15Phone"));
    EXPECT_FALSE(dm.UniphoneAddr.connected());

    struct Case { const char *number; QStringList names; };
    const Case cases[] = {
        {"+8613800138000", {QStringLiteral("张伟")}},
        {"13800138000", {QStringLiteral("张伟")}},
        {"+8613900139000", {QStringLiteral("王芳"), QStringLiteral("王芳(工作)")}},
        {"10086", {QStringLiteral("中国移动")}},
        {"138001", {}},            // part of a number
        {"%", {}},                 // LIKE wildcards in the data match nothing
        {"_0086", {}},
        {"friend@icloud.com", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        QStringList names;
        for (const PhonePerson *p : book.match(QString::fromUtf8(c.number)))
            names << PersonName(p->last, p->first, p->organization, {});
        EXPECT_EQ(names, c.names);
    }
    const auto zhang = book.match(QStringLiteral("+8613800138000"));
    ASSERT_EQ(zhang.size(), 1);
    const QHash<qint64, QVariant> pictures = book.thumbnails(dm, dm.UniSMS, {zhang.first()->rowid, 2, 8});
    EXPECT_EQ(PictureOf(pictures.value(zhang.first()->rowid)).type, 1);
    EXPECT_FALSE(pictures.contains(2));                  // no thumbnail
    EXPECT_EQ(PictureOf(pictures.value(8)).type, 0);     // one of 10 bytes
    dm.UniSMS.close();
}

TEST(AddressBookLookup, WithoutPhoneColumnOrPicturesFile)
{
    TDM dm;
    fixtures::SamplePhoneOptions noPhone;
    noPhone.addressBookPhoneColumn = false;
    PhoneDbPaths paths = LocatePhoneDbs(SampleBackup(2, noPhone));
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    EXPECT_FALSE(book.ok());
    EXPECT_TRUE(book.match(QStringLiteral("10086")).isEmpty());

    fixtures::SamplePhoneOptions noImages;
    noImages.addressBookImages = false;
    paths = LocatePhoneDbs(SampleBackup(2, noImages));
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    EXPECT_TRUE(book.ok());
    EXPECT_FALSE(book.pictures());
    EXPECT_TRUE(book.thumbnails(dm, dm.UniSMS, {1}).isEmpty());
    dm.UniSMS.close();
}

// The phone keeps numbers and mail addresses in whatever case they were typed; a message's
// address and the address book's entry match without regard to case, whichever side holds
// the capitals, also for an address that spans several blank-separated entries.
TEST(AddressBookLookup, NumbersAndAddressesMatchWhateverTheirCase)
{
    const QString backup = SampleBackup();
    const PhoneDbPaths paths = LocatePhoneDbs(backup);
    {
        fixtures::SqliteFile ab(paths.addressBook);
        ASSERT_TRUE(ab.exec(QStringLiteral("update ABPersonFullTextSearch set Phone = ? where docid = 2"),
                            {QStringLiteral(" +14155550123 4155550123 Anna.Li@Example.COM Li Anna@Home.CN ")}))
            << ab.error().toStdString();
    }
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    ASSERT_TRUE(book.ok());
    for (const char *address : {"Anna.Li@Example.COM", "anna.li@example.com", "ANNA.LI@EXAMPLE.COM", "anna.LI@example.Com",
                                "Li Anna@Home.CN", "li anna@home.cn", "LI ANNA@HOME.CN"}) {
        SCOPED_TRACE(address);
        const QList<const PhonePerson *> found = book.match(QString::fromUtf8(address));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first()->rowid, 2);
    }
    EXPECT_TRUE(book.match(QStringLiteral("anna.li@example.co")).isEmpty());
    dm.UniSMS.close();
}

// The pictures are asked for a few hundred persons at a time: every person of a list
// longer than several such batches gets its own picture, none lost or shifted at a batch's
// edge, whatever order the ids come in.
TEST(AddressBookLookup, PicturesOfManyBatchesEachReachTheirPerson)
{
    fixtures::PhoneScaleSpec spec;
    spec.persons = 1203;
    spec.conversations = 1203;
    spec.messages = 1203;
    spec.largest = 1;
    spec.calls = 0;
    spec.notes = 0;
    const fixtures::PhoneScaleResult r = fixtures::generatePhoneBackup(spec, testenv::makeTempDir());
    ASSERT_FALSE(r.folder.isEmpty()) << r.error.toStdString();
    const PhoneDbPaths paths = LocatePhoneDbs(r.folder);
    {
        // A picture of its own for each person (a text of 11 bytes or more counts as one).
        fixtures::SqliteFile img(paths.addressBookImages);
        ASSERT_TRUE(img.exec(QStringLiteral("update ABThumbnailImage set data = cast('picture of ' || record_id as blob)")))
            << img.error().toStdString();
    }
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    ASSERT_TRUE(book.pictures());
    QList<qint64> ascending, descending;
    for (qint64 id = 1; id <= spec.persons; ++id) {
        ascending << id;
        descending.prepend(id);
    }
    ascending << 99999;   // no such person
    for (const QList<qint64> &ids : {ascending, descending}) {
        const QHash<qint64, QVariant> pictures = book.thumbnails(dm, dm.UniSMS, ids);
        EXPECT_EQ(pictures.size(), spec.persons);
        for (qint64 id = 1; id <= spec.persons; ++id)
            ASSERT_EQ(pictures.value(id).toByteArray(), "picture of " + QByteArray::number(id)) << id;
    }
    dm.UniSMS.close();
}
