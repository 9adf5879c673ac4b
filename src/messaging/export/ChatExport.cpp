#include "messaging/export/ChatExport.h"

#include "common/Branding.h"
#include "common/DateUtils.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "common/WorkFolder.h"
#include "data/BackupNaming.h"
#include "data/DbConnection.h"
#include "data/SqlNames.h"
#include "export/ExportPages.h"
#include "export/ExportRunner.h"
#include "export/ExportXlsx.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/accounts/MessageText.h"
#include "messaging/chat/FriendList.h"
#include "messaging/export/ExportMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "messaging/accounts/ChatRowQueries.h"

namespace {

const QString kUnknownPrefix = QStringLiteral("UnKnow_");
const QString kDeconPrefix = QStringLiteral("decon#");

// ---- Queries -----------------------------------------------------------------------------
//
// The row queries are shared with the chat pages (ChatRowQueries.h). The export binds
// ?1 (uin), ?2 (after) and ?3 (before); numbered, because a named parameter that comes
// before ?1 in the text would take index 1 itself.

using chatrows::kBothTail;
using chatrows::kLiveOrder;
using chatrows::kLiveRows;
using chatrows::kRecoveredRows;
using chatrows::kUnknownGroupRows;

const QString kAttach = QStringLiteral("ATTACH DATABASE ? AS recdb");

// The chat's query with the date filter in place; "" when the chat table is refused.
QString chatQuery(const ExportChat &chat, const ChatExportOptions &o)
{
    QString cond;
    if (o.after)
        cond = QStringLiteral("CreateTime>?2");
    if (o.before)
        cond += (cond.isEmpty() ? QString() : QStringLiteral(" and ")) + QStringLiteral("CreateTime<?3");
    QString sql;
    switch (chat.state) {
    case ChatSourceState::UnknownGroup: sql = kUnknownGroupRows; break;
    case ChatSourceState::Recovered: sql = kRecoveredRows; break;
    case ChatSourceState::Live:
    case ChatSourceState::Both: {
        const QString table = ChatTable(chat.chatKey);
        if (table.isEmpty())
            return {};
        sql = chat.state == ChatSourceState::Live ? kLiveRows.arg(table) + kLiveOrder
                                                  : QStringLiteral("select * from (") + kLiveRows.arg(table) + kBothTail;
        break;
    }
    }
    sql.replace(QStringLiteral("<@str_where>"), cond.isEmpty() ? QString() : QStringLiteral("where ") + cond,
                Qt::CaseInsensitive);
    sql.replace(QStringLiteral("<@str_and>"), cond.isEmpty() ? QString() : QStringLiteral("and ") + cond,
                Qt::CaseInsensitive);
    return sql;
}

// The export's own read-only connection, with the prepared statement of one chat.
class ExportDb
{
public:
    ~ExportDb()
    {
        finish();
        if (m_db)
            sqlite3_close_v2(m_db);
    }

    bool open(const QString &path, QString *error)
    {
        m_db = OpenEvidenceDatabase(path, error);
        return m_db != nullptr;
    }

    // Attaches the recovery database as "recdb"; failures are ignored (the queries
    // that need it then fail and say so).
    void attach(const QString &path)
    {
        sqlite3_stmt *st = nullptr;
        if (PrepareStatement(m_db, kAttach.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
            const QByteArray uri = ImmutableUri(path);
            sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
        }
        sqlite3_finalize(st);
    }

    // Prepares sql with the chat's values bound; false with *error.
    bool prepare(const QString &sql, const ExportChat &chat, const ChatExportOptions &o, QString *error)
    {
        finish();
        if (PrepareStatement(m_db, sql.toUtf8().constData(), -1, &m_st, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
            finish();
            return false;
        }
        const QByteArray uin = (chat.unknownGroup ? chat.uin : chat.chatKey).toUtf8();
        if (const int i = sqlite3_bind_parameter_index(m_st, "?1"))
            sqlite3_bind_text(m_st, i, uin.constData(), int(uin.size()), SQLITE_TRANSIENT);
        if (const int i = sqlite3_bind_parameter_index(m_st, "?2"); i && o.after)
            sqlite3_bind_int64(m_st, i, *o.after);
        if (const int i = sqlite3_bind_parameter_index(m_st, "?3"); i && o.before)
            sqlite3_bind_int64(m_st, i, *o.before);
        return true;
    }

    // The number of rows of the prepared query's text; -1 with *error.
    qint64 countRows(const QString &sql, const ExportChat &chat, const ChatExportOptions &o, QString *error)
    {
        if (!prepare(QStringLiteral("select count(*) from (") + sql + QLatin1Char(')'), chat, o, error))
            return -1;
        qint64 n = -1;
        if (sqlite3_step(m_st) == SQLITE_ROW)
            n = sqlite3_column_int64(m_st, 0);
        else
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        finish();
        return n;
    }

    // The column of that name (case-insensitive, first match), -1 when none.
    int column(const char *name) const
    {
        const int n = sqlite3_column_count(m_st);
        for (int i = 0; i < n; ++i)
            if (sqlite3_stricmp(sqlite3_column_name(m_st, i), name) == 0)
                return i;
        return -1;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_st); }
    QString text(int col) const
    {
        if (col < 0)
            return {};
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_st, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_st, col)) : QString();
    }
    int integer(int col) const { return col < 0 ? 0 : sqlite3_column_int(m_st, col); }
    QString errorText() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

    void finish()
    {
        if (m_st)
            sqlite3_finalize(m_st);
        m_st = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_st = nullptr;
};

// One row of a chat's query.
struct ExportRow
{
    QString mesLocalId, createTime, message, tableVer;
    int type = 0;
    int des = 0;
};

struct RowColumns
{
    int mesLocalId, createTime, message, tableVer, type, des;
    explicit RowColumns(const ExportDb &db)
        : mesLocalId(db.column("MesLocalID")), createTime(db.column("CreateTime")), message(db.column("MessageCut")),
          tableVer(db.column("TableVer")), type(db.column("Type")), des(db.column("Des"))
    {
    }
    ExportRow read(const ExportDb &db) const
    {
        return {db.text(mesLocalId), db.text(createTime), db.text(message), db.text(tableVer), db.integer(type),
                db.integer(des)};
    }
};

// The sender of a received message, split off a group message (empty for a sent one).
QString splitSender(const ExportChat &chat, int des, QString &message)
{
    if (des != 1)
        return {};
    if (!chat.group)
        return chat.userName;
    GroupSenderSplit split = SplitGroupSender(message);
    message = std::move(split.content);
    return split.sender;
}

// The local time of a row, "" for a row without one (a session summary has time 0):
// pages show "..." there, workbooks an empty cell.
QString timeText(const QString &createTime, int utcOffset)
{
    if (createTime.toLongLong() <= 0)
        return {};
    return UnixToLocalText(createTime, utcOffset);
}

// The type column and the content column of a workbook row.
QPair<QString, QString> workbookTypeAndContent(int type, const QString &message)
{
    const auto plain = [&message] {
        QString text = message;
        text.remove(QLatin1Char('\n'));
        text.remove(QLatin1Char('\r'));
        return DelCtrlBytes(text);
    };
    switch (type) {
    case 1: case 36: return {QStringLiteral("文字"), plain()};
    case 3: case 39: return {QStringLiteral("图片"), QStringLiteral("@图片")};
    case 34: return {QStringLiteral("语音"), QStringLiteral("@语音")};
    case 35: case 42: case 48: case 49: return {QStringLiteral("多媒体消息"), QStringLiteral("@多媒体消息")};
    case 43: case 62: return {QStringLiteral("小视频"), QStringLiteral("@小视频")};
    case 47: return {QStringLiteral("表情图片"), QStringLiteral("@表情图片")};
    case 50: return {QStringLiteral("语音视频"), QStringLiteral("@语音视频")};
    case 10000: case 10002: return {QStringLiteral("系统消息"), QStringLiteral("@系统消息")};
    default: return {QStringLiteral("未知"), plain()};
    }
}

QString directionText(int des)
{
    return des == 0 ? QStringLiteral("我") : des == 1 ? QStringLiteral("对方") : QStringLiteral("未知");
}

// The chat's avatar file in the backup or the avatar cache ("" when neither exists).
QString chatAvatarFile(const ChatExportOptions &o, const QString &key)
{
    const QString headCache = HeadCacheDirFor(HeadTmpFolder(o.backpath), o.accountId);
    if (headCache.isEmpty())
        return {};
    // Only regular files of the backup or of its work folder are copied.
    const BackupFiles files(o.backpath, BackupWorkFolder(o.backpath));
    const QString shared = BackupFilePath(o.backpath, kMessagingGroupDomain,
                                          QStringLiteral("share/%1/session/headImg/%2.pic").arg(o.accountId, key),
                                          o.manifestMode);
    if (!shared.isEmpty() && files.check(shared, ReadCap::kPicture))
        return shared;
    const QString cached = headCache + QLatin1Char('/') + key;
    return files.check(cached, ReadCap::kPicture) ? cached : QString();
}

QString sexClass(const QString &sex)
{
    if (sex == QLatin1String("1")) return QStringLiteral("web_wechat_male");
    if (sex == QLatin1String("2")) return QStringLiteral("web_wechat_female");
    if (sex == QLatin1String("3")) return QStringLiteral("web_wechat_group");
    if (sex == QLatin1String("4")) return QStringLiteral("web_wechat_gz");
    return {};
}

// Chats of an HTML batch written at once (each on its own thread, sharing the copies).
constexpr int kParallelChats = 4;
// Threads that build the pages of a chat written alone while its own thread reads the
// rows of the next pages (a batch writes several chats at once instead).
constexpr int kPageBuilders = 3;
// Pages read but not yet reported, at most (the rows they hold stay in memory), and the
// most bytes of message text they may hold together once more than one is ahead: a chat
// of long messages is read no further ahead than memory allows.
constexpr int kPagesAhead = 2 * kPageBuilders;
constexpr qint64 kBytesAhead = 256LL * 1024 * 1024;
// Workbook rows handed to the thread that writes them at once, and batches of them
// waiting at most.
constexpr int kWorkbookBatchRows = 256;
constexpr size_t kWorkbookBatchesAhead = 8;

// One page of a chat: its rows as read, then what became of it.
struct ExportPage
{
    int number = 0;
    std::vector<ExportRow> rows;
    qint64 bytes = 0;      // the rows' message texts (UTF-16)
    qint64 messages = 0;   // rows put on the page
    bool done = false;     // built and saved, or failed
    bool saved = false;
    QString error;         // why it was not saved
};

// ---- One chat -----------------------------------------------------------------------------

class ChatWriter : private ConversationWriter
{
public:
    // pageBuilders: threads that build pages beside this one (0: this one builds them).
    ChatWriter(ExportDb &db, ExportMedia &media, const ChatExportOptions &o, const ExportTemplates &templates,
               const ChatExportProgressFn &progress, const std::atomic<bool> *cancel, int pageBuilders = 0)
        : ConversationWriter(progress, cancel), m_db(db), m_media(media), m_o(o), m_t(templates),
          m_pageBuilders(pageBuilders)
    {
    }

    // Writes one chat; step is its ChatExportProgress with chat, chats and name set.
    ChatExportResult write(const ExportChat &chat, const QString &path, const ChatExportProgress &step)
    {
        begin(path, step);
        m_utcOffset = StandardUtcOffsetSecs();
        const QString sql = chatQuery(chat, m_o);
        if (sql.isEmpty())
            return fail(LogFatal, QStringLiteral("Wexport->Rc->GetDs refused chat key ") + chat.chatKey);
        QString error;
        const qint64 n = m_db.countRows(sql, chat, m_o, &error);
        if (n < 0)
            return fail(LogFatal, QStringLiteral("Wexport->Rc->GetDs ") + error);
        m_step.messages = n;
        report();
        if (m_o.format == 0)
            writePages(chat, sql, path, n);
        else
            writeWorkbook(chat, sql, path);
        m_result.ok = m_result.error.isEmpty() && !cancelled();
        return m_result;
    }

private:
    // ---- HTML ----------------------------------------------------------------------

    QString pageHead(const ExportChat &chat, qint64 n, const QString &picture) const
    {
        return ExportPageHead(m_o, m_t, chat.name, n, picture, chat.sex,
                              QStringLiteral("当前ID：") + HtmlEncode(chat.wid)
                                  + QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;原始ID：") + HtmlEncode(chat.userName));
    }

    bool prepareFolders(const QString &folder)
    {
        for (const char *sub : {"ext", "pic", "wav", "video"}) {
            if (!QDir().mkpath(folder + QLatin1String(sub))) {
                fail(LogFatal, QStringLiteral("WexportFun->cannot create ") + QLatin1String(sub) + QLatin1Char(' ') + folder);
                return false;
            }
        }
        QString error;
        if (!CopyExportAssets(m_o.assetFolder, m_o.assetBase, folder, &error)) {
            fail(LogError, QStringLiteral("[Wexport][assets]") + error);
            return false;
        }
        return true;
    }

    // What every page of a chat shares.
    struct PageSetup
    {
        const ExportChat &chat;
        QString folder;
        QString head;
        int pages = 0;
        QString headCache;   // HeadTmpFolder of the backup
    };

    void writePages(const ExportChat &chat, const QString &sql, const QString &folder, qint64 n)
    {
        if (!prepareFolders(folder))
            return;
        const QString key = MD5Hex(chat.userName);
        QString picture = m_o.assetBase + QLatin1String(ExportAsset::DefaultAvatar);
        const QString avatar = chatAvatarFile(m_o, key);
        if (!avatar.isEmpty()) {
            m_media.copyFile(avatar, folder + QStringLiteral("ext/") + key);
            picture = QStringLiteral("ext/") + key;
        }
        const PageSetup setup {chat, folder, pageHead(chat, n, picture), ExportPageCount(n), HeadTmpFolder(m_o.backpath)};

        QString error;
        if (!m_db.prepare(sql, chat, m_o, &error)) {
            fail(LogError, QStringLiteral("[Wexport][WexportFun][page]") + error);
            return;
        }
        const RowColumns cols(m_db);
        bool more = true;
        if (m_pageBuilders <= 0) {
            // One page writer (and its buffers) for the whole chat.
            ChatBlockContext ctx {m_o.backpath, m_o.accountId, m_o.assetBase, setup.headCache};
            ExportPageFile out;
            for (int number = 1; number <= setup.pages && !cancelled(); ++number) {
                ExportPage page;
                page.number = number;
                readPage(page, cols, more);
                buildPage(page, setup, ctx, out);
                finishPage(page);
            }
            m_db.finish();
            return;
        }

        // The builders take the pages in order; this thread reads the rows of the next
        // pages meanwhile and reports the pages, in order, as they are done. Once the
        // export is cancelled no page is reported or counted any more (as one thread
        // would have stopped there).
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::unique_ptr<ExportPage>> ahead;   // read and not reported, in order
        std::deque<ExportPage *> unbuilt;
        bool closed = false;
        std::vector<std::thread> builders;
        // Whatever way this function is left, the builders are stopped and joined before
        // the pages they point into go (pages not yet taken are left unbuilt).
        struct Join
        {
            std::mutex &lock;
            std::condition_variable &changed;
            std::deque<ExportPage *> &unbuilt;
            bool &closed;
            std::vector<std::thread> &builders;
            ~Join()
            {
                {
                    const std::lock_guard<std::mutex> locked(lock);
                    unbuilt.clear();
                    closed = true;
                }
                changed.notify_all();
                for (std::thread &t : builders)
                    t.join();
            }
        } join {lock, changed, unbuilt, closed, builders};
        for (int t = 0; t < m_pageBuilders; ++t) {
            builders.emplace_back([&] {
                ChatBlockContext ctx {m_o.backpath, m_o.accountId, m_o.assetBase, setup.headCache};
                ExportPageFile out;
                std::unique_lock<std::mutex> locked(lock);
                for (;;) {
                    changed.wait(locked, [&] { return closed || !unbuilt.empty(); });
                    if (unbuilt.empty())
                        return;
                    ExportPage *page = unbuilt.front();
                    unbuilt.pop_front();
                    locked.unlock();
                    try {   // nothing may leave a thread of ours (it would end the program)
                        if (!cancelled())   // a cancelled page is not reported
                            buildPage(*page, setup, ctx, out);
                    } catch (...) {
                        page->saved = false;
                        page->error = QStringLiteral("page %1 could not be built (out of memory?)").arg(page->number);
                    }
                    locked.lock();
                    page->done = true;
                    changed.notify_all();
                }
            });
        }
        std::unique_lock<std::mutex> locked(lock);
        qint64 bytesAhead = 0;
        const auto reportDone = [&] {
            while (!ahead.empty() && ahead.front()->done) {
                const std::unique_ptr<ExportPage> page = std::move(ahead.front());
                ahead.pop_front();
                bytesAhead -= page->bytes;
                locked.unlock();
                if (!cancelled())
                    finishPage(*page);
                locked.lock();
            }
        };
        for (int number = 1; number <= setup.pages; ++number) {
            changed.wait(locked, [&] {
                reportDone();
                return (int(ahead.size()) < kPagesAhead && (ahead.empty() || bytesAhead < kBytesAhead)) || cancelled();
            });
            if (cancelled())
                break;
            locked.unlock();
            auto page = std::make_unique<ExportPage>();
            page->number = number;
            readPage(*page, cols, more);
            locked.lock();
            bytesAhead += page->bytes;
            unbuilt.push_back(page.get());
            ahead.push_back(std::move(page));
            changed.notify_all();
        }
        closed = true;
        changed.notify_all();
        changed.wait(locked, [&] {
            reportDone();
            return ahead.empty();
        });
        locked.unlock();
        m_db.finish();
    }

    // Reads the rows of one page (this thread); more becomes false when they end.
    void readPage(ExportPage &page, const RowColumns &cols, bool &more)
    {
        page.rows.reserve(kExportPageRows);
        for (int i = 0; more && i < kExportPageRows; ++i) {
            if ((i & 63) == 0 && cancelled())
                break;
            const int rc = m_db.step();
            if (rc != SQLITE_ROW) {
                more = false;
                if (rc != SQLITE_DONE)
                    fail(LogError, QStringLiteral("[Wexport][WexportFun][page]") + m_db.errorText());
                break;
            }
            page.rows.push_back(cols.read(m_db));
            page.bytes += page.rows.back().message.size() * qint64(sizeof(QChar));
            // As the windows read a page (a result held whole): a page of more is damage.
            if (page.bytes > 2 * kMaxResultBytes) {
                more = false;
                page.rows.clear();
                fail(LogError, QStringLiteral("[Wexport][WexportFun][page]the messages of page %1 hold more than %2 bytes")
                                   .arg(page.number)
                                   .arg(kMaxResultBytes));
            }
        }
    }

    // Builds one page and saves it (any thread; ctx and out are the caller's). The page is
    // written while it is made: a page of long messages is never held whole.
    void buildPage(ExportPage &page, const PageSetup &setup, ChatBlockContext &ctx, ExportPageFile &out) const
    {
        if (!out.start(setup.folder + QString::number(page.number) + QStringLiteral(".html"))) {
            page.error = out.error();
            return;
        }
        QString &html = out.text;
        html += setup.head;
        html += ExportPager(page.number, setup.pages, false);
        ChatBlockInput in;
        in.pageFolder = setup.folder;
        in.sex = setup.chat.sex;
        in.group = setup.chat.group;
        in.chatKey = setup.chat.chatKey;
        for (ExportRow &row : page.rows) {
            in.sender = splitSender(setup.chat, row.des, row.message);
            in.message = std::move(row.message);
            in.received = row.des != 0;
            in.tableVer = std::move(row.tableVer);
            in.mesLocalId = std::move(row.mesLocalId);
            in.timeText = timeText(row.createTime, m_utcOffset);
            if (in.timeText.isEmpty())
                in.timeText = QStringLiteral("...");
            in.type = row.type;
            AppendMsgHtml(html, in, ctx, m_media);
            ++page.messages;
            if (!out.flush())
                break;
        }
        page.rows = {};
        html += ExportPager(page.number, setup.pages, true);
        html += m_t.pageFoot;
        page.saved = out.finish();
        if (!page.saved)
            page.error = out.error();
    }

    // Counts and reports a page that is done (this thread, in page order).
    void finishPage(const ExportPage &page)
    {
        m_result.messages += page.messages;
        if (page.saved)
            ++m_result.pages;
        else
            fail(LogError, QStringLiteral("[Wexport][ohtml][SaveToFile]") + page.error);
        m_step.message = m_result.messages;
        report();
    }

    // ---- XLSX ----------------------------------------------------------------------

    void writeWorkbook(const ExportChat &chat, const QString &sql, const QString &file)
    {
        if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
            fail(LogFatal, QStringLiteral("WexportFun->cannot create the folder of ") + file);
            return;
        }
        XlsxTableWriter book(file,
                             {QStringLiteral("时间"), QStringLiteral("类型"), QStringLiteral("发送方"),
                              QStringLiteral("对方ID"), QStringLiteral("内容")},
                             {6100, 3100, 3100, 6000, 30000}, QStringLiteral("Microsoft YaHei"));
        QString error;
        if (!m_db.prepare(sql, chat, m_o, &error)) {
            fail(LogError, QStringLiteral("[Wexport][WexportFun][page]") + error);
            return;
        }
        const RowColumns cols(m_db);
        // This thread reads and converts the rows; a second one hands them to the
        // workbook, a batch at a time (it makes their XML; the workbook compresses it
        // on a thread of its own).
        using Batch = std::vector<QStringList>;
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Batch> batches;
        bool closed = false;
        bool stopped = false;   // the workbook failed: nothing more is read
        std::thread writer([&] {
            std::unique_lock<std::mutex> locked(lock);
            for (;;) {
                changed.wait(locked, [&] { return closed || !batches.empty(); });
                if (batches.empty())
                    return;
                const Batch batch = std::move(batches.front());
                batches.pop_front();
                changed.notify_all();
                locked.unlock();
                bool ok = true;
                try {   // nothing may leave a thread of ours (it would end the program)
                    for (const QStringList &cells : batch)
                        if (!(ok = book.addRow(cells)))
                            break;
                } catch (...) {
                    ok = false;
                }
                locked.lock();
                if (!ok) {
                    stopped = true;
                    batches.clear();
                    changed.notify_all();
                }
            }
        });
        // However this function is left, the writer is done with the book before it goes.
        struct Join
        {
            std::mutex &lock;
            std::condition_variable &changed;
            bool &closed;
            std::thread &writer;
            // Lets the writer finish the rows handed over and waits for it.
            void now()
            {
                {
                    const std::lock_guard<std::mutex> locked(lock);
                    closed = true;
                }
                changed.notify_all();
                if (writer.joinable())
                    writer.join();
            }
            ~Join() { now(); }
        } join {lock, changed, closed, writer};
        const auto hand = [&](Batch &batch) {
            std::unique_lock<std::mutex> locked(lock);
            changed.wait(locked, [&] { return batches.size() < kWorkbookBatchesAhead || stopped; });
            if (!stopped)
                batches.push_back(std::move(batch));
            changed.notify_all();
            batch = {};
            batch.reserve(kWorkbookBatchRows);
            return !stopped;
        };
        Batch batch;
        batch.reserve(kWorkbookBatchRows);
        for (qint64 i = 0;; ++i) {
            if ((i & 255) == 0 && cancelled())
                break;
            const int rc = m_db.step();
            if (rc != SQLITE_ROW) {
                if (rc != SQLITE_DONE)
                    fail(LogError, QStringLiteral("[Wexport][WexportFun][page]") + m_db.errorText());
                break;
            }
            ExportRow row = cols.read(m_db);
            const QString sender = splitSender(chat, row.des, row.message);
            const auto [typeName, content] = workbookTypeAndContent(row.type, row.message);
            batch.push_back({timeText(row.createTime, m_utcOffset), typeName, directionText(row.des), sender, content});
            ++m_result.messages;
            if (int(batch.size()) >= kWorkbookBatchRows && !hand(batch))
                break;
            if ((m_result.messages % kExportPageRows) == 0) {
                m_step.message = m_result.messages;
                report();
            }
        }
        if (!batch.empty())
            hand(batch);
        join.now();
        m_db.finish();
        finishWorkbook(book, QStringLiteral("[Wexport][WexportFun][XLS]"));
        m_step.message = m_result.messages;
        report();
    }

    ExportDb &m_db;
    ExportMedia &m_media;
    int m_utcOffset = 0;   // the machine's standard offset, asked once per chat
    const ChatExportOptions &m_o;
    const ExportTemplates &m_t;
    const int m_pageBuilders;
};

// ---- The guide page of an HTML batch -------------------------------------------------------

QList<ExportGuideItem> guideItems(const ChatExportOptions &o, const QList<ExportChat> &chats,
                                  const ChatExportTargets &targets)
{
    QList<ExportGuideItem> items;
    for (int i = 0; i < chats.size(); ++i) {
        const ExportChat &chat = chats.at(i);
        const QString &name = targets.names.at(i);
        const QString key = MD5Hex(chat.userName);
        const QString picture = chatAvatarFile(o, key).isEmpty()
                                    ? o.assetBase + QLatin1String(ExportAsset::DefaultAvatar)
                                    : RelativeLink(name + QStringLiteral("/ext/") + key);
        items << ExportGuideItem{sexClass(chat.sex), picture, name, chat.name};
    }
    return items;
}

// The request's chats as the export reads them.
QList<ExportChat> readChats(const ChatExportRequest &request)
{
    const ChatExportOptions &o = request.options;
    QList<ExportChat> chats;
    for (const QString &d : request.descriptors) {
        chats << ReadExportChat(d);
        // The account's own chat when its user name is unknown goes by the account id,
        // which is already the key of its table.
        if (chats.last().userName == o.accountId && IsSafePiece(o.accountId, PieceForm::Hex32))
            chats.last().chatKey = o.accountId;
    }
    return chats;
}

// Every chat into its path of targets (the export's work paths).
void writeChats(ChatExportOptions o, const ExportTemplates &templates, const QList<ExportChat> &chats,
                const ChatExportTargets &targets, const ChatExportProgressFn &progress,
                const std::atomic<bool> *cancel, ChatExportJobResult &result)
{
    if (o.chatDbPath.isEmpty())
        o.chatDbPath = ChatDatabasePath(o.backpath, o.accountId, o.manifestMode);
    if (o.recoveryDbPath.isEmpty())
        o.recoveryDbPath = ChatRecPathFor(o.backpath, AppBranding().AppEnName, o.accountId);

    const auto openDb = [&o](ExportDb &db, QString *error) {
        if (o.chatDbPath.isEmpty() || !db.open(o.chatDbPath, error)) {
            WriteLog(LogError, QStringLiteral("Wexport->expbtn->UniMM:False ") + *error);
            return false;
        }
        if (!o.recoveryDbPath.isEmpty() && CheckBackupFile(o.recoveryDbPath, ReadCap::kDatabase))
            db.attach(o.recoveryDbPath);
        return true;
    };
    // Threads that build a chat's pages beside the one that writes it (set below).
    int pageBuilders = 0;
    // One chat written by one writer with its own connection; progress goes to report.
    const auto writeChat = [&](ExportDb &db, bool dbOk, const QString &dbError, ExportMedia &media, int i,
                               qsizetype count, const ChatExportProgressFn &report) {
        ChatExportProgress step;
        step.chat = i + 1;
        step.chats = int(count);
        step.chatName = targets.names.at(i);
        ChatExportResult one;
        if (!dbOk) {
            one.name = step.chatName;
            one.path = targets.paths.at(i);
            one.error = QStringLiteral("the chat database cannot be opened: ") + dbError;
        } else {
            ChatWriter writer(db, media, o, templates, report, cancel, pageBuilders);
            one = writer.write(chats.at(i), targets.paths.at(i), step);
        }
        // A chat is reported only once its media are in place; a cancelled export
        // drops the copies not started yet.
        if (cancel && cancel->load())
            media.dropPending();
        else
            media.waitForAll();
        return one;
    };

    ExportMedia media(o.manifestMode, o.copyMode, o.downloader, o.backpath);
    // One chat only unless the window asked for a batch.
    const qsizetype count = std::min(chats.size(), targets.paths.size());
    const int writers = o.format == 0 ? int(std::min<qsizetype>(count, kParallelChats)) : 1;
    pageBuilders = o.format == 0 && writers <= 1 ? kPageBuilders : 0;
    if (writers <= 1) {
        ExportDb db;
        QString dbError;
        const bool dbOk = openDb(db, &dbError);
        for (int i = 0; i < count; ++i) {
            if (cancel && cancel->load()) {
                result.cancelled = true;
                break;
            }
            result.chats << writeChat(db, dbOk, dbError, media, i, count, progress);
        }
    } else {
        // Several chats of a batch at once, each on its own thread with its own
        // connection, sharing the media copies. Chats are taken in order, so those
        // started are always the first ones; the progress shown is that of the first
        // chat still being written, so the bars only move forward.
        QMutex lock;
        int next = 0;
        QList<ChatExportResult> done(count);
        QList<bool> finished(count, false);
        QList<bool> cutShort(count, false);   // stopped by the cancel
        const auto firstRunning = [&finished] { return int(finished.indexOf(false)); };
        const auto work = [&] {
            ExportDb db;
            QString dbError;
            const bool dbOk = openDb(db, &dbError);
            for (;;) {
                int i = 0;
                {
                    QMutexLocker locker(&lock);
                    if (next >= count || (cancel && cancel->load()))
                        return;
                    i = next++;
                }
                const ChatExportProgressFn report = [&, i](const ChatExportProgress &p) {
                    QMutexLocker locker(&lock);
                    if (progress && firstRunning() == i)
                        progress(p);
                };
                ChatExportResult one;
                try {   // nothing may leave a thread of ours (it would end the program)
                    one = writeChat(db, dbOk, dbError, media, i, count, report);
                } catch (...) {
                    one.name = targets.names.at(i);
                    one.path = targets.paths.at(i);
                    one.error = QStringLiteral("the chat could not be written (out of memory?)");
                    WriteLog(LogError, QStringLiteral("[Wexport][WexportFun]") + one.error + QLatin1Char(' ') + one.name);
                }
                const bool cut = cancel && cancel->load() && !one.ok;
                QMutexLocker locker(&lock);
                done[i] = std::move(one);
                finished[i] = true;
                cutShort[i] = cut;
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < writers; ++t)
            threads.emplace_back(work);
        for (std::thread &t : threads)
            t.join();
        // A cancelled export lists its chats up to the one the cancel cut short, as one
        // chat at a time would have (what it wrote is removed anyway).
        const int cutAt = int(cutShort.indexOf(true));
        const int listed = cutAt >= 0 ? cutAt + 1 : next;
        for (int i = 0; i < listed; ++i)
            result.chats << done.at(i);
        if (next < count || cutAt >= 0)
            result.cancelled = true;
    }
    if (cancel && cancel->load())
        result.cancelled = true;
    media.waitForAll();
    result.stickersMissing = media.stickersMissing();
}

} // namespace

ExportChat ReadExportChat(const QString &descriptor)
{
    ExportChat c;
    const auto tag = [&descriptor](const char *name) {
        const QString n = QLatin1String(name);
        return GetTagText(descriptor, QLatin1Char('<') + n + QLatin1Char('>'), QStringLiteral("</") + n + QLatin1Char('>'));
    };
    c.userName = tag("Yid");
    if (c.userName.contains(kDeconPrefix))
        c.userName.remove(0, kDeconPrefix.size());
    c.wid = tag("Wid");
    c.count = tag("count").toLongLong();
    c.reccount = tag("reccount").toLongLong();
    c.sex = tag("sex");
    c.unknownGroup = c.userName.contains(kUnknownPrefix);
    c.group = c.userName.contains(QLatin1Char('@'));
    const QString rname = tag("Rname");
    c.name = c.unknownGroup ? rname : UrlDecode(rname);
    if (c.unknownGroup) {
        c.chatKey = QStringLiteral("UnKnow");
        c.uin = c.userName.section(QLatin1Char('_'), 1, 1);
        c.state = ChatSourceState::UnknownGroup;
    } else {
        c.chatKey = MD5Hex(c.userName);
        if (c.count > 0 && c.reccount > 0)
            c.state = ChatSourceState::Both;
        else if (c.count == 0 && c.reccount > 0)
            c.state = ChatSourceState::Recovered;
        else
            c.state = ChatSourceState::Live;
    }
    return c;
}

ChatExportTargets ChatExportOutputs(const ChatExportRequest &request)
{
    QStringList names;
    for (const QString &d : request.descriptors) {
        const ExportChat c = ReadExportChat(d);
        names << ExportName(c.name, c.wid);
    }
    return ExportTargetsFor(names, request, QStringLiteral("ZvMuexport_"));
}

ChatExportJobResult RunChatExport(const ChatExportRequest &request, const ChatExportProgressFn &progress,
                                  const std::atomic<bool> *cancel)
{
    QList<ExportChat> chats;
    ExportJobSteps steps;
    steps.logTag = QStringLiteral("[Wexport][WexportFun]");
    steps.begin = [&] {
        chats = readChats(request);
        return ChatExportOutputs(request);
    };
    steps.guideItems = [&](const ChatExportOptions &o, const ChatExportTargets &work) {
        return guideItems(o, chats, work);
    };
    steps.write = [&](const ChatExportOptions &o, const ExportTemplates &t, const ChatExportTargets &work,
                      ChatExportJobResult &result) { writeChats(o, t, chats, work, progress, cancel, result); };
    steps.failedName = [](const QString &d) { return ReadExportChat(d).name; };
    return RunExportJob(request, steps, cancel);
}

QString ChatDatabasePath(const QString &backpath, const QString &accountId, int manifestMode)
{
    if (!IsSafePiece(accountId, PieceForm::Hex32))
        return {};
    return BackupFilePath(backpath, kMessagingDomain,
                          QStringLiteral("Documents/") + accountId + QStringLiteral("/DB/MM.sqlite"), manifestMode);
}

ChatExportSide ChatExportWindowSide()
{
    ChatExportSide side;
    side.job = RunChatExport;
    side.databasePath = ChatDatabasePath;
    side.outputNames = [](const ChatExportRequest &request) { return ChatExportOutputs(request).names; };
    return side;
}
