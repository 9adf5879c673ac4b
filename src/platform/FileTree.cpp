/*
 * Totals or deletes a folder tree by walking it through directory descriptors. Each level is
 * listed through a duplicate of its descriptor, because closedir closes the descriptor that
 * fdopendir took, while the original stays open for the fstatat, openat and unlinkat calls made
 * relative to it. Entries are examined with AT_SYMLINK_NOFOLLOW and sub-folders are opened with
 * O_NOFOLLOW, so no link below the top folder is followed.
 */
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Deeper trees are reported as errors instead of exhausting file handles.
constexpr int kMaxDepth = 512;

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Keeps only the first error; later failures are dropped, so the report names where the walk first
// went wrong.
struct Walk {
    QString firstError;
    void fail(const QString &where, int err)
    {
        if (firstError.isEmpty())
            firstError = where + QStringLiteral(": ") + errnoText(err);
    }
    void fail(const QString &where, const QString &why)
    {
        if (firstError.isEmpty())
            firstError = where + QStringLiteral(": ") + why;
    }
};

// Opens the directory entry name below dirFd without following a link.
int openSubDir(int dirFd, const char *name)
{
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Adds up the sizes of the regular files below dirFd. Anything that cannot be duplicated, listed,
// examined or opened adds 0 instead of failing, and a level beyond kMaxDepth counts as empty.
qint64 sizeBelow(int dirFd, int depth)
{
    if (depth > kMaxDepth)
        return 0;
    const int iterFd = ::dup(dirFd);
    if (iterFd < 0)
        return 0;
    DIR *dir = ::fdopendir(iterFd);
    if (!dir) {
        ::close(iterFd);
        return 0;
    }
    qint64 total = 0;
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            const int sub = openSubDir(dirFd, e->d_name);
            if (sub >= 0) {
                total += sizeBelow(sub, depth + 1);
                ::close(sub);
            }
        }
    }
    ::closedir(dir);
    return total;
}

// Deletes every entry below dirFd, children before their folder, and removes each emptied folder
// with unlinkat AT_REMOVEDIR; the folder behind dirFd itself is left to the caller. device is the
// top folder's filesystem, so a sub-folder on another device is reported and left alone.
void removeBelow(int dirFd, const QString &dirPath, dev_t device, int depth, Walk &walk)
{
    if (depth > kMaxDepth) {
        walk.fail(dirPath, QStringLiteral("folder tree too deep"));
        return;
    }
    const int iterFd = ::dup(dirFd);
    if (iterFd < 0) {
        walk.fail(dirPath, errno);
        return;
    }
    DIR *dir = ::fdopendir(iterFd);
    if (!dir) {
        walk.fail(dirPath, errno);
        ::close(iterFd);
        return;
    }
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const QString entryPath = dirPath + QLatin1Char('/') + QFile::decodeName(e->d_name);
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // ENOENT means the entry is already gone, which is the aim of removal, so it is not
            // recorded.
            if (errno != ENOENT)
                walk.fail(entryPath, errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device) {
                walk.fail(entryPath, QStringLiteral("mount point of another filesystem, not entered"));
                continue;
            }
            const int sub = openSubDir(dirFd, e->d_name);
            if (sub < 0) {
                walk.fail(entryPath, errno);
                continue;
            }
            struct stat opened;
            // The entry may have been swapped for another folder between the two calls.
            if (::fstat(sub, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
                walk.fail(entryPath, QStringLiteral("folder changed while deleting"));
                ::close(sub);
                continue;
            }
            removeBelow(sub, entryPath, device, depth + 1, walk);
            ::close(sub);
            // When a child could not be deleted, this rmdir fails too (ENOTEMPTY), but that adds
            // nothing because the child's error came first.
            if (::unlinkat(dirFd, e->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                walk.fail(entryPath, errno);
        } else if (::unlinkat(dirFd, e->d_name, 0) != 0 && errno != ENOENT) {
            walk.fail(entryPath, errno);
        }
    }
    ::closedir(dir);
}

} // namespace

qint64 treeSize(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    // The folder itself may be reached through a link (a backup folder kept on
    // another disk); only the links below it are not followed.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const qint64 total = sizeBelow(fd, 0);
    ::close(fd);
    return total;
}

// Checks the path before anything is deleted. The cleaned absolute path must not be "/", must
// exist, and must be either a link, which is unlinked alone, or a folder that is no mount point.
bool removeTree(const QString &folder, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (folder.trimmed().isEmpty())
        return refuse(QStringLiteral("empty path"));
    // Relative paths resolve against the current directory, and cleanPath folds "." and "..", so
    // "/tmp/.." becomes "/" and is refused.
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (path == QLatin1String("/"))
        return refuse(QStringLiteral("refusing to delete the filesystem root"));
    const QByteArray native = QFile::encodeName(path);

    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return refuse(path + QStringLiteral(": ") + errnoText(errno));
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(native.constData()) != 0)
            return refuse(path + QStringLiteral(": ") + errnoText(errno));
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return refuse(path + QStringLiteral(": not a folder"));
    // canonicalFilePath resolves links above the folder; comparing it with the root of its volume
    // refuses any mount point, such as a disk mounted at /media/backup. An empty result means the
    // path could not be resolved.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QStorageInfo volume(path);
    if (canonical.isEmpty() || (volume.isValid() && QDir::cleanPath(volume.rootPath()) == canonical))
        return refuse(path + QStringLiteral(": refusing to delete a filesystem root"));

    // O_NOFOLLOW makes the open fail if the path was replaced by a link after the lstat.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse(path + QStringLiteral(": ") + errnoText(errno));
    Walk walk;
    removeBelow(fd, path, st.st_dev, 0, walk);
    ::close(fd);
    // Runs even after a failed walk; its error is kept only when the walk recorded none.
    if (::rmdir(native.constData()) != 0)
        walk.fail(path, errno);
    if (!walk.firstError.isEmpty())
        return refuse(walk.firstError);
    return true;
}

} // namespace platform
