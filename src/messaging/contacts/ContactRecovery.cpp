/*
 * Builds an account's recovered-contact database, or reopens a finished one, and replays its rows
 * to the list page. LxrRecData fills in a default progress hook and hands the work to a one-shot
 * LxrRecRun. Its run() either shows an existing finished file or scans. In a scan, contactRows and
 * then sessionRows each queue Rows in m_queue, and updateData writes that queue into the temporary
 * file before the next source starts. picture resolves each row's logo from the backup, the
 * account's cache folder or a queued download. Only when both scans succeed is the temporary file
 * renamed onto the final path, so show reads only the final path.
 */
#include "messaging/contacts/ContactRecovery.h"

#include "backups/BackupList.h"
#include "backups/MbdbReader.h"
#include "common/BusyForm.h"
#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "common/WebAddress.h"
#include "data/BackupNaming.h"
#include "data/ContactBlob.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/chat/FriendList.h"
#include "messaging/contacts/ContactList.h"
#include "messaging/recovery/RecData.h"
#include "messaging/recovery/SessionFileParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>
#include <vector>

namespace {

// Prefix of every log line written in this file.
const QString kTag = QStringLiteral("[RecWXlxr][RecData]");

// The contact types the recovery lists: the friend bit (bit 0) clear and neither 4 nor 0,
// or one of 9, 11 and 8388619 whatever their friend bit.
const QString kTypeFilter = QStringLiteral(
    "((type & 1)=0 and type <>4 and type<>0) or type=9 or type=8388619 or type=11");

// addWeLXR calls sent to the page in one script.
constexpr int kPageCallBatch = 200;

// One recovered contact waiting to be written. updateData stores displayName in the userName
// column, userName in yid, its MD5 hex in uin, alias in alis and logo in logo.
struct Row
{
    QString displayName;
    QString userName;
    QString alias;
    QString logo;
};

// State of one run: LxrRecData builds it, calls run() once and destroys it. The destructor closes
// all four connections, whichever way run() returned.
class LxrRecRun
{
public:
    LxrRecRun(const LxrRecInput &in, const LxrRecHooks &hooks, TDM &dm) : m_in(in), m_hooks(hooks), m_dm(dm) {}
    ~LxrRecRun()
    {
        m_mm.close();
        m_contact.close();
        m_manifest.close();
        m_rec.close();
    }

    LxrRecResult run();

private:
    // Latches: once true it stays true, so the check at the end of run() still reports a cancel
    // seen inside a loop.
    bool cancelled()
    {
        // Once the program ends its statements fail: what this run read since is not whole.
        if (!m_cancelled && ((m_hooks.cancelled && m_hooks.cancelled()) || StatementsStopped()))
            m_cancelled = true;
        return m_cancelled;
    }
    void progress(const QString &text) const
    {
        if (m_hooks.progressText)
            m_hooks.progressText(text);
    }
    // The connection that holds the contact table: the contact database when the account has one,
    // otherwise the chat database's Friend table.
    DbConnection &source() { return m_source.contactDb ? m_contact : m_mm; }
    // The trimmed name must equal ownUserName exactly. An empty ownUserName matches nobody, so no
    // row is skipped.
    bool isOwnAccount(const QString &userName) const
    {
        return !m_in.ownUserName.isEmpty() && userName.trimmed() == m_in.ownUserName;
    }
    QString picture(const QString &userName, const QString &address, bool backupCopyFirst);
    bool contactRows();
    bool sessionRows();
    bool updateData(int n);
    void show();
    LxrRecResult fail(LxrRecResult::Outcome outcome);

    LxrRecInput m_in;
    LxrRecHooks m_hooks;
    TDM &m_dm;
    LxrRecResult m_result;
    ContactSource m_source;
    QString m_partPath;
    QString m_cacheFolder;   // the account's picture cache, worked out once per run
    bool m_cancelled = false;
    // Set by updateData when a write fails; run() then discards the temporary file even though the
    // scans returned true.
    bool m_writeFailed = false;
    // Rows waiting for updateData; it empties the queue after each write, so each source's rows
    // are written once.
    std::vector<Row> m_queue;

    // The three Evidence connections only read the backup; m_rec, opened with Work access, is the
    // only one written.
    DbConnection m_mm{QStringLiteral("UniMM"), DbConnection::Access::Evidence};
    DbConnection m_contact{QStringLiteral("UniContact"), DbConnection::Access::Evidence};
    DbConnection m_manifest{QStringLiteral("UniManifest"), DbConnection::Access::Evidence};
    DbConnection m_rec{QStringLiteral("UniRec"), DbConnection::Access::Work};
};

// Closes the work connection before deleting the temporary file, then returns the counts gathered
// so far with the given outcome.
LxrRecResult LxrRecRun::fail(LxrRecResult::Outcome outcome)
{
    m_rec.close();
    RemoveRecoveryFile(m_partPath);
    m_result.outcome = outcome;
    return m_result;
}

LxrRecResult LxrRecRun::run()
{
    // uid must be 32 hex digits and appEnName a plain file name, because both become parts of
    // paths. A refusal returns the default outcome BadInput and touches no file.
    if (!IsSafePiece(m_in.uid, PieceForm::Hex32) || m_in.backpath.isEmpty()
        || !IsSafePiece(m_in.appEnName, PieceForm::FileName)) {
        WriteLog(LogWarning, kTag + QStringLiteral("refused account: ") + m_in.uid.left(64));
        return m_result;
    }
    m_cacheFolder = SafeJoin(HeadTmpFolder(m_in.backpath), m_in.uid, PieceForm::Hex32);
    m_result.path = LxrRecPathFor(m_in.backpath, m_in.appEnName, m_in.uid);
    if (m_result.path.isEmpty()) {
        // The id was checked above: there is no work folder to write in.
        WriteLog(LogError, kTag + QStringLiteral("cannot create the work folder in ") + m_in.backpath);
        m_result.outcome = LxrRecResult::RecFileFailed;
        return m_result;
    }
    m_partPath = RecDataPartPath(m_result.path);

    // 1. A finished database is only shown.
    if (QFileInfo(m_result.path).isFile()) {
        progress(kRecLoadText);
        // A finished file that cannot be opened is reported but left in place.
        if (!m_dm.DBConnect(m_rec, m_result.path)) {
            m_result.outcome = LxrRecResult::RecFileFailed;
            return m_result;
        }
        show();
        m_result.outcome = LxrRecResult::Shown;
        return m_result;
    }

    // 2. A fresh run writes its own temporary file; an interrupted run's file goes first.
    RemoveRecoveryFile(m_partPath);
    // CreatRecData lays out RecDatas in the contact layout that updateData's insert expects.
    if (!m_dm.DBConnect(m_rec, m_partPath) || !m_dm.CreatRecData(m_rec, 2))
        return fail(LxrRecResult::RecFileFailed);

    // 3, 4. The account's chat and contact databases.
    m_source = AccountContactSource(m_in.backpath, m_in.kind, m_in.uid);
    // The chat database is required in every case; the contact database only when
    // AccountContactSource reports one.
    if (m_source.mmPath.isEmpty() || !m_dm.DBConnect(m_mm, m_source.mmPath))
        return fail(LxrRecResult::NoChatDb);
    if (m_source.contactDb) {
        if (!m_dm.DBConnect(m_contact, m_source.path))
            return fail(LxrRecResult::NoChatDb);
    } else {
        WriteLog(LogHint, kTag + QStringLiteral(" WDCBCT no file!"));
    }

    // 5. The contact table must exist (its name is compared ignoring case: the two
    // databases spell it differently).
    const int rootId = m_dm.GetDataI(source(),
                                     QStringLiteral("select rootpage from sqlite_master where type ='table' and "
                                                    "tbl_name = 'Friend' collate nocase"),
                                     {}, QStringLiteral("rootpage"));
    bool ok = true;
    // A missing table (rootpage 0 or below) is not a failure. Nothing is scanned, and the empty
    // file is still moved into place, so later runs only show it.
    if (rootId <= 0) {
        WriteLog(LogHint, kTag + QStringLiteral("[rootid] ") + QString::number(rootId));
    } else {
        // 6, 7.
        ok = contactRows() && sessionRows();
    }
    if (!ok || m_writeFailed || cancelled()) {
        if (m_writeFailed)
            WriteLog(LogFatal, kTag + QStringLiteral("the database could not be written; it is redone next time"));
        else
            WriteLog(LogHint, kTag + QStringLiteral("interrupted; it is redone next time"));
        return fail(LxrRecResult::Interrupted);
    }

    // 8. The finished file takes its name, then everything in it is shown.
    m_rec.close();
    // The old target is removed first because QFile::rename does not overwrite an existing file.
    QFile::remove(m_result.path);
    if (!QFile::rename(m_partPath, m_result.path)) {
        WriteLog(LogFatal, kTag + QStringLiteral("cannot move the database into place: ") + m_result.path);
        return fail(LxrRecResult::RecFileFailed);
    }
    // If reopening fails, the outcome is still Recovered with shown 0, and the finished file stays
    // for the next run.
    if (m_dm.DBConnect(m_rec, m_result.path))
        show();
    m_result.outcome = LxrRecResult::Recovered;
    return m_result;
}

// Chooses a logo in order: the backup's own copy of the picture (when backupCopyFirst), then the
// cache file named by the MD5 hex of the user name, then the default image. When the cache lacks
// the picture but the address is a web address, a download job is posted and the cache URL is
// returned before that file exists.
QString LxrRecRun::picture(const QString &userName, const QString &address, bool backupCopyFirst)
{
    const QString key = MD5Hex(userName);
    if (backupCopyFirst) {
        const QString shared = ContactPictureInBackup(m_in.backpath, m_in.kind, m_in.uid, key);
        if (!shared.isEmpty() && CheckBackupFile(shared, ReadCap::kPicture, nullptr, m_in.backpath))
            return FileUrl(shared);
    }
    const QString cache = SafeJoin(m_cacheFolder, key, PieceForm::Hex32);   // ContactPictureCache's file
    if (cache.isEmpty())
        return QStringLiteral("img/dpic.png");
    if (CheckBackupFile(cache, ReadCap::kPicture))
        return FileUrl(cache);
    // A link or FIFO under the cache file's name is never shown, and no download can
    // replace it (downloads do not write through such names).
    if (!IsWebAddress(address) || IsSpecialFile(cache))
        return QStringLiteral("img/dpic.png");
    // The stored address is the cache file the download fills, so later runs that only
    // show the database find the picture there.
    if (m_hooks.postDownload)
        m_hooks.postDownload(JoinJobArg({address, cache, userName, QStringLiteral("1")}));
    return FileUrl(cache);
}

// Reads the rows of the contact table that pass kTypeFilter, builds one Row from each and writes
// them all with a single updateData(1). The contact database keeps remark and head image as blobs,
// which its own readers decode. The chat database keeps a nickname plus a ConStrRes2 text, which
// is read by tags.
bool LxrRecRun::contactRows()
{
    // Created before any lookup, so the cache paths handed to download jobs lie in an existing
    // folder.
    MakeFolders(m_cacheFolder);
    DataSet ds;
    if (m_source.contactDb)
        m_dm.GetDs(m_contact,
                   QStringLiteral("select username,dbContactRemark,dbContactHeadImage,dbContactProfile,"
                                  "dbContactBrand,type from friend where ")
                       + kTypeFilter + QStringLiteral(" order by username desc"),
                   {}, ds);
    else
        m_dm.GetDs(m_mm,
                   QStringLiteral("select Friend.UsrName as username,nickname,ConStrRes2,type from Friend left join "
                                  "Friend_Ext on Friend.UsrName=Friend_Ext.UsrName where ")
                       + kTypeFilter + QStringLiteral(" order by Friend.UsrName desc"),
                   {}, ds);
    for (int i = 0; i < ds.recordCount(); ++i) {
        if (cancelled())
            return false;
        Row row;
        row.userName = ds.text(i, QStringLiteral("username"));
        if (isOwnAccount(row.userName))
            continue;
        QString address;
        if (m_source.contactDb) {
            const ContactRemark r = ReadContactRemark(ds.bytes(i, QStringLiteral("dbContactRemark")));
            row.displayName = r.nickname;
            row.alias = r.alias;
            address = ReadContactHeadImage(ds.bytes(i, QStringLiteral("dbContactHeadImage")));
        } else {
            const QString res = ds.text(i, QStringLiteral("ConStrRes2"));
            row.displayName = ds.text(i, QStringLiteral("nickname"));
            row.alias = GetTagText(res, QStringLiteral("<alias>"), QStringLiteral("</alias>"));
            address = GetTagText(res, QStringLiteral("<HeadImgUrl>"), QStringLiteral("</HeadImgUrl>"));
        }
        // The fallback order matters: an empty alias becomes the user name, and an empty display
        // name then becomes that alias. A row with user name "abc" and no remark data shows "abc"
        // in all three columns.
        if (row.alias.isEmpty())
            row.alias = row.userName;
        row.logo = picture(row.userName, address, true);
        if (row.displayName.isEmpty())
            row.displayName = row.alias;
        m_queue.push_back(std::move(row));
    }
    m_result.contactRows = int(m_queue.size());
    // An empty result set skips the write. A set whose only row was the own account still calls
    // updateData, which returns at once on the empty queue.
    return ds.isEmpty() || updateData(1);
}

// Lists the account's session files from the manifest of backup kind 2 or 1; any other kind gives
// no entries. Each readable file adds its partner unless the partner is the own account or already
// in the contact table.
bool LxrRecRun::sessionRows()
{
    QStringList entries;
    const QDir dir(m_in.backpath);
    if (m_in.kind == 2)
        m_dm.GetSessionlist(m_manifest, dir.filePath(QStringLiteral("Manifest.db")), m_in.uid, entries);
    else if (m_in.kind == 1)
        GetIOS9Sessionlist(dir.filePath(QStringLiteral("Manifest.mbdb")), m_in.uid, entries);
    // Case-insensitive order; stable, so entries that differ only in case keep the manifest's
    // order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });

    // The column is userName in the contact database and UsrName in the chat database; the user
    // name is bound as a parameter.
    const QString countSql = m_source.contactDb
        ? QStringLiteral("select count(*) as xx from friend where userName=?")
        : QStringLiteral("select count(*) as xx from Friend where UsrName=?");
    const QString docs = QStringLiteral("Documents/") + m_in.uid;
    int rows = 0;
    for (const QString &entry : std::as_const(entries)) {
        if (cancelled())
            return false;
        const QString path = BackupFilePath(m_in.backpath, kMessagingDomain, docs + entry, m_in.kind);
        // Only a regular file of at most kMaxSessionFileBytes inside the backup; a FIFO,
        // a device or a link elsewhere is skipped without waiting.
        QByteArray bytes;
        QString why;
        // A missing path is skipped silently unless it is a link. A dangling link goes on to
        // ReadBackupFile, so its refusal is logged.
        if (path.isEmpty() || (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()))
            continue;
        if (!ReadBackupFile(path, kMaxSessionFileBytes, bytes, &why, m_in.backpath)) {
            WriteLog(LogWarning, kTag + QStringLiteral("session file skipped: ") + entry + QStringLiteral(": ") + why);
            continue;
        }
        SessionHex hex(bytes);
        const QString address = SessionPicture(hex, {});
        const QString user = ReadSessionUser(hex);
        // Partners with an empty name or control bytes in it are dropped.
        if (user.isEmpty() || HasCtrlBytes(user) || isOwnAccount(user))
            continue;
        // A partner who is in the contact table (any type) is not listed again.
        if (m_dm.GetDataI(source(), countSql, {user.trimmed()}, QStringLiteral("xx")) >= 1)
            continue;
        const SessionNames names = ReadSessionNames(hex, user);
        Row row;
        // The lookup above used the trimmed name, but the row keeps the name as read.
        row.userName = user;
        row.alias = names.wid;
        // The display name falls back to the wid, while alias is the wid even when that is empty.
        row.displayName = names.displayName.isEmpty() ? names.wid : names.displayName;
        row.logo = picture(user, address, true);
        m_queue.push_back(std::move(row));
        ++rows;
    }
    m_result.sessionRows = rows;
    // With no session files this returns true without calling updateData, so no step-2 progress
    // text appears.
    return entries.isEmpty() || updateData(2);
}

// Writes every queued row through WriteRecRows; n only chooses the progress text. The queue is
// cleared whether or not the write worked, and a failure is latched in m_writeFailed so that run()
// discards the file.
bool LxrRecRun::updateData(int n)
{
    progress(RecWriteText(n));
    // An empty queue writes nothing but still reports an earlier failure.
    if (m_queue.empty())
        return !m_writeFailed;
    const auto rowParams = [this](qsizetype i) {
        const Row &row = m_queue[size_t(i)];
        return QVariantList{row.displayName, MD5Hex(row.userName), row.userName, row.alias, row.logo};
    };
    const bool ok = WriteRecRows(m_rec, QStringLiteral("[RWXlxr]"),
                                 QStringLiteral("insert into RecDatas(userName,uin,yid,alis,logo) values(?,?,?,?,?)"),
                                 qsizetype(m_queue.size()), rowParams);
    m_queue.clear();
    if (!ok)
        m_writeFailed = true;
    return ok;
}

// Reads RecDatas newest id first, skips the own account and passes addWeLXR calls to pageCalls in
// groups of kPageCallBatch joined by ";". For example, 450 rows give groups of 200, 200 and 50. It
// closes m_rec at the end.
void LxrRecRun::show()
{
    DataSet ds;
    m_dm.GetDs(m_rec, QStringLiteral("select * from recdatas order by id desc"), {}, ds);
    QStringList batch;
    auto flush = [&] {
        if (!batch.isEmpty() && m_hooks.pageCalls)
            m_hooks.pageCalls(batch.join(QLatin1Char(';')));
        batch.clear();
    };
    int shown = 0;
    for (int i = 0; i < ds.recordCount(); ++i) {
        // A database written before the account was left out may still hold it.
        if (isOwnAccount(ds.text(i, QStringLiteral("yid"))))
            continue;
        ++shown;
        batch << AddWeLxrCall(ds.text(i, QStringLiteral("uin")), ds.text(i, QStringLiteral("yid")),
                              ds.text(i, QStringLiteral("alis")), ds.text(i, QStringLiteral("userName")),
                              ds.text(i, QStringLiteral("logo")));
        if (batch.size() >= kPageCallBatch)
            flush();
    }
    flush();
    m_result.shown = shown;
    m_rec.close();
}

} // namespace

// Every argument is quoted by JsString; only the name is first passed through PageText and
// URL-encoded. The argument order is uin, yid, alias, name, logo.
QString AddWeLxrCall(const QString &uin, const QString &yid, const QString &alias, const QString &name,
                     const QString &logo)
{
    return QStringLiteral("addWeLXR(") + JsString(uin) + QStringLiteral(" , ") + JsString(yid) + QStringLiteral(" , ")
        + JsString(alias) + QStringLiteral(" , ") + JsString(UrlEncode(PageText(name))) + QStringLiteral(" ,")
        + JsString(logo) + QStringLiteral(" )");
}

// Uses the given module or else the global DM; with neither it returns a default result whose
// outcome is BadInput.
LxrRecResult LxrRecData(const LxrRecInput &input, const LxrRecHooks &hooks, TDM *dm)
{
    TDM *module = dm ? dm : DM;
    if (!module) {
        WriteLog(LogError, kTag + QStringLiteral("no database module"));
        return {};
    }
    LxrRecHooks h = hooks;
    if (!h.progressText) {
        // The default hook blocks the worker until the UI thread has set the label, and does
        // nothing when no busy window exists.
        h.progressText = [](const QString &text) {
            RunOnUiThreadAndWait([text] {
                if (TMsgForm *busy = BusyForm())
                    busy->MlSkinLabel2->setText(text);
            });
        };
    }
    LxrRecRun run(input, h, *module);
    return run.run();
}
