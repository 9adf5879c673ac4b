/*
 * Builds the chat window: its widgets, style sheet and handlers, and the default hooks that open
 * the module's other windows and run the recovery of deleted messages. Commands from the two pages
 * are routed by browser index: 1 is the friend list and 2 is the chat page. Opening an account
 * (CreatFrdList, on a worker) fills the friend list, stores the chat-record path and contact mark
 * on the user-interface thread, waits recoveryDelayMs and then starts the recovery through
 * datarecbtnClick. The recovery hook runs on the job group's worker; it reports a failed database
 * write through the atomic m_recCannotWrite, which datarecbtnClick reads once the group has run.
 * Downloaded pictures come back through PictureDownloaded and go to the chat page.
 */
#include "messaging/chat/WeChatForm.h"

#include "common/Branding.h"
#include "common/Files.h"
#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "data/TDM.h"
#include "export/WexportForm.h"
#include "messaging/chat/AudViewForm.h"
#include "messaging/chat/FriendList.h"
#include "messaging/chat/ImgViewForm.h"
#include "messaging/contacts/PerInfoForm.h"
#include "messaging/export/ChatExport.h"
#include "messaging/recovery/RecData.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor or FormClose only while it still points to
// that window. Because it is a QPointer, it also becomes null if the window is deleted some other
// way.
QPointer<TWeChatForm> WeChatForm;

namespace {

// Busy-window kind of the recovery.
constexpr int kBusyRecovery = 5;

// Windows colour values (red in the low byte) as style-sheet colours.
QString winColor(int v)
{
    // Each byte becomes two hex digits, lowest byte first, so the low byte lands in the red slot:
    // 255 gives "#ff0000" and 65280 (0x00FF00) gives "#00ff00".
    return QStringLiteral("#%1%2%3")
        .arg(v & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((v >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((v >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

// The object name is what the style sheet's "#name" selectors match.
QLabel *label(QWidget *parent, const QString &name, const QString &text = {})
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// A tooltip is set only when a hint is given; an empty hint leaves none.
QPushButton *button(QWidget *parent, const QString &name, const QString &text, const QString &hint = {})
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// A fixed square with scaled contents, so an image of any size fills it. The pointing cursor marks
// the pictures that eventFilter treats as clickable.
QLabel *picture(QWidget *parent, const QString &name, int size)
{
    auto *l = label(parent, name);
    l->setFixedSize(size, size);
    l->setScaledContents(true);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

} // namespace

// When no page builder is passed, m_pages falls back to CreateChatPageSource().
TWeChatForm::TWeChatForm(QWidget *owner, const QString &backpath, TDM *dm, std::unique_ptr<ChatPageSource> pages,
                         BridgeFactory bridges)
    : AccountsForm(Setup{QStringLiteral("WeChat"), PageCmdMsg::Chat, 2, QStringLiteral("frdlist.html"),
                         QStringLiteral("wechat.html"), false, true},
                   1, owner, backpath, dm, std::move(bridges))
    , m_pages(pages ? std::move(pages) : CreateChatPageSource())
{
    // Needed by the "#WeChatForm" rule of the style sheet set in BuildLayout.
    setObjectName(QStringLiteral("WeChatForm"));
    // A window created later replaces this one as the registered window.
    WeChatForm = this;
    // The frame's hooks go in first, then this window's own. The handlers bound by BuildLayout
    // read m_hooks only when they fire.
    InstallDefaultHooks();
    BuildLayout();
}

TWeChatForm::~TWeChatForm()
{
    // A newer window that registered itself after this one keeps its registration.
    if (WeChatForm == this)
        WeChatForm = nullptr;
}

void TWeChatForm::InstallDefaultHooks()
{
    InstallFrameHooks();
    // Used for hooks that have no window to open: each call only logs a warning naming the
    // feature.
    auto missing = [](const char *what) {
        WriteLog(LogWarning, QStringLiteral("[WeChat][Hooks]not available: ") + QLatin1String(what));
    };
    // The account context is taken when the viewer is opened, so it reflects the account open at
    // that moment.
    m_hooks.openImageViewer = [this](QWidget *owner, const QString &mesLocalId, const QString &chatMd5) {
        OpenImgViewForm(owner, AccountContext(), mesLocalId, chatMd5);
    };
    m_hooks.openVoicePlayer = [this](QWidget *owner, const QString &mesLocalId, const QString &chatMd5) {
        OpenAudViewForm(owner, AccountContext(), mesLocalId, chatMd5);
    };
    // Hooks that can run after the window is gone capture this guard. Once the window is deleted,
    // they do nothing.
    QPointer<TWeChatForm> self(this);
    // The details read this window's accounts, contact source and recovered messages.
    m_hooks.openDetails = [self](QWidget *owner, const QString &id) {
        // Reads the window's accounts, contact mark and recovered-message path only while the
        // window still exists.
        if (self)
            OpenPerInfoForm(owner, id, {self->WPer(), self->m_contactDbMark, self->m_chatRecPath}, self->m_dm);
    };
    // WexportChats fixes the export kind to chats. Tag, names, folder, mode and account are passed
    // through as given.
    m_hooks.openExport = [](QWidget *owner, int tag, const QString &namelist, const QString &wuid,
                            const QString &backpath, int manifestMode) {
        OpenWexportForm(owner, {tag, WexportChats, namelist, backpath, manifestMode, wuid, {}, ChatExportWindowSide()});
    };
    // There is no error-report window here: the button only logs "not available: error report".
    m_hooks.openBugReport = [missing](QWidget *, const QString &, const QString &, int) { missing("error report"); };
    // BrowseInitDir is set to the start folder before the dialog opens. A cancelled dialog
    // (SelectDir false) yields an empty string.
    m_hooks.chooseFolder = [](QWidget *owner, const QString &start) -> QString {
        BrowseInitDir = start;
        QString path;
        return SelectDir(QStringLiteral("保存到这个文件夹"), start, path, owner) ? path : QString();
    };
    // The local path is turned into a file URL, and the desktop opens it with its associated
    // program.
    m_hooks.openFile = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    m_hooks.openLink = [](const QString &url) { OpenDataLink(QUrl(url)); };
    // Branding is copied once, when the hooks are installed; later changes to AppBranding() are
    // not picked up.
    m_hooks.appEnName = AppBranding().AppEnName;
    m_hooks.problemUrl = AppBranding().ProblemUrl;
    // The recovery runs on the job group's worker while the window refuses to close, so
    // the window outlives it; its page calls and picture jobs go through this window.
    m_hooks.recData = [self](const QString &backpath, const QString &wuid, int manifestMode) {
        // The window closed before the worker reached this point: nothing is recovered.
        if (!self)
            return;
        // Page calls go to the left page (Chromium1) with RunJS. They are dropped once the window
        // is gone.
        RecDataHooks h;
        h.pageCall = [self](const QString &script) {
            if (self)
                self->Chromium1()->RunJS(script);
        };
        // Each job goes through the postDownload hook current at call time, so a hook replaced
        // later (for example in tests) receives it.
        h.postDownload = [self](const QString &job) {
            if (self)
                self->m_hooks.postDownload(job);
        };
        // RecData runs to completion on the calling worker and returns one outcome.
        const RecDataResult r = RecData({backpath, wuid, manifestMode, self->m_hooks.appEnName, AvatarHost()}, h,
                                        self->m_dm);
        // Only a failure to write the recovered-message file sets the flag; datarecbtnClick reads
        // and clears it after the group has run.
        if (r.outcome == RecDataResult::RecFileFailed && self)
            self->m_recCannotWrite = true;
    };
}

// Left and right columns are built here. The frame supplies the left panel, head panel and browser
// hosts; this method adds the window's own controls, then wires every handler.
void TWeChatForm::BuildLayout()
{
    resize(1012, 689);
    // The six %n placeholders take the winColor results in order, matching the six rules above.
    setStyleSheet(QStringLiteral(
        "#WeChatForm { background: %1; font-family: \"微软雅黑\", \"Noto Sans CJK SC\"; font-size: 12px; }"
        "#leftPanel { background: %2; }"
        "#PerNameLabel, #Label1 { color: %3; font-size: 16px; }"
        "#FitTimeTipPanel { background: %4; }"
        "#MsgTipLabel { color: %5; }"
        "#numlabel { color: %6; }")
        .arg(winColor(16119285), winColor(15066340), winColor(4208694), winColor(14940412), winColor(1216482),
             winColor(11184810)));

    // Zero margins and spacing let the left panel and right column meet the window edges and each
    // other.
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Left: account header above the friend list.
    QVBoxLayout *left = BuildLeftPanel();
    // Relies on BuildLeftPanel having run, since m_headPanel and m_leftPanel are laid out here.
    auto *head = new QVBoxLayout(m_headPanel);
    head->setContentsMargins(14, 12, 14, 8);
    auto *row1 = new QHBoxLayout;
    m_PerHeadImage = picture(m_headPanel, QStringLiteral("PerHeadImage"), 48);
    m_PerNameLabel = label(m_headPanel, QStringLiteral("PerNameLabel"));
    // Plain text, so names containing markup characters are shown literally.
    m_PerNameLabel->setTextFormat(Qt::PlainText);
    m_bugbtn = button(m_headPanel, QStringLiteral("bugbtn"), QStringLiteral("报告"), QStringLiteral("微信模块错误报告"));
    m_datarecbtn = button(m_headPanel, QStringLiteral("datarecbtn"), QStringLiteral("恢复"));
    // Hidden, because the recovery also starts on its own at the end of CreatFrdList.
    m_datarecbtn->hide();
    row1->addWidget(m_PerHeadImage);
    row1->addWidget(m_PerNameLabel, 1);
    row1->addWidget(m_bugbtn);
    row1->addWidget(m_datarecbtn);
    head->addLayout(row1);
    auto *row2 = new QHBoxLayout;
    m_AllCheckBox = new QCheckBox(QStringLiteral("全选"), m_headPanel);
    m_AllCheckBox->setObjectName(QStringLiteral("AllCheckBox"));
    m_MlSkinSearchEdit1 = new QLineEdit(m_headPanel);
    m_MlSkinSearchEdit1->setObjectName(QStringLiteral("MlSkinSearchEdit1"));
    m_MlSkinSearchEdit1->setPlaceholderText(QStringLiteral("查找昵称、备注、ID"));
    m_searchClear = m_MlSkinSearchEdit1->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                                    QLineEdit::TrailingPosition);
    m_searchClear->setObjectName(QStringLiteral("MlSkinSearchEdit1Clear"));
    // The clear action starts hidden; the search field is empty at first.
    m_searchClear->setVisible(false);
    m_muExportBtn = button(m_headPanel, QStringLiteral("muExportBtn"), QStringLiteral("导出"));
    row2->addWidget(m_AllCheckBox);
    row2->addWidget(m_MlSkinSearchEdit1, 1);
    row2->addWidget(m_muExportBtn);
    head->addLayout(row2);
    // The account switch overlay lies over the account picture.
    m_qhyh_img = picture(m_headPanel, QStringLiteral("qhyh_img"), 52);
    m_qhyh_img->setText(QStringLiteral("切换"));
    m_qhyh_img->setAlignment(Qt::AlignCenter);
    m_qhyh_img->setStyleSheet(QStringLiteral("background: rgba(0,0,0,110); color: white;"));
    m_qhyh_img->move(12, 10);
    m_qhyh_img->hide();
    m_movePanel = NamedPanel(m_leftPanel, QStringLiteral("movePanel"));
    m_movePanel->hide();

    left->addWidget(m_headPanel);
    left->addWidget(m_movePanel);
    // Stretch 1 gives the friend-list browser all remaining height below the header.
    left->addWidget(CEFWindowParent1(), 1);
    root->addWidget(m_leftPanel);

    // Right: chat header, filter tip, chat page, paging bar.
    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    // Fixed 78 px high and hidden until a chat is shown.
    m_SerPanel = NamedPanel(this, QStringLiteral("SerPanel"));
    m_SerPanel->setFixedHeight(78);
    m_SerPanel->hide();
    auto *ser = new QHBoxLayout(m_SerPanel);
    ser->setContentsMargins(14, 12, 14, 12);
    m_youPerImg = picture(m_SerPanel, QStringLiteral("youPerImg"), 52);
    m_Image4 = picture(m_SerPanel, QStringLiteral("Image4"), 52);
    m_Image4->hide();
    m_Label1 = label(m_SerPanel, QStringLiteral("Label1"));
    m_Label1->setTextFormat(Qt::PlainText);
    m_Label1->setCursor(Qt::PointingHandCursor);
    m_idLabel = label(m_SerPanel, QStringLiteral("idLabel"));
    m_idLabel->setTextFormat(Qt::PlainText);
    m_idLabel->hide();
    m_Image1 = label(m_SerPanel, QStringLiteral("Image1"), QStringLiteral("帮助"));
    m_Image1->setCursor(Qt::PointingHandCursor);
    m_ViewSearchE = new QLineEdit(m_SerPanel);
    m_ViewSearchE->setObjectName(QStringLiteral("ViewSearchE"));
    m_ViewSearchE->setPlaceholderText(QStringLiteral("搜索内容"));
    // Go is added before Clear, so Go is action item 0 and Clear item 1 at the trailing edge.
    m_viewSearchGo = m_ViewSearchE->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                              QLineEdit::TrailingPosition);
    m_viewSearchGo->setObjectName(QStringLiteral("ViewSearchEGo"));
    m_viewSearchClear = m_ViewSearchE->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                                 QLineEdit::TrailingPosition);
    m_viewSearchClear->setObjectName(QStringLiteral("ViewSearchEClear"));
    m_viewSearchClear->setVisible(false);
    // Today's date is kept as the box's opening value, and the box starts on it.
    m_dateBoxStart = QDate::currentDate();
    m_MlSkinDatetimePicker1 = new QDateEdit(m_dateBoxStart, m_SerPanel);
    m_MlSkinDatetimePicker1->setObjectName(QStringLiteral("MlSkinDatetimePicker1"));
    m_MlSkinDatetimePicker1->setCalendarPopup(true);
    m_MlSkinDatetimePicker1->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_MlSkinButton4 = button(m_SerPanel, QStringLiteral("MlSkinButton4"), QStringLiteral("导出"));
    ser->addWidget(m_youPerImg);
    ser->addWidget(m_Image4);
    ser->addWidget(m_Label1, 1);
    ser->addWidget(m_idLabel);
    // The picker's window buttons lie over the header's top right corner: the controls on
    // the right keep to the header's lower part, clear of them.
    auto *tools = new QHBoxLayout;
    tools->addWidget(m_MlSkinDatetimePicker1);
    tools->addWidget(m_ViewSearchE);
    tools->addWidget(m_MlSkinButton4);
    tools->addWidget(m_Image1);
    ser->addLayout(tools);
    // Bottom alignment keeps the date box, search, export and help in the lower part of the 78-px
    // header.
    ser->setAlignment(tools, Qt::AlignBottom);

    m_FitTimeTipPanel = NamedPanel(this, QStringLiteral("FitTimeTipPanel"));
    // Fixed 33 px high; it appears only while a filter tip is shown.
    m_FitTimeTipPanel->setFixedHeight(33);
    m_FitTimeTipPanel->hide();
    auto *tip = new QHBoxLayout(m_FitTimeTipPanel);
    tip->setContentsMargins(14, 0, 8, 0);
    m_MsgTipLabel = label(m_FitTimeTipPanel, QStringLiteral("MsgTipLabel"));
    m_MsgTipLabel->setTextFormat(Qt::PlainText);
    m_MlSkinButton1 = button(m_FitTimeTipPanel, QStringLiteral("MlSkinButton1"), QStringLiteral("X"));
    tip->addWidget(m_MsgTipLabel, 1);
    tip->addWidget(m_MlSkinButton1);

    m_PagePanel = NamedPanel(this, QStringLiteral("PagePanel"));
    m_PagePanel->setFixedHeight(43);
    m_PagePanel->hide();
    auto *pages = new QHBoxLayout(m_PagePanel);
    m_pagefirstb = button(m_PagePanel, QStringLiteral("pagefirstb"), QStringLiteral("首页"));
    m_pagepreb = button(m_PagePanel, QStringLiteral("pagepreb"), QStringLiteral("上一页"));
    m_numlabel = label(m_PagePanel, QStringLiteral("numlabel"), QStringLiteral("0 / 0"));
    m_numlabel->setAlignment(Qt::AlignCenter);
    m_pagenextb = button(m_PagePanel, QStringLiteral("pagenextb"), QStringLiteral("下一页"));
    m_pagelastb = button(m_PagePanel, QStringLiteral("pagelastb"), QStringLiteral("末页"));
    // First and previous start disabled, and the counter starts at "0 / 0".
    m_pagefirstb->setEnabled(false);
    m_pagepreb->setEnabled(false);
    // Equal stretches on both sides centre the five paging controls.
    pages->addStretch(1);
    for (QWidget *w : {static_cast<QWidget *>(m_pagefirstb), static_cast<QWidget *>(m_pagepreb),
                       static_cast<QWidget *>(m_numlabel), static_cast<QWidget *>(m_pagenextb),
                       static_cast<QWidget *>(m_pagelastb)})
        pages->addWidget(w);
    pages->addStretch(1);

    right->addWidget(m_SerPanel);
    right->addWidget(m_FitTimeTipPanel);
    right->addWidget(CEFWindowParent2(), 1);
    right->addWidget(m_PagePanel);
    root->addLayout(right, 1);

    // Handlers.
    ConnectLeftPanel();
    connect(m_datarecbtn, &QPushButton::clicked, this, &TWeChatForm::datarecbtnClick);
    connect(m_bugbtn, &QPushButton::clicked, this, [this] {
        // The account, source folder and mode are read at click time, not when the button is
        // built.
        m_hooks.openBugReport(PickerWindow(), AccountContext().wuid, m_backpath, m_manifestMode);
    });
    connect(m_viewSearchGo, &QAction::triggered, this, &TWeChatForm::ViewSearchClicked);
    // Enter in the search box does the same as the Go action.
    connect(m_ViewSearchE, &QLineEdit::returnPressed, this, &TWeChatForm::ViewSearchClicked);
    connect(m_viewSearchClear, &QAction::triggered, this, &TWeChatForm::ViewSearchCleared);
    connect(m_ViewSearchE, &QLineEdit::textChanged, this, &TWeChatForm::ViewSearchTextChanged);
    // A date filter runs only for a date the user picked: a day chosen in the calendar, or
    // Enter in the box (eventFilter). Leaving the box applies nothing and puts back the
    // date in force, so the box never shows a date that does not filter the chat.
    if (QCalendarWidget *calendar = m_MlSkinDatetimePicker1->calendarWidget()) {
        connect(calendar, &QCalendarWidget::clicked, this, &TWeChatForm::DatePicked);
        connect(calendar, &QCalendarWidget::activated, this, &TWeChatForm::DatePicked);
    }
    // Lets eventFilter catch Enter and focus loss in the date box.
    m_MlSkinDatetimePicker1->installEventFilter(this);
    connect(m_MlSkinButton1, &QPushButton::clicked, this, &TWeChatForm::CloseFilterTip);
    connect(m_MlSkinButton4, &QPushButton::clicked, this, &TWeChatForm::ExportShownChat);
    // Tags run 1 to 4 in the order first, previous, next, last. For example, pagenextb has index
    // 2, so it gets Tag 3 and calls PageButtonClicked(3).
    const QList<QPushButton *> pageButtons{m_pagefirstb, m_pagepreb, m_pagenextb, m_pagelastb};
    for (int i = 0; i < pageButtons.size(); ++i) {
        pageButtons[i]->setProperty("Tag", i + 1);
        connect(pageButtons[i], &QPushButton::clicked, this, [this, i] { PageButtonClicked(i + 1); });
    }
    // These widgets get hover and click handling from eventFilter.
    for (QWidget *w : {static_cast<QWidget *>(m_youPerImg), static_cast<QWidget *>(m_Image4),
                       static_cast<QWidget *>(m_Label1), static_cast<QWidget *>(m_Image1)})
        w->installEventFilter(this);
    for (QWidget *w : {static_cast<QWidget *>(m_headPanel), static_cast<QWidget *>(m_PerNameLabel),
                       static_cast<QWidget *>(m_SerPanel), static_cast<QWidget *>(m_movePanel)})
        BindDragArea(w);
}

void TWeChatForm::ShowBox(const QString &title, const QString &text, int style)
{
    // The button text is fixed; only title, text and style vary.
    m_hooks.infoBox(title, text, QStringLiteral("知道了"), style);
}

// The snapshot is taken under m_lock because m_wper is filled on a worker. An index outside the
// list (for example before any account is opened) leaves wuid, wyid and wname empty.
ChatAccountContext TWeChatForm::AccountContext() const
{
    ChatAccountContext c;
    c.backpath = m_backpath;
    c.manifestMode = m_manifestMode;
    c.wperIndex = m_wperIndex;
    {
        QMutexLocker lock(&m_lock);
        if (c.wperIndex >= 0 && c.wperIndex < m_wper.size()) {
            const TWeChatPerson &p = m_wper.at(c.wperIndex);
            c.wuid = p.WUid;
            c.wyid = p.WYid;
            c.wname = p.WName;
        }
    }
    c.chatRecPath = m_chatRecPath;
    c.contactDbMark = m_contactDbMark;
    return c;
}

// ---- Frame -------------------------------------------------------------------------------

void TWeChatForm::BrowserCreatedMsg(int browser)
{
    // The base class handles the event first. Only the left page (browser 1) being ready starts
    // account loading.
    AccountsForm::BrowserCreatedMsg(browser);
    if (browser == 1)
        StartLoadingAccounts();
}

void TWeChatForm::JsDialogMsg(int browser, const QString &command)
{
    // Commands from any other browser index are ignored.
    if (browser == 1)
        HandleFriendListCommand(command);
    else if (browser == 2)
        HandleChatPageCommand(command);
}

void TWeChatForm::FormClose()
{
    AccountsForm::FormClose();
    if (WeChatForm == this)
        WeChatForm = nullptr;
    // A worker still reading the order of the chat's rows stops.
    m_paging.orderLoad.reset();
    m_paging.rowOrder.reset();
    // Each of the four databases is closed here, but only when a database module is present.
    if (m_dm) {
        m_dm->UniManifest.close();
        m_dm->UniContact.close();
        m_dm->UniMM.close();
        m_dm->UniPerInfo.close();   // left open by the chat pages
    }
}

bool TWeChatForm::eventFilter(QObject *watched, QEvent *e)
{
    const auto type = e->type();
    if (watched == m_MlSkinDatetimePicker1) {
        if (type == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // interpretText commits the typed text first, so the date applied is the one typed
                // rather than the last accepted value.
                m_MlSkinDatetimePicker1->interpretText();
                DatePicked(m_MlSkinDatetimePicker1->date());
            }
        } else if (type == QEvent::FocusOut) {
            // Focus going to the box's own calendar or to another program keeps the edit.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(e)->reason();
            // Any other focus loss puts the date currently in force back into the box.
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                ShowDateFilterInBox();
        }
        return false;   // the box handles everything itself (it is no drag area)
    }
    // The chat partner's picture shows the switch overlay too (the frame shows it for the
    // account picture).
    if (type == QEvent::Enter && (watched == m_youPerImg || watched == m_Image4)) {
        // Raised so the overlay sits above its sibling widgets in the head panel.
        m_qhyh_img->raise();
        m_qhyh_img->show();
    } else if (type == QEvent::MouseButtonRelease) {
        // A release on the partner's name or picture opens the header action and is consumed.
        if (watched == m_Label1 || watched == m_youPerImg || watched == m_Image4) {
            HeaderClicked();
            return true;
        }
        if (watched == m_Image1) {
            // The help label opens the branding's problem address.
            m_hooks.openLink(m_hooks.problemUrl);
            return true;
        }
    }
    // Everything else goes to the frame's filter.
    return AccountsForm::eventFilter(watched, e);
}

// ---- Friend list -------------------------------------------------------------------------

void TWeChatForm::CreatFrdList(int index)
{
    TWeChatPerson account;
    // An invalid index changes nothing on either page.
    if (!AccountAt(index, account))
        return;
    // Queued, not waited for: the list is read while the pages are still loading,
    // and the page calls keep their order.
    Chromium1()->RunJS(QStringLiteral("showloading()"));
    Chromium2()->RunJS(QStringLiteral("selchat()"));
    // The callback clears the chat shown for the previous account.
    ShowAccount(index, account, [this] { ClearShownChat(); });

    FriendListInput in{m_backpath, m_manifestMode, account, m_hooks.appEnName};
    const QString chatRecPath = ChatRecPathFor(m_backpath, m_hooks.appEnName, account.WUid);
    // Written on the user-interface thread and waited for, so later readers see the new path;
    // capturing by reference is valid because of the wait.
    RunOnUiThreadAndWait([this, &chatRecPath] { m_chatRecPath = chatRecPath; });
    ShowCachedAccountPicture(account.WUid);

    const FriendList list = BuildFriendList(*m_dm, in);
    // Any of the three failures closes both databases, shows the reason on the left page and skips
    // the recovery.
    if (list.status == FriendList::ChatDbFailed || list.status == FriendList::ContactDbFailed
        || list.status == FriendList::BadAccount) {
        m_dm->UniContact.close();
        m_dm->UniMM.close();
        // The empty state says why (instead of loading for ever); no recovery runs.
        Chromium1()->RunJSWait(JsCall(QStringLiteral("showerror"), FriendListErrorText(list.status)));
        return;
    }
    // The contact mark is stored both in the database module and in the window; the window copy is
    // set on the user-interface thread.
    m_dm->SetContactDbMark(list.contactDbMark);
    RunOnUiThreadAndWait([this, &list] { m_contactDbMark = list.contactDbMark; });

    if (list.status == FriendList::NoContacts) {
        Chromium1()->RunJSWait(QStringLiteral("nowechatmsg()"));
    } else {
        WriteLog(LogHint, QStringLiteral("[WeChat][CreatFrdList] while End"));
        // The clear is waited for, so the list script runs on an emptied page.
        Chromium1()->RunJSWait(QStringLiteral("clear()"));
        Chromium1()->RunJS(FriendListScript(list.entries));
        // Pictures missing from the list are downloaded in the background after the list script is
        // queued.
        PostDownloads(list.downloadJobs);
        WriteLog(LogHint, QStringLiteral("[WeChat][CreatFrdList] GetHeadPic End"));
    }
    m_dm->UniContact.close();
    m_dm->UniMM.close();

    // Waits recoveryDelayMs (2000 by default) after the list is shown, then starts the recovery of
    // this account.
    Delay(m_hooks.recoveryDelayMs);
    datarecbtnClick();
}

void TWeChatForm::datarecbtnClick()
{
    const ChatAccountContext c = AccountContext();
    // With no open account there is nothing to recover.
    if (c.wuid.isEmpty())
        return;
    // The worker gets its own copy of the hook, not a reference to m_hooks.
    auto recData = m_hooks.recData;
    const QString arg = JoinJobArg({c.backpath, c.wuid, QString::number(c.manifestMode)});
    JobGroup group;
    QPointer<QWidget> picker(PickerWindow());
    group.showBusy(picker, kBusyRecovery)
        .onWorker([recData](const QString &a) {
            const QStringList f = SplitJobArg(a);
            // The folder may hold "|"; the last two fields are the account and the kind.
            const int n = f.size();
            if (n < 3)
                return;
            // For folder "D:/a|b/", account "w1" and mode 2, the fields are
            // ["D:/a","b/","w1","2"], so n is 4. The folder is rejoined as "D:/a|b/", the account
            // is f[2] and the mode is 2.
            recData(f.mid(0, n - 2).join(QLatin1Char('|')), f.at(n - 2), f.at(n - 1).toInt());
        }, arg)
        .hideBusy(picker, kBusyRecovery);
    // Counted only on the user-interface thread: CreatFrdList starts it on its worker.
    const bool ui = IsUiThread();
    // m_busy is only touched on the user-interface thread.
    if (ui)
        ++m_busy;
    // The failure flag below is read after run() returns.
    group.run();
    if (ui)
        --m_busy;
    // Told once the busy window is gone (the recovery itself never shows a box).
    if (m_recCannotWrite.exchange(false)) {
        QPointer<TWeChatForm> self(this);
        // Posted, so the box is shown on the user-interface thread even when this method ran on
        // CreatFrdList's worker. exchange(false) makes each failure reported once.
        PostToUiThread([self] {
            if (self)
                self->ShowBox(kRecCannotWriteTitle, kRecCannotWriteText, 3);
        });
    }
}

// ---- Picture downloads -------------------------------------------------------------------

void TWeChatForm::PostDownloads(const QStringList &jobs)
{
    // Each job is handed to the postDownload hook in list order.
    for (const QString &job : jobs)
        m_hooks.postDownload(job);
}

void TWeChatForm::PictureDownloaded(int kind, const QString &key, const QString &fileUrl)
{
    // Both kinds go to the chat page (browser 2): kind 3 through "loadpic" and kind 5 through
    // "loadpic2". Any other kind is ignored.
    if (kind == 3)
        PostPictureCall(2, QStringLiteral("loadpic"), key, fileUrl, 500);
    else if (kind == 5)
        PostPictureCall(2, QStringLiteral("loadpic2"), key, fileUrl, 500);
}
