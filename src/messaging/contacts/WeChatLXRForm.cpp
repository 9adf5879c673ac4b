/*
 * Runs the contacts window on the account frame. When the left browser is created, it loads the
 * contact list page, asks the right browser for the account chooser and starts loading accounts.
 * CreatFrdList runs on a worker: it fills the left page and queues picture downloads, then on the
 * user-interface thread it starts the single-shot recovery timer and loads the card page.
 * Left-page commands open a card ("0…") or export ticked contacts ("1…"), and right-page command
 * 80 switches account. The list build writes the recovery path and contact database mark under the
 * frame's m_lock, the card reads them there, and a failed recovery write is reported through an
 * atomic flag read after the timer's job group.
 */
#include "messaging/contacts/WeChatLXRForm.h"

#include "backups/BackupList.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/WinColor.h"
#include "data/TDM.h"
#include "export/WexportForm.h"
#include "messaging/contacts/ContactCard.h"
#include "messaging/contacts/ContactList.h"
#include "messaging/contacts/ContactRecovery.h"
#include "messaging/contacts/ContactsExport.h"
#include "messaging/recovery/RecData.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor or FormClose only while it still points at
// that window, so an older window never clears a newer one's pointer; QPointer also turns null
// when the window is deleted.
QPointer<TWeChatLXRForm> WeChatLXRForm;

namespace {

// Busy-window kinds of this window's own job groups.
constexpr int kBusyRecovery = 5;
constexpr int kBusyExport = 8;

// The left browser always gets the list page; the right one gets the chooser until a list build
// asks for the card page.
const QString kLeftPage = QStringLiteral("frdlist_txl.html");
const QString kChooserPage = QStringLiteral("wechat.html");
const QString kCardPage = QStringLiteral("txlcon.html");

// Each label made here shows its text as plain text, so names read from a backup are never taken
// as rich-text markup; the object name lets the window's style sheet address it.
QLabel *label(QWidget *parent, const QString &name, const QString &text = {})
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The search picture at the left of the search edit: a magnifier.
QIcon searchIcon()
{
    // Drawn at 32×32: a ring in the box from 6 to 21 and a round-capped handle from its lower
    // right edge at 19,19 out to 26,26, grey on a transparent ground.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x99, 0x99, 0x99), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QRectF(6, 6, 15, 15));
    p.drawLine(QPointF(19, 19), QPointF(26, 26));
    return QIcon(pm);
}

} // namespace

// Registers itself as the open window, then makes the recovery timer single-shot and owned by the
// window, so each start fires once and stopping it in FormClose cancels a pending recovery; hooks
// are installed before the layout is built.
TWeChatLXRForm::TWeChatLXRForm(QWidget *owner, const QString &backpath, TDM *dm, BridgeFactory bridges)
    : AccountsForm(Setup{QStringLiteral("WeChatLXR"), PageCmdMsg::Contacts, 2, QString(), QString(), false, true}, 2,
                   owner, backpath, dm, std::move(bridges))
{
    setObjectName(QStringLiteral("WeChatLXRForm"));
    WeChatLXRForm = this;
    m_recTipTimer = new QTimer(this);
    m_recTipTimer->setObjectName(QStringLiteral("recTipTimer"));
    m_recTipTimer->setSingleShot(true);
    connect(m_recTipTimer, &QTimer::timeout, this, &TWeChatLXRForm::recTipTimerTimer);
    InstallDefaultHooks();
    BuildLayout();
}

TWeChatLXRForm::~TWeChatLXRForm()
{
    if (WeChatLXRForm == this)
        WeChatLXRForm = nullptr;
}

void TWeChatLXRForm::InstallDefaultHooks()
{
    InstallFrameHooks();
    // The recovery hook and the callbacks it hands to LxrRecData hold the window as a QPointer and
    // check it before use, so a job finishing after the window is gone touches nothing of it.
    QPointer<TWeChatLXRForm> self(this);
    m_hooks.appEnName = AppBranding().AppEnName;
    m_hooks.chooseFolder = [](QWidget *owner, const QString &start) { return PickExportFolder(owner, start); };
    // The recovery runs on the job group's worker while the window refuses to close, so the
    // window outlives it; its page calls and picture jobs go through this window.
    m_hooks.recData = [self](const QString &backpath, const QString &uid, int manifestMode) {
        if (!self)
            return;
        LxrRecHooks h;
        h.pageCalls = [self](const QString &script) {
            if (self)
                self->Chromium1()->RunJS(script);
        };
        h.postDownload = [self](const QString &job) {
            if (self)
                self->m_hooks.postDownload(job);
        };
        // The account's own id is the WYid of the person whose WUid matches uid; with no match it
        // stays empty, and with several matches the last one wins.
        QString own;
        for (const TWeChatPerson &p : self->WPer()) {
            if (p.WUid == uid)
                own = p.WYid;
        }
        const LxrRecResult r =
            LxrRecData({backpath, uid, manifestMode, self->m_hooks.appEnName, own}, h, self->m_dm);
        // self is checked again because LxrRecData runs long; the flag is atomic because it is set
        // here on the worker and read on the user-interface thread in recTipTimerTimer.
        if (r.outcome == LxrRecResult::RecFileFailed && self)
            self->m_recCannotWrite = true;
    };
}

void TWeChatLXRForm::BuildLayout()
{
    resize(976, 631);
    setStyleSheet(QStringLiteral(
        "#WeChatLXRForm { background: %1; font-family: \"微软雅黑\", \"Noto Sans CJK SC\"; font-size: 12px; }"
        "#leftPanel { background: %2; }"
        "#headPanel { border-bottom: 1px solid #d6d6d6; }"
        "#PerNameLabel { color: %3; font-size: 16px; }"
        "#Label1 { color: %4; font-size: 16px; }"
        "#SerPanel { background: %1; border-bottom: 1px solid #e2e2e2; }"
        "#muExportBtn { background: #1aad19; color: #ffffff; border: none; border-radius: 3px; }"
        "#muExportBtn:hover { background: #159b14; }"
        "#MlSkinSearchEdit1 { border: 1px solid #d0d0d0; border-radius: 3px; padding: 0 6px; background: #ffffff; }")
                      .arg(WinColor(16119285).name(), WinColor(15066340).name(), WinColor(4208694).name(),
                           WinColor(6710886).name()));

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Left: the account header above the contact list; hidden until a list was built.
    QVBoxLayout *left = BuildLeftPanel();
    m_PerHeadImage = label(m_headPanel, QStringLiteral("PerHeadImage"));
    m_PerHeadImage->setGeometry(12, 15, 48, 48);
    m_PerHeadImage->setScaledContents(true);
    // The switch overlay lies 2 pixels beyond the head picture on each side (10,13 52×52 over
    // 12,15 48×48) and stays hidden here.
    m_qhyh_img = label(m_headPanel, QStringLiteral("qhyh_img"), QStringLiteral("切换"));
    m_qhyh_img->setGeometry(10, 13, 52, 52);
    m_qhyh_img->setAlignment(Qt::AlignCenter);
    m_qhyh_img->setCursor(Qt::PointingHandCursor);
    m_qhyh_img->setToolTip(QStringLiteral("切换帐号"));
    m_qhyh_img->setStyleSheet(QStringLiteral("background: rgba(0,0,0,110); color: white; border-radius: 3px;"));
    m_qhyh_img->hide();
    m_PerNameLabel = label(m_headPanel, QStringLiteral("PerNameLabel"));
    m_PerNameLabel->setGeometry(71, 12, 244, 21);
    m_muExportBtn = new QPushButton(QStringLiteral("导出勾选的联系人"), m_headPanel);
    m_muExportBtn->setObjectName(QStringLiteral("muExportBtn"));
    m_muExportBtn->setGeometry(71, 39, 135, 25);
    m_muExportBtn->setCursor(Qt::PointingHandCursor);
    m_AllCheckBox = new QCheckBox(m_headPanel);
    m_AllCheckBox->setObjectName(QStringLiteral("AllCheckBox"));
    m_AllCheckBox->setToolTip(QStringLiteral("全选"));
    m_AllCheckBox->setGeometry(17, 81, 20, 20);
    m_MlSkinSearchEdit1 = new QLineEdit(m_headPanel);
    m_MlSkinSearchEdit1->setObjectName(QStringLiteral("MlSkinSearchEdit1"));
    m_MlSkinSearchEdit1->setGeometry(42, 76, 272, 26);
    m_MlSkinSearchEdit1->setPlaceholderText(QStringLiteral("查找昵称、备注、ID"));
    m_MlSkinSearchEdit1->addAction(searchIcon(), QLineEdit::LeadingPosition);
    m_searchClear = m_MlSkinSearchEdit1->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                                   QLineEdit::TrailingPosition);
    m_searchClear->setObjectName(QStringLiteral("MlSkinSearchEdit1Clear"));
    // Hidden at start, while the search edit is still empty.
    m_searchClear->setVisible(false);
    left->addWidget(m_headPanel);
    left->addWidget(CEFWindowParent1(), 1);
    root->addWidget(m_leftPanel);

    // Right: the title strip above the chooser or card page.
    m_Panel1 = NamedPanel(this, QStringLiteral("Panel1"));
    auto *right = new QVBoxLayout(m_Panel1);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    m_SerPanel = NamedPanel(m_Panel1, QStringLiteral("SerPanel"));
    m_SerPanel->setFixedHeight(57);
    m_SerPanel->hide();
    auto *ser = new QHBoxLayout(m_SerPanel);
    m_Label1 = label(m_SerPanel, QStringLiteral("Label1"), QStringLiteral("微信通讯录查看与恢复"));
    m_Label1->setAlignment(Qt::AlignCenter);
    ser->addWidget(m_Label1);
    m_movePanel = NamedPanel(m_Panel1, QStringLiteral("movePanel"));
    m_movePanel->setFixedHeight(26);
    right->addWidget(m_SerPanel);
    right->addWidget(m_movePanel);
    right->addWidget(CEFWindowParent2(), 1);
    root->addWidget(m_Panel1, 1);

    // Left-panel controls.
    ConnectLeftPanel();
    // The header, name label, title strip, its label and the move panel are handed to
    // BindDragArea; the buttons, edits and both browser parents are not.
    for (QWidget *w : {static_cast<QWidget *>(m_headPanel), static_cast<QWidget *>(m_PerNameLabel),
                       static_cast<QWidget *>(m_SerPanel), static_cast<QWidget *>(m_Label1),
                       static_cast<QWidget *>(m_movePanel)})
        BindDragArea(w);
}

QString TWeChatLXRForm::LxrRecPath() const
{
    QMutexLocker lock(&m_lock);
    return m_lxrRecPath;
}

QString TWeChatLXRForm::ContactDbMark() const
{
    QMutexLocker lock(&m_lock);
    return m_contactDbMark;
}

QString TWeChatLXRForm::CurrentUid() const
{
    QMutexLocker lock(&m_lock);
    const int i = m_wperIndex;
    // Bounds-checked under the lock, so an index of -1 before any account, or one past a shorter
    // list, gives an empty uid, which recTipTimerTimer treats as nothing to recover.
    return i >= 0 && i < m_wper.size() ? m_wper.at(i).WUid : QString();
}

// ---- Frame -------------------------------------------------------------------------------

void TWeChatLXRForm::LoadRightPage(const QString &page)
{
    // Marked before loading so a later BrowserCreatedMsg for the right browser does not replace
    // the requested page with the chooser.
    m_rightPageRequested = true;
    Chromium2()->LoadPage(TemplatePath() + page);
}

void TWeChatLXRForm::BrowserCreatedMsg(int browser)
{
    if (browser == 2) {
        // The list build may already have given the right browser its card page.
        if (!m_rightPageRequested)
            LoadRightPage(kChooserPage);
        return;
    }
    if (browser != 1)
        return;
    Chromium1()->LoadPage(TemplatePath() + kLeftPage);
    // The chooser page is asked for now, ahead of anything the account loading sends to
    // the right browser, even while that browser is still being created.
    if (!m_rightPageRequested)
        LoadRightPage(kChooserPage);
    StartLoadingAccounts();
}

void TWeChatLXRForm::JsDialogMsg(int browser, const QString &command)
{
    if (browser == 2) {
        HandleContactsPageCommand(command);
        return;
    }
    if (browser != 1 || command.isEmpty())
        return;
    // The first character picks the action and the rest is its argument: "0abc" opens the card of
    // item "abc", "1…" exports the ticked items, and any other first character is ignored.
    if (command.at(0) == QLatin1Char('0'))
        ShowContactCard(command.mid(1));
    else if (command.at(0) == QLatin1Char('1'))
        exportwechatlxr(command.mid(1));
}

void TWeChatLXRForm::FormClose()
{
    // Stopping the timer first keeps a pending recovery from being started on a closing window.
    m_recTipTimer->stop();
    AccountsForm::FormClose();
    if (WeChatLXRForm == this)
        WeChatLXRForm = nullptr;
}

// ---- Contact list ------------------------------------------------------------------------

void TWeChatLXRForm::CreatFrdList(int index)
{
    TWeChatPerson account;
    if (!AccountAt(index, account))
        return;
    // RunJSWait clears the left list and resets the right page before the new account is shown, so
    // the old account's entries cannot mix with the new ones.
    Chromium1()->RunJSWait(QStringLiteral("clear()"));
    Chromium2()->RunJSWait(QStringLiteral("selchat()"));
    ShowAccount(index, account);
    ShowCachedAccountPicture(account.WUid);

    const ContactList list =
        BuildContactList(*m_dm, {m_backpath, m_manifestMode, account.WUid, m_hooks.appEnName});
    {
        QMutexLocker lock(&m_lock);
        m_lxrRecPath = list.lxrRecPath;
        m_contactDbMark = list.contactDbMark;
    }
    // These three statuses return before picture downloads, the recovery timer and the card page;
    // an account with no contacts still goes on to all three.
    if (list.status == ContactList::ChatDbFailed || list.status == ContactList::ContactDbFailed
        || list.status == ContactList::BadAccount) {
        // The databases module logged why; the user sees that nothing could be read.
        Chromium1()->RunJS(JsCall(QStringLiteral("showEmpty"), QStringLiteral("无法读取该帐号的联系人数据")));
        return;
    }
    if (list.status == ContactList::NoContacts) {
        Chromium1()->RunJS(JsCall(QStringLiteral("showEmpty"), QStringLiteral("该帐号下没有联系人")));
    } else {
        Chromium1()->RunJS(ContactListScript(list.entries));
    }
    WriteLog(LogHint, QStringLiteral("[WeChatLXR][CreatFrdList] while End"));
    for (const QString &job : list.downloadJobs)
        m_hooks.postDownload(job);
    WriteLog(LogHint, QStringLiteral("[WeChatLXR][CreatFrdList] GetHeadPic End"));

    QPointer<TWeChatLXRForm> self(this);
    // The timer belongs to the user-interface thread and the right page is loaded from there, so
    // both steps run there; waiting keeps them ordered before this worker's job ends.
    RunOnUiThreadAndWait([self] {
        if (!self)
            return;
        self->m_recTipTimer->start(self->m_hooks.recoveryDelayMs);
        self->LoadRightPage(kCardPage);
    });
}

// ---- Card and commands -------------------------------------------------------------------

void TWeChatLXRForm::ShowContactCard(const QString &item)
{
    // The title strip is hidden while the card is worked out and shown again only after a card was
    // sent, so it stays hidden when the contact database cannot be opened.
    m_SerPanel->hide();
    const ContactItem parsed = ReadContactItem(item);
    QStringList noJobs;
    // The picture is looked up with a job list that is then thrown away, so showing a card never
    // queues downloads.
    const QString picture = ContactPicture(m_backpath, m_manifestMode, CurrentUid(), parsed.yid, {}, noJobs);
    const LiveContact live = LookUpContact(*m_dm, ContactDbMark(), parsed.yid);
    if (!live.opened)
        return; // the card stays as it was
    const ContactCard card = MakeContactCard(parsed, live, picture);
    Chromium2()->RunJS(JsCall(QStringLiteral("ShowTxlCon"), ContactCardJson(card)));
    Chromium2()->RunJS(QStringLiteral("ChangeStyleAddrCon(1);"));
    m_SerPanel->show();
}

void TWeChatLXRForm::HandleContactsPageCommand(const QString &text)
{
    // Only code 80 is acted on: "80|3" builds the list of account 3, "80" or "80|x" falls back to
    // account 0, and " 80 | 2 " works because both fields are trimmed.
    const QStringList f = text.split(QLatin1Char('|'));
    bool ok = false;
    const int code = f.value(0).trimmed().toInt(&ok);
    if (!ok || code != 80)
        return;
    int index = f.value(1).trimmed().toInt(&ok);
    if (!ok)
        index = 0;
    UIDListCreatFrdList(index);
}

// ---- Recovery and export -----------------------------------------------------------------

void TWeChatLXRForm::recTipTimerTimer()
{
    m_recTipTimer->stop();
    const QString uid = CurrentUid();
    if (uid.isEmpty())
        return;
    // The hook and the state are copied into the job so the worker reads nothing of the window
    // while it runs.
    auto recData = m_hooks.recData;
    const QString backpath = m_backpath;
    const int mode = m_manifestMode;
    // The flag read next was set by this group's recovery; exchange clears it as it reads, so each
    // failed write gives one message box.
    RunJobGroup(kBusyRecovery, [recData, backpath, uid, mode] { recData(backpath, uid, mode); });
    // Told once the busy window is gone (the recovery itself never shows a box).
    if (m_recCannotWrite.exchange(false))
        m_hooks.infoBox(kRecCannotWriteTitle, kRecCannotWriteText, QStringLiteral("知道了"), 3);
}

void TWeChatLXRForm::exportwechatlxr(const QString &items)
{
    // A whitespace-only selection counts as empty and gets a warning instead of a folder prompt;
    // an empty folder from ChooseFolder means nothing is written.
    if (items.trimmed().isEmpty()) {
        m_hooks.infoBox(QStringLiteral("警告"), QStringLiteral("请在左侧勾选！"), QStringLiteral("知道了"), 3);
        return;
    }
    const QString folder = ChooseFolder();
    if (folder.isEmpty())
        return;
    const QDateTime started = QDateTime::currentDateTime();
    ContactsExportResult result;
    // result is captured by reference and read right after RunJobGroup returns; the progress
    // callback reaches the busy window only through PostToUiThread, setting its bar's maximum to
    // the row count and its value to 0.
    RunJobGroup(kBusyExport, [&result, items, folder, started] {
        result = WriteContactsWorkbook(items, folder, started, [](int count) {
            PostToUiThread([count] {
                if (TMsgForm *busy = BusyForm()) {
                    busy->MlSkinProgressBar3->setMaximum(count);
                    busy->MlSkinProgressBar3->setValue(0);
                }
            });
        });
    });
    if (result.ok)
        m_hooks.infoBox(QStringLiteral("成功！"),
                        QStringLiteral("已经导出 %1 个联系人到：\n").arg(result.rows) + QDir::toNativeSeparators(result.path),
                        QStringLiteral("知道了"), 2);
    else
        m_hooks.infoBox(QStringLiteral("失败了!"),
                        QStringLiteral("联系人导出失败：") + result.error + QStringLiteral("\n失败原因已写入日志。"),
                        QStringLiteral("知道了"), 1);
}
