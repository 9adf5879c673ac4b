#pragma once
// The device page, first source page of the main window: it notices an iPhone plugged in
// by USB, has it trust this computer, shows its details in the page "list.html" and
// offers the two actions of that page: the backup password check ("数据安全") and the
// scan ("开始扫描"), both run by the backup helper program while the busy window shows
// its reports. Devices are known by their UDID; one is handled at a time, others wait
// their turn.
//
// User-interface thread only. Device events come from the device interface's thread
// and are handled here one at a time; pairing runs on a worker while this thread waits.

#include "common/BrowserForm.h"
#include "common/NoticeForm.h"
#include "device/DeviceCommands.h"
#include "device/DeviceInterface.h"
#include "device/HelperProcess.h"
#include "device/OffEncryptionForm.h"

#include <QSet>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
struct BusyWindowHooks;

// The phone picture beside the device name: drawn, connected (blue) or not (grey).
class PhoneImage : public QWidget
{
public:
    PhoneImage(bool connected, QWidget *parent);
    QSize sizeHint() const override { return QSize(120, 200); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_connected;
};

class TMainPageForm1 : public BrowserForm
{
    Q_OBJECT
public:
    using DeviceFactory = std::function<std::unique_ptr<DeviceInterface>()>;

    // What the page reaches outside itself; an empty member takes the program's default.
    struct Services {
        DeviceFactory device;              // CreateImobileDevice
        HelperLauncherFactory launcher;    // the helper beside the program
        // A message box over the main window (style 0 blue, 1 red, 2 green, 3 yellow).
        std::function<void(int style, const QString &title, const QString &text, const QString &button)> infoBox;
        // The question about an existing archive (notice panel 2).
        std::function<NoticeChoice(const QString &infoPlist, const QString &backupTime)> archiveNotice;
        // The backup password dialog (see ShowPasswordDialog).
        std::function<void(int panel, int width, int height, int picture)> passwordDialog;
        // The folder that receives the archives of a device (GetWorkDrive).
        std::function<QString(const QString &udid)> archiveRoot;
        std::function<void(const QUrl &)> openUrl; // OpenDataLink
        // The device-support installer with a Tag (1: daemon missing, 2: notifications
        // unavailable); OpenDriverForm.
        std::function<void(int tag)> driverInstaller;
    };

    explicit TMainPageForm1(QWidget *parent = nullptr, Services services = {}, BridgeFactory bridge = {});
    ~TMainPageForm1() override;

    // Controls.
    QLabel *phonenameLabel = nullptr;
    QLabel *udid = nullptr;   // hidden: the UDID of the connected device ("0" at first)
    PhoneImage *phoneconimg = nullptr;
    PhoneImage *phoneunconimg = nullptr;
    QTimer *PairTimer = nullptr;          // 2000 ms: one pairing attempt
    QTimer *CheckProcessTimer = nullptr;  // 5000 ms: the helper watch
    QTimer *checkdeviceTimer = nullptr;   // 3000 ms: looks for the usbmuxd daemon again

    // State.
    int devready = 1;        // 0 while a newly attached device is being opened
    int devconnected = 0;    // 1 once the device's rows are shown
    int FLastErrCode = -1;   // last device result
    QString xDevice;         // UDID of the device being handled; "" for none
    BackupPasswordState passwords;

    // Device access: makes a new device interface and subscribes to its events.
    void iniiosdevice();
    // The device-support installer ended well: device access starts over (50 ms later).
    void driverInstalled();
    // One device event (user-interface thread).
    void DeviceNotify(const DeviceEvent &event);
    // Handles one command now (page commands arrive here through JsDialogMsg).
    void HandleCommand(const DeviceCommand &command);
    // Posts a command (or a command text) to the page: it runs after the current event.
    void PostCommand(const DeviceCommand &command);
    void PostCommandText(const QString &text);

    // The busy window's reach into the page: the helper watch, posted commands, the
    // password dialog and values, the end of the helper.
    void FillBusyHooks(BusyWindowHooks &hooks);

    // The helper run that the busy window watches (null between runs); for the tests.
    HelperLauncher *helper() const { return m_helper.get(); }

signals:
    // The page has closed for good (the main window counts its pages down on this).
    void pageClosed();

protected:
    void BrowserCreatedMsg(int browser) override;
    void JsDialogMsg(int browser, const QString &command) override;
    bool FormCloseQuery() override;
    void FormClose() override;

private:
    void DeviceAttached(const QString &device);
    bool InitializeDevice(const QString &device);
    bool OpenConnection(const QString &device);
    void DeviceDetached(const QString &device);
    void PairTimerTimer();
    void CheckProcessTimerTimer();
    void checkdeviceTimerTimer();
    void offerDriver(int tag);

    void scan(const DeviceCommand &command);
    // Launch steps: log, busy window (busyKind > 0), start the helper, then watch it
    // (every run but the re-encryption). False (after closing the busy window and
    // telling the user) when it did not start.
    bool launch(THeadc head, int op, const QStringList &passwords, int busyKind, const QString &dir = QString());
    int RunMobileBackup(int op, const QStringList &passwords, const QString &dir, QString &errorText,
                        std::unique_ptr<HelperLauncher> &run);
    void endHelper();
    void showNoDevice();
    void runJs(const QString &script);
    QWidget *owner();
    void box(int style, const QString &title, const QString &text);
    void closeWhenIdle();

    Services m_services;
    std::unique_ptr<DeviceInterface> m_device;
    QStringList m_waiting;       // other USB devices attached meanwhile, in order
    bool m_subscribed = false;
    bool m_pairing = false;
    QSet<int> m_driverOffered;   // installer Tags offered since the last installation
    bool m_closeWanted = false;
    bool m_helperGoneSeen = false; // the watch found the helper gone once; its verdict waits a round
    quint64 m_detachCount = 0;   // detaches seen; tells a pairing wait that its device left
    std::unique_ptr<HelperLauncher> m_helper;     // the run the busy window watches
    std::unique_ptr<HelperLauncher> m_reencrypt;  // the re-encryption after a scan
};

// Marks the archive folder hidden in file managers (a ".hidden" entry in its parent).
void HideArchiveFolder(const QString &folder);
