/*
 * Converts Unix seconds, read from text, into fixed-offset local date-times and their "yyyy-MM-dd
 * hh:mm:ss" text, and turns wall-clock fields back into Unix seconds as UTC+8. It also builds
 * short list labels. wallClockMSecs and dayWord read only date() and time(), so the labels and
 * DateTimeToUnixCN ignore each QDateTime's time spec. The machine's standard offset is computed
 * once and shared by all threads under a mutex.
 */
#include "common/DateUtils.h"

#include <QMutex>
#include <QTimeZone>

namespace {

constexpr qint64 kChinaOffsetSecs = 8 * 3600;
constexpr qint64 kMSecsPerDay = 86400LL * 1000;

// Milliseconds of the wall-clock fields since 1970-01-01 00:00 (of the same clock).
qint64 wallClockMSecs(const QDateTime &t)
{
    // Example: 1970-01-02 00:00:01 gives 86400000 + 1000 = 86401000, whatever the time zone.
    return QDate(1970, 1, 1).daysTo(t.date()) * kMSecsPerDay + t.time().msecsSinceStartOfDay();
}

// 0 today, 1 or 2 for that many whole 24-hour periods away (either direction), -1 otherwise.
int dayWord(const QDateTime &t, const QDateTime &now)
{
    if (t.date() == now.date())
        return 0;
    // Whole periods, not calendar days. Yesterday 23:00 against today 01:00 is 2 hours apart, so
    // periods is 0 and the result is -1: the label shows a date, not "昨天".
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
    // The year is left out only when it matches now's year.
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
    // The offset is recomputed on the first call, when TZ changes, after 60 s, or when the clock
    // has gone backwards.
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
    // Text that is not an integer yields the instant 0 shown at the given offset.
    return QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, standardOffsetSecs);
}

QString UnixToLocalText(const QString &unixSecs, int standardOffsetSecs)
{
    bool ok = false;
    qint64 secs = unixSecs.toLongLong(&ok);
    if (!ok)
        secs = 0;
    // Civil date of a day count (days since 1970-01-01), in 400-year eras.
    const qint64 local = secs + standardOffsetSecs;
    // Floor division, so local -1 gives days -1 and inDay 86399, which is 1969-12-31 23:59:59.
    const qint64 days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    const qint64 inDay = local - days * 86400;
    // Days are counted from a March 1st so that leap days fall at the end of each year, and mp
    // counts months from March. Example: days 0 gives doe 135080, yoe 369, doy 306, mp 10, which
    // is day 1, month 1, year 1970.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Only four-digit years fit the fixed 19-character buffer.
    if (year < 1000 || year > 9999)   // the formatter's own forms for years of other widths
        return UnixToLocal(unixSecs, standardOffsetSecs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    char16_t text[19];
    // Writes digits right to left, padding with zeros to the given width.
    const auto put = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, int(year), 4);
    text[4] = u'-';
    put(5, month, 2);
    text[7] = u'-';
    put(8, day, 2);
    text[10] = u' ';
    put(11, int(inDay / 3600), 2);
    text[13] = u':';
    put(14, int(inDay / 60 % 60), 2);
    text[16] = u':';
    put(17, int(inDay % 60), 2);
    return QString(reinterpret_cast<const QChar *>(text), 19);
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
    // Text that is not an integer, or a negative count, gives "00:00:00".
    return QTime::fromMSecsSinceStartOfDay(int((s % 86400) * 1000)).toString(QStringLiteral("hh:mm:ss"));
}
