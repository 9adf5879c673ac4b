// The device page tour: the whole program (main window, real pages) with a scripted phone
// in place of libimobiledevice, walked through every state of the device page, with a
// screenshot of each. With --real the program's own binding is used instead (what a
// machine without a phone or usbmuxd shows). A test tool, run on demand:
//   xvfb-run -a -s '-screen 0 1400x900x24' build/bin/device_tour [--real] [--out DIR]
// Run it with its own HOME (it writes an archive there).
#include "app/MainForm.h"
#include "app/Startup.h"
#include "bench/BenchSupport.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/NoticeForm.h"
#include "device/MainPageForm1.h"
#include "device/OffEncryptionForm.h"
#include "device/ScriptedDevice.h"
#include "fixtures/BackupBuilder.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {
const QString U1 = QStringLiteral("00008030-001A2D8E3C38802E");
QString g_out;
int g_shots = 0;

void shot(QWidget *w, const QString &name)
{
    Delay(700); // pages paint
    const QString file = g_out + QStringLiteral("/%1-%2.png").arg(++g_shots, 2, 10, QLatin1Char('0')).arg(name);
    const bool ok = w && w->grab().save(file);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(g_out + QStringLiteral("/screen-%1-%2.png").arg(g_shots, 2, 10, QLatin1Char('0')).arg(name));
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
}

// Grabs the modal window that the next call opens, then closes it.
void grabNextModal(const QString &name)
{
    QTimer::singleShot(900, [name] {
        QWidget *modal = QApplication::activeModalWidget();
        shot(modal, name);
        if (modal)
            modal->close();
    });
}

QMap<QString, QString> tomsPhone()
{
    return {{"DeviceName", "Tom 的 iPhone"}, {"ProductVersion", "17.5.1"}, {"BuildVersion", "21F90"},
            {"SerialNumber", "F2LXK0ABHG7F"}, {"DeviceClass", "iPhone"}, {"ProductType", "iPhone14,2"},
            {"UniqueDeviceID", U1}, {"ActivationState", "Activated"}, {"BasebandVersion", "3.50.04"},
            {"BuildVersion", "21F90"}, {"FirmwareVersion", "iBoot-10151.122.1"},
            {"InternationalMobileEquipmentIdentity", "356789104512345"},
            {"IntegratedCircuitCardIdentity", "89860012345678901234"}, {"ModelNumber", "MLTC3"},
            {"PhoneNumber", "+86 138 0013 8000"}, {"WiFiAddress", "a4:c3:37:12:9e:01"},
            {"BluetoothAddress", "a4:c3:37:12:9e:02"}, {"RegionInfo", "CH/A"}, {"CPUArchitecture", "arm64e"},
            {"HardwareModel", "D63AP"}};
}

void tour(TMainForm *main, const std::shared_ptr<ScriptedPhones> &script, bool real)
{
    auto *page = qobject_cast<TMainPageForm1 *>(main->page(SourcePage::Device));
    if (real) {
        shot(main, "real-binding");
        return;
    }
    shot(main, "no-device");

    // A phone that does not trust this computer yet.
    ScriptedPhone phone;
    phone.paired = false;
    phone.values = tomsPhone();
    phone.pairResults = {DevicePairingPending, DevicePairingPending};
    {
        QMutexLocker l(&script->lock);
        script->phones.insert(U1, phone);
    }
    script->attach(U1);
    Delay(300);
    shot(main, "waiting-for-trust");

    // Trusted on the phone: the rows come.
    {
        QMutexLocker l(&script->lock);
        script->phones[U1].pairResults = {DeviceOk};
    }
    for (int i = 0; i < 100 && page->devconnected == 0; ++i)
        Delay(100);
    shot(main, "device-rows");

    // A scan under way (the helper's reports, as they arrive).
    ShowBusy(main, 1);
    if (TMsgForm *busy = BusyForm()) {
        busy->clearDir = QStringLiteral("0");
        for (const QString &r : {QStringLiteral("Hint_Msg<zvsp>3<zvsp>"), QStringLiteral("FileProgress_Msg<zvsp>0<zvsp>64"),
                                 QStringLiteral("FileProgress_Msg<zvsp>1<zvsp>37")})
            DeliverHelperReport(r);
        shot(busy, "scan-progress");
    }
    HideBusy(main, 1);
    page->CheckProcessTimer->stop();

    // The password dialog in its three panels, as the busy window opens them.
    for (const auto &[panel, h, picture, name] :
         {std::tuple{1, 310, 0, "password-panel1"}, std::tuple{2, 458, 1, "password-panel2-safe"},
          std::tuple{2, 458, 2, "password-panel2-error"}, std::tuple{3, 439, 0, "password-panel3"}}) {
        grabNextModal(QString::fromLatin1(name));
        ShowPasswordDialog(main, &page->passwords, {}, panel, 391, h, picture);
    }

    // The phone was archived before: read the archive or scan again?
    QString root;
    GetWorkDrive(kArchiveFolderName, U1, root);
    fixtures::BackupBuilder(root).setUdid(U1).build(2);
    grabNextModal("existing-archive");
    page->HandleCommand(ParseDeviceCommand("ba<zvsp>9"));

    // The real helper program without a phone behind the library: its report in a box.
    QDir(root + "/" + U1).removeRecursively();
    grabNextModal("helper-error");
    page->HandleCommand(ParseDeviceCommand("testdevice<zvsp>0"));
    for (int i = 0; i < 100 && !QApplication::activeModalWidget() && BusyForm(); ++i)
        Delay(100);
    Delay(1500);

    // Unplugged, then a command: nothing to scan.
    script->detach(U1);
    Delay(300);
    shot(main, "unplugged");
    grabNextModal("scan-without-phone");
    page->HandleCommand(ParseDeviceCommand("ba<zvsp>9"));
    grabNextModal("connect-help");
    page->HandleCommand(ParseDeviceCommand("noconcent"));

    // usbmuxd missing or not running, notifications failing. The page offers the
    // device-support installer (or, after an installation, its solution box) on its own
    // schedule: each offer is shot and closed.
    int offers = 0;
    bool shooting = false;
    QTimer closer;
    closer.setInterval(400);
    QObject::connect(&closer, &QTimer::timeout, [&offers, &shooting] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || shooting)
            return;
        shooting = true;
        shot(modal, QStringLiteral("driver-offer-%1").arg(++offers));
        modal->close();
        shooting = false;
    });
    closer.start();
    for (const auto &[state, subscribe, name] :
         {std::tuple{DaemonState::NotInstalled, int(DeviceOk), "usbmuxd-not-installed"},
          std::tuple{DaemonState::NotRunning, int(DeviceOk), "usbmuxd-not-running"},
          std::tuple{DaemonState::Ready, int(DeviceFailed), "notifications-fail"}}) {
        {
            QMutexLocker l(&script->lock);
            script->daemon = state;
            script->subscribeResult = subscribe;
        }
        page->iniiosdevice();
        shot(main, QString::fromLatin1(name));
    }
    Delay(1000); // the last offer
}
} // namespace

int main(int argc, char **argv)
{
    bench::prepareWebEngine();
    ConfigureWebEngine();
    QApplication app(argc, argv);
    InstallChineseQtTexts(&app);
    SetAppBranding(LoadBranding(QCoreApplication::applicationDirPath()));
    const QStringList args = app.arguments();
    const bool real = args.contains(QStringLiteral("--real"));
    g_out = bench::argValue(args, QStringLiteral("--out"), QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/device"));
    QDir().mkpath(g_out);

    auto script = std::make_shared<ScriptedPhones>();
    const auto windows = CreateAppWindows(AppBranding(), false, real ? TMainPageForm1::DeviceFactory() : ScriptedDevice::factory(script));
    TMainForm *main = windows->mainWindow.get();
    main->show();
    QTimer::singleShot(1500, [&] {
        tour(main, script, real);
        main->close();
    });
    QObject::connect(main, &TMainForm::formClosed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    app.exec();
    ClearWorkerPool();
    return 0;
}
