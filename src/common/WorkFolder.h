#pragma once
// The work folder of a backup: where the program keeps what it extracts from the
// backup (recovery databases, the picture cache, the backup's fingerprint).
//
// It is the backup's own "Tmp/" only when this program made it: "Tmp/" is a real
// folder (no link) holding our marker file, whose tag only this installation can
// make (a keyed hash of the folder's path with a random key kept in the data
// folder), so a "Tmp/" shipped inside a backup from elsewhere is never taken for
// ours. A missing "Tmp/" is made (with the marker) when the backup folder can be
// written. Otherwise the work folder is one of ours under the data folder,
// "Work/" + a key of the backup's path. Either way it is returned in resolved form
// (no link anywhere in it) and registered as a work root (SafeFiles), so files
// written below it never pass through a link.
//
// Every function may be called from any thread.

#include <QString>

// The name of the marker file in every work folder.
inline const QString kWorkFolderMarker = QStringLiteral(".zemravo-work");

// The work folder of the backup in backpath, made when missing; absolute, resolved,
// ending in "/". "" when no work folder can be made at all (logged).
QString BackupWorkFolder(const QString &backpath);

// The work folder under the data folder that stands in for backpath's "Tmp/" (not
// made here): GetDataDir() + "Work/" + 40 hex digits + "/".
QString DataWorkFolderFor(const QString &backpath);

// True when folder (ending in "/" or not) is a real folder holding a valid marker of
// this installation for that very folder.
bool IsOurWorkFolder(const QString &folder);

// Writes the marker into folder (which must exist). False when it cannot.
bool MarkWorkFolder(const QString &folder);
