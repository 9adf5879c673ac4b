/*
 * Turns ZCALLRECORD rows into the JSON the call list page reads, and turns list items back into
 * card JSON and export rows. ReadCallList runs ReadCalls for the newest rows, then CallListJson
 * names each call from the address book and fetches every picture through one ThumbnailSource
 * before it builds the rows. CallType, CallBadge and CallSeconds are pure conversions shared by
 * the list and the card.
 */
#include "phonedata/CallHistoryData.h"

#include "common/TextUtils.h"
#include "data/DataSet.h"
#include "data/TDM.h"
#include "phonedata/PhoneDb.h"

#include <QHash>
#include <cfenv>
#include <cmath>

int CallType(qint64 originated, double duration)
{
    // Example: originated 1 with duration 0.0 gives 1, and originated 0 with 12.4 gives 2. Any
    // duration at or below zero, a negative one included, counts as not answered.
    if (originated == 1)
        return duration > 0 ? 0 : 1;
    if (originated == 0)
        return duration > 0 ? 2 : 3;
    return -1;
}

QString CallBadge(int type)
{
    switch (type) {
    case 0: return QStringLiteral("bages_green");
    case 1: return QStringLiteral("bages_orange");
    case 3: return QStringLiteral("bages_red");
    // Kind 2 and kind -1 fall here and get no badge.
    default: return {};
    }
}

qint64 CallSeconds(double duration)
{
    if (!std::isfinite(duration))
        return 0;
    // std::nearbyint rounds in the current mode, to nearest with halves to even unless
    // someone changed it; say so explicitly.
    const int mode = std::fegetround();
    // The mode is set only around the single call and then restored, so the caller's
    // floating-point environment is unchanged.
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(duration);
    std::fesetround(mode);
    // A count past 64 bits (2^63 seconds either way) is no duration, as an infinite one.
    constexpr double kBeyond = 9223372036854775808.0;
    // Converting a double outside qint64's range is undefined, so the bound is checked first; 2^63
    // itself is excluded because it is one past the largest qint64.
    return r >= -kBeyond && r < kBeyond ? qint64(r) : 0;
}

bool ReadCalls(TDM &dm, DbConnection &conn, QList<CallRow> &calls)
{
    calls.clear();
    DataSet ds;
    if (!dm.GetDs(conn,
                  QStringLiteral("select Z_PK, ZORIGINATED, ZDURATION, ZDATE, ZADDRESS from ZCALLRECORD order by ZDATE "
                                 "desc, Z_PK desc limit %1")
                      .arg(kCallListLimit),
                  {}, ds))
        return false;
    calls.reserve(ds.recordCount());
    for (int r = 0; r < ds.recordCount(); ++r) {
        CallRow c;
        c.pk = ds.value(r, QStringLiteral("Z_PK")).toLongLong();
        c.address = ds.text(r, QStringLiteral("ZADDRESS"));
        const QVariant originated = ds.value(r, QStringLiteral("ZORIGINATED"));
        // A NULL direction becomes -1 instead of toLongLong's 0, so the row gets kind -1 rather
        // than being taken for an incoming call.
        c.originated = originated.isNull() ? -1 : originated.toLongLong();
        c.duration = ds.value(r, QStringLiteral("ZDURATION")).toDouble();
        c.unix = AppleTimeToUnix(ds.value(r, QStringLiteral("ZDATE")));
        calls << c;
    }
    return true;
}

QStringList CallListJson(const QList<CallRow> &calls, const AddressBookLookup &book,
                         const ThumbnailSource &thumbnails)
{
    QStringList out;
    out.reserve(calls.size());
    QStringList numbers;
    for (const CallRow &c : calls)
        numbers << c.address;
    // All numbers are gathered first so the pictures are fetched in one pass instead of once per
    // call.
    PersonPictures pictures(ThumbnailsOfNumbers(book, numbers, thumbnails));
    for (const CallRow &c : calls) {
        const auto row = [&](const QString &name, const RowPicture &picture) {
            out << JsonRow()
                       .text("YWid", c.address)
                       .text("Wid", QString::number(c.pk))
                       .text("WName", UrlEncode(PageText(name)))
                       .number("WType", CallType(c.originated, c.duration))
                       .number("Wms", CallSeconds(c.duration))
                       .text("WSlogo_s", picture.src)
                       .text("Wdate", PhoneTimeText(c.unix))
                       .number("WSlogo_type", picture.type)
                       .str();
        };
        const QList<const PhonePerson *> persons = book.match(c.address);
        if (persons.isEmpty()) {
            // An unmatched call shows its number as the name, with no picture.
            row(c.address, {kNoPicture, 0});
            continue;
        }
        // A number held by several persons yields one row per person, so the output can hold more
        // rows than kCallListLimit calls.
        for (const PhonePerson *p : persons)
            row(PersonName(p->last, p->first, p->organization, c.address), pictures.of(p->rowid));
    }
    return out;
}

bool ReadCallList(TDM &dm, DbConnection &conn, const AddressBookLookup &book, QStringList &rows)
{
    rows.clear();
    QList<CallRow> calls;
    if (!ReadCalls(dm, conn, calls))
        return false;
    rows = CallListJson(calls, book,
                        [&dm, &conn, &book](const QList<qint64> &ids) { return book.thumbnails(dm, conn, ids); });
    return true;
}

QString CallCardJson(const QString &item)
{
    QString logo = ItemValue(item, QStringLiteral("logo"));
    if (logo.size() < 5)
        logo = kPersonPicture;
    // A missing or non-numeric WType counts as 0, which CallBadge shows as the green badge.
    const int type = StrToIntDef(ItemValue(item, QStringLiteral("WType")), 0);
    return JsonRow()
        .text("logos", logo)
        .text("times", ItemValue(item, QStringLiteral("dates")))
        .text("secs", DurationText(ItemValue(item, QStringLiteral("Ms"))))
        .text("bagec", CallBadge(type))
        .text("rname", UrlEncode(PageText(ItemValue(item, QStringLiteral("Rname")))))
        .text("tagname", ItemValue(item, QStringLiteral("WTypeHint")))
        .text("tagvalue", UrlEncode(PageText(ItemValue(item, QStringLiteral("YWid")))))
        .str();
}

QStringList CallExportRow(const QString &item)
{
    // The column order matches the five headers of the call-history workbook.
    return {ItemValue(item, QStringLiteral("Rname")), ItemValue(item, QStringLiteral("YWid")),
            ItemValue(item, QStringLiteral("WTypeHint")), DurationText(ItemValue(item, QStringLiteral("Ms"))),
            ItemValue(item, QStringLiteral("dates"))};
}
