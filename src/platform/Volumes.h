#pragma once
// Mounted volumes (the stand-in for the drive letters, their types and free
// space). Any thread.

#include <QList>
#include <QString>

namespace platform {

enum class VolumeKind { Fixed, Removable, Other };

struct Volume {
    QString root;          // folder where the program may place its own folders
    VolumeKind kind = VolumeKind::Other;
    qint64 freeBytes = 0;  // total free bytes of the filesystem
};

// The mounted, writable local volumes in a fixed order: first the volume of the
// user's home folder (it stands in for the system drive, and its root is the
// home folder itself), then the other volumes by mount point. A volume is
// Removable when its block device (or the disk of its partition) reports
// /sys/block/<disk>/removable = 1, Fixed for other block devices, Other for
// network, memory and pseudo filesystems. Read-only mounts are left out.
QList<Volume> localVolumes();

// The volumes that hold the program's device archives: the Fixed and Removable ones of
// volumes, in their order (the first stands in for the system drive). One rule for both
// ends: a new archive is placed on one of them (GetWorkDrive) and the archive pages list
// the archives of every one of them (ArchiveFolders in common/Files.h).
QList<Volume> archiveVolumes(const QList<Volume> &volumes);
QList<Volume> archiveVolumes(); // over localVolumes()

} // namespace platform
