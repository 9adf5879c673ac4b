#pragma once
// The address book as its window shows it: the persons of the list (creation order),
// the labelled values of a card and the rows of the export workbook.
//
// Re-entrant; the readers run on the caller's connection (through TDM).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class DataSet;
class DbConnection;
class TDM;

// The list query: every person once, oldest first, with one of its values and (when
// pictures are attached as "imgdb") its thumbnail.
QString AddressListQuery(bool pictures);
// The list JSON of one row of that query (keys WName, AName, Wid, Organization,
// WSlogo_s, WSlogo_type).
QString AddressListJson(const DataSet &ds, int row);

// The list of the address-book window on `conn` (the address book, open): attaches
// the pictures database `imagesPath` (when given) as "imgdb", then gives the list JSON of
// every row of the list query, with pictures when the attachment worked. False when the
// list query fails.
bool ReadAddressList(TDM &dm, DbConnection &conn, const QString &imagesPath, QStringList &rows);

// A label as the card shows it: "_$!<Mobile>!$_" -> "Mobile"; a plain label stays; an
// empty label, or one that holds "<" without both wrappers, is "电话".
QString AddressLabel(const QString &label);

// The card of person `rowid`: (label, value) pairs, newest value first. False when the
// query fails.
bool ReadAddressCard(TDM &dm, DbConnection &conn, qint64 rowid, QList<QPair<QString, QString>> &lines);
// The JSON of one card line (keys tagname and tagvalue, both URL-encoded).
QString AddressCardLineJson(const QString &label, const QString &value);

// Column C of the export: every value of the person followed by " ; ", in the order the
// values were stored; false when the query fails.
bool AddressExportNumbers(TDM &dm, DbConnection &conn, qint64 rowid, QString &numbers);
