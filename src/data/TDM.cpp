/*
 * Wraps the raw DbConnection calls with the module's reporting: each failure may be written to the
 * log and may be shown through the error-box hook that SetErrorBoxHook installs. The hook and the
 * contact-database mark are shared by all threads and guarded by m_lock. GetUIDlist and
 * GetSessionlist open, query and close a connection under one Hold, gather their failures, and
 * report them only once the Hold is released. ShowErrorBox picks how to reach the interface thread
 * from the calling thread and whether it holds a connection.
 */
#include "data/TDM.h"

#include "common/Log.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "data/ContactBlob.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QWidget>

// ~TDM resets this only while it still points at the object being destroyed.
TDM *DM = nullptr;

namespace {

const QString kErrorTitle = QStringLiteral("错误!");
const QString kErrorButton = QStringLiteral("知道了");
const QString kFeedbackLead = QStringLiteral("以下为错误信息，您可以截图进行反馈：");
constexpr int kRedStyle = 1;

// Two line breaks between the lead text and the error (the box is a Qt label).
const QString kTwoBreaks = QStringLiteral("\n\n");


// Recovery table layouts: part of the file format (other code inserts and reads
// by column name), so the statements stay exactly as they are.
const QString kRecDatasMessages = QStringLiteral(
    "create table if not exists RecDatas(TableVer INT4 DEFAULT 1, MesLocalID INTEGER ,MesSvrID INTEGER DEFAULT 0 , "
    "CreateTime INTEGER DEFAULT 0, Message TEXT , Status INTEGER DEFAULT 0 , ImgStatus INTEGER DEFAULT 0 , "
    "Type INTEGER , Des INTEGER ,ID INTEGER PRIMARY KEY AUTOINCREMENT ,uin char(32),UName text,preview TEXT,"
    "dec INTEGER DEFAULT 0,rkind INTEGER DEFAULT 0,mkey char(32),wid char(32),sname text,logo text)");
// Mode 2 of CreatRecData; the message layout above is mode 1. Both create a table named RecDatas,
// so "if not exists" keeps whichever layout a work database got first.
const QString kRecDatasContacts = QStringLiteral(
    "create table if not exists RecDatas(ID INTEGER PRIMARY KEY AUTOINCREMENT ,uin char(32),userName text,"
    "bName text,alis TEXT,yid TEXT,signs TEXT,dec INTEGER DEFAULT 0,logo text)");

// A substring match on SQLite's error text; GetDs and GetData use it to keep a missing table out
// of the log (it can still be shown when showErr is set).
bool isNoSuchTable(const QString &error)
{
    return error.contains(QLatin1String("no such table"));
}

// An account folder name: 32 hexadecimal digits.
bool isAccountId(const QString &id)
{
    return IsSafePiece(id, PieceForm::Hex32);
}


QString connectLogText(const DbConnection &c, const QString &error)
{
    // For example "[DataM][DBConnect][UniMM]" followed by the error text of open.
    return QStringLiteral("[DataM][DBConnect][") + c.name() + QStringLiteral("]") + error;
}

} // namespace

TDM::TDM()
{
    WriteLog(LogHint, QStringLiteral("[DataM][DataModuleCreate]sucess"));
}

TDM::~TDM()
{
    if (DM == this)
        DM = nullptr;
}

DbConnection *TDM::connection(const QString &name)
{
    // Linear search over the twelve member connections by exact name; an unknown name gives
    // nullptr.
    for (DbConnection *c : {&UniManifest, &UniMM, &UniContact, &UniRec, &UniFSDB, &UniSMS, &UniphoneAddr,
                            &UniPerInfo, &UniCallHis, &UniMemo, &UniMemoNew, &UniSession}) {
        if (c->name() == name)
            return c;
    }
    return nullptr;
}

void TDM::SetErrorBoxHook(ErrorBoxHook hook)
{
    // m_lock guards the hook and the mark because reports may come from any thread.
    QMutexLocker lock(&m_lock);
    m_boxHook = std::move(hook);
}

void TDM::SetContactDbMark(const QString &mark)
{
    QMutexLocker lock(&m_lock);
    m_contactDbMark = mark;
}

QString TDM::ContactDbMark() const
{
    QMutexLocker lock(&m_lock);
    return m_contactDbMark;
}

void TDM::ShowErrorBox(QWidget *AOwner, const QString &text)
{
    // Copied under the lock and called outside it, so no thread keeps m_lock while a box is open
    // or while it waits for the interface thread.
    ErrorBoxHook hook;
    {
        QMutexLocker lock(&m_lock);
        hook = m_boxHook;
    }
    // Without a hook, failures are only logged.
    if (!hook)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    const bool holding = DbConnection::HeldByThisThread();
    // Called directly when there is no application object, or on the interface thread outside any
    // Hold. On the interface thread inside a Hold the box is queued and shown later.
    if (!app || (QThread::currentThread() == app->thread() && !holding)) {
        hook(kErrorTitle, text, kErrorButton, AOwner, kRedStyle);
        return;
    }
    // The owner may be destroyed before the queued call runs; data() then passes nullptr to the
    // hook.
    QPointer<QWidget> owner(AOwner);
    auto show = [hook, owner, text] { hook(kErrorTitle, text, kErrorButton, owner.data(), kRedStyle); };
    // A thread that holds a connection must not wait for the interface thread,
    // which may itself be waiting for that connection: the box is queued instead.
    QMetaObject::invokeMethod(app, show, holding ? Qt::QueuedConnection : Qt::BlockingQueuedConnection);
}

// The log and box texts are separate so that the box can carry the lead line.
void TDM::report(const QString &logText, bool log, bool show, QWidget *owner, const QString &boxText)
{
    if (log)
        WriteLog(LogError, logText);
    if (show)
        ShowErrorBox(owner, boxText);
}

// Every connect failure is logged; the box, with the lead text and two breaks before it, appears
// only when showErr is set.
bool TDM::DBConnect(DbConnection &UniC, const QString &DBPath, QWidget *AOwner, bool showErr)
{
    QString error;
    if (UniC.open(DBPath, &error))
        return true;
    const QString text = connectLogText(UniC, error);
    report(text, true, showErr, AOwner, kFeedbackLead + kTwoBreaks + text);
    return false;
}

bool TDM::GetDs(DbConnection &UniC, const QString &asql, const QVariantList &params, DataSet &jq1,
                QWidget *AOwner, bool showErr)
{
    QString error;
    const auto r = UniC.query(asql, params, &jq1, &error);
    if (r == DbConnection::Result::Ok)
        return true;
    // NotConnected returns false without logging or showing anything.
    if (r == DbConnection::Result::Failed) {
        const QString text = QStringLiteral("[DataM][GetDs]") + error;
        report(text, !isNoSuchTable(error), showErr, AOwner, text);
    }
    return false;
}

bool TDM::ExeDs(DbConnection &UniC, const QString &asql, const QVariantList &params, QWidget *AOwner,
                bool showErr)
{
    QString error;
    const auto r = UniC.execute(asql, params, &error);
    if (r == DbConnection::Result::Ok)
        return true;
    // Unlike GetDs, every failure is logged, a missing table included.
    if (r == DbConnection::Result::Failed) {
        const QString text = QStringLiteral("[DataM][ExeDs]") + error;
        report(text, true, showErr, AOwner, text);
    }
    return false;
}

// The value of fieldname in the first row. Not connected gives "" silently; a result without that
// field is reported like a failed query.
QString TDM::GetData(DbConnection &UniC, const QString &asql, const QVariantList &params,
                     const QString &fieldname, QWidget *AOwner, bool showErr)
{
    DataSet ds;
    QString error;
    const auto r = UniC.query(asql, params, &ds, &error);
    if (r == DbConnection::Result::NotConnected)
        return {};
    if (r == DbConnection::Result::Ok) {
        if (ds.hasField(fieldname))
            return ds.text(0, fieldname);
        error = QStringLiteral("Field '%1' not found").arg(fieldname);
    }
    const QString text = QStringLiteral("[DataM][GetData]") + error;
    report(text, !isNoSuchTable(error), showErr, AOwner, text);
    return {};
}

int TDM::GetDataI(DbConnection &UniC, const QString &asql, const QVariantList &params,
                  const QString &fieldname, QWidget *AOwner, bool showErr)
{
    bool ok = false;
    // Base-10 parse: "12" gives 12, while "", "abc" and "1.5" all give 0, the same value a failure
    // returns.
    const int v = GetData(UniC, asql, params, fieldname, AOwner, showErr).toInt(&ok, 10);
    return ok ? v : 0;
}

bool TDM::CreatRecData(DbConnection &UniC, int mode)
{
    // Mode 1 picks the message layout, mode 2 the contact layout; any other mode returns false
    // before anything is run.
    const QString *sql = mode == 1 ? &kRecDatasMessages : mode == 2 ? &kRecDatasContacts : nullptr;
    if (!sql)
        return false;
    QString error;
    const auto r = UniC.execute(*sql, {}, &error);
    // NotConnected returns false without a log line.
    if (r == DbConnection::Result::Failed)
        WriteLog(LogError, QStringLiteral("[DataM][CreatRecData][%1]").arg(mode) + error);
    return r == DbConnection::Result::Ok;
}

bool TDM::GetUIDlist(DbConnection &UniC, const QString &DBPath, QStringList &uidlist, QWidget *AOwner)
{
    QString connectError, queryError;
    QStringList refused;
    bool connectedOk = false, added = false;
    {
        // Connect, read and close as one sequence; failures are reported after
        // the connection is released.
        auto held = UniC.hold();
        connectedOk = UniC.open(DBPath, &connectError);
        if (connectedOk) {
            DataSet ds;
            // 42 characters: "Documents/" (10) plus a 32-character folder name.
            const auto r = UniC.query(QStringLiteral("select * from Files where flags=2 and "
                                                     "domain='AppDomain-com.tencent.xin' and length(relativePath)=42"),
                                      {}, &ds, &queryError);
            if (r == DbConnection::Result::Ok) {
                for (int i = 0; i < ds.recordCount(); ++i) {
                    const QStringList parts = ds.text(i, QStringLiteral("relativePath")).split(QLatin1Char('/'));
                    // Rows outside "Documents/" are skipped without a log line.
                    if (parts.size() < 2 || parts.at(0) != QLatin1String("Documents"))
                        continue;
                    const QString &id = parts.at(1);
                    if (id == QLatin1String("00000000000000000000000000000000"))
                        continue;
                    if (!isAccountId(id)) {
                        // Collected here and logged only after the Hold is released.
                        refused << id;
                        continue;
                    }
                    uidlist << id;
                    added = true;
                }
            }
            UniC.close();
        }
    }
    // A connect failure is logged but never shown here.
    if (!connectedOk) {
        report(connectLogText(UniC, connectError), true, false, AOwner, {});
        return false;
    }
    for (const QString &id : std::as_const(refused))
        WriteLog(LogWarning, QStringLiteral("[DataM][GetUIDlist]refused account folder: ") + id);
    // A failed query returns false even if nothing was added; the error is logged only.
    if (!queryError.isEmpty()) {
        WriteLog(LogError, QStringLiteral("[DataM][GetUIDlist]") + queryError);
        return false;
    }
    // True only when at least one id was appended; uidlist is extended, never cleared.
    return added;
}

bool TDM::GetSessionlist(DbConnection &UniC, const QString &DBPath, const QString &uidds, QStringList &uidlist,
                         QWidget *AOwner, bool showErr)
{
    // The account id becomes part of a LIKE pattern: only the account-folder
    // form is accepted, so it can hold no wildcard.
    if (!isAccountId(uidds)) {
        WriteLog(LogWarning, QStringLiteral("[DataM][GetSessionlist]refused account id: ") + uidds);
        return false;
    }
    QString connectError, queryError;
    bool connectedOk = false, added = false;
    {
        auto held = UniC.hold();
        connectedOk = UniC.open(DBPath, &connectError);
        if (connectedOk) {
            DataSet ds;
            const auto r = UniC.query(
                QStringLiteral("select * from files where domain='AppDomain-com.tencent.xin' and "
                               "length(relativePath)=89 and  relativePath like ? and flags=1"),
                {QStringLiteral("Documents/") + uidds + QStringLiteral("/session/data/%")}, &ds, &queryError);
            if (r == DbConnection::Result::Ok) {
                for (int i = 0; i < ds.recordCount(); ++i) {
                    // mid(42) drops "Documents/" and the 32-character id, so each entry starts at
                    // the slash before "session".
                    uidlist << ds.text(i, QStringLiteral("relativePath")).mid(42);
                    added = true;
                }
            }
            UniC.close();
        }
    }
    // Unlike GetUIDlist, a connect failure here is always shown, whatever showErr says.
    if (!connectedOk) {
        const QString text = connectLogText(UniC, connectError);
        report(text, true, true, AOwner, kFeedbackLead + kTwoBreaks + text);
        return false;
    }
    if (!queryError.isEmpty()) {
        report(QStringLiteral("[DataM][GetSessionlist]") + queryError, true, showErr, AOwner,
               kFeedbackLead + kTwoBreaks + queryError);
        return false;
    }
    return added;
}

QString TDM::GetPerInfo(const QString &yID, int mode)
{
    if (mode < 1 || mode > 3)
        return {};
    // The first '|' field of the mark, trimmed, selects the layout: " 1 |x" reads the friend table
    // of the contact database, while "" or "0" reads Friend joined with Friend_Ext.
    const bool contactDb = ContactDbMark().section(QLatin1Char('|'), 0, 0).trimmed() == QLatin1String("1");
    const QString sql = contactDb
        ? QStringLiteral("select dbContactRemark,dbContactHeadImage,dbContactProfile,dbContactBrand,type from friend "
                         "where username=?")
        : QStringLiteral("select nickname,sex,ConRemark,ConStrRes2,type from Friend left join Friend_Ext on "
                         "Friend.UsrName=Friend_Ext.UsrName where Friend.UsrName=?");
    DataSet ds;
    // An unknown id (no row) gives "", just as a failed query does.
    if (!GetDs(UniPerInfo, sql, {yID}, ds) || ds.isEmpty())
        return {};

    // Mode 2 returns the head image: from the ConStrRes2 text between the HeadImgUrl tags, or read
    // from the contact blob.
    if (mode == 2) {
        if (!contactDb)
            return GetTagText(ds.text(0, QStringLiteral("ConStrRes2")), QStringLiteral("<HeadImgUrl>"),
                              QStringLiteral("</HeadImgUrl>"));
        return ReadContactHeadImage(ds.bytes(0, QStringLiteral("dbContactHeadImage")));
    }

    QString nickname, remark;
    if (contactDb) {
        // The remark comes from the third field, as this lookup has always read it (the
        // contact lists take the second field as remark and the third as alias).
        const ContactRemark fields = ReadContactRemark(ds.bytes(0, QStringLiteral("dbContactRemark")));
        nickname = fields.nickname;
        remark = fields.alias;
    } else {
        nickname = ds.text(0, QStringLiteral("nickname"));
        remark = ds.text(0, QStringLiteral("ConRemark"));
    }
    // Remark first, then nickname; only mode 1 falls back to the id itself, so mode 3 gives ""
    // when both are empty.
    if (!remark.isEmpty())
        return remark;
    if (!nickname.isEmpty())
        return nickname;
    return mode == 1 ? yID : QString();
}
