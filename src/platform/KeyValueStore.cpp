/*
 * Maps registry-style key paths and value names onto keys of one INI file through settingsKey,
 * opening a fresh QSettings on every call. Reads and removals on a missing file return at once
 * without creating it; only setValue creates the folder and the file.
 */
#include "platform/KeyValueStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace platform {
namespace {

// One settings key per value: the key path's parts and the value name, lower-cased,
// joined with "/". The registry's unnamed default value is stored as "(default)".
QString settingsKey(const QString &key, const QString &name)
{
    QStringList parts;
    // Both separators become "/" and empty parts are dropped, so "SOFTWARE\Vendor\\Product\" and
    // "software/vendor/product" give the same parts.
    const QStringList raw = QString(key).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : raw)
        parts << p.toLower();
    // Example: key "SOFTWARE\Vendor" with name "Path" gives "software/vendor/path"; an empty name
    // gives "software/vendor/(default)".
    parts << (name.isEmpty() ? QStringLiteral("(default)") : name.toLower());
    return parts.join(QLatin1Char('/'));
}

} // namespace

KeyValueStore::KeyValueStore(const QString &iniFile)
    : m_file(iniFile)
{
}

QString KeyValueStore::value(const QString &key, const QString &name, bool *found) const
{
    if (found)
        *found = false;
    if (!QFileInfo::exists(m_file))
        return {};
    QSettings ini(m_file, QSettings::IniFormat);
    const QString k = settingsKey(key, name);
    if (!ini.contains(k))
        return {};
    if (found)
        *found = true;
    return ini.value(k).toString();
}

bool KeyValueStore::setValue(const QString &key, const QString &name, const QString &value)
{
    if (!QDir().mkpath(QFileInfo(m_file).absolutePath()))
        return false;
    QSettings ini(m_file, QSettings::IniFormat);
    ini.setValue(settingsKey(key, name), value);
    // sync writes the file now, so status reports the outcome of this write.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool KeyValueStore::removeValue(const QString &key, const QString &name)
{
    if (!QFileInfo::exists(m_file))
        return true;
    QSettings ini(m_file, QSettings::IniFormat);
    ini.remove(settingsKey(key, name));
    ini.sync();
    return ini.status() == QSettings::NoError;
}

} // namespace platform
