#include "messaging/chat/ChatPages.h"
#include "messaging/accounts/ChatRowQueries.h"

#include "common/DateUtils.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/PageBridge.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "common/WorkFolder.h"
#include "data/BackupNaming.h"
#include "data/DataSet.h"
#include "data/SqlNames.h"
#include "data/TDM.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/chat/ChatRender.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QStringBuilder>
#include <QWaitCondition>
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace {

const QString kUnknownPrefix = QStringLiteral("UnKnow_");
const QString kUnknownChatUid = QStringLiteral("UnKnow");
const QString kDeconPrefix = QStringLiteral("decon#");

// ---- Queries ---------------------------------------------------------------------------
//
// Values reach SQL as numbered parameters: ?1 is the recovered rows' uin (the chat key,
// or the numeric uin of an unknown group), ?2 the filter value (unix seconds, or the
// keyword wrapped in "%"). "%1" is the checked, quoted chat table. The filter
// placeholders are replaced by the conditions of the chat's filter (or nothing).

using chatrows::kAndPlaceholder;
using chatrows::kBothTail;
using chatrows::kLiveOrder;
using chatrows::kLiveRows;
using chatrows::kLiveRowsByRowid;
using chatrows::kRecoveredRows;
using chatrows::kRecoveredRowsByRowid;
using chatrows::kUnknownGroupRows;
using chatrows::kWherePlaceholder;

const QString kLiveCount = QStringLiteral("select count(*) as ct from %1 <@str_where>");
const QString kRecoveredCount = QStringLiteral("select count(*) as ct from RecDatas where uin=?1 <@str_and>");

const QString kAttach = QStringLiteral("ATTACH DATABASE ? AS recdb");

// The sort keys of the rows the chat's query selects, under the same conditions:
// source (0 the chat table, 1 the recovered rows), rowid, TableVer, CreateTime,
// MesLocalID. The state-2 query unites both.
const QString kLiveKeys =
    QStringLiteral("select 0 as src,rowid as rid,TableVer as tbv,CreateTime as ct,MesLocalID as mid from %1 <@str_where>");
const QString kRecoveredKeys = QStringLiteral(
    "select 1 as src,rowid as rid,TableVer as tbv,CreateTime as ct,MesLocalID as mid from RecDatas where uin=?1 "
    "<@str_and>");

// ---- Recovery notes (markup of our own, shown with showrecnote) ------------------------

const QString kNoteLive = QStringLiteral(
    "<div class=\"recnote\"><span><strong>数据没有恢复？</strong><br/>请在左侧列表找找“未知联系人”开头的删除数据，"
    "里面可能会有你需要恢复的数据！</span><hr class=\"style-two\"></div>");
const QString kNoteRecovered = QStringLiteral(
    "<div class=\"recnote\"><span><strong>恢复的数据不对或者不全？</strong><br/>请在左侧列表找找“未知联系人”开头的"
    "删除数据，里面可能会有你需要恢复的数据！</span><hr class=\"style-two\"></div>");
const QString kNoteUnknown = QStringLiteral(
    "<div class=\"recnote\"><span><strong>什么是未知联系人？</strong><br/>未知联系人是数据恢复引擎增强描出的删除数据，"
    "这种数据和联系人的关系已经断裂。<br/>一般删除很久的数据都可以在这里找到，您可以使用右上角搜索功能仔细找找！</span>"
    "<hr class=\"style-two\"></div>");
const QString kNoteBoth = QStringLiteral(
    "<div class=\"recnote\"><hr class=\"style-two\"><span><strong>如果恢复出的消息不正确或者与已有消息重复怎么办？"
    "</strong><br/>请在左侧列表找找“未知联系人”开头的删除数据，里面可能会有你需要恢复的数据！</span></div>");

// The offset from UTC at which a picked date became the date filter's seconds.
constexpr int kPickedDateOffsetSecs = 8 * 3600;

// The conditions, tip and bound value of one filter text.
struct Filter
{
    bool active = false;  // a date or keyword filter
    QString where;        // replaces "<@str_where>"
    QString andCond;      // replaces "<@str_and>"
    QVariant value;       // ?2
    QString tip;          // MsgTipLabel text, "" hides the tip bar
    QString fiteTime;     // the filter as the window keeps it
};

Filter ReadFilter(const QString &filter)
{
    Filter f;
    const QString rest = filter.mid(1);
    if (filter.startsWith(QLatin1Char('1'))) {
        f.active = true;
        f.where = QStringLiteral("where CreateTime>?2");
        f.andCond = QStringLiteral("and CreateTime>?2");
        bool ok = false;
        const qint64 secs = rest.toLongLong(&ok);
        // A value that is no number compares as text: above every number, so no row.
        f.value = ok ? QVariant(secs) : QVariant(rest);
        // The day the user picked, on any machine (the zone the window made the seconds in).
        const QString day = DateFilterDay(filter).toString(QStringLiteral("yyyy-MM-dd"));
        f.tip = QStringLiteral("以下为 \"") + day + QStringLiteral("\" 日之后的聊天记录，取消筛选请点击右侧 X");
        f.fiteTime = filter;
    } else if (filter.startsWith(QLatin1Char('2'))) {
        f.active = true;
        f.where = QStringLiteral("where message like ?2");
        f.andCond = QStringLiteral("and message like ?2");
        // The keyword as typed; "%" and "_" in it keep their LIKE meaning.
        f.value = QString(QLatin1Char('%') + rest + QLatin1Char('%'));
        f.tip = QStringLiteral("以下为包含关键字 \"") + rest + QStringLiteral("\" 的聊天记录，取消筛选请点击右侧 X");
        f.fiteTime = filter;
    } else {
        f.fiteTime = QStringLiteral("0");
    }
    return f;
}

QString ApplyFilter(QString sql, const Filter &f)
{
    sql.replace(kWherePlaceholder, f.where, Qt::CaseInsensitive);
    sql.replace(kAndPlaceholder, f.andCond, Qt::CaseInsensitive);
    return sql;
}

// The parameters a statement takes: as many of (uin, filter value) as its highest
// numbered parameter asks for.
QVariantList ParamsFor(const QString &sql, const ChatKey &key, const Filter &f)
{
    const QVariant uin = key.state == ChatState::UnknownGroup ? key.uin : key.chatUid;
    if (sql.contains(QLatin1String("?2")))
        return {uin, f.value};
    if (sql.contains(QLatin1String("?1")))
        return {uin};
    return {};
}

bool UsesRecoveredRows(ChatState s)
{
    return s != ChatState::Live;
}

bool UsesLiveRows(ChatState s)
{
    return s == ChatState::Live || s == ChatState::Both;
}

// The chat's query (ChatSql) with the filter in place; "" when the chat table name is refused.
QString BuildChatSql(const ChatKey &key, const QString &table, const Filter &f)
{
    QString sql;
    switch (key.state) {
    case ChatState::UnknownGroup: sql = kUnknownGroupRows; break;
    case ChatState::Live: sql = kLiveRows.arg(table) + kLiveOrder; break;
    case ChatState::Both: sql = QStringLiteral("select * from (") + kLiveRows.arg(table) + kBothTail; break;
    case ChatState::Recovered: sql = kRecoveredRows; break;
    }
    return ApplyFilter(sql, f);
}

// Counts the rows of one part of the chat; -1 when the count query fails.
qint64 CountRows(TDM &dm, const QString &sqlTemplate, const ChatKey &key, const Filter &f)
{
    const QString sql = ApplyFilter(sqlTemplate, f);
    DataSet ds;
    if (!dm.GetDs(dm.UniMM, sql, ParamsFor(sql, key, f), ds) || ds.isEmpty())
        return -1;
    return ds.value(0, QStringLiteral("ct")).toLongLong();
}

struct Counts
{
    bool ok = true;
    qint64 live = 0;
    qint64 recovered = 0;
    qint64 total() const { return live + recovered; }
};

Counts CountChat(TDM &dm, const ChatKey &key, const QString &table, const Filter &f)
{
    Counts c;
    if (UsesLiveRows(key.state)) {
        c.live = CountRows(dm, kLiveCount.arg(table), key, f);
        c.ok = c.ok && c.live >= 0;
    }
    if (c.ok && UsesRecoveredRows(key.state)) {
        c.recovered = CountRows(dm, kRecoveredCount, key, f);
        c.ok = c.ok && c.recovered >= 0;
    }
    return c;
}

// ---- Row order -------------------------------------------------------------------------
//
// The chat's query orders its rows by CreateTime (live rows of state 1 then by
// MesLocalID; state 2 puts the higher TableVer first, so recovered rows lead), and
// SQLite hands rows that tie in every ordering term on in the order it reads them:
// by rowid, and in state 2 the chat table's rows before the recovered ones. The row
// order below spells out those tie-breaks, so it is the query's order row for row
// and the pages hold exactly the rows that limit/offset gave them.

struct RowKey
{
    qint64 tbv, ct, mid, rid;
    ChatRowOrder::Source src;
};

// The order's terms after the key columns, as SQL (for keys that are not all integers).
QString OrderTerms(ChatState s)
{
    switch (s) {
    case ChatState::Live: return QStringLiteral("ct asc,mid asc,rid asc");
    case ChatState::Both: return QStringLiteral("tbv desc,ct asc,src asc,rid asc");
    case ChatState::UnknownGroup:
    case ChatState::Recovered: break;
    }
    return QStringLiteral("ct asc,rid asc");
}

bool KeyLess(ChatState s, const RowKey &a, const RowKey &b)
{
    if (s == ChatState::Both && a.tbv != b.tbv)
        return a.tbv > b.tbv;
    if (a.ct != b.ct)
        return a.ct < b.ct;
    if (s == ChatState::Live && a.mid != b.mid)
        return a.mid < b.mid;
    if (s == ChatState::Both && a.src != b.src)
        return a.src < b.src;
    return a.rid < b.rid;
}

// Asked now and then while the keys are read; true stops the read (the order is
// then not built). Empty: never stops.
using StopReading = std::function<bool()>;
// Rows read between two stop checks.
constexpr int kStopCheckRows = 4096;

// The keys of one row source, read in the order SQLite hands them on.
struct SourceScan
{
    std::vector<qint64> rowids; // without keepKeys
    std::vector<RowKey> keys;   // with keepKeys
    bool integers = true;       // every key term was an integer
    bool sorted = true;         // the rows came in page order
    bool stopped = false;       // the stop check ended the read
    qint64 minTbv = std::numeric_limits<qint64>::max();
    qint64 maxTbv = std::numeric_limits<qint64>::min();
};

// Scans one source. Without keepKeys it stops at the first row out of page order
// (the caller then reads the keys); rows almost always come by rowid, which is
// their time order, so only rowids are kept.
bool ScanSource(DbConnection &db, const QString &sql, const QVariantList &params, ChatState state,
                ChatRowOrder::Source src, bool keepKeys, const StopReading &stop, SourceScan &out)
{
    const bool needTbv = state == ChatState::Both;
    const bool needMid = state == ChatState::Live;
    RowKey prev{};
    bool first = true;
    int sinceCheck = 0;
    QString error;
    const auto r = db.forEachRow(sql, params, [&](const DbConnection::RowView &row) {
        if (stop && ++sinceCheck == kStopCheckRows) {
            sinceCheck = 0;
            if (stop()) {
                out.stopped = true;
                return false;
            }
        }
        if (!row.isInteger(3) || (needTbv && !row.isInteger(2)) || (needMid && !row.isInteger(4))) {
            out.integers = false;
            return false;
        }
        const RowKey k{row.integer(2), row.integer(3), row.integer(4), row.integer(1), src};
        if (!first && KeyLess(state, k, prev)) {
            out.sorted = false;
            if (!keepKeys)
                return false;
        }
        first = false;
        prev = k;
        out.minTbv = std::min(out.minTbv, k.tbv);
        out.maxTbv = std::max(out.maxTbv, k.tbv);
        if (keepKeys)
            out.keys.push_back(k);
        else
            out.rowids.push_back(k.rid);
        return true;
    }, &error);
    return r == DbConnection::Result::Ok && !out.stopped;
}

// Every row of the chat in page order; nullptr when the keys cannot be read (the
// pages then skip rows with offset, as the query alone would) or stop ended the read.
std::shared_ptr<ChatRowOrder> BuildRowOrder(DbConnection &db, const ChatKey &key, const QString &table,
                                            const Filter &f, const QString &descriptor, const StopReading &stop = {})
{
    // The sources in the order they lead in state 2 (recovered rows, TableVer 99, first).
    QList<QPair<ChatRowOrder::Source, QString>> sources;
    if (UsesRecoveredRows(key.state))
        sources.append({ChatRowOrder::Recovered, ApplyFilter(kRecoveredKeys, f)});
    if (UsesLiveRows(key.state))
        sources.append({ChatRowOrder::Live, ApplyFilter(kLiveKeys.arg(table), f)});

    auto order = std::make_shared<ChatRowOrder>();
    order->descriptor = descriptor;
    order->filter = f.fiteTime;
    const auto append = [&order](const std::vector<qint64> &rowids, ChatRowOrder::Source src) {
        order->rowids.insert(order->rowids.end(), rowids.begin(), rowids.end());
        order->sources.insert(order->sources.end(), rowids.size(), src);
    };

    // Usually each source comes in page order and, in state 2, every recovered row
    // has a higher TableVer than every live row: the order is the scans one after
    // the other.
    QList<SourceScan> scans(sources.size());
    bool inOrder = true;
    for (int i = 0; i < sources.size() && inOrder; ++i) {
        const QString &sql = sources.at(i).second;
        if (!ScanSource(db, sql, ParamsFor(sql, key, f), key.state, sources.at(i).first, false, stop, scans[i]))
            return nullptr;
        inOrder = scans.at(i).integers && scans.at(i).sorted;
    }
    if (inOrder && scans.size() == 2 && !scans.at(0).rowids.empty() && !scans.at(1).rowids.empty())
        inOrder = scans.at(0).minTbv > scans.at(1).maxTbv;
    if (inOrder) {
        for (int i = 0; i < sources.size(); ++i)
            append(scans.at(i).rowids, sources.at(i).first);
        order->recovered = UsesRecoveredRows(key.state) ? qint64(scans.at(0).rowids.size()) : 0;
        return order;
    }

    // Otherwise integer keys are sorted here, and any other value (null, text, real)
    // lets SQLite sort.
    std::vector<RowKey> keys;
    bool integers = true;
    for (int i = 0; i < sources.size() && integers; ++i) {
        SourceScan scan;
        const QString &sql = sources.at(i).second;
        if (!ScanSource(db, sql, ParamsFor(sql, key, f), key.state, sources.at(i).first, true, stop, scan))
            return nullptr;
        integers = scan.integers;
        keys.insert(keys.end(), scan.keys.begin(), scan.keys.end());
    }
    if (integers) {
        std::sort(keys.begin(), keys.end(), [s = key.state](const RowKey &a, const RowKey &b) { return KeyLess(s, a, b); });
        order->rowids.reserve(keys.size());
        order->sources.reserve(keys.size());
        for (const RowKey &k : keys) {
            order->rowids.push_back(k.rid);
            order->sources.push_back(k.src);
        }
    } else {
        QStringList parts;
        for (const auto &source : std::as_const(sources))
            parts << source.second;
        const QString sql = parts.join(QStringLiteral(" UNION ALL "));
        const QString sorted =
            QStringLiteral("select src,rid from (") + sql + QStringLiteral(") order by ") + OrderTerms(key.state);
        QString error;
        bool stopped = false;
        int sinceCheck = 0;
        const auto r = db.forEachRow(sorted, ParamsFor(sorted, key, f), [&](const DbConnection::RowView &row) {
            if (stop && ++sinceCheck == kStopCheckRows) {
                sinceCheck = 0;
                stopped = stop();
                if (stopped)
                    return false;
            }
            order->rowids.push_back(row.integer(1));
            order->sources.push_back(row.integer(0) == 0 ? ChatRowOrder::Live : ChatRowOrder::Recovered);
            return true;
        }, &error);
        if (r != DbConnection::Result::Ok || stopped)
            return nullptr;
    }
    order->recovered = std::count(order->sources.begin(), order->sources.end(), ChatRowOrder::Recovered);
    return order;
}

// ---- Row order read on a worker ---------------------------------------------------------
//
// When a chat or a filter opens, its first page is read straight away and the order
// of all its rows is read on a worker meanwhile, with a read-only connection of its
// own (the chat connection stays with the interface thread). The builder keeps that
// connection open from read to read, so the schema of a chat database with thousands
// of chat tables is read once per window and not once per chat. The worker hands the
// order over with a queued call to the inbox below, into the load that the paging
// state holds. The interface thread takes it at the next page change:
//  - it arrived: it is used when it was built for the chat and filter on screen;
//  - the worker is reading it: the page waits for the rest of that read, then takes
//    the queued call at once (only the inbox's calls are delivered, nothing else);
//  - the worker has not started (a busy pool): the page reads the order itself, as
//    it would without a worker, and the worker, when it starts, does nothing.
// A new chat or filter, a new account or a closed window drops the load; the
// worker notices at its next stop check and ends without handing anything over.

QObject *RowOrderInbox()
{
    // Lives on the interface thread until the application ends; only row orders are
    // delivered to it.
    static QPointer<QObject> inbox;
    if (!inbox)
        inbox = new QObject(QCoreApplication::instance());
    return inbox;
}

} // namespace

struct ChatRowOrderDb
{
    QMutex inUse; // held by the read that uses conn
    DbConnection conn{QStringLiteral("ChatRowOrder"), DbConnection::Access::Evidence};
};

struct ChatRowOrderLoad
{
    enum Phase { Queued, Reading, Handed, Dropped };
    QMutex lock;
    QWaitCondition handed;
    Phase phase = Queued; // guarded by lock
    // Interface thread only: set by the worker's queued call.
    bool arrived = false;
    std::shared_ptr<const ChatRowOrder> order; // null when the read failed
};

namespace {

// What the worker needs to read one chat's row order; copied to it.
struct RowOrderRead
{
    std::weak_ptr<ChatRowOrderLoad> load;
    QObject *inbox = nullptr;
    std::shared_ptr<ChatRowOrderDb> db; // the builder's kept connection
    QString chatDb;   // the account's chat database (evidence)
    QString recPath;  // the recovery database to attach, "" for none
    ChatKey key;
    QString table;
    Filter filter;
    QString descriptor;
};

// Worker: reads the order and hands it to the load (nothing when the load was
// dropped or the interface thread took the read over).
void ReadRowOrder(const RowOrderRead &in)
{
    {
        const auto load = in.load.lock();
        if (!load)
            return;
        QMutexLocker locked(&load->lock);
        if (load->phase != ChatRowOrderLoad::Queued)
            return;
        load->phase = ChatRowOrderLoad::Reading;
    }
    // However the read ends (an exception included), a page waiting for it goes on.
    struct Handover
    {
        const std::weak_ptr<ChatRowOrderLoad> &load;
        ~Handover()
        {
            if (const auto l = load.lock()) {
                QMutexLocker locked(&l->lock);
                l->phase = ChatRowOrderLoad::Handed;
                l->handed.wakeAll();
            }
        }
    } handover{in.load};

    std::shared_ptr<const ChatRowOrder> order;
    {
        // The kept connection, unless a read of an earlier chat still uses it (one
        // whose load was dropped ends at its next stop check, but a filter that
        // matches few rows checks seldom): this read then opens one of its own.
        std::unique_lock<QMutex> kept(in.db->inUse, std::try_to_lock);
        std::optional<DbConnection> own;
        if (!kept.owns_lock())
            own.emplace(QStringLiteral("ChatRowOrder"), DbConnection::Access::Evidence);
        DbConnection &db = own ? *own : in.db->conn;
        QString error;
        const bool open = (db.connected() && db.database() == QFileInfo(in.chatDb).absoluteFilePath())
                          || db.open(in.chatDb, &error);
        if (!open) {
            WriteLog(LogWarning, QStringLiteral("[WeChat][ChatRowOrder]") + error);
        } else {
            bool attached = false;
            if (!in.recPath.isEmpty()) {
                attached = db.execute(kAttach, {in.recPath}, &error) == DbConnection::Result::Ok;
                if (!attached)
                    WriteLog(LogWarning, QStringLiteral("[WeChat][ChatRowOrder]") + error);
            }
            const auto &load = in.load;
            order = BuildRowOrder(db, in.key, in.table, in.filter, in.descriptor, [&load] { return load.expired(); });
            if (attached)
                db.execute(QStringLiteral("DETACH DATABASE recdb"), {}, &error);
        }
    }
    if (in.load.expired())
        return;
    QMetaObject::invokeMethod(
        in.inbox,
        [load = in.load, order] {
            if (const auto l = load.lock()) {
                l->order = order;
                l->arrived = true;
            }
        },
        Qt::QueuedConnection);
}

// Interface thread: the order the load's worker read, waiting for a read under way;
// null when the worker has not started (it then never will) or its read failed.
std::shared_ptr<const ChatRowOrder> TakeRowOrder(ChatRowOrderLoad &load)
{
    if (!load.arrived) {
        {
            QMutexLocker locked(&load.lock);
            if (load.phase == ChatRowOrderLoad::Queued)
                load.phase = ChatRowOrderLoad::Dropped;
            while (load.phase == ChatRowOrderLoad::Reading)
                load.handed.wait(&load.lock);
        }
        QCoreApplication::sendPostedEvents(RowOrderInbox(), QEvent::MetaCall);
    }
    return load.arrived ? load.order : nullptr;
}

int IntField(const DataSet &ds, int row, const QString &field)
{
    return int(ds.value(row, field).toLongLong());
}

ChatRow ReadChatRow(const DataSet &rows, int i)
{
    static const QString fMesLocalId = QStringLiteral("MesLocalID"), fCreateTime = QStringLiteral("CreateTime"),
                         fMessage = QStringLiteral("MessageCut"), fType = QStringLiteral("Type"),
                         fDes = QStringLiteral("Des"), fTableVer = QStringLiteral("TableVer"),
                         fDec = QStringLiteral("dec");
    ChatRow row;
    row.mesLocalId = rows.text(i, fMesLocalId);
    row.createTime = rows.text(i, fCreateTime);
    row.messageCut = rows.text(i, fMessage);
    row.type = IntField(rows, i, fType);
    row.des = IntField(rows, i, fDes);
    row.tableVer = IntField(rows, i, fTableVer);
    row.dec = IntField(rows, i, fDec);
    return row;
}

// The rows of the page that starts at row `first` of the order, fetched by rowid from
// each source; false when a fetch fails.
bool FetchOrderedPage(TDM &dm, const ChatRowOrder &order, qint64 first, const QString &table, QList<ChatRow> &out)
{
    const qint64 end = std::min<qint64>(first + kChatPageSize, qint64(order.rowids.size()));
    QString ids[2];
    for (qint64 i = first; i < end; ++i) {
        QString &list = ids[order.sources[size_t(i)]];
        list += (list.isEmpty() ? QLatin1Char('[') : QLatin1Char(',')) + QString::number(order.rowids[size_t(i)]);
    }
    QHash<qint64, ChatRow> rows[2];
    for (const auto source : {ChatRowOrder::Live, ChatRowOrder::Recovered}) {
        if (ids[source].isEmpty())
            continue;
        const QString sql = source == ChatRowOrder::Live ? kLiveRowsByRowid.arg(table) : kRecoveredRowsByRowid;
        DataSet ds;
        if (!dm.GetDs(dm.UniMM, sql, {ids[source] + QLatin1Char(']')}, ds))
            return false;
        const QString fRowid = QStringLiteral("PageRowid");
        for (int i = 0; i < ds.recordCount(); ++i)
            rows[source].insert(ds.value(i, fRowid).toLongLong(), ReadChatRow(ds, i));
    }
    for (qint64 i = first; i < end; ++i) {
        const auto found = rows[order.sources[size_t(i)]].constFind(order.rowids[size_t(i)]);
        if (found != rows[order.sources[size_t(i)]].cend())
            out << *found;
    }
    return true;
}

// ---- Paths -----------------------------------------------------------------------------

// A picture the page may show: a regular file of the backup or of its work folder.
bool ExistingFile(const ChatAccountContext &account, const QString &path)
{
    return !path.isEmpty()
        && BackupFiles(account.backpath, BackupWorkFolder(account.backpath)).check(path, ReadCap::kPicture);
}

// The account's own picture in the cache: the picture cache + "/" + WUid + "_s".
QString AccountPicturePath(const ChatAccountContext &account)
{
    return AccountPictureCache(account.backpath, account.wuid);
}

// The partner picture of the chat header: the account's own picture for its own chat;
// else the app's session picture of the chat when the backup holds it, else the
// picture cache. "" when no such file exists (the window shows the default picture).
QString PartnerPicturePath(const ChatAccountContext &account, const ChatKey &key)
{
    if (!IsSafePiece(account.wuid, PieceForm::Hex32))
        return {};
    QString path;
    if (key.chatYid == account.wyid) {
        path = AccountPicturePath(account);
    } else if (IsSafePiece(key.chatUid, PieceForm::Hex32) || key.chatUid == kUnknownChatUid) {
        if (key.chatUid != kUnknownChatUid) {
            const QString shared = BackupFilePath(
                account.backpath, kMessagingGroupDomain,
                QStringLiteral("share/%1/session/headImg/%2.pic").arg(account.wuid, key.chatUid), account.manifestMode);
            if (ExistingFile(account, shared))
                return shared;
        }
        path = SafeJoin(SafeJoin(HeadTmpFolder(account.backpath), account.wuid, PieceForm::Hex32), key.chatUid,
                        PieceForm::FileName);
    }
    return ExistingFile(account, path) ? path : QString();
}

// ChatRecPath when it is a file directly inside the backup's work folder, else "".
QString CheckedRecoveryPath(const ChatAccountContext &account)
{
    if (account.chatRecPath.isEmpty())
        return {};
    const QFileInfo info(account.chatRecPath);
    const QString work = BackupWorkFolder(account.backpath);
    const QString inTmp = work.isEmpty() ? QString() : SafeJoin(work, info.fileName(), PieceForm::FileName);
    if (inTmp.isEmpty() || QDir::cleanPath(info.absoluteFilePath()) != inTmp) {
        WriteLog(LogWarning, QStringLiteral("[WeChat][CreatChatMessage]refused recovery database: ")
                                 + account.chatRecPath);
        return {};
    }
    return inTmp;
}

// ---- Page values -----------------------------------------------------------------------

QString JsonEscaped(const QString &text)
{
    // Most texts (URL-encoded ones always) hold nothing to escape: returned as they are.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar ch) { return ch == u'"' || ch == u'\\' || ch.unicode() < 0x20; }))
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'"' || c == u'\\') {
            out += QLatin1Char('\\');
            out += ch;
        } else if (c < 0x20) {
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    return out;
}

QString NowechatPer(const QString &picturePath, const QString &chatYid)
{
    const QString picture = picturePath.isEmpty() ? TemplatePath() + QStringLiteral("img/dpic.png") : picturePath;
    return QStringLiteral("nowechatPer(") + JsString(UrlEncode(FileUrl(picture))) + QLatin1Char(',')
           + JsString(UrlEncode(chatYid)) + QLatin1Char(')');
}

} // namespace

ChatKey ReadChatKey(const QString &descriptor)
{
    ChatKey k;
    k.chatYid = GetMidText(descriptor, QStringLiteral("<Yid>"), QStringLiteral("</Yid>")).trimmed();
    k.yid = k.chatYid.contains(kDeconPrefix) ? k.chatYid.mid(kDeconPrefix.size()) : k.chatYid;
    k.kindText = GetMidText(descriptor, QStringLiteral("<sex>"), QStringLiteral("</sex>"));
    bool ok = false;
    k.count = GetMidText(descriptor, QStringLiteral("<count>"), QStringLiteral("</count>")).toLongLong(&ok);
    if (!ok)
        k.count = 0;
    k.reccount = GetMidText(descriptor, QStringLiteral("<reccount>"), QStringLiteral("</reccount>")).toLongLong(&ok);
    if (!ok)
        k.reccount = 0;

    const QString rname = GetMidText(descriptor, QStringLiteral("<Rname>"), QStringLiteral("</Rname>"));
    if (k.chatYid.contains(kUnknownPrefix)) {
        k.state = ChatState::UnknownGroup;
        k.chatUid = kUnknownChatUid;
        k.uin = k.chatYid.split(QLatin1Char('_')).value(1);
        k.name = rname;
    } else {
        k.chatUid = MD5Hex(k.yid);
        if (k.count > 0)
            k.state = k.reccount > 0 ? ChatState::Both : ChatState::Live;
        else
            k.state = k.reccount > 0 ? ChatState::Recovered : ChatState::Live;
        const QString decoded = UrlDecode(rname, &ok);
        k.name = ok ? decoded : rname;
    }
    return k;
}

int ChatPageCount(qint64 total)
{
    if (total <= 0)
        return 0;
    return int(total / kChatPageSize + (total % kChatPageSize >= 1 ? 1 : 0));
}

QString ChatRowJson(const QString &mesLocalId, const QString &createTime, int des, int tableVer,
                    const ChatRowRendering &r, const QString &wlogoMe, const QString &chatUid)
{
    const QString time = createTime.toLongLong() > 0 ? ShortDateTime(UnixToLocal(createTime)) : QStringLiteral("0");
    const auto n = [](int v) { return QString::number(v); };
    return QStringLiteral("{ \"MesLocalID\":\"") % JsonEscaped(mesLocalId)
           % QStringLiteral("\"  , \"CreateTime\":\"") % JsonEscaped(time)
           % QStringLiteral("\" , \"Message\":\"") % JsonEscaped(r.message)
           % QStringLiteral("\" , \"ImgStatus\":\"")
           % QStringLiteral("\" , \"Type\":") % n(r.type)
           % QStringLiteral(" , \"Des\":") % n(des)
           % QStringLiteral(" , \"TableVer\":") % n(tableVer)
           % QStringLiteral(" , \"WLogo_you\":\"") % JsonEscaped(r.wlogoYou)
           % QStringLiteral("\", \"WLogo_me\":\"") % JsonEscaped(wlogoMe)
           % QStringLiteral("\", \"WPic\":\"") % JsonEscaped(r.wpic)
           % QStringLiteral("\", \"ChatUID\":\"") % JsonEscaped(chatUid)
           % QStringLiteral("\" , \"voicelen\":") % n(r.voicelen)
           % QStringLiteral(" , \"zzje\":\"") % JsonEscaped(r.zzje)
           % QStringLiteral("\" , \"qunid\":\"") % JsonEscaped(r.qunid)
           % QStringLiteral("\" ,\"quns\":\"") % JsonEscaped(r.quns)
           % QStringLiteral("\" ,\"pid\":\"") % JsonEscaped(r.pid)
           % QStringLiteral("\" }");
}

ChatPages::ChatPages(TDM *dm, ChatJobPoster postJob)
    : m_dm(dm)
    , m_postJob(std::move(postJob))
    , m_orderDb(std::make_shared<ChatRowOrderDb>())
{
    if (!m_postJob)
        m_postJob = [](std::function<void()> job) {
            PostJob(QStringLiteral("ChatRowOrder"), [job = std::move(job)](const QString &) { job(); });
        };
}

ChatPageResult ChatPages::showChatPage(const ChatAccountContext &account, const ChatPageRequest &request,
                                       ChatPagingState &state)
{
    ChatPageResult res;
    ChatKey key = ReadChatKey(request.descriptor);
    // The account's own chat when its user name is unknown: it goes by the account id,
    // which is already the key of its table.
    if (key.yid == account.wuid && IsSafePiece(account.wuid, PieceForm::Hex32))
        key.chatUid = account.wuid;
    state.chatYid = key.chatYid;
    res.scripts << QStringLiteral("clear()");
    if (request.reset) {
        res.chatName = key.name;
        res.userName = key.yid;
    }
    res.scripts << QStringLiteral("showloading()");

    TDM *dm = m_dm ? m_dm : DM;
    const QString chatDb = IsSafePiece(account.wuid, PieceForm::Hex32)
                               ? BackupFilePath(account.backpath, kMessagingDomain,
                                                QStringLiteral("Documents/%1/DB/MM.sqlite").arg(account.wuid),
                                                account.manifestMode)
                               : QString();
    if (!dm || chatDb.isEmpty()) {
        WriteLog(LogError, QStringLiteral("[WeChat][CreatChatMessage]no chat database for account ") + account.wuid);
        res.outcome = ChatPageResult::DatabaseFailed;
        return res;
    }

    // The chat and person-info connections stay with this thread for the whole page,
    // and stay open after it: reading the schema of a chat database with thousands of
    // chats costs more than the rest of a page, so a page connects only when the
    // connection was closed meanwhile or holds another file. The window closes both
    // when it closes. The recovery database is attached for the page only.
    auto holdChats = dm->UniMM.hold();
    auto holdPeople = dm->UniPerInfo.hold();
    const auto connect = [dm](DbConnection &c, const QString &path) {
        return (c.connected() && c.database() == QFileInfo(path).absoluteFilePath()) || dm->DBConnect(c, path);
    };
    bool attached = false;
    const auto endPage = [dm, &attached] {
        QString error;
        if (attached)
            dm->UniMM.execute(QStringLiteral("DETACH DATABASE recdb"), {}, &error);
        attached = false;
    };
    if (!connect(dm->UniMM, chatDb)) {
        dm->UniMM.close();
        dm->UniPerInfo.close();
        res.outcome = ChatPageResult::DatabaseFailed;
        return res;
    }

    QString recPath;
    if (UsesRecoveredRows(key.state)) {
        // A missing or unreadable recovery database leaves "recdb" unattached.
        recPath = CheckedRecoveryPath(account);
        if (!recPath.isEmpty() && CheckBackupFile(recPath, ReadCap::kDatabase))
            attached = dm->ExeDs(dm->UniMM, kAttach, {recPath});
        if (!attached)
            recPath.clear();
    }

    // The chat key is an MD5 (checked again here, since it names a table).
    const QString table = UsesLiveRows(key.state) ? ChatTable(key.chatUid) : QString();
    const auto pageFailed = [&] {
        res.scripts << NowechatPer(res.partnerPicture, key.chatYid);
        endPage();
        res.scripts << QStringLiteral("removeloading()");
        res.outcome = ChatPageResult::NoRows;
        return res;
    };
    if (UsesLiveRows(key.state) && table.isEmpty()) {
        res.partnerPicture = PartnerPicturePath(account, key);
        return pageFailed();
    }

    // The page query is rebuilt only for a new chat or filter; a page change reuses it
    // with the filter it was built for.
    const Filter filter = ReadFilter(request.reset ? request.filter : state.fiteTime);
    res.tipText = filter.tip;
    qint64 recoveredRows = key.reccount; // where the state-2 note goes
    const bool noteWanted = request.filter == QLatin1String("0");
    if (request.reset) {
        state.fiteTime = filter.fiteTime;
        state.chatSql = BuildChatSql(key, table, filter);
        state.rowOrder.reset();
        state.orderLoad.reset(); // a worker still reading the previous order stops
        // The worker starts as early as it can, so that its read runs beside this
        // page's own: before the count when the chat is unfiltered and its descriptor
        // tells of several pages, else once the count tells so.
        const auto startOrderRead = [&] {
            auto load = std::make_shared<ChatRowOrderLoad>();
            m_postJob([read = RowOrderRead{load, RowOrderInbox(), m_orderDb, chatDb, recPath, key, table, filter,
                                           request.descriptor}] { ReadRowOrder(read); });
            state.orderLoad = std::move(load);
        };
        if (!filter.active && ChatPageCount(key.count + key.reccount) >= 2)
            startOrderRead();
        const Counts counts = CountChat(*dm, key, table, filter);
        if (counts.ok) {
            state.totalpages = ChatPageCount(counts.total());
            recoveredRows = counts.recovered;
        } else if (!filter.active) {
            // Unfiltered, the descriptor's counts stand in; the page query then shows
            // what is wrong (for example a missing recovery database).
            state.totalpages = ChatPageCount(key.count + key.reccount);
        } else {
            WriteLog(LogError, QStringLiteral("[WeChat][CreatChatMessage][msgcount]Fail"));
            state.orderLoad.reset();
            endPage();
            res.outcome = ChatPageResult::CountFailed;
            return res;
        }
        if (state.totalpages < 2)
            state.orderLoad.reset(); // one page: no page change will take it
        else if (!state.orderLoad)
            startOrderRead();
    }
    // The first page of a chat reads its rows straight away (nothing to skip), and the
    // order of all its rows is read on a worker while it is on screen. From the first
    // page change on every page fetches its rows by rowid: a page deep in a large chat
    // costs no more than the first. An order is used only for the chat and filter it
    // was read for.
    const auto fits = [&](const ChatRowOrder *o) {
        return o && o->descriptor == request.descriptor && o->filter == filter.fiteTime;
    };
    const auto orderFits = [&] { return fits(state.rowOrder.get()); };
    if (!request.reset && !orderFits()) {
        std::shared_ptr<const ChatRowOrder> loaded;
        if (state.orderLoad) {
            loaded = TakeRowOrder(*state.orderLoad);
            state.orderLoad.reset();
        }
        if (fits(loaded.get()))
            state.rowOrder = std::move(loaded);
        else
            state.rowOrder = BuildRowOrder(dm->UniMM, key, table, filter, request.descriptor);
    }
    const ChatRowOrder *order = orderFits() ? state.rowOrder.get() : nullptr;
    if (!request.reset && key.state == ChatState::Both && noteWanted) {
        const qint64 n = order ? order->recovered : CountRows(*dm, kRecoveredCount, key, filter);
        if (n >= 0)
            recoveredRows = n;
    }

    const int page = std::max(1, request.page);
    const qint64 firstRow = qint64(page - 1) * kChatPageSize;

    // The contact source of the name and picture lookups. It is opened at the first
    // lookup: only group senders need one, and opening a large database costs time.
    const QString personDb = account.contactDbMark.section(QLatin1Char('|'), 1).trimmed();
    if (dm->ContactDbMark() != account.contactDbMark)
        dm->SetContactDbMark(account.contactDbMark);
    bool personDbTried = false;
    const auto personInfo = [dm, &personDb, &personDbTried, &connect](const QString &user, int mode) {
        if (!personDbTried) {
            personDbTried = true;
            if (!personDb.isEmpty())
                connect(dm->UniPerInfo, personDb);
        }
        return dm->GetPerInfo(user, mode);
    };

    if (state.totalpages >= 2)
        state.focindex = page;
    res.partnerPicture = PartnerPicturePath(account, key);

    QList<ChatRow> rows;
    if (order) {
        if (!FetchOrderedPage(*dm, *order, firstRow, table, rows))
            return pageFailed();
    } else {
        const QString pageSql = state.chatSql + QStringLiteral(" limit ") + QString::number(kChatPageSize)
                                + QStringLiteral(" offset ") + QString::number(firstRow);
        DataSet ds;
        if (!dm->GetDs(dm->UniMM, pageSql, ParamsFor(pageSql, key, filter), ds))
            return pageFailed();
        for (int i = 0; i < ds.recordCount(); ++i)
            rows << ReadChatRow(ds, i);
    }

    const QString accountPicture = AccountPicturePath(account);
    const QString wlogoMe = ExistingFile(account, accountPicture) ? FileUrl(accountPicture) : QLatin1String(kDefaultPicture);
    if (noteWanted) {
        switch (key.state) {
        case ChatState::Live: res.scripts << JsCall(QStringLiteral("showrecnote"), kNoteLive); break;
        case ChatState::Recovered: res.scripts << JsCall(QStringLiteral("showrecnote"), kNoteRecovered); break;
        case ChatState::UnknownGroup: res.scripts << JsCall(QStringLiteral("showrecnote"), kNoteUnknown); break;
        case ChatState::Both: break;
        }
    }
    // State 2: the note stands just before the first live row.
    const bool bothNote = key.state == ChatState::Both && noteWanted && recoveredRows > 0
                          && page == recoveredRows / kChatPageSize + 1;
    const int bothNoteRow = int(recoveredRows % kChatPageSize) + 1;

    const ChatPageContext context{account.backpath, account.wuid, account.wyid, account.wperIndex,
                                  key.chatYid,      key.yid,      key.chatUid,  key.kindText,
                                  HeadTmpFolder(account.backpath)};
    const BackupChatRenderSource source(account.manifestMode, personInfo, account.backpath,
                                        BackupWorkFolder(account.backpath));
    QStringList memberJobs;
    for (int i = 0; i < rows.size(); ++i) {
        const ChatRow &row = rows.at(i);
        const ChatRowRendering r = renderChatRow(row, context, source);
        if (bothNote && i + 1 == bothNoteRow)
            res.scripts << JsCall(QStringLiteral("showrecnote"), kNoteBoth);
        res.scripts << JsCall(QStringLiteral("CreatChat"),
                              ChatRowJson(row.mesLocalId, row.createTime, row.des, row.tableVer, r, wlogoMe,
                                          key.chatUid));
        if (!r.stickerJob.isEmpty())
            res.downloadJobs << r.stickerJob;
        memberJobs << r.memberPictureJobs;
    }
    SortUnique(memberJobs);
    res.downloadJobs << memberJobs;

    endPage();
    res.scripts << QStringLiteral("removeloading()");
    res.outcome = ChatPageResult::Shown;
    res.showHeader = request.reset;
    return res;
}

QString DateFilter(QDate day)
{
    return QStringLiteral("1") + QString::number(DateTimeToUnixCN(QDateTime(day, QTime(0, 0))));
}

QDate DateFilterDay(const QString &filter)
{
    if (!filter.startsWith(QLatin1Char('1')))
        return {};
    return UnixToLocal(filter.mid(1), kPickedDateOffsetSecs).date();
}

std::unique_ptr<ChatPageSource> CreateChatPageSource()
{
    return std::make_unique<ChatPages>();
}
