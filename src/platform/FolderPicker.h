#pragma once
// The folder-picker dialog. User-interface thread only.

#include <QString>

class QWidget;

namespace platform {

// Shows a modal folder picker over every window of the program. It opens at
// startDir when that folder exists, else at rootDir, else at the desktop.
// Returns the chosen folder without a trailing separator, "" when cancelled.
QString pickFolder(QWidget *owner, const QString &title, const QString &rootDir, const QString &startDir);

} // namespace platform
