#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (any free port) for the fetch tests. It runs
// its own thread, so a test may call blocking fetch routines on the main thread.
// Routes may be set before or after start(); a route without a query answers every query
// of its path. Each connection gets one reply and is closed.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QObject>
#include <QThread>

class QTcpServer;

// A self-signed certificate for 127.0.0.1 made once per test program with openssl (in a
// temporary folder): the TLS server's certificate, and the one file of certificates a
// test may tell the fetch routine to trust. ok() is false where openssl is missing.
struct TestCertificate {
    QString certFile;
    QString keyFile;
    bool ok() const { return !certFile.isEmpty(); }
    static const TestCertificate &get();
};

class LocalHttpServer
{
public:
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;      // wait this long before answering
        qint64 cutAfter = -1; // announce the whole body but send only this many bytes
        bool noLength = false; // no Content-Length: the body ends when the connection closes
        // After body, this many more bytes ('x') are sent as the client takes them (never
        // held whole in memory); -1: they never end (no Content-Length). The announced
        // length counts them.
        qint64 streamBytes = 0;
        int trickleMs = 0;     // the streamed bytes go one at a time, one each trickleMs
    };

    // With certFile and keyFile (PEM), the server speaks TLS.
    explicit LocalHttpServer(const QString &certFile = QString(), const QString &keyFile = QString());
    ~LocalHttpServer();

    void route(const QByteArray &path, const Reply &reply);
    bool start();
    QString url(const QString &path) const;

    // Request heads (request line and headers) received so far for path.
    QList<QByteArray> requests(const QByteArray &path) const;
    int connections() const;

private:
    void onConnection(class QTcpSocket *socket);
    void answer(class QTcpSocket *socket, const QByteArray &head);
    static void stream(class QTcpSocket *socket, qint64 bytes, int trickleMs);

    QString m_certFile;
    QString m_keyFile;
    QHash<QByteArray, Reply> m_routes;
    QThread m_thread;
    QObject m_context; // lives in m_thread once started; runs the set-up there
    QTcpServer *m_server = nullptr; // lives in m_thread
    quint16 m_port = 0;
    mutable QMutex m_lock;
    QHash<QByteArray, QList<QByteArray>> m_requests;
    int m_connections = 0;
};
