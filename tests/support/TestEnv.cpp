/*
 * Temporary folders, file reading and writing, and environment variables scoped to one object, for
 * the tests.
 */
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace testenv {
QString makeTempDir()
{
    // Kept alive in a static list, so each folder stays until the program ends and is removed
    // then.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString writeTempFile(const QString &name, const QByteArray &bytes)
{
    const QString path = makeTempDir() + QLatin1Char('/') + name;
    // The write's result is not checked, so the path comes back even when writing failed.
    writeFile(path, bytes);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the variable was set is saved apart from its value, because unset and set-to-empty are
// restored differently.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name), m_saved(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_wasSet)
        qputenv(m_name, m_saved);
    else
        qunsetenv(m_name);
}
}
