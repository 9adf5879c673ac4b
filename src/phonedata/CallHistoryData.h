#pragma once
// The call history as its window shows it: the newest calls with their kind, rounded
// duration and local time, and the card's badge.
//
// Re-entrant; the readers run on the caller's connection (through TDM).

#include <QList>
#include <QString>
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
// Whole seconds, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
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
