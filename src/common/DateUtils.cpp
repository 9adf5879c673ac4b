#include "common/DateUtils.h"

#include <QMutex>
#include <QTimeZone>

namespace {

constexpr qint64 kChinaOffsetSecs = 8 * 3600;
constexpr qint64 kMSecsPerDay = 86400LL * 1000;

// Milliseconds of the wall-clock fields since 1970-01-01 00:00 (of the same clock).
qint64 wallClockMSecs(const QDateTime &t)
{
    return QDate(1970, 1, 1).daysTo(t.date()) * kMSecsPerDay + t.time().msecsSinceStartOfDay();
}

// 0 today, 1 or 2 for that many whole 24-hour periods away (either direction), -1 otherwise.
int dayWord(const QDateTime &t, const QDateTime &now)
{
    if (t.date() == now.date())
        return 0;
    const qint64 periods = qAbs(wallClockMSecs(now) - wallClockMSecs(t)) / kMSecsPerDay;
    return (periods == 1 || periods == 2) ? int(periods) : -1;
}

QString shortLabel(const QDateTime &t, const QDateTime &now, bool withSeconds)
{
    const QString time = t.time().toString(withSeconds ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm"));
    switch (dayWord(t, now)) {
    case 0:
        return time;
    case 1:
        return withSeconds ? QStringLiteral("昨天 ") + time : QStringLiteral("昨天");
    case 2:
        return withSeconds ? QStringLiteral("前天 ") + time : QStringLiteral("前天");
    default:
        break;
    }
    const QString date = t.date().toString(t.date().year() == now.date().year() ? QStringLiteral("MM-dd")
                                                                              : QStringLiteral("yyyy-MM-dd"));
    return withSeconds ? date + QLatin1Char(' ') + time : date;
}

} // namespace

int StandardUtcOffsetSecs()
{
    // Asking the system zone costs microseconds, and chat pages and exports convert one
    // time per message: the answer is kept for a minute, or until TZ changes.
    static QMutex mutex;
    static QByteArray cachedTz;
    static qint64 cachedAt = -1;
    static int cachedOffset = 0;
    const QByteArray tz = qgetenv("TZ");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QMutexLocker lock(&mutex);
    if (cachedAt < 0 || tz != cachedTz || now - cachedAt > 60 * 1000 || now < cachedAt) {
        cachedOffset = QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTimeUtc());
        cachedTz = tz;
        cachedAt = now;
    }
    return cachedOffset;
}

QDateTime UnixToLocal(const QString &unixSecs)
{
    return UnixToLocal(unixSecs, StandardUtcOffsetSecs());
}

QDateTime UnixToLocal(const QString &unixSecs, int standardOffsetSecs)
{
    bool ok = false;
    qint64 secs = unixSecs.toLongLong(&ok);
    if (!ok)
        secs = 0;
    return QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, standardOffsetSecs);
}

qint64 DateTimeToUnixCN(const QDateTime &t)
{
    const qint64 msecs = wallClockMSecs(t);
    // Whole seconds, rounded toward minus infinity like the day-count arithmetic.
    const qint64 secs = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    return secs - kChinaOffsetSecs;
}

QString ShortDate(const QDateTime &t)
{
    return ShortDate(t, QDateTime::currentDateTime());
}

QString ShortDate(const QDateTime &t, const QDateTime &now)
{
    return shortLabel(t, now, false);
}

QString ShortDateTime(const QDateTime &t)
{
    return ShortDateTime(t, QDateTime::currentDateTime());
}

QString ShortDateTime(const QDateTime &t, const QDateTime &now)
{
    return shortLabel(t, now, true);
}

QString SecToHMS(const QString &secs)
{
    bool ok = false;
    qint64 s = secs.toLongLong(&ok);
    if (!ok || s < 0)
        s = 0;
    return QTime::fromMSecsSinceStartOfDay(int((s % 86400) * 1000)).toString(QStringLiteral("hh:mm:ss"));
}
