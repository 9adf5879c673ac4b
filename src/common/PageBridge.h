#pragma once
// The page bridge: how a window drives one embedded browser.
//
// A window calls named JavaScript functions of its page with one text argument
// (RunJS / RunJSWait); the page answers with alert(command), which arrives here as
// alertCommand() and which the hosting window posts to itself as its page-command
// event (BrowserForm).
//
// PageBridge holds the logic every browser shares: the loading flag and one ordered
// queue of page loads and scripts. A script or load issued while a page is loading
// (or before the first page was requested) waits in the queue and runs, in the order
// issued, once loading has ended; nothing is dropped. Subclasses supply the browser
// itself: WebPageBridge (Qt WebEngine) and RecordingPageBridge (a stand-in for tests
// of window logic).
//
// Page commands arrive whole, however long: the browser cuts the text of one alert()
// at 10,240 characters, so a longer command (a list of thousands of ticked chats, a
// name of a megabyte) leaves the page in pieces, each its own alert() of the form
//   kPieceMark + serial + "|" + index + "|" + count + "|" + up to kPieceChars characters
// (WebPageBridge gives every page the script that does this, before the page's own
// scripts run, so every page and window gets it), and ReceiveAlert joins the pieces
// before alertCommand is emitted. A command that itself begins with kPieceMark is
// always sent in pieces, so no command of a page is taken for a piece.
//
// Threads: the object lives on the user-interface thread. LoadPage, RunJS and
// RunJSWait may be called from any thread; calls from other threads are handed to
// the user-interface thread in the order made. Signals are emitted on the
// user-interface thread.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QMenu;

// The folder of the page files: the executable's folder + "template/".
// Set once at start from the executable's folder; SetTemplatePath overrides it.
QString TemplatePath();
void SetTemplatePath(const QString &folder);

// Opens an address that came from data (a page, a message) in the desktop's browser.
// Only http and https addresses are opened; anything else is refused (false) and logged.
bool OpenDataLink(const QUrl &url);

namespace PageCommandPieces {
inline constexpr int kPieceChars = 10000;
inline constexpr char16_t kPieceMark[] = u"\u0001zvpiece\u0001";
// A longer joined command is refused (logged, not emitted).
inline constexpr qsizetype kMaxCommandChars = qsizetype(64) * 1024 * 1024;
}

class PageBridge : public QObject
{
    Q_OBJECT
public:
    // The loading flag.
    enum LoadFlag : int { FlagNone = 0, FlagLoading = 1, FlagLoaded = 9 };

    explicit PageBridge(QObject *parent = nullptr);
    ~PageBridge() override;

    // User-interface thread. Asks for the browser to be created inside `host` (an empty
    // container widget); false when the runtime refuses (the window retries later).
    // created() follows asynchronously.
    virtual bool CreateBrowser(QWidget *host) = 0;
    bool IsCreated() const { return m_created; }

    // User-interface thread. Forced close: emits closing() and then closed(), each
    // from the event loop. Queued work is dropped (waiting callers get an empty value).
    virtual void CloseBrowser() = 0;

    // Loads `url` (a full local path or an address). Any thread.
    void LoadPage(const QString &url);
    // Runs `script` in the page's main frame, without waiting for it. Errors are ignored.
    void RunJS(const QString &script);
    // Runs the scripts one after another, as RunJS each (a long list sent in pieces).
    void RunJS(const QStringList &scripts);
    // Runs `script` after every load and script issued before it, and returns its value
    // (an empty QVariant when the browser went away). On a worker thread the caller
    // blocks on its own wait condition (no event queue of its thread is touched); on the
    // user-interface thread it processes events while it waits (so the window that
    // called may have been closed when it returns). The user-interface thread must keep
    // processing events while a worker waits here. Once the program ends (EndWaits) it
    // waits no more: the script is sent as by RunJS and the value is empty.
    QVariant RunJSWait(const QString &script);
    // Called when the program begins to end: no caller waits for a page any longer
    // (those waiting now return at once), so workers that report to their pages finish.
    static void EndWaits();

    // The loading flag (LoadFlag); readable from any thread.
    int LoadFlag() const { return m_flag.load(); }

    // The copy menu: when on, a right click with selected text offers one item "复制".
    void SetCopyMenu(bool on) { m_copyMenu = on; }
    bool CopyMenu() const { return m_copyMenu; }
    // The text selected in the page (user-interface thread).
    virtual QString SelectedText() const = 0;
    // The context menu for a right click: nullptr when no menu is to be shown (copy menu
    // off, or nothing selected); otherwise a menu (owned by `parent`) with "复制".
    QMenu *BuildContextMenu(QWidget *parent);

signals:
    void created();
    // Loading has ended (the flag is already 9 and queued work has been started).
    void loadingEnded(bool ok);
    // One alert() of the page, in the order the page made them.
    void alertCommand(const QString &text);
    // The browser is closing; then it is gone.
    void closing();
    void closed();

protected:
    using ScriptDone = std::function<void(const QVariant &)>;

    // User-interface thread: start loading `url`; loading must end with LoadEnded().
    virtual void StartLoad(const QUrl &url) = 0;
    // User-interface thread: run `script` now; call `done` (when set) once with its value.
    // `done` must be called or destroyed even when the browser goes away.
    virtual void Execute(const QString &script, ScriptDone done) = 0;

    // For subclasses, user-interface thread.
    // One alert() text of the page: a whole command, or a piece of a long one.
    void ReceiveAlert(const QString &text);
    void MarkCreated();
    void LoadBegun();           // the page started a load of its own (flag := 1)
    void LoadEnded(bool ok);    // loading ended: flag := 9, queued work runs
    void BrowserGone();         // no browser any more: queued work is dropped
    bool IsGone() const { return m_gone; }

private:
    struct Op {
        bool load = false;
        QString text;
        ScriptDone done;
    };
    void Enqueue(Op op);        // user-interface thread
    void Pump();
    void Post(Op op);           // any thread

    // The long command being joined from its pieces.
    struct Pieces {
        QString serial;
        int count = 0;
        int next = 0;
        QString text;
    };
    void DropPieces(const char *why);

    Pieces m_pieces;
    std::atomic<int> m_flag { FlagNone };
    std::deque<Op> m_queue;
    bool m_created = false;
    bool m_gone = false;
    bool m_pumping = false;
    bool m_copyMenu = false;
};
