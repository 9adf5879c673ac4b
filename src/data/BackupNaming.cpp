// Stub bodies: filled in by the next commits.
#include "data/BackupNaming.h"

int GetBackupKind(const QString &folder) { return 0; }
QString GetBackupFileName(const QString &domain, const QString &relPath, int kind) { return {}; }
QString GetBackupFileById(const QString &fileId, int kind) { return {}; }
QString BackupFilePath(const QString &folder, const QString &domain, const QString &relPath, int kind) { return {}; }
