/*
 * Runs the recovery of deleted messages for one account. The free function RecData picks the
 * database module and hands the input to a RecDataRun. That run's RecData checks the input, opens
 * the account's databases, and either shows an existing recovery database or builds a new one in
 * the ".part" file. Each source (live index rows, carved records, session files) pushes
 * RecoveredRow values into m_queue, and UpdateData flushes the queue through WriteRecRows in one
 * transaction. The cancelled latch and m_writeFailed are shared by all steps: a cancel or a failed
 * flush ends the run, and DiscardFile removes the part file.
 */
#include "messaging/recovery/RecData.h"

#include "backups/MbdbReader.h"
#include "common/BusyForm.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "data/BackupNaming.h"
#include "data/SqlNames.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/chat/FriendList.h"
#include "messaging/recovery/FtsPageWalker.h"
#include "messaging/recovery/RecDataRun.h"
#include "messaging/recovery/RecordCarver.h"
#include "messaging/recovery/SessionFileParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>

namespace {

const QString kTag = QStringLiteral("[RecData]");

// Every recovered row goes in through this one statement; the values are bound.
// MesLocalID is NULL for carved records; wid, sname and logo are set for session rows.
const QString kInsertRow = QStringLiteral(
    "insert into RecDatas(TableVer,uin,UName,MesLocalID,CreateTime,Message,Type,Des,rkind,dec,mkey,wid,sname,logo)"
    " values(99,?,?,?,?,?,?,?,?,1,?,?,?,?)");

// Rows of the full-text index's content tables, by `fdbtype` (1, or any other).
struct FtsColumns
{
    // Column names of one content-table layout: the user id column, the message text, the creation
    // time and the local message id.
    QString userId, message, time, localId;
};
// fdbtype 1 selects the first naming; every other value, including out-of-range ones, selects the
// second. For example, fdbtype 2 reads the message from "c2Message" and the time from
// "c0CreateTime".
FtsColumns ftsColumns(int fdbtype)
{
    if (fdbtype == 1)
        return {QStringLiteral("c0usernameid"), QStringLiteral("c3Message"), QStringLiteral("c2CreateTime"),
                QStringLiteral("c1MesLocalID")};
    return {QStringLiteral("c5usernameid"), QStringLiteral("c2Message"), QStringLiteral("c0CreateTime"),
            QStringLiteral("c1MesLocalID")};
}

// A text parameter that binds as text even when empty (a null QString binds NULL).
QVariant textParam(const QString &s)
{
    // The test is isNull, not isEmpty, because an empty but non-null QString already binds as
    // text.
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

} // namespace

// The empty suffix removes the database itself; the other three are SQLite's journal, write-ahead
// log and shared-memory files. Their removal keeps a stale journal from being applied to a later
// file of the same name. A failed remove of a file that does not exist is ignored.
void RemoveRecoveryFile(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// An empty recPath gives a null path rather than a bare ".part", which would resolve against the
// working folder.
QString RecDataPartPath(const QString &recPath)
{
    return recPath.isEmpty() ? QString() : recPath + QStringLiteral(".part");
}

// Step numbers in use: 1 contacts, 2 full-text index, 4 session files; RecWriteText is called with
// 3 and 4 for the flushes.
QString RecScanText(int step)
{
    return QStringLiteral("(%1/4)正在扫描删除数据，请耐心等候...").arg(step);
}

QString RecWriteText(int step)
{
    return QStringLiteral("(%1/4)正在写入删除数据，请耐心等候...").arg(step);
}

// Without dm and without the global DM, the default result is returned, whose outcome is BadInput.
// The run lives on the stack, so its destructor closes every connection once run.RecData()
// returns.
RecDataResult RecData(const RecDataInput &input, const RecDataHooks &hooks, TDM *dm)
{
    TDM *module = dm ? dm : DM;
    if (!module) {
        WriteLog(LogError, kTag + QStringLiteral("no database module"));
        return {};
    }
    RecDataRun run(input, hooks, *module);
    return run.RecData();
}

// ---- the run ---------------------------------------------------------------------------

RecDataRun::RecDataRun(const RecDataInput &input, const RecDataHooks &hooks, TDM &dm)
    : m_in(input)
    , m_hooks(hooks)
    , m_dm(dm)
{
    // BusyForm() can be null when no busy window is open; the text is then dropped.
    if (!m_hooks.progressText) {
        // The busy window's second label, while a busy window is open.
        m_hooks.progressText = [](const QString &text) {
            RunOnUiThreadAndWait([text] {
                if (TMsgForm *busy = BusyForm())
                    busy->MlSkinLabel2->setText(text);
            });
        };
    }
}

// Closes all five connections whatever step the run reached, so an early return in RecData leaves
// none open.
RecDataRun::~RecDataRun()
{
    m_mm.close();
    m_contact.close();
    m_fts.close();
    m_manifest.close();
    m_rec.close();
}

void RecDataRun::progress(const QString &text) const
{
    m_hooks.progressText(text);
}

// The flag latches: once set it stays true, and the hook and StatementsStopped are not asked
// again.
bool RecDataRun::cancelled()
{
    // Once the program ends its statements fail: what this run read since is not whole.
    if (!m_cancelled && ((m_hooks.cancelled && m_hooks.cancelled()) || StatementsStopped()))
        m_cancelled = true;
    return m_cancelled;
}

RecDataResult RecDataRun::RecData()
{
    m_result = RecDataResult{};
    // uid and appEnName become parts of file paths, so both must pass their piece checks. A
    // refusal keeps the default outcome BadInput, and the log truncates the id to 64 characters.
    if (!IsSafePiece(m_in.uid, PieceForm::Hex32) || m_in.backpath.isEmpty()
        || !IsSafePiece(m_in.appEnName, PieceForm::FileName)) {
        WriteLog(LogWarning, kTag + QStringLiteral("refused account: ") + m_in.uid.left(64));
        return m_result;
    }
    m_recPath = ChatRecPathFor(m_in.backpath, m_in.appEnName, m_in.uid);
    if (m_recPath.isEmpty()) {
        // The id and name were checked above: there is no work folder to write in.
        WriteLog(LogError, kTag + QStringLiteral("no work folder for ") + m_in.backpath);
        m_result.outcome = RecDataResult::RecFileFailed;
        return m_result;
    }
    m_partPath = RecDataPartPath(m_recPath);
    m_result.path = m_recPath;

    // Step 1: the work folder (ChatRecPathFor made it) and the account's databases.
    // The file of an interrupted run (cancelled, or killed while it wrote) goes, and so
    // does anything but a regular file under the database's name: never opened, never
    // written through.
    RemoveRecoveryFile(m_partPath);
    if (IsSpecialFile(m_recPath)) {
        WriteLog(LogWarning, kTag + QStringLiteral("not a regular file, removed: ") + m_recPath);
        RemoveRecoveryFile(m_recPath);
    }
    // Fails only when MM.sqlite cannot be opened, or when an existing contact database cannot be
    // opened.
    if (!OpenAccountDatabases()) {
        m_result.outcome = RecDataResult::NoChatDb;
        return m_result;
    }

    // Step 2: an existing recovery database is only shown.
    if (QFileInfo::exists(m_recPath))
        return ShowExisting();
    // CreatRecData creates the RecDatas table in the part file. On failure the part file and its
    // journals go, so the next run starts clean.
    if (!m_dm.DBConnect(m_rec, m_partPath) || !m_dm.CreatRecData(m_rec, 1)) {
        DiscardFile();
        m_result.outcome = RecDataResult::RecFileFailed;
        return m_result;
    }

    // Steps 3 to 5.
    bool ok = ScanContacts();
    // Stays true unless FullTextSteps finds the index file but cannot open it; that case also
    // skips the session step.
    bool sessionStep = true;
    if (ok)
        ok = FullTextSteps(sessionStep);
    if (ok && sessionStep)
        ok = SessionStep();
    // m_writeFailed is tested even when ok is true, and cancelled() is asked once more, so a
    // cancel after the last step still discards the file.
    if (!ok || m_writeFailed || cancelled()) {
        if (m_writeFailed)
            WriteLog(LogFatal, kTag + QStringLiteral("the recovery database could not be written; it is redone next time"));
        else
            WriteLog(LogHint, kTag + QStringLiteral("interrupted; it is redone next time"));
        DiscardFile();
        m_result.outcome = RecDataResult::Interrupted;
        return m_result;
    }

    // Step 6.
    if (!SysShowRec()) {
        m_result.outcome = RecDataResult::Interrupted;
        return m_result;
    }
    m_result.outcome = RecDataResult::Recovered;
    return m_result;
}

// Paths are looked up under Documents/<uid> in the messaging domain; an empty result means the
// backup holds no such file. The contact database is optional: without it ScanContacts reads MM's
// Friend table. The index path is only stored here and is opened in FullTextSteps.
bool RecDataRun::OpenAccountDatabases()
{
    const QString docs = QStringLiteral("Documents/") + m_in.uid;
    const QString mmPath = BackupFilePath(m_in.backpath, kMessagingDomain, docs + QStringLiteral("/DB/MM.sqlite"),
                                          m_in.kind);
    const QString contactPath = BackupFilePath(m_in.backpath, kMessagingDomain,
                                               docs + QStringLiteral("/DB/WCDB_Contact.sqlite"), m_in.kind);
    m_ftsPath = BackupFilePath(m_in.backpath, kMessagingDomain, docs + QStringLiteral("/fts/fts_message.db"),
                               m_in.kind);
    if (mmPath.isEmpty() || !m_dm.DBConnect(m_mm, mmPath))
        return false;
    m_contactDb = !contactPath.isEmpty() && QFileInfo::exists(contactPath);
    if (m_contactDb && !m_dm.DBConnect(m_contact, contactPath))
        return false;
    return true;
}

// m_loaded is set before SysShowRec so that the show knows the rows come from an existing file.
// The connection is closed afterwards, since nothing is written.
RecDataResult RecDataRun::ShowExisting()
{
    progress(kRecLoadText);
    if (!m_dm.DBConnect(m_rec, m_recPath)) {
        m_result.outcome = RecDataResult::RecFileFailed;
        return m_result;
    }
    m_loaded = true;
    SysShowRec();
    m_rec.close();
    m_result.outcome = RecDataResult::Shown;
    return m_result;
}

// ---- step 3: the user list -----------------------------------------------------------------

bool RecDataRun::ScanContacts()
{
    // Friends of type 4 or 6 are left out, and names come in descending order. FullTextSteps
    // relies on that order to build an ascending list.
    progress(RecScanText(1));
    DataSet ds;
    if (m_contactDb)
        m_dm.GetDs(m_contact,
                   QStringLiteral("select username from friend where type<>6 and type<>4 order by username desc"), {},
                   ds);
    else
        m_dm.GetDs(m_mm,
                   QStringLiteral("select UsrName as username from Friend where type<>6 and type<>4 "
                                  "order by UsrName desc"),
                   {}, ds);
    m_users.clear();
    for (int i = 0; i < ds.recordCount(); ++i) {
        if (cancelled())
            return false;
        User u;
        u.name = ds.text(i, QStringLiteral("USERNAME"));
        // A chat table exists when MM's schema has a table "Chat_" plus the MD5 hex of the name
        // with a root page of 1 or more. A missing table yields a value below 1.
        u.hasChatTable = m_dm.GetDataI(m_mm,
                                       QStringLiteral("select rootpage from sqlite_master where type ='table' and "
                                                      "tbl_name = ?"),
                                       {QStringLiteral("Chat_") + MD5Hex(u.name)}, QStringLiteral("rootpage"))
            >= 1;
        m_users << u;
    }
    return true;
}

// ---- step 4: the full-text index ------------------------------------------------------------

bool RecDataRun::FullTextSteps(bool &sessionStep)
{
    progress(RecScanText(2));
    sessionStep = true;
    // No index file is not an error: the session step still runs.
    if (m_ftsPath.isEmpty() || !QFileInfo::exists(m_ftsPath))
        return true;
    if (!m_dm.DBConnect(m_fts, m_ftsPath)) {
        sessionStep = false;
        return true;
    }

    // 4.1: the layout of the content tables.
    const QString schema = m_dm.GetData(m_fts,
                                        QStringLiteral("select sql from sqlite_master where type='table' and "
                                                       "tbl_name='fts_message_table_0_content'"),
                                        {}, QStringLiteral("sql"));
    // Only layouts 1 to 3 are carved later, but the live rows of 4.3 are read for any value
    // through ftsColumns.
    m_fdbtype = FdbTypeFromSchema(schema);
    m_result.fdbtype = m_fdbtype;
    WriteLog(LogHint, kTag + QStringLiteral(" fdbtype ") + QString::number(m_fdbtype));

    // 4.2: the root of the user index.
    const int indexRoot = m_dm.GetDataI(m_fts,
                                        QStringLiteral("select rootpage from sqlite_master where "
                                                       "tbl_name='fts_username_id' and type='index'"),
                                        {}, QStringLiteral("rootpage"));

    // 4.3: the live rows of every user, ascending user names.
    QStringList ascending;
    // m_users is in descending order, so walking it backwards yields the ascending list that
    // CarveFtsFile's users field expects. Users with a chat table only take index entries with
    // validfalg=0, and only the first matching entry is used.
    for (auto it = m_users.crbegin(); it != m_users.crend(); ++it) {
        if (cancelled())
            return false;
        const User &u = *it;
        ascending << u.name;
        const QString sql = u.hasChatTable
            ? QStringLiteral("select * from fts_username_id where UsrName=? and validfalg=0")
            : QStringLiteral("select * from fts_username_id where UsrName=? ");
        DataSet ids;
        if (m_dm.GetDs(m_fts, sql, {u.name}, ids) && !ids.isEmpty())
            GetFtsMsg(u, ids.value(0, QStringLiteral("usernameid")), ids.text(0, QStringLiteral("tableid")));
        if (m_writeFailed)
            return false;
    }

    // 4.4: the deleted records of the content tables.
    if (m_fdbtype < 1 || m_fdbtype > 3)
        return true; // no layout to carve
    FtsCarveInput carve;
    carve.path = m_ftsPath;
    carve.fdbtype = m_fdbtype;
    // A missing index (0 or an error value) becomes 0.
    carve.indexRoot = indexRoot > 0 ? quint32(indexRoot) : 0;
    // Ten possible content tables, numbered 0 to 9. A table that does not exist gives root 0,
    // which the carve skips.
    for (int n = 0; n < 10; ++n) {
        const int root = m_dm.GetDataI(m_fts, QStringLiteral("select rootpage from sqlite_master where tbl_name=?"),
                                       {QStringLiteral("fts_message_table_%1_content").arg(n)},
                                       QStringLiteral("rootpage"));
        carve.contentRoots[size_t(n)] = root > 0 ? quint32(root) : 0;
    }
    carve.users = ascending;
    carve.maxTime = m_in.carveMaxTime;
    // The page counts are ignored; returning false from the callback stops the carve.
    carve.progress = [this](qint64, qint64) { return !cancelled(); };
    FtsCarveOutput carved = CarveFtsFile(carve);
    // Carved rows are queued only after the carve finishes, and flushed as write step 3.
    if (carved.cancelled || cancelled())
        return false;
    m_result.carvedRows += qint64(carved.rows.size());
    for (RecoveredRow &row : carved.rows)
        m_queue.push_back(std::move(row));
    return UpdateData(3);
}

// Keys are "MesLocalID|CreateTime" as text, for example "42|1000". A missing chat table or a
// failed query gives an empty set, which filters nothing.
QSet<QString> RecDataRun::liveMessageKeys(const QString &user)
{
    QSet<QString> keys;
    const QString table = ChatTable(MD5Hex(user));
    if (table.isEmpty())
        return keys;
    DataSet ds;
    if (!m_dm.GetDs(m_mm, QStringLiteral("select MesLocalID,CreateTime from ") + table, {}, ds))
        return keys;
    keys.reserve(ds.recordCount());
    for (int i = 0; i < ds.recordCount(); ++i)
        keys.insert(ds.text(i, QStringLiteral("MesLocalID")) + QLatin1Char('|')
                    + ds.text(i, QStringLiteral("CreateTime")));
    return keys;
}

void RecDataRun::GetFtsMsg(const User &user, const QVariant &usernameid, const QString &tableid)
{
    // tableid must be digits, so "3" gives "fts_message_table_3_content". usernameid must parse as
    // an integer. Either failure skips the user with a warning.
    const QString table = CheckedTableName(QStringLiteral("fts_message_table_"), tableid.trimmed(), PieceForm::Digits,
                                           QStringLiteral("_content"));
    bool isId = false;
    const qint64 id = FieldText(usernameid).trimmed().toLongLong(&isId);
    if (table.isEmpty() || !isId) {
        WriteLog(LogWarning, kTag + QStringLiteral("[GetFtsMsg]refused index entry of ") + user.name);
        return;
    }
    const FtsColumns c = ftsColumns(m_fdbtype);
    DataSet ds;
    if (!m_dm.GetDs(m_fts, QStringLiteral("select * from ") + table + QStringLiteral(" where ") + c.userId
                               + QStringLiteral("=? "),
                    {id}, ds)
        || ds.isEmpty())
        return;

    // A row whose message is still in the conversation's chat table is not a deleted one.
    QSet<QString> live;
    if (user.hasChatTable)
        live = liveMessageKeys(user.name);
    const QString uin = MD5Hex(user.name);
    qint64 queued = 0;
    for (int i = 0; i < ds.recordCount(); ++i) {
        const QString localId = ds.text(i, c.localId);
        const QString time = ds.text(i, c.time);
        // The match compares the index's text of id and time with MM's text, so a row is dropped
        // only when both are formatted the same.
        if (!live.isEmpty() && live.contains(localId + QLatin1Char('|') + time))
            continue;
        RecoveredRow row;
        row.rkind = RecoveredRow::LiveIndexRow;
        row.uin = uin;
        row.userName = user.name;
        // The user id is kept in decimal, which is the form of the raw uin used for carved rows.
        row.rawUserId = QString::number(id);
        row.localId = localId.trimmed().toLongLong();
        row.createTime = time.trimmed().toLongLong();
        row.message = ds.text(i, c.message);
        row.type = 0;
        row.des = 9;
        m_queue.push_back(std::move(row));
        ++queued;
    }
    m_result.liveRows += queued;
    // The flush runs whenever the user had content rows, even if all were filtered out. Its result
    // is not used here, but a failure sets m_writeFailed, which the caller checks.
    if (ds.recordCount() > 0)
        UpdateData(3);
}

// ---- step 5: the session files ---------------------------------------------------------------

bool RecDataRun::SessionStep()
{
    // kind 2 lists session files from Manifest.db through m_manifest, and kind 1 from
    // Manifest.mbdb. Any other kind skips the step successfully.
    progress(RecScanText(4));
    if (cancelled())
        return false;
    QStringList entries;
    if (m_in.kind == 2)
        m_dm.GetSessionlist(m_manifest, QDir(m_in.backpath).filePath(QStringLiteral("Manifest.db")), m_in.uid,
                            entries);
    else if (m_in.kind == 1)
        GetIOS9Sessionlist(QDir(m_in.backpath).filePath(QStringLiteral("Manifest.mbdb")), m_in.uid, entries);
    else
        return true; // a plain app folder lists no session files

    SessionScanOptions options;
    options.entries = entries;
    const QString backpath = m_in.backpath;
    const QString docs = QStringLiteral("Documents/") + m_in.uid;
    const int kind = m_in.kind;
    // The lambda captures copies of the path pieces, not this, so it depends on no member.
    options.filePath = [backpath, docs, kind](const QString &entry) {
        return BackupFilePath(backpath, kMessagingDomain, docs + entry, kind);
    };
    options.parse.avatarMarker = m_in.avatarMarker;
    options.parse.hasChatTable = [this](const QString &user) {
        return !m_dm.GetData(m_mm, QStringLiteral("select name from sqlite_master where tbl_name=?"),
                             {QStringLiteral("Chat_") + MD5Hex(user)}, QStringLiteral("name"))
                    .isEmpty();
    };
    std::vector<RecoveredRow> rows;
    if (!ScanSessionFiles(options, rows, [this](qint64, qint64) { return !cancelled(); }) || cancelled())
        return false;

    // This lookup reads rows already written, which is why the carved rows are flushed in step 3
    // before the session rows are queued.
    for (RecoveredRow &row : rows) {
        // Carved rows stored under a raw id whose chosen row carries this session's last
        // message belong to this session's partner.
        const QString rawUin = m_dm.GetData(
            m_rec,
            QStringLiteral("select uin from (select * from (select * from recdatas where length(uin)<>32 and "
                           "rkind<>9 order by createtime) as a  group by uin) as a where mkey=?"),
            {MD5HexUtf8(row.message)}, QStringLiteral("uin"));
        if (!rawUin.isEmpty())
            m_dm.ExeDs(m_rec, QStringLiteral("update recdatas set uin=?,uname=? where uin=?"),
                       {MD5Hex(row.userName), textParam(row.userName), rawUin});
        m_queue.push_back(std::move(row));
        ++m_result.sessionRows;
    }
    // With no listed entries there is nothing to flush.
    if (!entries.isEmpty())
        return UpdateData(4);
    return true;
}

// ---- the writer -----------------------------------------------------------------------------

bool WriteRecRows(DbConnection &rec, const QString &tag, const QString &insertSql, qsizetype count,
                  const std::function<QVariantList(qsizetype i)> &rowParams)
{
    // The hold keeps the connection for this caller from the start of the transaction until after
    // commit or rollback.
    auto held = rec.hold();
    QString error;
    if (!rec.startTransaction(&error)) {
        WriteLog(LogError, tag + QStringLiteral("[UpdateData-2]") + error);
        return false;
    }
    // A failed row is logged and skipped, so one bad value does not cost the whole batch.
    for (qsizetype i = 0; i < count; ++i) {
        if (rec.execute(insertSql, rowParams(i), &error) != DbConnection::Result::Ok)
            WriteLog(LogError, tag + QStringLiteral("[UpdateData-1]") + error);
    }
    if (!rec.commit(&error)) {
        WriteLog(LogError, tag + QStringLiteral("[UpdateData-2]") + error);
        rec.rollback();
        return false;
    }
    return true;
}

// An empty queue still reports an earlier failed write through m_writeFailed.
bool RecDataRun::UpdateData(int n)
{
    progress(RecWriteText(n));
    if (m_queue.empty())
        return !m_writeFailed;
    // The twelve values follow kInsertRow's placeholders in order: uin, UName, MesLocalID,
    // CreateTime, Message, Type, Des, rkind, mkey, wid, sname, logo. TableVer 99 and dec 1 are
    // fixed in the statement. Session summaries store 0 for local id and time, and mkey is the MD5
    // of the message's UTF-8 bytes, which SessionStep's lookup matches.
    const auto rowParams = [this](qsizetype i) {
        const RecoveredRow &row = m_queue[size_t(i)];
        const bool session = row.rkind == RecoveredRow::SessionSummary;
        QVariantList params;
        params << textParam(row.uin) << textParam(row.userName);
        if (row.rkind == RecoveredRow::CarvedRecord)
            params << QVariant();
        else
            params << (session ? 0 : row.localId);
        params << (session ? 0 : row.createTime) << textParam(row.message) << row.type << row.des
               << row.rkind << MD5HexUtf8(row.message);
        if (session)
            params << textParam(row.wid) << textParam(row.displayName) << textParam(row.logo);
        else
            params << QVariant() << QVariant() << QVariant();
        return params;
    };
    const bool ok = WriteRecRows(m_rec, QStringLiteral("[RWX]"), kInsertRow, qsizetype(m_queue.size()), rowParams);
    // The queue is cleared even after a failed commit; m_writeFailed then makes RecData discard
    // the whole file.
    m_queue.clear();
    if (!ok)
        m_writeFailed = true;
    return ok;
}

// ---- the file ---------------------------------------------------------------------------------

bool RecDataRun::FinishFile()
{
    // The connection is closed before the rename so the file is not held open. If the rename fails
    // the part file goes, and the file already at the final name is opened if there is one.
    m_rec.close();
    if (!QFile::rename(m_partPath, m_recPath)) {
        WriteLog(LogFatal, kTag + QStringLiteral("cannot move the recovery database into place: ") + m_recPath);
        RemoveRecoveryFile(m_partPath);
        if (!QFileInfo::exists(m_recPath))
            return false;
    }
    return m_dm.DBConnect(m_rec, m_recPath);
}

void RecDataRun::DiscardFile()
{
    // Closes before removing, so the database and its journal files can all be deleted.
    m_rec.close();
    RemoveRecoveryFile(m_partPath);
}
