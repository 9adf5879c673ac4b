#pragma once
// A private home folder for one test: HOME and the XDG folders point into a fresh
// temporary folder (with "Documents/"), so the data folder lies there; the old
// values come back when the object goes.

#include "support/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <utility>
#include <vector>

namespace testenv {

class TempHome
{
public:
    TempHome()
    {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"})
            m_saved.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
        qunsetenv("XDG_DOCUMENTS_DIR");
        QDir().mkpath(home + "/Documents");
    }
    ~TempHome()
    {
        for (const auto &[name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    const QString home = makeTempDir();
    // The program's data folder under this home.
    QString dataDir() const { return home + "/Documents/ZemravoData/"; }

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

} // namespace testenv
