/*
 * Tests the date helpers that turn Unix-second strings into wall-clock QDateTime values at a given
 * or machine offset, read wall-clock values back into seconds as UTC+8, and label a time against a
 * "now" for display. Fixed-offset cases are checked against hand-worked results. UnixToLocalText
 * is instead compared with Qt's own formatting of UnixToLocal, over a set of edge strings plus
 * 3000 generated times under six offsets. The machine-offset case changes TZ for the whole process
 * and restores it before asserting, so later tests see the original zone.
 */
#include "common/DateUtils.h"

#include <QTimeZone>
#include <ctime>
#include <gtest/gtest.h>

namespace {
// No time spec is given, so the value is in the machine's local time; the helpers under test are
// expected to read only its date and clock fields.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}
}

TEST(UnixToLocal, UsesTheGivenStandardOffset)
{
    const QDateTime zero = UnixToLocal(QStringLiteral("0"), 8 * 3600);
    EXPECT_EQ(zero.date(), QDate(1970, 1, 1));
    EXPECT_EQ(zero.time(), QTime(8, 0, 0));
    // The clock reads 08:00 yet the instant is still epoch 0: the offset moves the displayed
    // fields, not the point in time.
    EXPECT_EQ(zero.toSecsSinceEpoch(), 0);
    // Text that does not parse gives the same result as "0".
    EXPECT_EQ(UnixToLocal(QStringLiteral("abc"), 8 * 3600), zero);

    const QDateTime west = UnixToLocal(QStringLiteral("1700000000"), -5 * 3600);
    EXPECT_EQ(west.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), QStringLiteral("2023-11-14 17:13:20"));
    // Past 2038 and with surrounding blanks.
    EXPECT_EQ(UnixToLocal(QStringLiteral(" 4102444800 "), 0).date(), QDate(2100, 1, 1));
}

// The export's own formatter writes what Qt's does, on edges of days, months, leap
// years and centuries, for offsets either side, and on a spread of ordinary times.
TEST(UnixToLocalText, WritesWhatTheLocaleFormatterWrites)
{
    // Negative, blank-padded, unparsable and very large strings sit beside day, month and century
    // edges, so the two formatters must agree on every branch, parse failure included.
    QStringList times = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("-1"), QStringLiteral("-86401"),
                         QStringLiteral("abc"), QStringLiteral(" 4102444800 "), QStringLiteral("951782399"),
                         QStringLiteral("951868800"), QStringLiteral("4107542399"), QStringLiteral("253402300799"),
                         QStringLiteral("253402300800"), QStringLiteral("-30610224000"),
                         QStringLiteral("-30610224001"), QStringLiteral("99999999999999")};
    quint64 x = 88172645463325252ULL;   // a fixed xorshift sequence over 1970-2200
    for (int i = 0; i < 3000; ++i) {
        // Three shift-xor steps per draw; the modulus below then keeps each value inside the range
        // named above.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        times << QString::number(x % 7258118400ULL);
    }
    // A 45-minute offset and the extremes +14 h and -12 h make the date roll over in both
    // directions.
    for (const int offset : {0, 8 * 3600, -10 * 3600, 5 * 3600 + 45 * 60, 14 * 3600, -12 * 3600}) {
        for (const QString &t : std::as_const(times)) {
            SCOPED_TRACE(t.toStdString() + " offset " + std::to_string(offset));
            EXPECT_EQ(UnixToLocalText(t, offset),
                      UnixToLocal(t, offset).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        }
    }
}

TEST(UnixToLocal, MachineOffsetIgnoresDaylightSaving)
{
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library reread TZ; it is called again after restoring so the rest of the
    // run uses the original zone.
    tzset();
    // 2023-07-01 12:00 UTC is 14:00 summer time in Berlin but 13:00 standard time.
    const QDateTime t = UnixToLocal(QStringLiteral("1688212800"));
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
    // Without zone data Berlin resolves to UTC and the result reads 12:00; that pair is taken as a
    // skip, not a failure.
    if (QTimeZone::systemTimeZone().id() == QByteArray("UTC") && t.time() == QTime(12, 0))
        GTEST_SKIP() << "no time-zone data on this machine";
    EXPECT_EQ(t.time(), QTime(13, 0));
}

TEST(DateTimeToUnixCN, ReadsWallClockAsChinaTime)
{
    EXPECT_EQ(DateTimeToUnixCN(at(1970, 1, 1, 8, 0)), 0);
    EXPECT_EQ(DateTimeToUnixCN(QDateTime(QDate(1970, 1, 1), QTime(8, 0), Qt::UTC)), 0);
    // The time spec is ignored: 08:00 as local, UTC or UTC-1 all give 0, so only the clock fields
    // are read, as UTC+8.
    EXPECT_EQ(DateTimeToUnixCN(QDateTime(QDate(1970, 1, 1), QTime(8, 0), Qt::OffsetFromUTC, -3600)), 0);
    // 2024-03-01 00:00 at UTC+8 is 2024-02-29 16:00 UTC, which is 1709222400.
    EXPECT_EQ(DateTimeToUnixCN(at(2024, 3, 1, 0, 0)), 1709222400LL);
    // Round trip: showing seconds at +8 and reading them back as China time returns the same
    // seconds.
    EXPECT_EQ(DateTimeToUnixCN(UnixToLocal(QStringLiteral("1709222400"), 8 * 3600)), 1709222400LL);
}

TEST(ShortDate, LabelsByDayAndWholeDayPeriods)
{
    struct Case { const char *name; QDateTime t; QDateTime now; const char *date; const char *dateTime; };
    // Day words follow elapsed hours, not the calendar: 23 hours back gets month-day, 25 and 30
    // hours get 昨天, 49 hours gets 前天, and 30 hours ahead also gets 昨天. Today shows only the time,
    // other dates this year drop the year, and other years keep it.
    const Case cases[] = {
        {"earlier today", at(2024, 12, 15, 0, 30), at(2024, 12, 15, 23, 30), "00:30", "00:30:00"},
        {"yesterday 23 hours back is not a day word", at(2024, 12, 14, 11, 0), at(2024, 12, 15, 10, 0),
         "12-14", "12-14 11:00:00"},
        {"25 hours back", at(2024, 12, 14, 9, 0, 5), at(2024, 12, 15, 10, 0), "昨天", "昨天 09:00:05"},
        {"two calendar days but 30 hours back", at(2024, 6, 1, 19, 0), at(2024, 6, 3, 1, 0), "昨天",
         "昨天 19:00:00"},
        {"49 hours back", at(2024, 12, 13, 9, 0), at(2024, 12, 15, 10, 0), "前天", "前天 09:00:00"},
        {"30 hours ahead", at(2024, 12, 16, 16, 0), at(2024, 12, 15, 10, 0), "昨天", "昨天 16:00:00"},
        {"three days back this year", at(2024, 12, 12, 9, 0), at(2024, 12, 15, 10, 0), "12-12",
         "12-12 09:00:00"},
        {"first of January seen in December", at(2024, 1, 1, 8, 0), at(2024, 12, 20, 8, 0), "01-01",
         "01-01 08:00:00"},
        {"last year seen on 5 January", at(2023, 12, 31, 18, 0), at(2024, 1, 5, 9, 0), "2023-12-31",
         "2023-12-31 18:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShortDate(c.t, c.now), QString::fromUtf8(c.date));
        EXPECT_EQ(ShortDateTime(c.t, c.now), QString::fromUtf8(c.dateTime));
    }
}

TEST(ShortDate, ComparesWallClockWhateverTheTimeSpec)
{
    // 2024-12-15 09:00 at UTC+8 is 01:00 UTC: still "today" for a local clock at 10:00.
    const QDateTime t = UnixToLocal(QString::number(QDateTime(QDate(2024, 12, 15), QTime(1, 0), Qt::UTC).toSecsSinceEpoch()),
                                    8 * 3600);
    EXPECT_EQ(ShortDate(t, at(2024, 12, 15, 10, 0)), QStringLiteral("09:00"));
}

TEST(SecToHMS, FormatsAsTimeOfDay)
{
    struct Case { const char *secs; const char *text; };
    // Unparsable, empty and negative input all give 00:00:00; 90061 seconds is one day plus
    // 1:01:01, and the day is dropped.
    const Case cases[] = {
        {"59", "00:00:59"}, {"3600", "01:00:00"}, {"90061", "01:01:01"}, {"x", "00:00:00"},
        {"", "00:00:00"}, {"-5", "00:00:00"}, {"86399", "23:59:59"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secs);
        EXPECT_EQ(SecToHMS(QString::fromLatin1(c.secs)), QString::fromLatin1(c.text));
    }
}
