/*
 * Wraps the platform layer to find and end processes, keeps registry-style values in an INI file
 * in the data folder, and reads the primary screen's work area. IsProcessRunning and KillProcess
 * apply the same name rule, matchesProcess, to the current user's processes.
 */
#include "common/System.h"

#include "common/Files.h"
#include "platform/KeyValueStore.h"
#include "platform/ProcessTable.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

bool matchesProcess(const platform::ProcessEntry &p, const QString &name)
{
    // An empty field never matches, so a process with no known path is judged by its name alone.
    auto same = [](const QString &a, const QString &b) {
        return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
    };
    if (same(p.exeName, name) || same(p.exePath, name))
        return true;
    // For example, "tool.exe" also matches an executable named "tool".
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        const QString bare = name.chopped(4);
        return same(p.exeName, bare) || same(p.exePath, bare);
    }
    return false;
}

} // namespace

bool IsProcessRunning(const QString &name)
{
    if (name.isEmpty())
        return false;
    const auto processes = platform::userProcesses();
    for (const auto &p : processes) {
        if (matchesProcess(p, name))
            return true;
    }
    return false;
}

bool KillProcess(const QString &name)
{
    if (name.isEmpty())
        return false;
    bool result = false;
    const qint64 self = platform::currentProcessId();
    const auto processes = platform::userProcesses();
    for (const auto &p : processes) {
        // This process is skipped even when it matches. result holds only the latest termination's
        // outcome.
        if (p.pid != self && matchesProcess(p, name))
            result = platform::terminateProcess(p.pid);
    }
    return result;
}

bool IsWow64()
{
    return false;
}

QString RegistryHiveFile()
{
    return GetDataDir() + QStringLiteral("HKEY_LOCAL_MACHINE.ini");
}

QString GetRegStr(const QString &key, const QString &valueName, int view64)
{
    Q_UNUSED(view64);
    // A new store is opened on the file for each call.
    return platform::KeyValueStore(RegistryHiveFile()).value(key, valueName);
}

bool SetRegStr(const QString &key, const QString &valueName, const QString &value)
{
    return platform::KeyValueStore(RegistryHiveFile()).setValue(key, valueName, value);
}

int GetWorkAreaBottom()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    const QRect area = screen->availableGeometry();
    // The edge is exclusive: y 0 and height 1040 give 1040. With no primary screen the result is
    // 0.
    return area.y() + area.height();
}

int GetWorkAreaRight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    const QRect area = screen->availableGeometry();
    return area.x() + area.width();
}
