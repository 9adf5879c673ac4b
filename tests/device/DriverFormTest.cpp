// The device-support installer: its states and ends with a stand-in package runner, the
// PackageKit runner against a stand-in PackageKit on a private bus, the package choice
// and the command shown for a system without PackageKit, and the device page's offer.
#include "common/Branding.h"
#include "common/RecordingPageBridge.h"
#include "common/WebPageBridge.h"
#include "device/DriverForm.h"
#include "device/MainPageForm1.h"
#include "device/ScriptedDevice.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// --- a stand-in runner ------------------------------------------------------------------------

class ScriptedRunner;

// State the test shares with every runner the form creates: how runners behave and what they were
// asked to do.
struct RunnerScript {
    bool available = true;
    bool hold = false;                        // the installation does not end by itself
    QList<QPair<bool, QString>> results;      // one per installation; ok when used up
    QStringList installs;                     // the package lists asked for, in order
    ScriptedRunner *active = nullptr;   // the runner of the latest installation
};

// PackageRunner that records each install in its RunnerScript and finishes on the next event-loop
// turn, or, with hold set, only when end() is called.
class ScriptedRunner : public PackageRunner
{
public:
    explicit ScriptedRunner(std::shared_ptr<RunnerScript> script) : m_script(std::move(script)) {}
    // Clears active only when it still points here, so deleting an older runner does not lose the
    // latest one.
    ~ScriptedRunner() override
    {
        if (m_script->active == this)
            m_script->active = nullptr;
    }
    bool available() override { return m_script->available; }
    bool running() const override { return m_running; }
    void install(const QStringList &names) override
    {
        // The names are joined with spaces, so one install of both packages compares equal to
        // kBothApt.
        m_script->installs << names.join(QLatin1Char(' '));
        m_script->active = this;
        m_running = true;
        if (!m_script->hold)
            QTimer::singleShot(0, this, [this] { end(); });
    }
    void end()
    {
        // Takes the next scripted result; once results are used up each install succeeds with an
        // empty message. With {{false, "Not authorized"}}, the first install fails and any later
        // one succeeds.
        const auto result = m_script->results.isEmpty() ? qMakePair(true, QString()) : m_script->results.takeFirst();
        // Cleared before the signals, so slots that call running() already see false.
        m_running = false;
        emit progress(50);
        emit finished(result.first, result.second);
    }

private:
    std::shared_ptr<RunnerScript> m_script;
    bool m_running = false;
};

// Daemon and tools in apt form, as InstallCommand joins them after "sudo apt-get install ".
const QString kBothApt = QStringLiteral("usbmuxd libimobiledevice-utils");

// One row of the state table: the tag opened, whether a runner is available, the runner results
// and daemon probe answers, then the expected installs, flags and ending.
struct FormCase {
    const char *name;
    int tag;
    bool available;
    QList<QPair<bool, QString>> results;
    QList<DaemonState> daemon;   // probe answers in order; the last one repeats
    QStringList installs;
    bool support, device, updated;
    bool retried;                // the device page was asked to try again (and the window closed)
    QString command;             // shown for the user to run ("" when hidden)
    QString text;                // part of the last status text
};

class DriverFormTest : public ::testing::Test
{
protected:
    // DriverFlags is global, so it is reset for each case; each case also gets a new RunnerScript,
    // since the table loop calls SetUp and TearDown itself.
    void SetUp() override
    {
        DriverFlags() = {};
        script = std::make_shared<RunnerScript>();
    }
    // A window still open is deleted here; DriverFlags is reset after the delete, so anything set
    // while the window closes is cleared as well.
    void TearDown() override
    {
        if (driverForm) {
            script->hold = false;
            delete driverForm.data();
        }
        DriverFlags() = {};
    }

    TdriverForm::Services services()
    {
        TdriverForm::Services s;
        s.runner = [this] { return std::make_unique<ScriptedRunner>(script); };
        // Answers in order and keeps the last one: {NotRunning, NotRunning, Ready} gives
        // NotRunning, NotRunning, Ready, Ready and so on. An empty list gives NotInstalled.
        s.probe = [this] {
            ++probes;
            return daemon.size() > 1 ? daemon.takeFirst() : daemon.value(0, DaemonState::NotInstalled);
        };
        s.retry = [this] { ++retries; };
        s.openUrl = [this](const QUrl &url) { opened << url.toString(); };
        s.siblingUrl = [this] { return siblingUrl; };
        // Fixed to apt, so every command shown is an apt-get one.
        s.family = [] { return PackageFamily::Apt; };
        return s;
    }

    QPointer<TdriverForm> open(int tag)
    {
        // OpenDriverForm sets the global driverForm; the QPointer copy turns null once the window
        // deletes itself, and the 5 ms daemon timer keeps the waits short.
        OpenDriverForm(nullptr, tag, services());
        QPointer<TdriverForm> form = driverForm;
        if (form)
            form->daemonTimer->setInterval(5);
        return form;
    }

    std::shared_ptr<RunnerScript> script;
    QList<DaemonState> daemon;
    int probes = 0;
    int retries = 0;
    QStringList opened;
    QString siblingUrl;
};

TEST_F(DriverFormTest, StatesInstallTheirPackagesAndEndOnlyOnceTheDaemonAnswers)
{
    using D = DaemonState;
    const QString failed = QStringLiteral("Not authorized");
    const FormCase cases[] = {
        {"tag 1: daemon and tools, then waits for a phone", 1, true, {}, {D::NotRunning, D::NotRunning, D::Ready},
         {kBothApt}, true, false, false, true, "", "苹果支持驱动安装完毕"},
        {"tag 2: the daemon alone", 2, true, {}, {D::NotInstalled, D::Ready}, {"usbmuxd"}, false, true, false, true, "",
         "苹果设备驱动安装完成"},
        {"tag 7: the update runs tag 8 after it", 7, true, {}, {D::Ready}, {kBothApt, "usbmuxd"}, false, false, true, true, "",
         "苹果设备驱动更新完成"},
        {"refused authorisation: the command to run", 1, true, {{false, failed}}, {D::NotInstalled}, {kBothApt}, false,
         false, false, false, "sudo apt-get install " + kBothApt, failed},
        {"no PackageKit: the command to run", 2, false, {}, {D::NotInstalled}, {}, false, false, false, false,
         "sudo apt-get install usbmuxd", "终端"},
        // Tag 2 comes while the daemon answers (notifications fail): it is installed, and the
        // window offers to restart it instead of installing anything.
        {"tag 2 while the daemon runs: the restart, nothing installed", 2, true, {}, {D::Ready}, {}, false, false, false,
         false, "sudo systemctl restart usbmuxd", "重新启动"},
        {"tag 2 while the daemon runs, no PackageKit: the restart", 2, false, {}, {D::Ready}, {}, false, false, false,
         false, "sudo systemctl restart usbmuxd", "重新启动"},
        {"tag 2, refused authorisation: the command stays", 2, true, {{false, failed}}, {D::NotInstalled}, {"usbmuxd"},
         false, false, false, false, "sudo apt-get install usbmuxd", failed},
        {"no PackageKit, the user installs by hand", 1, false, {}, {D::NotInstalled, D::NotRunning, D::Ready}, {}, true,
         false, false, true, "", "苹果支持驱动安装完毕"},
        {"tag 3: nothing to do", 3, true, {}, {D::NotInstalled}, {}, false, false, false, false, "", ""},
    };
    // SetUp and TearDown run around each case, so no runner result, flag or window carries over to
    // the next. Tag 7, for example, installs kBothApt, then runs tag 8's "usbmuxd" and sets
    // driverupdated.
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        daemon = c.daemon;
        // Reset per case; probes are never reset, since no check reads them.
        retries = 0;
        script->available = c.available;
        script->results = c.results;
        QPointer<TdriverForm> form = open(c.tag);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("安装驱动"));
        // Until the state the case ends in: closed, or the command shown, or a while.
        if (c.retried)
            EXPECT_TRUE(WaitUntil([&] { return form.isNull(); }, 10000));
        else if (!c.command.isEmpty())
            EXPECT_TRUE(WaitUntil([&] { return !form || form->cmdPanel->isVisibleTo(form); }, 10000));
        else
            Settle(150);
        EXPECT_EQ(script->installs, c.installs);
        EXPECT_EQ(DriverFlags().supportinstalled, c.support);
        EXPECT_EQ(DriverFlags().deviceinstalled, c.device);
        EXPECT_EQ(DriverFlags().driverupdated, c.updated);
        // A window that closes by itself asks the device page to retry exactly once.
        EXPECT_EQ(retries, c.retried ? 1 : 0);
        EXPECT_EQ(form.isNull(), c.retried);
        if (form) {
            EXPECT_EQ(form->cmdPanel->isVisibleTo(form), !c.command.isEmpty());
            if (!c.command.isEmpty())
                EXPECT_EQ(form->cmdEdit->text(), c.command);
            EXPECT_TRUE(form->perlabel->text().contains(c.text)) << form->perlabel->text().toStdString();
            // The user closes the window: nothing was installed, so nothing is reported.
            EXPECT_TRUE(form->close());
            Settle(50);
            EXPECT_TRUE(form.isNull());
            EXPECT_EQ(retries, 0);
            EXPECT_FALSE(DriverFlags().supportinstalled || DriverFlags().deviceinstalled || DriverFlags().driverupdated);
        }
        TearDown();
    }
}

TEST_F(DriverFormTest, CannotBeClosedWhileInstallingAndOpensOnlyOnce)
{
    // With hold set the installation stays running until end() is called, so the window is caught
    // in the middle of it.
    script->hold = true;
    daemon = {DaemonState::NotInstalled, DaemonState::Ready};
    QPointer<TdriverForm> form = open(2);
    ASSERT_TRUE(WaitUntil([&] { return form->installing(); }));
    // Neither close() nor reject() can end the window while it is installing.
    EXPECT_FALSE(form->close());
    form->reject();
    Settle();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    // A second open with another tag keeps the first window and its Tag of 2.
    OpenDriverForm(nullptr, 1, services());   // brought to the front, not a second window
    EXPECT_EQ(driverForm, form);
    EXPECT_EQ(form->Tag, 2);

    // The installation ends: the window waits for the daemon, then closes by itself.
    ASSERT_TRUE(script->active);
    // The probes then answer NotInstalled and then Ready, and on Ready the window closes and asks
    // for one retry.
    script->active->end();
    ASSERT_TRUE(WaitUntil([&] { return form.isNull(); }));
    EXPECT_EQ(retries, 1);
}

TEST_F(DriverFormTest, SiblingEditionOpensOnlyASecurePage)
{
    const struct {
        QString url;
        bool opens;
    } cases[] = {
        {"https://www.example.com/download-now?t=2", true},
        {"http://www.example.com/download-now?t=2", false},
        {"ftp://www.example.com/a.exe", false},
        {"https:///nohost", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        opened.clear();
        siblingUrl = c.url;
        QPointer<TdriverForm> form = open(11);
        // Waits until the window is gone or shows a status text, whichever comes first.
        ASSERT_TRUE(WaitUntil([&] { return form.isNull() || !form->perlabel->text().isEmpty(); }, 10000));
        EXPECT_EQ(opened, c.opens ? QStringList{c.url} : QStringList{});
        EXPECT_EQ(form.isNull(), c.opens);   // the window has nothing more to do
        EXPECT_TRUE(script->installs.isEmpty());
        if (form)
            delete form.data();
    }
}

// InstallCommand writes each family's own command. DeviceSupportPackages with true gives usbmuxd
// plus that family's tools package, and with false gives usbmuxd alone.
TEST(DriverPackages, CommandsAndChoiceOfPackages)
{
    EXPECT_EQ(InstallCommand(PackageFamily::Apt, DeviceSupportPackages(PackageFamily::Apt, true)),
              "sudo apt-get install usbmuxd libimobiledevice-utils");
    EXPECT_EQ(InstallCommand(PackageFamily::Dnf, DeviceSupportPackages(PackageFamily::Dnf, false)),
              "sudo dnf install usbmuxd");
    EXPECT_EQ(InstallCommand(PackageFamily::Zypper, DeviceSupportPackages(PackageFamily::Zypper, true)),
              "sudo zypper install usbmuxd imobiledevice-tools");
    EXPECT_EQ(InstallCommand(PackageFamily::Pacman, DeviceSupportPackages(PackageFamily::Pacman, true)),
              "sudo pacman -S --needed usbmuxd libimobiledevice");

    // Ids are name;version;arch;data. usbmuxd is offered for i386 and amd64, and with "amd64" the
    // amd64 one is taken. libimobiledevice-utils has an entry with info 1 and "installed" in its
    // data, so it is left out although an info 2 entry exists. fonts-x with arch "all" fits any
    // machine, and "nothere" has no entry, so it goes to missing.
    const QList<QPair<uint, QString>> resolved = {
        {2, "usbmuxd;1.1.1;i386;debian"},
        {2, "usbmuxd;1.1.1;amd64;debian"},
        {1, "libimobiledevice-utils;1.3.0;amd64;installed:debian"},
        {2, "libimobiledevice-utils;1.3.0;amd64;debian"},
        {2, "fonts-x;1.0;all;debian"},
    };
    QStringList missing;
    EXPECT_EQ(ChoosePackageIds(resolved, {"usbmuxd", "libimobiledevice-utils", "fonts-x", "nothere"}, "amd64", &missing),
              QStringList({"usbmuxd;1.1.1;amd64;debian", "fonts-x;1.0;all;debian"}));
    EXPECT_EQ(missing, QStringList{"nothere"});
    // No package of this machine's kind: the first one offered.
    EXPECT_EQ(ChoosePackageIds(resolved, {"usbmuxd"}, "arm64"), QStringList{"usbmuxd;1.1.1;i386;debian"});
}

// --- a stand-in PackageKit on a private bus ----------------------------------------------------

class FakePackageKit;

// Transaction object exported on the private bus. Each call is logged in the kit's calls, and the
// answers are sent as signals on a later event-loop turn.
class FakeTransaction : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")
public:
    FakeTransaction(FakePackageKit *kit, const QString &path) : m_kit(kit), m_path(path) {}

public slots:
    void SetHints(const QStringList &hints);
    void Resolve(qulonglong filter, const QStringList &names);
    void InstallPackages(qulonglong flags, const QStringList &ids);

signals:
    void Package(uint info, const QString &package_id, const QString &summary);
    void ErrorCode(uint code, const QString &details);
    void Finished(uint exit, uint runtime);

private:
    FakePackageKit *m_kit;
    QString m_path;
};

// Root object: repo is what Resolve reports, deny makes installs fail, and calls logs every
// transaction call in order.
class FakePackageKit : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")
public:
    explicit FakePackageKit(const QDBusConnection &bus) : bus(bus) {}

    QDBusConnection bus;
    QList<QPair<uint, QString>> repo;
    bool deny = false;
    QStringList calls;

public slots:
    QDBusObjectPath CreateTransaction()
    {
        // The counter gives each transaction its own path, "/1" for the first one.
        const QString path = QStringLiteral("/%1").arg(++m_count);
        auto *t = new FakeTransaction(this, path);
        // Parented to the kit, so transactions are deleted with it.
        t->setParent(this);
        bus.registerObject(path, t, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        return QDBusObjectPath(path);
    }

private:
    int m_count = 0;
};

void FakeTransaction::SetHints(const QStringList &hints)
{
    m_kit->calls << "SetHints(" + hints.join(',') + ")";
}

void FakeTransaction::Resolve(qulonglong filter, const QStringList &names)
{
    m_kit->calls << QStringLiteral("Resolve(%1|%2)").arg(filter).arg(names.join(','));
    // Deferred, so the method's reply goes out before the Package and Finished signals.
    QTimer::singleShot(0, this, [this, names] {
        for (const auto &[info, id] : std::as_const(m_kit->repo)) {
            // Matches on the name field only, so every version and arch in repo is reported.
            if (names.contains(id.section(';', 0, 0)))
                emit Package(info, id, QString());
        }
        emit Finished(1, 3);
    });
}

void FakeTransaction::InstallPackages(qulonglong flags, const QStringList &ids)
{
    m_kit->calls << QStringLiteral("Install(%1|%2)").arg(flags).arg(ids.join(','));
    QTimer::singleShot(0, this, [this] {
        // Progress goes out as a PropertiesChanged signal on the transaction's path carrying
        // Percentage 40; the runner test expects 40 among its progress values.
        QDBusMessage changed = QDBusMessage::createSignal(m_path, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        changed << QString::fromLatin1(kPackageKitTransaction) << QVariantMap{{"Percentage", QVariant::fromValue(40u)}}
                << QStringList();
        m_kit->bus.send(changed);
        // With deny, ErrorCode carries "Not authorized", which the runner must pass on as its
        // error text.
        if (m_kit->deny) {
            emit ErrorCode(4, QStringLiteral("Not authorized"));
            emit Finished(2, 1);
        } else {
            emit Finished(1, 9);
        }
    });
}

// A dbus-daemon of the test's own, with PackageKit's name owned by the stand-in.
class PrivateBus
{
public:
    // Returns false when dbus-daemon cannot be found or started, and the test then skips. The
    // config lets any client own any name and send anywhere; --print-address=1 writes the bus
    // address to stdout, and the first line read is taken as that address.
    bool start()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            return false;
        const QString config = testenv::writeTempFile(
            "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(5000))
            return false;
        // Waits until a whole line is there, up to 5 s for each read.
        while (!daemon.canReadLine()) {
            if (!daemon.waitForReadyRead(5000))
                return false;
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    // Each named connection is dropped before the daemon is killed.
    ~PrivateBus()
    {
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(3000);
    }
    QDBusConnection connect(const QString &name)
    {
        // The name is kept for the destructor. Qt reuses a connection opened under a name already
        // in use, so callers pass a new name each time.
        names << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QProcess daemon;
    QString address;
    QStringList names;
};

TEST(PackageKitRunnerTest, ResolvesThenInstallsOnlyWhatIsMissing)
{
    PrivateBus bus;
    if (!bus.start())
        GTEST_SKIP() << "dbus-daemon is not available to run a private bus";
    QDBusConnection server = bus.connect("pk-server");
    ASSERT_TRUE(server.isConnected());
    FakePackageKit kit(server);
    // Only the object is registered at first; PackageKit's service name is owned only inside the
    // loop, after the first runner is checked.
    ASSERT_TRUE(server.registerObject(kPackageKitPath, &kit, QDBusConnection::ExportAllSlots));

    // Ids carry this machine's package arch, so they are the ones chosen to install.
    const QString arch = PackageArch(PackageFamily::Apt);
    const QString muxd = "usbmuxd;1.1.1;" + arch + ";debian";
    const QString utils = "libimobiledevice-utils;1.3.0;" + arch + ";debian";
    const struct {
        const char *name;
        QList<QPair<uint, QString>> repo;
        bool deny;
        bool ok;
        QString error;
        QString install;   // the Install call; "" when none is made
    } cases[] = {
        {"the daemon is missing", {{2, muxd}, {1, "libimobiledevice-utils;1.3.0;" + arch + ";installed"}}, false, true, "",
         "Install(2|" + muxd + ")"},
        {"both missing", {{2, muxd}, {2, utils}}, false, true, "", "Install(2|" + muxd + "," + utils + ")"},
        {"everything installed already", {{1, muxd}, {1, utils}}, false, true, "", ""},
        {"authorisation refused", {{2, muxd}, {2, utils}}, true, false, "Not authorized", "Install(2|" + muxd + "," + utils + ")"},
        {"no such package", {{2, utils}}, false, false, "软件源中找不到：usbmuxd", ""},
    };
    bool registered = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kit.repo = c.repo;
        kit.deny = c.deny;
        kit.calls.clear();
        // names.size() grows with each connection, so each case gets a client connection with a
        // fresh name.
        PackageKitRunner runner(bus.connect(QStringLiteral("pk-client-%1").arg(bus.names.size())), PackageFamily::Apt);
        // Before the service name is owned, the runner must report that it cannot install.
        EXPECT_FALSE(runner.available() && !registered);
        if (!registered) {
            ASSERT_TRUE(server.registerService(kPackageKitService));
            registered = true;
        }
        ASSERT_TRUE(runner.available());
        QList<int> percents;
        std::optional<QPair<bool, QString>> end;
        QObject::connect(&runner, &PackageRunner::progress, [&](int p) { percents << p; });
        QObject::connect(&runner, &PackageRunner::finished, [&](bool ok, const QString &e) { end = qMakePair(ok, e); });
        runner.install({"usbmuxd", "libimobiledevice-utils"});
        EXPECT_TRUE(runner.running());
        ASSERT_TRUE(WaitUntil([&] { return end.has_value(); }, 10000));
        EXPECT_FALSE(runner.running());
        EXPECT_EQ(end->first, c.ok);
        EXPECT_EQ(end->second, c.error);
        // Every case starts with SetHints and a Resolve of both names. Install is called only for
        // packages not yet installed: none when both are, and none when a name is missing, which
        // ends with an error naming it.
        ASSERT_GE(kit.calls.size(), 2);
        EXPECT_EQ(kit.calls[0], "SetHints(interactive=true)");
        EXPECT_EQ(kit.calls[1], "Resolve(2|usbmuxd,libimobiledevice-utils)");
        EXPECT_EQ(kit.calls.filter("Install(").join(';'), c.install);
        if (!c.install.isEmpty())
            EXPECT_TRUE(percents.contains(40));
    }
    // A connection that was never opened leaves the runner unable to install.
    EXPECT_FALSE(PackageKitRunner(QDBusConnection(QStringLiteral("never-connected")), PackageFamily::Apt).available());
}

// --- the device page's offer ------------------------------------------------------------------

TEST(DevicePageDriverOffer, MissingDaemonOrNotificationsOfferTheInstallerOnceThenTheSolutionPage)
{
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR points to a new directory for this test; the old value, or its absence,
    // comes back at the end.
    qputenv("XDG_RUNTIME_DIR", testenv::makeTempDir().toUtf8());
    DriverFlags() = {};
    // A missing daemon offers tag 1; a running daemon whose subscription fails offers tag 2.
    const struct {
        DaemonState daemon;
        int subscribe;
        int tag;
        const char *failure;
    } cases[] = {
        {DaemonState::NotInstalled, DeviceOk, 1, "设备支持（usbmuxd）安装失败"},
        {DaemonState::Ready, DeviceFailed, 2, "设备服务（usbmuxd）无法使用"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        auto script = std::make_shared<ScriptedPhones>();
        script->daemon = c.daemon;
        script->subscribeResult = c.subscribe;
        QStringList journal;
        TMainPageForm1::Services services;
        services.device = ScriptedDevice::factory(script);
        services.infoBox = [&](int style, const QString &title, const QString &text, const QString &button) {
            journal << QStringLiteral("box(%1|%2|%3|%4)").arg(style).arg(title, text, button);
        };
        services.openUrl = [&](const QUrl &url) { journal << "open(" + url.toString() + ")"; };
        services.driverInstaller = [&](int tag) { journal << QStringLiteral("installer(%1)").arg(tag); };
        QWidget main;
        new QVBoxLayout(&main);
        RecordingPageBridge *bridge = nullptr;
        // The page gets a RecordingPageBridge in place of a web view, so the test decides when the
        // load ends with FinishLoad.
        auto *page = new TMainPageForm1(&main, services, [&](QObject *parent) {
            bridge = new RecordingPageBridge(parent);
            return bridge;
        });
        page->checkdeviceTimer->setInterval(5);
        main.layout()->addWidget(page);
        main.show();
        ASSERT_TRUE(WaitUntil([&] { return bridge && !bridge->Loads().isEmpty(); }));
        bridge->FinishLoad();
        ASSERT_TRUE(WaitUntil([&] { return !journal.isEmpty(); }));
        // With 5 ms checks the page probes many times during these 150 ms, and the installer must
        // still be offered only once.
        Settle(150);   // the page looks for the daemon again meanwhile: one offer
        EXPECT_EQ(journal, QStringList{QStringLiteral("installer(%1)").arg(c.tag)});

        // Installed in this run and still not usable: the solution page instead.
        journal.clear();
        (c.tag == 1 ? DriverFlags().supportinstalled : DriverFlags().deviceinstalled) = true;
        page->driverInstalled();
        // Waits for two entries, then settles so an extra one would show in the exact comparison:
        // the error box, then ItunesErrorUrl with "?error".
        ASSERT_TRUE(WaitUntil([&] { return journal.size() >= 2; }));
        Settle(50);
        EXPECT_EQ(journal, QStringList({QStringLiteral("box(1|错误|%1|查看解决方案)").arg(QString::fromUtf8(c.failure)),
                                        "open(" + AppBranding().ItunesErrorUrl + "?error)"}));
        delete page;
        Settle();
        DriverFlags() = {};
    }
    if (savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

// Notifications fail while usbmuxd runs: the page says the service is installed and should
// be restarted, and the installer window it opens says the same, with the same command,
// instead of offering to install what is there.
TEST(DevicePageDriverOffer, NotificationsFailingWhileTheDaemonRunsOfferItsRestartAsThePageDoes)
{
    // ScopedEnv puts XDG_RUNTIME_DIR back when the test ends.
    testenv::ScopedEnv runtime{"XDG_RUNTIME_DIR", testenv::makeTempDir().toUtf8()};
    DriverFlags() = {};
    auto script = std::make_shared<ScriptedPhones>();
    script->daemon = DaemonState::Ready;
    script->subscribeResult = DeviceFailed;
    TMainPageForm1::Services services;
    services.device = ScriptedDevice::factory(script);
    services.infoBox = [](int, const QString &, const QString &, const QString &) {};
    services.openUrl = [](const QUrl &) {};
    QWidget main;
    main.resize(1004, 540);
    new QVBoxLayout(&main);
    main.layout()->setContentsMargins(0, 0, 0, 0);
    auto *page = new TMainPageForm1(&main, services);
    main.layout()->addWidget(page);
    main.show();
    PageBridge *b = page->Chromium1();
    ASSERT_TRUE(WaitUntil([&] {
        return b->LoadFlag() == PageBridge::FlagLoaded
               && !b->RunJSWait(QStringLiteral("document.getElementById('erritunes').hidden")).toBool();
    }, 30000));
    // The page opens the installer window itself, since services.driverInstaller is not set here.
    ASSERT_TRUE(WaitUntil([&] { return driverForm && driverForm->cmdPanel->isVisibleTo(driverForm); }, 10000));
    const QString pageCommand = b->RunJSWait(QStringLiteral("document.querySelector('#erritunes code').textContent")).toString();
    EXPECT_EQ(pageCommand, QStringLiteral("sudo systemctl restart usbmuxd"));
    EXPECT_EQ(driverForm->cmdEdit->text(), pageCommand);
    // The window says the service is installed and running and offers the same command as the
    // page, not an automatic install.
    EXPECT_TRUE(driverForm->perlabel->text().contains(QStringLiteral("已安装并在运行"))) << driverForm->perlabel->text().toStdString();
    EXPECT_FALSE(driverForm->perlabel->text().contains(QStringLiteral("无法自动安装")));
    EXPECT_EQ(driverForm->windowTitle(), QStringLiteral("设备服务"));
    // The copy button puts the command shown on the clipboard.
    driverForm->copyBtn->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pageCommand);
    // Nothing was installed, so deviceinstalled stays false.
    EXPECT_FALSE(DriverFlags().deviceinstalled);
    driverForm->close();
    Settle(50);
    // Closing deletes the window, and the global driverForm reads null after it.
    EXPECT_FALSE(driverForm);
    delete page;
    Settle();
}

} // namespace

#include "DriverFormTest.moc"
