#pragma once
// Date and time routines for the Unix times stored in the phone's databases.
//
// A local date-time here is a QDateTime whose date() and time() are the wall-clock value to
// show. UnixToLocal returns it with a fixed offset from UTC (the machine's STANDARD offset;
// daylight saving is not applied), so toSecsSinceEpoch() still gives the original instant.
// The labels compare wall-clock fields only, whatever the QDateTime's time spec.
// All routines are re-entrant.

#include <QDateTime>
#include <QString>

// The machine's standard (non-daylight) offset from UTC in seconds, e.g. +28800 for UTC+8.
// Cached for a minute (or until TZ changes), since it is asked once per converted time.
int StandardUtcOffsetSecs();

// Unix seconds given as text (0 when it is not an integer) -> local date-time at the
// machine's standard offset. The second form takes the offset, for tests.
QDateTime UnixToLocal(const QString &unixSecs);
QDateTime UnixToLocal(const QString &unixSecs, int standardOffsetSecs);
// UnixToLocal(unixSecs, standardOffsetSecs).toString("yyyy-MM-dd hh:mm:ss"), made
// without the locale's formatter (an export formats one time per message).
QString UnixToLocalText(const QString &unixSecs, int standardOffsetSecs);

// The date-time's wall-clock fields read as China Standard Time (UTC+8) -> Unix seconds,
// whatever the machine's time zone: 1970-01-01 08:00:00 -> 0.
qint64 DateTimeToUnixCN(const QDateTime &t);

// Short list label: "hh:mm" today, "昨天" / "前天" for 1 / 2 whole 24-hour periods away
// (either direction), "MM-dd" in the current year, else "yyyy-MM-dd".
// `now` defaults to the current local time.
QString ShortDate(const QDateTime &t);
QString ShortDate(const QDateTime &t, const QDateTime &now);
// As ShortDate with seconds: "hh:mm:ss", "昨天 hh:mm:ss", "前天 hh:mm:ss",
// "MM-dd hh:mm:ss", "yyyy-MM-dd hh:mm:ss".
QString ShortDateTime(const QDateTime &t);
QString ShortDateTime(const QDateTime &t, const QDateTime &now);

// Seconds given as text (0 when not an integer; a negative count counts as 0) ->
// "hh:mm:ss" as a time of day, hours wrapping at 24: "90061" -> "01:01:01".
QString SecToHMS(const QString &secs);
