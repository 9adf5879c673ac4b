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

#include <functional>

// Downloads from addresses found in a backup (pictures of persons, stickers), whose
// server may be anybody's: the largest body taken and the longest time one may take.
// Pictures of persons are tens of kilobytes and the app's stickers a few hundred; a body
// larger than this, or one that takes longer (a body that never ends, a server that
// sends a byte now and then), is no picture of ours and is dropped.
inline constexpr qint64 kPictureDownloadMaxBytes = 8 * 1024 * 1024;
inline constexpr int kPictureDownloadTotalSec = 60;

// Time limits, in seconds.
inline constexpr int kHttpTextTimeoutSec = 8;     // whole HttpGetText request
inline constexpr int kDownloadConnectSec = 30;    // XDFiles: connecting
inline constexpr int kDownloadStallSec = 30;      // XDFiles: no byte received for this long
// Limits of every request.
struct DownloadPolicy {
    int textTotalMs = kHttpTextTimeoutSec * 1000; // HttpGetText: the whole request
    int connectMs = kDownloadConnectSec * 1000;  // name lookup and connection
    int stallSec = kDownloadStallSec;            // XDFiles: no byte received for this long
    int hostBackoffMs = 120 * 1000;              // an unreachable host is left alone this long
    qint64 pictureMaxBytes = kPictureDownloadMaxBytes;  // DownloadPicture: the largest body
    int pictureTotalMs = kPictureDownloadTotalSec * 1000; // DownloadPicture: the whole request
    // PEM file of the certificates that HTTPS servers are checked against; "" for the
    // system's store. Only tests set it (a certificate of their own, trusted by no one else).
    QString caFile;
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

// Every download from an address found in a backup goes through here (picture
// downloads of the chat and contacts windows, stickers of the export): url (http or
// https only) into file, within DownloadPolicy::pictureMaxBytes and pictureTotalMs, kept
// only when it is whole and a picture (GetImageTypeStream of its first bytes), written
// like XDFiles (a temporary file renamed over file when whole; file is left as it was
// otherwise). A download stops at once when ClearWorkerPool drops the single jobs, so
// a closing window never waits for one. Failures are logged ("[COMM][DownloadPicture]").
// True on success. Blocks: run it in a blocking job (PostBlockingJob), never on the
// user-interface thread.
bool DownloadPicture(const QString &url, const QString &file);

// A download of a file that the program hands on afterwards (an installer): https only,
// also after redirects, with the certificate and host checked; the reply must announce the
// body's length and the body must arrive whole with exactly that length. The body goes to
// a temporary file beside file that replaces file only when all of it has arrived, so a
// failed, short or cancelled download leaves no file under that name.
struct VerifiedDownload {
    bool ok = false;
    bool cancelled = false;
    QString error;          // the reason of a failure ("" when ok or cancelled)
    qint64 received = 0;    // bytes of the body received
    qint64 expected = -1;   // the length the reply announced; -1 when none
};
// Called on the downloading thread while data arrives: bytes received so far and the
// announced total (-1 while unknown). Returning false cancels the download.
using DownloadProgress = std::function<bool(qint64 received, qint64 total)>;
VerifiedDownload DownloadVerified(const QString &url, const QString &file, const DownloadProgress &progress = {});
