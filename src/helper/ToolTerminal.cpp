/*
 * Gives the backup tool a raw pseudo-terminal for its output and reads that output from the master
 * side. open() creates both sides and a read notifier. childSetup() runs in the child, and
 * childStarted() then closes the helper's slave copy. drain() collects what is left after the
 * child ends. The notifier and drain share readAvailable, which empties the non-blocking master.
 */
#include "helper/ToolTerminal.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

ToolTerminal::ToolTerminal(QObject *parent) : QObject(parent) {}

ToolTerminal::~ToolTerminal()
{
    // The notifier is deleted before the descriptor it watches is closed.
    delete m_notifier;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool ToolTerminal::open()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return false;
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0) {
        ::close(m_master);
        m_master = -1;
        return false;
    }
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        ::close(m_master);
        m_master = -1;
        return false;
    }
    // Raw mode passes "\r" and "\n" through unchanged, as the line splitter expects; if the
    // attributes cannot be read, the terminal keeps its defaults.
    termios raw{};
    if (::tcgetattr(m_slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // The master was made non-blocking above, so readAvailable stops at EAGAIN instead of stalling
    // the event loop.
    m_notifier = new QSocketNotifier(qintptr(m_master), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        QByteArray bytes;
        if (!readAvailable(bytes))
            m_notifier->setEnabled(false);   // the child's side is closed: nothing more comes
        if (!bytes.isEmpty())
            emit output(bytes);
    });
    return true;
}

void ToolTerminal::childSetup() const
{
    if (m_slave < 0)
        return;
    ::dup2(m_slave, STDOUT_FILENO);
    ::dup2(m_slave, STDERR_FILENO);
}

void ToolTerminal::childStarted()
{
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
}

// Reads in 16 KiB chunks until the master is empty. true means still open with nothing more for
// now; false means end of input or EIO.
bool ToolTerminal::readAvailable(QByteArray &into)
{
    if (m_master < 0)
        return false;
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;   // EIO (every slave side closed) or the end
    }
}

// Disables the notifier so only drain reads the rest. It also closes the helper's own slave copy,
// because while that copy is open EIO cannot come and the loop runs for the full waitMs.
QByteArray ToolTerminal::drain(int waitMs)
{
    QByteArray bytes;
    if (m_master < 0)
        return bytes;
    if (m_notifier)
        m_notifier->setEnabled(false);
    childStarted();   // in case the child never started
    QElapsedTimer waited;
    waited.start();
    while (readAvailable(bytes)) {
        // Still open: something else may hold the child's side; wait a little for more.
        const qint64 left = waitMs - waited.elapsed();
        if (left <= 0)
            break;
        // Waits for input only for the time left; e.g. waitMs 500 with 120 ms spent polls for 380
        // ms.
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, int(left));
    }
    return bytes;
}
