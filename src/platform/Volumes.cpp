/*
 * Lists the local, writable mounted volumes and picks the ones that can hold archives. The home
 * folder's volume comes first and is always Fixed, with the home folder as its root. The other
 * mounts follow, sorted by mount point; system prefixes, read-only and not-ready mounts, roots
 * that are not folders, and devices already listed are skipped. kindOf sorts each kept mount into
 * Other, Removable or Fixed using the filesystem type, the device path and the sysfs removable
 * flag. archiveVolumes keeps only the Fixed and Removable entries, in order.
 */
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>

namespace platform {
namespace {

// An exact, case-sensitive match, so a fuse subtype not in the set falls through to the
// device-path test in kindOf.
bool isNetworkOrMemoryFs(const QByteArray &type)
{
    static const QSet<QByteArray> kinds = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs",
        "fuse.sshfs", "sshfs", "davfs", "fuse.davfs2", "fuse.rclone", "fuse.gvfsd-fuse",
        "tmpfs", "ramfs", "devtmpfs", "proc", "sysfs", "cgroup", "cgroup2", "devpts",
        "squashfs", "iso9660", "udf", "overlay", "autofs", "debugfs", "tracefs", "securityfs",
        "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "efivarfs", "binfmt_misc"};
    return kinds.contains(type);
}

QByteArray readSysFlag(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Trimmed so that the flag file's "1\n" compares equal to "1"; an unreadable file gives an
    // empty array, which kindOf treats as Fixed.
    return f.readAll().trimmed();
}

// Removable flag of a block device such as /dev/sdb1 or /dev/mapper/x.
bool isRemovableDevice(const QByteArray &device)
{
    // Resolves links such as /dev/mapper/x to the real node; a device that does not exist gives an
    // empty path, which fails the prefix test.
    const QString dev = QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath();
    if (!dev.startsWith(QLatin1String("/dev/")))
        return false;
    // The /sys/class/block entry is a link, and resolving it gives the device's real sysfs folder,
    // so its parent folder can be found.
    const QString sysEntry = QFileInfo(QStringLiteral("/sys/class/block/") + QFileInfo(dev).fileName())
                                 .canonicalFilePath();
    if (sysEntry.isEmpty())
        return false;
    QString disk = sysEntry;
    // A partition's sysfs folder sits inside its disk's folder, so for sdb1 the removable flag is
    // read from the parent sdb folder.
    if (QFileInfo::exists(sysEntry + QStringLiteral("/partition")))
        disk = QFileInfo(sysEntry).absolutePath();
    return readSysFlag(disk + QStringLiteral("/removable")) == "1";
}

VolumeKind kindOf(const QStorageInfo &v)
{
    // Devices outside /dev, such as a "host:/share" source, become Other without any sysfs lookup.
    if (isNetworkOrMemoryFs(v.fileSystemType()) || !v.device().startsWith("/dev/"))
        return VolumeKind::Other;
    return isRemovableDevice(v.device()) ? VolumeKind::Removable : VolumeKind::Fixed;
}

bool isSystemMount(const QString &root)
{
    static const char *const prefixes[] = {"/boot", "/proc", "/sys", "/dev", "/run", "/snap", "/efi"};
    for (const char *p : prefixes) {
        const QString prefix = QLatin1String(p);
        // Matches whole path components only: "/boot" and "/boot/x" match, "/bootstrap" does not.
        if (root == prefix || root.startsWith(prefix + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

QList<Volume> localVolumes()
{
    QList<Volume> result;
    const QString home = QDir::homePath();
    const QStorageInfo homeVolume(home);
    if (homeVolume.isValid() && homeVolume.isReady())
        result.append({home, VolumeKind::Fixed, homeVolume.bytesFree()});

    QList<QStorageInfo> others = QStorageInfo::mountedVolumes();
    // Sorting by mount point gives the same order on every call, whatever order mountedVolumes
    // returns.
    std::sort(others.begin(), others.end(),
              [](const QStorageInfo &a, const QStorageInfo &b) { return a.rootPath() < b.rootPath(); });
    QSet<QByteArray> seenDevices;
    // Seeding with the home device drops the mount that holds the home folder (often "/"), so that
    // device is not listed twice.
    if (homeVolume.isValid())
        seenDevices.insert(homeVolume.device());
    for (const QStorageInfo &v : others) {
        if (!v.isValid() || !v.isReady() || v.isReadOnly())
            continue;
        const QString root = v.rootPath();
        if (isSystemMount(root) || !QFileInfo(root).isDir())
            continue;
        // The same filesystem mounted twice (bind mounts) is one volume.
        if (seenDevices.contains(v.device()))
            continue;
        // In sorted order the shortest mount point of a device is kept.
        seenDevices.insert(v.device());
        result.append({root, kindOf(v), v.bytesFree()});
    }
    return result;
}

QList<Volume> archiveVolumes(const QList<Volume> &volumes)
{
    QList<Volume> result;
    for (const Volume &v : volumes) {
        // Dropping Other keeps the home volume first whenever it was listed.
        if (v.kind == VolumeKind::Fixed || v.kind == VolumeKind::Removable)
            result.append(v);
    }
    return result;
}

QList<Volume> archiveVolumes()
{
    return archiveVolumes(localVolumes());
}

} // namespace platform
