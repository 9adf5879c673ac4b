#pragma once
// Reader of "Manifest.mbdb", the flat file list of iTunes backups of iOS 9 and
// earlier. It finds the messaging app's account folders and one account's
// session data files. No widget include; every routine is re-entrant and runs
// on the calling thread (the callers are worker jobs already).
//
// File layout (integers big-endian): a 6-byte header "mbdb" 05 xx, then records
// back to back: domain, path, link target, data hash, encryption key (strings),
// mode (2), inode (8), uid, gid, mtime, atime, ctime (4 each), size (8),
// protection class (1), property count (1), count x (name, value) strings.
// A string is a 2-byte length L and L bytes; L 0 or 0xFFFF is "NULL" with no bytes.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>

namespace mbdb {

// One record as the walk reads it. Texts hold one character per byte
// (Latin-1); the hash and key are uppercase hexadecimal, two digits per byte.
struct Record
{
    QString domain;
    QString path;
    QString linkTarget;
    QString dataHash;
    QString encryptionKey;
    QString mode;            // four uppercase hex digits; "A..." link, "8..." file, "4..." directory
    quint8 protectionClass = 0;
};

enum class WalkResult {
    BadHeader,   // not an mbdb file of version 05: nothing was visited
    Complete,    // every record ended inside the file
    Truncated,   // the walk stopped at a record that runs past the end of the file
};

// Walks every record of a whole "Manifest.mbdb" held in memory and calls visit
// for each record whose fields up to and including the mode lie inside the data
// (the fields the selection rules read). A record whose later fields or
// properties pass the end is still visited, then the walk ends; one whose
// domain, path, link, hash, key or mode is cut is not visited. Every length is
// checked against the end, so corrupt data never reads outside `data`.
WalkResult Walk(QByteArrayView data, const std::function<void(const Record &)> &visit);

// The selection rules over a whole file's bytes (empty lists when none matched
// or the header is wrong). Sorted without regard to case, unique without
// regard to case; of two entries that differ only in case the first one in the
// file stays.
QStringList AccountIds(QByteArrayView data);
QStringList SessionEntries(QByteArrayView data, const QString &uid);

// True for exactly 32 hexadecimal digits (either case): the form of an account
// folder name (the MD5 of the account's user name).
bool IsAccountId(const QString &id);

} // namespace mbdb

// The messaging app's account folder ids of the "Manifest.mbdb" file dbPath
// (directories "Documents/" + 32 hexadecimal digits, not all zeros). Returns 1
// and replaces list's content with them, or 0 and leaves list unchanged when
// the file is unreadable, not an mbdb file, or lists no account.
int GetIOS9udid(const QString &dbPath, QStringList &list);

// The session data files of account uid: the 89-character file paths
// "Documents/" + uid + "/session/data/..." of the app's domain, each added
// without its first 42 characters (so every entry begins "/session/data/").
// Returns 1 and replaces list's content, or 0 and leaves list unchanged; a uid
// that is not 32 hexadecimal digits is refused (logged) and gives 0.
int GetIOS9Sessionlist(const QString &dbPath, const QString &uid, QStringList &list);

// Account listing of an older backup: false when dbPath does not exist,
// else whether GetIOS9udid found accounts (list filled as it fills it).
bool GetUIDlistDIOS9_NEW(const QString &dbPath, QStringList &uidlist);
