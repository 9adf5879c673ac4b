// Addresses from data leave the program only as http/https, through the desktop's browser.
#include "common/JsArg.h"
#include "common/PageBridge.h"
#include "common/WebPageBridge.h"
#include "support/BridgeWait.h"

#include <QDesktopServices>
#include <QWebEngineView>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
// Stands in for the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL that reaches a handler for a caught scheme, in order of arrival; each case clears
    // it first.
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// Routes each listed scheme to the catcher for this object's lifetime, so no case reaches a real
// browser; the destructor unregisters the same schemes so no handler outlives the catcher it
// points to.
struct CatchSchemes {
    UrlCatcher catcher;
    const QStringList schemes { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                QStringLiteral("ftp"), QStringLiteral("smb"), QStringLiteral("javascript") };
    CatchSchemes()
    {
        for (const QString &s : schemes)
            QDesktopServices::setUrlHandler(s, &catcher, "open");
    }
    ~CatchSchemes()
    {
        for (const QString &s : schemes)
            QDesktopServices::unsetUrlHandler(s);
    }
};
}

TEST(OpenDataLink, OpensOnlyHttpAndHttpsAddresses)
{
    CatchSchemes c;
    struct Case {
        const char *url;
        bool opens;
    };
    const Case cases[] = {
        { "https://example.com/a?b=1", true },
        { "HTTP://example.com/", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "smb://host/share", false },
        { "ftp://example.com/x", false },
        { "http:///nohost", false },
        { "", false },
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        c.catcher.opened.clear();
        EXPECT_EQ(OpenDataLink(QUrl(QString::fromUtf8(k.url))), k.opens);
        // The return value alone is not enough: a refused address must reach no handler, and an
        // accepted one must reach it exactly once.
        EXPECT_EQ(c.catcher.opened.size(), k.opens ? 1 : 0);
    }
}

TEST(OpenDataLink, LinkClickedInAPageGoesToTheDesktopBrowserAndThePageStays)
{
    CatchSchemes c;
    QWidget host;
    auto *bridge = new WebPageBridge(&host);
    int loads = 0;
    // Counts finished loads; the final check that it is still 1 shows that no click navigated the
    // page itself.
    QObject::connect(bridge, &PageBridge::loadingEnded, bridge, [&](bool) { ++loads; });
    bridge->CreateBrowser(&host);
    bridge->LoadPage(TemplatePath() + QStringLiteral("bridgetest.html"));
    ASSERT_TRUE(WaitUntil([&] { return loads == 1; }));

    // Creates an anchor, with a target when one is given, and clicks it from script; %1 and %2
    // take the JsString-quoted href and target.
    const QString clickScript = QStringLiteral(
        "(function(h, t){ var a = document.createElement('a'); a.href = h; if (t) a.target = t;"
        " document.body.appendChild(a); a.click(); return 1; })(%1, %2)");
    struct Case {
        const char *name;
        QString href;
        QString target;
        bool opens;
    };
    const Case cases[] = {
        { "webLink", QStringLiteral("https://example.com/page"), QString(), true },
        { "webLinkNewWindow", QStringLiteral("http://example.com/new"), QStringLiteral("_blank"), true },
        { "otherScheme", QStringLiteral("smb://host/share"), QString(), false },
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        c.catcher.opened.clear();
        bridge->RunJSWait(clickScript.arg(JsString(k.href), JsString(k.target)));
        if (k.opens) {
            ASSERT_TRUE(WaitUntil([&] { return !c.catcher.opened.isEmpty(); }, 5000));
            EXPECT_EQ(c.catcher.opened.first(), QUrl(k.href));
        } else {
            // A refused link raises no event to wait for, so the event loop runs for a fixed time
            // before the test checks that nothing arrived.
            Settle(200);
            EXPECT_TRUE(c.catcher.opened.isEmpty());
        }
        // After every click the page must still be the local file with its getText function
        // defined, so it was neither replaced nor reloaded.
        EXPECT_EQ(bridge->RunJSWait(QStringLiteral("location.protocol + typeof getText")).toString(), QStringLiteral("file:function"));
    }
    EXPECT_EQ(loads, 1);
    delete bridge->View();
}

#include "DataLinkTest.moc"
