/*
 * Maps the window's Tag states to install steps and end actions, and picks the package names,
 * architecture and hand-typed command for each package family. The PackageKit runner handles one
 * request at a time. install() opens a Resolving transaction, whose Package signals fill
 * m_resolved. When it finishes, ChoosePackageIds turns those entries into ids, and if any remain a
 * second, Installing transaction runs, whose Percentage changes become progress. A run ends
 * through onFinished's success branch or through fail(); both clear m_running, so install()
 * accepts the next request.
 */
#include "device/DriverInstaller.h"

#include "common/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStandardPaths>
#include <QSysInfo>

namespace {
// PackageKit's enumerations as the bus carries them.
constexpr quint64 kFilterNone = 1ull << 1;        // every package, installed or not
constexpr quint64 kOnlyTrusted = 1ull << 1;       // transaction flag: signed packages only
constexpr uint kInfoInstalled = 1;
constexpr uint kExitSuccess = 1;
constexpr uint kExitCancelled = 3;

// Package ids are semicolon-separated with the name first and the architecture third, e.g.
// "usbmuxd;1.1;amd64;main" gives usbmuxd and amd64.
QString idName(const QString &id) { return id.section(QLatin1Char(';'), 0, 0); }
QString idArch(const QString &id) { return id.section(QLatin1Char(';'), 2, 2); }
} // namespace

DriverInstallFlags &DriverFlags()
{
    // Created on first call and shared by every caller for the rest of the process.
    static DriverInstallFlags flags;
    return flags;
}

PackageFamily SystemPackageFamily()
{
    const struct {
        const char *tool;
        PackageFamily family;
    } tools[] = {{"apt-get", PackageFamily::Apt},
                 {"dnf", PackageFamily::Dnf},
                 {"zypper", PackageFamily::Zypper},
                 {"pacman", PackageFamily::Pacman}};
    // Tools are tried in list order, so a system with both apt-get and dnf on the PATH counts as
    // Apt.
    for (const auto &t : tools) {
        if (!QStandardPaths::findExecutable(QString::fromLatin1(t.tool)).isEmpty())
            return t.family;
    }
    return PackageFamily::Apt;
}

QStringList DeviceSupportPackages(PackageFamily family, bool tools)
{
    // usbmuxd always comes first; with tools, one more package is added under the family's name,
    // and Apt and Dnf share the same name.
    QStringList packages{QStringLiteral("usbmuxd")};
    if (!tools)
        return packages;
    switch (family) {
    case PackageFamily::Apt:
    case PackageFamily::Dnf:
        packages << QStringLiteral("libimobiledevice-utils");
        break;
    case PackageFamily::Zypper:
        packages << QStringLiteral("imobiledevice-tools");
        break;
    case PackageFamily::Pacman:
        packages << QStringLiteral("libimobiledevice");
        break;
    }
    return packages;
}

QString InstallCommand(PackageFamily family, const QStringList &packages)
{
    QString tool;
    switch (family) {
    case PackageFamily::Apt:
        tool = QStringLiteral("sudo apt-get install");
        break;
    case PackageFamily::Dnf:
        tool = QStringLiteral("sudo dnf install");
        break;
    case PackageFamily::Zypper:
        tool = QStringLiteral("sudo zypper install");
        break;
    case PackageFamily::Pacman:
        tool = QStringLiteral("sudo pacman -S --needed");
        break;
    }
    // E.g. Pacman with {usbmuxd, libimobiledevice} gives "sudo pacman -S --needed usbmuxd
    // libimobiledevice"; an empty list leaves the tool followed by a trailing space.
    return tool + QLatin1Char(' ') + packages.join(QLatin1Char(' '));
}

QString PackageArch(PackageFamily family)
{
    const QString cpu = QSysInfo::currentCpuArchitecture();
    // Apt ids use the Debian names (x86_64 becomes amd64, arm becomes armhf). The other families
    // use arm64 as aarch64 and i386 as i686, and any other value passes through unchanged, e.g.
    // x86_64 stays x86_64 for Dnf.
    if (family == PackageFamily::Apt) {
        if (cpu == QLatin1String("x86_64"))
            return QStringLiteral("amd64");
        if (cpu == QLatin1String("arm"))
            return QStringLiteral("armhf");
        return cpu; // arm64, i386, ...
    }
    if (cpu == QLatin1String("arm64"))
        return QStringLiteral("aarch64");
    if (cpu == QLatin1String("i386"))
        return QStringLiteral("i686");
    return cpu;
}

DriverStep DriverStepFor(int tag)
{
    DriverStep s;
    // Only the tags listed below call this, so every other tag keeps none true and does nothing.
    auto step = [&s](bool tools, const char *status, int endTag) {
        s.none = false;
        s.tools = tools;
        s.status = QString::fromUtf8(status);
        s.endTag = endTag;
    };
    // Tags 1 and 7 install the daemon and the tools, 2 and 8 the daemon alone, and 11 installs
    // nothing but opens the sibling page. Their end tags feed DriverEndFor, e.g. Tag 8 ends at 10.
    switch (tag) {
    case 1:
        step(true, "正在安装苹果支持驱动，请稍后...", 1);
        break;
    case 2:
        step(false, "正在安装苹果设备驱动，请稍后...", 3);
        break;
    case 7:
        step(true, "正在更新苹果支持驱动，请稍后...", 7);
        break;
    case 8:
        step(false, "正在更新苹果设备驱动，请稍后...", 10);
        break;
    case 11:
        step(false, "正在打开安卓专版页面...", 22);
        s.sibling = true;
        break;
    default: // 3 and 9 (nothing left to install) and anything else
        break;
    }
    return s;
}

DriverEnd DriverEndFor(int endTag)
{
    DriverEnd e;
    // Chains are traced through both tables: end 7 sets nextTag 8, Tag 8 installs the daemon and
    // ends at 10, which retries and closes. Ends 2 and 8 lead to Tags 3 and 9, where DriverStepFor
    // does nothing. Unlisted ends leave every flag false and nextTag 0.
    switch (endTag) {
    case 1:
        e.status = QStringLiteral("苹果支持驱动安装完毕");
        e.supportInstalled = true;
        e.retryAndClose = true;
        break;
    case 2:
        e.status = QStringLiteral("苹果设备支持驱动安装完成");
        e.nextTag = 3;
        break;
    case 3:
    case 4:
        e.status = QStringLiteral("苹果设备驱动安装完成");
        e.deviceInstalled = true;
        e.retryAndClose = true;
        break;
    case 7:
        e.status = QStringLiteral("苹果支持驱动更新完成");
        e.driverUpdated = true;
        e.nextTag = 8;
        break;
    case 8:
        e.status = QStringLiteral("苹果支持驱动更新完成");
        e.driverUpdated = true;
        e.nextTag = 9;
        break;
    case 10:
    case 11:
        e.status = QStringLiteral("苹果设备驱动更新完成");
        e.driverUpdated = true;
        e.retryAndClose = true;
        break;
    default: // 22: the sibling edition's page is open in the browser
        break;
    }
    return e;
}

QStringList ChoosePackageIds(const QList<QPair<uint, QString>> &resolved, const QStringList &names,
                             const QString &arch, QStringList *missing)
{
    QStringList ids;
    // Each name is decided on its own. Any installed entry with that name drops it entirely, even
    // if other entries are available.
    for (const QString &name : names) {
        QStringList candidates;
        bool installed = false;
        for (const auto &[info, id] : resolved) {
            if (idName(id) != name)
                continue;
            if (info == kInfoInstalled)
                installed = true;
            else
                candidates << id;
        }
        if (installed)
            continue;
        // A name with no entries is skipped; it is only reported when missing is non-null.
        if (candidates.isEmpty()) {
            if (missing)
                *missing << name;
            continue;
        }
        QString pick;
        // Preference order: the machine's arch, then the arch-independent labels. E.g. for amd64,
        // with available entries for i386 and amd64, the amd64 id is chosen.
        for (const QString &wanted : {arch, QStringLiteral("all"), QStringLiteral("noarch"), QStringLiteral("any")}) {
            for (const QString &id : std::as_const(candidates)) {
                if (idArch(id) == wanted) {
                    pick = id;
                    break;
                }
            }
            if (!pick.isEmpty())
                break;
        }
        // With no arch match, the first candidate in the order the entries were reported is used.
        ids << (pick.isEmpty() ? candidates.first() : pick);
    }
    return ids;
}

// --- PackageKit ------------------------------------------------------------------------------

PackageKitRunner::PackageKitRunner(const QDBusConnection &bus, PackageFamily family, QObject *parent)
    : PackageRunner(parent), m_bus(bus), m_family(family)
{
}

PackageKitRunner::~PackageKitRunner()
{
    // Drops the bus hooks of a transaction still being watched when the runner goes away.
    if (!m_path.isEmpty())
        watch(m_path, false);
}

bool PackageKitRunner::available()
{
    // Without a connected bus and its bus interface, the service cannot be checked.
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    const QString service = QString::fromLatin1(kPackageKitService);
    if (m_bus.interface()->isServiceRegistered(service))
        return true;
    // A service that is not running counts if the bus can start it on demand; a failed name-list
    // reply counts as unavailable.
    const QDBusReply<QStringList> activatable = m_bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

void PackageKitRunner::install(const QStringList &names)
{
    // A request made while a run is in progress is dropped, and no signal is emitted for it.
    if (m_running)
        return;
    m_running = true;
    m_names = names;
    m_resolved.clear();
    m_ids.clear();
    m_error.clear();
    startTransaction(Stage::Resolving);
}

void PackageKitRunner::startTransaction(Stage stage)
{
    m_stage = stage;
    m_error.clear();
    // CreateTransaction only returns the path of a new transaction object; the real work is sent
    // to that path in the reply handler.
    const QDBusMessage create = QDBusMessage::createMethodCall(QString::fromLatin1(kPackageKitService),
                                                               QString::fromLatin1(kPackageKitPath),
                                                               QString::fromLatin1(kPackageKitInterface),
                                                               QStringLiteral("CreateTransaction"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(create), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            fail(QStringLiteral("无法连接软件包服务：") + reply.error().message());
            return;
        }
        m_path = reply.value().path();
        // Hooks go on before Resolve or InstallPackages is sent, so that transaction's Package,
        // ErrorCode and Finished signals are not missed.
        watch(m_path, true);
        const QString service = QString::fromLatin1(kPackageKitService);
        const QString iface = QString::fromLatin1(kPackageKitTransaction);
        // The user is asked to authorise the installation through the desktop's agent.
        QDBusMessage hints = QDBusMessage::createMethodCall(service, m_path, iface, QStringLiteral("SetHints"));
        hints << QStringList{QStringLiteral("interactive=true")};
        // The reply is not awaited, but the hint is sent before the method call on the same
        // connection.
        m_bus.asyncCall(hints);
        QDBusMessage call;
        if (m_stage == Stage::Resolving) {
            call = QDBusMessage::createMethodCall(service, m_path, iface, QStringLiteral("Resolve"));
            call << QVariant::fromValue(kFilterNone) << m_names;
        } else {
            call = QDBusMessage::createMethodCall(service, m_path, iface, QStringLiteral("InstallPackages"));
            call << QVariant::fromValue(kOnlyTrusted) << m_ids;
        }
        auto *started = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        // Only an error reply to the method call is handled here; success arrives later as the
        // transaction's Finished signal.
        connect(started, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *s) {
            s->deleteLater();
            if (s->isError())
                fail(s->error().message());
        });
    });
}

void PackageKitRunner::watch(const QString &path, bool on)
{
    const QString service = QString::fromLatin1(kPackageKitService);
    const QString iface = QString::fromLatin1(kPackageKitTransaction);
    const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
    struct Hook {
        QString iface;
        const char *name;
        const char *slot;
    };
    // Connect and disconnect use this one table, so they always match. Each SLOT string must match
    // a slot signature declared in the header.
    const Hook hooks[] = {
        {iface, "Package", SLOT(onPackage(uint, QString, QString))},
        {iface, "ErrorCode", SLOT(onErrorCode(uint, QString))},
        {iface, "Finished", SLOT(onFinished(uint, uint))},
        {props, "PropertiesChanged", SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))},
    };
    for (const Hook &h : hooks) {
        if (on)
            m_bus.connect(service, path, h.iface, QString::fromLatin1(h.name), this, h.slot);
        else
            m_bus.disconnect(service, path, h.iface, QString::fromLatin1(h.name), this, h.slot);
    }
}

void PackageKitRunner::onPackage(uint info, const QString &packageId, const QString &)
{
    // Package signals are kept only while resolving; entries reported during installation are
    // ignored.
    if (m_stage == Stage::Resolving)
        m_resolved.append({info, packageId});
}

void PackageKitRunner::onErrorCode(uint code, const QString &details)
{
    // The last error reported wins; with no details, the text carries the numeric code.
    m_error = details.isEmpty() ? QStringLiteral("错误 %1").arg(code) : details;
    WriteLog(LogError, QStringLiteral("[Driver][PackageKit]") + m_error);
}

void PackageKitRunner::onPropertiesChanged(const QString &interfaceName, const QVariantMap &changed,
                                           const QStringList &)
{
    if (m_stage != Stage::Installing || interfaceName != QLatin1String(kPackageKitTransaction))
        return;
    const auto it = changed.constFind(QStringLiteral("Percentage"));
    if (it == changed.constEnd())
        return;
    const uint percent = it->toUInt();
    // E.g. 42 passes through, while any value above 100 becomes -1, the signal's "unknown" value.
    emit progress(percent > 100 ? -1 : static_cast<int>(percent));
}

void PackageKitRunner::onFinished(uint exitCode, uint)
{
    // An empty path means no transaction is watched, e.g. after fail() already ended the run, so a
    // late Finished is ignored.
    if (m_path.isEmpty())
        return;
    // Unhooking and clearing come first, so a follow-up transaction starts with a fresh path.
    watch(m_path, false);
    m_path.clear();
    if (exitCode != kExitSuccess) {
        // A cancellation without an earlier ErrorCode gets its own message; any other failure uses
        // the collected error or a generic text.
        if (exitCode == kExitCancelled && m_error.isEmpty())
            m_error = QStringLiteral("安装已取消");
        fail(m_error.isEmpty() ? QStringLiteral("软件包服务没有完成安装") : m_error);
        return;
    }
    if (m_stage == Stage::Resolving) {
        QStringList missing;
        m_ids = ChoosePackageIds(m_resolved, m_names, PackageArch(m_family), &missing);
        // Any name that resolved to nothing fails the whole run before anything is installed.
        if (!missing.isEmpty()) {
            fail(QStringLiteral("软件源中找不到：") + missing.join(QStringLiteral("、")));
            return;
        }
        // With both packages already installed, m_ids is empty: no second transaction runs, and
        // the code below reports progress 100 and success.
        if (!m_ids.isEmpty()) {
            startTransaction(Stage::Installing);
            return;
        }
    }
    // Installed, or every package was there already.
    m_stage = Stage::Idle;
    m_running = false;
    emit progress(100);
    emit finished(true, QString());
}

void PackageKitRunner::fail(const QString &error)
{
    // Does nothing once the run has ended, so a second error from the same run emits no further
    // finished signal.
    if (!m_running)
        return;
    if (!m_path.isEmpty()) {
        watch(m_path, false);
        m_path.clear();
    }
    m_stage = Stage::Idle;
    m_running = false;
    WriteLog(LogError, QStringLiteral("[Driver][Install]") + error);
    emit finished(false, error);
}
