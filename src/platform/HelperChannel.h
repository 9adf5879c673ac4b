#pragma once
// The channel on which the backup helper program reports to the busy window (the Linux
// stand-in for WM_COPYDATA to the window captioned "zemravoiosMsgForm").
//
// The window listens on a local socket in the user's runtime folder named after its
// caption (HelperChannelName). A helper connects and sends frames, on one connection or
// several: a 4-byte big-endian length, then that many bytes of one report text in UTF-8
// ("kind<zvsp>code<zvsp>text"). A frame longer than kMaxHelperFrame ends the connection.
// Only processes that this program registered when it started them (RegisterHelperProcess)
// are heard: the peer's pid and user are checked with SO_PEERCRED.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

inline constexpr int kMaxHelperFrame = 64 * 1024;

// The caption of the busy window that hears the helper, and so the channel's name.
inline const QString kHelperCaption = QStringLiteral("zemravoiosMsgForm");

QByteArray EncodeHelperFrame(const QString &report);

// Splits a byte stream into frames. Plain class, no socket.
class HelperFrameReader
{
public:
    // Adds received bytes; false (and from then on always false) once a frame header
    // announces more than kMaxHelperFrame bytes.
    bool append(const QByteArray &bytes);
    bool hasFrame() const { return !m_frames.isEmpty(); }
    QString takeFrame();
    bool broken() const { return m_broken; }

private:
    QByteArray m_buffer;
    QList<QString> m_frames;
    bool m_broken = false;
};

// The socket path for a window caption, inside the user's runtime folder.
QString HelperChannelName(const QString &caption);

// Helper processes this program started. Every pid is kept with its process start time,
// so a later process that reuses the number is not taken for the helper. Thread-safe.
void RegisterHelperProcess(qint64 pid);
void UnregisterHelperProcess(qint64 pid);
// The helper has exited and its process is gone. Its last reports may still wait to be
// accepted (it sends them, then exits): connections it made are heard for
// kEndedHelperGraceMs more, unless another process has taken its number meanwhile. An
// ended helper is never signalled.
void HelperProcessEnded(qint64 pid);
inline constexpr int kEndedHelperGraceMs = 30000;
bool IsRegisteredHelper(qint64 pid);
// Asks every registered helper that still runs to end (SIGTERM) and forgets them all.
// Returns the number of processes signalled.
int EndHelperProcesses();

// The listening side. User-interface thread.
class HelperReportServer : public QObject
{
    Q_OBJECT
public:
    explicit HelperReportServer(QObject *parent = nullptr);
    ~HelperReportServer() override;

    // Listens under HelperChannelName(caption); a socket left by an earlier run is removed.
    bool listen(const QString &caption);
    // Stops listening and drops every connection (frames not yet read are lost).
    void close();
    bool isListening() const;
    QString errorString() const;

signals:
    // One report, in the order received. Emitted from the event loop, never from inside
    // the socket's own signal, so a receiver may close the channel or wait in a local
    // event loop.
    void reportReceived(const QString &report);
    // A connection from a process that is not a registered helper was refused.
    void connectionRefused(qint64 pid);

private:
    void onNewConnection();

    QLocalServer *m_server;
    QList<QLocalSocket *> m_clients;
    quint64 m_closings = 0; // reports read before a close are not handed on after it
};

// The sending side, for the helper program: connects, sends one report and waits until
// it is written. False when no window listens or the write fails. Blocking.
bool SendHelperReport(const QString &caption, const QString &report, int timeoutMs = 3000);
