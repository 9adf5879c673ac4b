#pragma once
// The call history as its window shows it: the newest calls with their kind, rounded
// duration and local time, the card with its badge and the rows of the export workbook.
//
// Re-entrant; the readers run on the caller's connection (through TDM).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "phonedata/PhoneDb.h"

class DbConnection;
class TDM;

// Calls the list shows at most (counted in calls, not in the persons matched).
inline constexpr int kCallListLimit = 1000;

// The kind of a call: 0 out and answered, 1 out and not answered, 2 in and answered,
// 3 missed; -1 for a row whose direction is neither 0 nor 1.
int CallType(qint64 originated, double duration);
// The card's badge of a kind ("bages_green", "bages_orange", "bages_red"; "" for 2 and
// for any kind outside 0 to 3).
QString CallBadge(int type);
// Whole seconds, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4); 0 for a duration
// that is not finite or whose seconds a 64-bit count cannot hold.
qint64 CallSeconds(double duration);

struct CallRow
{
    qint64 pk = 0;
    QString address;
    qint64 originated = 0;
    double duration = 0;
    qint64 unix = 0;
};
// The newest kCallListLimit calls, newest first. False when the query fails.
bool ReadCalls(TDM &dm, DbConnection &conn, QList<CallRow> &calls);

// The list JSON (keys YWid, Wid, WName, WType, Wms, WSlogo_s, Wdate, WSlogo_type): one
// object per call, or per matching person when several persons hold its number.
QStringList CallListJson(const QList<CallRow> &calls, const AddressBookLookup &book,
                         const ThumbnailSource &thumbnails);

// The list of the call-history window: the newest calls on `conn` as CallListJson gives
// them, names from `book` and pictures through `conn` (book was loaded with `conn` as its
// loader's connection). False when the call query fails.
bool ReadCallList(TDM &dm, DbConnection &conn, const AddressBookLookup &book, QStringList &rows);

// The card and the export read the list page's item, not the database (tags Rname, YWid,
// logo, WType, WTypeHint, Ms, dates; see ItemValue).
// The card JSON (keys logos, times, secs, bagec, rname (URL-encoded), tagname, tagvalue
// (URL-encoded), all texts): a logo of fewer than 5 characters is the person picture, a
// WType that is no number counts as 0.
QString CallCardJson(const QString &item);
// The export row: name, number, the kind's words, duration "hh:mm:ss", time.
QStringList CallExportRow(const QString &item);
