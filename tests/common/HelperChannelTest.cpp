#include "platform/HelperChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <gtest/gtest.h>

#include <cstring>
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

TEST(HelperProcesses, RegistrationNeedsTheSameRunningProcess)
{
    EXPECT_FALSE(IsRegisteredHelper(999999999)); // never registered
    RegisterHelperProcess(999999999);            // no such process: its start time cannot be read
    EXPECT_FALSE(IsRegisteredHelper(999999999));
    EXPECT_EQ(EndHelperProcesses(), 0); // and nothing is signalled for it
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
                          && ::write(fd, frame.constData(), size_t(frame.size())) == frame.size();
        ::_exit(sent ? 0 : 1);
    }
    RegisterHelperProcess(child); // as the launcher does, before the program handles events
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HelperProcessEnded(child); // the exit is seen before the connection is accepted

    EXPECT_TRUE(waitFor([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got, QStringList({QStringLiteral("Hint_Msg<zvsp>2<zvsp>完成")}));
    EXPECT_EQ(EndHelperProcesses(), 0);
    EXPECT_FALSE(IsRegisteredHelper(child));
}
