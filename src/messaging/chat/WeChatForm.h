#pragma once
// The chat window of the messaging module: on the left the open account (picture,
// name, switch overlay) above the friend list page "frdlist.html"; on the right the
// chat header, the filter tip, the chat page "wechat.html" and the paging bar.
//
// It finds the accounts of the source folder (Accounts.h), builds the open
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
// PostToUiThread and the pages through RunJS / RunJSWait. WPer is guarded by a lock
// because both threads read it.

#include "common/BrowserForm.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/chat/ChatPageSource.h"

#include <QDate>
#include <QMutex>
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

// What the window opens or starts outside itself. Every hook has a default that
// logs "not available" (or uses the program's own routine, where one exists), so
// the window runs before the other windows of the module exist and tests can
// record what would have been opened.
struct WeChatFormHooks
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
    // Account picker below the account picture: returns the picker window (shown without
    // modality) or nullptr.
    std::function<QWidget *(QWidget *owner, int nowIndex, int accountCount)> openAccountPicker;
    // Deleted-message recovery RecData(backpath, WUid, ManifestMode); runs on a worker
    // inside the busy-window group of kind 5. Default: RecData (RecData.h), whose page
    // calls go to the left page and whose picture jobs go to postDownload.
    std::function<void(const QString &backpath, const QString &wuid, int manifestMode)> recData;

    // Platform services, replaceable in tests.
    // A message box (title, text, button, style 0 blue .. 3 yellow).
    std::function<void(const QString &title, const QString &text, const QString &button, int style)> infoBox;
    // Folder choice for a saved attachment (start folder); "" when cancelled.
    std::function<QString(QWidget *owner, const QString &startFolder)> chooseFolder;
    // Opens a local file with the desktop (videos).
    std::function<void(const QString &path)> openFile;
    // Opens a web address (already checked to be http or https).
    std::function<void(const QString &url)> openLink;
    // Posts one picture download job (DoDownlodImage runs it on a worker).
    std::function<void(const QString &job)> postDownload;

    // Wait between a shown friend list and the start of the recovery, milliseconds.
    int recoveryDelayMs = 2000;
    // Branding values the window uses (AppBranding() when the window is created): the
    // English program name (part of the recovered-message database name) and the
    // help address of Image1.
    QString appEnName;
    QString problemUrl;
};

class TWeChatForm : public BrowserForm
{
    Q_OBJECT
public:
    // backpath: the current source folder (ends with "/"). dm: the database module
    // (DM when null). pages: the chat-page builder (CreateChatPageSource() when null).
    explicit TWeChatForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr,
                         std::unique_ptr<ChatPageSource> pages = {}, BridgeFactory bridges = {});
    ~TWeChatForm() override;

    WeChatFormHooks &Hooks() { return m_hooks; }

    // Account loading (worker, inside the busy-window group of kind 4).
    void LoadAccounts();
    // Opens account index (worker). UIDListCreatFrdList runs it in a busy-window group.
    void CreatFrdList(int index);
    void UIDListCreatFrdList(int index);
    // One page of the chat described by descriptor (user-interface thread).
    void CreatChatMessage(const QString &descriptor, int page, bool reset, const QString &filter);
    // Commands of the right page ("code|a|b") and of the left page ("0"/"1" + descriptors).
    void HandleChatPageCommand(const QString &text);
    void HandleFriendListCommand(const QString &text);
    // One picture download job "url|path|index|kind" (worker).
    void DoDownlodImage(const QString &job);
    // Starts the recovery of the open account (busy-window group of kind 5).
    void datarecbtnClick();

    // State, for the handlers and for tests.
    QList<TWeChatPerson> WPer() const;
    int WPerIndex() const { return m_wperIndex; }
    int ManifestMode() const { return m_manifestMode; }
    QString ChatRecPath() const { return m_chatRecPath; }
    QString ContactDbMark() const { return m_contactDbMark; }
    QString Backpath() const { return m_backpath; }
    const QString &frdpushmsg() const { return m_frdpushmsg; }
    const ChatPagingState &Paging() const { return m_paging; }

protected:
    void BrowserCreatedMsg(int browser) override;
    void JsDialogMsg(int browser, const QString &command) override;
    bool FormCloseQuery() override;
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
    void SetPartnerPicture(const QString &path);
    void SetAccountPicture(const QString &path);
    void PostDownloads(const QStringList &jobs);
    QWidget *PickerWindow();

    // Header, filter and paging handlers.
    void ViewSearchClicked();
    void ViewSearchCleared();
    void ViewSearchTextChanged(const QString &text);
    void DatePicked(QDate date);
    void CloseFilterTip();
    void PageButtonClicked(int tag);
    void ExportShownChat();
    void SwitchOverlayClicked();
    void HeaderClicked();

    QString m_backpath;
    TDM *m_dm;
    std::unique_ptr<ChatPageSource> m_pages;
    WeChatFormHooks m_hooks;

    mutable QMutex m_perLock;          // guards m_wper
    QList<TWeChatPerson> m_wper;
    std::atomic<int> m_wperIndex{0};
    std::atomic<int> m_manifestMode{0};
    QString m_chatRecPath;             // written on the user-interface thread
    QString m_contactDbMark;
    QString m_frdpushmsg;
    ChatPagingState m_paging;
    bool m_busy = false;               // a job group of this window is running
    std::atomic<bool> m_recCannotWrite{false};   // the last recovery could not write its database
    QPointer<QWidget> m_accountPicker;

    // Widgets (objectName = member name without "m_").
    QFrame *m_leftPanel = nullptr;
    QFrame *m_headPanel = nullptr;
    QLabel *m_PerHeadImage = nullptr;
    QLabel *m_PerNameLabel = nullptr;
    QLabel *m_qhyh_img = nullptr;
    QPushButton *m_datarecbtn = nullptr;
    QPushButton *m_bugbtn = nullptr;
    QCheckBox *m_AllCheckBox = nullptr;
    QLineEdit *m_MlSkinSearchEdit1 = nullptr;
    QAction *m_searchClear = nullptr;
    QPushButton *m_muExportBtn = nullptr;
    QFrame *m_movePanel = nullptr;
    QFrame *m_SerPanel = nullptr;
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
