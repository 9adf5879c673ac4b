/*
 * Runs the folder picker modally and returns the chosen folder with any trailing slash removed.
 */
#include "platform/FolderPicker.h"

#include "platform/StandardFolders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace platform {

QString pickFolder(QWidget *owner, const QString &title, const QString &rootDir, const QString &startDir)
{
    // startDir wins over rootDir, and the desktop is used when neither names an existing folder.
    QString openAt = desktopFolder();
    if (!startDir.isEmpty() && QFileInfo(startDir).isDir())
        openAt = startDir;
    else if (!rootDir.isEmpty() && QFileInfo(rootDir).isDir())
        openAt = rootDir;

    QFileDialog dialog(owner, title, openAt);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Every other window stays disabled while the picker is open.
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return {};
    QString path = QDir::cleanPath(chosen.first());
    // Keeps "/" as it is, since the loop stops once a single character remains.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace platform
