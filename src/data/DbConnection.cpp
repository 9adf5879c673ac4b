#include "data/DbConnection.h"

#include "common/SafeFiles.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <utility>

namespace {

// Holds taken by the calling thread, over all connections.
thread_local int t_holds = 0;

// Waits this long for a lock held by another process or connection on a work
// database (a recovery job writing while the interface reads).
constexpr int kBusyTimeoutMs = 5000;

QString statementError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Set once the program ends; see StopAllStatements.
std::atomic<bool> g_stopAll{false};
// The cancel flag of the calling thread's innermost StatementCancelScope.
thread_local const std::atomic<bool> *t_cancel = nullptr;

// SQLite's virtual-machine steps between two looks at the stop flags: a look costs a
// few nanoseconds, and a thousand steps take well under a millisecond.
constexpr int kStopCheckSteps = 1000;

// SQLite's progress handler: non-zero stops the statement (SQLITE_INTERRUPT).
int mustStop(void *)
{
    if (g_stopAll.load(std::memory_order_relaxed))
        return 1;
    const std::atomic<bool> *cancel = t_cancel;
    return cancel && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// What every handle gets, evidence or work: statements that can be stopped.
void makeStoppable(sqlite3 *db)
{
    sqlite3_progress_handler(db, kStopCheckSteps, mustStop, nullptr);
}

// A backup's database is read from its tables only. Its schema may hold views and
// triggers: a view runs whatever query it was made of (one without end, or one
// yielding rows without end into a temporary file) as soon as a statement names it;
// triggers never fire on a read-only handle, but are switched off all the same.
// Generated columns are refused by the guard below.
void readTablesOnly(sqlite3 *db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

// ---- Generated columns ------------------------------------------------------------------
//
// A generated column is computed from an expression of the file's own, on every read
// (a virtual one) or when its row was written (a stored one, which a hostile file holds
// with any value). Phones never write them; a backup's database is read as its phone
// stored it, so a statement that reads one fails to prepare, as one that names a view
// does, and the reader reports the database as damaged.
//
// The guard of an evidence handle learns the generated columns of each database it has
// open (the file, and any attached to it later) when a statement first reads from that
// database: until then every read from it is refused, and PrepareStatement prepares the
// statement again once it has looked. The guard lives as long as its handle.

// The key of one column: schema, table and column, ASCII lower case (as SQLite compares
// names), separated by NULs, which no name holds.
QByteArray columnKey(const QByteArray &schema, const char *table, const char *column)
{
    return schema + '\0' + QByteArray(table).toLower() + '\0' + QByteArray(column).toLower();
}

QByteArray quotedName(const QByteArray &name)
{
    return '"' + QByteArray(name).replace('"', "\"\"") + '"';
}

struct EvidenceGuard
{
    sqlite3 *db = nullptr;
    QSet<QByteArray> looked;      // schemas whose generated columns are known (lower case)
    QSet<QByteArray> generated;   // columnKey of each generated column found
    QSet<QByteArray> wanted;      // schemas that a refused statement read from
    bool looking = false;         // the guard's own statements run unchecked

    // Looks at the schemas that were wanted. False when none could be looked at.
    bool lookAtWanted();

private:
    bool lookAt(const QByteArray &schema);
};

// The guard whose refusal of a database not yet looked at failed the calling thread's
// last prepare.
thread_local EvidenceGuard *t_refusedBy = nullptr;

bool isSchemaTable(const char *table)
{
    return sqlite3_stricmp(table, "sqlite_master") == 0 || sqlite3_stricmp(table, "sqlite_schema") == 0
           || sqlite3_stricmp(table, "sqlite_temp_master") == 0 || sqlite3_stricmp(table, "sqlite_temp_schema") == 0;
}

// SQLite's authorizer, asked while a statement is prepared.
int authorizeRead(void *arg, int action, const char *table, const char *column, const char *schema, const char *)
{
    auto *guard = static_cast<EvidenceGuard *>(arg);
    if (action != SQLITE_READ || guard->looking || !table || !schema || isSchemaTable(table))
        return SQLITE_OK;
    const QByteArray db = QByteArray(schema).toLower();
    if (!guard->looked.contains(db)) {
        guard->wanted.insert(db);
        t_refusedBy = guard;
        return SQLITE_DENY;
    }
    if (!column || !*column || guard->generated.isEmpty())
        return SQLITE_OK;
    return guard->generated.contains(columnKey(db, table, column)) ? SQLITE_DENY : SQLITE_OK;
}

bool EvidenceGuard::lookAtWanted()
{
    bool any = false;
    looking = true;
    for (const QByteArray &schema : std::exchange(wanted, {}))
        any = lookAt(schema) || any;
    looking = false;
    return any;
}

// Notes the generated columns of every table of schema. A table that cannot be
// described (a virtual table of a module this program lacks) cannot be read either.
// False when the schema cannot be listed or the look is stopped.
bool EvidenceGuard::lookAt(const QByteArray &schema)
{
    const QByteArray q = quotedName(schema);
    // A generated column needs the keyword AS in its table's statement: a table whose
    // statement lacks the letters is not asked about (a chat database holds thousands).
    QList<QByteArray> tables;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "select name from " + q + ".sqlite_master where type = 'table' and sql like '%as%'",
                                -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            tables << QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return false;
    QSet<QByteArray> found;
    for (const QByteArray &table : tables) {
        if (sqlite3_prepare_v2(db, "pragma " + q + ".table_xinfo(" + quotedName(table) + ")", -1, &st, nullptr)
            != SQLITE_OK)
            continue;
        // table_xinfo: cid, name, type, notnull, dflt_value, pk, hidden (2 virtual, 3 stored)
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const int hidden = sqlite3_column_int(st, 6);
            if (hidden == 2 || hidden == 3)
                found.insert(columnKey(schema, table.constData(), reinterpret_cast<const char *>(sqlite3_column_text(st, 1))));
        }
        sqlite3_finalize(st);
        if (rc == SQLITE_INTERRUPT)
            return false;
    }
    generated += found;
    looked.insert(schema);
    return true;
}

void dropGuard(void *guard)
{
    delete static_cast<EvidenceGuard *>(guard);
}

void noValue(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_null(context);
}

// Gives db its guard, owned by the handle: SQLite drops it with the function it is
// registered with when the handle closes.
void guardReads(sqlite3 *db)
{
    auto *guard = new EvidenceGuard;
    guard->db = db;
    if (sqlite3_create_function_v2(db, "zv_evidence_guard", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, guard, noValue,
                                   nullptr, nullptr, dropGuard)
        == SQLITE_OK)
        sqlite3_set_authorizer(db, authorizeRead, guard);
    else   // SQLite has dropped the guard: nothing is read through this handle
        sqlite3_set_authorizer(db, [](void *, int, const char *, const char *, const char *, const char *) { return SQLITE_DENY; },
                               nullptr);
}

// Opens target (a path or URI) with flags and sets the handle up with configure; then
// reads the schema, since SQLite reads the file lazily: a file that is not a database
// fails here rather than at the first query. nullptr with *error.
sqlite3 *openHandle(const QByteArray &target, int flags, void (*configure)(sqlite3 *), QString *error)
{
    sqlite3 *db = nullptr;
    // A handle is used by one thread at a time (DbConnection holds its lock around every
    // use), so SQLite's own per-call mutex would only slow each column read down.
    const int rc = sqlite3_open_v2(target.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *error = db ? statementError(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    configure(db);
    char *msg = nullptr;
    if (sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, &msg) != SQLITE_OK) {
        *error = msg ? QString::fromUtf8(msg) : statementError(db);
        sqlite3_free(msg);
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

void configureEvidence(sqlite3 *db)
{
    readTablesOnly(db);
    guardReads(db);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, int(kMaxBackupValueBytes));
    makeStoppable(db);
}

void configureWork(sqlite3 *db)
{
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    makeStoppable(db);
}

bool bindValue(sqlite3_stmt *st, int index, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return sqlite3_bind_null(st, index) == SQLITE_OK;
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return sqlite3_bind_int64(st, index, v.toLongLong()) == SQLITE_OK;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return sqlite3_bind_int64(st, index, qint64(v.toULongLong())) == SQLITE_OK;
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(st, index, v.toDouble()) == SQLITE_OK;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return sqlite3_bind_blob64(st, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    default: {
        const QByteArray t = v.toString().toUtf8();
        return sqlite3_bind_text64(st, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }
    }
}

bool bindAll(sqlite3 *db, sqlite3_stmt *st, const QVariantList &params, QString *error)
{
    const int wanted = sqlite3_bind_parameter_count(st);
    if (wanted != params.size()) {
        *error = QStringLiteral("parameter count mismatch: the statement has %1, %2 given").arg(wanted).arg(params.size());
        return false;
    }
    for (int i = 0; i < params.size(); ++i) {
        if (!bindValue(st, i + 1, params.at(i))) {
            *error = statementError(db);
            return false;
        }
    }
    return true;
}

QVariant columnValue(sqlite3_stmt *st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, col));
    case SQLITE_TEXT: {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(st, col)));
    }
    case SQLITE_BLOB: {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(st, col));
        return QVariant(QByteArray(p, sqlite3_column_bytes(st, col)));
    }
    default:
        return {};
    }
}

// Frees the statement on every way out.
struct StmtGuard
{
    sqlite3_stmt *st = nullptr;
    ~StmtGuard() { sqlite3_finalize(st); }
};

// True when the rest of a statement text holds no further statement.
bool onlyTrailing(sqlite3 *db, const char *tail, const char *end, QString *error)
{
    StmtGuard next;
    if (PrepareStatement(db, tail, int(end - tail), &next.st, nullptr) != SQLITE_OK) {
        *error = statementError(db);
        return false;
    }
    if (next.st) {
        *error = QStringLiteral("more than one statement in the text");
        return false;
    }
    return true;
}

// Prepares exactly one statement of sql and binds params to it.
bool prepareOne(sqlite3 *db, const QString &sql, const QVariantList &params, StmtGuard &stmt, QString *error)
{
    const QByteArray text = sql.toUtf8();
    const char *end = text.constData() + text.size();
    const char *tail = nullptr;
    if (PrepareStatement(db, text.constData(), int(text.size()), &stmt.st, &tail) != SQLITE_OK) {
        *error = statementError(db);
        return false;
    }
    if (!stmt.st) {
        *error = QStringLiteral("empty statement");
        return false;
    }
    return onlyTrailing(db, tail, end, error) && bindAll(db, stmt.st, params, error);
}

} // namespace

void StopAllStatements()
{
    g_stopAll.store(true);
}

bool StatementsStopped()
{
    return g_stopAll.load();
}

StatementCancelScope::StatementCancelScope(const std::atomic<bool> *cancel) : m_outer(t_cancel)
{
    t_cancel = cancel;
}

StatementCancelScope::~StatementCancelScope()
{
    t_cancel = m_outer;
}

int PrepareStatement(sqlite3 *db, const char *sql, int bytes, sqlite3_stmt **st, const char **tail)
{
    // Each round looks at one more database at least; a statement reads from at most
    // the main file, the temporary one and the attached ones.
    const int rounds = 2 + sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1);
    for (int round = 0;; ++round) {
        t_refusedBy = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql, bytes, st, tail);
        EvidenceGuard *guard = std::exchange(t_refusedBy, nullptr);
        if (rc == SQLITE_OK || !guard || guard->db != db || round >= rounds || !guard->lookAtWanted())
            return rc;
    }
}

QByteArray ImmutableUri(const QString &path)
{
    return "file:" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/") + "?immutable=1";
}

sqlite3 *OpenEvidenceDatabase(const QString &path, QString *error)
{
    // Always absolute: a path beginning "/" is never taken for a URI.
    const QString abs = QFileInfo(path).absoluteFilePath();
    // SQLite would wait for ever on a FIFO and read a device without end: only a
    // regular file, reached by no link that leaves its folder, is opened.
    QString why;
    if (!CheckBackupFile(abs, ReadCap::kDatabase, &why)) {
        *error = abs + QStringLiteral(": ") + why;
        return nullptr;
    }
    return openHandle(ImmutableUri(abs), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, configureEvidence, error);
}

DbConnection::DbConnection(const QString &name) : DbConnection(name, AccessFor(name)) {}

DbConnection::DbConnection(const QString &name, Access access) : m_name(name), m_access(access) {}

DbConnection::~DbConnection()
{
    close();
}

DbConnection::Access DbConnection::AccessFor(const QString &name)
{
    if (name == QLatin1String("UniRec") || name == QLatin1String("UniSession"))
        return Access::Work;
    return Access::Evidence;
}

bool DbConnection::connected() const
{
    QMutexLocker lock(&m_lock);
    return m_db != nullptr;
}

QString DbConnection::database() const
{
    QMutexLocker lock(&m_lock);
    return m_path;
}

bool DbConnection::open(const QString &path, QString *error)
{
    QMutexLocker lock(&m_lock);
    return openLocked(path, error);
}

bool DbConnection::openLocked(const QString &path, QString *error)
{
    closeLocked();
    if (path.isEmpty()) {
        *error = QStringLiteral("no database file given");
        return false;
    }
    const QString abs = QFileInfo(path).absoluteFilePath();
    sqlite3 *db = nullptr;
    if (m_access == Access::Evidence) {
        db = OpenEvidenceDatabase(abs, error);
        if (!db)
            return false;
    } else {
        // Our own file: never opened or created through a link.
        if (IsSpecialFile(abs)) {
            *error = abs + QStringLiteral(": not a regular file");
            return false;
        }
        db = openHandle(abs.toUtf8(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        configureWork, error);
        if (!db)
            return false;
    }
    sqlite3_extended_result_codes(db, 0);
    m_db = db;
    m_path = abs;
    return true;
}

void DbConnection::close()
{
    QMutexLocker lock(&m_lock);
    closeLocked();
}

void DbConnection::closeLocked()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_path.clear();
}

QString DbConnection::errorText() const
{
    return m_db ? statementError(m_db) : QString();
}

DbConnection::Result DbConnection::query(const QString &sql, const QVariantList &params, DataSet *out,
                                         QString *error)
{
    QMutexLocker lock(&m_lock);
    out->clear();
    if (!m_db)
        return Result::NotConnected;
    StmtGuard stmt;
    if (!prepareOne(m_db, sql, params, stmt, error))
        return Result::Failed;

    const int cols = sqlite3_column_count(stmt.st);
    for (int c = 0; c < cols; ++c)
        out->columns << QString::fromUtf8(sqlite3_column_name(stmt.st, c));
    qint64 held = 0;
    for (;;) {
        const int rc = sqlite3_step(stmt.st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            *error = errorText();
            out->clear();
            return Result::Failed;
        }
        // Texts and blobs only: asking a number's bytes would turn it into text first.
        for (int c = 0; c < cols; ++c) {
            const int type = sqlite3_column_type(stmt.st, c);
            if (type == SQLITE_TEXT || type == SQLITE_BLOB)
                held += sqlite3_column_bytes(stmt.st, c);
        }
        if (held > kMaxResultBytes) {
            *error = QStringLiteral("the result holds more than %1 bytes").arg(kMaxResultBytes);
            out->clear();
            return Result::Failed;
        }
        QVariantList row;
        row.reserve(cols);
        for (int c = 0; c < cols; ++c)
            row << columnValue(stmt.st, c);
        out->rows << row;
    }
    return Result::Ok;
}

DbConnection::Result DbConnection::forEachRow(const QString &sql, const QVariantList &params, const RowFn &onRow,
                                              QString *error)
{
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return Result::NotConnected;
    StmtGuard stmt;
    if (!prepareOne(m_db, sql, params, stmt, error))
        return Result::Failed;

    const RowView row(stmt.st);
    for (;;) {
        const int rc = sqlite3_step(stmt.st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            *error = errorText();
            return Result::Failed;
        }
        if (!onRow(row))
            break;
    }
    return Result::Ok;
}

bool DbConnection::RowView::isInteger(int col) const
{
    return sqlite3_column_type(m_st, col) == SQLITE_INTEGER;
}

qint64 DbConnection::RowView::integer(int col) const
{
    return sqlite3_column_int64(m_st, col);
}

QVariant DbConnection::RowView::value(int col) const
{
    return columnValue(m_st, col);
}

DbConnection::Result DbConnection::execute(const QString &sql, const QVariantList &params, QString *error)
{
    QMutexLocker lock(&m_lock);
    if (!m_db)
        return Result::NotConnected;
    const QByteArray text = sql.toUtf8();
    const char *pos = text.constData();
    const char *end = pos + text.size();
    bool ranOne = false;
    while (pos < end) {
        StmtGuard stmt;
        const char *tail = nullptr;
        if (PrepareStatement(m_db, pos, int(end - pos), &stmt.st, &tail) != SQLITE_OK) {
            *error = errorText();
            return Result::Failed;
        }
        pos = tail;
        if (!stmt.st)
            continue; // white space or a comment
        if (!params.isEmpty() && !onlyTrailing(m_db, tail, end, error))
            return Result::Failed;
        if (!bindAll(m_db, stmt.st, params, error))
            return Result::Failed;
        int rc;
        while ((rc = sqlite3_step(stmt.st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            *error = errorText();
            return Result::Failed;
        }
        ranOne = true;
    }
    if (!ranOne) {
        *error = QStringLiteral("empty statement");
        return Result::Failed;
    }
    return Result::Ok;
}

bool DbConnection::startTransaction(QString *error)
{
    QString e;
    const bool ok = execute(QStringLiteral("BEGIN"), {}, &e) == Result::Ok;
    if (!ok && error)
        *error = e.isEmpty() ? QStringLiteral("not connected") : e;
    return ok;
}

bool DbConnection::commit(QString *error)
{
    QString e;
    const bool ok = execute(QStringLiteral("COMMIT"), {}, &e) == Result::Ok;
    if (!ok && error)
        *error = e.isEmpty() ? QStringLiteral("not connected") : e;
    return ok;
}

bool DbConnection::rollback(QString *error)
{
    QString e;
    const bool ok = execute(QStringLiteral("ROLLBACK"), {}, &e) == Result::Ok;
    if (!ok && error)
        *error = e.isEmpty() ? QStringLiteral("not connected") : e;
    return ok;
}

bool DbConnection::inTransaction() const
{
    QMutexLocker lock(&m_lock);
    return m_db && !sqlite3_get_autocommit(m_db);
}

DbConnection::Hold::Hold(DbConnection &c) : m_conn(&c)
{
    m_conn->m_lock.lock();
    ++t_holds;
}

DbConnection::Hold::Hold(Hold &&other) noexcept : m_conn(other.m_conn)
{
    other.m_conn = nullptr;
}

DbConnection::Hold::~Hold()
{
    if (m_conn) {
        --t_holds;
        m_conn->m_lock.unlock();
    }
}

bool DbConnection::HeldByThisThread()
{
    return t_holds > 0;
}
