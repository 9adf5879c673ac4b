#pragma once
// The diagnostics archive, without widgets: which files go into it for a mode, its name on
// the desktop, and the ZIP writer (libzip, deflate level 5). Mode 1 (the main program)
// packs the logs and the hosts file; mode 2 (the messaging module) adds the four database
// and settings files of the account being viewed.
//
// WriteDebugArchive runs on a worker: it writes the archive whole or not at all (libzip
// writes into a temporary file that becomes the archive only when every entry was read).

#include <QDateTime>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

enum BugReportMode { BugReportMain = 1, BugReportMessaging = 2 };

// One archive entry: the file it is read from and its name inside the archive ("/" as the
// separator).
struct DebugEntry {
    QString source;
    QString name;
    bool operator==(const DebugEntry &o) const { return source == o.source && name == o.name; }
};

// The messaging account of a mode-2 archive.
struct BugReportAccount {
    QString wperid;      // the account's 32-hex-digit folder name
    QString backpath;    // the backup folder, ending in "/"
    int manifestMode = 0;
};

// The archive's path: desktop + "/" + appEnName + "_Main" (mode 1) or "_WX" (mode 2) + the
// time "MMddhhmmsszzz" + ".debug"; "" for any other mode.
QString DebugArchivePath(int mode, const QString &desktop, const QString &appEnName, const QDateTime &time);

// The account's files in the archive's order: "MM.sqlite", "mmsetting.archive",
// "WCDB_Contact.sqlite", the full-text index; each entry named after the file's own name in
// the backup (the 40-digit id in kinds 1 and 2). Empty when an id is not 32 hex digits.
QList<DebugEntry> AccountDebugEntries(const BugReportAccount &account);

// The entries of a mode: mode 2 first the account's files, then (both modes) hostsFile as
// "hosts" and every "*.dat" and "*.gz" file directly in logsFolder as "logs/" + name (by
// name).
QList<DebugEntry> DebugEntries(int mode, const BugReportAccount &account, const QString &hostsFile,
                               const QString &logsFolder);

struct DebugArchiveResult {
    bool ok = false;
    bool cancelled = false;
    QString error;   // what failed, for the user (names the missing file)
};

// Writes the entries to path (which must not exist yet). Every source must be a readable
// regular file; a missing one fails the whole archive and names it. progress gets the
// total bytes once and then the bytes done (any thread). cancel, when set, stops the work.
// Nothing is left at path unless the result is ok.
DebugArchiveResult WriteDebugArchive(const QString &path, const QList<DebugEntry> &entries,
                                     const std::function<void(qint64 total, qint64 done)> &progress = {},
                                     const std::atomic_bool *cancel = nullptr);
