// The page bridge over a real Qt WebEngine browser (offscreen), with the bridge test page.
#include "common/JsArg.h"
#include "common/PageBridge.h"
#include "common/WebPageBridge.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QWebEngineView>
#include <QWidget>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace {
// The result is only a valid path if TemplatePath() ends with a separator, since the two are
// joined directly.
QString testPage()
{
    return TemplatePath() + QStringLiteral("bridgetest.html");
}

// One real browser in a host widget.
struct RealBrowser {
    QWidget host;
    WebPageBridge *bridge = new WebPageBridge(&host);
    // Counts every loadingEnded signal, whatever its bool says, so LoadTestPage can tell a new
    // load apart from an earlier one.
    int loads = 0;

    RealBrowser()
    {
        // The bridge is the connection's context object, so the lambda is disconnected when the
        // bridge is destroyed.
        QObject::connect(bridge, &PageBridge::loadingEnded, bridge, [this](bool) { ++loads; });
        host.resize(400, 300);
    }
    // The destructor body runs before any member is destroyed, so the view is deleted while host
    // is still alive.
    ~RealBrowser() { delete bridge->View(); }   // the page goes before the host's other children
    bool Create()
    {
        bridge->CreateBrowser(&host);
        // Gives whether IsCreated() became true within WaitUntil's wait.
        return WaitUntil([this] { return bridge->IsCreated(); });
    }
    bool LoadTestPage()
    {
        // Taking the count before LoadPage means only a loadingEnded from this request satisfies
        // the wait, and the flag must also read FlagLoaded.
        const int before = loads;
        bridge->LoadPage(testPage());
        return WaitUntil([this, before] { return loads > before && bridge->LoadFlag() == PageBridge::FlagLoaded; });
    }
};
}

TEST(WebPageBridge, ScriptsIssuedBeforeAndDuringTheFirstLoadRunOnThatPageInOrder)
{
    ASSERT_TRUE(QFile::exists(testPage())) << testPage().toStdString();
    RealBrowser b;
    // Before the browser exists and before any page was requested (flag 0).
    b.bridge->RunJS(QStringLiteral("window.steps = (window.steps || []).concat('before')"));
    ASSERT_TRUE(b.Create());
    EXPECT_EQ(b.bridge->LoadFlag(), PageBridge::FlagNone);
    b.bridge->LoadPage(testPage());
    // The flag changes to FlagLoading as soon as LoadPage is called, before any loading has
    // finished.
    EXPECT_EQ(b.bridge->LoadFlag(), PageBridge::FlagLoading);
    // While the page is loading.
    b.bridge->RunJS(QStringLiteral("window.steps = (window.steps || []).concat('during')"));
    // If the queued scripts had run on a document that the load then replaced, window.steps would
    // be lost; getting "before,during" with setText defined shows both ran in order on the test
    // page itself.
    const QVariant steps = b.bridge->RunJSWait(QStringLiteral("window.steps.join(',') + '|' + typeof setText"));
    EXPECT_EQ(steps.toString(), QStringLiteral("before,during|function"));
    EXPECT_EQ(b.bridge->LoadFlag(), PageBridge::FlagLoaded);
}

TEST(WebPageBridge, RunJSWaitFromWorkerWaitsForTheLoadAndReturnsTheValue)
{
    RealBrowser b;
    ASSERT_TRUE(b.Create());
    b.bridge->LoadPage(testPage());
    ASSERT_EQ(b.bridge->LoadFlag(), PageBridge::FlagLoading);

    std::atomic<bool> done { false };
    QVariant value;
    int flagSeenAfterWait = -1;
    std::thread worker([&] {
        // Both calls are made from a thread that is not the interface thread, while the page is
        // still loading.
        b.bridge->RunJS(JsCall(QStringLiteral("setText"), QStringLiteral("from worker")));
        // typeof loadedAt being "number" shows the page's own script had run, so the value was
        // taken after the load finished.
        value = b.bridge->RunJSWait(QStringLiteral("getText() + '|' + (typeof loadedAt)"));
        flagSeenAfterWait = b.bridge->LoadFlag();
        done = true;
    });
    // The worker blocks inside RunJSWait until the load finishes, and done is atomic because the
    // worker writes it while this thread reads it.
    const bool finished = WaitUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(value.toString(), QStringLiteral("from worker|number"));
    EXPECT_EQ(flagSeenAfterWait, PageBridge::FlagLoaded);
}

TEST(WebPageBridge, RunJSWaitOnTheInterfaceThreadReturnsWhileLoading)
{
    RealBrowser b;
    ASSERT_TRUE(b.Create());
    b.bridge->LoadPage(testPage());
    // Called on the interface thread in the middle of the load: must not block the load.
    EXPECT_EQ(b.bridge->RunJSWait(QStringLiteral("typeof getText")).toString(), QStringLiteral("function"));
    EXPECT_EQ(b.bridge->RunJSWait(QStringLiteral("6 * 7")).toInt(), 42);
}

TEST(WebPageBridge, SecondLoadIssuedWhileLoadingIsNotDropped)
{
    const QString dir = testenv::makeTempDir();
    QFile other(dir + QStringLiteral("/other page.html"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("<!DOCTYPE html><html><body><script>var which='other';</script></body></html>");
    other.close();

    RealBrowser b;
    ASSERT_TRUE(b.Create());
    b.bridge->LoadPage(testPage());
    b.bridge->RunJS(QStringLiteral("setText('first page')"));
    // The file name contains a space, which LoadPage must handle when it makes the address.
    b.bridge->LoadPage(other.fileName());
    // which exists only on the second page, so the second request replaced the first rather than
    // being dropped behind it.
    EXPECT_EQ(b.bridge->RunJSWait(QStringLiteral("which")).toString(), QStringLiteral("other"));
}

TEST(WebPageBridge, TextArgumentArrivesIntactInThePage)
{
    RealBrowser b;
    ASSERT_TRUE(b.Create());
    ASSERT_TRUE(b.LoadTestPage());
    struct Case {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        { "quotes", QStringLiteral("\"double\" and 'single'") },
        { "backslashes", QStringLiteral("C:\\Users\\x\\\\share\\") },
        { "lineBreaks", QStringLiteral("a\nb\r\nc\rd") },
        { "scriptEnd", QStringLiteral("</script><script>alert('x')</script><!-- -->") },
        { "lineSeparators", QStringLiteral("p") + QChar(0x2028) + QStringLiteral("q") + QChar(0x2029) },
        { "chineseAndEmoji", QStringLiteral("你好，世界 😀") },
        { "json", QStringLiteral("{\"name\":\"%E5%BC%A0%22\",\"n\":3}") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // JsCall must quote each text so that it reaches setText unchanged as a single string
        // argument.
        b.bridge->RunJS(JsCall(QStringLiteral("setText"), c.text));
        EXPECT_EQ(b.bridge->RunJSWait(QStringLiteral("getText()")).toString(), c.text);
    }
    // The program's convention: JSON with UrlEncode'd values inside a double-quoted argument.
    b.bridge->RunJS(JsCall(QStringLiteral("setJson"), QStringLiteral("{\"name\":\"%E5%BC%A0%22%0A\"}")));
    // The expected text shows that setJson decoded the value's percent escapes into a character, a
    // quote and a newline.
    EXPECT_EQ(b.bridge->RunJSWait(QStringLiteral("getText()")).toString(), QStringLiteral("张\"\n"));
    // Nothing the texts held was run as script.
    EXPECT_EQ(b.bridge->RunJSWait(QStringLiteral("document.scripts.length")).toInt(), 1);
}

TEST(WebPageBridge, LocalPictureAddressFromFileUrlLoads)
{
    // '#', a space, a literal "%20" and non-ASCII names all have to be escaped by FileUrl, or the
    // browser reads them as a fragment or as an already escaped space.
    const QString dir = testenv::makeTempDir() + QStringLiteral("/照片 #1 %20");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString pic = dir + QStringLiteral("/头像.png");
    ASSERT_TRUE(QFile::copy(TemplatePath() + QStringLiteral("img/dpic.png"), pic));

    RealBrowser b;
    ASSERT_TRUE(b.Create());
    ASSERT_TRUE(b.LoadTestPage());
    b.bridge->RunJS(JsCall(QStringLiteral("showPic"), FileUrl(pic)));
    int width = 0;
    // The picture loads asynchronously, so the width is polled for up to 10000 ms until it is
    // nonzero.
    ASSERT_TRUE(WaitUntil([&] {
        width = b.bridge->RunJSWait(QStringLiteral("document.getElementById('pic').naturalWidth")).toInt();
        return width > 0;
    }, 10000));
    // 96 is the natural width of the copied dpic.png, which confirms the file itself was decoded
    // and not just some image.
    EXPECT_EQ(width, 96);
}

TEST(WebPageBridge, WorkerWaitingOnAClosedBrowserIsReleased)
{
    RealBrowser b;
    ASSERT_TRUE(b.Create());
    std::atomic<bool> done { false };
    QVariant value = QStringLiteral("unset");
    // No page requested: the script is held for the first page, which never comes.
    std::thread worker([&] {
        value = b.bridge->RunJSWait(QStringLiteral("1"));
        done = true;
    });
    // After 100 ms the worker must still be blocked, because without a page its script is only
    // held, not run.
    Settle(100);
    EXPECT_FALSE(done.load());
    // Closing the browser must wake the waiting worker, and the value it then returns is an
    // invalid QVariant.
    b.bridge->CloseBrowser();
    const bool finished = WaitUntil([&] { return done.load(); }, 5000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(value.isValid());
}

TEST(WebPageBridge, CommandsOfAnyLengthArriveWholeAndInOrder)
{
    RealBrowser b;
    ASSERT_TRUE(b.Create());
    ASSERT_TRUE(b.LoadTestPage());
    QStringList got;
    QObject::connect(b.bridge, &PageBridge::alertCommand, [&](const QString &t) { got << t; });

    const QString mark = QString::fromUtf16(PageCommandPieces::kPieceMark);
    const QString emoji = QStringLiteral("\U0001F600");
    // The commands cover the piece size exactly and plus one, one spanning many pieces, emoji
    // pairs split across piece boundaries, text that starts like a piece mark, and an empty
    // command.
    const QStringList sent = {
        QStringLiteral("short"),
        QString(PageCommandPieces::kPieceChars, QLatin1Char('a')),
        QString(PageCommandPieces::kPieceChars + 1, QLatin1Char('b')),
        QStringLiteral("1") + QString(30000, QChar(0x4E2D)),
        QStringLiteral("x") + emoji.repeated(12000),   // pairs across every piece boundary
        mark + QStringLiteral("looks like a piece"),
        QString(),
        QStringLiteral("last"),
    };
    QStringList args;
    for (const QString &c : sent)
        args << JsString(c);
    // All commands go out in one script call, so their order in got reflects the order in which
    // the pieces were joined back together.
    b.bridge->RunJS(QStringLiteral("sendCommands(") + args.join(QLatin1Char(',')) + QLatin1Char(')'));
    ASSERT_TRUE(WaitUntil([&] { return got.size() >= sent.size(); }));
    ASSERT_EQ(got.size(), sent.size());
    for (int i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        // Sizes are compared first so that a failure gives a short readable message.
        EXPECT_EQ(got.at(i).size(), sent.at(i).size());
        // EXPECT_TRUE on == avoids printing strings of tens of thousands of characters when it
        // fails.
        EXPECT_TRUE(got.at(i) == sent.at(i));
    }
}
