#pragma once
// The recovery of deleted messages of one messaging account: collects the messages that
// are no longer in the account's chat database from three sources (the live rows of the
// full-text index "fts_message.db", the records carved out of that file's free space,
// and the per-conversation session files), stores them in the account's recovery
// database (table RecDatas, message layout) and tells the friend list which
// conversations have recovered messages (page calls addlast / addUnknown).
//
// Once the recovery database of an account exists, later runs only show it. A fresh
// run writes into a temporary file beside it ("<name>.part") and moves that file into
// place only when the run completed, so an interrupted run (cancelled, killed, a failed
// write) leaves no recovery database and is redone next time; the temporary file of an
// interrupted run is removed by the next run.
//
// Threads: RecData runs on the calling (worker) thread, inside the chat window's job
// group with the busy window of kind 5. It opens its own connections: read-only,
// immutable ones on the backup's databases and a writable one on its own file, so
// nothing the user interface does with the database module's named connections
// meanwhile can close them under it. The hooks are called on that worker thread.

#include "messaging/recovery/RecoveredRow.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

class DbConnection;
class TDM;

struct RecDataInput
{
    QString backpath;     // source folder (B), ends with "/"
    QString uid;          // account folder (WUid), 32 hex digits
    int kind = 2;         // backup kind: 2 Manifest.db, 1 Manifest.mbdb, 3 app folder
    QString appEnName;    // English program name: part of the recovery database's name
    QString avatarMarker; // marker word of the avatar host (session pictures without it are dropped)
    qint64 carveMaxTime = 0; // latest time of a carved record; 0 = the carver's default
};

struct RecDataHooks
{
    // A progress text for the busy window's second label. Default: set on the
    // user-interface thread (synchronised) while a busy window is open.
    std::function<void(const QString &text)> progressText;
    // One script call on the friend-list page ("addlast( ... )", "addUnknown(...)").
    // Default: dropped.
    std::function<void(const QString &script)> pageCall;
    // One picture download job "address|cache path|user name|1" for the chat window's
    // DoDownlodImage. Default: dropped.
    std::function<void(const QString &job)> postDownload;
    // Asked between steps and while files are read; true ends the run as interrupted.
    // Default: never.
    std::function<bool()> cancelled;
};

struct RecDataResult
{
    enum Outcome {
        BadInput,     // no usable account id, folder or program name: nothing was done
        NoChatDb,     // "MM.sqlite" (or an existing "WCDB_Contact.sqlite") could not be opened
        RecFileFailed, // the recovery database could not be opened or created
        Shown,        // the recovery database existed: shown without a scan
        Recovered,    // a fresh run completed: stored and shown
        Interrupted,  // cancelled, or a write failed: no recovery database was left
    };
    Outcome outcome = BadInput;
    QString path;         // the recovery database (ChatRecPath)
    int fdbtype = 0;      // layout of the full-text tables (fresh runs that opened the file)
    qint64 liveRows = 0;  // rows queued from the full-text index's live rows
    qint64 carvedRows = 0; // rows queued from carved records
    qint64 sessionRows = 0; // rows queued from session files
    qint64 duplicatesRemoved = 0;
    int groupsShown = 0;  // page calls made
};

// Runs the whole recovery of one account (see the top of this file). dm supplies the
// database operations (their logging rules); its named connections are not used.
RecDataResult RecData(const RecDataInput &input, const RecDataHooks &hooks = {}, TDM *dm = nullptr);

// What the windows tell the user when a recovery could not write its database (neither
// the backup's folder nor the program's data folder can be written).
inline const QString kRecCannotWriteTitle = QStringLiteral("无法保存恢复结果");
inline const QString kRecCannotWriteText = QStringLiteral(
    "恢复的数据无法写入：备份所在的文件夹和程序的数据文件夹都不可写，本次没有恢复删除的数据。\n\n"
    "请检查磁盘空间和写入权限，或将备份复制到可写的磁盘后再打开。");

// The temporary file a fresh run writes before it moves it to `recPath`.
QString RecDataPartPath(const QString &recPath);
// Removes a recovery database file with its journal files (an interrupted run's).
void RemoveRecoveryFile(const QString &path);
// Writes `count` rows into a run's recovery database in one transaction, through the one
// insert statement `insertSql` with the values rowParams(i) of row i. A row that cannot be
// written is logged (tag + "[UpdateData-1]") and the others still go in; false, logged
// (tag + "[UpdateData-2]") and rolled back, when the transaction could not be started or
// committed. Holds the connection for the whole transaction.
bool WriteRecRows(DbConnection &rec, const QString &tag, const QString &insertSql, qsizetype count,
                  const std::function<QVariantList(qsizetype i)> &rowParams);

// The progress texts of the busy window.
QString RecScanText(int step);   // "(step/4)正在扫描删除数据，请耐心等候..."
QString RecWriteText(int step);  // "(step/4)正在写入删除数据，请耐心等候..."
inline const QString kRecLoadText = QStringLiteral("(1/1)正在载入删除数据，请耐心等候...");
