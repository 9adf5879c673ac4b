/*
 * Runs a small HTTP or HTTPS server on a thread of its own. start() builds the listening server
 * inside that thread and blocks until it listens. Each connection is counted; its request head is
 * collected, matched against the routes, recorded, and answered once. Routes, recorded requests
 * and the connection count sit behind m_lock, because tests read them from the main thread while
 * the server thread writes them.
 */
#include "support/LocalHttpServer.h"

#include "support/TestEnv.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Status line text; codes not listed here still get a reason phrase, "Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// An unreadable file gives empty bytes, which yield a null certificate or key.
QByteArray readPem(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

const TestCertificate &TestCertificate::get()
{
    // The function-local static makes the certificate once per program, on first use; later calls
    // return the same paths.
    static const TestCertificate made = [] {
        TestCertificate c;
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // Without openssl the result stays empty, so ok() is false.
        if (openssl.isEmpty())
            return c;
        const QString dir = testenv::makeTempDir();
        const QString cert = dir + QStringLiteral("/cert.pem");
        const QString key = dir + QStringLiteral("/key.pem");
        QProcess gen;
        gen.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                            QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                            QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        // A failed, crashed or timed-out run leaves both paths empty.
        if (gen.waitForFinished(60000) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0) {
            c.certFile = cert;
            c.keyFile = key;
        }
        return c;
    }();
    return made;
}

LocalHttpServer::LocalHttpServer(const QString &certFile, const QString &keyFile)
    : m_certFile(certFile), m_keyFile(keyFile)
{
}

LocalHttpServer::~LocalHttpServer()
{
    if (m_thread.isRunning()) {
        // The server and the sockets parented to it are deleted in their own thread, and the call
        // blocks until that is done; only then is the thread stopped.
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

void LocalHttpServer::route(const QByteArray &path, const Reply &reply)
{
    QMutexLocker lock(&m_lock);
    m_routes.insert(path, reply);
}

bool LocalHttpServer::start()
{
    // m_context must be in m_thread before the queued call, so the set-up runs there.
    m_context.moveToThread(&m_thread);
    m_thread.start();
    bool ok = false;
    // The blocking call means ok and m_port are set before start() returns, which is why ok can be
    // captured by reference.
    QMetaObject::invokeMethod(&m_context, [this, &ok] {
        if (m_certFile.isEmpty()) {
            m_server = new QTcpServer;
        } else {
            auto *tls = new QSslServer;
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setLocalCertificate(QSslCertificate(readPem(m_certFile)));
            conf.setPrivateKey(QSslKey(readPem(m_keyFile), QSsl::Rsa));
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->setSslConfiguration(conf);
            m_server = tls;
        }
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, m_server, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection())
                onConnection(s);
        });
        // Port 0 lets the system pick a free port; serverPort() then reports it.
        ok = m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
    }, Qt::BlockingQueuedConnection);
    return ok;
}

QString LocalHttpServer::url(const QString &path) const
{
    // The scheme follows whether a certificate file was given.
    const char *scheme = m_certFile.isEmpty() ? "http" : "https";
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(m_port).arg(path);
}

QList<QByteArray> LocalHttpServer::requests(const QByteArray &path) const
{
    QMutexLocker lock(&m_lock);
    return m_requests.value(path);
}

int LocalHttpServer::connections() const
{
    QMutexLocker lock(&m_lock);
    return m_connections;
}

void LocalHttpServer::onConnection(QTcpSocket *socket)
{
    {
        QMutexLocker lock(&m_lock);
        ++m_connections;
    }
    // Parenting the socket to the server lets the destructor's delete of m_server free any sockets
    // still open.
    socket->setParent(m_server);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Each socket gets its own buffer, freed when the socket is destroyed.
    auto *buffer = new QByteArray;
    QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Nothing is answered until the blank line ending the head arrives; any request body is
        // ignored.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0 || buffer->isEmpty())
            return;
        const QByteArray head = buffer->left(end);
        buffer->clear();
        answer(socket, head);
    });
}

void LocalHttpServer::answer(QTcpSocket *socket, const QByteArray &head)
{
    // The path is the second word of the request line, e.g. "/a?x=1" from "GET /a?x=1 HTTP/1.1".
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);
    // Unrouted paths get a 404.
    Reply reply{404, {}, "no such route", 0, -1};
    {
        QMutexLocker lock(&m_lock);
        m_requests[path].append(head);
        // A route without a query answers every query of its path.
        const QByteArray bare = path.left(path.indexOf('?'));
        // An exact match wins; otherwise the path without its query is tried, so a route "/a"
        // answers "/a?x=1".
        if (m_routes.contains(path))
            reply = m_routes.value(path);
        else if (m_routes.contains(bare))
            reply = m_routes.value(bare);
    }
    auto send = [socket, reply] {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        // The announced length counts the streamed bytes, e.g. a 10-byte body with streamBytes 100
        // gives 110. It is left out when noLength is set or the stream never ends.
        if (!reply.noLength && reply.streamBytes >= 0)
            out += "Content-Length: " + QByteArray::number(reply.body.size() + reply.streamBytes) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto &h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        out += "\r\n";
        // With cutAfter set, the full length is still announced, but the connection closes early.
        out += reply.cutAfter >= 0 ? reply.body.left(reply.cutAfter) : reply.body;
        socket->write(out);
        // Streaming takes over closing the connection.
        if (reply.streamBytes != 0) {
            stream(socket, reply.streamBytes, reply.trickleMs);
            return;
        }
        socket->disconnectFromHost(); // after the written bytes are out
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, send);
    else
        send();
}

void LocalHttpServer::stream(QTcpSocket *socket, qint64 bytes, int trickleMs)
{
    // Refilled whenever the socket has sent most of what it holds, until `bytes` are out
    // (or for ever) or the client goes away.
    auto left = std::make_shared<qint64>(bytes);
    // Each refill sends up to a 64 KiB chunk. A negative count never runs down, so the stream goes
    // on until the client leaves.
    const auto more = [socket, left, trickleMs] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (*left == 0) {
            socket->disconnectFromHost();
            return;
        }
        // Waits while more than 256 KiB is still queued, so the whole stream is never held in
        // memory.
        if (trickleMs > 0 || socket->bytesToWrite() > 256 * 1024)
            return;
        static const QByteArray chunk(64 * 1024, 'x');
        const qint64 n = *left < 0 ? chunk.size() : std::min<qint64>(*left, chunk.size());
        socket->write(chunk.constData(), n);
        if (*left > 0)
            *left -= n;
    };
    if (trickleMs > 0) {
        auto *timer = new QTimer(socket);
        // One byte per tick; the timer stops and the connection closes when the count reaches zero
        // or the client is gone.
        QObject::connect(timer, &QTimer::timeout, socket, [socket, left, timer] {
            if (socket->state() != QAbstractSocket::ConnectedState || *left == 0) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write("x", 1);
            if (*left > 0)
                --*left;
        });
        timer->start(trickleMs);
        return;
    }
    // Each bytesWritten signal tops the queue up again; the first call starts it.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}
