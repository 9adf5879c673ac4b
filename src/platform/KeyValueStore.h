#pragma once
// A small persistent key/value store in one INI file (the stand-in for one
// registry hive). Keys are paths such as "SOFTWARE\Vendor\Product" ("\" or "/"
// between the parts); each key holds named text values. Key paths and value
// names compare without regard to case, as the registry does. Each call opens
// the file afresh, so separate objects and threads see each other's writes.

#include <QString>

namespace platform {

class KeyValueStore
{
public:
    explicit KeyValueStore(const QString &iniFile);

    QString iniFile() const { return m_file; }
    // The text value, "" when the key or the value is missing (*found tells which).
    QString value(const QString &key, const QString &name, bool *found = nullptr) const;
    // Creates the file and its folder when needed. False when it cannot be written.
    bool setValue(const QString &key, const QString &name, const QString &value);
    bool removeValue(const QString &key, const QString &name);

private:
    QString m_file;
};

} // namespace platform
