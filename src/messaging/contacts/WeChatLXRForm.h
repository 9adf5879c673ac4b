#pragma once
// The contacts window of the messaging module: on the left the open account (picture,
// name, switch overlay, export button, tick-all box, search) above the contact list page
// "frdlist_txl.html"; on the right the account chooser ("wechat.html") until a list was
// built, then the contact card page "txlcon.html".
//
// On the frame it shares with the chat window (AccountsForm.h: the accounts, their loading
// and switch through the account picker (AccountPicker.h), the left panel's frame and
// common controls), it builds the open account's contact list (ContactList.h), shows a
// contact's card (ContactCard.h), starts the recovery of deleted and stranger contacts
// 50 ms after each list (ContactRecovery.h) and exports the ticked contacts
// (ContactsExport.h).
//
// The window keeps its own account state (accounts, index, backup kind, contact source,
// recovered-contact database): nothing it reads can be changed by the chat window.
//
// Threads: the window, its page commands and the card run on the user-interface thread.
// LoadAccounts and CreatFrdList run on a worker of the window's job groups; they reach
// widgets only through RunOnUiThreadAndWait / PostToUiThread and the pages through RunJS /
// RunJSWait.

#include "messaging/AccountsForm.h"

#include <QPointer>
#include <atomic>
#include <functional>

class QFrame;
class QLabel;
class QTimer;
class TDM;

// What the window opens or starts outside itself, besides the frame's hooks (account
// picker, message box, picture downloads); each has a default (the program's own
// routine), and tests replace them to record what would have happened.
struct WeChatLXRFormHooks : AccountsFormHooks
{
    // The contact recovery LxrRecData(backpath, uid, ManifestMode); runs on a worker inside
    // the busy-window group of kind 5. Default: its page calls go to the left page and its
    // picture jobs to postDownload.
    std::function<void(const QString &backpath, const QString &uid, int manifestMode)> recData;

    // Wait between a built list and the start of the recovery, milliseconds.
    int recoveryDelayMs = 50;
    // The English program name (part of the recovered-contact database name).
    QString appEnName;
};

class TWeChatLXRForm : public AccountsForm
{
    Q_OBJECT
public:
    // backpath: the current source folder (ends with "/"). dm: the database module (DM when null).
    explicit TWeChatLXRForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr,
                            BridgeFactory bridges = {});
    ~TWeChatLXRForm() override;

    WeChatLXRFormHooks &Hooks() { return m_hooks; }

    // Builds the contact list of account index (worker); its recovery follows.
    void CreatFrdList(int index) override;
    // The card of one item of the list page (user-interface thread).
    void ShowContactCard(const QString &item);
    // Commands of the right page ("80|index").
    void HandleContactsPageCommand(const QString &text);
    // Exports the ticked items (the list page's command "1" without its first character).
    void exportwechatlxr(const QString &items);
    // Starts the contact recovery of the open account (busy-window group of kind 5).
    void recTipTimerTimer();

    // State, for the handlers and for tests.
    QString LxrRecPath() const;
    QString ContactDbMark() const;
    QTimer *recTipTimer() const { return m_recTipTimer; }

protected:
    AccountsFormHooks &FrameHooks() override { return m_hooks; }
    void BrowserCreatedMsg(int browser) override;
    void JsDialogMsg(int browser, const QString &command) override;
    void FormClose() override;

private:
    void BuildLayout();
    void InstallDefaultHooks();
    void LoadRightPage(const QString &page);
    QString CurrentUid() const;

    WeChatLXRFormHooks m_hooks;

    // Guarded by the frame's m_lock, as m_wper is.
    QString m_lxrRecPath;
    QString m_contactDbMark;
    std::atomic<bool> m_recCannotWrite{false};   // the last recovery could not write its database
    bool m_rightPageRequested = false;  // the right browser was given a page

    // Widgets (objectName = member name without "m_"), besides the frame's.
    QFrame *m_Panel1 = nullptr;
    QLabel *m_Label1 = nullptr;
    QTimer *m_recTipTimer = nullptr;
};

// The one open contacts window (cleared when it closes).
extern QPointer<TWeChatLXRForm> WeChatLXRForm;
