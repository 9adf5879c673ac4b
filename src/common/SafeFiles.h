#pragma once
// Reading files of a backup and writing files of our own, as a backup folder from
// anywhere may be hostile: its files may be links to elsewhere, FIFOs, devices or
// huge sparse files, and folders it ships may be links.
//
// Writing: a file is written under a temporary name in its folder, created
// exclusively and never through a link, then renamed over the file's name. An
// existing name that is not a regular file (a link, a FIFO, a folder) is refused,
// never written through. Below a work root (the work folders of the backups,
// registered by WorkFolder), every folder on the way is opened without following
// links and made when missing, so a link planted anywhere inside a work folder
// can never redirect a write. Outside a work root (folders the user chose, the
// data folder) the folder itself is trusted.
//
// Reading: a backup file is opened only when it resolves to a regular file inside
// its root (links are followed only while they stay inside), the open never waits
// (a FIFO or device is refused, not opened for good), and it must not be larger
// than a cap suited to its kind.
//
// Every function may be called from any thread.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

class QFile;

// ---- reading ------------------------------------------------------------------------------

// Size caps by kind of file (bytes). A file larger than its cap is not read.
namespace ReadCap {
inline constexpr qint64 kSmall = 64 * 1024;                      // our own small files (size cache, fingerprint, marker)
inline constexpr qint64 kInfoPlist = 32LL * 1024 * 1024;         // "Info.plist" (holds app icons)
inline constexpr qint64 kManifestPlist = 64LL * 1024 * 1024;     // "Manifest.plist"
inline constexpr qint64 kManifestMbdb = 512LL * 1024 * 1024;     // "Manifest.mbdb"
inline constexpr qint64 kSettings = 16LL * 1024 * 1024;          // an account's "mmsetting.archive"
inline constexpr qint64 kSession = 8LL * 1024 * 1024;            // one session file
inline constexpr qint64 kPicture = 64LL * 1024 * 1024;           // pictures, thumbnails, stickers, avatars
inline constexpr qint64 kVoice = 32LL * 1024 * 1024;             // a voice note
inline constexpr qint64 kVideo = 4LL * 1024 * 1024 * 1024;       // a video or an attachment
inline constexpr qint64 kDatabase = -1;                          // SQLite databases: no cap
} // namespace ReadCap

// The files of one backup and of its work folder. The roots are resolved once.
class BackupFiles
{
public:
    // backup: the backup folder; work: its work folder (may be empty).
    explicit BackupFiles(const QString &backup, const QString &work = {});

    // True when file resolves to a regular file inside the backup or the work folder
    // and is at most cap bytes (cap < 0: any size). Otherwise false with the reason.
    bool check(const QString &file, qint64 cap, QString *why = nullptr) const;
    // Opens such a file read-only into out (which must be closed).
    bool open(const QString &file, qint64 cap, QFile &out, QString *why = nullptr) const;
    // Reads such a file whole.
    bool read(const QString &file, qint64 cap, QByteArray &data, QString *why = nullptr) const;
    // open() as a plain read-only descriptor, which the caller closes; -1 when refused.
    // size: the file's size when it was opened.
    int openDescriptor(const QString &file, qint64 cap, QString *why = nullptr, qint64 *size = nullptr) const;

private:
    QByteArray m_backup;   // resolved, no trailing "/"; empty when it does not resolve
    QByteArray m_work;
};

// The files of one backup and its work folder for a job that asks for tens of
// thousands of them (an export): the same answers as BackupFiles, with far fewer
// file-system calls. Every folder on a file's way is opened once, step by step from
// its root without following a link, and kept open. The answer for a file of the
// backup is remembered when it is first asked for: the backup is a finished
// snapshot, so a file missing then stays missing for this index (a new index sees
// it). Files of the work folder (caches that fill while the job runs) are looked up
// again once recheckMs has passed since they were found missing (an avatar missing
// from the cache is asked for on every message of its sender; a sticker downloaded
// meanwhile is found again). A file is opened relative to its folder without following a link and
// must be a regular file then, so a file swapped for a link or a FIFO after its check
// is still refused. A folder or file that is itself a link is handed to BackupFiles
// (followed only while it stays inside), as are paths outside both folders.
// Thread-safe.
class BackupFileIndex
{
public:
    explicit BackupFileIndex(const QString &backup, const QString &work = {}, int recheckMs = 1000);
    ~BackupFileIndex();
    BackupFileIndex(const BackupFileIndex &) = delete;
    BackupFileIndex &operator=(const BackupFileIndex &) = delete;

    bool check(const QString &file, qint64 cap, QString *why = nullptr) const;
    bool open(const QString &file, qint64 cap, QFile &out, QString *why = nullptr) const;
    // open() as a plain read-only descriptor, which the caller closes; -1 when refused.
    // size: the file's size when it was opened.
    int openDescriptor(const QString &file, qint64 cap, QString *why = nullptr, qint64 *size = nullptr) const;

private:
    struct Folder;
    struct Place;
    Place place(const QString &file) const;
    Folder *folder(const QString &path, int root) const;

    BackupFiles m_files;
    QString m_roots[2];   // the backup and the work folder as given, clean, ending in "/"
    int m_rootFds[2] = { -1, -1 };
    const int m_recheckMs;
    QElapsedTimer m_clock;
    mutable QMutex m_lock;
    mutable QHash<QString, Folder *> m_folders;
};

// The same for a single file whose root is given (empty: the file's own folder, so a
// link is followed only while it stays in that folder).
bool CheckBackupFile(const QString &file, qint64 cap, QString *why = nullptr, const QString &root = {});
bool OpenBackupFile(const QString &file, qint64 cap, QFile &out, QString *why = nullptr, const QString &root = {});
bool ReadBackupFile(const QString &file, qint64 cap, QByteArray &data, QString *why = nullptr,
                    const QString &root = {});
// OpenBackupFile as a plain read-only descriptor, which the caller closes; -1 when refused.
int OpenBackupDescriptor(const QString &file, qint64 cap, QString *why = nullptr, const QString &root = {},
                         qint64 *size = nullptr);
// Reads an open descriptor from its position to its end, never more than cap bytes
// (a file that grew past its cap since it was opened is refused).
bool ReadDescriptor(int fd, qint64 cap, QByteArray &data, QString *why = nullptr);

// ---- writing ------------------------------------------------------------------------------

// Registers a work root (an absolute folder without links, as WorkFolder makes it).
void RegisterWorkRoot(const QString &root);
// The registered work root that holds path ("" when none).
QString WorkRootOf(const QString &path);

// Makes folder and its missing parents; below a work root no folder on the way may
// be a link. False (and the reason) when it cannot.
bool MakeFolders(const QString &folder, QString *error = nullptr);

// A file written under a temporary name and renamed over its name by commit().
// Destroying it without commit() removes the temporary file; the old file stays.
class AtomicFile
{
public:
    explicit AtomicFile(const QString &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes the folder when missing (unless makeFolders is false) and creates the
    // temporary file.
    bool open(bool makeFolders = true);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Renames the temporary file over the file's name; sync: flush it to disk first.
    bool commit(bool sync = false);
    void cancel();
    const QString &errorString() const { return m_error; }
    const QString &path() const { return m_path; }

private:
    bool fail(const QString &why);

    QString m_path;
    QByteArray m_name;
    QByteArray m_tempName;
    int m_dirFd = -1;
    int m_fd = -1;
    QString m_error;
};

// A folder that many files are written into (an export's media folders), opened once
// as AtomicFile opens the folder of its file (made when missing; below a work root
// without following a link), so that each file costs no path look-up. A file is
// created new in it (exclusively, never through a link) and removed again when it
// cannot be written whole; a name that is there already is replaced whole as
// AtomicFile replaces it (refused when it is not a regular file). The methods may be
// called from several threads at once.
class WriteFolder
{
public:
    WriteFolder() = default;
    ~WriteFolder();
    WriteFolder(const WriteFolder &) = delete;
    WriteFolder &operator=(const WriteFolder &) = delete;

    bool open(const QString &folder, QString *error = nullptr);
    bool isOpen() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

    // Copies source (an open descriptor, from its position to its end) into the file
    // name, inside the kernel where the file systems allow it. size: what the source
    // is expected to hold (-1 when unknown).
    bool copyInto(const QByteArray &name, int source, qint64 size, QString *error = nullptr) const;
    // Writes data into the file name.
    bool writeInto(const QByteArray &name, const QByteArray &data, QString *error = nullptr) const;
    // Moves a file of ours (a finished temporary file on the same file system, or
    // else copied and removed) to the file name.
    bool moveInto(const QByteArray &name, const QString &file, QString *error = nullptr) const;

private:
    // A new file for name: the name itself, or a temporary name when the name is
    // taken (*temp is then set); -1 with *error.
    int create(const QByteArray &name, QByteArray *temp, QString *error) const;
    // Ends a file that create() gave: renames a temporary file over the name, or
    // removes what was written when !written.
    bool finish(int fd, const QByteArray &name, const QByteArray &temp, bool written, QString *error) const;

    int m_fd = -1;
    QString m_path;
};

// Writes data to file through an AtomicFile. False with the reason when it cannot.
bool WriteFileAtomic(const QString &file, const QByteArray &data, QString *error = nullptr, bool sync = false,
                     bool makeFolders = true);
// Copies an open source (read to its end) into destination through an AtomicFile.
bool CopyToFileAtomic(QFile &source, const QString &destination, QString *error = nullptr);
// True when path names something that is not a regular file (a link, even a dangling
// one, a FIFO, a device, a folder); false when it is a regular file or missing.
bool IsSpecialFile(const QString &path);

// ---- new outputs ----------------------------------------------------------------------------
//
// An export writes into a folder the user chose, which may hold anything, links named
// like the export's own names included. So an export writes only into what it made
// itself: its folders are made new, and what it finished moves to its own name without
// replacing what is there.

// Makes path (whose parent must exist) as a new folder with the given mode: never an
// existing name, never through a link. When the name is taken (by anything, a link to
// nothing included), the first free of path + " (2)", " (3)", ... is made instead.
// Returns the folder made (clean, without a trailing "/"), or "" and *error.
QString MakeNewFolder(const QString &path, QString *error = nullptr, unsigned mode = 0777);
// Renames from (a file or a folder) to `to` without replacing anything there: when that
// name is taken, to the first free of "<to> (2)", "<to> (3)", ... (for a file the number
// goes before its extension: "a (2).xlsx"). Returns the path it got (clean, without a
// trailing "/"), or "" and *error.
QString RenameToNewName(const QString &from, const QString &to, QString *error = nullptr);
// The name a taken path gets instead: path with " (n)" added, before the extension of
// a file name (folder false) or at its end (folder true).
QString NumberedName(const QString &path, int n, bool folder);
