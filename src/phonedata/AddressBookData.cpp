/*
 * Builds the address-book window's data from the phone's address-book tables: a list query joining
 * each person to one value and optionally to a thumbnail from an attached pictures database,
 * turned row by row into JSON; the labelled lines of one card; and the value string of the export.
 * The readers run their queries through TDM on the caller's connection and clear their output
 * first, so a failed query leaves it empty.
 */
#include "phonedata/AddressBookData.h"

#include "common/TextUtils.h"
#include "data/DataSet.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "phonedata/PhoneDb.h"

QString AddressListQuery(bool pictures)
{
    // Grouping ABMultiValue by record_id lets each person join at most one value row; the left
    // join keeps persons with no value.
    const QString persons = QStringLiteral(
        "select ROWID, CreationDate, first, last, Organization, value from ABPerson left join (select record_id, value "
        "from ABMultiValue group by record_id) on ROWID = record_id");
    // The empty data column keeps both query forms' columns alike for AddressListJson; ROWID
    // breaks ties between equal creation dates.
    if (!pictures)
        return QStringLiteral("select ROWID, first, last, Organization, value, '' as data from (") + persons
               + QStringLiteral(") order by CreationDate asc, ROWID asc");
    // Only thumbnails of format 0 are joined, from the database attached as imgdb; the left join
    // keeps persons without one.
    return QStringLiteral("select b.ROWID as ROWID, first, last, Organization, value, data from (") + persons
           + QStringLiteral(") as b left join (select ") + ThumbnailColumnSql(QStringLiteral("data"), QStringLiteral("data"))
           + QStringLiteral(", record_id from imgdb.ABThumbnailImage where format=0) as c "
                            "on b.ROWID = c.record_id order by b.CreationDate asc, b.ROWID asc");
}

QString AddressListJson(const DataSet &ds, int row)
{
    const QString first = ds.text(row, QStringLiteral("first"));
    const QString last = ds.text(row, QStringLiteral("last"));
    const QString org = ds.text(row, QStringLiteral("Organization"));
    const RowPicture picture = PictureOf(ds.value(row, QStringLiteral("data")));
    // AName is last then first with no separator; each text is made page-safe before URL encoding,
    // and the picture source and type come from PictureOf of the data column.
    return JsonRow()
        .text("WName", UrlEncode(PageText(PersonName(last, first, org, ds.text(row, QStringLiteral("value"))))))
        .text("AName", UrlEncode(PageText(last + first)))
        .text("Wid", ds.text(row, QStringLiteral("ROWID")))
        .text("Organization", UrlEncode(PageText(org)))
        .text("WSlogo_s", picture.src)
        .number("WSlogo_type", picture.type)
        .str();
}

bool ReadAddressList(TDM &dm, DbConnection &conn, const QString &imagesPath, QStringList &rows)
{
    rows.clear();
    // Pictures are queried only when a path is given and the ATTACH succeeded, so the query never
    // names imgdb when it is not attached; the file is attached through its immutable URI.
    const bool pictures = !imagesPath.isEmpty()
                          && dm.ExeDs(conn, QStringLiteral("ATTACH DATABASE ? AS imgdb"),
                                      {QString::fromUtf8(ImmutableUri(imagesPath))});
    DataSet ds;
    if (!dm.GetDs(conn, AddressListQuery(pictures), {}, ds))
        return false;
    rows.reserve(ds.recordCount());
    for (int r = 0; r < ds.recordCount(); ++r)
        rows << AddressListJson(ds, r);
    return true;
}

QString AddressLabel(const QString &label)
{
    QString shown = label;
    // Only labels holding "<" go through GetTagText; one without both wrappers comes back empty
    // and so takes the default.
    if (shown.contains(QLatin1Char('<')))
        shown = GetTagText(shown, QStringLiteral("_$!<"), QStringLiteral(">!$_"));
    return shown.isEmpty() ? QStringLiteral("电话") : shown;
}

bool ReadAddressCard(TDM &dm, DbConnection &conn, qint64 rowid, QList<QPair<QString, QString>> &lines)
{
    lines.clear();
    DataSet ds;
    // The left join on ABMultiValueLabel rowids keeps values without a label row; their empty
    // lvalue becomes the default label.
    if (!dm.GetDs(conn,
                  QStringLiteral("select a.value as value, b.lvalue as lvalue from (select UID, label, value from "
                                 "ABMultiValue where record_id = ?) as a left join (select rowid as id, value as lvalue "
                                 "from ABMultiValueLabel) as b on a.label = b.id order by a.UID desc"),
                  {rowid}, ds))
        return false;
    for (int r = 0; r < ds.recordCount(); ++r)
        lines << qMakePair(AddressLabel(ds.text(r, QStringLiteral("lvalue"))), ds.text(r, QStringLiteral("value")));
    return true;
}

QString AddressCardLineJson(const QString &label, const QString &value)
{
    return JsonRow().text("tagname", UrlEncode(PageText(label))).text("tagvalue", UrlEncode(PageText(value))).str();
}

bool AddressExportNumbers(TDM &dm, DbConnection &conn, qint64 rowid, QString &numbers)
{
    numbers.clear();
    DataSet ds;
    // Ascending UID gives the stored order; every value, the last included, is followed by " ; ".
    if (!dm.GetDs(conn, QStringLiteral("select * from ABMultiValue where record_id = ? order by UID"), {rowid}, ds))
        return false;
    for (int r = 0; r < ds.recordCount(); ++r)
        numbers += ds.text(r, QStringLiteral("value")) + QStringLiteral(" ; ");
    return true;
}
