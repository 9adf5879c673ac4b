/*
 * Finds or makes the folder where a backup's extracted files go, and proves a folder is ours with
 * a marker file. BackupWorkFolder, under g_lock, first tries the backup's own Tmp through
 * backupTmp; failing that it makes Work/ plus the SHA1 of the resolved backup path under the data
 * folder. Either folder counts as ours only when its marker holds the HMAC-SHA256 of its resolved
 * path under the installation key, which installationKey reads or creates and caches per data
 * folder under g_keyLock. useFolder registers the chosen folder as a work root before it is
 * returned.
 */
#include "common/WorkFolder.h"

#include "common/Files.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/Sha1.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[WorkFolder]");
const QString kKeyFile = QStringLiteral("WorkKey.dat");
const QByteArray kMarkerText = "Work folder of this program: emptied when the backup changes.\n";
const QByteArray kTagPrefix = "tag=";
// The key file holds these 32 bytes as 64 hex digits and a newline; anything that does not decode
// to exactly 32 bytes counts as no key.
constexpr int kKeyBytes = 32;

// One work folder decision at a time, so two threads never make "Tmp/" twice.
QMutex g_lock;
// Kept apart from g_lock because BackupWorkFolder reaches installationKey while it holds g_lock,
// and one thread cannot take a QMutex twice.
QMutex g_keyLock;
QHash<QString, QByteArray> g_keys;   // data folder -> key

// Canonical path of an existing folder, with links resolved and no trailing "/"; "" for a missing
// path or a file, which every caller treats as failure.
QString resolvedFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

QByteArray readKeyFile(const QString &file)
{
    QByteArray data;
    if (!ReadBackupFile(file, ReadCap::kSmall, data))
        return {};
    const QByteArray key = QByteArray::fromHex(data.trimmed());
    return key.size() == kKeyBytes ? key : QByteArray();
}

// The installation's key, made on first use. Another process may make it at the same
// moment: the file is created exclusively and the loser reads the winner's key.
QByteArray installationKey()
{
    const QString data = GetDataDir();
    QMutexLocker lock(&g_keyLock);
    // Cached per data folder, so after one successful read the key file is not read again in this
    // process.
    const auto cached = g_keys.constFind(data);
    if (cached != g_keys.constEnd())
        return *cached;
    if (!QDir().mkpath(data))
        return {};
    const QString file = data + kKeyFile;
    QByteArray key = readKeyFile(file);
    // Only a missing file is created: a key file that exists but does not decode is never
    // overwritten, and the wait below decides.
    if (key.isEmpty() && !QFileInfo(file).exists()) {
        QByteArray fresh(kKeyBytes, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(fresh.data()), kKeyBytes / 4);
        // O_EXCL lets just one of two racing processes create the file; O_NOFOLLOW refuses a link
        // in its place, and 0600 keeps it to the owner.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0) {
            const QByteArray hex = fresh.toHex() + '\n';
            const bool written = ::write(fd, hex.constData(), size_t(hex.size())) == hex.size();
            ::close(fd);
            // After a short write the file exists with partial content and key stays empty, so the
            // loop below rereads it.
            if (written)
                key = fresh;
        }
    }
    // Made by another process just now: wait briefly for its content.
    for (int i = 0; key.isEmpty() && i < 20 && QFileInfo(file).isFile(); ++i) {
        QThread::msleep(5);
        key = readKeyFile(file);
    }
    if (key.isEmpty())
        WriteLog(LogError, kTag + QStringLiteral("no key in ") + file);
    else
        g_keys.insert(data, key);
    return key;
}

QByteArray markerTag(const QString &resolved)
{
    const QByteArray key = installationKey();
    if (key.isEmpty())
        return {};
    // The tag depends on the exact resolved path and on this installation's key, so a folder that
    // is moved, or copied in from elsewhere, no longer matches.
    return QMessageAuthenticationCode::hash(resolved.toUtf8(), key, QCryptographicHash::Sha256).toHex();
}

bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString useFolder(const QString &folder)
{
    RegisterWorkRoot(folder);
    return withSlash(folder);
}

// The backup's own "Tmp/" when it is (or can be made) ours; "" otherwise.
QString backupTmp(const QString &base)
{
    const QString tmp = base + QStringLiteral("/Tmp");
    struct stat st {};
    // Only a missing Tmp (ENOENT) is made; any other lstat error, or a failed mkdir, gives up on
    // it.
    if (::lstat(QFile::encodeName(tmp).constData(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(QFile::encodeName(tmp).constData(), 0777) != 0)
            return {};
        if (!MarkWorkFolder(tmp)) {
            ::rmdir(QFile::encodeName(tmp).constData());
            return {};
        }
        return tmp;
    }
    // An existing Tmp must be a real folder, not a link, carrying our marker; a file, a link or a
    // foreign Tmp gives "".
    return S_ISDIR(st.st_mode) && IsOurWorkFolder(tmp) ? tmp : QString();
}

} // namespace

bool IsOurWorkFolder(const QString &folder)
{
    QString path = folder;
    // Trailing slashes are stripped but "/" is kept, so "/a/b//" is checked as "/a/b".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!isRealFolder(path))
        return false;
    QByteArray marker;
    if (!ReadBackupFile(path + QLatin1Char('/') + kWorkFolderMarker, ReadCap::kSmall, marker, nullptr, path))
        return false;
    const QByteArray expected = markerTag(resolvedFolder(path));
    if (expected.isEmpty())
        return false;
    // The first line is the fixed text; only a "tag=" line whose trimmed value equals the expected
    // tag counts.
    for (const QByteArray &line : marker.split('\n'))
        if (line.startsWith(kTagPrefix) && line.mid(kTagPrefix.size()).trimmed() == expected)
            return true;
    return false;
}

bool MarkWorkFolder(const QString &folder)
{
    const QString resolved = resolvedFolder(folder);
    const QByteArray tag = resolved.isEmpty() ? QByteArray() : markerTag(resolved);
    if (tag.isEmpty())
        return false;
    QString error;
    if (!WriteFileAtomic(resolved + QLatin1Char('/') + kWorkFolderMarker, kMarkerText + kTagPrefix + tag + '\n',
                         &error)) {
        WriteLog(LogWarning, kTag + error);
        return false;
    }
    return true;
}

QString DataWorkFolderFor(const QString &backpath)
{
    const QString base = resolvedFolder(backpath);
    const QString data = resolvedFolder(GetDataDir());
    // For an existing backup this names the same folder BackupWorkFolder uses, since both hash the
    // resolved path; a missing backup is hashed in its cleaned absolute form.
    return (data.isEmpty() ? GetDataDir() : data + QLatin1Char('/')) + QStringLiteral("Work/")
        + SHA1HexBytes((base.isEmpty() ? QDir::cleanPath(QFileInfo(backpath).absoluteFilePath()) : base).toUtf8())
        + QLatin1Char('/');
}

QString BackupWorkFolder(const QString &backpath)
{
    QMutexLocker lock(&g_lock);
    const QString base = resolvedFolder(backpath);
    if (backpath.isEmpty() || base.isEmpty()) {
        WriteLog(LogWarning, kTag + QStringLiteral("no backup folder: ") + backpath);
        return {};
    }
    const QString tmp = backupTmp(base);
    if (!tmp.isEmpty())
        return useFolder(tmp);

    // Ours under the data folder: the backup is read-only, or its "Tmp" is not ours.
    QDir().mkpath(GetDataDir() + QStringLiteral("Work"));
    const QString workRoot = resolvedFolder(GetDataDir() + QStringLiteral("Work"));
    if (workRoot.isEmpty()) {
        WriteLog(LogError, kTag + QStringLiteral("cannot make the data folder ") + GetDataDir());
        return {};
    }
    RegisterWorkRoot(workRoot);
    const QString work = workRoot + QLatin1Char('/') + SHA1HexBytes(base.toUtf8());
    QString error;
    // An existing folder already carrying our marker is used as it is; any other existing or new
    // folder gets the marker written now.
    if (!MakeFolders(work, &error) || (!IsOurWorkFolder(work) && !MarkWorkFolder(work))) {
        WriteLog(LogError, kTag + QStringLiteral("cannot make the work folder ") + work + QLatin1Char(' ') + error);
        return {};
    }
    static QSet<QString> told;   // under g_lock
    if (!told.contains(base)) {
        told.insert(base);
        WriteLog(LogHint, kTag + QStringLiteral("Tmp of ") + base
                              + QStringLiteral(" cannot be made or is not ours; work folder: ") + work);
    }
    return useFolder(work);
}
