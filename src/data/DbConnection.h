#pragma once
// One named SQLite connection of the database module, over the SQLite C API.
//
// A connection serves one database file at a time. How it opens a file follows
// from what it is for:
//  - Evidence: a database inside a backup (manifest, chats, contacts, index,
//    phone databases). Opened read-only through a "file:...?immutable=1" URI, so
//    SQLite never writes, locks or creates a -journal/-wal/-shm file beside it;
//    a missing file fails to open, and so does anything but a regular file (a FIFO,
//    a device) or a link that leaves the file's folder (SafeFiles' CheckBackupFile).
//    What is read from it is read from its tables only, as they are stored: its views
//    and triggers are switched off and its generated columns refused (a statement that
//    names a view or reads a generated column fails to prepare), so a backup's schema
//    never runs SQL of its own, such as a view over a query without end. No value read
//    from it may be longer than kMaxBackupValueBytes: a statement that meets a longer
//    one fails ("string or blob too big").
//  - Work: a database that the program itself writes (the recovery databases in
//    the backup's work folder). Opened read-write; a missing file is created; a
//    link (or any special file) under its name is refused, never followed.
//
// Threads: every member may be called from any thread. Each call takes the
// connection's lock, so a worker and the interface thread never use the handle
// at the same moment. A caller that needs several calls to stay together
// (connect, query, close; a transaction) takes a Hold for that sequence: other
// threads wait until it is released.
//
// Stopping. Every statement on every connection looks, every few thousand of
// SQLite's steps, whether it must stop: once the program ends (StopAllStatements),
// or when the flag of the calling thread's StatementCancelScope is set. A stopped
// statement fails ("interrupted") like any other failed statement.
//
// The raw operations here neither log nor show anything; the module's
// operations (TDM) add the logging and error-box rules.

#include "data/DataSet.h"

#include <QRecursiveMutex>
#include <QString>
#include <QVariantList>
#include <functional>

#include <atomic>

struct sqlite3;
struct sqlite3_stmt;

// The program is ending: from now on every statement, running or started later, on
// every connection (and every handle of OpenEvidenceDatabase) stops at its next look.
// Irreversible; any thread.
void StopAllStatements();
bool StatementsStopped();

// While it exists, the statements that the calling thread runs stop once *cancel is
// set (a job's cancel flag). Scopes nest; the innermost one counts. nullptr: none.
class StatementCancelScope
{
public:
    explicit StatementCancelScope(const std::atomic<bool> *cancel);
    ~StatementCancelScope();
    StatementCancelScope(const StatementCancelScope &) = delete;
    StatementCancelScope &operator=(const StatementCancelScope &) = delete;

private:
    const std::atomic<bool> *m_outer;
};

// The longest text or blob that a statement on a backup's database reads, or builds from
// what it reads (bytes); a row that SQLite sorts (ORDER BY) must fit in it too, its other
// columns with it. Real values stay far below it: the largest that phones write are note
// bodies, full-size contact pictures and the app's message XML, all a few MB at most.
inline constexpr qint64 kMaxBackupValueBytes = 16LL * 1024 * 1024;
// How long a value may be and still be read in a row that SQLite sorts (the rest of
// the row takes the other bytes: a few hundred in the phones' tables).
inline constexpr qint64 kMaxSortedValueBytes = kMaxBackupValueBytes - 64 * 1024;

// The most bytes of texts and blobs that one result held whole (query) may hold: a page
// of messages, a list. Real results stay far below it; a larger one fails, so that a
// backup of many values at the cap cannot fill the memory through one page.
inline constexpr qint64 kMaxResultBytes = 256LL * 1024 * 1024;

// sqlite3_prepare_v2 for the handles of this module. On an evidence handle, a statement
// that reads from a database whose generated columns are not yet known (the file at its
// first statement, a database attached since) is prepared again once they are.
int PrepareStatement(sqlite3 *db, const char *sql, int bytes, sqlite3_stmt **st, const char **tail);

// Opens a database file of a backup as an evidence connection does (checked by
// CheckBackupFile, read-only and immutable, tables only, values capped, stoppable), on a
// handle of the caller's own, who prepares its statements with PrepareStatement and
// closes it with sqlite3_close_v2. nullptr with *error when the file is refused or is
// not a database.
sqlite3 *OpenEvidenceDatabase(const QString &path, QString *error);

// The URI that opens a database file read-only as evidence ("immutable": SQLite
// neither locks it nor creates a -journal/-wal/-shm file beside it): "file:", the
// absolute path with every character outside the unreserved set percent-encoded
// (so "?", "#" and "%" in a folder name stay part of the path), "?immutable=1".
// For sqlite3_open_v2 with SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, or for ATTACH.
QByteArray ImmutableUri(const QString &path);

class DbConnection
{
public:
    enum class Access { Evidence, Work };
    enum class Result { Ok, NotConnected, Failed };

    // Access chosen by the connection's name: "UniRec" and "UniSession" are
    // work connections, every other name is an evidence connection.
    explicit DbConnection(const QString &name);
    DbConnection(const QString &name, Access access);
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    static Access AccessFor(const QString &name);

    const QString &name() const { return m_name; }
    Access access() const { return m_access; }
    bool connected() const;
    // The file last connected (absolute path), "" when none.
    QString database() const;

    // Closes any open file, then opens path as this connection's access says.
    // Fails (false, error text) for a missing evidence file and for a file that
    // is not an SQLite database.
    bool open(const QString &path, QString *error);
    void close();

    // A query that returns rows. params bind to the statement's parameters in
    // order (positional "?" or named ":n", numbered by first appearance); their
    // count must match. The text must hold one statement. A result whose texts and
    // blobs come to more than kMaxResultBytes fails.
    Result query(const QString &sql, const QVariantList &params, DataSet *out, QString *error);
    // One row of a result while it is stepped; valid only inside the callback.
    class RowView
    {
    public:
        bool isInteger(int col) const;
        qint64 integer(int col) const;
        QVariant value(int col) const; // as DataSet keeps it
    private:
        friend class DbConnection;
        explicit RowView(sqlite3_stmt *st) : m_st(st) {}
        sqlite3_stmt *m_st;
    };
    // As query, for results too large to keep: each row is handed to onRow as it is
    // stepped, and nothing is kept. onRow returns false to stop early (still Ok).
    using RowFn = std::function<bool(const RowView &row)>;
    Result forEachRow(const QString &sql, const QVariantList &params, const RowFn &onRow, QString *error);
    // A statement run for its effect. Without params the text may hold several
    // statements, run in order; with params it must hold exactly one.
    Result execute(const QString &sql, const QVariantList &params, QString *error);

    // Explicit transactions (BEGIN / COMMIT / ROLLBACK). Take a Hold around the
    // whole transaction so that no other thread's statement runs inside it.
    bool startTransaction(QString *error = nullptr);
    bool commit(QString *error = nullptr);
    bool rollback(QString *error = nullptr);
    bool inTransaction() const;

    // Keeps the connection for the calling thread until destroyed (recursive:
    // the thread's own calls go on working while it holds it).
    class Hold
    {
    public:
        explicit Hold(DbConnection &c);
        ~Hold();
        Hold(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        Hold &operator=(Hold &&) = delete;

    private:
        DbConnection *m_conn;
    };
    [[nodiscard]] Hold hold() { return Hold(*this); }

    // True while the calling thread holds any connection through a Hold.
    static bool HeldByThisThread();

private:
    bool openLocked(const QString &path, QString *error);
    void closeLocked();
    QString errorText() const;

    const QString m_name;
    const Access m_access;
    mutable QRecursiveMutex m_lock;
    sqlite3 *m_db = nullptr;
    QString m_path;
};
