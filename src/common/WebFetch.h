#pragma once
// HTTP and HTTPS GET of texts and files over libcurl. Both calls block the calling
// thread for the whole request: run them in blocking jobs (PostBlockingJob), never
// on the user-interface thread. Certificates and host names are always checked.
//
// Host back-off: when a host cannot be reached (its name does not resolve, or no
// connection to its port can be made), requests to that host and port fail at once,
// without network traffic, for DownloadPolicy::hostBackoffMs; then one request tries
// again (the others still fail at once until it has its answer). So a thousand
// picture downloads without a network cost one time-out, not a thousand. Any thread.

#include <QString>

// Time limits, in seconds.
inline constexpr int kHttpTextTimeoutSec = 8;     // whole HttpGetText request
inline constexpr int kDownloadConnectSec = 30;    // XDFiles: connecting
inline constexpr int kDownloadStallSec = 30;      // XDFiles: no byte received for this long
// Limits of every request (HttpGetText keeps its own whole-request time-out).
struct DownloadPolicy {
    int connectMs = kDownloadConnectSec * 1000;  // name lookup and connection
    int stallSec = kDownloadStallSec;            // XDFiles: no byte received for this long
    int hostBackoffMs = 120 * 1000;              // an unreachable host is left alone this long
};
DownloadPolicy CurrentDownloadPolicy();
// Replaces the limits (tests shorten them) and forgets every unreachable host.
void SetDownloadPolicy(const DownloadPolicy &policy);

// Replies of HttpGetText larger than this are refused (the text is held in memory).
inline constexpr qint64 kHttpTextMaxBytes = 16 * 1024 * 1024;

// The user agent of every download.
inline constexpr char kDownloadAgent[] =
    "Mozilla/5.0 (Windows NT 6.2; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/32.0.1667.0 ";

// One GET of url (which must begin with "https" or "http:", else the result is
// empty and nothing is sent), with User-Agent agent and redirects followed. The
// body is decoded as UTF-8 when utf8 is true, else as code page 936, and trimmed.
// Failures (connection, certificate, time-out, HTTP status of 400 or more) give
// "{@Error}" + the reason. When expected is longer than one character and the
// body does not contain it, the result is "{@Error}Is not expected to return information".
QString HttpGetText(const QString &url, const QString &expected, const QString &agent, bool utf8);

// Downloads url into file, creating its folder. The body goes to a temporary file
// beside file that replaces file only once the whole body has arrived (AtomicFile:
// never written through a link; a link or special file named file is refused), so a failed
// download leaves file as it was (or absent). True on success. Failures are logged
// at level 3 as "[COMM][XDFiles][HTTP]" or "[COMM][XDFiles][HTTPS]" + the reason;
// an address of another scheme gives false without a request. maxBytes > 0 refuses a
// body larger than that (the transfer stops; the file stays as it was).
bool XDFiles(const QString &url, const QString &file, qint64 maxBytes = 0);
