#pragma once
// Well-known per-user folders (the stand-in for the shell's special folders).
// Every function may be called from any thread; none creates a folder.

#include <QString>

namespace platform {

// The user's Documents folder (XDG user dirs, else ~/Documents); may not exist.
QString documentsFolder();
// The user's desktop folder (XDG user dirs, else ~/Desktop); may not exist.
QString desktopFolder();
// The user's application-data folder (~/.local/share or XDG_DATA_HOME).
QString appDataFolder();
// The temporary folder in canonical form (symbolic links resolved), "" when it does not exist.
QString tempFolder();
// The per-user runtime folder (XDG_RUNTIME_DIR, else a private folder Qt creates).
QString runtimeFolder();

} // namespace platform
