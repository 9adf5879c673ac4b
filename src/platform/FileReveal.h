#pragma once
// Showing a file in the desktop's file manager (the stand-in for "explorer /select").
// User-interface thread.

#include <QString>

namespace platform {

// Asks the file manager to show file selected, through the freedesktop FileManager1
// ShowItems call on the session bus; where no file manager answers it, opens the file's
// folder with the desktop's default handler. False when neither worked.
bool revealInFileManager(const QString &file);

} // namespace platform
