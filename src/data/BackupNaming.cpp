/*
 * Tells a backup folder's layout from which index file it holds and turns a phone file's domain
 * and path, or a bare file id, into its place inside that layout; BackupFilePath joins the two
 * through SafeJoin.
 */
#include "data/BackupNaming.h"

#include "common/Log.h"
#include "common/SafePath.h"
#include "common/Sha1.h"

#include <QDir>
#include <QFileInfo>

namespace {
bool hasFile(const QDir &dir, const QString &name)
{
    return QFileInfo(dir.filePath(name)).isFile(); // a folder of that name does not count
}
} // namespace

int GetBackupKind(const QString &folder)
{
    if (folder.isEmpty())
        return BackupKindNone;
    const QDir dir(folder);
    // Checked in this order, so a folder with both Manifest.db and Manifest.mbdb is kind 2.
    if (hasFile(dir, QStringLiteral("Manifest.db")))
        return BackupKindManifestDb;
    if (hasFile(dir, QStringLiteral("Manifest.mbdb")))
        return BackupKindMbdb;
    if (hasFile(dir, QStringLiteral("LocalInfo.lst")) || hasFile(dir, QStringLiteral("Ksid")))
        return BackupKindAppFolder;
    return BackupKindNone;
}

QString GetBackupFileName(const QString &domain, const QString &relPath, int kind)
{
    switch (kind) {
    case BackupKindMbdb:
        return SHA1Hex(domain + QLatin1Char('-') + relPath);
    case BackupKindManifestDb: {
        const QString id = SHA1Hex(domain + QLatin1Char('-') + relPath);
        // Kind 2 spreads files over subfolders named by the id's first two hex digits.
        return id.left(2) + QLatin1Char('/') + id;
    }
    case BackupKindAppFolder: {
        const qsizetype slash = relPath.indexOf(QLatin1Char('/'));
        // E.g. "Documents/a/b.db" gives "a/b.db", and "b.db" is returned as is.
        return slash < 0 ? relPath : relPath.mid(slash + 1);
    }
    default:
        return QString();
    }
}

QString GetBackupFileById(const QString &fileId, int kind)
{
    switch (kind) {
    case BackupKindMbdb:
        return fileId;
    case BackupKindManifestDb:
        return fileId.left(2) + QLatin1Char('/') + fileId;
    default:
        return QString();
    }
}

QString BackupFilePath(const QString &folder, const QString &domain, const QString &relPath, int kind)
{
    const QString location = GetBackupFileName(domain, relPath, kind);
    // Unknown kinds yield an empty location, which is logged and refused rather than joined as the
    // folder itself.
    if (location.isEmpty()) {
        WriteLog(LogWarning, QStringLiteral("[BackupNaming][BackupFilePath]no location for kind %1").arg(kind));
        return QString();
    }
    return SafeJoin(folder, location, PieceForm::RelativePath);
}
