#pragma once
// The frame the chat window (chat/WeChatForm.h) and the contacts window
// (contacts/WeChatLXRForm.h) share: the messaging accounts of the source folder (WPer,
// the open one's index, the backup kind) and their loading, the first steps of opening
// one, the switch between them (the overlay on the account picture and the account
// picker below it), the left panel's frame and its common controls (tick-all box,
// search edit, export button), the downloads of the list's and the accounts' pictures,
// the job groups during which the window refuses to close, and the closing of the
// picker with the window. Each window derives from AccountsForm and keeps its own list,
// pages, right side and recovery.
//
// Threads: LoadAccounts and CreatFrdList run on a worker of the window's job groups; they
// reach widgets only through RunOnUiThreadAndWait / PostToUiThread and the pages through
// RunJS / RunJSWait. WPer is guarded by a lock because both threads read it. Everything
// else runs on the user-interface thread.

#include "common/BrowserForm.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/contacts/AccountPicker.h"

#include <QMutex>
#include <QPointer>
#include <atomic>
#include <functional>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TDM;

// What the frame opens or starts outside the window; each has a default (the program's
// own routine, see InstallFrameHooks), and tests replace them to record what would have
// happened. The windows' own hooks derive from this.
struct AccountsFormHooks
{
    // The account picker for the opener's accounts: returns it unshown (the window places
    // and shows it), or nullptr.
    std::function<QWidget *(const AccountPickerOpener &opener)> openAccountPicker;
    // A message box (title, text, button, style 0 blue .. 3 yellow).
    std::function<void(const QString &title, const QString &text, const QString &button, int style)> infoBox;
    // Posts one picture download job (DoDownlodImage runs it on a worker).
    std::function<void(const QString &job)> postDownload;
    // The folder to save into, from a start folder (the chat window's saved attachment, the
    // contacts window's export); "" when cancelled. Its default is the window's own.
    std::function<QString(QWidget *owner, const QString &startFolder)> chooseFolder;
};

class AccountsForm : public BrowserForm
{
    Q_OBJECT
public:
    // Account loading (worker, inside the busy-window group of kind 4): one account is
    // opened at once, several are offered on the right page's chooser.
    void LoadAccounts();
    // Opens account index (worker); UIDListCreatFrdList runs it in a busy-window group of
    // kind 4 (user-interface thread).
    virtual void CreatFrdList(int index) = 0;
    void UIDListCreatFrdList(int index);
    // One picture download job "url|path|key|kind" of the window self on the backup
    // backpath (worker). It reads nothing of the window; the downloaded picture reaches
    // it on the user-interface thread if it is still open: kind 1 is a picture of the
    // list page (key: its user name), kind 2 an account's picture (key: its index); the
    // window is told of the others (PictureDownloaded).
    static void DoDownlodImage(const QPointer<AccountsForm> &self, const QString &backpath, const QString &logTag,
                               const QString &job);

    // State, for the handlers and for tests.
    QList<TWeChatPerson> WPer() const;
    int WPerIndex() const { return m_wperIndex; }
    int ManifestMode() const { return m_manifestMode; }
    QString Backpath() const { return m_backpath; }

protected:
    // tag: 1 the chat window, 2 the contacts window (its account chooser's and account
    // picker's tag). backpath: the current source folder (ends with "/"). dm: the
    // database module (DM when null).
    AccountsForm(const Setup &setup, int tag, QWidget *owner, const QString &backpath, TDM *dm,
                 BridgeFactory bridges);

    // The window's hooks; valid from the end of the window's constructor.
    virtual AccountsFormHooks &FrameHooks() = 0;
    // Sets the default of every frame hook (the window's InstallDefaultHooks calls it).
    void InstallFrameHooks();

    // A downloaded picture reaches the window (user-interface thread).
    void PictureArrived(int kind, const QString &key, const QString &path, const QString &fileUrl);
    // A downloaded picture of a kind the frame does not show itself (user-interface thread).
    virtual void PictureDownloaded(int kind, const QString &key, const QString &fileUrl);
    // Calls function(key, fileUrl) on page `browser` (1 or 2) delayMs milliseconds from now,
    // on the user-interface thread: a downloaded picture reaches its page (any thread).
    void PostPictureCall(int browser, const QString &function, const QString &key, const QString &fileUrl,
                         int delayMs);

    bool FormCloseQuery() override;
    // Closes the account picker; the window adds its own last steps.
    void FormClose() override;
    // The switch overlay: shown while the mouse is over the account picture, hidden when
    // it leaves the overlay, a click on it opens the account picker.
    bool eventFilter(QObject *watched, QEvent *e) override;

    // The window that owns the pop-ups (the picker, boxes, the busy window): the one this
    // window is embedded into; nullptr while it stands alone.
    QWidget *PickerWindow();
    // Runs work on a worker in a busy-window group (user-interface thread); the window
    // refuses to close meanwhile.
    void RunJobGroup(int busyKind, const std::function<void()> &work);
    // LoadAccounts in its busy-window group (user-interface thread).
    void StartLoadingAccounts();

    // The window's row layout holds the left panel m_leftPanel (326 pixels wide, hidden
    // until a list was built); this makes it, its column (returned) and the account header
    // m_headPanel (113 high). The window fills the header, adds it and the list browser
    // to the column, then calls ConnectLeftPanel.
    QVBoxLayout *BuildLeftPanel();
    // The handlers of the header's common controls and of the switch overlay; the default
    // account picture.
    void ConnectLeftPanel();
    // The folder the user chooses (chooseFolder), starting at the last export folder
    // (setting "RecentExportPath", else Documents); "" when cancelled.
    QString ChooseFolder();
    // A frame named `name` (its objectName) in parent.
    static QFrame *NamedPanel(QWidget *parent, const QString &name);

    // The steps of CreatFrdList that both windows take (worker thread). AccountAt: the
    // account at index (false, logged, when there is none). ShowAccount: index becomes
    // the open account; its name over the list, the left panel shown, the tick-all box
    // cleared and the right header hidden, then alsoOnUi, on the user-interface thread
    // (waited for). ShowCachedAccountPicture: the account's cached picture in the header,
    // or the default one.
    bool AccountAt(int index, TWeChatPerson &account) const;
    void ShowAccount(int index, const TWeChatPerson &account, const std::function<void()> &alsoOnUi = {});
    void ShowCachedAccountPicture(const QString &uid);
    // The picture at path in the header ("" or an unreadable file: the default picture).
    void ShowAccountPicture(const QString &path);

    QString m_backpath;
    TDM *m_dm;
    mutable QMutex m_lock;              // guards m_wper (and what the window adds to it)
    QList<TWeChatPerson> m_wper;
    std::atomic<int> m_wperIndex{0};
    std::atomic<int> m_manifestMode{0};
    int m_busy = 0;                     // job groups of this window running (user-interface thread;
                                        // a recovery's may start while the list's is still ending)

    // Widgets (objectName = member name without "m_"). The frame makes the panel and its
    // header; the window makes the others, placed as it shows them.
    QFrame *m_leftPanel = nullptr;
    QFrame *m_headPanel = nullptr;
    QLabel *m_PerHeadImage = nullptr;
    QLabel *m_qhyh_img = nullptr;       // the switch overlay over the account picture
    QLabel *m_PerNameLabel = nullptr;
    QPushButton *m_muExportBtn = nullptr;
    QCheckBox *m_AllCheckBox = nullptr;
    QLineEdit *m_MlSkinSearchEdit1 = nullptr;
    QAction *m_searchClear = nullptr;
    QFrame *m_SerPanel = nullptr;       // the right page's header
    QFrame *m_movePanel = nullptr;

private:
    void SwitchOverlayClicked();

    int m_tag;
    QString m_logTag;                   // "[" + the window's log tag + "]"
    QPointer<QWidget> m_accountPicker;  // the picker this window opened, while it exists
};
