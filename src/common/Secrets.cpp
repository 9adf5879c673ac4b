/*
 * Reads cipher keys from an optional INI file in the data folder and falls back to the built-in
 * values. SecretSetting opens the file anew on each call, so a change to the file takes effect on
 * the next read.
 */
#include "common/Secrets.h"

#include "common/Files.h"

#include <QFileInfo>
#include <QSettings>

QString SecretsFile()
{
    return GetDataDir() + QStringLiteral("Secrets.ini");
}

QString SecretSetting(const QString &name, const QString &builtIn)
{
    const QString file = SecretsFile();
    if (!QFileInfo::exists(file))
        return builtIn;
    QSettings ini(file, QSettings::IniFormat);
    // Keys sit in the "Keys" section. A key that is missing or set to an empty value yields
    // builtIn, so an empty setting cannot blank a key.
    const QString value = ini.value(QStringLiteral("Keys/") + name).toString();
    return value.isEmpty() ? builtIn : value;
}

QString CipherKey()
{
    return SecretSetting(QStringLiteral("CipherKey"), QStringLiteral("Rpw#K8ncXzue7Lg5"));
}

QString ResellerFieldKey()
{
    return SecretSetting(QStringLiteral("ResellerFieldKey"), QStringLiteral("Qa2cPq9iXk4zKp9I"));
}
