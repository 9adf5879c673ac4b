#pragma once
// Helpers for tests of work that must not freeze the interface:
// - UnreachableHost: a port on 127.0.0.1 where connecting never completes (its listen
//   queue is full and never served), as a host without a route behaves; a request
//   there fails only at its connection time-out.
// - FrameMeter: on the user-interface thread, a 16 ms timer that paints a blended
//   fill (Qt's raster engine spreads such fills over Qt's global thread pool) and
//   records how long each paint took and the times between ticks. A window frozen
//   behind the global pool shows in the longest paint (seconds); on a loaded machine
//   ticks come late now and then, so tests compare with bounds far above that noise.

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

class UnreachableHost
{
public:
    UnreachableHost()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), len) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // Fill the listen queue: with nobody accepting, later connection attempts get
        // no answer at all.
        for (int &fd : m_fillers) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        }
    }
    ~UnreachableHost()
    {
        for (int fd : m_fillers)
            if (fd >= 0)
                ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    UnreachableHost(const UnreachableHost &) = delete;
    UnreachableHost &operator=(const UnreachableHost &) = delete;

    bool ok() const { return m_port != 0; }
    // "http://127.0.0.1:<port>" + path
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

private:
    int m_listener = -1;
    int m_fillers[4] = {-1, -1, -1, -1};
    quint16 m_port = 0;
};

class FrameMeter
{
public:
    FrameMeter()
        : m_image(1400, 900, QImage::Format_ARGB32_Premultiplied)
    {
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }

    // The longest paint so far (ms).
    qint64 longestPaintMs() const { return m_longestPaint; }
    // The longest and the median time between two ticks so far (ms), paints included.
    qint64 longestGapMs() const { return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end()); }
    qint64 medianGapMs() const
    {
        std::vector<qint64> gaps = m_gaps;
        if (gaps.empty())
            return 0;
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        return gaps[gaps.size() / 2];
    }
    int ticks() const { return int(m_gaps.size()); }

private:
    void tick()
    {
        const qint64 start = m_clock.elapsed();
        QPainter p(&m_image);
        p.fillRect(m_image.rect(), QColor(40, 90, 200, 120));
        p.end();
        const qint64 now = m_clock.elapsed();
        m_longestPaint = std::max(m_longestPaint, now - start);
        m_gaps.push_back(now - m_last);
        m_last = now;
    }

    QImage m_image;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestPaint = 0;
    std::vector<qint64> m_gaps;
};
