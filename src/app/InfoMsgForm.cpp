/*
 * Builds and runs the update and debug-information window. InfoMsgModeFor turns the window's Tag
 * and exemption list (ext) into captions, a title picture and one action per button; ApplyMode
 * shows that view, and each click recomputes it and passes the action to run. A Download action
 * goes to DFile, which posts the transfer to the blocking pool and shares a cancel flag with it.
 * Throttled progress and the final result come back through PostToUiThread, guarded by a QPointer
 * so that a closed window is never touched. Closing or destroying the window sets the flag, and
 * the worker then removes whatever it left behind.
 */
#include "app/InfoMsgForm.h"

#include "app/UpdateRequest.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/PageBridge.h"
#include "common/TextUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <atomic>

// Set by DFile before the transfer starts and read again by downloadFinished, so it always names
// the file of the latest attempt.
QString UpdateFileName;
// Set by the constructor; because it is a QPointer it becomes null once the window is destroyed,
// which is how the openers tell whether a window is still open.
QPointer<TInfoMsgForm> InfoMsgForm;

namespace {

const QString kGoUpdate = QStringLiteral("前往更新");
const QString kUpdateNow = QStringLiteral("立即更新");
const QString kCloseWindow = QStringLiteral("关闭窗口");
const QString kCloseProgram = QStringLiteral("关闭程序");
const QColor kGreen(0, 128, 0);   // 32768
const QColor kRed(255, 0, 0);     // 255

// True unless ext contains this build's version code enclosed in bars, for example "|v|" where v
// is that code. An ext without that marker, including an empty one, forces the update.
bool forced(const QString &ext)
{
    return !ext.contains(QLatin1Char('|') + kAppVerText + QLatin1Char('|'));
}

// The three title pictures, drawn across the window's 65-pixel title area.
QPixmap drawTitlePicture(const QString &name, int width, int height)
{
    QColor from(0x3F, 0x9B, 0xE8), to(0x00, 0x7A, 0xCC);
    QString text = QStringLiteral("发现新版本");
    if (name == QLatin1String("tit_update_qz")) {
        from = QColor(0xF5, 0x8B, 0x3C);
        to = QColor(0xD9, 0x4B, 0x2B);
        text = QStringLiteral("重要更新");
    } else if (name == QLatin1String("tit_update_debug")) {
        from = QColor(0x5A, 0x6B, 0x82);
        to = QColor(0x36, 0x38, 0x40);
        text = QStringLiteral("调试信息");
    }
    QPixmap pm(width * 2, height * 2);
    pm.setDevicePixelRatio(2.0);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(QRectF(0, 0, width, height), g);
    // A circle with an arrow (update) or a bracket pair (debug) on the left.
    const QRectF mark(22, (height - 34) / 2.0, 34, 34);
    p.setPen(QPen(QColor(255, 255, 255, 230), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(mark);
    const QPointF c = mark.center();
    if (name == QLatin1String("tit_update_debug")) {
        p.drawPolyline(QPolygonF({c + QPointF(-4, -8), c + QPointF(-10, 0), c + QPointF(-4, 8)}));
        p.drawPolyline(QPolygonF({c + QPointF(4, -8), c + QPointF(10, 0), c + QPointF(4, 8)}));
    } else {
        p.drawLine(c + QPointF(0, 9), c + QPointF(0, -9));
        p.drawPolyline(QPolygonF({c + QPointF(-7, -2), c + QPointF(0, -9), c + QPointF(7, -2)}));
    }
    QFont f = QApplication::font();
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(68, 0, width - 120, height), Qt::AlignVCenter | Qt::AlignLeft, text);
    return pm;
}

// With auto-default off, pressing Enter in the dialog does not silently press one of these
// buttons.
QPushButton *panelButton(QWidget *parent, const char *name, const QString &caption, bool primary)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(140, 36);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    b->setStyleSheet(primary ? QStringLiteral("QPushButton { background: #007ACC; color: #FFFFFF; border: none;"
                                              " border-radius: 3px; font-size: 14px; }"
                                              "QPushButton:hover { background: #1C97EA; }"
                                              "QPushButton:disabled { background: #9CC3E6; }")
                             : QStringLiteral("QPushButton { background: #FFFFFF; color: #555555; border: 1px solid #C8CDD4;"
                                              " border-radius: 3px; font-size: 14px; }"
                                              "QPushButton:hover { background: #F2F4F7; }"
                                              "QPushButton:disabled { color: #B0B0B0; }"));
    return b;
}

// A private folder for downloaded installers (mode 0700, never a shared name in /tmp).
QString privateDownloadFolder()
{
    // QTemporaryDir replaces XXXXXX with a unique suffix, so each download gets its own new
    // folder.
    QTemporaryDir dir(GetTempDir() + AppBranding().AppEnName + QStringLiteral("-update-XXXXXX"));
    // An empty result makes DFile pass an empty file name, and the worker then reports that the
    // folder could not be created.
    if (!dir.isValid())
        return {};
    // Without this, the folder would be deleted as soon as dir goes out of scope, before the
    // download could write into it.
    dir.setAutoRemove(false);
    return dir.path() + QLatin1Char('/');
}

// Fills in only the members the caller left empty, so tests can replace any single service.
TInfoMsgForm::Services withDefaults(TInfoMsgForm::Services s)
{
    if (!s.openUrl)
        s.openUrl = [](const QUrl &url) { OpenDataLink(url); };
    if (!s.openFile)
        s.openFile = [](const QString &file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
    if (!s.endProgram)
        s.endProgram = [] { QMetaObject::invokeMethod(qApp, &QApplication::closeAllWindows, Qt::QueuedConnection); };
    if (!s.download)
        s.download = DownloadVerified;
    if (!s.downloadFolder)
        s.downloadFolder = privateDownloadFolder;
    if (!s.infoBox)
        s.infoBox = [](const QString &title, const QString &text, const QString &button, int style) {
            // The dialog is parented to the open window; InfoMsgForm is null when no window is
            // open.
            ShowInfoBox(title, text, button, InfoMsgForm, style);
        };
    return s;
}

} // namespace

InfoMsgModeView InfoMsgModeFor(int mode, const QString &ext)
{
    InfoMsgModeView v;
    const bool isForced = forced(ext);
    // Modes 5, 6, 0 and any other value fall to the default case. In modes 2 and 4 only the cancel
    // side depends on forced; in mode 2 the update button always ends the program after opening
    // the page.
    switch (mode) {
    case UpGoPage:
        v = {kGoUpdate, kCloseWindow, QStringLiteral("tit_update"), InfoMsgAction::OpenPage, InfoMsgAction::Close};
        break;
    case UpGoPageForcible:
        v = {kGoUpdate, isForced ? kCloseProgram : kCloseWindow,
             isForced ? QStringLiteral("tit_update_qz") : QStringLiteral("tit_update"), InfoMsgAction::OpenPageAndEnd,
             isForced ? InfoMsgAction::CloseAndEnd : InfoMsgAction::Close};
        break;
    case UpDownload:
        v = {kUpdateNow, kCloseWindow, QStringLiteral("tit_update"), InfoMsgAction::Download, InfoMsgAction::Close};
        break;
    case UpDownloadForcible:
        v = {kUpdateNow, isForced ? kCloseProgram : kCloseWindow,
             isForced ? QStringLiteral("tit_update_qz") : QStringLiteral("tit_update"), InfoMsgAction::Download,
             isForced ? InfoMsgAction::CloseAndEnd : InfoMsgAction::Close};
        break;
    case DebugInfo:
        // The debug view has no cancel caption or action, and debugPanel switches ApplyMode to the
        // single copy button.
        v = {QStringLiteral("复制信息"), QString(), QStringLiteral("tit_update_debug"), InfoMsgAction::Copy,
             InfoMsgAction::None, true};
        break;
    default:
        // The design captions; the update button does nothing, and the other one only
        // closes the window (the window has no other way out).
        v = {kUpdateNow, kCloseProgram, QStringLiteral("tit_update"), InfoMsgAction::None, InfoMsgAction::Close};
        break;
    }
    return v;
}

QString ElapsedText(qint64 ms)
{
    // Integer division truncates, so 12345 ms gives "12 秒".
    return ms < 5000 ? QString::number(ms) + QStringLiteral(" 毫秒") : QString::number(ms / 1000) + QStringLiteral(" 秒");
}

QString UpdateFileNameFor(const QString &folder, const QString &appEnName, const QDateTime &time, const QString &url)
{
    // Only the address's path is used, so a query string is ignored. "…/app.RPM?x=1" gives "rpm",
    // while "…/app.tar.gz" has the suffix "gz" and falls back to "deb".
    const QString suffix = QFileInfo(QUrl(url).path()).suffix().toLower();
    const QString ext = suffix == QLatin1String("rpm") ? suffix : QStringLiteral("deb");
    // The time part has 17 digits including milliseconds, which keeps two quick attempts from
    // sharing a name.
    return folder + appEnName + time.toString(QStringLiteral("yyyyMMddhhmmsszzz")) + QLatin1Char('.') + ext;
}

QString DownloadFailureText(const VerifiedDownload &r)
{
    QString reason;
    // A short transfer is checked first because it can occur with any error text. expected is
    // negative when the size is unknown, and that skips this case.
    if (r.expected >= 0 && r.received < r.expected)
        reason = QStringLiteral("下载中断");
    else if (r.error.contains(QStringLiteral("did not announce")))
        reason = QStringLiteral("服务器没有给出文件大小");
    else if (r.error.contains(QStringLiteral("Only https")) || r.error.contains(QStringLiteral("Protocol \"http\"")))
        reason = QStringLiteral("只接受 https 下载地址");
    else if (r.error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        reason = QStringLiteral("服务器证书无效");
    else
        reason = r.error;
    return QStringLiteral("下载失败：") + reason;
}

QString MachineInfoText()
{
    const Branding &b = AppBranding();
    QStringList lines;
    lines << QStringLiteral("软件版本：%1 (%2)").arg(QStringLiteral("1.20.7303.1"), kAppVerText)
          << QStringLiteral("代理编号：%1").arg(b.AgentNo)
          << QStringLiteral("机器码：") + MachineId
          << QStringLiteral("操作系统：") + QSysInfo::prettyProductName()
          << QStringLiteral("内核：%1 %2").arg(QSysInfo::kernelType(), QSysInfo::kernelVersion())
          << QStringLiteral("处理器架构：") + QSysInfo::currentCpuArchitecture()
          << QStringLiteral("桌面：") + (qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")
                                             ? QStringLiteral("未知")
                                             : qEnvironmentVariable("XDG_CURRENT_DESKTOP"))
          << QStringLiteral("系统语言：") + QLocale::system().name()
          << QStringLiteral("Qt：") + QString::fromLatin1(qVersion());
    return lines.join(QLatin1Char('\n'));
}

// --- the window ----------------------------------------------------------------------

TInfoMsgForm::TInfoMsgForm(QWidget *owner, Services services)
    : SkinDialog(owner, kTitleHeight, QColor(0x00, 0x7A, 0xCC))
    , m_services(withDefaults(std::move(services)))
{
    setObjectName(QStringLiteral("InfoMsgForm"));
    setWindowTitle(AppBranding().AppName);
    setModal(true);
    setFixedSize(kWidth, kHeight);
    setStyleSheet(QStringLiteral("#InfoMsgForm { background: #FFFFFF; border: 1px solid #C8CDD4; }"));
    // The title close button is hidden in the update modes, so those windows close only through
    // their buttons or Escape; ApplyMode shows it again for the debug mode.
    sysClose()->hide();

    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(0);
    auto *memoPanel = new QWidget(body());
    memoPanel->setObjectName(QStringLiteral("memoPanel"));
    memoPanel->setAttribute(Qt::WA_StyledBackground);
    memoPanel->setStyleSheet(QStringLiteral("#memoPanel { border: 1px solid #E1E5EC; }"));
    auto *memoLayout = new QVBoxLayout(memoPanel);
    memoLayout->setContentsMargins(1, 1, 1, 1);
    tip_memo = new QPlainTextEdit(memoPanel);
    tip_memo->setObjectName(QStringLiteral("tip_memo"));
    tip_memo->setReadOnly(true);
    tip_memo->setFrameShape(QFrame::NoFrame);
    tip_memo->setStyleSheet(QStringLiteral("QPlainTextEdit { color: #333333; font-size: 13px; background: #FFFFFF; }"));
    memoLayout->addWidget(tip_memo);
    // The memo takes all spare height, and the two 80-pixel button panels take turns below it.
    column->addWidget(memoPanel, 1);

    up_panel = new QWidget(body());
    up_panel->setObjectName(QStringLiteral("up_panel"));
    up_panel->setFixedHeight(80);
    auto *upColumn = new QVBoxLayout(up_panel);
    upColumn->setContentsMargins(0, 18, 0, 0);
    upColumn->setSpacing(6);
    auto *upRow = new QHBoxLayout;
    upRow->setSpacing(24);
    up_btn = panelButton(up_panel, "up_btn", kUpdateNow, true);
    cancel_btn = panelButton(up_panel, "cancel_btn", kCloseProgram, false);
    upRow->addStretch(1);
    upRow->addWidget(up_btn);
    upRow->addWidget(cancel_btn);
    upRow->addStretch(1);
    upColumn->addLayout(upRow);
    upColumn->addStretch(1);
    MlSkinProgressBar1 = new QProgressBar(up_panel);
    MlSkinProgressBar1->setObjectName(QStringLiteral("MlSkinProgressBar1"));
    MlSkinProgressBar1->setFixedHeight(4);
    MlSkinProgressBar1->setTextVisible(false);
    // 0 to 100 is only the idle range; downloadProgress sets the maximum from the real size.
    MlSkinProgressBar1->setRange(0, 100);
    MlSkinProgressBar1->setValue(0);
    MlSkinProgressBar1->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #E8ECF1; }"
                                                     "QProgressBar::chunk { background: #007ACC; }"));
    upColumn->addWidget(MlSkinProgressBar1);
    perlabel = new QLabel(up_panel);
    perlabel->setObjectName(QStringLiteral("perlabel"));
    perlabel->setTextFormat(Qt::PlainText);
    perlabel->setAlignment(Qt::AlignCenter);
    perlabel->setFixedHeight(24);
    // Stays hidden until DFile shows it, together with the extra height.
    perlabel->hide();
    upColumn->addWidget(perlabel);
    column->addWidget(up_panel);

    tip_Panel = new QWidget(body());
    tip_Panel->setObjectName(QStringLiteral("tip_Panel"));
    tip_Panel->setFixedHeight(80);
    auto *tipRow = new QHBoxLayout(tip_Panel);
    btn1 = panelButton(tip_Panel, "btn1", QStringLiteral("复制信息"), true);
    tipRow->addStretch(1);
    tipRow->addWidget(btn1);
    tipRow->addStretch(1);
    tip_Panel->hide();
    column->addWidget(tip_Panel);

    connect(up_btn, &QPushButton::clicked, this, &TInfoMsgForm::up_btnClick);
    connect(cancel_btn, &QPushButton::clicked, this, &TInfoMsgForm::cancel_btnClick);
    connect(btn1, &QPushButton::clicked, this, &TInfoMsgForm::btn1Click);
    // Registered last, so the openers see the window only after it has been built.
    InfoMsgForm = this;
}

TInfoMsgForm::~TInfoMsgForm()
{
    // Stops a running worker: its progress callback now returns false, and its result handler
    // removes the file and folder because self will be null.
    if (m_cancel)
        m_cancel->store(true);
    if (InfoMsgForm == this)
        InfoMsgForm = nullptr;
}

QLabel *TInfoMsgForm::tit_img() const
{
    // Finds the label by object name among the window's children, including those created by the
    // skin.
    return findChild<QLabel *>(QStringLiteral("SkinTitlePicture"));
}

void TInfoMsgForm::ApplyMode(const QString &text)
{
    // Reads Tag and ext, so the openers must set both before calling this.
    const InfoMsgModeView v = InfoMsgModeFor(Tag, ext);
    tip_memo->setPlainText(text);
    setTitlePicture(drawTitlePicture(v.titlePicture, kWidth, kTitleHeight));
    // Records the chosen picture's name on the label, where other code can read which title is
    // shown.
    tit_img()->setProperty("picture", v.titlePicture);
    up_panel->setVisible(!v.debugPanel);
    tip_Panel->setVisible(v.debugPanel);
    sysClose()->setVisible(v.debugPanel);
    if (v.debugPanel) {
        btn1->setText(v.upCaption);
    } else {
        up_btn->setText(v.upCaption);
        cancel_btn->setText(v.cancelCaption);
    }
}

void TInfoMsgForm::up_btnClick()
{
    // Each click recomputes the view from the current Tag and ext, so changing them later also
    // changes what the buttons do.
    run(InfoMsgModeFor(Tag, ext).upAction);
}

void TInfoMsgForm::cancel_btnClick()
{
    run(InfoMsgModeFor(Tag, ext).cancelAction);
}

void TInfoMsgForm::btn1Click()
{
    run(InfoMsgModeFor(Tag, ext).upAction);
}

void TInfoMsgForm::run(InfoMsgAction action)
{
    switch (action) {
    case InfoMsgAction::None:
        return;
    case InfoMsgAction::Close:
        close();
        return;
    case InfoMsgAction::OpenPage:
        // Surrounding whitespace in the reply's address is dropped before it is parsed.
        m_services.openUrl(QUrl(upurl.trimmed()));
        close();
        return;
    case InfoMsgAction::OpenPageAndEnd:
        // Closing first means the modal window is gone before the page opens and the program ends.
        close();
        m_services.openUrl(QUrl(upurl.trimmed()));
        m_services.endProgram();
        return;
    case InfoMsgAction::CloseAndEnd:
        close();
        m_services.endProgram();
        return;
    case InfoMsgAction::Download:
        DFile();
        return;
    case InfoMsgAction::Copy:
        // Copies the memo's current text, which in the debug mode is MachineInfoText.
        QApplication::clipboard()->setText(tip_memo->toPlainText());
        m_services.infoBox(QStringLiteral("成功!"), QStringLiteral("复制成功"), QStringLiteral("知道了"), MsgGreen);
        return;
    }
}

void TInfoMsgForm::setButtonsEnabled(bool on)
{
    // btn1 is not touched; it exists only in the debug mode, which never downloads.
    up_btn->setEnabled(on);
    cancel_btn->setEnabled(on);
}

// Download and hand on (the update button in modes 3 and 4).
void TInfoMsgForm::DFile()
{
    // A transfer is already running, so a second press does nothing.
    if (m_cancel)
        return;
    // Grows the window only once per window, for example 350 to 380 pixels and the up panel 80 to
    // 110, to make room for perlabel; later retries keep that size.
    if (!is_plus_height) {
        setFixedSize(width(), height() + kGrowBy);
        up_panel->setFixedHeight(up_panel->height() + kGrowBy);
        is_plus_height = true;
    }
    perlabel->show();
    const QString folder = m_services.downloadFolder();
    const QString url = upexe.trimmed();
    UpdateFileName = UpdateFileNameFor(folder, AppBranding().AppEnName, QDateTime::currentDateTime(), url);
    perlabel->setStyleSheet(QStringLiteral("color: %1;").arg(kGreen.name()));
    perlabel->setText(QStringLiteral("准备下载"));
    MlSkinProgressBar1->setValue(0);
    setButtonsEnabled(false);

    // The worker keeps its own reference to the flag, so the flag outlives the window and the
    // worker can still read it after a close.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;
    // Posted lambdas test self before touching the window, since it may be destroyed while the
    // worker runs.
    QPointer<TInfoMsgForm> self(this);
    // Copied so that the worker thread never reads m_services.
    const auto download = m_services.download;
    const QString file = folder.isEmpty() ? QString() : UpdateFileName;
    PostBlockingJob(QStringLiteral("InfoMsg.DFile"), [self, cancel, download, url, file](const QString &) {
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer sinceReport;
        sinceReport.start();
        VerifiedDownload result;
        if (file.isEmpty()) {
            result.error = QStringLiteral("Cannot create the download folder");
        } else {
            // Returning false from the callback asks the download to stop, which is how closing
            // the window cancels it.
            result = download(url, file, [self, cancel, &sinceReport](qint64 received, qint64 total) {
                if (cancel->load())
                    return false;
                // At most ten reports a second reach the window.
                if (sinceReport.elapsed() >= 100) {
                    sinceReport.restart();
                    PostToUiThread([self, received, total] {
                        if (self)
                            self->downloadProgress(received, total);
                    });
                }
                return true;
            });
        }
        const qint64 elapsed = clock.elapsed();
        PostToUiThread([self, cancel, result, elapsed, file] {
            // A cancelled download still posts here, so the cleanup happens whether the window was
            // destroyed or only closed.
            if (!self || cancel->load()) {
                // The window went meanwhile: nothing is opened, nothing is left behind.
                if (result.ok)
                    QFile::remove(file);
                // rmdir removes the private folder only when it is empty.
                QDir().rmdir(QFileInfo(file).absolutePath());
                return;
            }
            self->downloadFinished(result, elapsed);
        });
    });
}

void TInfoMsgForm::downloadProgress(qint64 received, qint64 total)
{
    if (total > 0) {
        // Sizes are divided by 100 so that they fit the bar's int range. For example, 50,000,000
        // bytes gives a maximum of 500,000, and 25,000,000 received gives 250,000, half the bar.
        // The maximum is kept at least 1 for files under 100 bytes.
        MlSkinProgressBar1->setMaximum(static_cast<int>(std::max<qint64>(total / 100, 1)));
        // received is clamped to total so that the bar never goes past its maximum.
        MlSkinProgressBar1->setValue(static_cast<int>(std::min(received, total) / 100));
    }
    // With an unknown size (total 0 or below), the bar keeps its value and the label shows "?" as
    // the total.
    perlabel->setText(QStringLiteral("已下载：") + SizeText(received) + QStringLiteral(" / ") +
                      (total > 0 ? SizeText(total) : QStringLiteral("?")));
}

void TInfoMsgForm::downloadFinished(const VerifiedDownload &result, qint64 elapsedMs)
{
    // Clearing the flag makes downloading() false and allows a new DFile call.
    m_cancel.reset();
    // Success also requires the file to exist under UpdateFileName, not just an ok result.
    if (result.ok && QFileInfo(UpdateFileName).isFile()) {
        perlabel->setText(QStringLiteral("下载更新文件完毕，用时：") + ElapsedText(elapsedMs));
        MlSkinProgressBar1->setValue(MlSkinProgressBar1->maximum());
        // The buttons stay disabled because the program is about to end.
        setButtonsEnabled(false);
        // The package goes to the system's installer through the desktop; it is never run here.
        if (!m_services.openFile(UpdateFileName))
            WriteLog(LogError, QStringLiteral("[InfoMsg][Open]no handler for ") + UpdateFileName);
        // The program ends even when no handler opened the package; that failure is only logged.
        m_services.endProgram();
        return;
    }
    WriteLog(LogError, QStringLiteral("[InfoMsg][DFile][HTTPS]") + result.error);
    QDir().rmdir(QFileInfo(UpdateFileName).absolutePath()); // the private folder, when empty
    perlabel->setStyleSheet(QStringLiteral("color: %1;").arg(kRed.name()));
    perlabel->setText(DownloadFailureText(result));
    // The buttons are enabled again so the user can retry; a retry gets a new private folder and
    // file name.
    setButtonsEnabled(true);
}

void TInfoMsgForm::keyPressEvent(QKeyEvent *event)
{
    // Escape acts as the cancel button (a forced update still ends the program).
    if (event->key() != Qt::Key_Escape)
        return SkinDialog::keyPressEvent(event);
    // In the debug mode Escape only closes the window. In an update mode it does whatever the
    // cancel button does, and it does nothing while that button is disabled, as it is during and
    // after a download.
    if (tip_Panel->isVisible())
        close();
    else if (cancel_btn->isEnabled())
        cancel_btnClick();
}

void TInfoMsgForm::closeEvent(QCloseEvent *event)
{
    // A running download stops; its partial file never gets the installer's name.
    if (m_cancel)
        m_cancel->store(true);
    // Reset here so that downloading() is false at once; the worker still holds the raised flag.
    m_cancel.reset();
    SkinDialog::closeEvent(event);
}

// --- openers ---------------------------------------------------------------------------

void OpenUpdateWindow(QWidget *owner, const UpdateReply &reply, TInfoMsgForm::Services services)
{
    // When RaiseOpenWindow reports that a window is already open, no second one is created.
    if (RaiseOpenWindow(InfoMsgForm))
        return;
    auto *form = new TInfoMsgForm(owner, std::move(services));
    // Freed on close; the QPointer global and any self captured by the worker then become null.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->upurl = reply.q_AppUpUrl;
    form->upexe = reply.q_AppUpExe;
    form->ext = reply.q_AppExt;
    form->Tag = reply.q_AppUpType;
    form->is_plus_height = false;
    // Runs only after upurl, upexe, ext and Tag are set, because ApplyMode and the click handlers
    // read them.
    form->ApplyMode(reply.q_AppUpInfo);
    // Blocks in the modal loop until the window closes.
    form->exec();
}

void OpenDebugWindow(QWidget *owner, TInfoMsgForm::Services services)
{
    if (RaiseOpenWindow(InfoMsgForm))
        return;
    auto *form = new TInfoMsgForm(owner, std::move(services));
    form->setAttribute(Qt::WA_DeleteOnClose);
    // upurl, upexe and ext stay empty, since the debug view's only action is Copy.
    form->Tag = DebugInfo;
    form->is_plus_height = false;
    form->ApplyMode(MachineInfoText());
    form->exec();
}
