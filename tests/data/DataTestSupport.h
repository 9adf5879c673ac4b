#pragma once
// Helpers shared by the database module's tests: capture log lines and error
// boxes, and fingerprint a folder.

#include "common/Log.h"
#include "data/TDM.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QThread>

namespace datatest {

// Collects log lines while alive (any thread).
class LogCapture
{
public:
    LogCapture()
    {
        SetLogSink([this](int level, const QString &text) {
            QMutexLocker l(&m_lock);
            m_lines << QStringLiteral("%1 %2").arg(level).arg(text);
        });
    }
    ~LogCapture() { SetLogSink(nullptr); }
    QStringList lines() const
    {
        QMutexLocker l(&m_lock);
        return m_lines;
    }
    bool contains(const QString &part) const
    {
        for (const QString &line : lines())
            if (line.contains(part))
                return true;
        return false;
    }

private:
    mutable QMutex m_lock;
    QStringList m_lines;
};

// Records the error boxes a module shows, and the thread they were shown on.
struct BoxRecord
{
    QString title, text, button;
    int style = -1;
    QThread *thread = nullptr;
};

class BoxCapture
{
public:
    explicit BoxCapture(TDM &dm)
    {
        dm.SetErrorBoxHook([this](const QString &title, const QString &text, const QString &button, QWidget *,
                                  int style) {
            QMutexLocker l(&m_lock);
            m_boxes << BoxRecord{title, text, button, style, QThread::currentThread()};
        });
    }
    QList<BoxRecord> boxes() const
    {
        QMutexLocker l(&m_lock);
        return m_boxes;
    }

private:
    mutable QMutex m_lock;
    QList<BoxRecord> m_boxes;
};

// Relative path -> SHA-256 (hex) of every file below root (hidden files included).
inline QMap<QString, QString> FolderFingerprint(const QString &root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        QString digest;
        if (f.open(QIODevice::ReadOnly)) {
            QCryptographicHash h(QCryptographicHash::Sha256);
            h.addData(&f);
            digest = QString::fromLatin1(h.result().toHex());
        }
        out.insert(path.mid(root.size()), digest);
    }
    return out;
}

} // namespace datatest
