#include "platform/TerminationSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// A byte per signal: [0] written by the signal handler, [1] read by the event loop.
int g_pipe[2] = {-1, -1};
// The same for the thread that runs the atOnce calls (blocking reads).
int g_urgent[2] = {-1, -1};

// Only async-signal-safe work here: one byte into each socket pair.
void notify(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[0], &byte, 1);
    if (g_urgent[0] >= 0)
        n = ::write(g_urgent[0], &byte, 1);
    errno = saved;
}

} // namespace

void onTerminationSignal(std::function<void()> handler, std::function<void()> atOnce)
{
    if (atOnce && g_urgent[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_urgent) == 0) {
            ::fcntl(g_urgent[0], F_SETFL, O_NONBLOCK);   // the signal handler never blocks
            std::thread([atOnce] {
                char buf[64];
                for (;;) {
                    const ssize_t n = ::read(g_urgent[1], buf, sizeof(buf));
                    if (n > 0)
                        atOnce();
                    else if (n == 0 || errno != EINTR)
                        return;
                }
            }).detach();
        }
    }
    if (g_pipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
            return;
        struct sigaction sa {};
        sa.sa_handler = notify;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &sa, nullptr);
    }
    auto *notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler = std::move(handler)] {
        char buf[64];
        while (::read(g_pipe[1], buf, sizeof(buf)) > 0) {
        }
        if (handler)
            handler();
    });
}

} // namespace platform
