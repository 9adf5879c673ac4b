#pragma once
// The log file behind WriteLog: one line per call,
//   "yyyy-MM-dd hh:mm:ss.zzz [LEVEL] text"
// in UTF-8. A file holds at most maxBytes bytes and the lines of one day; a file that
// must give way is renamed beside the new one to "<name>.<yyyyMMdd-hhmmss>[.n]<ext>"
// (the time is the old file's last write) and never written again.
// write() may be called from any thread.

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>
#include <functional>

class LogFileWriter
{
public:
    struct Options {
        qint64 maxBytes = 2 * 1024 * 1024;
        std::function<QDateTime()> clock; // local time now; QDateTime::currentDateTime when empty
    };

    explicit LogFileWriter(const QString &fileName);
    LogFileWriter(const QString &fileName, Options options);

    void write(int level, const QString &text);
    QString fileName() const { return m_fileName; }

private:
    QDateTime now() const;
    bool openFile(const QDateTime &now);
    void moveAside();

    QString m_fileName;
    Options m_options;
    QFile m_file;
    QDate m_fileDay;
    QMutex m_lock;
};

// Makes a writer for fileName (creating its folder) and installs it as the log sink.
void InstallLogFile(const QString &fileName);

// The level's name as it appears in a line ("HINT" for 5, ...).
QString LogLevelName(int level);
