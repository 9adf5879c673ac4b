// Stub bodies: filled in by the next commits.
#include "common/DateUtils.h"

int StandardUtcOffsetSecs() { return 0; }
QDateTime UnixToLocal(const QString &unixSecs) { return {}; }
QDateTime UnixToLocal(const QString &unixSecs, int standardOffsetSecs) { return {}; }
qint64 DateTimeToUnixCN(const QDateTime &t) { return 0; }
QString ShortDate(const QDateTime &t) { return {}; }
QString ShortDate(const QDateTime &t, const QDateTime &now) { return {}; }
QString ShortDateTime(const QDateTime &t) { return {}; }
QString ShortDateTime(const QDateTime &t, const QDateTime &now) { return {}; }
QString SecToHMS(const QString &secs) { return {}; }
