/*
 * Runs the application-modal window that installs device support. DriverStepFor(Tag) picks the
 * work: open the sibling edition's https page, advise restarting a usbmuxd that already runs, or
 * install packages through a PackageRunner while showing its progress. After an install the window
 * either polls the daemon until it answers or applies the step's DriverEnd at once. That DriverEnd
 * sets the shared install flags and then either chains to another Tag or retries and closes. When
 * no automatic install is possible, or the install fails, the install command is shown with a copy
 * button. The Services callbacks can be injected, and each missing one gets a default.
 */
#include "device/DriverForm.h"

#include "common/Log.h"
#include "common/PageBridge.h"
#include "common/ServerSettings.h"
#include "device/ImobileDevice.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// Tracks the one open window. The QPointer clears itself when the window is deleted, and
// WA_DeleteOnClose deletes it on close.
QPointer<TdriverForm> driverForm;

namespace {
const QColor kBlue(0x00, 0x7A, 0xCC);

bool IsHttpsAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
} // namespace

// --- picture ---------------------------------------------------------------------------------

DriverPicture::DriverPicture(QWidget *parent)
    : QWidget(parent), m_turn(new QTimer(this))
{
    setObjectName(QStringLiteral("gifimg"));
    setFixedSize(64, 64);
    // 80 ms ticks of 30° each, so the brightest spoke goes once round the 12 positions in about
    // 960 ms. The timer is started by the constructor, before any setState call.
    m_turn->setInterval(80);
    connect(m_turn, &QTimer::timeout, this, [this] {
        // m_angle is always a multiple of 30 in 0..330, so m_angle / 30 is a spoke index from 0 to
        // 11.
        m_angle = (m_angle + 30) % 360;
        update();
    });
    m_turn->start();
}

void DriverPicture::setState(State state)
{
    m_state = state;
    if (state == Working)
        m_turn->start();
    else
        m_turn->stop();
    update();
}

void DriverPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(6, 6, -6, -6);
    switch (m_state) {
    case Working:
        // Twelve spokes, the brightest one turning.
        p.translate(rect().center());
        for (int i = 0; i < 12; ++i) {
            QColor c = kBlue;
            // With k = m_angle / 30, the term (12 + i - k) % 12 ranges over 0..11, which maps
            // alpha to 0.15..1.0. For m_angle 60 (k = 2), spoke 1 gets alpha 1.0 and spoke 2 gets
            // 0.15. The added 12 keeps the left operand non-negative.
            c.setAlphaF(0.15 + 0.85 * ((12 + i - m_angle / 30) % 12) / 11.0);
            p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
            // Each spoke runs from radius 14 to radius 24 above the centre. The rotate call below
            // turns the next spoke 30° further.
            p.drawLine(QPointF(0, -14), QPointF(0, -24));
            p.rotate(30);
        }
        break;
    case Done:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2E, 0xB8, 0x5C));
        p.drawEllipse(box);
        p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The check mark is in untranslated widget coordinates, which fit the 64×64 fixed size.
        p.drawPolyline(QPolygonF({QPointF(20, 33), QPointF(29, 42), QPointF(45, 23)}));
        break;
    case Attention:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF5, 0xA6, 0x23));
        p.drawEllipse(box);
        p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(32, 18), QPointF(32, 36));
        p.drawPoint(QPointF(32, 46));
        break;
    }
}

// --- window ----------------------------------------------------------------------------------

TdriverForm::TdriverForm(QWidget *owner, Services services)
    : SkinDialog(owner, kTitleHeight, QColor(0x36, 0x38, 0x40)), m_services(std::move(services))
{
    // Each missing service gets a default, so a caller may inject any subset of them. retry has no
    // default; applyEnd calls it only when it is set.
    if (!m_services.runner)
        m_services.runner = [] {
            return std::make_unique<PackageKitRunner>(QDBusConnection::systemBus(), SystemPackageFamily());
        };
    if (!m_services.probe)
        m_services.probe = [] { return CreateImobileDevice()->probe(); };
    if (!m_services.openUrl)
        m_services.openUrl = [](const QUrl &url) { OpenDataLink(url); };
    if (!m_services.siblingUrl)
        m_services.siblingUrl = [] { return CurrentServerSettings().SiblingUrl; };
    if (!m_services.family)
        m_services.family = SystemPackageFamily;

    setObjectName(QStringLiteral("driverForm"));
    setWindowTitle(QStringLiteral("安装驱动"));
    caption()->setText(QStringLiteral("安装驱动"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kClientWidth, kClientHeight + kTitleHeight);
    setStyleSheet(QStringLiteral("#driverForm { background: #FFFFFF; border: 1px solid #C8CDD4; }"));

    auto *outer = new QVBoxLayout(body());
    outer->setContentsMargins(0, 0, 0, 0);
    xPanel1 = new QWidget(body());
    xPanel1->setObjectName(QStringLiteral("xPanel1"));
    outer->addWidget(xPanel1);
    auto *column = new QVBoxLayout(xPanel1);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);

    gifimg = new DriverPicture(xPanel1);
    column->addWidget(gifimg, 0, Qt::AlignHCenter);
    perlabel = new QLabel(QStringLiteral("正在下载驱动..."), xPanel1);
    perlabel->setObjectName(QStringLiteral("perlabel"));
    perlabel->setTextFormat(Qt::PlainText);
    perlabel->setAlignment(Qt::AlignCenter);
    perlabel->setWordWrap(true);
    perlabel->setStyleSheet(QStringLiteral("color: #333333; font-size: 13px;"));
    column->addWidget(perlabel);
    MlSkinProgressBar1 = new QProgressBar(xPanel1);
    MlSkinProgressBar1->setObjectName(QStringLiteral("MlSkinProgressBar1"));
    MlSkinProgressBar1->setFixedHeight(4);
    MlSkinProgressBar1->setTextVisible(false);
    MlSkinProgressBar1->setRange(0, 100);
    MlSkinProgressBar1->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #E8ECF1; }"
                                                     "QProgressBar::chunk { background: #007ACC; }"));
    column->addWidget(MlSkinProgressBar1);

    cmdPanel = new QWidget(xPanel1);
    cmdPanel->setObjectName(QStringLiteral("cmdPanel"));
    auto *cmdRow = new QVBoxLayout(cmdPanel);
    cmdRow->setContentsMargins(0, 0, 0, 0);
    cmdRow->setSpacing(10);
    cmdEdit = new QLineEdit(cmdPanel);
    cmdEdit->setObjectName(QStringLiteral("cmdEdit"));
    cmdEdit->setReadOnly(true);
    cmdEdit->setStyleSheet(QStringLiteral("QLineEdit { font-family: monospace; font-size: 12px; color: #222222;"
                                          " background: #F4F6F9; border: 1px solid #D6DBE2; padding: 4px; }"));
    cmdRow->addWidget(cmdEdit);
    copyBtn = new QPushButton(QStringLiteral("复制命令"), cmdPanel);
    copyBtn->setObjectName(QStringLiteral("copyBtn"));
    copyBtn->setCursor(Qt::PointingHandCursor);
    copyBtn->setStyleSheet(QStringLiteral("QPushButton { background: #007ACC; color: #FFFFFF; border: none;"
                                          " padding: 5px 12px; font-size: 12px; }"));
    connect(copyBtn, &QPushButton::clicked, this, &TdriverForm::copyBtnClick);
    cmdRow->addWidget(copyBtn, 0, Qt::AlignHCenter);
    cmdPanel->hide();
    column->addWidget(cmdPanel);

    btn1panel1 = new QPushButton(QStringLiteral("打开安卓专版"), xPanel1);
    btn1panel1->setObjectName(QStringLiteral("btn1panel1"));
    btn1panel1->setStyleSheet(QStringLiteral("QPushButton { background: #2EB85C; color: #FFFFFF; border: none; padding: 6px 16px; }"));
    btn1panel1->hide();
    column->addWidget(btn1panel1, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Single-shot: ExecPanel starts it from showEvent, so the step runs from the event loop after
    // the window is shown, not inside showEvent.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &TdriverForm::Timer1Timer);
    daemonTimer = new QTimer(this);
    daemonTimer->setObjectName(QStringLiteral("daemonTimer"));
    // Repeats every kDaemonPollMs until a probe reports Ready or the window closes.
    daemonTimer->setInterval(kDaemonPollMs);
    connect(daemonTimer, &QTimer::timeout, this, &TdriverForm::daemonTimerTimer);

    driverForm = this;
}

TdriverForm::~TdriverForm()
{
    if (driverForm == this)
        driverForm = nullptr;
}

void TdriverForm::showEvent(QShowEvent *event)
{
    SkinDialog::showEvent(event);
    // A show event from the window system, such as restoring a minimized window, does not restart
    // the step. Only show() calls reset it.
    if (event->spontaneous())
        return;
    MlSkinProgressBar1->setValue(0);
    perlabel->clear();
    btn1panel1->hide();
    // OpenDriverForm sets xpid to 1 before show().
    ShowPanel(xpid);
}

void TdriverForm::ShowPanel(int pid)
{
    xPanel1->setVisible(pid == 1);
    ExecPanel(pid);
}

void TdriverForm::ExecPanel(int pid)
{
    // Only panel 1 has work. Any other id just leaves xPanel1 hidden.
    if (pid != 1)
        return;
    gifimg->setState(DriverPicture::Working);
    Timer1->start();
}

void TdriverForm::Timer1Timer()
{
    Timer1->stop();
    const DriverStep step = DriverStepFor(Tag);
    // A Tag with no step leaves the window as it is, with nothing started.
    if (step.none)
        return;
    // Kept because runnerFinished and the daemon poll run later and must apply the end of this
    // same step.
    m_endTag = step.endTag;
    if (step.sibling) {
        // Only a secure page of the sibling edition is opened; nothing is downloaded here.
        const QString url = m_services.siblingUrl();
        if (!IsHttpsAddress(url)) {
            WriteLog(LogError, QStringLiteral("[Driver][Sibling]not an https address: ") + url);
            gifimg->setState(DriverPicture::Attention);
            perlabel->setText(QStringLiteral("安卓专版的下载地址无效，请稍后再试。"));
            return;
        }
        perlabel->setText(step.status);
        WriteLog(LogHint, QStringLiteral("[Driver][Sibling]") + url);
        m_services.openUrl(QUrl(url));
        applyEnd(m_endTag);
        return;
    }
    // Opened because notifications failed, and the daemon still answers: it is installed
    // and running, so installing it changes nothing; restarting it is what helps.
    if (Tag == 2 && m_services.probe() == DaemonState::Ready) {
        // In this branch no end is applied and no flags are set. The window stays open showing the
        // restart command.
        WriteLog(LogHint, QStringLiteral("[Driver][Install]usbmuxd runs without notifications: restart advised"));
        caption()->setText(QStringLiteral("设备服务"));
        setWindowTitle(caption()->text());
        cmdEdit->setText(kRestartDaemonCommand);
        cmdEdit->setCursorPosition(0);
        showCommand(QStringLiteral("设备服务（usbmuxd）已安装并在运行，但无法接收手机的连接通知，不需要安装。"
                                   "请在终端中运行下面的命令重新启动它，然后重新插拔数据线："));
        return;
    }
    const PackageFamily family = m_services.family();
    // The packages depend on both the package family and the step's tools. The same list becomes
    // the shown command, so the user can run it by hand.
    const QStringList packages = DeviceSupportPackages(family, step.tools);
    cmdEdit->setText(InstallCommand(family, packages));
    cmdEdit->setCursorPosition(0);
    cmdPanel->hide();
    MlSkinProgressBar1->show();
    gifimg->setState(DriverPicture::Working);
    MlSkinProgressBar1->setValue(0);
    // The runner is created once per window and reused when applyEnd chains to a following step.
    if (!m_runner)
        m_runner = m_services.runner();
    if (!m_runner || !m_runner->available()) {
        // The daemon poll starts anyway, so an install the user runs by hand is noticed once the
        // daemon answers.
        showCommand(QStringLiteral("本机无法自动安装设备支持，请在终端中运行下面的命令："));
        waitForDaemon(false);
        return;
    }
    // Dropping the earlier connections first means a runner reused for a chained step does not
    // deliver each signal twice.
    disconnect(m_runner.get(), nullptr, this, nullptr);
    connect(m_runner.get(), &PackageRunner::progress, this, &TdriverForm::runnerProgress);
    connect(m_runner.get(), &PackageRunner::finished, this, &TdriverForm::runnerFinished);
    perlabel->setText(step.status);
    WriteLog(LogHint, QStringLiteral("[Driver][Install]") + packages.join(QLatin1Char(' ')));
    m_runner->install(packages);
}

void TdriverForm::runnerProgress(int percent)
{
    if (percent < 0) {
        // A negative percent switches the bar to busy mode; runnerFinished restores the 0..100
        // range.
        MlSkinProgressBar1->setRange(0, 0); // busy, amount unknown
    } else {
        MlSkinProgressBar1->setRange(0, 100);
        MlSkinProgressBar1->setValue(percent);
    }
}

void TdriverForm::runnerFinished(bool ok, const QString &error)
{
    MlSkinProgressBar1->setRange(0, 100);
    if (!ok) {
        showCommand(QStringLiteral("安装没有完成：") + error + QStringLiteral("\n也可以在终端中运行下面的命令安装："));
        waitForDaemon(false);
        return;
    }
    MlSkinProgressBar1->setValue(100);
    // An end that retries and closes waits for the daemon to answer first. Any other end is
    // applied as soon as the install completes.
    if (DriverEndFor(m_endTag).retryAndClose)
        waitForDaemon(true);
    else
        applyEnd(m_endTag);
}

void TdriverForm::waitForDaemon(bool installed)
{
    // Nothing was installed here and the daemon answers already (notifications failing while
    // it runs): its answer says nothing about the command being run. The command stays for
    // the user; closing the window reports no installation.
    if (!installed && m_services.probe() == DaemonState::Ready)
        return;
    daemonTimer->start();
    // Probing once at once avoids waiting a full interval. When the daemon is already Ready,
    // applyEnd runs before this call returns.
    daemonTimerTimer();
}

void TdriverForm::daemonTimerTimer()
{
    const DaemonState state = m_services.probe();
    if (state == DaemonState::Ready) {
        daemonTimer->stop();
        cmdPanel->hide();
        applyEnd(m_endTag);
        return;
    }
    // Installed, but the daemon starts only once a phone is plugged in.
    if (state == DaemonState::NotRunning && !cmdPanel->isVisible()) {
        gifimg->setState(DriverPicture::Working);
        perlabel->setText(QStringLiteral("设备支持已安装，请用数据线连接手机，设备服务会随之启动..."));
    }
}

void TdriverForm::applyEnd(int endTag)
{
    const DriverEnd end = DriverEndFor(endTag);
    perlabel->setText(end.status);
    DriverInstallFlags &flags = DriverFlags();
    // The flags are ORed in, so this window only ever sets them and never clears them.
    flags.supportinstalled |= end.supportInstalled;
    flags.deviceinstalled |= end.deviceInstalled;
    flags.driverupdated |= end.driverUpdated;
    // A following step reuses this window: Tag changes and Timer1 runs DriverStepFor again on it.
    if (end.nextTag > 0) {
        Tag = end.nextTag;
        Timer1->start();
        return;
    }
    gifimg->setState(DriverPicture::Done);
    if (end.retryAndClose && m_services.retry)
        m_services.retry();
    // The window goes through closeEvent and, with WA_DeleteOnClose, is then deleted; the
    // destructor clears driverForm.
    close();
}

void TdriverForm::showCommand(const QString &text)
{
    gifimg->setState(DriverPicture::Attention);
    perlabel->setText(text);
    MlSkinProgressBar1->hide();
    cmdPanel->show();
}

void TdriverForm::copyBtnClick()
{
    // Copies the whole command, including any part scrolled out of the read-only field.
    QApplication::clipboard()->setText(cmdEdit->text());
}

void TdriverForm::closeEvent(QCloseEvent *event)
{
    // The package service is in the middle of an installation: it finishes first.
    if (installing()) {
        // Ignoring the event also leaves both timers running, so the daemon poll continues after a
        // refused close.
        event->ignore();
        return;
    }
    Timer1->stop();
    daemonTimer->stop();
    event->accept();
}

// Escape is routed through close(), so closeEvent's installation check applies instead of the
// dialog's own reject.
void TdriverForm::reject()
{
    // Escape: the same as the close button.
    close();
}

void OpenDriverForm(QWidget *owner, int tag, TdriverForm::Services services)
{
    // Only one window at a time: a second request raises the open one and discards its tag and
    // services.
    if (driverForm) {
        driverForm->raise();
        driverForm->activateWindow();
        return;
    }
    auto *form = new TdriverForm(owner, std::move(services));
    form->xpid = 1;
    form->Tag = tag;
    // show() returns at once. The modality blocks the other windows, but the caller does not wait
    // for this one.
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
}
