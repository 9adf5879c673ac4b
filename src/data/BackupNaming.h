#pragma once
// Backup kinds and where a phone file lies inside a backup folder.
//
// Kinds (stored and passed as one byte, the messaging windows' ManifestMode):
//   2 "Manifest.db" in the folder (iOS 10 and later): "xx/" + file id
//   1 "Manifest.mbdb" in the folder (iOS 9 and earlier): the file id directly in the folder
//   3 "LocalInfo.lst" or "Ksid" in the folder (a plain copy of the messaging app's folder):
//     the relative path below its first component
//   0 none of these: no messaging data
// The file id is SHA1Hex(domain + "-" + relPath), 40 lowercase hex digits.

#include <QString>

enum BackupKind : quint8 {
    BackupKindNone = 0,
    BackupKindMbdb = 1,
    BackupKindManifestDb = 2,
    BackupKindAppFolder = 3,
};

// The kind of a source folder, first match wins: Manifest.db -> 2, Manifest.mbdb -> 1,
// LocalInfo.lst or Ksid -> 3, else 0. The folder may end with "/" or not.
int GetBackupKind(const QString &folder);

// A file's location relative to the source folder, "" for any other kind:
// kind 1 the file id; kind 2 its first two digits + "/" + the id; kind 3 relPath less
// everything up to and including its first "/" (a path without "/" is returned whole).
QString GetBackupFileName(const QString &domain, const QString &relPath, int kind);

// Location of a file known by its 40-digit id (the phone's fixed databases): kind 2
// "xx/" + id, kind 1 the id, "" for any other kind.
QString GetBackupFileById(const QString &fileId, int kind);

// The full path of a phone file inside `folder`, through the checked path helper: "" (and
// a log line) when the location is empty or would leave the folder.
QString BackupFilePath(const QString &folder, const QString &domain, const QString &relPath, int kind);
