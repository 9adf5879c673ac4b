#pragma once
// One running instance per user (the stand-in for the named mutex and for
// finding the first instance's window). The first instance holds a lock file in
// the per-user runtime folder and listens on a local socket beside it; a later
// start finds the lock taken, connects and asks the first instance to bring its
// main window back. User-interface thread only.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace platform {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // name: the instance name (any text; it is turned into a safe file name).
    // folder: where the lock and the socket live; the runtime folder when empty.
    explicit SingleInstance(const QString &name, const QString &folder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance (lock taken, listening).
    bool acquire();
    // From a later start: asks the holder to raise its window. True when it
    // confirmed within timeoutMs.
    bool requestRaise(int timeoutMs = 5000);
    // Stops listening and releases the lock (also done by the destructor).
    void release();

    QString lockFilePath() const;
    QString serverPath() const;

signals:
    // Emitted in the first instance when a later start asks for its window.
    // The answer is sent after the connected slots have returned.
    void raiseRequested();

private:
    void onNewConnection();

    QString m_folder;
    QString m_baseName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace platform
