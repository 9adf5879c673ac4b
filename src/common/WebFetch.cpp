#include "common/WebFetch.h"

#include "common/Images.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/TextUtils.h"
#include "common/WebAddress.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

enum class Scheme { None, Http, Https };

// The client is chosen by the address's first five characters, as the callers expect.
Scheme schemeOf(const QString &url)
{
    const QString head = url.left(5);
    if (head == QLatin1String("https"))
        return Scheme::Https;
    if (head == QLatin1String("http:"))
        return Scheme::Http;
    return Scheme::None;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- Host back-off ------------------------------------------------------------------

struct HostState {
    QDeadlineTimer retryAt;   // before this, requests fail at once
    bool probing = false;     // one request is trying the host again
};

QMutex g_policyLock;
DownloadPolicy g_policy;
QHash<QString, HostState> g_unreachable;  // "host:port" -> state; under g_policyLock

// "host:port" of an http(s) address; "" when it has no host.
QString hostKey(const QString &url)
{
    const QUrl u(url);
    if (u.host().isEmpty())
        return {};
    const int port = u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    return u.host().toLower() + QLatin1Char(':') + QString::number(port);
}

// False while the host is left alone. A true answer must be followed by noteReach.
bool mayTry(const QString &key)
{
    QMutexLocker lock(&g_policyLock);
    const auto it = g_unreachable.find(key);
    if (it == g_unreachable.end())
        return true;
    if (!it->retryAt.hasExpired() || it->probing)
        return false;
    it->probing = true;
    return true;
}

// Records whether the request reached the host.
void noteReach(const QString &key, bool reached)
{
    QMutexLocker lock(&g_policyLock);
    if (reached) {
        g_unreachable.remove(key);
        return;
    }
    const bool known = g_unreachable.contains(key);
    g_unreachable.insert(key, {QDeadlineTimer(g_policy.hostBackoffMs), false});
    if (!known)
        WriteLog(LogWarning, QStringLiteral("[COMM][WebFetch]%1 cannot be reached; not tried again for %2 s")
                                 .arg(key)
                                 .arg(g_policy.hostBackoffMs / 1000));
}

// Whether a failed request never reached its host: no name, no connection.
bool unreachable(CURL *curl, CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return true;
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connectUs = 0;  // 0 while no connection was made
        return curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectUs) == CURLE_OK && connectUs == 0;
    }
    default:
        return false;
    }
}

// ---- One request ---------------------------------------------------------------------

struct GetOptions {
    QByteArray agent;
    bool formContentType = false;
    long totalTimeoutMs = 0;   // 0: none
    long connectTimeoutMs = 0;
    long stallSec = 0;         // abort when below 1 byte/s for this long; 0: never
    bool httpsOnly = false;    // refuse http, also in redirects
    QByteArray caFile;         // trust these certificates instead of the system's store
    DownloadProgress progress; // false cancels (then *cancelled is set)
    bool *cancelled = nullptr;
    qint64 *contentLength = nullptr; // the announced body length of the last reply; -1 none
};

// Receives each piece of the body; false aborts the transfer.
using BodySink = std::function<bool(const char *data, size_t size)>;

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<BodySink *>(user);
    const size_t bytes = size * count;
    return (*sink)(data, bytes) ? bytes : 0;
}

int reportProgress(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    const auto *opt = static_cast<const GetOptions *>(user);
    if (opt->progress(static_cast<qint64>(dlnow), dltotal > 0 ? static_cast<qint64>(dltotal) : -1))
        return 0;
    if (opt->cancelled)
        *opt->cancelled = true;
    return 1; // aborts the transfer
}

// One GET with certificate checking on; returns the empty text on success, else
// the reason of the failure. A host in back-off is not asked (*skipped is then set).
QString performGet(const QString &url, const GetOptions &opt, BodySink sink, bool *skipped = nullptr)
{
    const QString key = hostKey(url);
    if (!key.isEmpty() && !mayTry(key)) {
        if (skipped)
            *skipped = true;
        return QStringLiteral("%1 could not be reached lately; not tried").arg(key);
    }
    initCurlOnce();
    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("Cannot start the HTTP client");
    char errbuf[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    curl_slist *headers = nullptr;
    if (opt.formContentType)
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    const char *protocols = opt.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (!opt.caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, opt.caFile.constData());
    if (opt.progress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<GetOptions *>(&opt));
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // called on worker threads
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (!opt.agent.isEmpty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, opt.agent.constData());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (opt.totalTimeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, opt.totalTimeoutMs);
    if (opt.connectTimeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, opt.connectTimeoutMs);
    if (opt.stallSec > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, opt.stallSec);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    const CURLcode rc = curl_easy_perform(curl);
    QString error;
    if (rc != CURLE_OK)
        error = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc)).trimmed();
    if (opt.contentLength) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        *opt.contentLength = length;
    }
    if (!key.isEmpty())
        noteReach(key, rc == CURLE_OK || !unreachable(curl, rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return error;
}

} // namespace

DownloadPolicy CurrentDownloadPolicy()
{
    QMutexLocker lock(&g_policyLock);
    return g_policy;
}

void SetDownloadPolicy(const DownloadPolicy &policy)
{
    QMutexLocker lock(&g_policyLock);
    g_policy = policy;
    g_unreachable.clear();
}

namespace {

// The options every file download starts from: our agent and the current limits.
GetOptions downloadOptions()
{
    const DownloadPolicy policy = CurrentDownloadPolicy();
    GetOptions opt;
    opt.agent = QByteArray(kDownloadAgent);
    opt.connectTimeoutMs = policy.connectMs;
    opt.stallSec = policy.stallSec;
    opt.caFile = QFile::encodeName(policy.caFile);
    return opt;
}

} // namespace

QString HttpGetText(const QString &url, const QString &expected, const QString &agent, bool utf8)
{
    if (schemeOf(url) == Scheme::None)
        return {};
    GetOptions opt;
    opt.agent = agent.toUtf8();
    opt.formContentType = true;
    const DownloadPolicy policy = CurrentDownloadPolicy();
    opt.totalTimeoutMs = policy.textTotalMs;
    opt.connectTimeoutMs = policy.connectMs;
    opt.caFile = QFile::encodeName(policy.caFile);

    QByteArray body;
    bool tooLarge = false;
    const QString error = performGet(url, opt, [&](const char *data, size_t size) {
        if (body.size() + static_cast<qint64>(size) > kHttpTextMaxBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, static_cast<qsizetype>(size));
        return true;
    });
    if (tooLarge)
        return QStringLiteral("{@Error}Reply larger than %1 bytes").arg(kHttpTextMaxBytes);
    if (!error.isEmpty())
        return QStringLiteral("{@Error}") + error;

    const QString text = (utf8 ? QString::fromUtf8(body) : FromAnsi(body)).trimmed();
    if (expected.size() > 1 && !text.contains(expected))
        return QStringLiteral("{@Error}Is not expected to return information");
    return text;
}

bool XDFiles(const QString &url, const QString &file, qint64 maxBytes)
{
    const Scheme scheme = schemeOf(url);
    if (scheme == Scheme::None)
        return false;
    const QString tag = scheme == Scheme::Https ? QStringLiteral("[COMM][XDFiles][HTTPS]")
                                                : QStringLiteral("[COMM][XDFiles][HTTP]");
    // The body lands in a temporary file in the file's folder (made when missing, never
    // through a link) and is renamed over file by commit(), so nobody ever sees a
    // partial download under file's name and a link there is never written through.
    AtomicFile out(file);
    if (!out.open()) {
        WriteLog(LogError, tag + out.errorString());
        return false;
    }
    GetOptions opt = downloadOptions();
    QString writeError;
    qint64 received = 0;
    bool skipped = false;
    QString error = performGet(url, opt, [&](const char *data, size_t size) {
        received += static_cast<qint64>(size);
        if (maxBytes > 0 && received > maxBytes) {
            writeError = QStringLiteral("Body larger than %1 bytes").arg(maxBytes);
            return false;
        }
        if (out.write(data, static_cast<qint64>(size)))
            return true;
        writeError = out.errorString();
        return false;
    }, &skipped);
    if (!writeError.isEmpty())
        error = writeError;
    if (error.isEmpty() && !out.commit())
        error = out.errorString();
    if (!error.isEmpty()) {
        out.cancel();
        // The host's failure was logged once; the requests it spares are not news.
        WriteLog(skipped ? LogDebug : LogError, tag + error);
        return false;
    }
    return true;
}

bool DownloadPicture(const QString &url, const QString &file)
{
    const QString tag = QStringLiteral("[COMM][DownloadPicture]");
    if (schemeOf(url) == Scheme::None || !IsWebAddress(url))
        return false;
    // Noted now: a ClearWorkerPool from here on (a window closing) ends the transfer.
    const quint64 epoch = SingleJobsEpoch();
    AtomicFile out(file);
    if (!out.open()) {
        WriteLog(LogError, tag + out.errorString());
        return false;
    }
    const DownloadPolicy policy = CurrentDownloadPolicy();
    GetOptions opt = downloadOptions();
    opt.totalTimeoutMs = policy.pictureTotalMs;
    QString refusal;
    bool cancelled = false;
    opt.cancelled = &cancelled;
    opt.progress = [&](qint64, qint64 total) {
        if (total > policy.pictureMaxBytes) {
            refusal = QStringLiteral("Body of %1 bytes announced, more than %2").arg(total).arg(policy.pictureMaxBytes);
            return false;
        }
        if (SingleJobsEpoch() != epoch) {
            refusal = QStringLiteral("Stopped: the program's jobs were ended");
            return false;
        }
        return true;
    };
    QByteArray head;   // the first bytes, for the picture check
    qint64 received = 0;
    bool skipped = false;
    QString error = performGet(url, opt, [&](const char *data, size_t size) {
        received += static_cast<qint64>(size);
        if (received > policy.pictureMaxBytes) {
            refusal = QStringLiteral("Body larger than %1 bytes").arg(policy.pictureMaxBytes);
            return false;
        }
        if (head.size() < 8)
            head.append(data, qsizetype(std::min<size_t>(size, size_t(8 - head.size()))));
        if (out.write(data, static_cast<qint64>(size)))
            return true;
        refusal = out.errorString();
        return false;
    }, &skipped);
    if (!refusal.isEmpty())
        error = refusal;
    if (error.isEmpty()) {
        QBuffer first(&head);
        first.open(QIODevice::ReadOnly);
        if (GetImageTypeStream(&first) == ImageUnknown)
            error = QStringLiteral("Not a picture");
    }
    if (error.isEmpty() && !out.commit())
        error = out.errorString();
    if (!error.isEmpty()) {
        out.cancel();
        WriteLog(skipped ? LogDebug : LogWarning, tag + error + QStringLiteral(": ") + url.left(200));
        return false;
    }
    return true;
}

VerifiedDownload DownloadVerified(const QString &url, const QString &file, const DownloadProgress &progress)
{
    VerifiedDownload result;
    const QString tag = QStringLiteral("[COMM][Download]");
    if (schemeOf(url) != Scheme::Https) {
        result.error = QStringLiteral("Only https addresses are downloaded");
        WriteLog(LogError, tag + result.error + QStringLiteral(": ") + url);
        return result;
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        result.error = QStringLiteral("Cannot create folder ") + QFileInfo(file).absolutePath();
        WriteLog(LogError, tag + result.error);
        return result;
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        result.error = out.errorString();
        WriteLog(LogError, tag + result.error);
        return result;
    }
    GetOptions opt = downloadOptions();
    opt.httpsOnly = true;
    opt.progress = progress;
    opt.cancelled = &result.cancelled;
    opt.contentLength = &result.expected;
    QString writeError;
    QString error = performGet(url, opt, [&](const char *data, size_t size) {
        result.received += static_cast<qint64>(size);
        if (out.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size))
            return true;
        writeError = out.errorString();
        return false;
    });
    if (!writeError.isEmpty())
        error = writeError;
    // The announced length is what the download is checked against: without one, a body
    // cut short by a dropped connection could not be told from a whole one.
    if (error.isEmpty() && result.expected < 0)
        error = QStringLiteral("The reply did not announce the file's size");
    else if (error.isEmpty() && result.received != result.expected)
        error = QStringLiteral("Received %1 bytes of %2").arg(result.received).arg(result.expected);
    if (result.cancelled) {
        out.cancelWriting();
        result.error.clear();
        WriteLog(LogMessage, tag + QStringLiteral("cancelled: ") + url);
        return result;
    }
    if (error.isEmpty() && !out.commit())
        error = out.errorString();
    if (!error.isEmpty()) {
        if (out.isOpen())
            out.cancelWriting();
        result.error = error;
        WriteLog(LogError, tag + error);
        return result;
    }
    result.ok = true;
    return result;
}
