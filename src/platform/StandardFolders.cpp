/*
 * Thin wrappers over QStandardPaths and QDir; only tempFolder alters the result, by resolving
 * links.
 */
#include "platform/StandardFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString tempFolder()
{
    // canonicalFilePath yields "" when the folder does not exist, which createTempFile treats as
    // failure.
    return QFileInfo(QDir::tempPath()).canonicalFilePath();
}

QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace platform
