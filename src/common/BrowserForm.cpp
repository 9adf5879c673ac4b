/*
 * Builds the shared frame for windows that host one or two page bridges. The constructor makes,
 * for each browser, a hidden container, a bridge from the factory and a 300 ms retry timer. The
 * first show calls CreateBrowser for each bridge, and bridge signals become posted BrowserEvents
 * that event() routes to BrowserCreatedMsg, JsDialogMsg or BrowserDestroyMsg, so they run in a
 * later event loop turn. Closing takes two passes: the first request is ignored, hides the window
 * and closes browser 1, whose closed signal sets m_canClose and queues a second close that is
 * accepted. Mouse handlers and an event filter drag the hosting window.
 */
#include "common/BrowserForm.h"
#include "common/ModulePicker.h"

#include "common/Log.h"
#include "common/WebPageBridge.h"
#include "platform/Memory.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {
// Guards g_factory so that SetBridgeFactory and CurrentBridgeFactory never read and write the
// std::function at the same time.
QMutex g_factoryMutex;
BridgeFactory g_factory;

PageBridge *makeWebBridge(QObject *parent)
{
    return new WebPageBridge(parent);
}
}

void SetBridgeFactory(BridgeFactory factory)
{
    QMutexLocker lock(&g_factoryMutex);
    g_factory = std::move(factory);
}

BridgeFactory CurrentBridgeFactory()
{
    QMutexLocker lock(&g_factoryMutex);
    // An empty stored factory falls back to makeWebBridge, so passing an empty function to
    // SetBridgeFactory restores the default; a copy is returned while the lock is held.
    return g_factory ? g_factory : BridgeFactory(makeWebBridge);
}

BrowserForm::BrowserForm(const Setup &setup, QWidget *parent, BridgeFactory factory)
    : QWidget(parent)
    , m_setup(setup)
{
    // The window is deleted once a close is accepted, and in this class that happens only on the
    // second pass of closeEvent.
    setAttribute(Qt::WA_DeleteOnClose);
    if (!factory)
        factory = CurrentBridgeFactory();
    // A browsers value of 2 or more gives two browsers, while 0, 1 or a negative value gives one,
    // in which case slot 1 of m_browser, m_parent and m_timer stays null.
    const int count = setup.browsers >= 2 ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        // n is the 1-based browser number used in object names, events and Browser(n); the slot
        // index is n - 1.
        const int n = i + 1;
        auto *host = new QWidget(this);
        host->setObjectName(QStringLiteral("CEFWindowParent%1").arg(n));
        // Containers start hidden, and the loadingEnded handler below shows each one once its page
        // has finished.
        host->hide();
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_parent[i] = host;

        // The factory receives the window, not the container, as the bridge's parent.
        PageBridge *bridge = factory(this);
        bridge->setObjectName(QStringLiteral("Chromium%1").arg(n));
        bridge->SetCopyMenu(n == 1 ? setup.copyMenu1 : setup.copyMenu2);
        m_browser[i] = bridge;

        // ChromiumNAfterCreated / ChromiumNJsdialog: only post to the window.
        connect(bridge, &PageBridge::created, this, [this, n] {
            // Posting instead of calling defers BrowserCreatedMsg until the signal's emitter has
            // returned to the event loop.
            QCoreApplication::postEvent(this, new BrowserEvent(WM_BROWSERCREATED, n));
        });
        connect(bridge, &PageBridge::alertCommand, this, [this, n](const QString &text) {
            // The event type is this window's page-command number from Setup, which event()
            // compares against at run time.
            QCoreApplication::postEvent(this, new BrowserEvent(m_setup.pageCmdMsg, n, text));
        });
        // ChromiumNLoadingStateChange: the browser is seen only once its page is complete.
        connect(bridge, &PageBridge::loadingEnded, this, [this, n](bool ok) {
            // The QPointer reads null once BrowserDestroyMsg has deleted the container, so a late
            // loading signal does not touch it.
            if (m_parent[n - 1])
                m_parent[n - 1]->show();
            BrowserLoaded(n, ok);
        });

        auto *timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("CTimer%1").arg(n));
        // The timer only runs after a failed attempt, because CreateBrowser stops it first and
        // restarts it only on failure.
        timer->setInterval(300);
        connect(timer, &QTimer::timeout, this, [this, n] { CreateBrowser(n); });
        m_timer[i] = timer;
    }
    // Chromium1Close / Chromium1BeforeClose.
    connect(m_browser[0], &PageBridge::closing, this, [this] {
        // The browser number 0 is unused, because BrowserDestroyMsg frees both containers.
        QCoreApplication::postEvent(this, new BrowserEvent(WM_BROWSERDESTROY, 0));
    });
    connect(m_browser[0], &PageBridge::closed, this, [this] {
        m_canClose = true;
        // m_canClose makes the next closeEvent accept; the close is queued so that it runs after
        // this signal handler returns.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    if (!setup.tag.isEmpty())
        WriteLog(LogHint, QLatin1Char('[') + setup.tag + QStringLiteral("][Create]sucess"));
}

BrowserForm::~BrowserForm()
{
    // The pages' memory, freed as the engine tears them down, goes back to the system.
    platform::ReturnFreeMemorySoon();
}

void BrowserForm::CreateBrowser(int n)
{
    PageBridge *bridge = m_browser[n - 1];
    QTimer *timer = m_timer[n - 1];
    // Stopping the timer first means a retry continues only when the attempt below fails again.
    timer->stop();
    // Nothing is done once closing has started, after the container has been freed, or when an
    // earlier attempt already succeeded.
    if (!bridge || m_closing || !m_parent[n - 1] || bridge->IsCreated())
        return;
    // A false return that still left the bridge created counts as success; otherwise the timer
    // fires again in 300 ms.
    if (!bridge->CreateBrowser(m_parent[n - 1]) && !bridge->IsCreated())
        timer->start();   // retried every 300 ms until the runtime accepts
}

void BrowserForm::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Only the first show starts creation, so a hide followed by another show creates nothing new.
    if (m_shown)
        return;
    m_shown = true;   // FormShow
    for (int n = 1; n <= 2; ++n)
        if (m_browser[n - 1])
            CreateBrowser(n);
}

bool BrowserForm::event(QEvent *e)
{
    const int type = e->type();
    if (type == WM_BROWSERCREATED) {
        BrowserCreatedMsg(static_cast<BrowserEvent *>(e)->Browser());
        return true;
    }
    if (type == WM_BROWSERDESTROY) {
        BrowserDestroyMsg();
        return true;
    }
    if (type == m_setup.pageCmdMsg) {
        auto *be = static_cast<BrowserEvent *>(e);
        JsDialogMsg(be->Browser(), be->Text());
        return true;
    }
    return QWidget::event(e);
}

void BrowserForm::BrowserCreatedMsg(int browser)
{
    const QString page = browser == 1 ? m_setup.page1 : m_setup.page2;
    if (!page.isEmpty() && Browser(browser))
        Browser(browser)->LoadPage(TemplatePath() + page);
}

void BrowserForm::BrowserLoaded(int, bool)
{
}

void BrowserForm::JsDialogMsg(int, const QString &)
{
}

void BrowserForm::BrowserDestroyMsg()
{
    // data() is null for a container that is already gone, and deleting null does nothing; every
    // QPointer reads null afterwards.
    for (auto &p : m_parent)
        delete p.data();
}

bool BrowserForm::FormCloseQuery()
{
    return true;
}

void BrowserForm::FormClose()
{
}

void BrowserForm::closeEvent(QCloseEvent *e)
{
    // Second pass, reached after browser 1 has reported closed.
    if (m_canClose) {
        FormClose();
        e->accept();
        return;
    }
    e->ignore();
    // A repeated request while the sequence runs, or a false from FormCloseQuery, leaves the
    // window open and unchanged.
    if (m_closing || !FormCloseQuery())
        return;
    // First request: hide, close browser 1 (forced); its closed() ends in a second request.
    m_closing = true;
    // The stopped timers cannot fire CreateBrowser during teardown; CreateBrowser also checks
    // m_closing.
    for (QTimer *t : m_timer)
        if (t)
            t->stop();
    hide();
    // Only browser 1 is closed here, and its closing and closed signals drive the rest of the
    // sequence.
    m_browser[0]->CloseBrowser();
}

void BrowserForm::BindDragArea(QWidget *w)
{
    // The window itself is skipped because its presses already reach mousePressEvent.
    if (w && w != this)
        w->installEventFilter(this);
}

bool BrowserForm::FormMouseDown(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return false;
    QWidget *host = window();   // the window that hosts this one (the module picker when embedded)
    // A stretched module picker stays where it is (it is not maximised in the window system's sense).
    if (host->isMaximized() || IsModulePickerStretched())
        return false;
    // When the window system accepts a native move, it tracks the drag and no move events are
    // needed.
    if (QWindow *handle = host->windowHandle(); handle && handle->startSystemMove())
        return true;
    // No system move on this platform: follow the mouse ourselves.
    m_dragging = true;
    // The offset from the frame's top-left to the cursor: a cursor at (500,300) with the frame at
    // (400,250) gives (100,50), and DragMove keeps that offset.
    m_dragOffset = e->globalPosition().toPoint() - host->frameGeometry().topLeft();
    return true;
}

bool BrowserForm::DragMove(QMouseEvent *e)
{
    // Moves are ignored unless a fallback drag is active and the left button is still held.
    if (!m_dragging || !(e->buttons() & Qt::LeftButton))
        return false;
    window()->move(e->globalPosition().toPoint() - m_dragOffset);
    return true;
}

void BrowserForm::mousePressEvent(QMouseEvent *e)
{
    if (!FormMouseDown(e))
        QWidget::mousePressEvent(e);
}

void BrowserForm::mouseMoveEvent(QMouseEvent *e)
{
    if (!DragMove(e))
        QWidget::mouseMoveEvent(e);
}

void BrowserForm::mouseReleaseEvent(QMouseEvent *e)
{
    // A release always ends a fallback drag.
    m_dragging = false;
    QWidget::mouseReleaseEvent(e);
}

bool BrowserForm::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        // Returning true consumes the press, so the watched panel does not see it.
        return FormMouseDown(static_cast<QMouseEvent *>(e));
    case QEvent::MouseMove:
        return DragMove(static_cast<QMouseEvent *>(e));
    case QEvent::MouseButtonRelease:
        // A release is not consumed, so the watched widget still receives it.
        m_dragging = false;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

void EmbedWidget(QWidget *form, QWidget *panel)
{
    if (!form || !panel)
        return;
    // Giving the form the Qt::Widget flag makes it a plain child with no frame; when the parent is
    // already the panel, only the flags are reset.
    if (form->parentWidget() != panel)
        form->setParent(panel, Qt::Widget);   // a child widget has no frame
    else
        form->setWindowFlags(Qt::Widget);
    QLayout *layout = panel->layout();
    if (!layout) {
        layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // The indexOf check keeps repeated embedding from adding the form to the layout twice.
    if (layout->indexOf(form) < 0)
        layout->addWidget(form);
    // Both setParent and setWindowFlags hide a widget, so it has to be shown again.
    form->show();
}
