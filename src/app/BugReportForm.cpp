/*
 * Packs diagnostic files into an archive on the desktop from a modal window. withDefaults
 * completes the Services bundle, so every outside action is either the caller's or the program's
 * default. up_btnClick logs machine details, asks for consent in the messaging mode, and builds
 * the archive path and entry list. It then runs WriteDebugArchive on a worker while progress is
 * posted back to the UI thread. The click handler and closeEvent share m_packing, m_cancel and
 * m_closeWanted: a close during packing requests cancellation and is replayed when the worker
 * returns. The openers set Tag and the account fields before exec, because the click reads them.
 */
#include "app/BugReportForm.h"

#include "app/InfoMsgForm.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/WinColor.h"
#include "platform/FileReveal.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QThread>
#include <QVBoxLayout>

// The destructor also clears this pointer, and the QPointer goes null by itself when the form is
// deleted, so the openers never see a freed form.
QPointer<TbugReportForm> bugReportForm;

namespace {

// Only empty members are filled, and a member the caller set is kept. The boxes capture window as
// their parent. It is the form itself, which owns m_services, so the pointer lives as long as the
// lambdas do.
TbugReportForm::Services withDefaults(TbugReportForm::Services s, QWidget *window)
{
    if (!s.desktop)
        s.desktop = GetDesktopDir;
    if (!s.hostsFile)
        s.hostsFile = [] { return QStringLiteral("/etc/hosts"); };
    if (!s.logsFolder)
        s.logsFolder = [] { return DataPath + QStringLiteral("logs"); };
    if (!s.reveal)
        s.reveal = [](const QString &file) { return platform::revealInFileManager(file); };
    if (!s.confirm)
        s.confirm = [window](const QString &title, const QString &text) {
            return ShowConfirmBox(title, text, QStringLiteral("确定"), window, MsgYellow, QStringLiteral("取消"));
        };
    if (!s.failure)
        s.failure = [window](const QString &title, const QString &text) {
            ShowInfoBox(title, text, QStringLiteral("知道了"), window, MsgRed);
        };
    return s;
}

// Chat databases hold the user's private messages: the user agrees before they are packed.
const QString kMessagingNotice = QStringLiteral(
    "错误报告将包含：程序日志、hosts 文件，以及当前微信账号的聊天数据库（MM.sqlite）、设置文件"
    "（mmsetting.archive）、联系人数据库（WCDB_Contact.sqlite）和全文索引（fts_message.db）。\n"
    "这些文件含有您的聊天记录和联系人，请只发送给您信任的客服。是否继续打包？");

// The window's picture: a box of files with a zip down its front.
QPixmap packerPicture()
{
    // The pixmap is 128×128 device pixels at ratio 2, so it shows as 64×64 and every coordinate
    // below is in those 64 logical units.
    const int side = 64;
    QPixmap pm(side * 2, side * 2);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x00, 0x7A, 0xCC);
    p.setPen(Qt::NoPen);
    // The same rounded rectangle is drawn twice: first filled with no pen, then outlined with no
    // brush.
    p.setBrush(QColor(0xE5, 0xF1, 0xFB));
    p.drawRoundedRect(QRectF(10, 8, 44, 50), 6, 6);
    p.setPen(QPen(blue, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(10, 8, 44, 50), 6, 6);
    p.drawLine(QPointF(10, 20), QPointF(54, 20));
    // For y = 24, 28, 32, 36 and 40 this draws five pairs of short strokes, alternately left and
    // right of x = 32, which form the zip teeth.
    for (int y = 24; y <= 40; y += 4) {
        p.drawLine(QPointF(29, y), QPointF(32, y));
        p.drawLine(QPointF(32, y + 2), QPointF(35, y + 2));
    }
    p.setBrush(blue);
    // A filled rounded block below the last tooth forms the zip's pull tab.
    p.drawRoundedRect(QRectF(27, 44, 10, 8), 2, 2);
    return pm;
}

} // namespace

TbugReportForm::TbugReportForm(QWidget *owner, Services services)
    : SkinDialog(owner, kTitleHeight, WinColor(16119285))
    , m_services(withDefaults(std::move(services), this))
{
    setObjectName(QStringLiteral("bugReportForm"));
    setWindowTitle(QStringLiteral("错误报告"));
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight + kTitleHeight);
    setStyleSheet(QStringLiteral("#bugReportForm { background: #FFFFFF; border: 1px solid #C8CDD4; }"));
    caption()->setObjectName(QStringLiteral("MlSkinNCLabel1"));
    caption()->setText(QStringLiteral("微信模块错误报告"));
    caption()->setStyleSheet(QStringLiteral("color: #333333; font-size: 14px; background: transparent;"));
    closeButton()->setStyleSheet(QStringLiteral("QPushButton { color: #666666; font-size: 20px; border: none;"
                                                " background: transparent; }"
                                                "QPushButton:hover { background: #E5E5E5; }"));

    // The outer column has no margins, so the progress bar under the padded content spans the full
    // window width.
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(40, 30, 40, 24);
    content->setSpacing(14);
    auto *picture = new QLabel(body());
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(packerPicture());
    content->addWidget(picture);
    auto *text = new QLabel(QStringLiteral("打包程序日志等诊断文件，保存到桌面，便于发送给客服分析问题。"), body());
    text->setObjectName(QStringLiteral("Label1"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #666666; font-size: 13px;"));
    content->addWidget(text);
    content->addStretch(1);
    up_btn = new QPushButton(QStringLiteral("立即打包"), body());
    up_btn->setObjectName(QStringLiteral("up_btn"));
    up_btn->setFixedSize(160, 38);
    up_btn->setCursor(Qt::PointingHandCursor);
    up_btn->setAutoDefault(false);
    up_btn->setStyleSheet(QStringLiteral("QPushButton { background: #007ACC; color: #FFFFFF; border: none; border-radius: 3px;"
                                         " font-size: 14px; }"
                                         "QPushButton:hover { background: #1C97EA; }"
                                         "QPushButton:disabled { background: #9CC3E6; }"));
    content->addWidget(up_btn, 0, Qt::AlignHCenter);
    resultLabel = new QLabel(body());
    resultLabel->setObjectName(QStringLiteral("resultLabel"));
    // Plain text keeps an archive file name from being read as rich-text markup.
    resultLabel->setTextFormat(Qt::PlainText);
    resultLabel->setAlignment(Qt::AlignCenter);
    resultLabel->setFixedHeight(20);
    content->addWidget(resultLabel);
    column->addLayout(content, 1);
    probar1 = new QProgressBar(body());
    probar1->setObjectName(QStringLiteral("probar1"));
    probar1->setFixedHeight(5);
    probar1->setTextVisible(false);
    // The range is replaced by kilobyte counts once the worker reports progress.
    probar1->setRange(0, 100);
    probar1->setValue(0);
    probar1->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #E8ECF1; }"
                                          "QProgressBar::chunk { background: #1AAD19; }"));
    column->addWidget(probar1);
    connect(up_btn, &QPushButton::clicked, this, &TbugReportForm::up_btnClick);
    // Registers this form as the open packer, which the openers check before making another.
    bugReportForm = this;
}

TbugReportForm::~TbugReportForm()
{
    // Asks a worker that is still writing to stop.
    m_cancel = true;
    if (bugReportForm == this)
        bugReportForm = nullptr;
}

void TbugReportForm::up_btnClick()
{
    // A second click while the worker runs is ignored. The button is also disabled, but this
    // covers a click that arrives through the event loop that keeps running during packing.
    if (m_packing)
        return;
    WriteLog(LogMessage, QStringLiteral("[bugReport]") + MachineInfoText());
    WriteLog(LogMessage, QStringLiteral("[bugReport]Language:") + QLocale::system().nativeLanguageName()
                             + QStringLiteral(",OS:") + QSysInfo::prettyProductName() + QLatin1Char(' ')
                             + QSysInfo::kernelVersion());
    // Consent is asked only in the messaging mode. Declining returns before the button, the bar or
    // any flag has changed.
    if (Tag == BugReportMessaging
        && !m_services.confirm(QStringLiteral("请确认！"), kMessagingNotice))
        return;

    // The path depends on the mode, the desktop folder, the program's English name and the current
    // time, so each run gets its own file name.
    const QString path = DebugArchivePath(Tag, m_services.desktop(), AppBranding().AppEnName, QDateTime::currentDateTime());
    const BugReportAccount account{w_wperid, w_backpath, w_ManifestMode};
    if (Tag == BugReportMessaging)
        WriteLog(LogMessage, QStringLiteral("[bugReport][w_wperid]") + w_wperid);
    // The entry list is built here on the UI thread and copied into the worker, which only reads
    // it.
    const QList<DebugEntry> entries = DebugEntries(Tag, account, m_services.hostsFile(), m_services.logsFolder());

    up_btn->setEnabled(false);
    probar1->setValue(0);
    m_packing = true;
    m_cancel = false;
    // The form can be deleted while run() waits, for example through WA_DeleteOnClose, so every
    // later access goes through self.
    QPointer<TbugReportForm> self(this);
    DebugArchiveResult result;
    JobGroup()
        .onWorker([&result, path, entries, self, cancel = &m_cancel](const QString &) {
            // Creates the archive's folder first. An empty path skips this step and is left for
            // WriteDebugArchive to report.
            if (!path.isEmpty())
                QDir().mkpath(QFileInfo(path).absolutePath());
            result = WriteDebugArchive(path, entries, [self](qint64 total, qint64 done) {
                // Widgets may only be touched on the UI thread, so each progress report is posted
                // there and dropped if the form is gone.
                PostToUiThread([self, total, done] {
                    if (!self)
                        return;
                    // The bar counts kilobytes, so large databases stay inside its range.
                    self->probar1->setMaximum(static_cast<int>(std::max<qint64>(total / 1024, 1)));
                    // For example, a total of 5,242,880 bytes sets the maximum to 5120, and
                    // 2,621,440 bytes done shows 2560, which is half. A total under 1 KB gives a
                    // maximum of 1 rather than 0, which would turn the bar into a busy indicator.
                    self->probar1->setValue(static_cast<int>(done / 1024));
                });
            }, cancel);
        }, path)
        .run();
    // The form was deleted while the archive was written, so no member may be touched.
    if (!self)
        return;
    m_packing = false;
    up_btn->setEnabled(true);
    // On failure the bar and the label are reset. A cancelled run, which comes from a close during
    // packing, shows no message and writes no error log.
    if (!result.ok) {
        probar1->setValue(0);
        resultLabel->clear();
        if (!result.cancelled) {
            WriteLog(LogError, QStringLiteral("[bugReport][I7z][tag:%1]").arg(Tag) + result.error);
            m_services.failure(QStringLiteral("打包失败"), QStringLiteral("没有生成错误报告：") + result.error);
        }
    } else {
        // On success the bar is filled, and the path is kept for lastArchive().
        probar1->setValue(probar1->maximum());
        m_lastArchive = path;
        resultLabel->setStyleSheet(QStringLiteral("color: #1AAD19; font-size: 12px;"));
        resultLabel->setText(QStringLiteral("已保存到桌面：") + QFileInfo(path).fileName());
        // The file manager is opened only when the archive exists as a regular file.
        if (QFileInfo(path).isFile())
            m_services.reveal(path);
    }
    // A close asked for during packing was refused by closeEvent; it is carried out now that the
    // worker has returned.
    if (m_closeWanted)
        close();
}

void TbugReportForm::closeEvent(QCloseEvent *event)
{
    // Packing stops; the window closes once the worker has let go of the archive.
    if (m_packing) {
        // The flags tell up_btnClick, still waiting on the worker, to stop and to close the window
        // afterwards.
        m_cancel = true;
        m_closeWanted = true;
        event->ignore();
        return;
    }
    SkinDialog::closeEvent(event);
}

// --- openers ---------------------------------------------------------------------------

namespace {
void showPacker(TbugReportForm *form, int tag, const QString &title)
{
    // With WA_DeleteOnClose the form frees itself after exec returns, so the opener keeps no
    // pointer. Tag is set before exec because up_btnClick reads it.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->Tag = tag;
    form->MlSkinNCLabel1()->setText(title);
    form->exec();
}
}

void menu_bugClick(QWidget *mainWindow, TbugReportForm::Services services)
{
    // Only one packer exists at a time: an open one is brought forward and no new one is made.
    if (RaiseOpenWindow(bugReportForm))
        return;
    // The debug-information window owns the packer while it exists, so the packer stays modal over
    // it; otherwise the main window owns it.
    QWidget *owner = InfoMsgForm ? static_cast<QWidget *>(InfoMsgForm.data()) : mainWindow;
    showPacker(new TbugReportForm(owner, std::move(services)), BugReportMain, QStringLiteral("主程序错误报告"));
}

void OpenMessagingBugReport(QWidget *owner, const QString &wperid, const QString &backpath, int manifestMode,
                            TbugReportForm::Services services)
{
    if (RaiseOpenWindow(bugReportForm))
        return;
    auto *form = new TbugReportForm(owner, std::move(services));
    // The account fields are copied into the form before exec; up_btnClick reads them when it
    // builds the entry list.
    form->w_wperid = wperid;
    form->w_backpath = backpath;
    form->w_ManifestMode = manifestMode;
    showPacker(form, BugReportMessaging, QStringLiteral("微信模块错误报告"));
}
