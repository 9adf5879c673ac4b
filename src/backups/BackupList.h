#pragma once
// The backup lists' data side, without widgets: reading one backup folder's row from its
// "Info.plist" and "Manifest.plist", the folder size cached in "LInfo.dat", and the
// fingerprint check that empties the backup's "Tmp/" work folder when the backup changed.
// Paths use "/"; backup folders end in "/".

#include "common/WorkFolder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Kinds of list: iTunes backups (with a lock column) and the program's own archives.
enum BackupListKind { kItunesList = 1, kArchiveList = 2 };

// One row of a backup list.
struct BackupRow {
    int lock = 0;          // 1: the backup is encrypted (iTunes list only)
    QString deviceName;
    QString model;         // product name (iTunes list) or product type (archives)
    QString serial;
    QString version;
    QString time;          // local "yyyy-MM-dd hh:mm:ss"
    QString size;          // "计算中..." until the size job answers
    QString path;          // the backup folder, ending in "/"
};

inline const QString kSizeCalculating = QStringLiteral("计算中...");

// The two folders iTunes keeps its backups in: the per-user data folder's
// "Apple Computer/MobileSync/Backup" and the home folder's "Apple/MobileSync/Backup".
QStringList ItunesBackupRoots();

// "Info.plist" as the list reads it: UTF-8 (a byte-order mark is skipped), its lines
// joined with CR LF. False with error when it cannot be read.
bool ReadInfoPlistText(const QString &file, QString &text, QString &error);

// The key-window rule: the 150 characters from the first (case-sensitive) occurrence of
// key (from the start of the text when the key is missing), and in them the text between
// startTag and the following endTag (tags matched without regard to case); "" when either
// tag is missing from the window.
QString KeyWindowValue(const QString &text, const QString &key, const QString &startTag, const QString &endTag);

// The row fields of the backup in folder (ending in "/"), for a list kind. False with
// error when "Info.plist" cannot be read or its backup date is no valid XML date-time.
// The lock state is read for the iTunes list only; size is kSizeCalculating.
bool ReadBackupRow(const QString &folder, int wtype, BackupRow &row, QString &error);

// 1 when folder's "Manifest.plist" marks the backup as encrypted, else 0 (also when the
// file is missing or does not convert).
int ReadLockState(const QString &folder);

// Reads every backup folder directly under root, in the order the file system lists them:
// sub-folders holding "Info.plist". A folder whose row cannot be read is skipped with a
// warning log line and handed to onSkipped (folder, reason). onRow gets each row; pump runs
// after each folder entry and before each folder is read (the page keeps handling events
// there). Returns the number of rows.
int ListBackups(const QString &root, int wtype, const std::function<void(const BackupRow &)> &onRow,
                const std::function<void()> &pump = {},
                const std::function<void(const QString &folder, const QString &reason)> &onSkipped = {});
QList<BackupRow> ListBackups(const QString &root, int wtype);

// The size job of one backup folder (any thread): the size text cached in "LInfo.dat",
// else the folder's total size computed now and stored there. "LInfo.dat" is read and
// written only as a regular file (never through a link); anything else in its place is
// left alone and the size is computed each time. "" for a path of 5
// characters or fewer. Jobs for the same folder run one after the other, so one file
// never has two writers; the later one finds the size already stored.
QString BackupSizeText(const QString &folder);
// Deletes a backup folder as the one job of a group (WDeleteDir), after the folder's size
// job, if one runs, has ended: that job writes "LInfo.dat" into the folder and would leave
// it (and so the folder) behind. User-interface thread.
void DeleteBackupFolder(const QString &folder);
// The "Size" member of an "LInfo.dat" text (with or without byte-order mark); accepts the
// first-created form {Size:"..."} with its unquoted name. "..." when the text holds no
// size or is no JSON object.
QString SizeFromLInfo(const QByteArray &bytes);

// Makes the backup's work folder when missing (BackupWorkFolder; kept for callers
// that only need it to exist). False when there is none.
inline bool EnsureWorkFolder(const QString &folder)
{
    return !BackupWorkFolder(folder).isEmpty();
}

enum class ClearResult {
    Kept,       // the fingerprint matches: the cache stays
    Cleared,    // the work folder was emptied (or made) and the new fingerprint stored
    Failed,     // "Info.plist" unreadable, or the work folder could not be made or emptied
};

// MD5 of folder's "Info.plist" as 32 lowercase hex digits; "" when it cannot be read
// (also when it is no regular file of the backup).
QString BackupFingerprint(const QString &folder);

// Checks the fingerprint of the backup in folder (ending in "/") against "xmd5" in the
// backup's work folder (BackupWorkFolder) and empties that folder when the backup
// changed, under the busy window (kind 18) over owner. User-interface thread.
ClearResult ClearHisF(const QString &folder, QWidget *owner = nullptr);
