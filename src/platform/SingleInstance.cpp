#include "platform/SingleInstance.h"

#include "platform/StandardFolders.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace platform {
namespace {

const QByteArray kRaiseRequest = "raise\n";
const QByteArray kRaiseAnswer = "raised\n";

// The name may come from a reseller file: only plain characters reach the file
// system; anything else is replaced by a digest of the whole name.
QString safeBaseName(const QString &name)
{
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.");
    bool plain = !name.isEmpty() && name.size() <= 48 && !name.startsWith(QLatin1Char('.'));
    for (QChar c : name)
        plain = plain && allowed.contains(c);
    if (plain)
        return name;
    return QStringLiteral("inst-") +
           QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(32));
}

} // namespace

SingleInstance::SingleInstance(const QString &name, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? runtimeFolder() : folder)
    , m_baseName(safeBaseName(name))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::lockFilePath() const
{
    return m_folder + QLatin1Char('/') + m_baseName + QStringLiteral(".lock");
}

QString SingleInstance::serverPath() const
{
    return m_folder + QLatin1Char('/') + m_baseName + QStringLiteral(".sock");
}

bool SingleInstance::acquire()
{
    if (m_server)
        return true;
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // A lock left by a process that no longer runs is taken over at once.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    // We hold the lock, so a socket file still there belongs to a process that died.
    QLocalServer::removeServer(serverPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(serverPath())) {
        // Still the one instance (the lock is ours); later starts just cannot reach us.
        qWarning("single instance: cannot listen on %s: %s", qPrintable(serverPath()),
                 qPrintable(m_server->errorString()));
    }
    return true;
}

bool SingleInstance::requestRaise(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The first instance may have taken the lock but not be listening yet.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(kRaiseRequest);
            socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
            QByteArray answer;
            while (!answer.contains('\n') && socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                answer += socket.readAll();
            answer += socket.readAll();
            return answer == kRaiseAnswer;
        }
        QThread::msleep(50);
    }
    return false;
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            if (line == kRaiseRequest) {
                emit raiseRequested();
                socket->write(kRaiseAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        if (socket->canReadLine())
            handle();
    }
}

} // namespace platform
