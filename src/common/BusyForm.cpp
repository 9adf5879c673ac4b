/*
 * Implements the program's one busy window and the functions that open and close it.
 * OpenBusyWindow creates a single TMsgForm and counts nested opens in g_depth, and closeBusy
 * closes the window when that count returns to zero or when forced. A window whose caption is
 * kHelperCaption holds the shared ReportDispatcher's channel. Each report is queued by
 * DeliverHelperReport, and handleReport builds a BusyScanState from the window and hooks. The
 * shared reactions then decide a list of BusyActions, and apply carries each one out. Closing may
 * first end the helpers and delete the clearDir folder, then queues the close again.
 */
#include "common/BusyForm.h"

#include "common/AppState.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/WinColor.h"
#include "platform/HelperChannel.h"
#include "platform/SleepInhibitor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
const int kWidth = 617;

// Cleared as soon as a close starts, so BusyForm() and OpenBusyWindow treat a closing window as
// absent.
QPointer<TMsgForm> g_form;   // the open busy window (not one that is closing)
int g_depth = 0;             // ShowBusy calls not yet matched by HideBusy
BusyWindowHooks g_hooks;
QPointer<QWidget> g_mainWindow;
quint32 g_background = 4208694; // MsgTitleColor
quint32 g_label = 10066329;     // MsgLabelColor


// The helper's channel and the reactions, shared by every scan window.
struct ReportDispatcher {
    // Created on first use by channel() with qApp as parent, and shared by every busy window.
    HelperReportServer *server = nullptr;
    // The window whose caption opened the channel; the QPointer reads null once that window is
    // deleted.
    QPointer<TMsgForm> listener;
    BusyReportReactions reactions;
    QStringList queue;
    // True while reports are being handled; DeliverHelperReport uses it together with queue to
    // handle reports one at a time.
    bool handling = false;

    HelperReportServer *channel()
    {
        if (!server) {
            server = new HelperReportServer(qApp);
            // The connections use server as their context, so they end together with it.
            QObject::connect(server, &HelperReportServer::reportReceived, server,
                             [](const QString &report) { DeliverHelperReport(report); });
            QObject::connect(server, &HelperReportServer::connectionRefused, server, [](qint64 pid) {
                WriteLog(LogWarning, QStringLiteral("[MSG][Channel]refused a report from process %1").arg(pid));
            });
        }
        return server;
    }
};

ReportDispatcher &dispatcher()
{
    // A function-local static, built on first use.
    static ReportDispatcher d;
    return d;
}

// Deletes a folder with everything below it; the caller waits while the event loop runs
// (so reports and repaints go on).
void deleteFolder(const QString &folder)
{
    // A registered hook replaces WDeleteDir entirely.
    if (g_hooks.deleteDir)
        g_hooks.deleteDir(folder);
    else
        WDeleteDir(folder);
}

// Ends the helper processes this program started (known by their process ids, never
// by a name another program could carry).
void endHelpers()
{
    if (g_hooks.endHelpers)
        g_hooks.endHelpers();
    else
        EndHelperProcesses();
}

void closeBusy(QWidget *disabled, bool force)
{
    // disabled is re-enabled on every call, even a nested one that leaves the window open.
    if (disabled)
        disabled->setEnabled(true);
    if (!g_form)
        return;
    // For example, two opens give a depth of 2: the first close drops it to 1 and returns, and the
    // second drops it to 0 and closes. force skips the count.
    if (!force && --g_depth > 0)
        return; // an outer piece of work still runs under the window
    TMsgForm *form = g_form;
    g_form = nullptr;
    g_depth = 0;
    // With this caption, a window that holds the channel closes it before close() runs, so no
    // report reaches it during teardown.
    form->setCaption(kPlainBusyCaption); // the helper can no longer find it
    form->Tag = 0;
    form->close();
}

void setBar(QProgressBar *bar, int value)
{
    bar->setValue(value);
    bar->setFormat(QString::number(value) + QLatin1Char('%'));
}

void apply(QPointer<TMsgForm> &form, const BusyAction &a)
{
    switch (a.kind) {
    case BusyAction::Log:
        WriteLog(a.n, a.a);
        break;
    case BusyAction::StopWatch:
        if (g_hooks.stopWatch)
            g_hooks.stopWatch();
        break;
    case BusyAction::SetClearDir:
        if (form)
            form->clearDir = a.a;
        break;
    case BusyAction::Close:
        // A close acts only while the target is still the open busy window, and it forces the
        // close while re-enabling the main window.
        if (form && form == g_form)
            closeBusy(g_mainWindow, true);
        break;
    case BusyAction::InfoBox:
        if (g_hooks.showInfoBox)
            g_hooks.showInfoBox(a.n, a.a, a.b, a.c);
        else
            ShowInfoBox(a.a, a.b, a.c, g_mainWindow, a.n);
        break;
    case BusyAction::PasswordDialog:
        if (g_hooks.showPasswordDialog)
            g_hooks.showPasswordDialog(a.n, a.w, a.h, a.picture);
        break;
    case BusyAction::Status:
        if (form)
            form->MlSkinLabel1->setText(a.a);
        break;
    case BusyAction::Bar1:
        if (form)
            setBar(form->MlSkinProgressBar1, a.n);
        break;
    case BusyAction::Bar2:
        if (form)
            setBar(form->MlSkinProgressBar2, a.n);
        break;
    case BusyAction::MoveFolder:
        // Uses the C library rename on locally encoded paths; on failure the errno text is logged
        // and nothing else happens.
        if (::rename(QFile::encodeName(a.a).constData(), QFile::encodeName(a.b).constData()) != 0)
            WriteLog(LogError, QStringLiteral("[MSG][DeviceError][RenameFile]") + QString::fromLocal8Bit(std::strerror(errno)));
        break;
    case BusyAction::PostDeviceCommand: {
        // Posted: the device page runs it after this report is handled.
        const QString command = a.a;
        // Queued on qApp so that it runs after the current report has been handled; the command is
        // captured by value.
        QMetaObject::invokeMethod(
            qApp, [command] { if (g_hooks.postDeviceCommand) g_hooks.postDeviceCommand(command); },
            Qt::QueuedConnection);
        break;
    }
    case BusyAction::SetArchiveStale:
        archivestale = true;
        break;
    case BusyAction::DeleteDir:
        deleteFolder(a.a);
        break;
    case BusyAction::OpenModulePicker:
        if (g_hooks.openModulePicker)
            g_hooks.openModulePicker(a.a);
        break;
    }
}

void handleReport(TMsgForm *target, const QString &text)
{
    const HelperReport report = ParseHelperReport(text);
    BusyScanState state;
    // A snapshot of the window's state (clean-up folder, archive folder, main bar value), which
    // the hook may complete with the password fields.
    state.clearDir = target->clearDir;
    state.dpath0 = target->dpath0;
    state.bar2 = target->MlSkinProgressBar2->value();
    if (g_hooks.readPasswordState)
        g_hooks.readPasswordState(state);
    const QList<BusyAction> actions = dispatcher().reactions.decide(report, state, QDateTime::currentDateTime());
    QPointer<TMsgForm> form = target;
    for (const BusyAction &a : actions)
        apply(form, a);
}

QProgressBar *thinBar(QWidget *parent, const QString &name)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // A 0–100 bar, 5 px tall, that shows no text.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(5);
    return bar;
}

QLabel *statusLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}
}

// --- kinds ---------------------------------------------------------------------------------

BusyKindInfo BusyKind(int kind)
{
    const QString firstScan = QStringLiteral("请稍等，第一次扫描时间较长，请耐心等候");
    BusyKindInfo k;
    // Kinds 1 and 14 to 17 get the helper caption and so open the report channel. Kind 15, for
    // example, gets the helper caption, a height of 143 and page 2.
    k.caption = (kind == 1 || (kind >= 14 && kind <= 17)) ? kHelperCaption : kPlainBusyCaption;
    k.height = kind == 1 ? 205 : 143;
    // Only kind 1 uses the taller page 1 at 205 px. page is 1-based here, while FormShow picks
    // stack index 0 for kind 1.
    k.page = kind == 1 ? 1 : 2;
    switch (kind) {
    case 1: k.text = firstScan; break;
    case 2: k.text = QStringLiteral("正在删除，时间长短与文件大小和硬盘速度相关，请耐心等候..."); break;
    case 3: k.text = QStringLiteral("正在扫描，请耐心等候..."); break;
    case 4: k.text = QStringLiteral("正在扫描好友列表，请耐心等候..."); break;
    case 5: k.text = QStringLiteral("正在扫描删除数据，请耐心等候..."); break;
    case 8: k.text = QStringLiteral("正在恢复备份，请耐心等候..."); break;
    case 9: k.text = QStringLiteral("正在扫描短信列表，请耐心等候..."); break;
    case 11: k.text = QStringLiteral("正在扫描通讯录列表，请耐心等候..."); break;
    case 12: k.text = QStringLiteral("正在扫描通话记录列表，请耐心等候..."); break;
    case 13: k.text = QStringLiteral("正在扫描通备忘录列表，请耐心等候..."); break;
    case 14: k.text = QStringLiteral("正在请求解除加密，请检查手机屏幕并输入解锁密码..."); break;
    case 15: k.text = QStringLiteral("正在添加设备的备份密码，请检查手机屏幕并输入解锁密码..."); break;
    case 16: k.text = QStringLiteral("正在检测设备，请检查手机屏幕并输入解锁密码..."); break;
    case 17: k.text = QStringLiteral("正在修改设备的备份密码，请检查手机屏幕并输入解锁密码..."); break;
    case 18: k.text = QStringLiteral("请稍等，正在清理历史资源缓存..."); break;
    // Kinds 6, 7 and 10, and any number not listed, fall through to the first-scan text.
    default: k.text = firstScan; break; // the label's design text
    }
    return k;
}

// --- animation --------------------------------------------------------------------------------

BusyAnimation::BusyAnimation(QWidget *parent)
    : QWidget(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(90);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // There are 12 positions at 90 ms each, so a full turn takes 1080 ms.
        m_step = (m_step + 1) % 12;
        update();
    });
}

void BusyAnimation::start() { m_timer->start(); }
void BusyAnimation::stop() { m_timer->stop(); }
bool BusyAnimation::isRunning() const { return m_timer->isActive(); }

void BusyAnimation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const qreal r = side * 0.36, dot = side * 0.075;
    for (int i = 0; i < 12; ++i) {
        // For example, with m_step 3, dot 2 has age 1 and dot 4 has age 11, the oldest. Alpha runs
        // from 1.0 for age 0 down to 2/13 for age 11.
        const int age = (m_step - i + 12) % 12; // 0: the newest dot
        QColor c(0x33, 0x99, 0xFF);
        c.setAlphaF(1.0 - age / 13.0);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.save();
        // The dots sit 30° apart, so the 12 of them close the ring.
        p.rotate(i * 30.0);
        p.drawEllipse(QPointF(0, -r), dot, dot);
        p.restore();
    }
}

// --- window -------------------------------------------------------------------------------------

TMsgForm::TMsgForm(int kind, QWidget *owner)
    : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("MsgForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    const BusyKindInfo info = BusyKind(kind);
    // The width is fixed for every kind, and the height comes from the kind.
    setFixedSize(kWidth, info.height);
    Tag = kind;

    const QString bg = WinColor(g_background).name();
    const QString fg = WinColor(g_label).name();
    // %1 and %2 are the colours set with SetBusyColors.
    setStyleSheet(QStringLiteral(
        "#MsgForm, #PageControl1, #PageControl1 > QWidget { background: %1; }"
        "QLabel { color: %2; font-size: 13px; }"
        "#MlSkinLabel3 { font-size: 12px; }"
        "QProgressBar { border: none; background: rgba(255,255,255,28); }"
        "QProgressBar::chunk { background: #3399FF; }"
        "#MlSkinProgressBar2 { border-radius: 3px; color: #FFFFFF; font-size: 12px; }"
        "#MlSkinProgressBar2::chunk { border-radius: 3px; background: #007ACC; }").arg(bg, fg));
    // The palette also paints the background where the style sheet does not reach.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WinColor(g_background));
    setPalette(pal);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    // This runs after setFixedSize, so the stack covers the window's final size.
    m_pages->setGeometry(rect());
    buildPage1();
    buildPage2();

    m_inhibitor = new SleepInhibitor(this);
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(5000);
    // The inhibitor is asked again every 5 s, and the immediate call covers the first interval.
    connect(m_timer1, &QTimer::timeout, m_inhibitor, &SleepInhibitor::requestBusy);
    m_timer1->start();
    m_inhibitor->requestBusy();

    // The caption decides whether this window takes over the report channel before FormShow resets
    // the reactions for kind 1.
    setCaption(info.caption);
    FormShow(kind);

    if (owner) {
        const QRect o = owner->window()->frameGeometry();
        // Centres the window on the owner's top-level frame; a 617x205 window is moved up and left
        // by (308,102) from the frame's centre.
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
}

TMsgForm::~TMsgForm()
{
    // If this window still holds the channel, changing the caption closes it and clears the
    // listener.
    if (dispatcher().listener == this)
        setCaption(kPlainBusyCaption);
}

void TMsgForm::buildPage1()
{
    // The page has no parent until addWidget puts it into the stack.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    MlSkinProgressBar1 = thinBar(page, QStringLiteral("MlSkinProgressBar1"));
    MlSkinProgressBar1->setGeometry(0, 0, kWidth, 5);
    MlSkinAnimation1 = new BusyAnimation(page);
    MlSkinAnimation1->setObjectName(QStringLiteral("MlSkinAnimation1"));
    MlSkinAnimation1->setGeometry(40, 32, 44, 44);
    MlSkinLabel1 = statusLabel(page, QStringLiteral("MlSkinLabel1"));
    MlSkinLabel1->setGeometry(100, 28, 477, 52);
    MlSkinProgressBar2 = new QProgressBar(page);
    MlSkinProgressBar2->setObjectName(QStringLiteral("MlSkinProgressBar2"));
    // Unlike the thin bars, this bar keeps its text visible, and setBar writes that text as a
    // percentage.
    MlSkinProgressBar2->setRange(0, 100);
    MlSkinProgressBar2->setAlignment(Qt::AlignCenter);
    MlSkinProgressBar2->setGeometry(40, 100, 537, 24);
    MlSkinLabel3 = statusLabel(page, QStringLiteral("MlSkinLabel3"));
    MlSkinLabel3->setText(QStringLiteral("Tips：扫描完成后可在“历史归档”中找到本次扫描记录，无需重复扫描"));
    MlSkinLabel3->setGeometry(40, 142, 537, 40);
    m_pages->addWidget(page);
}

void TMsgForm::buildPage2()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet2"));
    MlSkinProgressBar3 = thinBar(page, QStringLiteral("MlSkinProgressBar3"));
    MlSkinProgressBar3->setGeometry(0, 0, kWidth, 5);
    MlSkinAnimation2 = new BusyAnimation(page);
    MlSkinAnimation2->setObjectName(QStringLiteral("MlSkinAnimation2"));
    MlSkinAnimation2->setGeometry(40, 49, 44, 44);
    MlSkinLabel2 = statusLabel(page, QStringLiteral("MlSkinLabel2"));
    MlSkinLabel2->setGeometry(100, 36, 477, 70);
    MlSkinProgressBar4 = thinBar(page, QStringLiteral("MlSkinProgressBar4"));
    // The bar sits at y 138 with a height of 5, so it ends at 143, the height of page 2's kinds.
    MlSkinProgressBar4->setGeometry(0, 138, kWidth, 5);
    m_pages->addWidget(page);
}

void TMsgForm::FormShow(int kind)
{
    if (kind == 1) {
        m_pages->setCurrentIndex(0);
        // Reactions are reset only when a device scan starts; helper kinds 14 to 17 keep the
        // shared state.
        dispatcher().reactions.reset();
        MlSkinProgressBar1->setValue(0);
        MlSkinProgressBar2->setValue(0);
        // The empty format hides the percentage until the first setBar call.
        MlSkinProgressBar2->setFormat(QString());
        MlSkinAnimation1->start();
        MlSkinLabel1->setText(BusyKind(1).text);
    } else {
        // Kinds on page 2 start with no clean-up folder.
        clearDir = QStringLiteral("0");
        m_pages->setCurrentIndex(1);
        MlSkinAnimation2->start();
        MlSkinLabel2->setText(BusyKind(kind).text);
    }
}

void TMsgForm::setCaption(const QString &caption)
{
    setWindowTitle(caption);
    ReportDispatcher &d = dispatcher();
    if (caption == kHelperCaption) {
        // Only one window listens at a time: a previous listener's channel is closed, then the
        // channel listens again for this window.
        if (d.listener && d.listener != this)
            d.channel()->close();
        d.listener = this;
        // A failure to listen is logged, but the window still counts as the listener.
        if (!d.channel()->listen(kHelperCaption))
            WriteLog(LogError, QStringLiteral("[MSG][Listen]") + d.channel()->errorString());
    } else if (d.listener == this) {
        d.listener = nullptr;
        d.channel()->close();
    }
}

void TMsgForm::closeEvent(QCloseEvent *event)
{
    // Reached on the requeued close after the clean-up, or after the window has already closed.
    if (m_closed) {
        event->accept();
        return;
    }
    if (m_closing) {
        event->ignore(); // a second close request while the folder is being deleted
        return;
    }
    // "0" means there is no folder. Otherwise this first pass ignores the close and deletes the
    // folder while the event loop keeps running.
    if (clearDir != QLatin1String("0")) {
        event->ignore();
        m_closing = true;
        MlSkinLabel1->setText(QStringLiteral("请耐心等待，正在清理缓存，可能需要较长时间..."));
        // A helper still writing into the folder ends before the folder is deleted.
        endHelpersOnce();
        const QString folder = clearDir;
        deleteFolder(folder);
        // Resetting clearDir sends the queued close down the final path below.
        clearDir = QStringLiteral("0");
        m_closing = false;
        // A close request cannot be repeated from inside its own handler.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    m_closed = true;
    m_timer1->stop();
    // Lets the computer sleep again.
    m_inhibitor->requestIdle();
    clearDir = QStringLiteral("0");
    setCaption(kPlainBusyCaption);
    endHelpersOnce();
    // The globals are cleared only when this is still the open window, because closeBusy has
    // already cleared them otherwise.
    if (g_form == this) {
        g_form = nullptr;
        g_depth = 0;
    }
    event->accept();
}

void TMsgForm::endHelpersOnce()
{
    if (!m_helpersEnded) {
        m_helpersEnded = true;
        endHelpers();
    }
}

void TMsgForm::mousePressEvent(QMouseEvent *event)
{
    // Relies only on a native move, with no fallback tracking.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
}

// --- module functions ---------------------------------------------------------------------------

void InstallBusyWindow()
{
    BusyHooks hooks;
    hooks.show = [](QWidget *owner, int kind) { OpenBusyWindow(owner, kind); };
    // The second argument from Jobs is ignored, and closing counts depth instead.
    hooks.hide = [](QWidget *owner, int) { CloseBusyWindow(owner); };
    SetBusyHooks(std::move(hooks));
}

void OpenBusyWindow(QWidget *disabled, int kind, QWidget *owner)
{
    if (disabled)
        disabled->setEnabled(false);
    if (g_form) {
        // On a nested open, kind is ignored and only the depth grows.
        ++g_depth;
        g_form->setEnabled(true); // a disabled owner disables its child windows too
        return;
    }
    // The owner defaults to the top-level window of disabled.
    if (!owner && disabled)
        owner = disabled->window();
    auto *form = new TMsgForm(kind, owner);
    g_form = form;
    g_depth = 1;
    form->setEnabled(true);
    form->show();
    // Lets the window paint before the caller's blocking work begins.
    QCoreApplication::processEvents(); // paint before the caller's work starts
}

void CloseBusyWindow(QWidget *disabled)
{
    closeBusy(disabled, false);
}

TMsgForm *BusyForm()
{
    return g_form;
}

void SetBusyWindowHooks(BusyWindowHooks hooks)
{
    // Replaces every hook at once; parts left empty either fall back to a default or are skipped.
    g_hooks = std::move(hooks);
}

void SetBusyMainWindow(QWidget *mainWindow)
{
    g_mainWindow = mainWindow;
}

void SetBusyColors(quint32 background, quint32 label)
{
    g_background = background;
    g_label = label;
}

void DeliverHelperReport(const QString &report)
{
    ReportDispatcher &d = dispatcher();
    d.queue.append(report);
    if (d.handling)
        return; // a report's reactions are running (and pumping events): this one waits its turn
    d.handling = true;
    while (!d.queue.isEmpty()) {
        const QString text = d.queue.takeFirst();
        // g_form is read again for each report, because an earlier report may have closed the
        // window.
        TMsgForm *form = g_form;
        // Reports reach only an open window under the helper's caption.
        if (!form || form->windowTitle() != kHelperCaption)
            continue;
        handleReport(form, text);
    }
    d.handling = false;
}

const BusyReportReactions &BusyReactions()
{
    return dispatcher().reactions;
}
