/*
 * Holds one process-wide ServerSettings behind a mutex. The first read fills it with the defaults
 * for the built-in site, and SetServerSettings replaces it as a whole. Readers always get a copy,
 * so a later Set never changes a copy already taken.
 */
#include "common/ServerSettings.h"

#include <QMutex>
#include <optional>

namespace {
QMutex g_lock;
std::optional<ServerSettings> g_settings;
const QString kBuiltInSite = QStringLiteral("https://www.vexorin.com/");
}

ServerSettings DefaultServerSettings(const QString &siteUrl)
{
    // ModuleSwitch, MinDriverVer and HotInfo stay empty until a reply or Set fills them.
    ServerSettings s;
    s.ServiceLink = QStringLiteral("https://work.weixin.qq.com/kfid/vexorin");
    s.ServiceQrMode = 0;
    // Because siteUrl ends in "/", the path is appended directly after it.
    s.SiblingUrl = siteUrl + QStringLiteral("download-now?t=2");
    s.SiblingExe = QStringLiteral("Quorvane.exe");
    s.SiblingKey = QStringLiteral("Quorvane_is1");
    return s;
}

ServerSettings CurrentServerSettings()
{
    QMutexLocker lock(&g_lock);
    if (!g_settings)
        g_settings = DefaultServerSettings(kBuiltInSite);
    return *g_settings;
}

void SetServerSettings(const ServerSettings &settings)
{
    QMutexLocker lock(&g_lock);
    g_settings = settings;
}
