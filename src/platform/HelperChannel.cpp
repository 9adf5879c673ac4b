/*
 * Carries text reports from helper processes to this program over a local socket, each framed as a
 * 4-byte big-endian length followed by UTF-8 bytes. Helpers are registered by pid together with
 * their start time from /proc, so a reused pid is not mistaken for the helper. The server accepts
 * only peers with this user id whose pid is a registered helper, reassembles frames per socket and
 * emits each report queued through the event loop.
 */
#include "platform/HelperChannel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QStandardPaths>
#include <QtEndian>

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

QByteArray EncodeHelperFrame(const QString &report)
{
    const QByteArray payload = report.toUtf8();
    QByteArray frame(4, '\0');
    // The length counts UTF-8 bytes, not characters: "é" gives the header 00 00 00 02 followed by
    // two bytes.
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    return frame + payload;
}

bool HelperFrameReader::append(const QByteArray &bytes)
{
    if (m_broken)
        return false;
    m_buffer += bytes;
    // Takes every complete frame in the buffer and leaves a partial one for the next call. A size
    // over kMaxHelperFrame marks the reader broken for good, so all later bytes are refused
    // without parsing.
    while (m_buffer.size() >= 4) {
        const quint32 size = qFromBigEndian<quint32>(m_buffer.constData());
        if (size > static_cast<quint32>(kMaxHelperFrame)) {
            m_broken = true;
            m_buffer.clear();
            return false;
        }
        // For example, a buffer of 00 00 00 05 'a' 'b' holds 6 bytes, fewer than 4 + 5, so the
        // reader waits for more.
        if (static_cast<quint32>(m_buffer.size()) < 4 + size)
            break;
        m_frames.append(QString::fromUtf8(m_buffer.constData() + 4, static_cast<int>(size)));
        m_buffer.remove(0, 4 + static_cast<int>(size));
    }
    return true;
}

QString HelperFrameReader::takeFrame()
{
    return m_frames.isEmpty() ? QString() : m_frames.takeFirst();
}

QString HelperChannelName(const QString &caption)
{
    // Falls back to a per-user folder under the temp path when no runtime folder is known.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(getuid());
    return QDir(dir).filePath(caption);
}

// --- registered helper processes ---------------------------------------------------------

namespace {
struct HelperEntry {
    QByteArray startTime;  // "" when it could not be read
    qint64 endedAt = -1;   // helperClock() when it ended; -1 while it runs
};
QMutex g_helpersLock;
QHash<qint64, HelperEntry> g_helpers; // by pid

// Milliseconds since the first call, measured by QElapsedTimer rather than the wall clock, so the
// grace periods are not affected by clock changes.
qint64 helperClock()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Forgets helpers that ended longer ago than the grace. Under g_helpersLock.
void forgetEndedHelpers()
{
    const qint64 now = helperClock();
    for (auto it = g_helpers.begin(); it != g_helpers.end();) {
        if (it->endedAt >= 0 && now - it->endedAt > kEndedHelperGraceMs)
            it = g_helpers.erase(it);
        else
            ++it;
    }
}

// Field 22 of /proc/<pid>/stat: the process's start time since boot, in clock ticks.
QByteArray processStartTime(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')'); // the command name may hold spaces and ')'
    if (close < 0)
        return {};
    // The command name is followed by ") ", so the fields start two bytes after the last ')'.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

bool stillSameProcess(qint64 pid, const QByteArray &startTime)
{
    const QByteArray now = processStartTime(pid);
    // An empty start time (an unreadable /proc entry or a process already gone) never matches, so
    // such a pid counts as not being the helper.
    return !now.isEmpty() && now == startTime;
}
}

void RegisterHelperProcess(qint64 pid)
{
    if (pid <= 0)
        return;
    HelperEntry entry;
    // Read before taking the lock, so the file I/O happens outside it.
    entry.startTime = processStartTime(pid);
    QMutexLocker lock(&g_helpersLock);
    forgetEndedHelpers();
    g_helpers.insert(pid, entry);
}

void UnregisterHelperProcess(qint64 pid)
{
    QMutexLocker lock(&g_helpersLock);
    g_helpers.remove(pid);
}

void HelperProcessEnded(qint64 pid)
{
    QMutexLocker lock(&g_helpersLock);
    forgetEndedHelpers();
    const auto it = g_helpers.find(pid);
    // Only the first end is stamped, so a repeated call does not extend the grace.
    if (it != g_helpers.end() && it->endedAt < 0)
        it->endedAt = helperClock();
}

bool IsRegisteredHelper(qint64 pid)
{
    QMutexLocker lock(&g_helpersLock);
    const auto it = g_helpers.constFind(pid);
    if (it == g_helpers.constEnd())
        return false;
    if (it->endedAt < 0)
        return stillSameProcess(pid, it->startTime);
    // An ended helper: while no process holds its number, a connection from that number
    // was made by the helper before it exited.
    return helperClock() - it->endedAt <= kEndedHelperGraceMs && processStartTime(pid).isEmpty();
}

// Takes the whole table out under the lock and sends the signals outside it. Afterwards no helper
// is registered, so their connections are refused. Counts only helpers still running as the same
// process that accepted SIGTERM.
int EndHelperProcesses()
{
    QHash<qint64, HelperEntry> helpers;
    {
        QMutexLocker lock(&g_helpersLock);
        helpers.swap(g_helpers);
    }
    int ended = 0;
    for (auto it = helpers.constBegin(); it != helpers.constEnd(); ++it) {
        if (it->endedAt < 0 && stillSameProcess(it.key(), it->startTime)
            && ::kill(static_cast<pid_t>(it.key()), SIGTERM) == 0)
            ++ended;
    }
    return ended;
}

// --- server ---------------------------------------------------------------------------

HelperReportServer::HelperReportServer(QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &HelperReportServer::onNewConnection);
}

HelperReportServer::~HelperReportServer()
{
    close();
}

bool HelperReportServer::listen(const QString &caption)
{
    if (m_server->isListening())
        return true;
    const QString name = HelperChannelName(caption);
    QDir().mkpath(QFileInfo(name).absolutePath());
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

void HelperReportServer::close()
{
    // Bumps the generation so that reports queued before this close are dropped when they run.
    ++m_closings;
    m_server->close();
    const QList<QLocalSocket *> clients = m_clients;
    m_clients.clear();
    for (QLocalSocket *s : clients) {
        // Disconnecting first keeps abort's disconnected signal from reaching this object's
        // handlers.
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

bool HelperReportServer::isListening() const
{
    return m_server->isListening();
}

QString HelperReportServer::errorString() const
{
    return m_server->errorString();
}

void HelperReportServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        ucred cred{};
        socklen_t len = sizeof cred;
        const int fd = static_cast<int>(socket->socketDescriptor());
        // SO_PEERCRED gives the uid and pid the peer had when it connected; both must match this
        // user and a registered helper.
        const bool known = fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0
                           && cred.uid == getuid() && IsRegisteredHelper(cred.pid);
        if (!known) {
            emit connectionRefused(fd >= 0 ? cred.pid : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Each socket gets its own reader, shared with the drain lambda, because a frame may
        // arrive split across several reads.
        auto reader = std::make_shared<HelperFrameReader>();
        m_clients.append(socket);
        auto drain = [this, socket, reader] {
            // The drain may run queued after close or a disconnect has dropped the socket; the
            // list check keeps it from touching the socket then.
            if (!m_clients.contains(socket))
                return;
            if (!reader->append(socket->readAll())) {
                m_clients.removeAll(socket);
                socket->abort();
                socket->deleteLater();
                return;
            }
            // Each report is handed on by itself, from the event loop: the receiver may
            // close the channel (which deletes this socket) or pump events meanwhile.
            const quint64 closings = m_closings;
            while (reader->hasFrame()) {
                const QString report = reader->takeFrame();
                QMetaObject::invokeMethod(this, [this, report, closings] {
                    if (closings == m_closings)
                        emit reportReceived(report);
                }, Qt::QueuedConnection);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_clients.removeAll(socket);
            socket->deleteLater();
        });
        QMetaObject::invokeMethod(this, drain, Qt::QueuedConnection); // bytes that came with the connection
    }
}

bool SendHelperReport(const QString &caption, const QString &report, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(HelperChannelName(caption));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(EncodeHelperFrame(report));
    // Waits until every byte has left the buffer and fails on the first wait that times out, so
    // true means the whole frame was written.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    // A false result from this wait is ignored, because the frame has already been sent.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}
