/*
 * Tests the fetch helpers HttpGetText, XDFiles, DownloadVerified and DownloadPicture against local
 * HTTP and TLS servers that play scripted replies. A server shared by the WebFetch fixture is
 * built once per suite, and the TLS and picture tests start servers of their own. Limits are
 * changed through PolicyGuard, which puts back a default DownloadPolicy when the test ends so the
 * next test starts from the defaults. LogCapture diverts the log sink so tests can count error and
 * warning lines. Failure cases also check that the target folder holds no file and no temporary
 * file.
 */
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/WebFetch.h"
#include "fixtures/ChatAccount.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"
#include "support/Unresponsive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Reply = LocalHttpServer::Reply;

// Raw bytes served by /gbk; HttpGetText must decode them itself when its utf8 flag is false.
const QByteArray kGbkChinese = QByteArray::fromHex("D6D0CEC4C4DAC8DD"); // 中文内容 in GBK

// Collects the log lines written while it lives.
struct LogCapture {
    // Each entry is the level number followed directly by the text, so tests match the level on
    // the first character, as in "3[COMM]...".
    QStringList lines;
    // The destructor sets the sink to null rather than restoring an earlier one, so captures
    // should not be nested.
    LogCapture() { SetLogSink([this](int level, const QString &text) { lines << QString::number(level) + text; }); }
    ~LogCapture() { SetLogSink(nullptr); }
};

// Every byte is drawn from 0..255, so a cut or altered body is very unlikely to compare equal to
// the original.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return data;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // "<missing>" makes an absent file fail comparisons with real content instead of matching an
    // empty body.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lines split on '\n' keep their '\r', and trimmed() removes it. For "User-Agent: abc\r" and name
// "User-Agent", mid(11) gives " abc\r", which becomes "abc". Returns an empty array when no line
// matches.
QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

class WebFetch : public ::testing::Test
{
protected:
    // Routes are set before start(). The fourth Reply value delays the answer: 300 ms for /slow
    // against 12000 for /too-slow, both measured against the 1500 ms limit of the timing test.
    static void SetUpTestSuite()
    {
        s_server = new LocalHttpServer;
        s_server->route("/text", Reply{200, {}, "  hello Resp world \r\n"});
        s_server->route("/redirect", Reply{302, {{"Location", "/text"}}, {}});
        s_server->route("/redirect-file", Reply{301, {{"Location", "/file"}}, {}});
        s_server->route("/missing", Reply{404, {}, "gone"});
        s_server->route("/gbk", Reply{200, {}, kGbkChinese});
        s_server->route("/utf8", Reply{200, {}, QStringLiteral(" 中文内容 ").toUtf8()});
        s_server->route("/slow", Reply{200, {}, "late Resp", 300});
        s_server->route("/too-slow", Reply{200, {}, "later Resp", 12000});
        // The body is kept in s_fileBody so the download test can compare the written file with
        // exactly the bytes served.
        s_server->route("/file", Reply{200, {}, s_fileBody = randomBytes(300 * 1024)});
        // Only 50 KiB of the 200 KiB body are sent, so a client sees a short body.
        s_server->route("/cut", Reply{200, {}, randomBytes(200 * 1024), 0, 50 * 1024});
        ASSERT_TRUE(s_server->start());
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static QString url(const char *path) { return s_server->url(QString::fromLatin1(path)); }

    // Shared by every test of the suite. Routes that a test adds stay for the tests run after it.
    static inline LocalHttpServer *s_server = nullptr;
    static inline QByteArray s_fileBody;
};

} // namespace

TEST_F(WebFetch, TextRepliesAreDecodedTrimmedAndCheckedForExpectedText)
{
    // expected is the text HttpGetText looks for in the body, utf8 chooses the decoding, and
    // result is the exact string it must return.
    struct Case {
        const char *name;
        const char *path;
        QString expected;
        bool utf8;
        QString result;
    } cases[] = {
        {"trimmed body", "/text", "Resp", true, "hello Resp world"},
        {"expected text missing", "/text", "Nope", true, "{@Error}Is not expected to return information"},
        {"one-character expected text is not checked", "/text", "Z", true, "hello Resp world"},
        {"empty expected text", "/text", "", true, "hello Resp world"},
        {"redirect followed", "/redirect", "Resp", true, "hello Resp world"},
        {"code page 936 body", "/gbk", "", false, QStringLiteral("中文内容")},
        {"utf-8 body", "/utf8", QStringLiteral("中文"), true, QStringLiteral("中文内容")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The agent string passed here is checked below to arrive unchanged in the request head.
        EXPECT_EQ(HttpGetText(url(c.path), c.expected, QStringLiteral("NJZWBUW95900553"), c.utf8), c.result);
    }
    // value(0) is the first recorded head for /text. If nothing was recorded it yields an empty
    // array, so the checks fail instead of crashing.
    const QByteArray head = s_server->requests("/text").value(0);
    EXPECT_EQ(headerOf(head, "User-Agent"), "NJZWBUW95900553");
    // Even a GET carries the form content type.
    EXPECT_EQ(headerOf(head, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(head.startsWith("GET /text "));
}

// A text reply is held in memory: one larger than the cap is refused, with or without an
// announced length, and nothing of it is returned.
TEST_F(WebFetch, TextRepliesLargerThanTheCapAreRefused)
{
    // The body is exactly kHttpTextMaxBytes long (cap minus 4 'a' plus the 4 bytes of "Resp"). The
    // expected text is always present, so only the size decides the outcome.
    const QByteArray atCap = QByteArray(kHttpTextMaxBytes - 4, 'a') + "Resp";
    s_server->route("/text-at-cap", Reply{200, {}, atCap});
    s_server->route("/text-over-cap", Reply{200, {}, atCap + "x"});
    // The sixth value true sends no length, so the cap has to hold while the body is read, not
    // only against a header.
    s_server->route("/text-over-cap-unannounced", Reply{200, {}, atCap + "x", 0, -1, true});
    struct Case {
        const char *name;
        const char *path;
        bool refused;
    } cases[] = {
        {"as large as the cap", "/text-at-cap", false},
        {"one byte more", "/text-over-cap", true},
        {"one byte more without a length", "/text-over-cap-unannounced", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = HttpGetText(url(c.path), QStringLiteral("Resp"), QStringLiteral("agent"), true);
        if (c.refused) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("{@Error}"))) << text.left(60).toStdString();
            // Under 200 characters means the result is the error message alone, with no part of
            // the body.
            EXPECT_LT(text.size(), 200);
        } else {
            // atCap is all ASCII, so its character count equals its byte count.
            EXPECT_EQ(text.size(), atCap.size());
        }
    }
}

TEST_F(WebFetch, HttpStatusErrorsAndOtherSchemesFail)
{
    // An HTTP status error yields an "{@Error}" text that names the status. Unsupported schemes
    // below yield an empty string instead.
    const QString notFound = HttpGetText(url("/missing"), QString(), QStringLiteral("a"), true);
    EXPECT_TRUE(notFound.startsWith(QStringLiteral("{@Error}"))) << notFound.toStdString();
    EXPECT_TRUE(notFound.contains(QStringLiteral("404")));

    // Connection count before the loop: every rejected address must be refused without reaching
    // the server.
    const int before = s_server->connections();
    const QString port = QString::number(QUrl(url("/text")).port());
    // An upper-case scheme, a file address and the empty string are all rejected like ftp.
    for (const QString &other : {QStringLiteral("ftp://127.0.0.1:") + port + QStringLiteral("/text"),
                                 QStringLiteral("HTTP://127.0.0.1:") + port + QStringLiteral("/text"),
                                 QStringLiteral("file:///etc/hostname"), QString()}) {
        SCOPED_TRACE(other.toStdString());
        EXPECT_EQ(HttpGetText(other, QString(), QString(), true), QString());
        // XDFiles refuses the same addresses by returning false.
        EXPECT_FALSE(XDFiles(other, testenv::makeTempDir() + QStringLiteral("/x")));
    }
    EXPECT_EQ(s_server->connections(), before);

    // Nothing listens on port 1 of the loopback address.
    EXPECT_TRUE(HttpGetText(QStringLiteral("http://127.0.0.1:1/"), QString(), QString(), true)
                    .startsWith(QStringLiteral("{@Error}")));
}

// Restores the default limits (and forgets unreachable hosts) when it goes.
struct PolicyGuard {
    explicit PolicyGuard(const DownloadPolicy &p) { SetDownloadPolicy(p); }
    ~PolicyGuard() { SetDownloadPolicy(DownloadPolicy {}); }
};

TEST_F(WebFetch, SlowReplyWithinTimeLimitArrivesAndSlowerOneTimesOut)
{
    DownloadPolicy policy;
    // A total of 1500 ms: the 300 ms delay of /slow fits, the 12000 ms of /too-slow does not.
    policy.textTotalMs = 1500;
    const PolicyGuard shorter(policy);
    EXPECT_EQ(HttpGetText(url("/slow"), QStringLiteral("Resp"), QString(), true), QStringLiteral("late Resp"));

    QElapsedTimer clock;
    clock.start();
    const QString late = HttpGetText(url("/too-slow"), QStringLiteral("Resp"), QString(), true);
    const qint64 ms = clock.elapsed();
    EXPECT_TRUE(late.startsWith(QStringLiteral("{@Error}"))) << late.toStdString();
    EXPECT_TRUE(late.contains(QStringLiteral("timed out"), Qt::CaseInsensitive)) << late.toStdString();
    // Allows 200 ms early and just under 2 s late, so an elapsed time from 1300 to 3499 ms passes.
    EXPECT_GE(ms, policy.textTotalMs - 200);
    EXPECT_LT(ms, policy.textTotalMs + 2000);
}

TEST_F(WebFetch, DownloadWritesWholeBodyIntoNewFolder)
{
    const QString dir = testenv::makeTempDir();
    // The folders headtmp and uid do not exist yet, so XDFiles must create them.
    const QString file = dir + QStringLiteral("/headtmp/uid/pic");
    // Reaches /file through a 301 redirect.
    ASSERT_TRUE(XDFiles(url("/redirect-file"), file));
    EXPECT_EQ(readFile(file), s_fileBody);
    // Exactly one file means no temporary file was left beside the picture.
    EXPECT_EQ(QDir(dir + QStringLiteral("/headtmp/uid")).entryList(QDir::Files), QStringList{QStringLiteral("pic")});
    // Compared trimmed, because the agent constant may end in whitespace that does not reach the
    // request head.
    EXPECT_EQ(headerOf(s_server->requests("/file").value(0), "User-Agent"), QByteArray(kDownloadAgent).trimmed());
}

TEST_F(WebFetch, FailedDownloadLeavesNoFileAndKeepsAnEarlierOne)
{
    struct Case {
        const char *name;
        const char *path;
    } cases[] = {{"not found", "/missing"}, {"body cut short", "/cut"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testenv::makeTempDir();
        // A fresh capture for each case, so exactly one log line is expected per failed download.
        LogCapture log;
        EXPECT_FALSE(XDFiles(url(c.path), dir + QStringLiteral("/sub/pic")));
        // entryList of a folder that does not exist is empty, so this passes whether or not sub
        // was created.
        EXPECT_TRUE(QDir(dir + QStringLiteral("/sub")).entryList(QDir::Files | QDir::Hidden).isEmpty());
        ASSERT_EQ(log.lines.size(), 1);
        // Level 3 plus the [HTTP] tag for a plain http address.
        EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("3[COMM][XDFiles][HTTP]"))) << log.lines[0].toStdString();

        // A picture downloaded before stays whole when a later download fails.
        const QString earlier = dir + QStringLiteral("/earlier.png");
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("good picture");
        f.close();
        // The second failure targets an existing file. The earlier content must survive, so the
        // target may not be overwritten before a whole body has arrived.
        EXPECT_FALSE(XDFiles(url(c.path), earlier));
        EXPECT_EQ(readFile(earlier), QByteArray("good picture"));
        // No temporary file may be left beside the kept picture.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("earlier.png")});
    }
}

TEST(WebFetchTls, SelfSignedServerIsRefused)
{
    const TestCertificate &cert = TestCertificate::get();
    // The certificate is produced with openssl; without it the TLS tests are skipped rather than
    // failed.
    if (!cert.ok())
        GTEST_SKIP() << "openssl is not installed";
    const QString dir = testenv::makeTempDir();
    LocalHttpServer server(cert.certFile, cert.keyFile);
    server.route("/text", Reply{200, {}, "secret Resp"});
    ASSERT_TRUE(server.start());

    // No caFile is set, so the default policy must refuse the self-signed certificate, and the
    // message must say so.
    const QString text = HttpGetText(server.url(QStringLiteral("/text")), QStringLiteral("Resp"), QString(), true);
    EXPECT_TRUE(text.startsWith(QStringLiteral("{@Error}"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << text.toStdString();

    LogCapture log;
    EXPECT_FALSE(XDFiles(server.url(QStringLiteral("/text")), dir + QStringLiteral("/dl/file")));
    EXPECT_TRUE(QDir(dir + QStringLiteral("/dl")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_EQ(log.lines.size(), 1);
    // Same level as the plain failure, but tagged [HTTPS].
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("3[COMM][XDFiles][HTTPS]"))) << log.lines[0].toStdString();
    // Refused during the handshake, so the server never recorded a request.
    EXPECT_TRUE(server.requests("/text").isEmpty());
}

TEST_F(WebFetch, UnreachableHostIsLeftAloneForAWhileThenTriedOnceMore)
{
    UnreachableHost host;
    ASSERT_TRUE(host.ok());
    DownloadPolicy policy;
    policy.connectMs = 400;
    policy.hostBackoffMs = 1500;
    PolicyGuard guard(policy);
    const QString dir = testenv::makeTempDir();
    LogCapture log;

    // Returns the elapsed milliseconds and passes the XDFiles result out through ok.
    const auto timedDownload = [&](const QString &url, bool *ok) {
        QElapsedTimer clock;
        clock.start();
        *ok = XDFiles(url, dir + QStringLiteral("/pic"));
        return clock.elapsed();
    };
    bool ok = true;
    // connectMs is 400, and 350 leaves 50 ms of slack for a first try that has to wait for its
    // time-out.
    EXPECT_GE(timedDownload(host.url(QStringLiteral("/a.gif")), &ok), 350) << "the first try waits for its time-out";
    EXPECT_FALSE(ok);
    for (int i = 0; i < 200; ++i) {
        ok = true;
        // ASSERT stops at the first slow try, so a broken back-off costs one time-out instead of
        // up to 200 × 400 ms = 80 s.
        ASSERT_LT(timedDownload(host.url(QStringLiteral("/b%1.gif").arg(i)), &ok), 100) << "try " << i;
        EXPECT_FALSE(ok);
    }
    // Text requests to the same host are spared in the same way and return an error.
    EXPECT_TRUE(HttpGetText(host.url(QStringLiteral("/text")), QString(), QString(), true)
                    .startsWith(QStringLiteral("{@Error}")));
    int errors = 0;
    int warnings = 0;
    for (const QString &line : log.lines) {
        errors += line.startsWith(QLatin1Char('3'));
        warnings += line.startsWith(QLatin1Char('4'));
    }
    // One error for the real failure and one warning; the 200 spared downloads add no lines.
    EXPECT_EQ(errors, 1) << "one failure is logged, not every request it spared";
    EXPECT_EQ(warnings, 1);

    // Other ports of the same address are not affected.
    ASSERT_TRUE(XDFiles(url("/file"), dir + QStringLiteral("/file")));

    // Once the back-off is over, the host is tried again (and fails again).
    QThread::msleep(1600);
    EXPECT_GE(timedDownload(host.url(QStringLiteral("/c.gif")), &ok), 350);
    EXPECT_FALSE(ok);
    // Only the file from the shared server exists; none of the failed downloads left anything.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden) == QStringList {QStringLiteral("file")});
}

TEST_F(WebFetch, HostThatAnsweredWithAnErrorIsAskedAgain)
{
    const int before = s_server->connections();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(XDFiles(url("/missing"), testenv::makeTempDir() + QStringLiteral("/pic")));
    // A server that answers with a 404 is not treated as unreachable: three downloads make three
    // connections.
    EXPECT_EQ(s_server->connections(), before + 3);
}

// Downloads of installers: https only, against a local TLS server whose certificate only
// this test trusts.
TEST(WebFetchVerified, DownloadsOnlyWholeFilesOfTheAnnouncedSizeOverTrustedHttps)
{
    const TestCertificate &cert = TestCertificate::get();
    if (!cert.ok())
        GTEST_SKIP() << "openssl is not installed";
    const QByteArray body = randomBytes(256 * 1024);
    LocalHttpServer tls(cert.certFile, cert.keyFile);
    tls.route("/pkg.deb", Reply{200, {}, body});
    // Only the first 1000 of the 256 KiB are sent.
    tls.route("/cut.deb", Reply{200, {}, body, 0, 1000});
    tls.route("/nolength.deb", Reply{200, {}, body, 0, -1, true});
    // A body coded in chunks whose length differs from the one announced beside it, and one
    // whose coding is named but not chunked: the announced length does not hold.
    const QByteArray chunked = QByteArray::number(body.size() - 1, 16) + "\r\n" + body.left(body.size() - 1) + "\r\n0\r\n\r\n";
    tls.route("/chunked.deb", Reply{200, {{"Transfer-Encoding", "chunked"}}, chunked});
    // Four extra bytes beyond the body, sent with a transfer coding named beside the length.
    tls.route("/identity.deb", Reply{200, {{"Transfer-Encoding", "identity"}}, body + "more"});
    tls.route("/missing.deb", Reply{404, {}, "gone"});
    LocalHttpServer plain;
    plain.route("/pkg.deb", Reply{200, {}, body});
    ASSERT_TRUE(tls.start());
    ASSERT_TRUE(plain.start());
    // Added after both servers start, because the plain server's address and port are only known
    // then.
    tls.route("/to-http.deb", Reply{302, {{"Location", plain.url(QStringLiteral("/pkg.deb")).toUtf8()}}, {}});

    DownloadPolicy trusting;
    // Trusts the test certificate for this test only; the guard resets the policy afterwards.
    trusting.caFile = cert.certFile;
    PolicyGuard guard(trusting);

    struct Case {
        const char *name;
        QString url;
        bool ok;
    };
    const Case cases[] = {
        {"whole file", tls.url(QStringLiteral("/pkg.deb")), true},
        {"body cut short", tls.url(QStringLiteral("/cut.deb")), false},
        {"no announced size", tls.url(QStringLiteral("/nolength.deb")), false},
        {"chunks of another length than announced", tls.url(QStringLiteral("/chunked.deb")), false},
        {"a coding beside the announced length", tls.url(QStringLiteral("/identity.deb")), false},
        {"not found", tls.url(QStringLiteral("/missing.deb")), false},
        {"plain http", plain.url(QStringLiteral("/pkg.deb")), false},
        {"redirect to plain http", tls.url(QStringLiteral("/to-http.deb")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testenv::makeTempDir();
        // -2 is not expected from the callback, so the check for a whole file shows the callback
        // ran and last reported the full size.
        qint64 lastTotal = -2;
        const VerifiedDownload r = DownloadVerified(c.url, dir + QStringLiteral("/setup.deb"),
                                                    [&](qint64, qint64 total) {
                                                        lastTotal = total;
                                                        return true;
                                                    });
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        EXPECT_FALSE(r.cancelled);
        if (c.ok) {
            EXPECT_EQ(readFile(dir + QStringLiteral("/setup.deb")), body);
            EXPECT_EQ(r.expected, body.size());
            EXPECT_EQ(lastTotal, body.size());
        } else {
            EXPECT_FALSE(r.error.isEmpty());
            EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing is left behind";
        }
    }
    // Neither the direct plain address nor the redirect to it led to a request on the plain
    // server.
    EXPECT_TRUE(plain.requests("/pkg.deb").isEmpty()) << "plain http is never asked";

    // Without the test's own trust the same server is refused.
    SetDownloadPolicy(DownloadPolicy {});
    const QString dir = testenv::makeTempDir();
    const VerifiedDownload untrusted = DownloadVerified(tls.url(QStringLiteral("/pkg.deb")), dir + QStringLiteral("/a.deb"));
    EXPECT_FALSE(untrusted.ok);
    EXPECT_TRUE(untrusted.error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << untrusted.error.toStdString();
}

TEST(WebFetchVerified, CancelledDownloadLeavesNoFile)
{
    const TestCertificate &cert = TestCertificate::get();
    if (!cert.ok())
        GTEST_SKIP() << "openssl is not installed";
    LocalHttpServer tls(cert.certFile, cert.keyFile);
    // 2 MiB is large enough that the transfer is still running when the callback stops it at 64
    // KiB.
    tls.route("/big.deb", Reply{200, {}, randomBytes(2 * 1024 * 1024)});
    ASSERT_TRUE(tls.start());
    DownloadPolicy trusting;
    trusting.caFile = cert.certFile;
    PolicyGuard guard(trusting);

    const QString dir = testenv::makeTempDir();
    const VerifiedDownload r = DownloadVerified(tls.url(QStringLiteral("/big.deb")), dir + QStringLiteral("/big.deb"),
                                                [](qint64 received, qint64) { return received < 64 * 1024; });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    // A cancel is reported through cancelled with an empty error, unlike a failure, which sets
    // error.
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// ---- Pictures from addresses found in a backup ------------------------------------------------

namespace {

// The standard PNG signature, so bodies that begin with it look like pictures by their content.
const QByteArray kPngHead("\x89PNG\r\n\x1a\n", 8);

// Files in dir (temporary ones included).
QStringList filesIn(const QString &dir)
{
    // Hidden is included so that dot-named temporary files are counted too.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// A picture is kept only when it arrived whole, within the size cap and the time limit,
// and is a picture; anything else leaves no file (and no temporary one).
TEST(PictureDownload, KeepsOnlyWholePicturesWithinTheCaps)
{
    LocalHttpServer server;
    const QByteArray png = fixtures::SamplePng();
    server.route("/ok.png", {200, {{"Content-Type", "image/png"}}, png});
    server.route("/missing", {404, {}, "no"});
    // The 44 bytes of an error page.
    server.route("/page", {200, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>\r\n\r\n\r\n"});
    Reply huge {200, {}, kPngHead};
    // The head plus streamed bytes, 2 GiB announced, far beyond the picture cap; it must be
    // refused without reading it all.
    huge.streamBytes = 2LL * 1024 * 1024 * 1024;   // 2 GiB announced
    server.route("/huge", huge);
    Reply endless {200, {}, kPngHead};
    endless.streamBytes = -1;                      // no length, never ends
    server.route("/endless", endless);
    Reply trickle {200, {}, kPngHead};
    trickle.streamBytes = -1;
    // Neither a stall nor an end ever comes, so only the total time limit can stop it.
    trickle.trickleMs = 100;                       // a byte now and then: never stalls, never ends
    server.route("/trickle", trickle);
    server.route("/cut", {200, {}, png, 0, png.size() / 2});
    ASSERT_TRUE(server.start());
    DownloadPolicy policy;
    // 1500 ms bounds the endless and trickling bodies; each case must end within 4500 ms.
    policy.pictureTotalMs = 1500;
    const PolicyGuard shorter(policy);

    const struct {
        const char *name;
        QString url;
        bool ok;
    } cases[] = {
        {"picture", server.url(QStringLiteral("/ok.png")), true},
        {"not found", server.url(QStringLiteral("/missing")), false},
        {"an HTML page", server.url(QStringLiteral("/page")), false},
        {"2 GiB announced", server.url(QStringLiteral("/huge")), false},
        {"a body that never ends", server.url(QStringLiteral("/endless")), false},
        {"a body that trickles for ever", server.url(QStringLiteral("/trickle")), false},
        {"cut short", server.url(QStringLiteral("/cut")), false},
        {"file scheme", QStringLiteral("file:///etc/passwd"), false},
        {"no scheme", QStringLiteral("wx.qlogo.cn/a/132"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = testenv::makeTempDir();
        const QString target = dir + QStringLiteral("/pic");
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(DownloadPicture(c.url, target), c.ok);
        EXPECT_LT(t.elapsed(), policy.pictureTotalMs + 3000);
        // A failed case leaves the folder empty: no picture and no temporary file.
        EXPECT_EQ(filesIn(dir), c.ok ? QStringList{QStringLiteral("pic")} : QStringList());
        if (c.ok)
            EXPECT_EQ(readFile(target), png);
    }
}

// The cap is the same for every download: a body just over it is refused, one at it kept.
TEST(PictureDownload, TheSizeCapCountsTheBodyItself)
{
    LocalHttpServer server;
    Reply atCap {200, {}, kPngHead};
    // Streamed bytes follow the 8-byte head, so 65528 of them make exactly 65536 bytes, the cap.
    // /over then has 65537.
    atCap.streamBytes = 64 * 1024 - kPngHead.size();
    server.route("/at", atCap);
    Reply over = atCap;
    over.streamBytes += 1;
    server.route("/over", over);
    Reply overNoLength = over;
    // Same 65537 bytes but with no length, so the cap must be counted while reading.
    overNoLength.noLength = true;
    server.route("/over-no-length", overNoLength);
    ASSERT_TRUE(server.start());
    DownloadPolicy policy;
    policy.pictureMaxBytes = 64 * 1024;
    const PolicyGuard smaller(policy);
    const QString dir = testenv::makeTempDir();
    EXPECT_TRUE(DownloadPicture(server.url(QStringLiteral("/at")), dir + QStringLiteral("/at")));
    // The kept file holds the whole body, head included.
    EXPECT_EQ(QFileInfo(dir + QStringLiteral("/at")).size(), 64 * 1024);
    EXPECT_FALSE(DownloadPicture(server.url(QStringLiteral("/over")), dir + QStringLiteral("/over")));
    EXPECT_FALSE(DownloadPicture(server.url(QStringLiteral("/over-no-length")), dir + QStringLiteral("/over2")));
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("at")});
}

// A running download ends as soon as the program drops its single jobs (a window that
// closes clears them), so nothing waits for a server that never finishes.
TEST(PictureDownload, ClearingTheJobsEndsARunningDownloadAtOnce)
{
    LocalHttpServer server;
    Reply trickle {200, {}, kPngHead};
    trickle.streamBytes = -1;
    trickle.trickleMs = 50;
    server.route("/trickle", trickle);
    ASSERT_TRUE(server.start());
    const QString dir = testenv::makeTempDir();
    std::atomic<int> result {-1};
    // The download runs inside a posted job, so this thread stays free to watch the server and
    // clear the jobs.
    PostBlockingJob(QStringLiteral("test"), [&](const QString &) {
        result = DownloadPicture(server.url(QStringLiteral("/trickle")), dir + QStringLiteral("/pic")) ? 1 : 0;
    });
    QElapsedTimer t;
    t.start();
    // Waits up to 5 s until the request has reached the server.
    while (server.requests("/trickle").isEmpty() && t.elapsed() < 5000)
        QThread::msleep(10);
    ASSERT_FALSE(server.requests("/trickle").isEmpty());
    // 300 ms more, so the download is in the middle of the trickling body.
    QThread::msleep(300);
    t.restart();
    ClearWorkerPool();
    EXPECT_LT(t.elapsed(), 2000);
    // result is read right after ClearWorkerPool returns, so the job must already have ended with
    // false; -1 would show it still running.
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(filesIn(dir).isEmpty());
}
