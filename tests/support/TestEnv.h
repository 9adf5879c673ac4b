#pragma once
// Shared test environment: the Qt application every test executable runs in, its
// temporary folders, and plain file reading and writing for the tests.

#include <QByteArray>
#include <QString>

namespace testenv {
// A fresh folder removed when the test program ends.
QString makeTempDir();

// Writes bytes to path, creating its folder when missing; false when that fails.
bool writeFile(const QString &path, const QByteArray &bytes);
// Writes bytes to a file of that name in a fresh temporary folder; returns its path.
QString writeTempFile(const QString &name, const QByteArray &bytes);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);

// Sets an environment variable for the life of the object, then restores it (or removes
// it when it was not set).
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    QByteArray m_saved;
    bool m_wasSet;
};
}
