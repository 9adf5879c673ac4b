#pragma once
// The chat window of the messaging module: on the left the open account (picture,
// name, switch overlay) above the friend list page "frdlist.html"; on the right the
// chat header, the filter tip, the chat page "wechat.html" and the paging bar.
//
// On the frame it shares with the contacts window (AccountsForm.h: the accounts, their
// loading and switch, the left panel's frame and common controls), it builds the open
// account's friend list (FriendList.h), answers the commands both pages send
// (a dispatch table per page), asks the chat-page builder (ChatPageSource.h) for
// one page of 350 messages at a time, downloads missing pictures in the background
// and opens the other windows of the module through hooks (the windows that are
// not part of this file: export, viewers, details, account picker, error report,
// and the recovery of deleted messages).
//
// Threads: the window, its page commands, filters and paging run on the
// user-interface thread. LoadAccounts and CreatFrdList run on a worker of the job
// groups the window starts; they reach widgets only through RunOnUiThreadAndWait /
// PostToUiThread and the pages through RunJS / RunJSWait.

#include "messaging/AccountsForm.h"
#include "messaging/chat/ChatPageSource.h"

#include <QDate>
#include <atomic>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QAction;
class QPushButton;
class QFrame;
class TDM;

// What the window opens or starts outside itself, besides the frame's hooks (account
// picker, message box, picture downloads). Every hook has a default that logs "not
// available" (or uses the program's own routine, where one exists), so the window runs
// before the other windows of the module exist and tests can record what would have
// been opened.
struct WeChatFormHooks : AccountsFormHooks
{
    // Image viewer (codes 3, 39) and voice player (34): message id (digits) and chat key (32 hex).
    std::function<void(QWidget *owner, const QString &mesLocalId, const QString &chatMd5)> openImageViewer;
    std::function<void(QWidget *owner, const QString &mesLocalId, const QString &chatMd5)> openVoicePlayer;
    // Contact details pop-up (code 79, header click): the person id as the page sent it.
    std::function<void(QWidget *owner, const QString &personId)> openDetails;
    // Export window: tag 1 (the chat shown) or 2 (checked chats), the descriptors, and the
    // account values it copies (WUid, backpath, ManifestMode).
    std::function<void(QWidget *owner, int tag, const QString &namelist, const QString &wuid,
                       const QString &backpath, int manifestMode)> openExport;
    // Error report window (bugbtn).
    std::function<void(QWidget *owner, const QString &wuid, const QString &backpath, int manifestMode)> openBugReport;
    // Deleted-message recovery RecData(backpath, WUid, ManifestMode); runs on a worker
    // inside the busy-window group of kind 5. Default: RecData (RecData.h), whose page
    // calls go to the left page and whose picture jobs go to postDownload.
    std::function<void(const QString &backpath, const QString &wuid, int manifestMode)> recData;

    // Platform services, replaceable in tests.
    // Opens a local file with the desktop (videos).
    std::function<void(const QString &path)> openFile;
    // Opens a web address (already checked to be http or https).
    std::function<void(const QString &url)> openLink;

    // Wait between a shown friend list and the start of the recovery, milliseconds.
    int recoveryDelayMs = 2000;
    // Branding values the window uses (AppBranding() when the window is created): the
    // English program name (part of the recovered-message database name) and the
    // help address of Image1.
    QString appEnName;
    QString problemUrl;
};

class TWeChatForm : public AccountsForm
{
    Q_OBJECT
public:
    // backpath: the current source folder (ends with "/"). dm: the database module
    // (DM when null). pages: the chat-page builder (CreateChatPageSource() when null).
    explicit TWeChatForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr,
                         std::unique_ptr<ChatPageSource> pages = {}, BridgeFactory bridges = {});
    ~TWeChatForm() override;

    WeChatFormHooks &Hooks() { return m_hooks; }

    // Opens account index (worker): its friend list, then its recovery.
    void CreatFrdList(int index) override;
    // One page of the chat described by descriptor (user-interface thread).
    void CreatChatMessage(const QString &descriptor, int page, bool reset, const QString &filter);
    // Commands of the right page ("code|a|b") and of the left page ("0"/"1" + descriptors).
    void HandleChatPageCommand(const QString &text);
    void HandleFriendListCommand(const QString &text);
    // Starts the recovery of the open account (busy-window group of kind 5).
    void datarecbtnClick();

    // State, for the handlers and for tests.
    QString ChatRecPath() const { return m_chatRecPath; }
    QString ContactDbMark() const { return m_contactDbMark; }
    const QString &frdpushmsg() const { return m_frdpushmsg; }
    const ChatPagingState &Paging() const { return m_paging; }

protected:
    AccountsFormHooks &FrameHooks() override { return m_hooks; }
    // Kinds 3 (the chat partner's picture) and 5 (a picture of the chat page).
    void PictureDownloaded(int kind, const QString &key, const QString &fileUrl) override;
    void BrowserCreatedMsg(int browser) override;
    void JsDialogMsg(int browser, const QString &command) override;
    void FormClose() override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // Page commands of the right page: one handler per code (a, b as sent).
    using CommandHandler = void (TWeChatForm::*)(const QString &a, const QString &b);
    struct PageCommand { int code; CommandHandler handler; };
    static const PageCommand kChatPageCommands[];

    void OpenImageCmd(const QString &a, const QString &b);
    void OpenVoiceCmd(const QString &a, const QString &b);
    void OpenVideoCmd(const QString &a, const QString &b);
    void OpenLinkCmd(const QString &a, const QString &b);
    void OpenDetailsCmd(const QString &a, const QString &b);
    void SwitchAccountCmd(const QString &a, const QString &b);
    void SaveAttachmentCmd(const QString &a, const QString &b);

    void BuildLayout();
    void InstallDefaultHooks();
    void ShowBox(const QString &title, const QString &text, int style);
    ChatAccountContext AccountContext() const;
    void ApplyChatPage(const ChatPageRequest &request, const ChatPageResult &result);
    void SetPagingButtons();
    void ClearShownChat();
    void ShowDateFilterInBox();
    void SetPartnerPicture(const QString &path);
    void PostDownloads(const QStringList &jobs);

    // Header, filter and paging handlers.
    void ViewSearchClicked();
    void ViewSearchCleared();
    void ViewSearchTextChanged(const QString &text);
    void DatePicked(QDate date);
    void CloseFilterTip();
    void PageButtonClicked(int tag);
    void ExportShownChat();
    void HeaderClicked();

    std::unique_ptr<ChatPageSource> m_pages;
    WeChatFormHooks m_hooks;

    QString m_chatRecPath;             // written on the user-interface thread
    QString m_contactDbMark;
    QString m_frdpushmsg;
    ChatPagingState m_paging;
    QDate m_dateBoxStart;              // the date box's value when the window opened
    std::atomic<bool> m_recCannotWrite{false};   // the last recovery could not write its database

    // Widgets (objectName = member name without "m_"), besides the frame's.
    QPushButton *m_datarecbtn = nullptr;
    QPushButton *m_bugbtn = nullptr;
    QLabel *m_Label1 = nullptr;
    QLabel *m_idLabel = nullptr;
    QLabel *m_youPerImg = nullptr;
    QLabel *m_Image4 = nullptr;
    QLabel *m_Image1 = nullptr;
    QLineEdit *m_ViewSearchE = nullptr;
    QAction *m_viewSearchGo = nullptr;     // item 0
    QAction *m_viewSearchClear = nullptr;  // item 1
    QPushButton *m_MlSkinButton4 = nullptr;
    QDateEdit *m_MlSkinDatetimePicker1 = nullptr;
    QFrame *m_FitTimeTipPanel = nullptr;
    QLabel *m_MsgTipLabel = nullptr;
    QPushButton *m_MlSkinButton1 = nullptr;
    QFrame *m_PagePanel = nullptr;
    QLabel *m_numlabel = nullptr;
    QPushButton *m_pagefirstb = nullptr;
    QPushButton *m_pagepreb = nullptr;
    QPushButton *m_pagenextb = nullptr;
    QPushButton *m_pagelastb = nullptr;
};

// The one open chat window (cleared when it closes).
extern QPointer<TWeChatForm> WeChatForm;
