#include "common/WebFetch.h"

#include "common/TextUtils.h"
#include "common/Log.h"
#include "common/SafeFiles.h"


#include <curl/curl.h>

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

struct GetOptions {
    QByteArray agent;
    bool formContentType = false;
    long totalTimeoutSec = 0;  // 0: none
    long connectTimeoutSec = 0;
    long stallSec = 0;         // abort when below 1 byte/s for this long; 0: never
};

// Receives each piece of the body; false aborts the transfer.
using BodySink = std::function<bool(const char *data, size_t size)>;

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<BodySink *>(user);
    const size_t bytes = size * count;
    return (*sink)(data, bytes) ? bytes : 0;
}

// One GET with certificate checking on; returns the empty text on success, else
// the reason of the failure.
QString performGet(const QString &url, const GetOptions &opt, BodySink sink)
{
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
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
    if (opt.totalTimeoutSec > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, opt.totalTimeoutSec);
    if (opt.connectTimeoutSec > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, opt.connectTimeoutSec);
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
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return error;
}

} // namespace

QString HttpGetText(const QString &url, const QString &expected, const QString &agent, bool utf8)
{
    if (schemeOf(url) == Scheme::None)
        return {};
    GetOptions opt;
    opt.agent = agent.toUtf8();
    opt.formContentType = true;
    opt.totalTimeoutSec = kHttpTextTimeoutSec;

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

bool XDFiles(const QString &url, const QString &file)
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
    GetOptions opt;
    opt.agent = QByteArray(kDownloadAgent);
    opt.connectTimeoutSec = kDownloadConnectSec;
    opt.stallSec = kDownloadStallSec;
    QString writeError;
    QString error = performGet(url, opt, [&](const char *data, size_t size) {
        if (out.write(data, static_cast<qint64>(size)))
            return true;
        writeError = out.errorString();
        return false;
    });
    if (!writeError.isEmpty())
        error = writeError;
    if (error.isEmpty() && !out.commit())
        error = out.errorString();
    if (!error.isEmpty()) {
        out.cancel();
        WriteLog(LogError, tag + error);
        return false;
    }
    return true;
}
