/*
 * The device page shows a side panel with a phone picture and name beside a browser page
 * (list.html) that is driven through JavaScript calls. It finds, pairs and opens one iOS device at
 * a time and launches helper runs against it. iniiosdevice creates the device object, probes the
 * daemon and subscribes; library events are queued to DeviceNotify, which attaches the first
 * device and queues the others. DeviceAttached connects, checks pairing, starts a session and
 * fills the list, while PairTimer retries pairing on the blocking pool. Browser commands go
 * through HandleCommand to launch, which starts a helper that CheckProcessTimer watches. devready,
 * m_pairing and m_closeWanted together hold back a close until no attach or pairing is in
 * progress.
 */
#include "device/MainPageForm1.h"

#include "backups/BackupList.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/HelperCommands.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/ModulePicker.h"
#include "device/DeviceInfo.h"
#include "device/DriverForm.h"
#include "device/ImobileDevice.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace {
const QString kFailTitle = QStringLiteral("失败了!");
const QString kOk = QStringLiteral("知道了");
const QString kNoDevice = QStringLiteral("没有连接到任何设备...");

// The page function noitunes() shows why the device service cannot be used: 1 usbmuxd is
// not installed, 2 it does not answer.
int noitunesKind(DaemonState state)
{
    // Only called when the state is not Ready, so 2 covers NotRunning and any other state that is
    // not NotInstalled.
    return state == DaemonState::NotInstalled ? 1 : 2;
}
}

// --- phone picture -------------------------------------------------------------------------

PhoneImage::PhoneImage(bool connected, QWidget *parent)
    : QWidget(parent), m_connected(connected)
{
    setFixedSize(sizeHint());
}

void PhoneImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Connected draws a blue outline with a pale blue screen; disconnected draws in grey.
    const QColor body = m_connected ? QColor(0x34, 0x98, 0xDB) : QColor(0xB4, 0xBC, 0xC8);
    const QRectF phone(22, 6, 76, 150);
    p.setPen(QPen(body, 4));
    p.setBrush(m_connected ? QColor(0xEA, 0xF4, 0xFC) : QColor(0xF4, 0xF5, 0xF7));
    p.drawRoundedRect(phone, 12, 12);
    p.setPen(QPen(body, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 16), QPointF(70, 16));             // speaker
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(60, 142), 6, 6);                     // home button
    // The cable: plugged in, or loose with a gap.
    QPainterPath cable;
    // The body rectangle ends at y 156 (6 + 150). The plugged cable starts just below it at 158,
    // while the loose cable starts at 174, which leaves a visible gap.
    if (m_connected) {
        cable.moveTo(60, 158);
        cable.lineTo(60, 172);
        cable.cubicTo(60, 186, 90, 180, 90, 196);
    } else {
        cable.moveTo(60, 174);
        cable.cubicTo(60, 186, 90, 180, 90, 196);
    }
    p.setPen(QPen(body, 3, m_connected ? Qt::SolidLine : Qt::DashLine, Qt::RoundCap));
    p.drawPath(cable);
    // Connected shows a green tick on the screen, and disconnected shows a cross of two lines.
    if (m_connected) {
        // A tick on the screen.
        p.setPen(QPen(QColor(0x27, 0xAE, 0x60), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(44, 80), QPointF(56, 92), QPointF(78, 66)}));
    } else {
        p.setPen(QPen(body, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(48, 68), QPointF(72, 92));
        p.drawLine(QPointF(72, 68), QPointF(48, 92));
    }
}

// --- page ------------------------------------------------------------------------------------

TMainPageForm1::TMainPageForm1(QWidget *parent, Services services, BridgeFactory bridge)
    : BrowserForm([] {
          // One browser shows list.html with the copy menu enabled, and its messages are tagged as
          // coming from the device page.
          Setup s;
          s.pageCmdMsg = PageCmdMsg::DevicePage;
          s.browsers = 1;
          s.page1 = QStringLiteral("list.html");
          s.copyMenu1 = true;
          return s;
      }(),
                  parent, std::move(bridge))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("MainPageForm1"));
    // Each service the caller left empty gets a default built on the real library, process
    // launcher and dialogs; a supplied service replaces the default.
    if (!m_services.device)
        m_services.device = [] { return CreateImobileDevice(); };
    if (!m_services.launcher)
        m_services.launcher = [] { return CreateProcessLauncher(); };
    if (!m_services.infoBox)
        m_services.infoBox = [this](int style, const QString &title, const QString &text, const QString &button) {
            ShowInfoBox(title, text, button, owner(), style);
        };
    if (!m_services.archiveNotice)
        m_services.archiveNotice = [this](const QString &infoPlist, const QString &time) {
            return ShowNoticeEx(owner(), 2, 642, true, infoPlist, time, QString(), 336);
        };
    if (!m_services.passwordDialog)
        m_services.passwordDialog = [this](int panel, int w, int h, int picture) {
            // Commands posted back by the dialog are dropped if the page has been destroyed by
            // then.
            QPointer<TMainPageForm1> self(this);
            ShowPasswordDialog(owner(), &passwords, [self](const DeviceCommand &c) { if (self) self->PostCommand(c); },
                               panel, w, h, picture);
        };
    if (!m_services.archiveRoot)
        m_services.archiveRoot = [](const QString &device) {
            QString root;
            GetWorkDrive(kArchiveFolderName, device, root);
            return root;
        };
    if (!m_services.openUrl)
        m_services.openUrl = [](const QUrl &url) { OpenDataLink(url); };
    if (!m_services.driverInstaller)
        m_services.driverInstaller = [this](int tag) {
            QPointer<TMainPageForm1> self(this);
            TdriverForm::Services driver;
            driver.retry = [self] { if (self) self->driverInstalled(); };
            // The driver form probes with a new device object from the same factory, not with the
            // page's m_device.
            driver.probe = [device = m_services.device] { return device()->probe(); };
            OpenDriverForm(owner(), tag, driver);
        };

    setStyleSheet(QStringLiteral("#MainPageForm1 { background: #ffffff; }"
                                 "#devicePanel { background: #F5F7FA; border-right: 1px solid #E3E7ED; }"
                                 "#phonenameLabel { color: #333333; font-size: 15px; }"));
    setAttribute(Qt::WA_StyledBackground);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *side = new QWidget(this);
    side->setObjectName(QStringLiteral("devicePanel"));
    side->setAttribute(Qt::WA_StyledBackground);
    side->setFixedWidth(260);
    auto *v = new QVBoxLayout(side);
    v->setContentsMargins(20, 70, 20, 20);
    v->setSpacing(18);
    // Both pictures sit in the layout and only one is visible at a time; the page starts with the
    // disconnected picture.
    phoneconimg = new PhoneImage(true, side);
    phoneconimg->setObjectName(QStringLiteral("phoneconimg"));
    phoneconimg->hide();
    phoneunconimg = new PhoneImage(false, side);
    phoneunconimg->setObjectName(QStringLiteral("phoneunconimg"));
    v->addWidget(phoneconimg, 0, Qt::AlignHCenter);
    v->addWidget(phoneunconimg, 0, Qt::AlignHCenter);
    phonenameLabel = new QLabel(side);
    phonenameLabel->setObjectName(QStringLiteral("phonenameLabel"));
    phonenameLabel->setTextFormat(Qt::PlainText);
    phonenameLabel->setAlignment(Qt::AlignCenter);
    phonenameLabel->setWordWrap(true);
    v->addWidget(phonenameLabel);
    // This hidden label holds the UDID of the opened device. Commands and helper runs read it, and
    // it starts as "0".
    udid = new QLabel(QStringLiteral("0"), side);
    udid->setObjectName(QStringLiteral("udid"));
    udid->hide();
    v->addStretch();
    row->addWidget(side);
    row->addWidget(CEFWindowParent1(), 1);

    // Intervals are 2 s for pairing retries, 5 s for the helper watch and 3 s for re-probing the
    // daemon. The pairing and daemon timers stop themselves on timeout and are restarted only when
    // another round is needed.
    PairTimer = new QTimer(this);
    PairTimer->setObjectName(QStringLiteral("PairTimer"));
    PairTimer->setInterval(2000);
    connect(PairTimer, &QTimer::timeout, this, &TMainPageForm1::PairTimerTimer);
    CheckProcessTimer = new QTimer(this);
    CheckProcessTimer->setObjectName(QStringLiteral("CheckProcessTimer"));
    CheckProcessTimer->setInterval(5000);
    connect(CheckProcessTimer, &QTimer::timeout, this, &TMainPageForm1::CheckProcessTimerTimer);
    checkdeviceTimer = new QTimer(this);
    checkdeviceTimer->setObjectName(QStringLiteral("checkdeviceTimer"));
    checkdeviceTimer->setInterval(3000);
    connect(checkdeviceTimer, &QTimer::timeout, this, &TMainPageForm1::checkdeviceTimerTimer);

    WriteLog(LogHint, QStringLiteral("[MainPage1][Create]sucess"));
}

TMainPageForm1::~TMainPageForm1()
{
    // Events must not reach a page that is gone.
    if (m_device && m_subscribed)
        m_device->unsubscribe();
}

QWidget *TMainPageForm1::owner()
{
    return window();
}

void TMainPageForm1::box(int style, const QString &title, const QString &text)
{
    m_services.infoBox(style, title, text, kOk);
}

void TMainPageForm1::runJs(const QString &script)
{
    if (Chromium1())
        Chromium1()->RunJS(script);
}

void TMainPageForm1::BrowserCreatedMsg(int browser)
{
    BrowserForm::BrowserCreatedMsg(browser); // loads list.html
    // The page starts in the no-device view before device access is set up.
    runJs(QStringLiteral("nodevice()"));
    iniiosdevice();
}

// --- device access ---------------------------------------------------------------------------

void TMainPageForm1::iniiosdevice()
{
    // Re-entry from the timers or after a driver install: the old subscription ends before a new
    // device object replaces the old one, so no event for the old object arrives afterwards.
    checkdeviceTimer->stop();
    if (m_device && m_subscribed)
        m_device->unsubscribe();
    m_subscribed = false;
    m_device = m_services.device();
    // -1 stands until the probe or the subscription sets a result.
    FLastErrCode = -1;
    const DaemonState state = m_device->probe();
    if (state != DaemonState::Ready) {
        FLastErrCode = DeviceDaemonUnreachable;
        WriteLog(LogWarning, QStringLiteral("[MainPage1][Show]No DeviceDriver: usbmuxd cannot be reached"));
        // The page gets the help link and the kind of failure from noitunesKind.
        runJs(QStringLiteral("noitunes(%1,%2)")
                  .arg(JsString(QStringLiteral("url") + kZvsp + AppBranding().ItunesErrorUrl))
                  .arg(noitunesKind(state)));
        // Missing altogether: offer to install it.
        if (state == DaemonState::NotInstalled)
            offerDriver(1);
        // The daemon starts when a phone is plugged in: look for it again.
        checkdeviceTimer->start();
        return;
    }
    WriteLog(LogHint, QStringLiteral("[MainPage1][Show]MoblieDeviceInitialization sucess"));
    QPointer<TMainPageForm1> self(this);
    // The subscription result is a DeviceResult, and DeviceOk means events will arrive.
    FLastErrCode = m_device->subscribe([self](const DeviceEvent &e) {
        // The library's thread: hand the event on, handled one at a time in order.
        QMetaObject::invokeMethod(self.data(), [self, e] { if (self) self->DeviceNotify(e); }, Qt::QueuedConnection);
    });
    m_subscribed = FLastErrCode == DeviceOk;
    if (m_subscribed) {
        runJs(QStringLiteral("nodevice()"));
        WriteLog(LogHint, QStringLiteral("[MainPage1][Show]DeviceDriver Load sucess"));
    } else {
        runJs(QStringLiteral("erritunes()"));
        WriteLog(LogWarning, QStringLiteral("[MainPage1][Show]DeviceDriver Load err"));
        // Tag 2 covers a daemon that answers but cannot be subscribed to. The daemon timer then
        // tries the whole setup again.
        offerDriver(2);
        checkdeviceTimer->start();
    }
}

// m_driverOffered holds the tags already offered; driverInstalled empties it so the next failure
// can offer again.
void TMainPageForm1::offerDriver(int tag)
{
    // Once per kind until an installation ends: the retries do not ask again.
    if (m_driverOffered.contains(tag))
        return;
    m_driverOffered.insert(tag);
    const DriverInstallFlags &flags = DriverFlags();
    // Tag 1 checks supportinstalled and tag 2 checks deviceinstalled.
    const bool installedBefore = tag == 1 ? flags.supportinstalled : flags.deviceinstalled;
    if (installedBefore) {
        // Installed in this run already and still not usable: the solution page.
        m_services.infoBox(1, QStringLiteral("错误"),
                           tag == 1 ? QStringLiteral("设备支持（usbmuxd）安装失败")
                                    : QStringLiteral("设备服务（usbmuxd）无法使用"),
                           QStringLiteral("查看解决方案"));
        m_services.openUrl(QUrl(AppBranding().ItunesErrorUrl + QStringLiteral("?error")));
        return;
    }
    m_services.driverInstaller(tag);
}

void TMainPageForm1::driverInstalled()
{
    m_driverOffered.clear();
    // The reinitialisation is deferred by 50 ms so it runs after the driver form's callback has
    // returned. It is skipped while pairing, which holds m_device, or while closing.
    QTimer::singleShot(50, this, [this] {
        if (!m_pairing && !FClosing())
            iniiosdevice();
    });
}

void TMainPageForm1::checkdeviceTimerTimer()
{
    checkdeviceTimer->stop();
    // A pairing attempt uses m_device on the pool, so iniiosdevice must not replace the device
    // object now; the timer stays stopped.
    if (m_pairing || FClosing())
        return;
    // Quietly until the daemon answers; then device access starts over.
    if (m_device && m_device->probe() != DaemonState::Ready) {
        checkdeviceTimer->start();
        return;
    }
    iniiosdevice();
}

void TMainPageForm1::DeviceNotify(const DeviceEvent &e)
{
    // Only usbmuxd connections (interfaceType 1) that carry a UDID are handled.
    if (e.interfaceType != 1 || e.udid.isEmpty() || FClosing())
        return;
    if (e.kind == DeviceEvent::Attached) {
        // xDevice is the one device in hand. For example, if A attaches it is opened, and if B
        // then attaches it waits. When A detaches, B is taken from the queue and attached.
        if (xDevice.isEmpty()) {
            xDevice = e.udid;
            DeviceAttached(e.udid);
        } else if (xDevice != e.udid && !m_waiting.contains(e.udid)) {
            // Only one device is handled at a time; this one waits for its turn.
            m_waiting.append(e.udid);
        }
    } else if (e.kind == DeviceEvent::Detached) {
        // A waiting device that leaves is only removed from the queue.
        if (e.udid != xDevice) {
            m_waiting.removeAll(e.udid);
            return;
        }
        xDevice.clear();
        DeviceDetached(e.udid);
        if (!m_waiting.isEmpty()) {
            xDevice = m_waiting.takeFirst();
            DeviceAttached(xDevice);
        }
    }
}

void TMainPageForm1::DeviceAttached(const QString &device)
{
    // While devready is 0, FormCloseQuery refuses to close. closeWhenIdle then carries out a close
    // that was asked for in the meantime.
    devready = 0;
    if (InitializeDevice(device) && OpenConnection(device))
        devconnected = 1;
    devready = 1;
    closeWhenIdle();
}

bool TMainPageForm1::InitializeDevice(const QString &device)
{
    FLastErrCode = m_device->connect(device);
    if (FLastErrCode != DeviceOk) {
        WriteLog(LogError, QStringLiteral("[MainPage1][InitializeDevice]AMDeviceConnect Fail"));
        return false;
    }
    // A pairing record the phone no longer accepts (the phone was reset, or trust was
    // withdrawn) counts as none: the phone is asked to trust this computer again.
    const bool paired = m_device->isPaired(device);
    if (paired)
        FLastErrCode = m_device->validatePairing(device);
    // With no record or a rejected one, the page shows the not-paired view and PairTimer begins
    // pairing attempts; the connection stays open for them.
    if (!paired || FLastErrCode != DeviceOk) {
        runJs(QStringLiteral("nopaired()"));
        PairTimer->start();
        return false;
    }
    // The session is started only after the pairing has been accepted.
    FLastErrCode = m_device->startSession(device);
    if (FLastErrCode != DeviceOk) {
        WriteLog(LogError, QStringLiteral("[MainPage1][InitializeDevice]AMDeviceStartSession Fail"));
        return false;
    }
    return true;
}

bool TMainPageForm1::OpenConnection(const QString &device)
{
    const TDeviceDetailInfo info = GetDeviceDetailInfo(*m_device, device);
    WriteLog(LogMessage, QStringLiteral("[MainPage1][OpenConnection]") + DeviceProductLine(info));
    phonenameLabel->setText(info.DeviceName + QStringLiteral(" 已连接"));
    udid->setText(device);
    phoneconimg->show();
    phoneunconimg->hide();
    runJs(QStringLiteral("clear()"));
    runJs(JsCall(QStringLiteral("changebg"), QStringLiteral("#F5F5F5")));
    // clear() has just emptied the list, so each info row becomes one addlist call.
    for (const QString &row : DeviceInfoRows(info))
        runJs(JsCall(QStringLiteral("addlist"), row));
    return true;
}

void TMainPageForm1::showNoDevice()
{
    runJs(QStringLiteral("nodevice()"));
    devconnected = 0;
    phonenameLabel->clear();
    udid->clear();
    phoneunconimg->show();
    phoneconimg->hide();
}

void TMainPageForm1::DeviceDetached(const QString &device)
{
    // The counter lets PairTimerTimer notice a detach during its wait, even if the same UDID has
    // attached again since.
    ++m_detachCount;
    showNoDevice();
    TMsgForm *busy = BusyForm();
    // Busy window tag 1 is the one scan opens.
    if (busy && busy->Tag == 1) {
        // A scan of the phone that left: the helper ends before the busy window deletes
        // the folder it was writing.
        CheckProcessTimer->stop();
        endHelper();
        CloseBusyWindow(owner());
    }
    devready = 1;
    PairTimer->stop();
    // A running pairing attempt still uses this connection, so PairTimerTimer disconnects it after
    // the attempt returns.
    if (!m_pairing)
        m_device->disconnect(device);
}

namespace {
// One pairing attempt waits on the phone, so it runs on the blocking pool while the
// interface keeps handling its events. The wait ends when the attempt has run, or when it
// was dropped unrun (a closing window clears the pools): DeviceFailed, asked again.
int PairOnBlockingPool(DeviceInterface &dev, const QString &device)
{
    // The result is shared with the job, which captures it by value. It stays DeviceFailed if the
    // job is dropped unrun.
    auto result = std::make_shared<std::atomic<int>>(DeviceFailed);
    QEventLoop loop;
    bool done = false; // touched on this thread only
    {
        // Goes with the job, whether the job ran or was dropped.
        const std::shared_ptr<void> ended(nullptr, [&loop, &done](void *) {
            // Queued, so done and quit are set on this thread inside the running loop.
            QMetaObject::invokeMethod(&loop, [&loop, &done] { done = true; loop.quit(); }, Qt::QueuedConnection);
        });
        PostBlockingJob(QStringLiteral("Pair"),
                        [&dev, device, result, ended](const QString &) { *result = dev.pair(device); });
    }
    ExecUntil(loop, done);
    return *result;
}
} // namespace

void TMainPageForm1::PairTimerTimer()
{
    PairTimer->stop();
    const QString device = xDevice;
    if (device.isEmpty() || !m_device)
        return;
    const quint64 detaches = m_detachCount;
    // m_pairing blocks closing, reinitialisation and the disconnect in DeviceDetached while the
    // nested event loop runs.
    m_pairing = true;
    const int result = PairOnBlockingPool(*m_device, device); // a detach may be handled meanwhile
    m_pairing = false;
    FLastErrCode = result;
    // For example, A detaches and attaches again during the wait: xDevice is A again, but
    // m_detachCount has grown, so this result is discarded.
    if (detaches != m_detachCount || xDevice != device) {
        // The phone left during the wait: nothing is paired or opened for it.
        m_device->disconnect(device);
        closeWhenIdle();
        return;
    }
    switch (PairOutcomeOf(result)) {
    case PairOutcome::Paired:
        // A successful pairing reruns the whole attach, including the session and the list.
        DeviceAttached(device);
        break;
    case PairOutcome::StopAsking:
        WriteLog(LogWarning, QStringLiteral("[MainPage1][PairTimer]the phone does not trust this computer"));
        break;
    case PairOutcome::AskAgain:
        PairTimer->start();
        break;
    }
    closeWhenIdle();
}

// --- commands ----------------------------------------------------------------------------------

void TMainPageForm1::JsDialogMsg(int, const QString &command)
{
    HandleCommand(ParseDeviceCommand(command));
}

void TMainPageForm1::PostCommand(const DeviceCommand &command)
{
    QPointer<TMainPageForm1> self(this);
    QMetaObject::invokeMethod(this, [self, command] { if (self) self->HandleCommand(command); }, Qt::QueuedConnection);
}

void TMainPageForm1::PostCommandText(const QString &text)
{
    PostCommand(ParseDeviceCommand(text));
}

void TMainPageForm1::HandleCommand(const DeviceCommand &c)
{
    switch (c.head) {
    case THeadc::url: {
        const QString address = c.args.value(0);
        // Only addresses starting with "http", https included, are opened; all others are ignored.
        if (address.left(4) == QLatin1String("http"))
            m_services.openUrl(QUrl(address));
        return;
    }
    case THeadc::noconcent:
        ShowNotice(owner(), 1, 747, true, 497);
        return;
    default:
        break;
    }
    if (!NeedsDevice(c.head))
        return; // no, bq and unknown names
    const QString name = DeviceCommandName(c.head);
    if (!devconnected) {
        if (c.head == THeadc::onencry) {
            // The phone left right after its scan: its backups stay unencrypted, say so.
            WriteLog(LogError, QStringLiteral("[MainPage1][onencry] ") + kNoDevice);
            box(MsgRed, kFailTitle, QStringLiteral("手机已断开，没能重新开启它的备份加密。请重新连接手机，在“数据安全”中设置备份密码。"));
        } else {
            box(MsgRed, kFailTitle, kNoDevice);
        }
        return;
    }
    // The label starts as "0" and is cleared on detach, so a device can count as connected here
    // while the label holds no usable UDID.
    if (!IsValidUdid(udid->text())) {
        WriteLog(LogError, QStringLiteral("[MainPage1][") + name + QStringLiteral("]not a device UDID: ") + udid->text());
        box(MsgRed, kFailTitle, QStringLiteral("无法识别这台设备，请重新插拔数据线后再试。"));
        return;
    }
    switch (c.head) {
    case THeadc::ba:
        scan(c);
        break;
    case THeadc::offencry:
        // pswmode records which password operation is under way; the busy window reads it through
        // readPasswordState.
        passwords.pswmode = 1;
        launch(c.head, int(HelperOp::EncryptionOff), {passwords.backpsw}, CommandBusyKind(c.head));
        break;
    case THeadc::testdevice:
        // Only asks whether the phone has a backup password: no password is sent.
        passwords.pswmode = 2;
        launch(c.head, int(HelperOp::DeviceTest), {}, CommandBusyKind(c.head));
        break;
    case THeadc::onencry_show:
        launch(c.head, int(HelperOp::EncryptionShowOn), {c.args.value(0)}, CommandBusyKind(c.head));
        break;
    case THeadc::changepsw:
        passwords.pswmode = 3;
        launch(c.head, int(HelperOp::ChangePassword), {c.args.value(0), c.args.value(1)}, CommandBusyKind(c.head));
        break;
    case THeadc::onencry:
        // The re-encryption runs without a busy window (busyKind 0).
        launch(c.head, int(HelperOp::EncryptionOn), {passwords.backpsw}, 0);
        break;
    default:
        break;
    }
}

void TMainPageForm1::scan(const DeviceCommand &c)
{
    const QString device = udid->text();
    WriteLog(LogHint, QStringLiteral("[MainPage1][ba][udid] ") + device);
    // The argument "9" clears the stored backup password and the re-encryption flag before the
    // scan.
    if (c.args.value(0) == QLatin1String("9")) {
        passwords.backpsw.clear();
        passwords.reencrypt = false;
    }
    const QString root = m_services.archiveRoot(device);
    const QString archive = QDir(root).filePath(device);
    // An archive that exists (it has a Manifest.plist) asks first: read it, rescan, or stop on any
    // other choice.
    if (QFileInfo::exists(archive + QStringLiteral("/Manifest.plist"))) {
        BackupRow row;
        QString error;
        ReadBackupRow(archive + QLatin1Char('/'), kArchiveList, row, error);
        const NoticeChoice choice = m_services.archiveNotice(archive + QStringLiteral("/Info.plist"), row.time);
        if (choice == NoticeChoice::ReadArchive) {
            OpenModulePicker(archive + QLatin1Char('/'));
            return;
        }
        if (choice != NoticeChoice::Rescan)
            return;
    }
    if (!QDir().mkpath(root)) {
        box(MsgRed, kFailTitle, QStringLiteral("无法创建归档文件夹：") + root);
        return;
    }
    HideArchiveFolder(root);
    // Checked before the helper writes into the folder, so an archive that existed already is told
    // apart from a new one.
    const bool rescan = QFileInfo(archive).isDir();
    ShowBusy(owner(), 1);
    if (TMsgForm *busy = BusyForm()) {
        // What a scan that is abandoned deletes: only the new snapshot of an archive
        // that existed already, else the whole new archive.
        busy->clearDir = rescan ? archive + QStringLiteral("/Snapshot") : archive;
        busy->dpath0 = archive;
    }
    // The busy window is already open, so busyKind is 0; root becomes the helper's working folder.
    launch(c.head, int(HelperOp::Backup), {}, 0, root);
}

bool TMainPageForm1::launch(THeadc head, int op, const QStringList &passwordList, int busyKind, const QString &dir)
{
    const QString name = DeviceCommandName(head);
    if (head != THeadc::ba)
        WriteLog(LogHint, QStringLiteral("[MainPage1][") + name + QStringLiteral("][udid] ") + udid->text());
    if (busyKind > 0)
        ShowBusy(owner(), busyKind);
    QString error;
    int result;
    // Re-encryption uses its own launcher, m_reencrypt, so endHelper and the busy window's
    // endHelpers leave it running.
    if (head == THeadc::onencry) {
        result = RunMobileBackup(op, passwordList, dir, error, m_reencrypt);
        // A result above 32 means the helper started, and 0 means the arguments were rejected.
        if (result > 32) {
            // Nobody waits for it, but the user must hear when the backup stays unencrypted.
            QPointer<TMainPageForm1> self(this);
            m_reencrypt->onFinished = [self](int code) {
                if (!self || code == 0)
                    return;
                WriteLog(LogError, QStringLiteral("[MainPage1][onencry]the helper ended with %1").arg(code));
                self->box(MsgRed, kFailTitle,
                          QStringLiteral("扫描已完成，但重新开启手机的备份加密没有成功，请在“数据安全”中重新设置备份密码。"));
            };
        }
    } else {
        result = RunMobileBackup(op, passwordList, dir, error, m_helper);
    }
    if (result > 32) {
        WriteLog(LogHint, QStringLiteral("[MainPage1][") + name + QStringLiteral("][zvbackup] Run Suc"));
        // The watch starts once there is a helper to watch.
        if (head != THeadc::onencry) {
            m_helperGoneSeen = false;
            CheckProcessTimer->start();
        }
        return true;
    }
    const QString text = QStringLiteral("ErrCode:") + QString::number(result) + QLatin1Char(' ') + error;
    if (head == THeadc::onencry) {
        WriteLog(LogError, QStringLiteral("[MainPage1][onencry][zvbackup] ") + text);
        box(MsgRed, kFailTitle, QStringLiteral("重新开启手机的备份加密没有成功：") + text);
        return false;
    }
    HideBusy(owner(), busyKind);
    box(MsgRed, kFailTitle, text);
    return false;
}

int TMainPageForm1::RunMobileBackup(int op, const QStringList &passwordList, const QString &dir, QString &errorText,
                                    std::unique_ptr<HelperLauncher> &run)
{
    HelperCommand command;
    command.op = HelperOp(op);
    command.dir = dir;
    command.udid = udid->text();
    command.passwords = passwordList;
    // An empty list means invalid input. It is reported as result 0 before any process starts.
    const QStringList args = HelperArguments(command);
    if (args.isEmpty()) {
        errorText = QStringLiteral("备份密码或设备标识无效");
        return 0;
    }
    // A run still going in the same slot is ended first, so each slot holds at most one helper.
    if (run && run->isRunning())
        run->end();
    run = m_services.launcher();
    const int result = run->start(args, HelperInput(command));
    errorText = RunMobileBackupErrorText(result);
    return result;
}

void TMainPageForm1::endHelper()
{
    if (m_helper)
        m_helper->end();
}

void TMainPageForm1::CheckProcessTimerTimer()
{
    // No busy window means nobody is waiting for the helper, so the watch ends.
    if (!BusyForm()) {
        CheckProcessTimer->stop();
        return;
    }
    if (m_helper && m_helper->isRunning()) {
        m_helperGoneSeen = false;
        return;
    }
    // The helper sends its last report and then exits: that report may still be on its
    // way over the report channel when the exit is seen. The verdict waits one round.
    if (!m_helperGoneSeen) {
        // For example, an exit first seen at t gets its error at t + 5 s, unless the busy window
        // has closed in between.
        m_helperGoneSeen = true;
        return;
    }
    CheckProcessTimer->stop();
    HideBusy(owner(), 1);
    box(MsgRed, kFailTitle, QStringLiteral("扫描进程意外退出，请重试..."));
}

void TMainPageForm1::FillBusyHooks(BusyWindowHooks &hooks)
{
    QPointer<TMainPageForm1> self(this);
    hooks.stopWatch = [self] { if (self) self->CheckProcessTimer->stop(); };
    hooks.postDeviceCommand = [self](const QString &text) { if (self) self->PostCommandText(text); };
    hooks.showPasswordDialog = [self](int panel, int w, int h, int picture) {
        if (self)
            self->m_services.passwordDialog(panel, w, h, picture);
    };
    hooks.readPasswordState = [self](BusyScanState &state) {
        if (!self)
            return;
        state.pswmode = self->passwords.pswmode;
        state.backpsw = self->passwords.backpsw;
        state.reencrypt = self->passwords.reencrypt;
    };
    // Closing a busy window ends the run it watched, not a re-encryption still under way.
    hooks.endHelpers = [self] { if (self) self->endHelper(); };
}

// --- closing -----------------------------------------------------------------------------------

bool TMainPageForm1::FormCloseQuery()
{
    // An attach or a pairing wait is in progress: the close is remembered, and closeWhenIdle
    // carries it out at the end of DeviceAttached or PairTimerTimer.
    if (devready == 0 || m_pairing) {
        m_closeWanted = true; // closed as soon as the device is opened
        return false;
    }
    return true;
}

void TMainPageForm1::closeWhenIdle()
{
    if (m_closeWanted && devready == 1 && !m_pairing) {
        m_closeWanted = false;
        // Queued, so the close runs after the current handler returns instead of inside it.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TMainPageForm1::FormClose()
{
    // Timers stop first so nothing restarts, then the helpers end; the session and connection
    // close before the unsubscribe.
    PairTimer->stop();
    CheckProcessTimer->stop();
    checkdeviceTimer->stop();
    endHelper();
    if (m_reencrypt && m_reencrypt->isRunning()) {
        WriteLog(LogWarning, QStringLiteral("[MainPage1][Close]the re-encryption was still running: ended"));
        m_reencrypt->end();
    }
    if (m_device) {
        if (!xDevice.isEmpty()) {
            m_device->stopSession(xDevice);
            m_device->disconnect(xDevice);
        }
        if (m_subscribed)
            m_device->unsubscribe();
        m_subscribed = false;
    }
    emit pageClosed();
}

// --- archive folder -----------------------------------------------------------------------------

void HideArchiveFolder(const QString &folder)
{
    const QFileInfo info(folder);
    // The folder is hidden by listing its name, one name per line, in a ".hidden" file in the
    // parent folder. At most 1 MiB of the file is read.
    const QString list = QDir(info.absolutePath()).filePath(QStringLiteral(".hidden"));
    QFile file(list);
    QByteArray text;
    if (file.open(QIODevice::ReadOnly)) {
        text = file.read(1 << 20);
        file.close();
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    // Only an exact line match counts as already listed, and then nothing is written.
    if (text.split('\n').contains(name))
        return;
    if (!file.open(QIODevice::Append)) {
        WriteLog(LogWarning, QStringLiteral("[MainPage1][Hide]") + list + QStringLiteral(" ") + file.errorString());
        return;
    }
    // A file without a trailing newline gets one first, so the new name starts on its own line.
    if (!text.isEmpty() && !text.endsWith('\n'))
        file.write("\n");
    file.write(name + '\n');
}
