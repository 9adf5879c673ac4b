#pragma once
// The frame every browser-hosting window shares: its one or two browsers
// (`Chromium1`, `Chromium2`) in the containers `CEFWindowParent1/2`, the created /
// page-command / destroy events, the loading of the first pages, the two-phase close
// and the dragging of the window that hosts it. Window classes derive from
// BrowserForm, name their pages and page-command number in Setup, and override
// JsDialogMsg (and, where they need more than loading their page, BrowserCreatedMsg).
//
// Everything here runs on the user-interface thread; browsers only post events to the
// window (as the runtime's own events would).

#include "common/PageBridge.h"

#include <QEvent>
#include <QPointer>
#include <QPoint>
#include <QWidget>
#include <functional>

class QTimer;

// Private window events (event types with the window-message numbers).
constexpr int WM_BROWSERCREATED = 0x8A03;   // a browser was created; Browser() = 1 or 2
constexpr int WM_BROWSERDESTROY = 0x8A06;   // browser 1 is closing: free the browser parents

// Page-command numbers (WM_PAGECMD) of the window classes; a number shared by several
// classes does no harm, each event goes to its own window. 0x8105 is not used.
namespace PageCmdMsg {
constexpr int DevicePage = 0x8101;
constexpr int Chat = 0x8101;
constexpr int Sms = 0x8101;
constexpr int Contacts = 0x8102;
constexpr int AddressBook = 0x8102;
constexpr int CallHistory = 0x8103;
constexpr int Notes = 0x8104;
constexpr int AccountPicker = 0x8106;
}

// One posted browser event: created (browser number), destroy, or a page command
// (browser number and the alert() text).
class BrowserEvent : public QEvent
{
public:
    BrowserEvent(int type, int browser, const QString &text = QString())
        : QEvent(static_cast<QEvent::Type>(type))
        , m_browser(browser)
        , m_text(text)
    {
    }
    int Browser() const { return m_browser; }
    const QString &Text() const { return m_text; }

private:
    int m_browser;
    QString m_text;
};

// Makes the bridge of one browser; the window is its parent.
using BridgeFactory = std::function<PageBridge *(QObject *parent)>;
// The factory windows use when given none: Qt WebEngine unless replaced (tests of
// window logic install RecordingPageBridge). Empty restores Qt WebEngine.
void SetBridgeFactory(BridgeFactory factory);
BridgeFactory CurrentBridgeFactory();

class BrowserForm : public QWidget
{
    Q_OBJECT
public:
    struct Setup {
        QString tag;                 // log tag of a data window ("WeChat", "SMS"); empty: no create line
        int pageCmdMsg = PageCmdMsg::Chat;
        int browsers = 2;            // 1 or 2
        QString page1;               // page file names under TemplatePath(), loaded when the
        QString page2;               //   browser is created; empty: the window loads its own
        bool copyMenu1 = false;      // "复制" menu on browser 1 (device page) / browser 2
        bool copyMenu2 = true;
    };

    // The window frees itself when it has closed (Qt::WA_DeleteOnClose).
    explicit BrowserForm(const Setup &setup, QWidget *parent = nullptr, BridgeFactory factory = {});
    ~BrowserForm() override;

    PageBridge *Chromium1() const { return m_browser[0]; }
    PageBridge *Chromium2() const { return m_browser[1]; }   // nullptr with one browser
    PageBridge *Browser(int n) const { return (n == 1 || n == 2) ? m_browser[n - 1] : nullptr; }
    // Containers of the browsers: hidden until their page has finished loading, freed
    // while the window closes (nullptr afterwards). Place them in the window's layout.
    QWidget *CEFWindowParent1() const { return m_parent[0]; }
    QWidget *CEFWindowParent2() const { return m_parent[1]; }
    QTimer *CTimer1() const { return m_timer[0]; }
    QTimer *CTimer2() const { return m_timer[1]; }

    bool FCanClose() const { return m_canClose; }
    bool FClosing() const { return m_closing; }
    int PageCmdNumber() const { return m_setup.pageCmdMsg; }

    // A press of the left button on `w` (a header panel) drags the hosting window.
    void BindDragArea(QWidget *w);

protected:
    // WM_BROWSERCREATED: loads the browser's page (Setup) with LoadPage.
    virtual void BrowserCreatedMsg(int browser);
    // A browser's loading has ended; its container is already visible.
    virtual void BrowserLoaded(int browser, bool ok);
    // WM_PAGECMD: one alert() text of browser 1 or 2, in the order the page sent them.
    virtual void JsDialogMsg(int browser, const QString &command);
    // WM_BROWSERDESTROY: frees the browser containers, which takes the browsers with them.
    virtual void BrowserDestroyMsg();
    // Asked before the close sequence starts; false keeps the window open (a window
    // whose own work is still running).
    virtual bool FormCloseQuery();
    // The last step of closing, just before the window is freed.
    virtual void FormClose();

    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void CreateBrowser(int n);      // FormShow and the retry timers
    bool FormMouseDown(QMouseEvent *e);
    bool DragMove(QMouseEvent *e);

    Setup m_setup;
    PageBridge *m_browser[2] = { nullptr, nullptr };
    QPointer<QWidget> m_parent[2];
    QTimer *m_timer[2] = { nullptr, nullptr };
    bool m_shown = false;
    bool m_canClose = false;
    bool m_closing = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

// Places `form` inside `panel`: no frame, filling the panel's whole client area, shown.
void EmbedWidget(QWidget *form, QWidget *panel);

// Creates the window of class T owned by `owner` when `form` is empty, then embeds it
// into `panel`. Returns the window.
template <class T>
T *EmbedForm(QWidget *owner, QPointer<T> &form, QWidget *panel)
{
    if (!form)
        form = new T(owner);
    EmbedWidget(form, panel);
    return form;
}
