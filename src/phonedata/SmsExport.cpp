/*
 * Exports chosen SMS conversations as HTML pages or an xlsx workbook. RunSmsExport hands
 * RunExportJob a set of steps: begin parses each descriptor into an SmsExportThread and derives
 * the target paths, guideItems describes them, and write calls writeThreads. writeThreads opens
 * sms.db once and passes each thread in turn to one SmsWriter, which counts the thread's messages,
 * then steps its query once and writes as rows arrive, reporting progress and watching the cancel
 * flag. AppendSmsMsgHtml and SmsWorkbookRow format one message for each format.
 */
#include "phonedata/SmsExport.h"

#include "common/Branding.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "export/ExportPages.h"
#include "export/ExportRunner.h"
#include "export/ExportXlsx.h"
#include "phonedata/SmsData.h"

#include <QDir>
#include <QFileInfo>
#include <QStringBuilder>
#include <algorithm>
#include <functional>

namespace {

// One conversation as its descriptor names it.
struct SmsExportThread
{
    // Empty when the Wid does not parse; write then records the thread as refused without reading
    // the database.
    std::optional<SmsThread> thread;
    QString wid;        // W: <Wid> as sent
    QString address;    // a: <Yid>
    QString name;       // N: <Rname>, decoded
};

SmsExportThread readThread(const QString &descriptor)
{
    SmsExportThread t;
    t.wid = ItemValue(descriptor, QStringLiteral("Wid"));
    t.thread = SmsThread::parse(t.wid);
    t.address = ItemValue(descriptor, QStringLiteral("Yid"));
    t.name = ItemValue(descriptor, QStringLiteral("Rname"));
    // The display name falls back from Rname to Yid, then to the raw Wid.
    if (t.name.isEmpty())
        t.name = t.address.isEmpty() ? t.wid : t.address;
    return t;
}

ChatExportTargets smsTargets(const ChatExportRequest &r, const QList<SmsExportThread> &threads)
{
    QStringList names;
    for (const SmsExportThread &th : threads)
        names << (th.thread ? th.thread->wid() : QStringLiteral("refused"));
    return ExportTargetsFor(names, r, QStringLiteral("SMSZvMuexport_"));
}

// One writer serves every thread of the export; write starts each thread with begin and returns
// that thread's result.
class SmsWriter : private ConversationWriter
{
public:
    SmsWriter(DbConnection &db, const ChatExportOptions &o, const ExportTemplates &t,
              const ChatExportProgressFn &progress, const std::atomic<bool> *cancel)
        : ConversationWriter(progress, cancel), m_db(db), m_o(o), m_t(t)
    {
    }

    ChatExportResult write(const SmsExportThread &th, const QString &path, const ChatExportProgress &step)
    {
        begin(path, step);
        if (!th.thread)
            return fail(LogFatal, QStringLiteral("SMSexport->refused conversation ") + th.wid.left(40));
        // The export always takes the whole conversation, with no keyword.
        m_query = SmsMessageQuery(*th.thread, {});
        DataSet ds;
        QString error;
        // The count runs directly on this connection; an empty result is treated as failure like
        // an error.
        if (m_db.query(m_query.countSql, m_query.params, &ds, &error) != DbConnection::Result::Ok || ds.isEmpty())
            return fail(LogFatal, QStringLiteral("SMSexport->Rc->GetDs ") + error);
        const qint64 n = ds.value(0, QStringLiteral("n")).toLongLong();
        // The total is known before any page is written, so progress reports can give a message
        // count from the start.
        m_step.messages = n;
        report();
        // format 0 writes HTML pages; any other value writes a workbook.
        if (m_o.format == 0)
            writePages(th, path, n);
        else
            writeWorkbook(th, path);
        // A thread succeeds only with no recorded error and no cancellation; a cancelled thread
        // without another error gets the error "cancelled".
        m_result.ok = m_result.error.isEmpty() && !cancelled();
        if (cancelled() && m_result.error.isEmpty())
            m_result.error = QStringLiteral("cancelled");
        return m_result;
    }

private:
    // Steps the conversation's query once, handing each message to onMessage (which
    // returns false to stop early). Once the export is cancelled it stops: between rows,
    // or SQLite stops the statement itself (while it sorts, say; see RunExportJob).
    // False when the statement failed (logged) or was stopped so.
    bool forEachMessage(const std::function<bool(const SmsMessage &m)> &onMessage)
    {
        qint64 row = 0;
        QString error;
        const auto r = m_db.forEachRow(m_query.sql, m_query.params, [&](const DbConnection::RowView &v) {
            // The flag is read on rows 0, 64, 128 and so on, and never more often than that.
            if ((row++ % kCancelCheckRows) == 0 && cancelled())
                return false;
            return onMessage(ReadSmsMessage(v));
        }, &error);
        if (r == DbConnection::Result::Ok)
            return true;
        // A failure that follows cancellation is not logged as an error.
        if (!cancelled())
            fail(LogError, QStringLiteral("[SMSexport][SMSexportFun][page]") + error);
        return false;
    }

    QString pageHead(const SmsExportThread &th, qint64 n) const
    {
        return ExportPageHead(m_o, m_t, th.name, n, m_o.assetBase + QLatin1String(ExportAsset::SmsAvatar), QString(),
                              QStringLiteral("号码：") + HtmlEncode(th.address));
    }

    // The pages, 1000 messages each, as the rows come; the number of pages follows from
    // the count n (a page beyond the rows is written without messages, as when the
    // count is 0), and rows beyond the counted pages are not read.
    void writePages(const SmsExportThread &th, const QString &folder, qint64 n)
    {
        // path is used as a prefix: the folder becomes path plus "ext" and the pages path plus
        // "1.html", "2.html" and so on.
        if (!QDir().mkpath(folder + QStringLiteral("ext"))) {
            fail(LogFatal, QStringLiteral("SMSexportFun->cannot create the folder ") + folder + QStringLiteral("ext"));
            return;
        }
        QString error;
        if (!CopyExportAssets(m_o.assetFolder, m_o.assetBase, folder, &error)) {
            fail(LogError, QStringLiteral("[SMSexport][assets]") + error);
            return;
        }
        const QString head = pageHead(th, n);
        // The page count comes from n alone, so the pager shows the same total on every page even
        // if fewer rows arrive.
        const int pages = ExportPageCount(n);
        int p = 1;
        int onPage = 0;
        // Written while it is made: a page of long messages is never held whole.
        ExportPageFile page;
        // Opens page p, resets the page's message counter, and writes the head and the top pager.
        const auto startPage = [&] {
            onPage = 0;
            if (!page.start(folder + QString::number(p) + QStringLiteral(".html"))) {
                fail(LogError, QStringLiteral("[SMSexport][ohtml][SaveToFile]") + page.error());
                return false;
            }
            page.text += head;
            page.text += ExportPager(p, pages, false);
            return true;
        };
        // Saves page p and starts the next; false once the counted pages are written.
        const auto endPage = [&] {
            // Closes page p with the bottom pager and foot; only a saved page is counted, and
            // progress is reported after each page.
            page.text += ExportPager(p, pages, true);
            page.text += m_t.pageFoot;
            if (page.finish())
                ++m_result.pages;
            else
                fail(LogError, QStringLiteral("[SMSexport][ohtml][SaveToFile]") + page.error());
            m_step.message = m_result.messages;
            report();
            // Returns false after the last counted page, which stops the row loop, so rows beyond
            // the counted pages are never read.
            return ++p <= pages && startPage();
        };
        if (!startPage())
            return;
        const bool read = forEachMessage([&](const SmsMessage &m) {
            QString time = m_times.text(m.stime);
            // A received chat message shows its sender's address after the time.
            if (!m.sender.isEmpty() && m.isFromMe == 0)
                time += QStringLiteral("  ") + m.sender;
            AppendSmsMsgHtml(page.text, m.text, m.isFromMe, HtmlEncode(time), m.type);
            ++m_result.messages;
            // Each message is flushed at once so a page is never held whole in memory; a failed
            // flush stops the rows.
            if (!page.flush()) {
                fail(LogError, QStringLiteral("[SMSexport][ohtml][SaveToFile]") + page.error());
                return false;
            }
            // Example: with 1000 rows a page, row 1000 ends page 1 and opens page 2.
            return ++onPage < kExportPageRows || endPage();
        });
        // After the rows run out, the counted pages still open are closed, the last one included;
        // with n = 2500 and rows ending on page 3, one pass closes page 3 and p = 4 ends the loop.
        while (read && p <= pages && !cancelled() && endPage()) {
        }
    }

    void writeWorkbook(const SmsExportThread &th, const QString &file)
    {
        if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
            fail(LogFatal, QStringLiteral("SMSexportFun->cannot create the folder of ") + file);
            return;
        }
        // Four columns (time, sender, other party, content) with their widths.
        XlsxTableWriter book(file,
                             {QStringLiteral("时间"), QStringLiteral("发送方"), QStringLiteral("对方ID"),
                              QStringLiteral("内容")},
                             {6100, 3100, 6100, 10000});
        forEachMessage([&](const SmsMessage &m) {
            // The other party is the chat sender's address when there is one, else the thread's
            // address; a failed addRow stops the rows.
            if (!book.addRow(SmsWorkbookRow(m_times.text(m.stime), m.isFromMe,
                                            m.sender.isEmpty() ? th.address : m.sender, m.text, m.type)))
                return false;
            // Progress is reported once every kExportPageRows messages, not on every row.
            if ((++m_result.messages % kExportPageRows) == 0) {
                m_step.message = m_result.messages;
                report();
            }
            return true;
        });
        // The final count is reported and the workbook finished even after a stop or a
        // cancellation.
        m_step.message = m_result.messages;
        report();
        finishWorkbook(book, QStringLiteral("[SMSexport][SMSexportFun][XLS]"));
    }

    // Rows stepped between two looks at the cancel flag.
    static constexpr int kCancelCheckRows = 64;

    DbConnection &m_db;
    const ChatExportOptions &m_o;
    const ExportTemplates &m_t;
    SqlQuery m_query;
    PhoneTimeTexts m_times;
};

// Every thread into its path of targets (the export's work paths).
void writeThreads(const ChatExportOptions &o, const ExportTemplates &templates, const QList<SmsExportThread> &threads,
                  const ChatExportTargets &targets, const ChatExportProgressFn &progress,
                  const std::atomic<bool> *cancel, ChatExportJobResult &result)
{
    // Only as many threads are written as there are target paths; extra ones on either side are
    // ignored.
    const qsizetype count = std::min(threads.size(), targets.paths.size());
    // One connection serves every thread of the export.
    DbConnection db(QStringLiteral("UniSMS"), DbConnection::Access::Evidence);
    QString dbError;
    // An empty path counts as failure without trying to open it.
    const bool dbOk = !o.chatDbPath.isEmpty() && db.open(o.chatDbPath, &dbError);
    if (!dbOk)
        WriteLog(LogFatal, QStringLiteral("Wexport->SMS_Export->UniSMS:False ") + dbError);

    SmsWriter writer(db, o, templates, progress, cancel);
    for (qsizetype i = 0; i < count; ++i) {
        ChatExportResult one;
        one.name = targets.names.at(i);
        one.path = targets.paths.at(i);
        // Once cancelled, every remaining thread gets a "not reached" result instead of being
        // written.
        if (cancel && cancel->load()) {
            one.error = QStringLiteral("not reached");
            result.cancelled = true;
        } else if (!dbOk) {
            // When the database did not open, every thread gets that error.
            one.error = QStringLiteral("sms.db cannot be opened: ") + dbError;
        } else {
            ChatExportProgress step;
            // Threads are numbered from 1 for progress.
            step.chat = int(i + 1);
            step.chats = int(count);
            step.chatName = one.name;
            one = writer.write(threads.at(i), one.path, step);
        }
        result.chats << one;
    }
    db.close();
}

} // namespace

QString SmsMsgToHtml(const QString &message, int isFromMe, const QString &timeText, int type, const QString &tableVer)
{
    QString block;
    AppendSmsMsgHtml(block, message, isFromMe, timeText, type, tableVer);
    return block;
}

void AppendSmsMsgHtml(QString &out, const QString &message, int isFromMe, const QString &timeText, int type,
                      const QString &tableVer)
{
    // Type 199 produces no block at all.
    if (type == 199)
        return;
    // Only isFromMe 1 is drawn on the owner's side; any other value is drawn as the other party's.
    const QLatin1String side = isFromMe == 1 ? QLatin1String("me") : QLatin1String("you");
    // tableVer "99" adds the rec class to both the item and its arrow.
    const QLatin1String rec = tableVer == QLatin1String("99") ? QLatin1String("rec") : QLatin1String("");
    out += QLatin1String("<div class=\"chatItem ") % side % QLatin1Char(' ') % rec
           % QLatin1String("\"><div class=\"chatItemContent\"><div class=\"time") % side
           % QLatin1String("\"><span class=\"timeText\">") % timeText
           % QLatin1String("</span></div><div class=\"clear\"></div><div class=\"cloud cloudText\" ><div "
                           "class=\"cloudPannel\"><div class=\"cloudBody \" ><div class=\"cloudContent\"><pre "
                           "style=\"white-space:pre-wrap\">");
    // Only the message is HTML-encoded here; timeText goes in as given, so callers encode it
    // first, as writePages does.
    AppendHtmlEncoded(out, message);
    out += QLatin1String("</pre></div></div><div class=\"cloudArrow") % rec
           % QLatin1String("\"></div></div></div></div></div>");
}

QStringList SmsWorkbookRow(const QString &timeText, int isFromMe, const QString &address, const QString &message,
                           int type)
{
    // 1 reads as the owner, 0 as the other party, any other value as unknown.
    const QString sender = isFromMe == 1   ? QStringLiteral("我")
                           : isFromMe == 0 ? QStringLiteral("对方")
                                           : QStringLiteral("未知");
    QString content;
    // Type 10800 leaves the content empty; other text loses its line breaks and control bytes.
    if (type != 10800) {
        content = message;
        content.remove(QLatin1Char('\n'));
        content.remove(QLatin1Char('\r'));
        content = DelCtrlBytes(content);
    }
    // The address column is filled only for received messages (isFromMe 0).
    return {timeText, sender, isFromMe != 0 ? QString() : address, content};
}

ChatExportJobResult RunSmsExport(const ChatExportRequest &request, const ChatExportProgressFn &progress,
                                 const std::atomic<bool> *cancel)
{
    // Filled by begin and read by the later steps through these reference captures, so begin must
    // run before guideItems, write and the rest.
    QList<SmsExportThread> threads;
    ExportJobSteps steps;
    steps.logTag = QStringLiteral("[SMSexport][SMSexportFun]");
    steps.begin = [&] {
        for (const QString &d : request.descriptors)
            threads << readThread(d);
        return smsTargets(request, threads);
    };
    steps.guideItems = [&](const ChatExportOptions &o, const ChatExportTargets &work) {
        QList<ExportGuideItem> items;
        // Guide items are made only for threads that received a target name.
        for (qsizetype i = 0; i < threads.size() && i < work.names.size(); ++i)
            items << ExportGuideItem{{}, o.assetBase + QLatin1String(ExportAsset::SmsAvatar), work.names.at(i),
                                     threads.at(i).name};
        return items;
    };
    steps.write = [&](const ChatExportOptions &o, const ExportTemplates &t, const ChatExportTargets &work,
                      ChatExportJobResult &result) { writeThreads(o, t, threads, work, progress, cancel, result); };
    // A failed descriptor is named by its raw Wid, even when it does not parse.
    steps.failedName = [](const QString &d) { return readThread(d).wid; };
    return RunExportJob(request, steps, cancel);
}
