#include "messaging/contacts/WeChatLXRForm.h"

#include "backups/BackupList.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/Images.h"
#include "common/WebFetch.h"
#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/SafeFiles.h"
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
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

QPointer<TWeChatLXRForm> WeChatLXRForm;

namespace {

// Busy-window kinds of this window.
constexpr int kBusyAccounts = 4;
constexpr int kBusyRecovery = 5;
constexpr int kBusyExport = 8;

const QString kLeftPage = QStringLiteral("frdlist_txl.html");
const QString kChooserPage = QStringLiteral("wechat.html");
const QString kCardPage = QStringLiteral("txlcon.html");

QFrame *panel(QWidget *parent, const QString &name)
{
    auto *f = new QFrame(parent);
    f->setObjectName(name);
    return f;
}

QLabel *label(QWidget *parent, const QString &name, const QString &text = {})
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

void showPicture(QLabel *target, const QString &path)
{
    QImage img = path.isEmpty() ? QImage() : LoadGraphic(path);
    if (img.isNull())
        img = LoadGraphic(TemplatePath() + QStringLiteral("img/dpic.png"));
    target->setPixmap(QPixmap::fromImage(img));
}

// The search picture at the left of the search edit: a magnifier.
QIcon searchIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x99, 0x99, 0x99), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QRectF(6, 6, 15, 15));
    p.drawLine(QPointF(19, 19), QPointF(26, 26));
    return QIcon(pm);
}

QString pageCall(const QString &fn, const QString &a, const QString &b)
{
    return fn + QLatin1Char('(') + JsString(a) + QLatin1Char(',') + JsString(b) + QLatin1Char(')');
}

} // namespace

TWeChatLXRForm::TWeChatLXRForm(QWidget *owner, const QString &backpath, TDM *dm, BridgeFactory bridges)
    : BrowserForm(Setup{QStringLiteral("WeChatLXR"), PageCmdMsg::Contacts, 2, QString(), QString(), false, true},
                  owner, std::move(bridges))
    , m_backpath(backpath)
    , m_dm(dm ? dm : DM)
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
    QPointer<TWeChatLXRForm> self(this);
    m_hooks.appEnName = AppBranding().AppEnName;
    m_hooks.openAccountPicker = [](const AccountPickerOpener &opener) -> QWidget * {
        return new TuidlistForm(opener);
    };
    m_hooks.infoBox = [self](const QString &title, const QString &text, const QString &button, int style) {
        ShowInfoBox(title, text, button, self ? self->PickerWindow() : nullptr, style);
    };
    m_hooks.chooseFolder = [](QWidget *owner, const QString &start) { return PickExportFolder(owner, start); };
    m_hooks.postDownload = [self](const QString &job) {
        PostBlockingJob(QStringLiteral("[WeChatLXR][DoDownlodImage]"), [self](const QString &arg) {
            if (self)
                self->DoDownlodImage(arg);
        }, job);
    };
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
        QString own;
        for (const TWeChatPerson &p : self->WPer()) {
            if (p.WUid == uid)
                own = p.WYid;
        }
        const LxrRecResult r =
            LxrRecData({backpath, uid, manifestMode, self->m_hooks.appEnName, own}, h, self->m_dm);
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
    m_leftPanel = panel(this, QStringLiteral("leftPanel"));
    m_leftPanel->setFixedWidth(326);
    m_leftPanel->hide();
    auto *left = new QVBoxLayout(m_leftPanel);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);

    m_headPanel = panel(m_leftPanel, QStringLiteral("headPanel"));
    m_headPanel->setFixedHeight(113);
    m_PerHeadImage = label(m_headPanel, QStringLiteral("PerHeadImage"));
    m_PerHeadImage->setGeometry(12, 15, 48, 48);
    m_PerHeadImage->setScaledContents(true);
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
    m_searchClear->setVisible(false);
    left->addWidget(m_headPanel);
    left->addWidget(CEFWindowParent1(), 1);
    root->addWidget(m_leftPanel);

    // Right: the title strip above the chooser or card page.
    m_Panel1 = panel(this, QStringLiteral("Panel1"));
    auto *right = new QVBoxLayout(m_Panel1);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    m_SerPanel = panel(m_Panel1, QStringLiteral("SerPanel"));
    m_SerPanel->setFixedHeight(57);
    m_SerPanel->hide();
    auto *ser = new QHBoxLayout(m_SerPanel);
    m_Label1 = label(m_SerPanel, QStringLiteral("Label1"), QStringLiteral("微信通讯录查看与恢复"));
    m_Label1->setAlignment(Qt::AlignCenter);
    ser->addWidget(m_Label1);
    m_movePanel = panel(m_Panel1, QStringLiteral("movePanel"));
    m_movePanel->setFixedHeight(26);
    right->addWidget(m_SerPanel);
    right->addWidget(m_movePanel);
    right->addWidget(CEFWindowParent2(), 1);
    root->addWidget(m_Panel1, 1);

    // Left-panel controls.
    connect(m_AllCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        Chromium1()->RunJS(on ? QStringLiteral("multiexpAll(true)") : QStringLiteral("multiexpAll(false)"));
    });
    connect(m_MlSkinSearchEdit1, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!text.isEmpty())
            m_searchClear->setVisible(true);
        Chromium1()->RunJS(JsCall(QStringLiteral("ser"), text.trimmed()));
    });
    connect(m_searchClear, &QAction::triggered, this, [this] {
        m_MlSkinSearchEdit1->blockSignals(true);
        m_MlSkinSearchEdit1->clear();
        m_MlSkinSearchEdit1->blockSignals(false);
        m_searchClear->setVisible(false);
        Chromium1()->RunJS(JsCall(QStringLiteral("ser"), QString()));
    });
    connect(m_muExportBtn, &QPushButton::clicked, this,
            [this] { Chromium1()->RunJS(QStringLiteral("getcheckvalue()")); });
    m_PerHeadImage->installEventFilter(this);
    m_qhyh_img->installEventFilter(this);
    for (QWidget *w : {static_cast<QWidget *>(m_headPanel), static_cast<QWidget *>(m_PerNameLabel),
                       static_cast<QWidget *>(m_SerPanel), static_cast<QWidget *>(m_Label1),
                       static_cast<QWidget *>(m_movePanel)})
        BindDragArea(w);
    showPicture(m_PerHeadImage, {});
}

QWidget *TWeChatLXRForm::PickerWindow()
{
    QWidget *w = window();
    return w == this ? nullptr : w;
}

QList<TWeChatPerson> TWeChatLXRForm::WPer() const
{
    QMutexLocker lock(&m_lock);
    return m_wper;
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
    return i >= 0 && i < m_wper.size() ? m_wper.at(i).WUid : QString();
}

// ---- Frame -------------------------------------------------------------------------------

void TWeChatLXRForm::LoadRightPage(const QString &page)
{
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
    QPointer<TWeChatLXRForm> self(this);
    RunJobGroup(kBusyAccounts, [self] {
        if (self)
            self->LoadAccounts();
    });
}

void TWeChatLXRForm::RunJobGroup(int busyKind, const std::function<void()> &work)
{
    ++m_busy;
    RunBusyJobGroup(PickerWindow(), busyKind, [work](const QString &) { work(); });
    --m_busy;
}

void TWeChatLXRForm::JsDialogMsg(int browser, const QString &command)
{
    if (browser == 2) {
        HandleContactsPageCommand(command);
        return;
    }
    if (browser != 1 || command.isEmpty())
        return;
    if (command.at(0) == QLatin1Char('0'))
        ShowContactCard(command.mid(1));
    else if (command.at(0) == QLatin1Char('1'))
        exportwechatlxr(command.mid(1));
}

bool TWeChatLXRForm::FormCloseQuery()
{
    // A running job group still uses this window; the close is asked again later.
    return m_busy == 0;
}

void TWeChatLXRForm::FormClose()
{
    m_recTipTimer->stop();
    if (QWidget *picker = PickerWindow())
        QMetaObject::invokeMethod(picker, &QWidget::close, Qt::QueuedConnection);
    if (WeChatLXRForm == this)
        WeChatLXRForm = nullptr;
}

bool TWeChatLXRForm::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_PerHeadImage && (e->type() == QEvent::Enter || e->type() == QEvent::MouseMove)) {
        m_qhyh_img->raise();
        m_qhyh_img->show();
    } else if (watched == m_qhyh_img && e->type() == QEvent::Leave) {
        m_qhyh_img->hide();
    } else if (watched == m_qhyh_img && e->type() == QEvent::MouseButtonRelease) {
        SwitchOverlayClicked();
        return true;
    }
    return BrowserForm::eventFilter(watched, e);
}

// ---- Accounts and contact list -----------------------------------------------------------

void TWeChatLXRForm::LoadAccounts()
{
    const AccountList accounts = LoadAccountList(m_backpath, m_dm);
    if (accounts.manifestMode != 0)
        m_manifestMode = accounts.manifestMode;
    if (!accounts.found) {
        Chromium2()->RunJSWait(QStringLiteral("nowechat()"));
        return;
    }
    {
        QMutexLocker lock(&m_lock);
        m_wper = accounts.people;
    }
    m_wperIndex = 0;
    for (const QString &job : accounts.downloadJobs)
        m_hooks.postDownload(job);
    if (accounts.people.size() == 1)
        CreatFrdList(0);
    else
        Chromium2()->RunJSWait(QStringLiteral("CreatUidFirst(") + JsString(AccountChooserJson(accounts.people))
                               + QStringLiteral(",2)"));
}

void TWeChatLXRForm::UIDListCreatFrdList(int index)
{
    QPointer<TWeChatLXRForm> self(this);
    RunJobGroup(kBusyAccounts, [self, index] {
        if (self)
            self->CreatFrdList(index);
    });
}

void TWeChatLXRForm::CreatFrdList(int index)
{
    TWeChatPerson account;
    {
        QMutexLocker lock(&m_lock);
        if (index < 0 || index >= m_wper.size()) {
            WriteLog(LogError, QStringLiteral("[WeChat][CreatFrdList] 超过WPer索引！"));
            return;
        }
        account = m_wper.at(index);
    }
    Chromium1()->RunJSWait(QStringLiteral("clear()"));
    Chromium2()->RunJSWait(QStringLiteral("selchat()"));
    m_wperIndex = index;
    RunOnUiThreadAndWait([this, &account] {
        m_AllCheckBox->blockSignals(true);
        m_AllCheckBox->setChecked(false);
        m_AllCheckBox->blockSignals(false);
        m_SerPanel->hide();
        m_leftPanel->show();
        m_movePanel->hide();
        m_PerNameLabel->setText(account.WName);
    });

    MakeFolders(HeadTmpFolder(m_backpath));
    const QString own = AccountPictureCache(m_backpath, account.WUid);
    if (!own.isEmpty() && CheckBackupFile(own, ReadCap::kPicture)) {
        QPointer<TWeChatLXRForm> self(this);
        PostToUiThread([self, own] {
            if (self)
                self->ShowAccountPicture(own);
        });
    } else {
        RunOnUiThreadAndWait([this] { ShowAccountPicture({}); });
    }

    const ContactList list =
        BuildContactList(*m_dm, {m_backpath, m_manifestMode, account.WUid, m_hooks.appEnName});
    {
        QMutexLocker lock(&m_lock);
        m_lxrRecPath = list.lxrRecPath;
        m_contactDbMark = list.contactDbMark;
    }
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
    RunOnUiThreadAndWait([self] {
        if (!self)
            return;
        self->m_recTipTimer->start(self->m_hooks.recoveryDelayMs);
        self->LoadRightPage(kCardPage);
    });
}

void TWeChatLXRForm::ShowAccountPicture(const QString &path)
{
    showPicture(m_PerHeadImage, path);
}

// ---- Card, commands, account switch ------------------------------------------------------

void TWeChatLXRForm::ShowContactCard(const QString &item)
{
    m_SerPanel->hide();
    const ContactItem parsed = ReadContactItem(item);
    QStringList noJobs;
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

void TWeChatLXRForm::SwitchOverlayClicked()
{
    const int count = WPer().size();
    if (count < 2) {
        m_hooks.infoBox(QStringLiteral("有问题"), QStringLiteral("当前只有 1 个帐号！"), QStringLiteral("知道了"), 0);
        return;
    }
    // The click that took the focus from an open picker does not open it again.
    if (uidlistForm) {
        uidlistForm = nullptr;
        return;
    }
    QPointer<TWeChatLXRForm> self(this);
    AccountPickerOpener opener;
    opener.window = this;
    opener.tag = 2;
    opener.nowIndex = m_wperIndex;
    opener.accounts = [self] { return self ? self->WPer() : QList<TWeChatPerson>(); };
    opener.choose = [self](int index) {
        if (self)
            self->UIDListCreatFrdList(index);
    };
    QWidget *picker = m_hooks.openAccountPicker(opener);
    if (picker)
        ShowAccountPicker(picker, m_PerHeadImage, count);
}

// ---- Pictures ------------------------------------------------------------------------------

void TWeChatLXRForm::DoDownlodImage(const QString &job)
{
    PictureJob j;
    if (!ReadPictureJob(job, m_backpath, QStringLiteral("[WeChatLXR][DoDownlodImage]"), j))
        return;
    const QString &path = j.path, &key = j.key;
    const int kind = j.kind;
    if (!DownloadPicture(j.url, path) || kind == 4)
        return;
    const QString fileUrl = FileUrl(path);
    QPointer<TWeChatLXRForm> self(this);
    if (kind == 1) {
        PostToUiThread([self, key, fileUrl] {
            if (self)
                self->Chromium1()->RunJS(pageCall(QStringLiteral("loadpic"), key, fileUrl));
        }, 500);
    } else if (kind == 2) {
        PostToUiThread([self, key, path, fileUrl] {
            if (!self)
                return;
            bool ok = false;
            int i = key.toInt(&ok);
            if (!ok)
                i = 0;
            {
                QMutexLocker lock(&self->m_lock);
                if (i >= 0 && i < self->m_wper.size())
                    self->m_wper[i].WSlogo_s = fileUrl;
            }
            if (i == self->m_wperIndex)
                self->ShowAccountPicture(path);
            PostToUiThread([self, key, fileUrl] {
                if (self)
                    self->Chromium2()->RunJS(pageCall(QStringLiteral("loadpic"), key, fileUrl));
            }, 1000);
        });
    }
}

// ---- Recovery and export -----------------------------------------------------------------

void TWeChatLXRForm::recTipTimerTimer()
{
    m_recTipTimer->stop();
    const QString uid = CurrentUid();
    if (uid.isEmpty())
        return;
    auto recData = m_hooks.recData;
    const QString backpath = m_backpath;
    const int mode = m_manifestMode;
    RunJobGroup(kBusyRecovery, [recData, backpath, uid, mode] { recData(backpath, uid, mode); });
    // Told once the busy window is gone (the recovery itself never shows a box).
    if (m_recCannotWrite.exchange(false))
        m_hooks.infoBox(kRecCannotWriteTitle, kRecCannotWriteText, QStringLiteral("知道了"), 3);
}

void TWeChatLXRForm::exportwechatlxr(const QString &items)
{
    if (items.trimmed().isEmpty()) {
        m_hooks.infoBox(QStringLiteral("警告"), QStringLiteral("请在左侧勾选！"), QStringLiteral("知道了"), 3);
        return;
    }
    const QString start = AppIni ? AppIni->readString(kIniSection, QStringLiteral("RecentExportPath"), GetDocDir())
                                 : GetDocDir();
    const QString folder = m_hooks.chooseFolder(PickerWindow(), start);
    if (folder.isEmpty())
        return;
    const QDateTime started = QDateTime::currentDateTime();
    ContactsExportResult result;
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
