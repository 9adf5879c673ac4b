/*
 * Runs the account part of a browser-based form: it loads the accounts found in a backup, shows
 * the chosen account's name and picture in a left panel, and lets the user switch accounts through
 * a picker. Loading and list building run as busy job groups, and their interface steps go through
 * RunOnUiThreadAndWait or PostToUiThread, with a QPointer check so a closed form is not touched.
 * The account list m_wper is shared between threads under m_lock. Downloaded pictures are handed
 * to page scripts in one of two browsers.
 */
#include "messaging/AccountsForm.h"

#include "common/AppState.h"
#include "common/Files.h"
#include "common/Images.h"
#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/SafeFiles.h"
#include "common/WebFetch.h"
#include "data/TDM.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Busy-window kind of the account loading and list building.
constexpr int kBusyAccounts = 4;

// A null label is skipped. An empty path, or a file that does not load as an image, falls back to
// the template's default picture.
void showPicture(QLabel *target, const QString &path)
{
    if (!target)
        return;
    QImage img = path.isEmpty() ? QImage() : LoadGraphic(path);
    if (img.isNull())
        img = LoadGraphic(TemplatePath() + QStringLiteral("img/dpic.png"));
    target->setPixmap(QPixmap::fromImage(img));
}

// Builds a script call with two quoted string arguments; e.g. loadpic with a key and a file URL
// gives loadpic(key, url), each passed through JsString.
QString pageCall(const QString &fn, const QString &a, const QString &b)
{
    return fn + QLatin1Char('(') + JsString(a) + QLatin1Char(',') + JsString(b) + QLatin1Char(')');
}

} // namespace

// A null dm falls back to the global DM. The log tag wraps the setup's tag in brackets; e.g.
// WeChat gives [WeChat].
AccountsForm::AccountsForm(const Setup &setup, int tag, QWidget *owner, const QString &backpath, TDM *dm,
                           BridgeFactory bridges)
    : BrowserForm(setup, owner, std::move(bridges))
    , m_backpath(backpath)
    , m_dm(dm ? dm : DM)
    , m_tag(tag)
    , m_logTag(QLatin1Char('[') + setup.tag + QLatin1Char(']'))
{
}

// The hooks are shared through FrameHooks(). Those that reach back to the form hold only a
// QPointer, and the download hook copies backpath and the tag so a job can outlive the form.
void AccountsForm::InstallFrameHooks()
{
    AccountsFormHooks &hooks = FrameHooks();
    QPointer<AccountsForm> self(this);
    hooks.openAccountPicker = [](const AccountPickerOpener &opener) -> QWidget * {
        return new TuidlistForm(opener);
    };
    hooks.infoBox = [self](const QString &title, const QString &text, const QString &button, int style) {
        ShowInfoBox(title, text, button, self ? self->PickerWindow() : nullptr, style);
    };
    hooks.postDownload = [self, backpath = m_backpath, tag = m_logTag](const QString &job) {
        PostBlockingJob(tag + QStringLiteral("[DoDownlodImage]"), [self, backpath, tag](const QString &arg) {
            DoDownlodImage(self, backpath, tag, arg);
        }, job);
    };
}

// Returns the top-level window only when the form sits inside another widget. A form that is its
// own window gives nullptr, so dialogs and busy windows then get no parent.
QWidget *AccountsForm::PickerWindow()
{
    QWidget *w = window();
    return w == this ? nullptr : w;
}

// Returns a copy taken under the lock, so callers on other threads do not read the list while it
// is replaced or updated.
QList<TWeChatPerson> AccountsForm::WPer() const
{
    QMutexLocker lock(&m_lock);
    return m_wper;
}

// Starts from the last export folder stored in the settings, or the documents folder when there
// are no settings.
QString AccountsForm::ChooseFolder()
{
    const QString start = AppIni ? AppIni->readString(kIniSection, QStringLiteral("RecentExportPath"), GetDocDir())
                                 : GetDocDir();
    return FrameHooks().chooseFolder(PickerWindow(), start);
}

// ---- Left panel --------------------------------------------------------------------------

QFrame *AccountsForm::NamedPanel(QWidget *parent, const QString &name)
{
    auto *f = new QFrame(parent);
    f->setObjectName(name);
    return f;
}

// Builds the fixed-width left panel, hidden until an account is shown, and a fixed-height head
// panel inside it. The returned layout belongs to the left panel.
QVBoxLayout *AccountsForm::BuildLeftPanel()
{
    m_leftPanel = NamedPanel(this, QStringLiteral("leftPanel"));
    m_leftPanel->setFixedWidth(326);
    m_leftPanel->hide();
    auto *left = new QVBoxLayout(m_leftPanel);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);

    m_headPanel = NamedPanel(m_leftPanel, QStringLiteral("headPanel"));
    m_headPanel->setFixedHeight(113);
    return left;
}

// Expects the panel's widgets to exist already. It wires select-all, search and export to scripts
// in the first browser, and filters the two images' events so eventFilter can drive the switch
// overlay.
void AccountsForm::ConnectLeftPanel()
{
    connect(m_AllCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        Chromium1()->RunJS(on ? QStringLiteral("multiexpAll(true)") : QStringLiteral("multiexpAll(false)"));
    });
    connect(m_MlSkinSearchEdit1, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchClear->setVisible(!text.isEmpty());
        // Each edit runs the page search with the trimmed text; the clear action is visible only
        // while there is text.
        Chromium1()->RunJS(JsCall(QStringLiteral("ser"), text.trimmed()));
    });
    connect(m_searchClear, &QAction::triggered, m_MlSkinSearchEdit1, &QLineEdit::clear);
    connect(m_muExportBtn, &QPushButton::clicked, this, [this] { Chromium1()->RunJS(QStringLiteral("getcheckvalue()")); });
    m_PerHeadImage->installEventFilter(this);
    m_qhyh_img->installEventFilter(this);
    // Starts with the default picture until an account is shown.
    ShowAccountPicture({});
}

void AccountsForm::ShowAccountPicture(const QString &path)
{
    showPicture(m_PerHeadImage, path);
}

// ---- Frame -------------------------------------------------------------------------------

void AccountsForm::StartLoadingAccounts()
{
    QPointer<AccountsForm> self(this);
    RunJobGroup(kBusyAccounts, [self] {
        if (self)
            self->LoadAccounts();
    });
}

// m_busy counts the groups in progress around RunBusyJobGroup; FormCloseQuery allows closing only
// while the count is zero.
void AccountsForm::RunJobGroup(int busyKind, const std::function<void()> &work)
{
    ++m_busy;
    RunBusyJobGroup(PickerWindow(), busyKind, [work](const QString &) { work(); });
    --m_busy;
}

bool AccountsForm::FormCloseQuery()
{
    // A running job group still uses this window; the close is asked again later.
    return m_busy == 0;
}

void AccountsForm::FormClose()
{
    // The close is queued, so the picker closes after the current event has finished.
    if (QWidget *picker = PickerWindow())
        QMetaObject::invokeMethod(picker, &QWidget::close, Qt::QueuedConnection);
}

bool AccountsForm::eventFilter(QObject *watched, QEvent *e)
{
    // Hovering the head picture raises the overlay above it; leaving the overlay hides it again.
    if (watched == m_PerHeadImage && (e->type() == QEvent::Enter || e->type() == QEvent::MouseMove)) {
        m_qhyh_img->raise();
        m_qhyh_img->show();
    } else if (watched == m_qhyh_img && e->type() == QEvent::Leave) {
        m_qhyh_img->hide();
    } else if (watched == m_qhyh_img && e->type() == QEvent::MouseButtonRelease) {
        SwitchOverlayClicked();
        return true;
    } else if (watched == m_qhyh_img && e->type() == QEvent::MouseButtonPress) {
        // The press of that click, not the frame's drag: under a window manager the drag
        // is the manager's window move, whose grab of the pointer and keyboard takes the
        // release away or closes the picker that the release opened.
        return true;
    }
    return BrowserForm::eventFilter(watched, e);
}

void AccountsForm::SwitchOverlayClicked()
{
    // With fewer than two accounts, only an info box is shown.
    const int count = WPer().size();
    if (count < 2) {
        FrameHooks().infoBox(QStringLiteral("有问题"), QStringLiteral("当前只有 1 个帐号！"), QStringLiteral("知道了"), 0);
        return;
    }
    // The click that took the focus from an open picker does not open it again.
    if (m_accountPicker) {
        // An opened picker is remembered in m_accountPicker; the next click clears it instead of
        // opening another.
        m_accountPicker = nullptr;
        return;
    }
    QPointer<AccountsForm> self(this);
    AccountPickerOpener opener;
    opener.window = this;
    opener.tag = m_tag;
    opener.nowIndex = m_wperIndex;
    // The picker reads accounts and reports its choice through the QPointer, so once the form is
    // gone it gets an empty list and its choice does nothing.
    opener.accounts = [self] { return self ? self->WPer() : QList<TWeChatPerson>(); };
    opener.choose = [self](int index) {
        if (self)
            self->UIDListCreatFrdList(index);
    };
    QWidget *picker = FrameHooks().openAccountPicker(opener);
    // The hook may give no picker; nothing is remembered then.
    if (!picker)
        return;
    m_accountPicker = picker;
    ShowAccountPicker(picker, m_PerHeadImage, count);
}

// ---- Accounts ----------------------------------------------------------------------------

void AccountsForm::LoadAccounts()
{
    // A manifest mode of 0 keeps the mode already known. When no accounts are found, the second
    // browser shows its no-account page and the list is left unchanged.
    const AccountList accounts = LoadAccountList(m_backpath, m_dm);
    if (accounts.manifestMode != 0)
        m_manifestMode = accounts.manifestMode;
    if (!accounts.found) {
        Chromium2()->RunJSWait(QStringLiteral("nowechat()"));
        return;
    }
    {
        QMutexLocker lock(&m_lock);
        // The list is replaced under the lock, and the index is reset to the first account before
        // picture jobs are posted, so PictureArrived matches their indices against the new list.
        m_wper = accounts.people;
    }
    m_wperIndex = 0;
    for (const QString &job : accounts.downloadJobs)
        FrameHooks().postDownload(job);
    // A single account is shown at once. Several accounts go to the page as a chooser; e.g. three
    // accounts give CreatUidFirst with their JSON and the form's tag.
    if (accounts.people.size() == 1)
        CreatFrdList(0);
    else
        Chromium2()->RunJSWait(QStringLiteral("CreatUidFirst(") + JsString(AccountChooserJson(accounts.people))
                               + QLatin1Char(',') + QString::number(m_tag) + QLatin1Char(')'));
}

// A choice from the picker rebuilds the list in its own job group, so the busy window shows and
// closing waits until it ends.
void AccountsForm::UIDListCreatFrdList(int index)
{
    QPointer<AccountsForm> self(this);
    RunJobGroup(kBusyAccounts, [self, index] {
        if (self)
            self->CreatFrdList(index);
    });
}

// Copies one account under the lock; an index outside the list is logged and returns false.
bool AccountsForm::AccountAt(int index, TWeChatPerson &account) const
{
    QMutexLocker lock(&m_lock);
    if (index < 0 || index >= m_wper.size()) {
        WriteLog(LogError, QStringLiteral("[WeChat][CreatFrdList] 超过WPer索引！"));
        return false;
    }
    account = m_wper.at(index);
    return true;
}

// The UI step runs on the interface thread and this call waits for it, which is why account and
// alsoOnUi can be captured by reference.
void AccountsForm::ShowAccount(int index, const TWeChatPerson &account, const std::function<void()> &alsoOnUi)
{
    m_wperIndex = index;
    RunOnUiThreadAndWait([this, &account, &alsoOnUi] {
        // The box is unchecked with its signals blocked, so the page is not told to uncheck
        // everything.
        m_AllCheckBox->blockSignals(true);
        m_AllCheckBox->setChecked(false);
        m_AllCheckBox->blockSignals(false);
        m_SerPanel->hide();
        m_leftPanel->show();
        m_movePanel->hide();
        m_PerNameLabel->setText(account.WName);
        if (alsoOnUi)
            alsoOnUi();
    });
}

// A cached picture that passes CheckBackupFile is shown later through a posted call. Otherwise the
// default picture is shown before this returns.
void AccountsForm::ShowCachedAccountPicture(const QString &uid)
{
    MakeFolders(HeadTmpFolder(m_backpath));
    const QString own = AccountPictureCache(m_backpath, uid);
    if (!own.isEmpty() && CheckBackupFile(own, ReadCap::kPicture)) {
        QPointer<AccountsForm> self(this);
        PostToUiThread([self, own] {
            if (self)
                self->ShowAccountPicture(own);
        });
    } else {
        RunOnUiThreadAndWait([this] { ShowAccountPicture({}); });
    }
}

// ---- Pictures ----------------------------------------------------------------------------

void AccountsForm::DoDownlodImage(const QPointer<AccountsForm> &self, const QString &backpath, const QString &logTag,
                                  const QString &job)
{
    // The window may close while the picture downloads: this runs on what it was given, and
    // only the user-interface thread looks at the window, once it knows the window is there.
    PictureJob j;
    // A job that cannot be read, or a download that fails, ends without a report and leaves the
    // current picture.
    if (!ReadPictureJob(job, backpath, logTag + QStringLiteral("[DoDownlodImage]"), j))
        return;
    if (!DownloadPicture(j.url, j.path))
        return;
    // The file URL is made here, away from the form, and the job data is copied into the posted
    // call.
    PostToUiThread([self, j, fileUrl = FileUrl(j.path)] {
        if (self)
            self->PictureArrived(j.kind, j.key, j.path, fileUrl);
    });
}

// Kind 1 goes to the first browser after 500 ms. Kind 2 is an account picture whose key is the
// account index: its URL is stored under the lock, the left panel updates if that account is
// shown, and the second browser gets it after 1000 ms. Other kinds go to PictureDownloaded.
void AccountsForm::PictureArrived(int kind, const QString &key, const QString &path, const QString &fileUrl)
{
    switch (kind) {
    case 1:
        PostPictureCall(1, QStringLiteral("loadpic"), key, fileUrl, 500);
        break;
    case 2: {
        const int i = key.toInt();
        {
            QMutexLocker lock(&m_lock);
            if (i >= 0 && i < m_wper.size())
                m_wper[i].WSlogo_s = fileUrl;
        }
        if (i == m_wperIndex)
            ShowAccountPicture(path);
        PostPictureCall(2, QStringLiteral("loadpic"), key, fileUrl, 1000);
        break;
    }
    default:
        PictureDownloaded(kind, key, fileUrl);
        break;
    }
}

// Does nothing here, so pictures of other kinds end at this point.
void AccountsForm::PictureDownloaded(int, const QString &, const QString &)
{
}

// Runs the script call in the given browser after delayMs on the interface thread, and skips it if
// the form is gone by then.
void AccountsForm::PostPictureCall(int browser, const QString &function, const QString &key, const QString &fileUrl,
                                   int delayMs)
{
    QPointer<AccountsForm> self(this);
    PostToUiThread([self, browser, function, key, fileUrl] {
        if (self)
            self->Browser(browser)->RunJS(pageCall(function, key, fileUrl));
    }, delayMs);
}
