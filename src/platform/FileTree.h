#pragma once
// Folder trees: total size and removal. Both walk the tree through directory
// handles (openat/fstatat/unlinkat) and never follow a symbolic link below the
// given folder, so a link that points out of the folder is neither counted nor
// entered; removal deletes the link itself. Safe to call from any thread.

#include <QString>

namespace platform {

// Total size in bytes of the regular files below folder, every level, hidden
// files included. Symbolic links below the folder count as nothing. A folder
// that cannot be read contributes what could be read; a missing folder gives 0.
qint64 treeSize(const QString &folder);

// Deletes folder and everything below it. Refuses (returns false with a reason)
// an empty path, a filesystem root ("/" or any mount point) and a path that is
// no folder. When folder itself is a symbolic link only the link is removed.
// Sub-folders that are mount points of another filesystem are not entered.
// Goes on after a failed entry, so what could be deleted is gone; returns true
// only when the whole tree is gone, else false with the first error in *error.
bool removeTree(const QString &folder, QString *error = nullptr);

} // namespace platform
