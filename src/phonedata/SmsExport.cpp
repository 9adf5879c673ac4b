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
#include <algorithm>

namespace {

// One conversation as its descriptor names it.
struct SmsExportThread
{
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
        m_query = SmsMessageQuery(*th.thread, {});
        DataSet ds;
        QString error;
        if (m_db.query(QStringLiteral("select count(*) as n from (") + m_query.sql + QLatin1Char(')'), m_query.params,
                       &ds, &error)
                != DbConnection::Result::Ok
            || ds.isEmpty())
            return fail(LogFatal, QStringLiteral("SMSexport->Rc->GetDs ") + error);
        const qint64 n = ds.value(0, QStringLiteral("n")).toLongLong();
        m_step.messages = n;
        report();
        if (m_o.format == 0)
            writePages(th, path, n);
        else
            writeWorkbook(th, path);
        m_result.ok = m_result.error.isEmpty() && !cancelled();
        if (cancelled() && m_result.error.isEmpty())
            m_result.error = QStringLiteral("cancelled");
        return m_result;
    }

private:
    // The rows of one page (offset, at most `rows`); false with the error logged.
    bool page(qint64 offset, int rows, DataSet &ds)
    {
        QString error;
        const QString sql = m_query.sql + QStringLiteral(" limit %1 offset %2").arg(rows).arg(offset);
        if (m_db.query(sql, m_query.params, &ds, &error) == DbConnection::Result::Ok)
            return true;
        fail(LogError, QStringLiteral("[SMSexport][SMSexportFun][page]") + error);
        return false;
    }

    QString pageHead(const SmsExportThread &th, qint64 n) const
    {
        return ExportPageHead(m_o, m_t, th.name, n, m_o.assetBase + QLatin1String(ExportAsset::SmsAvatar), QString(),
                              QStringLiteral("号码：") + HtmlEncode(th.address));
    }

    void writePages(const SmsExportThread &th, const QString &folder, qint64 n)
    {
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
        const int pages = ExportPageCount(n);
        for (int p = 1; p <= pages && !cancelled(); ++p) {
            DataSet ds;
            if (!page(qint64(p - 1) * kExportPageRows, kExportPageRows, ds))
                return;
            QString html;
            html.reserve(512 * 1024);
            html += head;
            html += ExportPager(p, pages, false);
            for (int r = 0; r < ds.recordCount(); ++r) {
                const SmsMessage m = ReadSmsMessage(ds, r);
                QString time = PhoneTimeText(m.stime);
                if (!m.sender.isEmpty() && m.isFromMe == 0)
                    time += QStringLiteral("  ") + m.sender;
                html += SmsMsgToHtml(m.text, m.isFromMe, HtmlEncode(time), m.type);
                ++m_result.messages;
            }
            html += ExportPager(p, pages, true);
            html += m_t.pageFoot;
            if (SaveExportPage(folder + QString::number(p) + QStringLiteral(".html"), html, &error))
                ++m_result.pages;
            else
                fail(LogError, QStringLiteral("[SMSexport][ohtml][SaveToFile]") + error);
            m_step.message = m_result.messages;
            report();
        }
    }

    void writeWorkbook(const SmsExportThread &th, const QString &file)
    {
        if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
            fail(LogFatal, QStringLiteral("SMSexportFun->cannot create the folder of ") + file);
            return;
        }
        XlsxTableWriter book(file,
                             {QStringLiteral("时间"), QStringLiteral("发送方"), QStringLiteral("对方ID"),
                              QStringLiteral("内容")},
                             {6100, 3100, 6100, 10000});
        for (qint64 offset = 0; book.ok() && !cancelled(); offset += kExportPageRows) {
            DataSet ds;
            if (!page(offset, kExportPageRows, ds))
                break;
            for (int r = 0; r < ds.recordCount(); ++r) {
                const SmsMessage m = ReadSmsMessage(ds, r);
                book.addRow(SmsWorkbookRow(PhoneTimeText(m.stime), m.isFromMe,
                                           m.sender.isEmpty() ? th.address : m.sender, m.text, m.type));
                ++m_result.messages;
            }
            m_step.message = m_result.messages;
            report();
            if (ds.recordCount() < kExportPageRows)
                break;
        }
        finishWorkbook(book, QStringLiteral("[SMSexport][SMSexportFun][XLS]"));
    }

    DbConnection &m_db;
    const ChatExportOptions &m_o;
    const ExportTemplates &m_t;
    SqlQuery m_query;
};

// Every thread into its path of targets (the export's work paths).
void writeThreads(const ChatExportOptions &o, const ExportTemplates &templates, const QList<SmsExportThread> &threads,
                  const ChatExportTargets &targets, const ChatExportProgressFn &progress,
                  const std::atomic<bool> *cancel, ChatExportJobResult &result)
{
    const qsizetype count = std::min(threads.size(), targets.paths.size());
    DbConnection db(QStringLiteral("UniSMS"), DbConnection::Access::Evidence);
    QString dbError;
    const bool dbOk = !o.chatDbPath.isEmpty() && db.open(o.chatDbPath, &dbError);
    if (!dbOk)
        WriteLog(LogFatal, QStringLiteral("Wexport->SMS_Export->UniSMS:False ") + dbError);

    SmsWriter writer(db, o, templates, progress, cancel);
    for (qsizetype i = 0; i < count; ++i) {
        ChatExportResult one;
        one.name = targets.names.at(i);
        one.path = targets.paths.at(i);
        if (cancel && cancel->load()) {
            one.error = QStringLiteral("not reached");
            result.cancelled = true;
        } else if (!dbOk) {
            one.error = QStringLiteral("sms.db cannot be opened: ") + dbError;
        } else {
            ChatExportProgress step;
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
    if (type == 199)
        return {};
    const QString side = isFromMe == 1 ? QStringLiteral("me") : QStringLiteral("you");
    const QString rec = tableVer == QLatin1String("99") ? QStringLiteral("rec") : QString();
    return QStringLiteral("<div class=\"chatItem ") + side + QLatin1Char(' ') + rec
           + QStringLiteral("\"><div class=\"chatItemContent\"><div class=\"time") + side
           + QStringLiteral("\"><span class=\"timeText\">") + timeText
           + QStringLiteral("</span></div><div class=\"clear\"></div><div class=\"cloud ")
           + QStringLiteral("cloudText") + QStringLiteral("\" ")
           + QStringLiteral("><div class=\"cloudPannel\"><div class=\"cloudBody ") + QStringLiteral("\" ")
           + QStringLiteral("><div class=\"cloudContent\">") + QStringLiteral("<pre style=\"white-space:pre-wrap\">")
           + HtmlEncode(message) + QStringLiteral("</pre>")
           + QStringLiteral("</div></div><div class=\"cloudArrow") + rec
           + QStringLiteral("\"></div></div></div></div></div>");
}

QStringList SmsWorkbookRow(const QString &timeText, int isFromMe, const QString &address, const QString &message,
                           int type)
{
    const QString sender = isFromMe == 1   ? QStringLiteral("我")
                           : isFromMe == 0 ? QStringLiteral("对方")
                                           : QStringLiteral("未知");
    QString content;
    if (type != 10800) {
        content = message;
        content.remove(QLatin1Char('\n'));
        content.remove(QLatin1Char('\r'));
        content = DelCtrlBytes(content);
    }
    return {timeText, sender, isFromMe != 0 ? QString() : address, content};
}

ChatExportJobResult RunSmsExport(const ChatExportRequest &request, const ChatExportProgressFn &progress,
                                 const std::atomic<bool> *cancel)
{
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
        for (qsizetype i = 0; i < threads.size() && i < work.names.size(); ++i)
            items << ExportGuideItem{{}, o.assetBase + QLatin1String(ExportAsset::SmsAvatar), work.names.at(i),
                                     threads.at(i).name};
        return items;
    };
    steps.write = [&](const ChatExportOptions &o, const ExportTemplates &t, const ChatExportTargets &work,
                      ChatExportJobResult &result) { writeThreads(o, t, threads, work, progress, cancel, result); };
    steps.failedName = [](const QString &d) { return readThread(d).wid; };
    return RunExportJob(request, steps, cancel);
}
