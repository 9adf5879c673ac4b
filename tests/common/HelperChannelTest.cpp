#include "platform/HelperChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(HelperFrameReader, ReassemblesFramesSplitAcrossReads)
{
    const QByteArray stream = EncodeHelperFrame(QStringLiteral("Hint_Msg<zvsp>3<zvsp>扫描中"))
                              + EncodeHelperFrame(QString()) + EncodeHelperFrame(QStringLiteral("FileProgress_Msg<zvsp>1<zvsp>42"));
    for (int chunk : {1, 3, 7, 1000}) {
        SCOPED_TRACE(chunk);
        HelperFrameReader reader;
        QStringList frames;
        for (int i = 0; i < stream.size(); i += chunk) {
            ASSERT_TRUE(reader.append(stream.mid(i, chunk)));
            while (reader.hasFrame())
                frames << reader.takeFrame();
        }
        EXPECT_EQ(frames, QStringList({QStringLiteral("Hint_Msg<zvsp>3<zvsp>扫描中"), QString(),
                                       QStringLiteral("FileProgress_Msg<zvsp>1<zvsp>42")}));
    }
}

TEST(HelperFrameReader, OversizedFrameBreaksTheStreamForGood)
{
    HelperFrameReader reader;
    QByteArray header(4, '\0');
    header[1] = 0x01; // 65536 bytes
    header[3] = 0x01; // + 1: one more than allowed
    EXPECT_FALSE(reader.append(header));
    EXPECT_TRUE(reader.broken());
    EXPECT_FALSE(reader.append(EncodeHelperFrame("Hint_Msg<zvsp>1<zvsp>")));
    EXPECT_FALSE(reader.hasFrame());
}

namespace {
bool waitFor(const std::function<bool()> &done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
}

TEST(HelperReportServer, HearsOnlyRegisteredHelperProcesses)
{
    const QString caption = QStringLiteral("zvTestChannel%1").arg(QCoreApplication::applicationPid());
    HelperReportServer server;
    QStringList got;
    QList<qint64> refused;
    QObject::connect(&server, &HelperReportServer::reportReceived, [&](const QString &r) { got << r; });
    QObject::connect(&server, &HelperReportServer::connectionRefused, [&](qint64 pid) { refused << pid; });
    ASSERT_TRUE(server.listen(caption)) << server.errorString().toStdString();
    const qint64 self = QCoreApplication::applicationPid();

    // Not registered: the connection is dropped unheard.
    EXPECT_TRUE(SendHelperReport(caption, QStringLiteral("Hint_Msg<zvsp>1<zvsp>stranger")));
    EXPECT_TRUE(waitFor([&] { return !refused.isEmpty(); }));
    EXPECT_EQ(refused.value(0), self);

    RegisterHelperProcess(self);
    EXPECT_TRUE(IsRegisteredHelper(self));
    EXPECT_TRUE(SendHelperReport(caption, QStringLiteral("Hint_Msg<zvsp>3<zvsp>连接")));
    // Several frames on one connection arrive in order.
    QLocalSocket socket;
    socket.connectToServer(HelperChannelName(caption));
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write(EncodeHelperFrame("FileProgress_Msg<zvsp>1<zvsp>5") + EncodeHelperFrame("FileProgress_Msg<zvsp>1<zvsp>6"));
    socket.waitForBytesWritten(3000);
    EXPECT_TRUE(waitFor([&] { return got.size() == 3; }));
    EXPECT_EQ(got, QStringList({QStringLiteral("Hint_Msg<zvsp>3<zvsp>连接"), QStringLiteral("FileProgress_Msg<zvsp>1<zvsp>5"),
                                QStringLiteral("FileProgress_Msg<zvsp>1<zvsp>6")}));

    // Closing drops open connections too: nothing more arrives on them.
    server.close();
    socket.write(EncodeHelperFrame("FileProgress_Msg<zvsp>1<zvsp>7"));
    socket.waitForBytesWritten(1000);
    waitFor([] { return false; }, 200);
    EXPECT_EQ(got.size(), 3);
    EXPECT_FALSE(SendHelperReport(caption, QStringLiteral("Hint_Msg<zvsp>1<zvsp>late"), 500));

    UnregisterHelperProcess(self);
    EXPECT_FALSE(IsRegisteredHelper(self));
}

namespace {

// A child process that only sends one report (when a channel is given) and then waits
// until end() closes its pipe. It uses plain system calls only (it is forked from a
// process with threads).
class Child
{
public:
    // path: the channel's socket, or empty for no report.
    explicit Child(const QByteArray &path = {}, const QByteArray &frame = {})
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const bool report = !path.isEmpty() && size_t(path.size()) < sizeof address.sun_path;
        if (report)
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only its own end of its own pipe stays open (another child's would keep that
            // child waiting).
            if (fds[0] > 3)
                ::close_range(3, unsigned(fds[0]) - 1, 0);
            ::close_range(unsigned(fds[0]) + 1, ~0U, 0);
            if (report) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                // A refused connection may already be closed when the frame goes out:
                // that must not kill the child with SIGPIPE.
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                    (void)!::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
            }
            char c;
            while (::read(fds[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        m_release = fds[1];
    }
    ~Child() { end(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const
    {
        if (m_pid <= 0 || m_status >= 0)
            return false;
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            m_status = status;
        return r == 0;
    }
    // Lets it exit and collects it; its wait status (-1 when there was no child).
    int end()
    {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0 && m_status < 0)
            ::waitpid(m_pid, &m_status, 0);
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    mutable int m_status = -1;
};

// A child under a number that was registered as a helper's while no process held it:
// the numbers the next processes will get are registered (as a helper that has since
// gone would have left them), then the child starts; the numbers it did not take are
// forgotten again. Null when other processes of the machine took every number first.
std::unique_ptr<Child> childUnderARegisteredNumber(bool ended, const QByteArray &path = {},
                                                   const QByteArray &frame = {})
{
    const qint64 pidMax = [] {
        QFile f(QStringLiteral("/proc/sys/kernel/pid_max"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 32768;
    }();
    for (int attempt = 0; attempt < 20; ++attempt) {
        const pid_t probe = ::fork();   // the number before the ones wanted
        if (probe == 0)
            ::_exit(0);
        if (probe < 0)
            return nullptr;
        ::waitpid(probe, nullptr, 0);
        QList<qint64> numbers;
        for (qint64 n = probe + 1; n <= probe + 64 && n < pidMax; ++n) {
            if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(n)))
                continue;
            RegisterHelperProcess(n);
            if (ended)
                HelperProcessEnded(n);
            numbers << n;
        }
        auto child = std::make_unique<Child>(path, frame);
        for (qint64 n : std::as_const(numbers))
            if (n != child->pid())
                UnregisterHelperProcess(n);
        if (numbers.contains(child->pid()))
            return child;
        UnregisterHelperProcess(child->pid());
    }
    return nullptr;
}

} // namespace

// A number registered for a helper counts only while the same process holds it: a live
// process that took the number is neither heard nor signalled.
TEST(HelperProcesses, RegistrationNeedsTheSameRunningProcess)
{
    EXPECT_FALSE(IsRegisteredHelper(999999999)); // never registered
    RegisterHelperProcess(999999999);            // no such process: its start time cannot be read
    EXPECT_FALSE(IsRegisteredHelper(999999999));
    EXPECT_EQ(EndHelperProcesses(), 0);

    const QString caption = QStringLiteral("zvTestReusedChannel%1").arg(QCoreApplication::applicationPid());
    HelperReportServer server;
    QStringList got;
    QList<qint64> refused;
    QObject::connect(&server, &HelperReportServer::reportReceived, [&](const QString &r) { got << r; });
    QObject::connect(&server, &HelperReportServer::connectionRefused, [&](qint64 pid) { refused << pid; });
    ASSERT_TRUE(server.listen(caption)) << server.errorString().toStdString();
    const std::unique_ptr<Child> stranger = childUnderARegisteredNumber(
        false, QFile::encodeName(HelperChannelName(caption)), EncodeHelperFrame(QStringLiteral("Hint_Msg<zvsp>1<zvsp>冒充")));
    if (!stranger)
        GTEST_SKIP() << "other processes took every number registered for the test";
    ASSERT_TRUE(stranger->running());
    EXPECT_FALSE(IsRegisteredHelper(stranger->pid()));
    EXPECT_TRUE(waitFor([&] { return refused.contains(stranger->pid()); }));
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(EndHelperProcesses(), 0);
    EXPECT_TRUE(stranger->running()) << "signalled";
    const int status = stranger->end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The helper itself, registered while it runs, is heard and asked to end.
    Child helper;
    ASSERT_GT(helper.pid(), 0);
    RegisterHelperProcess(helper.pid());
    EXPECT_TRUE(IsRegisteredHelper(helper.pid()));
    EXPECT_EQ(EndHelperProcesses(), 1);
    const int ended = helper.end();
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
}

// A helper sends its last report and exits; the program may accept that connection only
// after it has seen the exit. The report is still heard, and the ended helper is never
// signalled.
TEST(HelperReportServer, HearsTheLastReportOfAHelperThatHasAlreadyExited)
{
    const QString caption = QStringLiteral("zvTestLateChannel%1").arg(QCoreApplication::applicationPid());
    HelperReportServer server;
    QStringList got;
    QObject::connect(&server, &HelperReportServer::reportReceived, [&](const QString &r) { got << r; });
    ASSERT_TRUE(server.listen(caption)) << server.errorString().toStdString();

    // The child only uses plain system calls: it connects, writes one frame and exits.
    const QByteArray path = QFile::encodeName(HelperChannelName(caption));
    const QByteArray frame = EncodeHelperFrame(QStringLiteral("Hint_Msg<zvsp>2<zvsp>完成"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                          && ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) == frame.size();
        ::_exit(sent ? 0 : 1);
    }
    RegisterHelperProcess(child); // as the launcher does, before the program handles events
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HelperProcessEnded(child); // the exit is seen before the connection is accepted

    EXPECT_TRUE(waitFor([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got, QStringList({QStringLiteral("Hint_Msg<zvsp>2<zvsp>完成")}));

    // A live process under the number of a helper the program saw end (here one with the
    // helper's own start time, so only the end tells them apart) is neither heard nor
    // signalled; nor is one that took an ended helper's number afterwards.
    QList<qint64> refused;
    QObject::connect(&server, &HelperReportServer::connectionRefused, [&](qint64 pid) { refused << pid; });
    const QByteArray late = EncodeHelperFrame(QStringLiteral("Hint_Msg<zvsp>2<zvsp>冒充"));
    Child sameStart(path, late);
    ASSERT_GT(sameStart.pid(), 0);
    RegisterHelperProcess(sameStart.pid());
    HelperProcessEnded(sameStart.pid());
    const std::unique_ptr<Child> taker = childUnderARegisteredNumber(true, path, late);
    EXPECT_FALSE(IsRegisteredHelper(sameStart.pid()));
    EXPECT_TRUE(waitFor([&] { return refused.contains(sameStart.pid()); }));
    if (taker) {
        EXPECT_FALSE(IsRegisteredHelper(taker->pid()));
        EXPECT_TRUE(waitFor([&] { return refused.contains(taker->pid()); }));
    }
    EXPECT_EQ(got.size(), 1);
    EXPECT_EQ(EndHelperProcesses(), 0);
    EXPECT_TRUE(sameStart.running()) << "signalled";
    EXPECT_TRUE(!taker || taker->running()) << "signalled";
    EXPECT_FALSE(IsRegisteredHelper(child));
}
