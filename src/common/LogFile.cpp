/*
 * Writes timestamped UTF-8 lines to one file and rotates it when the day changes or the next line
 * would pass maxBytes. write builds the line first, then under m_lock moves the open file aside if
 * needed, opens it through openFile and appends and flushes. moveAside closes the file and renames
 * it after its last-write time; openFile also moves aside a file left from another day.
 */
#include "common/LogFile.h"

#include "common/Log.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

QString LogLevelName(int level)
{
    static const char *const names[] = {"EMERGENCY", "ALERT", "FATAL", "ERROR",
                                        "WARNING", "HINT", "MESSAGE", "DEBUG"};
    // Levels outside 0..7 are written as their number, e.g. 9 gives "9".
    if (level >= 0 && level < 8)
        return QString::fromLatin1(names[level]);
    return QString::number(level);
}

LogFileWriter::LogFileWriter(const QString &fileName)
    : LogFileWriter(fileName, Options())
{
}

LogFileWriter::LogFileWriter(const QString &fileName, Options options)
    : m_fileName(fileName), m_options(std::move(options))
{
}

QDateTime LogFileWriter::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

void LogFileWriter::moveAside()
{
    if (m_file.isOpen())
        m_file.close();
    const QFileInfo info(m_fileName);
    if (!info.exists())
        return;
    const QString stamp = info.lastModified().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString target = info.dir().filePath(base + QLatin1Char('.') + stamp + ext);
    // A name already taken gets .1, .2, ... before the extension: log.txt becomes log.<stamp>.txt,
    // then log.<stamp>.1.txt when that exists.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = info.dir().filePath(base + QLatin1Char('.') + stamp + QLatin1Char('.') + QString::number(n) + ext);
    if (!QFile::rename(m_fileName, target))
        std::fprintf(stderr, "[log] cannot move %s aside\n", qPrintable(m_fileName));
}

bool LogFileWriter::openFile(const QDateTime &now)
{
    const QFileInfo info(m_fileName);
    QDir().mkpath(info.absolutePath());
    // A file left by an earlier day gives way; one of today is continued.
    if (info.exists() && info.lastModified().date() != now.date())
        moveAside();
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    m_fileDay = now.date();
    return true;
}

void LogFileWriter::write(int level, const QString &text)
{
    const QDateTime t = now();
    const QByteArray line = (t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QStringLiteral(" [")
                             + LogLevelName(level) + QStringLiteral("] ") + text + QLatin1Char('\n')).toUtf8();
    QMutexLocker lock(&m_lock);
    // The size() > 0 test lets a single line longer than maxBytes go into an empty file instead of
    // rotating it on every call.
    if (m_file.isOpen()
        && (m_fileDay != t.date() || (m_file.size() > 0 && m_file.size() + line.size() > m_options.maxBytes))) {
        moveAside();
    }
    if (!m_file.isOpen() && !openFile(t)) {
        // A file that cannot be opened sends the line to standard error, so it is not lost.
        std::fprintf(stderr, "[%d] %s\n", level, text.toUtf8().constData());
        return;
    }
    // Checked again because a file of today that was just reopened may already be close to
    // maxBytes.
    if (m_file.size() > 0 && m_file.size() + line.size() > m_options.maxBytes) {
        moveAside();
        if (!openFile(t))
            return;
    }
    m_file.write(line);
    m_file.flush();
}

void InstallLogFile(const QString &fileName)
{
    auto writer = std::make_shared<LogFileWriter>(fileName);
    // The lambda shares ownership of the writer, so the writer lives as long as the installed
    // sink.
    SetLogSink([writer](int level, const QString &text) { writer->write(level, text); });
}
