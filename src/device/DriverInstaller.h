#pragma once
// Device support for a phone on Linux: the usbmuxd daemon and libimobiledevice's tools,
// installed from the system's packages. The installer window works through a small state
// machine keyed by its Tag (what to install, what to say meanwhile, and the end tag that
// says what happens once the packages are in); this file holds that table, the package
// names and the command a user can run by hand, and the package runner: PackageKit over
// the system bus (the user authorises the installation through the desktop's agent).

#include <QDBusConnection>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// The process values the device page reads after an installation ran in this run.
struct DriverInstallFlags {
    bool supportinstalled = false;
    bool deviceinstalled = false;
    bool driverupdated = false;
};
DriverInstallFlags &DriverFlags();

// What a package family calls the two parts of the device support.
enum class PackageFamily { Apt, Dnf, Zypper, Pacman };
// The family of this system, from the package tool found on the PATH (apt-get when none is).
PackageFamily SystemPackageFamily();
// usbmuxd and the tools package under the family's names: the daemon alone (tools false)
// or both.
QStringList DeviceSupportPackages(PackageFamily family, bool tools);
// The exact command that installs packages with the family's tool, as a user types it.
QString InstallCommand(PackageFamily family, const QStringList &packages);

// The daemon is installed and answers, yet sends no device notifications: restarting it
// is what helps (the device page gives the same command).
inline const QString kRestartDaemonCommand = QStringLiteral("sudo systemctl restart usbmuxd");

// One state of the window: what Timer1 does for a Tag.
struct DriverStep {
    bool none = true;        // nothing happens in this state
    bool sibling = false;    // opens the sibling edition's page instead of installing
    bool tools = false;      // install the tools package along with the daemon
    QString status;          // shown while installing
    int endTag = 0;
};
DriverStep DriverStepFor(int tag);

// What an end tag does once its installation ended (and, for the ends that close, once
// the daemon answers).
struct DriverEnd {
    QString status;
    bool supportInstalled = false;
    bool deviceInstalled = false;
    bool driverUpdated = false;
    int nextTag = 0;         // > 0: go on with this Tag
    bool retryAndClose = false;  // the device page tries again; the window closes
};
DriverEnd DriverEndFor(int endTag);

// PackageKit's answers to a name lookup: (info, package id) pairs. Returns the ids to
// install for names (the name's installed package wins: nothing to do for it; else the
// available package of arch, else one for every architecture, else the first), and in
// missing the names that resolved to nothing.
QStringList ChoosePackageIds(const QList<QPair<uint, QString>> &resolved, const QStringList &names,
                             const QString &arch, QStringList *missing = nullptr);
// This machine's architecture as package ids name it (amd64 / x86_64 by family).
QString PackageArch(PackageFamily family);

// Installs packages one request at a time and reports the end on the user-interface thread.
class PackageRunner : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether the runner can install at all on this system.
    virtual bool available() = 0;
    virtual void install(const QStringList &names) = 0;
    virtual bool running() const = 0;

signals:
    // 0..100, or -1 while the amount is unknown.
    void progress(int percent);
    void finished(bool ok, const QString &error);
};

// The runner over PackageKit's D-Bus interface: a lookup transaction resolves the names,
// an install transaction (trusted packages only) installs those not installed yet.
class PackageKitRunner : public PackageRunner
{
    Q_OBJECT
public:
    // bus: the system bus in the program; a private bus with a stand-in service in tests.
    explicit PackageKitRunner(const QDBusConnection &bus, PackageFamily family, QObject *parent = nullptr);
    ~PackageKitRunner() override;

    bool available() override;
    void install(const QStringList &names) override;
    bool running() const override { return m_running; }

private slots:
    void onPackage(uint info, const QString &packageId, const QString &summary);
    void onErrorCode(uint code, const QString &details);
    void onFinished(uint exitCode, uint runtime);
    void onPropertiesChanged(const QString &interfaceName, const QVariantMap &changed, const QStringList &invalidated);

private:
    enum class Stage { Idle, Resolving, Installing };
    void startTransaction(Stage stage);
    void watch(const QString &path, bool on);
    void fail(const QString &error);

    QDBusConnection m_bus;
    PackageFamily m_family;
    Stage m_stage = Stage::Idle;
    bool m_running = false;
    QStringList m_names;
    QString m_path;             // the transaction being watched
    QList<QPair<uint, QString>> m_resolved;
    QStringList m_ids;
    QString m_error;
};

// The PackageKit names on the bus.
inline constexpr char kPackageKitService[] = "org.freedesktop.PackageKit";
inline constexpr char kPackageKitPath[] = "/org/freedesktop/PackageKit";
inline constexpr char kPackageKitInterface[] = "org.freedesktop.PackageKit";
inline constexpr char kPackageKitTransaction[] = "org.freedesktop.PackageKit.Transaction";
