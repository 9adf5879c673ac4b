/*
 * Provides the helpers that the phone-data windows share for reading a backup folder. Several
 * groups sit side by side: database location, date conversion kept the same in C++ and SQL, fast
 * time formatting, thumbnail pictures as data URLs, parsing of page item strings, and JSON rows.
 * AddressBookLookup is loaded once from the address book and then matches phone numbers to
 * persons: single numbers through an index, numbers containing blanks through a text scan. Its
 * thumbnails come from an image database that load attaches to the loader connection, so load must
 * precede thumbnails and a failed attach leaves thumbnails empty.
 */
#include "phonedata/PhoneDb.h"

#include "common/JsArg.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "data/BackupNaming.h"
#include "data/DbConnection.h"
#include "data/SqlNames.h"
#include "data/TDM.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

// ---- The databases ---------------------------------------------------------------------

QString PhoneDbPath(const QString &backpath, const QString &fileId, int kind)
{
    // An empty location means the manifest does not list the file.
    const QString location = GetBackupFileById(fileId, kind);
    if (location.isEmpty())
        return {};
    const QString path = SafeJoin(backpath, location, PieceForm::RelativePath);
    // The joined path counts only if it names an existing file; otherwise the result is "", so
    // callers test each path for emptiness.
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

PhoneDbPaths LocatePhoneDbs(const QString &backpath)
{
    PhoneDbPaths p;
    // An empty backpath yields default paths, all of them empty.
    if (backpath.isEmpty())
        return p;
    // Manifest.db is tested before Manifest.mbdb, so a folder holding both is treated as the first
    // kind. A folder with neither returns with every path empty.
    const QString folder = backpath.endsWith(QLatin1Char('/')) ? backpath : backpath + QLatin1Char('/');
    if (QFileInfo(folder + QStringLiteral("Manifest.db")).exists())
        p.kind = BackupKindManifestDb;
    else if (QFileInfo(folder + QStringLiteral("Manifest.mbdb")).exists())
        p.kind = BackupKindMbdb;
    else
        return p;
    // Each database is looked up on its own, so any one of them can be missing while the others
    // are found.
    p.sms = PhoneDbPath(folder, PhoneFileId::Sms, p.kind);
    p.addressBook = PhoneDbPath(folder, PhoneFileId::AddressBook, p.kind);
    p.addressBookImages = PhoneDbPath(folder, PhoneFileId::AddressBookImages, p.kind);
    p.callHistory = PhoneDbPath(folder, PhoneFileId::CallHistory, p.kind);
    p.notes = PhoneDbPath(folder, PhoneFileId::Notes, p.kind);
    p.noteStore = PhoneDbPath(folder, PhoneFileId::NoteStore, p.kind);
    return p;
}

// ---- Dates ----------------------------------------------------------------------------

qint64 AppleTimeToUnix(const QVariant &value)
{
    // Only numbers count, as in AppleTimeSql (a text in a date column is no date).
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qint64 v = value.toLongLong();
        // Zero stays 0 and is not shifted by the epoch offset, the same as the SQL version.
        if (v == 0)
            return 0;
        const bool nanos = v >= kAppleNanosFrom || v <= -kAppleNanosFrom;
        // Magnitudes at or above kAppleNanosFrom count as nanoseconds. Integer division truncates
        // toward zero before the epoch offset is added.
        return (nanos ? v / 1000000000 : v) + kAppleEpochOffset;
    }
    case QMetaType::Double: {
        const double v = value.toDouble();
        // Written with ! and <, the test also rejects NaN, because every comparison with NaN is
        // false, and it rejects infinities.
        if (v == 0 || !(std::fabs(v) < kAppleTimeBeyond))
            return 0;
        const double s = std::fabs(v) >= double(kAppleNanosFrom) ? v / 1e9 : v;
        // trunc rounds toward zero, as SQLite's cast to integer does, so -1.5 gives -1 on both
        // sides.
        return qint64(std::trunc(s)) + kAppleEpochOffset;
    }
    default:
        return 0;
    }
}

QString AppleTimeSql(const QString &column)
{
    // Each .arg fills the lowest placeholder still left, so column, kAppleNanosFrom,
    // kAppleEpochOffset and kAppleTimeBeyond fill %1 to %4, even though %4 appears first in the
    // text. typeof sends text, blob and null values to 0.
    return QStringLiteral("(case when typeof(%1) in ('integer','real') and %1 <> 0 and abs(%1) < %4 then cast((case "
                          "when abs(%1) >= %2 then %1 / 1000000000 else %1 end) as integer) + %3 else 0 end)")
        .arg(column)
        .arg(kAppleNanosFrom)
        .arg(kAppleEpochOffset)
        .arg(kAppleTimeBeyond);
}

QDateTime PhoneLocalTime(qint64 unixSecs)
{
    return QDateTime::fromSecsSinceEpoch(unixSecs, Qt::LocalTime);
}

QString PhoneTimeText(qint64 unixSecs)
{
    return PhoneLocalTime(unixSecs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    // Rounds toward minus infinity: floorDiv(-1, 3600) is -1, where C++'s -1 / 3600 is 0.
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// "yyyy-MM-dd hh:mm:ss" of a clock time given as seconds since 1970-01-01 00:00 of that
// clock, as QDateTime writes it (proleptic Gregorian calendar); "" outside the years
// 1000 to 9999, which are left to QDateTime.
QString clockText(qint64 secs)
{
    // For secs = -1 this gives days = -1 and inDay = 86399, the last second of the day before.
    const qint64 days = floorDiv(secs, 86400);
    const qint64 inDay = secs - days * 86400;
    // Days since 1970-01-01 -> year, month, day (Howard Hinnant's civil_from_days).
    const qint64 z = days + 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // The output writes the year as exactly four digits, so other years return "" and the caller
    // falls back to QDateTime.
    if (year < 1000 || year > 9999)
        return {};
    char16_t out[19];
    const auto two = [](char16_t *p, qint64 v) {
        p[0] = char16_t(u'0' + v / 10);
        p[1] = char16_t(u'0' + v % 10);
    };
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = u'-';
    two(out + 5, month);
    out[7] = u'-';
    two(out + 8, day);
    out[10] = u' ';
    two(out + 11, inDay / 3600);
    out[13] = u':';
    two(out + 14, inDay / 60 % 60);
    out[16] = u':';
    two(out + 17, inDay % 60);
    // QChar is a single 16-bit UTF-16 unit, so the 19 char16_t values can be read as QChars
    // directly.
    return QString(reinterpret_cast<const QChar *>(out), 19);
}

} // namespace

QString PhoneTimeTexts::text(qint64 unixSecs)
{
    // floorDiv keeps negative times in the right hour: -1 falls in hour -1, not hour 0.
    const qint64 hour = floorDiv(unixSecs, 3600);
    if (!m_started || hour != m_hour) {
        // A time alone in its hour costs what PhoneTimeText costs.
        m_started = true;
        m_hour = hour;
        m_checked = false;
        // The first time in a new hour only records the hour; the offset check is put off until a
        // second time arrives in that hour.
        return PhoneTimeText(unixSecs);
    }
    if (!m_checked) {
        m_checked = true;
        const QDateTime from = PhoneLocalTime(hour * 3600);
        const QDateTime to = PhoneLocalTime(hour * 3600 + 3599);
        // The hour is treated as steady when its first and last second have the same UTC offset.
        // Without that, a zone change inside the hour would make the added offset wrong for part
        // of it.
        m_steady = from.isValid() && to.isValid() && from.offsetFromUtc() == to.offsetFromUtc();
        m_offset = m_steady ? from.offsetFromUtc() : 0;
    }
    if (m_steady) {
        // Inside a steady hour the local time is plain arithmetic, offset added and formatted by
        // clockText, with no QDateTime conversion. An empty clockText result falls through to
        // PhoneTimeText.
        const QString text = clockText(unixSecs + m_offset);
        if (!text.isEmpty())
            return text;
    }
    return PhoneTimeText(unixSecs);
}

QString DurationText(const QString &secs)
{
    bool ok = false;
    qint64 s = secs.trimmed().toLongLong(&ok);
    // Text that is not an integer, and negative values, both show as 00:00:00.
    if (!ok || s < 0)
        s = 0;
    // "3725" gives "01:02:05". The width 2 is a minimum, so 360000 seconds gives "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// ---- Names and pictures -----------------------------------------------------------------

QString PersonName(const QString &last, const QString &first, const QString &organization, const QString &fallback)
{
    // Last and first names are joined without a space. An empty name falls back to the
    // organization, and then to fallback.
    const QString name = last + first;
    if (!name.isEmpty())
        return name;
    return organization.isEmpty() ? fallback : organization;
}

QString ThumbnailColumnSql(const QString &column, const QString &alias)
{
    // Values longer than kThumbnailMaxBytes come back as NULL, and so do NULL values, so oversized
    // blobs never leave the database.
    return QStringLiteral("case when length(%1) <= %2 then %1 end as %3").arg(column).arg(kThumbnailMaxBytes).arg(alias);
}

namespace {

RowPicture noPicture()
{
    return {kNoPicture, 0};
}

// Formats a browser decodes that the image reader may not know: without a reader their
// size cannot be checked.
bool uncheckedPictureFormat(const QByteArray &bytes)
{
    // These are WebP (a RIFF header with "WEBP" at offset 8) and ISO media containers (an "ftyp"
    // box at offset 4).
    return (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") || bytes.mid(4, 4) == "ftyp";
}

} // namespace

RowPicture PictureOf(const QVariant &data)
{
    QByteArray bytes;
    qsizetype size = 0;
    // Text values are measured in characters for the lower bound but encoded to UTF-8 for
    // everything after it. Null and invalid values keep size 0.
    if (data.typeId() == QMetaType::QByteArray) {
        bytes = data.toByteArray();
        size = bytes.size();
    } else if (data.isValid() && !data.isNull()) {
        const QString text = data.toString();
        size = text.size();
        bytes = text.toUtf8();
    }
    if (size < 11 || bytes.size() > kThumbnailMaxBytes)
        return noPicture();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Only formats a page can show are looked into (the reader also guesses at formats
    // no browser draws).
    static const QList<QByteArray> kShown {"jpeg", "png", "gif", "bmp", "webp", "ico"};
    // Only a readable image in one of the listed formats gets its size checked.
    if (reader.canRead() && kShown.contains(reader.format())) {
        // The header's size, before anything is decoded.
        const QSize pixels = reader.size();
        // The size check uses the dimensions from the header, before decoding, so an image with
        // huge dimensions is rejected without being decoded.
        if (!pixels.isValid() || qint64(pixels.width()) * pixels.height() > kThumbnailMaxPixels)
            return noPicture();
        // Images up to kThumbnailKeptBytes keep their original bytes. Larger ones are decoded,
        // scaled to fit a kThumbnailSide square with the same aspect ratio (a 2S×S image becomes
        // S×S/2), and re-encoded as PNG.
        if (bytes.size() > kThumbnailKeptBytes) {
            if (pixels.width() > kThumbnailSide || pixels.height() > kThumbnailSide)
                reader.setScaledSize(pixels.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio));
            QImage image;
            if (!reader.read(&image))
                return noPicture();
            QByteArray png;
            QBuffer out(&png);
            out.open(QIODevice::WriteOnly);
            if (!image.save(&out, "PNG"))
                return noPicture();
            bytes = png;
        }
    } else if (bytes.size() > kThumbnailKeptBytes || uncheckedPictureFormat(bytes)) {
        return noPicture();
    }
    // The flag is 1 here and 0 in noPicture().
    return {QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()), 1};
}

const RowPicture &PersonPictures::of(qint64 rowid)
{
    auto it = m_made.find(rowid);
    // The result is memoised per rowid, failures included. A rowid with no thumbnail gets an
    // invalid QVariant, and so gets noPicture.
    if (it == m_made.end())
        it = m_made.insert(rowid, PictureOf(m_thumbnails.value(rowid)));
    return it.value();
}

// ---- Items ----------------------------------------------------------------------------

QString ItemValue(const QString &item, const QString &tag)
{
    const QString raw = GetTagText(item, QLatin1Char('<') + tag + QLatin1Char('>'), QStringLiteral("</") + tag + QLatin1Char('>'));
    bool ok = false;
    const QString decoded = UrlDecode(raw, &ok);
    // With tag "n", "<n>a%20b</n>" gives "a b". If decoding fails, the undecoded text is returned.
    return ok ? decoded : raw;
}

QStringList SplitItems(const QString &list)
{
    // The list is split only at commas followed by '<', so commas inside a value survive:
    // "<a>1,2</a>,<a>3</a>" gives two items. Blank items are dropped.
    static const QRegularExpression boundary(QStringLiteral(",(?=<)"));
    QStringList items;
    for (const QString &item : list.split(boundary))
        if (!item.trimmed().isEmpty())
            items << item;
    return items;
}

std::optional<qint64> CheckedId(const QString &text)
{
    // At most 18 ASCII digits fit in a qint64, so toLongLong cannot overflow. Signs, blanks and
    // non-ASCII digits are rejected.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return text.toLongLong();
}

// ---- Page JSON --------------------------------------------------------------------------

JsonRow &JsonRow::text(const char *key, const QString &value)
{
    // A comma goes in only while m_s already holds more than one character, so the first field
    // gets no comma.
    if (m_s.size() > 1)
        m_s += QLatin1Char(',');
    m_s += JsonString(QLatin1String(key)) + QLatin1Char(':') + JsonString(value);
    return *this;
}

JsonRow &JsonRow::number(const char *key, qint64 value)
{
    if (m_s.size() > 1)
        m_s += QLatin1Char(',');
    // Numbers are written unquoted; keys and texts go through JsonString.
    m_s += JsonString(QLatin1String(key)) + QLatin1Char(':') + QString::number(value);
    return *this;
}

// ---- Address book ---------------------------------------------------------------------

QString FindPhoneColumn(const QString &createSql)
{
    // The candidates run from c10Phone to c50Phone, and the first one contained in the CREATE text
    // wins. If none is found the result is "" and load reads nothing.
    for (int n = 10; n <= 50; ++n) {
        const QString name = QStringLiteral("c%1Phone").arg(n);
        if (createSql.contains(name))
            return name;
    }
    return {};
}

namespace {

// The numbers of a phone column that a space-framed match can find: every entry with a
// blank on both sides (so not the text before the first blank nor after the last).
QStringList framedNumbers(const QString &phones)
{
    const QStringList parts = phones.split(QLatin1Char(' '));
    QStringList numbers;
    // Indices from 1 to size-2 skip the text before the first blank and after the last. " 138 139
    // " gives 138 and 139, while "138 139" gives nothing.
    for (qsizetype i = 1; i + 1 < parts.size(); ++i)
        if (!parts.at(i).isEmpty())
            numbers << parts.at(i).toLower();
    return numbers;
}

} // namespace

void AddressBookLookup::load(TDM &dm, DbConnection &addressConn, DbConnection &loaderConn, const PhoneDbPaths &paths)
{
    // Everything is reset first, so a load that fails part-way leaves an empty lookup with m_ok
    // false.
    m_persons.clear();
    m_phones.clear();
    m_byNumber.clear();
    m_phoneColumn.clear();
    m_ok = m_pictures = false;
    if (paths.addressBook.isEmpty() || !dm.DBConnect(addressConn, paths.addressBook))
        return;
    // The CREATE statement of the full-text table tells which cNNPhone column holds this
    // database's phone text.
    const QString createSql = dm.GetData(addressConn,
                                         QStringLiteral("select * from sqlite_master where type='table' and "
                                                        "name='ABPersonFullTextSearch_content'"),
                                         {}, QStringLiteral("sql"));
    m_phoneColumn = FindPhoneColumn(createSql);
    DataSet ds;
    // The left join keeps full-text rows that have no ABPerson row; their names are empty.
    const bool read = !m_phoneColumn.isEmpty()
                      && dm.GetDs(addressConn,
                                  QStringLiteral("select f.docid as docid, p.First as First, p.Last as Last, "
                                                 "p.Organization as Organization, f.%1 as phone from "
                                                 "ABPersonFullTextSearch_content f left join ABPerson p on "
                                                 "f.docid = p.ROWID order by f.docid")
                                      .arg(QuoteIdentifier(m_phoneColumn)),
                                  {}, ds);
    // The address connection is closed whether or not the read succeeded; only loaderConn stays
    // open, for the image database.
    addressConn.close();
    if (!read)
        return;
    m_persons.reserve(ds.recordCount());
    for (int r = 0; r < ds.recordCount(); ++r) {
        PhonePerson p;
        p.rowid = ds.value(r, QStringLiteral("docid")).toLongLong();
        p.first = ds.text(r, QStringLiteral("First"));
        p.last = ds.text(r, QStringLiteral("Last"));
        p.organization = ds.text(r, QStringLiteral("Organization"));
        const int index = int(m_persons.size());
        m_persons << p;
        // m_phones runs parallel to m_persons, lower-cased so that match can compare regardless of
        // case.
        m_phones << ds.text(r, QStringLiteral("phone")).toLower();
        for (const QString &number : framedNumbers(m_phones.last())) {
            QList<int> &list = m_byNumber[number];
            // Indices only grow during the loop, so checking the last entry is enough to keep a
            // number repeated in one person's text from listing that person twice.
            if (list.isEmpty() || list.last() != index)
                list << index;
        }
    }
    // m_ok is set even when the table has no rows.
    m_ok = true;
    // m_pictures records whether the image database could be attached as imgdb on the loader
    // connection; thumbnails depends on that.
    if (!paths.addressBookImages.isEmpty())
        m_pictures = dm.ExeDs(loaderConn, QStringLiteral("ATTACH DATABASE ? AS imgdb"),
                              {QString::fromUtf8(ImmutableUri(paths.addressBookImages))});
}

QList<const PhonePerson *> AddressBookLookup::match(const QString &number) const
{
    QList<const PhonePerson *> found;
    if (!m_ok || number.isEmpty())
        return found;
    const QString key = number.toLower();
    // A number without blanks uses the index, so only framed entries can match: in "138 139"
    // neither number is found.
    if (!key.contains(QLatin1Char(' '))) {
        for (int i : m_byNumber.value(key))
            found << &m_persons.at(i);
        return found;
    }
    // A number with blanks in it spans several entries: look for it, framed, in each
    // person's whole phone text.
    const QString framed = QLatin1Char(' ') + key + QLatin1Char(' ');
    for (qsizetype i = 0; i < m_persons.size(); ++i)
        if (m_phones.at(i).contains(framed))
            found << &m_persons.at(i);
    return found;
}

QHash<qint64, QVariant> AddressBookLookup::thumbnails(TDM &dm, DbConnection &loaderConn, const QList<qint64> &rowids) const
{
    QHash<qint64, QVariant> found;
    if (!m_pictures)
        return found;
    // A few hundred bound ids a statement.
    constexpr int kBatch = 400;
    // For example, 1000 ids are sent as statements of 400, 400 and 200. A failing statement
    // returns what the earlier ones found.
    for (qsizetype at = 0; at < rowids.size(); at += kBatch) {
        const QList<qint64> part = rowids.mid(at, kBatch);
        QStringList marks;
        QVariantList params;
        for (qint64 id : part) {
            marks << QStringLiteral("?");
            params << id;
        }
        DataSet ds;
        if (!dm.GetDs(loaderConn,
                      QStringLiteral("select record_id, %1 from imgdb.ABThumbnailImage where format=0 and record_id in (%2)")
                          .arg(ThumbnailColumnSql(QStringLiteral("data"), QStringLiteral("data")), marks.join(QLatin1Char(','))),
                      params, ds))
            return found;
        for (int r = 0; r < ds.recordCount(); ++r)
            found.insert(ds.value(r, QStringLiteral("record_id")).toLongLong(), ds.value(r, QStringLiteral("data")));
    }
    return found;
}

QHash<qint64, QVariant> ThumbnailsOfNumbers(const AddressBookLookup &book, const QStringList &numbers,
                                            const ThumbnailSource &thumbnails)
{
    // A null source gives an empty hash without matching any numbers.
    return thumbnails ? thumbnails(book.matchedIds(numbers)) : QHash<qint64, QVariant>();
}

QList<qint64> AddressBookLookup::matchedIds(const QStringList &numbers) const
{
    QList<qint64> ids;
    // A person matched by several numbers is listed once, at the position of their first match.
    QSet<qint64> seen;
    for (const QString &n : numbers)
        for (const PhonePerson *p : match(n))
            if (!seen.contains(p->rowid)) {
                seen.insert(p->rowid);
                ids << p->rowid;
            }
    return ids;
}
