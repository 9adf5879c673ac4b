/*
 * Tests the file log writer: the line format, moving a full file aside, and starting a new file at
 * midnight or when the existing file is from an earlier day. It also checks that WriteLog reaches
 * a writer installed with InstallLogFile. Each test writes into a fresh temporary folder and
 * inspects the files left there.
 */
#include "common/Log.h"
#include "common/LogFile.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
QString readText(const QString &path)
{
    QFile f(path);
    // An unreadable file reads as "<missing>", so comparisons fail with a visible value rather
    // than an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

QStringList logFiles(const QString &dir)
{
    // Files only, sorted by name, so the counts ignore folders.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}
}

TEST(LogFile, WritesOneTimestampedLineWithLevelNamePerCall)
{
    const QString dir = testenv::makeTempDir() + "/logs";
    LogFileWriter w(dir + "/log.dat"); // the folder is made on first write
    w.write(LogHint, QStringLiteral("[Main][Create]开始"));
    w.write(LogError, QStringLiteral("[DataM][GetDs]x"));
    const QStringList lines = readText(dir + "/log.dat").split('\n');
    // Two lines, each ending in '\n', split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    // The format is the date, the time with milliseconds, the level name in brackets, then the
    // text unchanged, non-ASCII included.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[HINT\] \[Main\]\[Create\]开始$)")
                    .match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" [ERROR] [DataM][GetDs]x"));
    EXPECT_EQ(lines[2], QString());
}

TEST(LogFile, FullFileMovesAsideUnderDatNameAndIsNotTouchedAgain)
{
    const QString dir = testenv::makeTempDir();
    LogFileWriter::Options opt;
    opt.maxBytes = 120;
    LogFileWriter w(dir + "/log.dat", opt);
    const QString text(40, QLatin1Char('a')); // each line is 40 + 33 bytes
    w.write(LogMessage, text);
    w.write(LogMessage, text); // 146 > 120: the first file gives way
    w.write(LogMessage, text); // and again
    const QStringList files = logFiles(dir);
    // Each write overflows the file before it, so three writes leave three files: the current
    // log.dat and two moved-aside files named log.*.dat. Each file holding one line shows that a
    // moved file is not appended to again.
    ASSERT_EQ(files.size(), 3) << files.join(',').toStdString();
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.startsWith("log.") && name.endsWith(".dat"));
        EXPECT_EQ(readText(dir + '/' + name).count('\n'), 1); // each holds exactly one line
    }
}

TEST(LogFile, NewDayStartsNewFile)
{
    const QString dir = testenv::makeTempDir();
    QDateTime t(QDate(2024, 3, 1), QTime(23, 59, 59));
    LogFileWriter::Options opt;
    // The lambda captures t by reference, so changing t changes the time the writer sees at each
    // write.
    opt.clock = [&t] { return t; };
    LogFileWriter w(dir + "/log.dat", opt);
    w.write(LogHint, "day one");
    w.write(LogHint, "day one again");
    // 23:59:59 plus two seconds is 00:00:01 on the next day. The third write therefore goes to a
    // fresh log.dat, and the earlier day's two lines are moved aside.
    t = t.addSecs(2);
    w.write(LogHint, "day two");
    ASSERT_EQ(logFiles(dir).size(), 2u);
    EXPECT_TRUE(readText(dir + "/log.dat").startsWith("2024-03-02 00:00:01.000 [HINT] day two\n"));
    EXPECT_EQ(readText(dir + "/log.dat").count('\n'), 1);
}

TEST(LogFile, FileOfEarlierDayIsKeptAsideAtStartAndTodaysIsContinued)
{
    const QString dir = testenv::makeTempDir();
    const QString path = dir + "/log.dat";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\n");
        f.flush();
        // Back-dating the modification time makes the file look as if it was written the day
        // before.
        f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    }
    // The writer moves the earlier day's file aside before its first write, which gives two files.
    LogFileWriter(path).write(LogHint, "first today");
    ASSERT_EQ(logFiles(dir).size(), 2u);
    LogFileWriter(path).write(LogHint, "second today"); // a restart on the same day appends
    EXPECT_EQ(logFiles(dir).size(), 2u);
    const QString today = readText(path);
    EXPECT_FALSE(today.contains("old line"));
    EXPECT_TRUE(today.contains("first today") && today.contains("second today"));
}

TEST(LogFile, InstalledWriterReceivesWriteLog)
{
    const QString path = testenv::makeTempDir() + "/logs/log.dat";
    InstallLogFile(path);
    WriteLog(LogWarning, "[T][Sink]via the log call");
    // Removing the sink right after the call keeps later log calls out of this file.
    SetLogSink(nullptr);
    EXPECT_TRUE(readText(path).contains("[WARNING] [T][Sink]via the log call"));
}
