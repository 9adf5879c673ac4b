#pragma once
// The device-support window ("安装驱动"): installs the usbmuxd daemon and libimobiledevice's
// tools when the device page finds them missing, or opens the sibling edition's page for
// the main window. Its Tag picks the state (DriverStepFor); each state installs its
// packages through the package runner (PackageKit, the user authorises it) with progress,
// or, where that cannot be done, shows the exact command to run. A state that ends the
// window reports success only once the daemon answers; until then the window waits for
// it (the daemon starts when a phone is plugged in). It cannot be closed while packages
// are being installed. User-interface thread only.

#include "common/SkinDialog.h"
#include "device/DeviceInterface.h"
#include "device/DriverInstaller.h"

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// The window's picture: a turning wheel while it works, a tick when done, a sign when the
// user has something to do.
class DriverPicture : public QWidget
{
    Q_OBJECT
public:
    enum State { Working, Done, Attention };
    explicit DriverPicture(QWidget *parent = nullptr);
    void setState(State state);
    State state() const { return m_state; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    State m_state = Working;
    int m_angle = 0;
    QTimer *m_turn;
};

class TdriverForm : public SkinDialog
{
    Q_OBJECT
public:
    static constexpr int kClientWidth = 440;
    static constexpr int kClientHeight = 250;
    static constexpr int kTitleHeight = 36;
    static constexpr int kDaemonPollMs = 1000;

    // What the window reaches outside itself; an empty member takes the program's default.
    struct Services {
        std::function<std::unique_ptr<PackageRunner>()> runner;  // PackageKit on the system bus
        std::function<DaemonState()> probe;                      // the daemon's state
        std::function<void()> retry;                             // the device page tries again
        std::function<void(const QUrl &)> openUrl;               // OpenDataLink
        std::function<QString()> siblingUrl;                     // the server's SiblingUrl
        std::function<PackageFamily()> family;                   // SystemPackageFamily
    };

    explicit TdriverForm(QWidget *owner, Services services = {});
    ~TdriverForm() override;

    int xpid = 1;
    int Tag = 0;

    QWidget *xPanel1 = nullptr;
    DriverPicture *gifimg = nullptr;
    QLabel *perlabel = nullptr;
    QProgressBar *MlSkinProgressBar1 = nullptr;
    QPushButton *btn1panel1 = nullptr;   // unused on this system: the sibling page opens in the browser
    QWidget *cmdPanel = nullptr;         // the command to run by hand
    QLineEdit *cmdEdit = nullptr;
    QPushButton *copyBtn = nullptr;
    QTimer *Timer1 = nullptr;            // 50 ms, once: the work of the current Tag
    QTimer *daemonTimer = nullptr;       // looks for the daemon after an installation

    void ShowPanel(int pid);
    void ExecPanel(int pid);
    bool installing() const { return m_runner && m_runner->running(); }

public slots:
    void Timer1Timer();
    void copyBtnClick();
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void runnerProgress(int percent);
    void runnerFinished(bool ok, const QString &error);
    void waitForDaemon();
    void daemonTimerTimer();
    void applyEnd(int endTag);
    void showCommand(const QString &text);

    Services m_services;
    std::unique_ptr<PackageRunner> m_runner;
    int m_endTag = 0;
};

// The open window, or null.
extern QPointer<TdriverForm> driverForm;
// Brings an open window to the front; otherwise shows a new one for tag over owner
// (application-modal, without blocking the caller).
void OpenDriverForm(QWidget *owner, int tag, TdriverForm::Services services = {});
