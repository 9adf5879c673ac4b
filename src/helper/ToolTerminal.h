#pragma once
// A pseudo-terminal for the backup tool's standard output and error. The tool writes
// through C stdio, which holds its output in blocks when it goes to a pipe and sends each
// line as it is printed when it goes to a terminal: without one, "Requesting backup from
// device..." arrived seconds late (at the next file's progress), so the helper never knew
// the phone was still preparing.
//
// The child gets the terminal's slave side as its fds 1 and 2 (childSetup(), run by
// QProcess in the child after it has set up its own channels); the helper reads the
// master side. The slave is raw: bytes arrive as written, no "\n" turned into "\r\n".
//
// Threads: the thread that runs the event loop (the helper's main thread).

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

class ToolTerminal : public QObject
{
    Q_OBJECT
public:
    explicit ToolTerminal(QObject *parent = nullptr);
    ~ToolTerminal() override;

    // Opens the terminal; false when the system has none to give (the caller then reads
    // the child through a pipe).
    bool open();
    // Runs in the forked child, before exec: the slave side becomes fds 1 and 2. Only
    // async-signal-safe calls.
    void childSetup() const;
    // Once the child runs: the helper's own copy of the slave side is closed, so the master
    // reads the end once the child has closed it.
    void childStarted();
    // Once the child has ended: what it wrote that was not read yet. Reads until the
    // terminal says the child's side is closed, waiting at most waitMs for more.
    QByteArray drain(int waitMs = 500);

signals:
    // Bytes as the child wrote them.
    void output(const QByteArray &bytes);

private:
    // Reads what is there now; false once the child's side is closed.
    bool readAvailable(QByteArray &into);

    int m_master = -1;
    int m_slave = -1;
    QSocketNotifier *m_notifier = nullptr;
};
