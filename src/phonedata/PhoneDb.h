#pragma once
// What the four phone-data windows share below their widgets: where the phone's
// databases lie in a backup, the phone's dates, the name and picture of a number or
// person, the item texts the list pages send back, and the address-book lookup that
// gives the SMS and call lists their names and pictures.
//
// Re-entrant; any thread. Only LocatePhoneDbs and AddressBookLookup touch files.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class DbConnection;
class TDM;

// ---- The databases ---------------------------------------------------------------------

// The phone's databases by their backup file ids (SHA-1 of domain + "-" + path).
namespace PhoneFileId {
inline const QString Sms = QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28");               // HomeDomain, Library/SMS/sms.db
inline const QString AddressBook = QStringLiteral("31bb7ba8914766d4ba40d6dfb6113c8b614be442");       // HomeDomain, Library/AddressBook/AddressBook.sqlitedb
inline const QString AddressBookImages = QStringLiteral("cd6702cea29fe89cf280a76794405adb17f9a0ee"); // HomeDomain, Library/AddressBook/AddressBookImages.sqlitedb
inline const QString CallHistory = QStringLiteral("5a4935c78a5255723f707230a451d79c540d2741");       // HomeDomain, Library/CallHistoryDB/CallHistory.storedata
inline const QString Notes = QStringLiteral("ca3bc056d4da0bbf88b5fb3be254f3b7147e639c");             // HomeDomain, Library/Notes/notes.sqlite
inline const QString NoteStore = QStringLiteral("4f98687d8ab0d6d1a371110e6b7300f6e465bef2");         // AppDomainGroup-group.com.apple.notes, NoteStore.sqlite
}

// The databases of one load. A path is set only when the file exists as a regular file
// inside the backup; kind is 2 ("Manifest.db"), 1 ("Manifest.mbdb") or 0 (neither: no
// phone data, every path empty).
struct PhoneDbPaths
{
    int kind = 0;
    QString sms;
    QString addressBook;
    QString addressBookImages;
    QString callHistory;
    QString notes;       // notes.sqlite (older notes)
    QString noteStore;   // NoteStore.sqlite (newer notes)
};
// Computed afresh on every call; backpath may end with "/" or not.
PhoneDbPaths LocatePhoneDbs(const QString &backpath);
// Where a database of that id lies for a kind ("" for kind 0 or a file that is missing).
QString PhoneDbPath(const QString &backpath, const QString &fileId, int kind);

// ---- Dates ----------------------------------------------------------------------------

// Seconds between the Unix epoch and the phone's epoch (2001-01-01 00:00:00 UTC).
inline constexpr qint64 kAppleEpochOffset = 978307200;
// A phone date at or above this magnitude counts nanoseconds, below it seconds.
inline constexpr qint64 kAppleNanosFrom = 100000000000LL;
// A phone date at or above this magnitude (only a real number can be one) is no time: its
// seconds would be more than the clock holds.
inline constexpr double kAppleTimeBeyond = 1e27;

// A phone date (seconds or nanoseconds since 2001, an integer or a real number, of any
// length) -> Unix seconds. A null value, 0, a value that is not a number or one beyond
// kAppleTimeBeyond gives 0 ("no time"), which is shown as the Unix epoch.
qint64 AppleTimeToUnix(const QVariant &value);
// The same rule as an SQL expression over a column, giving an integer.
QString AppleTimeSql(const QString &column);

// Unix seconds -> the computer's local date-time, daylight saving included: the one
// time-zone rule of the SMS and call pages and exports.
QDateTime PhoneLocalTime(qint64 unixSecs);
// "yyyy-MM-dd hh:mm:ss" of PhoneLocalTime.
QString PhoneTimeText(qint64 unixSecs);

// PhoneTimeText of many times one after another (the rows of an export, near each other
// in time): the same texts, made without asking the system for the local time of each.
// The local clock's offset from UTC is asked at the start and the end of an hour (of
// UTC) once a second time falls into it; when both agree the hour's times are its
// clock time shifted by that offset, else (the hour of a change of offset) each time
// is PhoneTimeText. Keeps the last hour only. One thread at a time.
class PhoneTimeTexts
{
public:
    QString text(qint64 unixSecs);

private:
    qint64 m_hour = 0;      // the hour of the last time (unix seconds / 3600, rounded down)
    bool m_started = false;
    bool m_checked = false; // its offset was asked at its start and end
    bool m_steady = false;  // and was the same at both
    int m_offset = 0;       // that offset, seconds
};

// Seconds -> "hh:mm:ss" with the hours counted on (a call of 25 hours shows
// "25:00:00"); a text that is not a number, or a negative count, gives "00:00:00".
QString DurationText(const QString &secs);

// ---- Names and pictures -----------------------------------------------------------------

// Last followed by first; when empty the organisation; when that is empty too, fallback.
QString PersonName(const QString &last, const QString &first, const QString &organization, const QString &fallback);

// Thumbnails are outside input kept in a database of the backup: a person's may be any
// size. A list sends its picture in every row of that person (a call list has hundreds),
// and the page sends it back in every command about the row, so a thumbnail is read only
// up to kThumbnailMaxBytes (the queries leave larger ones out), decoded only when its
// header gives at most kThumbnailMaxPixels, and sent as it is only up to
// kThumbnailKeptBytes; one between that and the read cap is sent scaled down to
// kThumbnailSide pixels a side (PNG). A phone's thumbnails are a few hundred pixels a
// side and tens of kilobytes.
inline constexpr qint64 kThumbnailMaxBytes = 512 * 1024;
inline constexpr qint64 kThumbnailMaxPixels = 1024 * 1024;
inline constexpr qint64 kThumbnailKeptBytes = 64 * 1024;
inline constexpr int kThumbnailSide = 160;
// The thumbnail column of a query, as `alias`, NULL when over kThumbnailMaxBytes (SQLite
// tells a value's length without reading it).
QString ThumbnailColumnSql(const QString &column, const QString &alias);

// The picture of a list row from its thumbnail value: a data URL when the value holds 11
// or more bytes (a blob) or characters (a text), else "img/none.png". A value over the
// caps above (too large, a picture of too many pixels, a large value that is no picture
// we can check) gives "img/none.png" too.
struct RowPicture
{
    QString src;
    int type = 0;   // WSlogo_type: 1 data URL, 0 "img/none.png"
};
RowPicture PictureOf(const QVariant &data);
// The pictures of one list load by person: each made once, however many rows show it.
class PersonPictures
{
public:
    explicit PersonPictures(const QHash<qint64, QVariant> &thumbnails) : m_thumbnails(thumbnails) {}
    const RowPicture &of(qint64 rowid);

private:
    QHash<qint64, QVariant> m_thumbnails;
    QHash<qint64, RowPicture> m_made;
};
inline const QString kNoPicture = QStringLiteral("img/none.png");
inline const QString kPersonPicture = QStringLiteral("img/addrper.png");

// ---- Items from the list pages --------------------------------------------------------

// An item is tagged fields, "<tag>value</tag>" one after the other; the pages URL-encode
// every value. ItemValue reads one field (tag names case-insensitive) and decodes it; a
// value that does not decode is taken as it stands.
QString ItemValue(const QString &item, const QString &tag);
// The items of an export command: split at each "," that begins a new field (followed by
// "<"), so a comma inside a value (a picture's data URL) never cuts an item; empty items
// are dropped.
QStringList SplitItems(const QString &list);
// A record id from a page: digits only (1..18 of them), no sign, no blanks.
std::optional<qint64> CheckedId(const QString &text);

// Pictures of persons by ROWID, asked for all the rows of a list at once.
using ThumbnailSource = std::function<QHash<qint64, QVariant>(const QList<qint64> &rowids)>;
class AddressBookLookup;
// The pictures of every person whose numbers hold one of these numbers (none without a source).
QHash<qint64, QVariant> ThumbnailsOfNumbers(const AddressBookLookup &book, const QStringList &numbers,
                                            const ThumbnailSource &thumbnails);

// ---- Page JSON --------------------------------------------------------------------------

// An ordered JSON object: keys in the order added (the pages' row formats fix it).
class JsonRow
{
public:
    JsonRow &text(const char *key, const QString &value);
    JsonRow &number(const char *key, qint64 value);
    QString str() const { return m_s + QLatin1Char('}'); }

private:
    QString m_s = QStringLiteral("{");
};

// ---- The address book as the SMS and call lists see it ----------------------------------

// One person of the address book as a list row shows it.
struct PhonePerson
{
    qint64 rowid = 0;
    QString first, last, organization;
};

// The numbers of the address book: each person's phone column holds its numbers with a
// blank before and after each; a number matches a person when it is one of those
// space-framed entries (compared without regard to ASCII case, as a LIKE would).
// Built once per load on the loader's thread, read-only afterwards.
class AddressBookLookup
{
public:
    // Opens the address book on `addressConn` (through dm), finds its phone column ("c" N
    // "Phone" with N from 10 to 50 in the creation text of ABPersonFullTextSearch_content)
    // and reads every person's numbers, then closes `addressConn`. When that worked and the
    // pictures database exists, attaches it to `loaderConn` (the loader's own connection,
    // already open) as "imgdb", its file name bound. An unusable address book leaves ok()
    // false: every number is then shown as itself.
    void load(TDM &dm, DbConnection &addressConn, DbConnection &loaderConn, const PhoneDbPaths &paths);

    bool ok() const { return m_ok; }
    bool pictures() const { return m_pictures; }
    QString phoneColumn() const { return m_phoneColumn; }
    int personCount() const { return int(m_persons.size()); }
    // The persons whose numbers hold `number`, in ROWID order; empty when none.
    QList<const PhonePerson *> match(const QString &number) const;
    // The format-0 thumbnails of these persons through the loader's connection, by ROWID
    // (none when there are no pictures; a person without one is missing).
    QHash<qint64, QVariant> thumbnails(TDM &dm, DbConnection &loaderConn, const QList<qint64> &rowids) const;
    // The ROWIDs of the persons whose numbers hold one of these numbers.
    QList<qint64> matchedIds(const QStringList &numbers) const;

private:
    QList<PhonePerson> m_persons;
    QStringList m_phones;                    // each person's phone text, lower-cased
    QHash<QString, QList<int>> m_byNumber;   // lower-cased number -> indexes into m_persons
    QString m_phoneColumn;
    bool m_ok = false;
    bool m_pictures = false;
};

// The phone column's name in the creation text of ABPersonFullTextSearch_content: "c" N
// "Phone" for the first N from 10 to 50 that occurs; "" when none does.
QString FindPhoneColumn(const QString &createSql);
