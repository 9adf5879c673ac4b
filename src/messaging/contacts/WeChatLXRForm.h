#pragma once
// The contacts window of the messaging module: on the left the open account (picture,
// name, switch overlay, export button, tick-all box, search) above the contact list page
// "frdlist_txl.html"; on the right the account chooser ("wechat.html") until a list was
// built, then the contact card page "txlcon.html".
//
// It finds the accounts of the source folder (Accounts.h), builds the open account's
// contact list (ContactList.h), shows a contact's card (ContactCard.h), starts the recovery
// of deleted and stranger contacts 50 ms after each list (ContactRecovery.h), exports the
// ticked contacts (ContactsExport.h) and lets the user switch account (AccountPicker.h).
//
// The window keeps its own account state (accounts, index, backup kind, contact source,
// recovered-contact database): nothing it reads can be changed by the chat window.
//
// Threads: the window, its page commands and the card run on the user-interface thread.
// LoadAccounts and CreatFrdList run on a worker of the window's job groups; they reach
// widgets only through RunOnUiThreadAndWait / PostToUiThread and the pages through RunJS /
// RunJSWait. WPer is guarded by a lock because both threads read it.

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
class QTimer;
class TDM;

// What the window opens or starts outside itself; each has a default (the program's own
// routine), and tests replace them to record what would have happened.
struct WeChatLXRFormHooks
{
    // The account picker for the opener's accounts: returns it unshown (the window places
    // and shows it), or nullptr.
    std::function<QWidget *(const AccountPickerOpener &opener)> openAccountPicker;
    // The contact recovery LxrRecData(backpath, uid, ManifestMode); runs on a worker inside
    // the busy-window group of kind 5. Default: its page calls go to the left page and its
    // picture jobs to postDownload.
    std::function<void(const QString &backpath, const QString &uid, int manifestMode)> recData;
    // A message box (title, text, button, style 0 blue .. 3 yellow).
    std::function<void(const QString &title, const QString &text, const QString &button, int style)> infoBox;
    // The export folder (start folder); "" when cancelled.
    std::function<QString(QWidget *owner, const QString &startFolder)> chooseFolder;
    // Posts one picture download job (DoDownlodImage runs it on a worker).
    std::function<void(const QString &job)> postDownload;

    // Wait between a built list and the start of the recovery, milliseconds.
    int recoveryDelayMs = 50;
    // The English program name (part of the recovered-contact database name).
    QString appEnName;
};

class TWeChatLXRForm : public BrowserForm
{
    Q_OBJECT
public:
    // backpath: the current source folder (ends with "/"). dm: the database module (DM when null).
    explicit TWeChatLXRForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr,
                            BridgeFactory bridges = {});
    ~TWeChatLXRForm() override;

    WeChatLXRFormHooks &Hooks() { return m_hooks; }

    // Account loading (worker, inside the busy-window group of kind 4).
    void LoadAccounts();
    // Builds the contact list of account index (worker); UIDListCreatFrdList runs it in a
    // busy-window group of kind 4 (user-interface thread).
    void CreatFrdList(int index);
    void UIDListCreatFrdList(int index);
    // The card of one item of the list page (user-interface thread).
    void ShowContactCard(const QString &item);
    // Commands of the right page ("80|index").
    void HandleContactsPageCommand(const QString &text);
    // Exports the ticked items (the list page's command "1" without its first character).
    void exportwechatlxr(const QString &items);
    // One picture download job "url|path|key|kind" (worker).
    void DoDownlodImage(const QString &job);
    // Starts the contact recovery of the open account (busy-window group of kind 5).
    void recTipTimerTimer();

    // State, for the handlers and for tests.
    QList<TWeChatPerson> WPer() const;
    int WPerIndex() const { return m_wperIndex; }
    int ManifestMode() const { return m_manifestMode; }
    QString LxrRecPath() const;
    QString ContactDbMark() const;
    QString Backpath() const { return m_backpath; }
    QTimer *recTipTimer() const { return m_recTipTimer; }

protected:
    void BrowserCreatedMsg(int browser) override;
    void JsDialogMsg(int browser, const QString &command) override;
    bool FormCloseQuery() override;
    void FormClose() override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void BuildLayout();
    void InstallDefaultHooks();
    void LoadRightPage(const QString &page);
    void ShowAccountPicture(const QString &path);
    void SwitchOverlayClicked();
    void RunJobGroup(int busyKind, const std::function<void()> &work);
    QWidget *PickerWindow();
    QString CurrentUid() const;

    QString m_backpath;
    TDM *m_dm;
    WeChatLXRFormHooks m_hooks;

    mutable QMutex m_lock;              // guards m_wper, m_lxrRecPath and m_contactDbMark
    QList<TWeChatPerson> m_wper;
    QString m_lxrRecPath;
    QString m_contactDbMark;
    std::atomic<int> m_wperIndex{0};
    std::atomic<int> m_manifestMode{0};
    int m_busy = 0;                     // job groups of this window running (the recovery's may
                                        // start while the list's is still ending)
    std::atomic<bool> m_recCannotWrite{false};   // the last recovery could not write its database
    bool m_rightPageRequested = false;  // the right browser was given a page

    // Widgets (objectName = member name without "m_").
    QFrame *m_leftPanel = nullptr;
    QFrame *m_headPanel = nullptr;
    QLabel *m_PerHeadImage = nullptr;
    QLabel *m_qhyh_img = nullptr;
    QLabel *m_PerNameLabel = nullptr;
    QPushButton *m_muExportBtn = nullptr;
    QCheckBox *m_AllCheckBox = nullptr;
    QLineEdit *m_MlSkinSearchEdit1 = nullptr;
    QAction *m_searchClear = nullptr;
    QFrame *m_Panel1 = nullptr;
    QFrame *m_SerPanel = nullptr;
    QLabel *m_Label1 = nullptr;
    QFrame *m_movePanel = nullptr;
    QTimer *m_recTipTimer = nullptr;
};

// The one open contacts window (cleared when it closes).
extern QPointer<TWeChatLXRForm> WeChatLXRForm;
