#pragma once
// Cipher keys that the program has always used are settings, not constants in
// the code: each key can be replaced in the optional INI file
// GetDataDir() + "Secrets.ini", section "Keys"; without the file (or the key)
// the value is the one the program always used. Read on each call; any thread.

#include <QString>

// The value of name in the secrets file, builtIn when it is not set there.
QString SecretSetting(const QString &name, const QString &builtIn);
// The secrets file's path.
QString SecretsFile();

// Key of the reseller file as a whole and of the update request and its reply
// (setting "CipherKey").
QString CipherKey();
// Key of each tagged field inside the reseller file (setting "ResellerFieldKey").
QString ResellerFieldKey();
