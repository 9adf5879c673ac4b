#include "common/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path with every link resolved; empty when some part of it is missing.
QByteArray resolved(const QString &path, int *err = nullptr)
{
    char buf[PATH_MAX];
    if (!::realpath(native(path).constData(), buf)) {
        if (err)
            *err = errno;
        return {};
    }
    return QByteArray(buf);
}

bool insideRoot(const QByteArray &real, const QByteArray &root)
{
    if (root.isEmpty())
        return false;
    if (root == "/")
        return real.size() > 1;
    return real.size() > root.size() && real.startsWith(root) && real.at(root.size()) == '/';
}

bool capExceeded(qint64 size, qint64 cap, QString *why)
{
    if (cap < 0 || size <= cap)
        return false;
    if (why)
        *why = QStringLiteral("larger than %1 bytes (%2)").arg(cap).arg(size);
    return true;
}

// Opens a path (relative to folder, or resolved) that must be a regular file of at
// most cap bytes, without following a link or waiting on a FIFO or device. Returns
// the descriptor or -1 with the reason (and in *link whether it is a link, in *size
// its size).
int openRegular(const QByteArray &real, qint64 cap, QString *why, int folder = AT_FDCWD, bool *link = nullptr,
                qint64 *size = nullptr)
{
    const int fd = ::openat(folder, real.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (link)
            *link = errno == ELOOP;
        if (why)
            *why = QStringLiteral("cannot be opened: ") + errnoText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (why)
            *why = QStringLiteral("not a regular file");
        return -1;
    }
    if (capExceeded(st.st_size, cap, why)) {
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait anyway; clear the flag for plain reads (the
    // file was opened with no other flag that F_SETFL changes).
    ::fcntl(fd, F_SETFL, 0);
    if (size)
        *size = st.st_size;
    return fd;
}


// Resolves file and checks it against the roots; returns the resolved path or empty.
QByteArray resolveInside(const QString &file, const QByteArray &rootA, const QByteArray &rootB, QString *why)
{
    if (file.isEmpty()) {
        if (why)
            *why = QStringLiteral("no file");
        return {};
    }
    int err = 0;
    const QByteArray real = resolved(file, &err);
    if (real.isEmpty()) {
        if (why)
            *why = err == ENOENT ? QStringLiteral("missing (or a link to nothing)") : errnoText(err);
        return {};
    }
    if (!insideRoot(real, rootA) && !insideRoot(real, rootB)) {
        if (why)
            *why = QStringLiteral("leads outside its folder, to ") + QFile::decodeName(real);
        return {};
    }
    return real;
}

bool openInto(int fd, QFile &out, QString *why)
{
    if (fd < 0)
        return false;
    if (!out.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = out.errorString();
        return false;
    }
    return true;
}

bool readAllCapped(QFile &in, qint64 cap, QByteArray &data, QString *why)
{
    // Read to the end, but never past the cap: the file may have grown since the check.
    // The first read asks for the size it has (a read of cap + 1 bytes would allocate
    // that much for every small file).
    if (cap >= 0) {
        const qint64 expected = std::min(in.size(), cap);
        data = in.read(expected + 1);
        if (data.size() > expected && data.size() <= cap)
            data += in.read(cap + 1 - data.size());
    } else {
        data = in.readAll();
    }
    if (in.error() != QFileDevice::NoError) {
        if (why)
            *why = in.errorString();
        return false;
    }
    if (cap >= 0 && data.size() > cap) {
        data.clear();
        if (why)
            *why = QStringLiteral("larger than %1 bytes").arg(cap);
        return false;
    }
    return true;
}

QByteArray folderRoot(const QString &file, const QString &root)
{
    return resolved(root.isEmpty() ? QFileInfo(absoluteClean(file)).path() : root);
}

// ---- work roots -----------------------------------------------------------------------------

QMutex g_rootsLock;
QStringList g_roots;

bool underFolder(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// Opens folder (absolute, clean) as a directory descriptor, making what is missing
// when makeMissing. Below a work root (the deepest registered one that exists) each
// step is opened without following a link.
int openFolder(const QString &folder, bool makeMissing, QString *error)
{
    QStringList roots;
    {
        QMutexLocker lock(&g_rootsLock);
        for (const QString &root : std::as_const(g_roots))
            if (underFolder(folder, root))
                roots << root;
    }
    std::sort(roots.begin(), roots.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    int fd = -1;
    QString root;
    for (const QString &r : std::as_const(roots)) {
        fd = ::open(native(r).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            root = r;
            break;
        }
    }
    if (fd < 0) {
        // The folder is made only when it is missing (an export writes thousands of
        // files into a few folders).
        const QByteArray path = native(folder);
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && makeMissing) {
            if (!QDir().mkpath(folder)) {
                if (error)
                    *error = QStringLiteral("cannot create folder ") + folder;
                return -1;
            }
            fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0 && error)
            *error = folder + QStringLiteral(": ") + errnoText(errno);
        return fd;
    }
    const QString rest = folder.mid(root.size());
    for (const QString &part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = native(part);
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && makeMissing) {
            if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
                const int err = errno;
                ::close(fd);
                if (error)
                    *error = QStringLiteral("cannot create folder %1 in %2: %3").arg(part, root, errnoText(err));
                return -1;
            }
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int err = errno;
            ::close(fd);
            if (error)
                *error = (err == ELOOP || err == ENOTDIR)
                    ? QStringLiteral("%1 in %2 is a link or no folder: refused").arg(part, root)
                    : QStringLiteral("%1 in %2: %3").arg(part, root, errnoText(err));
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

QByteArray randomHex()
{
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray::number(words[0], 16).rightJustified(8, '0') + QByteArray::number(words[1], 16).rightJustified(8, '0');
}

// True when real (already resolved inside its root) opens as a regular file within cap.
bool isRegularUnderCap(const QByteArray &real, qint64 cap, QString *why)
{
    if (real.isEmpty())
        return false;
    const int fd = openRegular(real, cap, why);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// ---- reading --------------------------------------------------------------------------------

BackupFiles::BackupFiles(const QString &backup, const QString &work)
    : m_backup(backup.isEmpty() ? QByteArray() : resolved(backup)),
      m_work(work.isEmpty() ? QByteArray() : resolved(work))
{
}

bool BackupFiles::check(const QString &file, qint64 cap, QString *why) const
{
    const QByteArray real = resolveInside(file, m_backup, m_work, why);
    return isRegularUnderCap(real, cap, why);
}

bool BackupFiles::open(const QString &file, qint64 cap, QFile &out, QString *why) const
{
    return openInto(openDescriptor(file, cap, why), out, why);
}

int BackupFiles::openDescriptor(const QString &file, qint64 cap, QString *why, qint64 *size) const
{
    const QByteArray real = resolveInside(file, m_backup, m_work, why);
    return real.isEmpty() ? -1 : openRegular(real, cap, why, AT_FDCWD, nullptr, size);
}

bool BackupFiles::read(const QString &file, qint64 cap, QByteArray &data, QString *why) const
{
    data.clear();
    QFile in;
    return open(file, cap, in, why) && readAllCapped(in, cap, data, why);
}

// ---- the index ------------------------------------------------------------------------------

namespace {

// What an index knows of a name in a folder of the backup (a size: a regular file).
constexpr qint64 kNameMissing = -1;
constexpr qint64 kNameLink = -2;     // answered by BackupFiles
constexpr qint64 kNameOther = -3;    // a FIFO, a device, a folder
// Folders kept open at most; beyond them files are answered by BackupFiles.
constexpr int kMaxOpenFolders = 600;

// Opened, as a read would open it, so a file we may not read does not count.
qint64 nameState(int folder, const QByteArray &name)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? kNameMissing : kNameLink;   // a link, or a failure the slow path reports
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok && S_ISREG(st.st_mode) ? qint64(st.st_size) : kNameOther;
}

bool plainPiece(QStringView piece)
{
    return !piece.isEmpty() && piece != QLatin1String(".") && piece != QLatin1String("..");
}

} // namespace

struct BackupFileIndex::Folder
{
    enum State { Open, Missing, Slow } state = Open;   // Slow: a link or not a folder
    int fd = -1;
    bool owned = false;                      // fd is closed with the index
    bool snapshot = false;                   // a folder of the backup: names are remembered
    QHash<QByteArray, qint64> names;         // a folder of the backup: what each name is
    QHash<QByteArray, qint64> misses;        // a work folder: when a name was found missing
    qint64 missedAt = 0;                     // a missing work folder: when it was found missing
};

struct BackupFileIndex::Place
{
    int root = -1;      // -1: not inside the roots (or not a plain path): BackupFiles answers
    QString folder;     // without the trailing "/"
    QByteArray name;
};

BackupFileIndex::BackupFileIndex(const QString &backup, const QString &work, int recheckMs)
    : m_files(backup, work), m_recheckMs(recheckMs)
{
    m_clock.start();
    const QString given[2] = { backup, work };
    for (int i = 0; i < 2; ++i) {
        if (given[i].isEmpty())
            continue;
        m_roots[i] = absoluteClean(given[i]);
        if (!m_roots[i].endsWith(QLatin1Char('/')))
            m_roots[i] += QLatin1Char('/');
        m_rootFds[i] = ::open(native(m_roots[i]).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
}

BackupFileIndex::~BackupFileIndex()
{
    for (Folder *f : std::as_const(m_folders)) {
        if (f->owned)
            ::close(f->fd);
        delete f;
    }
    for (int fd : m_rootFds)
        if (fd >= 0)
            ::close(fd);
}

BackupFileIndex::Place BackupFileIndex::place(const QString &file) const
{
    Place p;
    // The work folder may lie inside the backup: the longer root decides.
    int root = -1;
    for (int i = 0; i < 2; ++i)
        if (m_rootFds[i] >= 0 && file.startsWith(m_roots[i]) && (root < 0 || m_roots[i].size() > m_roots[root].size()))
            root = i;
    if (root < 0)
        return p;
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(file).mid(slash + 1);
    if (!plainPiece(name))
        return p;
    const qsizetype start = m_roots[root].size();
    for (qsizetype from = start; from < slash;) {
        qsizetype next = file.indexOf(QLatin1Char('/'), from);
        if (!plainPiece(QStringView(file).mid(from, next - from)))
            return p;
        from = next + 1;
    }
    p.root = root;
    p.folder = file.left(std::max(slash, start - 1));
    p.name = native(name.toString());
    return p;
}

// Called with the lock held.
BackupFileIndex::Folder *BackupFileIndex::folder(const QString &path, int root) const
{
    const auto known = m_folders.constFind(path);
    if (known != m_folders.cend()) {
        Folder *f = *known;
        if (f->state != Folder::Missing || f->snapshot || m_clock.elapsed() - f->missedAt < m_recheckMs)
            return f;
        m_folders.erase(known);   // a work folder may have been made since: look again
        delete f;
    }
    auto *f = new Folder;
    f->snapshot = root == 0;
    const QString &rootPath = m_roots[root];
    if (path.size() == rootPath.size() - 1) {
        f->fd = m_rootFds[root];
    } else if (m_folders.size() >= kMaxOpenFolders) {
        f->state = Folder::Slow;
    } else {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        Folder *parent = folder(path.left(slash), root);
        if (parent->state != Folder::Open) {
            f->state = parent->state;
        } else {
            f->fd = ::openat(parent->fd, native(path.mid(slash + 1)).constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            f->owned = f->fd >= 0;
            if (f->fd < 0)
                f->state = errno == ENOENT ? Folder::Missing : Folder::Slow;
        }
    }
    f->missedAt = m_clock.elapsed();
    m_folders.insert(path, f);
    return f;
}

bool BackupFileIndex::check(const QString &file, qint64 cap, QString *why) const
{
    const Place p = place(file);
    if (p.root < 0)
        return m_files.check(file, cap, why);
    qint64 state = kNameMissing;
    {
        QMutexLocker lock(&m_lock);
        Folder *f = folder(p.folder, p.root);
        if (f->state == Folder::Open && f->snapshot) {
            const auto known = f->names.constFind(p.name);
            if (known != f->names.cend()) {
                state = *known;
            } else {
                state = nameState(f->fd, p.name);
                f->names.insert(p.name, state);
            }
        } else if (f->state == Folder::Open) {
            const auto missed = f->misses.constFind(p.name);
            const qint64 now = m_clock.elapsed();
            if (missed == f->misses.cend() || now - *missed >= m_recheckMs) {
                state = nameState(f->fd, p.name);
                if (state == kNameMissing)
                    f->misses.insert(p.name, now);
                else
                    f->misses.remove(p.name);
            }
        } else if (f->state == Folder::Slow) {
            state = kNameLink;
        }
    }
    if (state == kNameLink)
        return m_files.check(file, cap, why);
    if (state == kNameMissing) {
        if (why)
            *why = QStringLiteral("missing (or a link to nothing)");
        return false;
    }
    if (state == kNameOther) {
        if (why)
            *why = QStringLiteral("not a regular file");
        return false;
    }
    return !capExceeded(state, cap, why);
}

bool BackupFileIndex::open(const QString &file, qint64 cap, QFile &out, QString *why) const
{
    return openInto(openDescriptor(file, cap, why), out, why);
}

int BackupFileIndex::openDescriptor(const QString &file, qint64 cap, QString *why, qint64 *size) const
{
    const Place p = place(file);
    if (p.root < 0)
        return m_files.openDescriptor(file, cap, why, size);
    int fd = -1;
    Folder::State state;
    {
        QMutexLocker lock(&m_lock);
        const Folder *f = folder(p.folder, p.root);
        state = f->state;
        fd = f->fd;
    }
    if (state == Folder::Slow)
        return m_files.openDescriptor(file, cap, why, size);
    if (state == Folder::Missing) {
        if (why)
            *why = QStringLiteral("missing (or a link to nothing)");
        return -1;
    }
    // Opened without following a link and checked on the descriptor: what was checked
    // before may have been swapped since.
    bool link = false;
    const int opened = openRegular(p.name, cap, why, fd, &link, size);
    if (link)
        return m_files.openDescriptor(file, cap, why, size);
    return opened;
}

bool CheckBackupFile(const QString &file, qint64 cap, QString *why, const QString &root)
{
    const QByteArray real = resolveInside(file, folderRoot(file, root), {}, why);
    return isRegularUnderCap(real, cap, why);
}

bool OpenBackupFile(const QString &file, qint64 cap, QFile &out, QString *why, const QString &root)
{
    const QByteArray real = resolveInside(file, folderRoot(file, root), {}, why);
    return !real.isEmpty() && openInto(openRegular(real, cap, why), out, why);
}

bool ReadBackupFile(const QString &file, qint64 cap, QByteArray &data, QString *why, const QString &root)
{
    data.clear();
    QFile in;
    return OpenBackupFile(file, cap, in, why, root) && readAllCapped(in, cap, data, why);
}

int OpenBackupDescriptor(const QString &file, qint64 cap, QString *why, const QString &root, qint64 *size)
{
    const QByteArray real = resolveInside(file, folderRoot(file, root), {}, why);
    return real.isEmpty() ? -1 : openRegular(real, cap, why, AT_FDCWD, nullptr, size);
}

bool ReadDescriptor(int fd, qint64 cap, QByteArray &data, QString *why)
{
    // The first read asks for the size the file has, and one byte more to see its end.
    struct stat st {};
    qint64 expected = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    if (cap >= 0)
        expected = std::min(expected, cap);
    data.resize(expected + 1);
    qint64 have = 0;
    for (;;) {
        if (have == data.size()) {
            if (cap >= 0 && have > cap)
                break;
            data.resize(cap >= 0 ? std::min<qint64>(have * 2 + 4096, cap + 1) : have * 2 + 4096);
        }
        const ssize_t n = ::read(fd, data.data() + have, size_t(data.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            data.clear();
            if (why)
                *why = errnoText(err);
            return false;
        }
        if (n == 0)
            break;
        have += n;
    }
    if (cap >= 0 && have > cap) {
        data.clear();
        if (why)
            *why = QStringLiteral("larger than %1 bytes").arg(cap);
        return false;
    }
    data.truncate(have);
    return true;
}

// ---- writing --------------------------------------------------------------------------------

void RegisterWorkRoot(const QString &root)
{
    const QString clean = absoluteClean(root);
    QMutexLocker lock(&g_rootsLock);
    if (!g_roots.contains(clean))
        g_roots.append(clean);
}

QString WorkRootOf(const QString &path)
{
    const QString clean = absoluteClean(path);
    QMutexLocker lock(&g_rootsLock);
    QString best;
    for (const QString &root : std::as_const(g_roots))
        if (underFolder(clean, root) && root.size() > best.size())
            best = root;
    return best;
}

bool MakeFolders(const QString &folder, QString *error)
{
    const int fd = openFolder(absoluteClean(folder), true, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

AtomicFile::AtomicFile(const QString &path) : m_path(absoluteClean(path)) {}

AtomicFile::~AtomicFile()
{
    cancel();
}

bool AtomicFile::fail(const QString &why)
{
    m_error = m_path + QStringLiteral(": ") + why;
    cancel();
    return false;
}

bool AtomicFile::open(bool makeFolders)
{
    cancel();
    m_error.clear();
    const QFileInfo info(m_path);
    m_name = native(info.fileName());
    if (m_name.isEmpty() || m_name == "." || m_name == "..")
        return fail(QStringLiteral("no file name"));
    QString folderError;
    m_dirFd = openFolder(info.path(), makeFolders, &folderError);
    if (m_dirFd < 0) {
        m_error = folderError;
        return false;
    }
    struct stat st {};
    if (::fstatat(m_dirFd, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file (a link, FIFO or folder): not written"));
    for (int attempt = 0; attempt < 8 && m_fd < 0; ++attempt) {
        m_tempName = m_name + ".part-" + randomHex();
        m_fd = ::openat(m_dirFd, m_tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int err = errno;
        m_tempName.clear();
        return fail(QStringLiteral("cannot create a temporary file: ") + errnoText(err));
    }
    return true;
}

bool AtomicFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errnoText(errno));
        }
        data += n;
        size -= n;
    }
    return true;
}

bool AtomicFile::commit(bool sync)
{
    if (m_fd < 0)
        return false;
    if (sync && ::fsync(m_fd) != 0)
        return fail(errnoText(errno));
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0)
        return fail(errnoText(errno));
    if (::renameat(m_dirFd, m_tempName.constData(), m_dirFd, m_name.constData()) != 0)
        return fail(QStringLiteral("cannot rename into place: ") + errnoText(errno));
    m_tempName.clear();
    ::close(m_dirFd);
    m_dirFd = -1;
    return true;
}

void AtomicFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_dirFd >= 0) {
        if (!m_tempName.isEmpty())
            ::unlinkat(m_dirFd, m_tempName.constData(), 0);
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    m_tempName.clear();
}

// ---- many files into one folder -------------------------------------------------------------

namespace {

// Asked of copy_file_range at a time: the whole of any media file.
constexpr size_t kKernelCopyChunk = size_t(1) << 30;

bool writeAll(int fd, const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = errnoText(errno);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies in to out from their positions to the end of in: inside the kernel
// (copy_file_range) where the file systems allow it, else through a buffer.
// size: what in is expected to hold, -1 when unknown.
bool copyData(int in, int out, qint64 size, QString *error)
{
    qint64 copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kKernelCopyChunk, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            // Some file systems answer 0 at once for a file that has data: read it instead.
            if (copied == 0 && size != 0)
                break;
            return true;
        }
        if (errno == EINTR)
            continue;
        // Not between these files (other file systems, an old kernel): read and write.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF
            || errno == ETXTBSY || errno == EPERM)
            break;
        if (error)
            *error = errnoText(errno);
        return false;
    }
    // One buffer per thread, kept: exports copy tens of thousands of files.
    thread_local QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = errnoText(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (!writeAll(out, buffer.constData(), n, error))
            return false;
    }
}

} // namespace

WriteFolder::~WriteFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool WriteFolder::open(const QString &folder, QString *error)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_path = absoluteClean(folder);
    m_fd = openFolder(m_path, true, error);
    return m_fd >= 0;
}

int WriteFolder::create(const QByteArray &name, QByteArray *temp, QString *error) const
{
    temp->clear();
    if (m_fd < 0) {
        if (error)
            *error = m_path + QStringLiteral(": the folder is not open");
        return -1;
    }
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) {
        if (error)
            *error = m_path + QStringLiteral(": no file name");
        return -1;
    }
    int fd = ::openat(m_fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
        return fd;
    const QString where = m_path + QLatin1Char('/') + QFile::decodeName(name) + QStringLiteral(": ");
    if (errno != EEXIST) {
        if (error)
            *error = where + errnoText(errno);
        return -1;
    }
    // The name is taken: a regular file is replaced whole, anything else is left alone.
    struct stat st {};
    if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        if (error)
            *error = where + QStringLiteral("not a regular file (a link, FIFO or folder): not written");
        return -1;
    }
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        *temp = name + ".part-" + randomHex();
        fd = ::openat(m_fd, temp->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (error)
            *error = where + QStringLiteral("cannot create a temporary file: ") + errnoText(errno);
        temp->clear();
    }
    return fd;
}

bool WriteFolder::finish(int fd, const QByteArray &name, const QByteArray &temp, bool written, QString *error) const
{
    if (::close(fd) != 0 && written) {
        if (error)
            *error = m_path + QLatin1Char('/') + QFile::decodeName(name) + QStringLiteral(": ") + errnoText(errno);
        written = false;
    }
    if (written && !temp.isEmpty() && ::renameat(m_fd, temp.constData(), m_fd, name.constData()) != 0) {
        if (error)
            *error = m_path + QLatin1Char('/') + QFile::decodeName(name) + QStringLiteral(": cannot rename into place: ")
                     + errnoText(errno);
        written = false;
    }
    if (!written)
        ::unlinkat(m_fd, (temp.isEmpty() ? name : temp).constData(), 0);
    return written;
}

bool WriteFolder::copyInto(const QByteArray &name, int source, qint64 size, QString *error) const
{
    QByteArray temp;
    const int fd = create(name, &temp, error);
    if (fd < 0)
        return false;
    QString why;
    const bool copied = copyData(source, fd, size, &why);
    if (!copied && error)
        *error = m_path + QLatin1Char('/') + QFile::decodeName(name) + QStringLiteral(": ") + why;
    return finish(fd, name, temp, copied, error);
}

bool WriteFolder::writeInto(const QByteArray &name, const QByteArray &data, QString *error) const
{
    QByteArray temp;
    const int fd = create(name, &temp, error);
    if (fd < 0)
        return false;
    QString why;
    const bool written = writeAll(fd, data.constData(), data.size(), &why);
    if (!written && error)
        *error = m_path + QLatin1Char('/') + QFile::decodeName(name) + QStringLiteral(": ") + why;
    return finish(fd, name, temp, written, error);
}

bool WriteFolder::moveInto(const QByteArray &name, const QString &file, QString *error) const
{
    if (m_fd < 0 || name.isEmpty() || name == "." || name == ".." || name.contains('/')) {
        if (error)
            *error = m_path + QStringLiteral(": the folder is not open or no file name");
        return false;
    }
    const QByteArray from = native(file);
    if (::renameat2(AT_FDCWD, from.constData(), m_fd, name.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST || errno == EINVAL) {
        // Taken (or the file system knows no such rename): a regular file is replaced.
        struct stat st {};
        if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            if (error)
                *error = m_path + QLatin1Char('/') + QFile::decodeName(name)
                         + QStringLiteral(": not a regular file (a link, FIFO or folder): not written");
            return false;
        }
        if (::renameat(AT_FDCWD, from.constData(), m_fd, name.constData()) == 0)
            return true;
    }
    if (errno != EXDEV) {
        if (error)
            *error = m_path + QLatin1Char('/') + QFile::decodeName(name) + QStringLiteral(": ") + errnoText(errno);
        return false;
    }
    // Another file system: copied, then removed.
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        if (error)
            *error = file + QStringLiteral(": ") + errnoText(errno);
        return false;
    }
    const bool copied = copyInto(name, in, -1, error);
    ::close(in);
    if (copied)
        ::unlink(from.constData());
    return copied;
}

bool WriteFileAtomic(const QString &file, const QByteArray &data, QString *error, bool sync, bool makeFolders)
{
    AtomicFile out(file);
    const bool ok = out.open(makeFolders) && out.write(data) && out.commit(sync);
    if (!ok && error)
        *error = out.errorString();
    return ok;
}

bool CopyToFileAtomic(QFile &source, const QString &destination, QString *error)
{
    AtomicFile out(destination);
    if (!out.open()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // One buffer per thread, kept: exports copy tens of thousands of files.
    thread_local QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0) {
            if (error)
                *error = source.errorString();
            return false;
        }
        if (n == 0)
            break;
        if (!out.write(buffer.constData(), n)) {
            if (error)
                *error = out.errorString();
            return false;
        }
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

bool IsSpecialFile(const QString &path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return false;
    return !S_ISREG(st.st_mode);
}

// ---- new outputs ------------------------------------------------------------------------------

namespace {

// Tries names one after the other; most a taken name may be numbered up to.
constexpr int kMaxNumberedNames = 1000;

// rename() that fails with EEXIST instead of replacing `to`.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without RENAME_NOREPLACE: a file is linked to its new name (which
    // fails when the name is taken) and unlinked from its old one; a folder is moved when
    // nothing bears the name.
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.constData(), to.constData()) != 0)
            return -1;
        ::unlink(from.constData());
        return 0;
    }
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

} // namespace

QString NumberedName(const QString &path, int n, bool folder)
{
    const QString number = QStringLiteral(" (%1)").arg(n);
    if (folder)
        return path + number;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > slash + 1)
        return path.left(dot) + number + path.mid(dot);
    return path + number;
}

QString MakeNewFolder(const QString &path, QString *error, unsigned mode)
{
    const QString clean = absoluteClean(path);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString candidate = n == 1 ? clean : NumberedName(clean, n, true);
        // mkdir never follows a link in its last step: a name taken by one is EEXIST.
        if (::mkdir(native(candidate).constData(), mode_t(mode)) == 0)
            return candidate;
        if (errno != EEXIST) {
            if (error)
                *error = QStringLiteral("cannot create folder %1: %2").arg(candidate, errnoText(errno));
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("no free name for the folder ") + clean;
    return {};
}

QString RenameToNewName(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = native(absoluteClean(from));
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(from, errnoText(errno));
        return {};
    }
    const bool folder = S_ISDIR(st.st_mode);
    const QString target = absoluteClean(to);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString candidate = n == 1 ? target : NumberedName(target, n, folder);
        if (renameNoReplace(source, native(candidate)) == 0)
            return candidate;
        if (errno != EEXIST && errno != ENOTEMPTY) {
            if (error)
                *error = QStringLiteral("cannot rename %1 to %2: %3").arg(from, candidate, errnoText(errno));
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("no free name for ") + target;
    return {};
}
