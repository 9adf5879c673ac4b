#include "common/WebPageBridge.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// Given to every page before its own scripts run: alert() texts longer than one
// alert() can carry leave in pieces (PageBridge.h), a surrogate pair never split.
QWebEngineScript alertPiecesScript()
{
    using namespace PageCommandPieces;
    QWebEngineScript script;
    script.setName(QStringLiteral("zv-alert-pieces"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(QStringLiteral(R"JS(
(function () {
  'use strict';
  // A window object kept across a navigation already has the wrapper.
  if (window.alert.zvPieces) return;
  var nativeAlert = window.alert;
  var MARK = 'zvpiece';
  var SIZE = %1;
  var serial = 0;
  window.alert = function (message) {
    var text = arguments.length ? String(message) : '';
    if (text.length <= SIZE && text.indexOf(MARK) !== 0) {
      nativeAlert.call(window, text);
      return;
    }
    var pieces = [];
    for (var at = 0; at < text.length || pieces.length === 0;) {
      var end = Math.min(at + SIZE, text.length);
      var last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xD800 && last <= 0xDBFF) end--;
      pieces.push(text.substring(at, end));
      at = end;
    }
    serial++;
    for (var i = 0; i < pieces.length; i++)
      nativeAlert.call(window, MARK + serial + '|' + i + '|' + pieces.length + '|' + pieces[i]);
  };
  Object.defineProperty(window.alert, 'zvPieces', { value: true });
})();
)JS").arg(kPieceChars));
    return script;
}

bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isLocalPage(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("file") || scheme == QLatin1String("about") || scheme == QLatin1String("data")
        || scheme == QLatin1String("qrc");
}

// Catches a page's request for a new window (target="_blank", window.open): the
// address goes to OpenDataLink and nothing is shown.
class LinkCatcherPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (isWebLink(url))
            OpenDataLink(url);
        deleteLater();
        return false;
    }
};

class BridgePage : public QWebEnginePage
{
public:
    BridgePage(WebPageBridge *bridge, QObject *parent)
        : QWebEnginePage(parent)
        , m_bridge(bridge)
    {
    }

protected:
    // Every dialog of a page is a command for the window; none is shown.
    void javaScriptAlert(const QUrl &, const QString &msg) override { forward(msg); }
    bool javaScriptConfirm(const QUrl &, const QString &msg) override
    {
        forward(msg);
        return false;
    }
    bool javaScriptPrompt(const QUrl &, const QString &msg, const QString &, QString *) override
    {
        forward(msg);
        return false;
    }

    // The program's own loads pass; a click on a web link in a page opens the desktop's
    // browser instead of leaving the page; other page-made navigation stays on local pages.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame || type == NavigationTypeTyped || type == NavigationTypeReload)
            return true;
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("file") || scheme == QLatin1String("about"))
            return true;   // pages of the template folder, same-page links
        if (type == NavigationTypeLinkClicked && isWebLink(url))
            OpenDataLink(url);
        return false;
    }

    QWebEnginePage *createWindow(WebWindowType) override { return new LinkCatcherPage(profile(), this); }

private:
    void forward(const QString &msg)
    {
        if (m_bridge)
            m_bridge->PageAlert(msg);
    }

    QPointer<WebPageBridge> m_bridge;
};

class BridgeView : public QWebEngineView
{
public:
    BridgeView(WebPageBridge *bridge, QWidget *parent)
        : QWebEngineView(parent)
        , m_bridge(bridge)
    {
    }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        event->accept();
        QMenu *menu = m_bridge ? m_bridge->BuildContextMenu(this) : nullptr;
        if (!menu)
            return;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    QPointer<WebPageBridge> m_bridge;
};
}

WebPageBridge::WebPageBridge(QObject *parent)
    : PageBridge(parent)
{
}

WebPageBridge::~WebPageBridge() = default;

bool WebPageBridge::CreateBrowser(QWidget *host)
{
    if (m_view || IsCreated())
        return true;
    auto *view = new BridgeView(this, host);
    auto *page = new BridgePage(this, view);
    view->setPage(page);
    page->scripts().insert(alertPiecesScript());
    // No hand-off of unknown schemes (smb:, ms-settings:, ...) to the desktop from a page.
    page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    view->setContextMenuPolicy(Qt::DefaultContextMenu);
    if (!host->layout()) {
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    host->layout()->addWidget(view);
    m_view = view;
    m_page = page;
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        // A refused navigation (a web link, an unknown scheme) still reports a start and an
        // abort, but the page never left: only local pages and the program's own loads count.
        if (!isLocalPage(info.url()) && info.url() != m_ownLoad)
            return;
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            LoadBegun();
        else
            LoadEnded(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
    });
    connect(view, &QObject::destroyed, this, [this] { BrowserGone(); });
    // As the runtime reports creation: from the event loop, after this call returns.
    QMetaObject::invokeMethod(this, [this] { if (!IsGone()) MarkCreated(); }, Qt::QueuedConnection);
    return true;
}

void WebPageBridge::CloseBrowser()
{
    if (m_closing)
        return;
    m_closing = true;
    BrowserGone();
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    QMetaObject::invokeMethod(this, [this] {
        emit closing();
        QMetaObject::invokeMethod(this, [this] { emit closed(); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

QString WebPageBridge::SelectedText() const
{
    return m_page ? m_page->selectedText() : QString();
}

QWebEngineView *WebPageBridge::View() const
{
    return m_view;
}

void WebPageBridge::StartLoad(const QUrl &url)
{
    m_ownLoad = url;
    if (m_page)
        m_page->load(url);
    else
        LoadEnded(false);
}

void WebPageBridge::Execute(const QString &script, ScriptDone done)
{
    if (!m_page)
        return;   // `done` is dropped here, which releases a waiting caller
    if (done)
        m_page->runJavaScript(script, QWebEngineScript::MainWorld, [done](const QVariant &v) { done(v); });
    else
        m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}
