/*
 * Runs one export as a fixed order of steps: begin names the targets, ExportOutput makes the
 * in-progress folder, an HTML batch gets its guide page, write fills the result, and finish places
 * or removes the output. RunExportJob turns any exception into a result in which every descriptor
 * failed. ConversationWriter holds one conversation's result and progress and closes or discards
 * its workbook.
 */
#include "export/ExportRunner.h"

#include "common/Log.h"
#include "common/PageBridge.h"
#include "data/DbConnection.h"
#include "export/ExportPages.h"
#include "export/ExportXlsx.h"

#include <exception>

namespace {

// outputPath: set to where the output goes once it is named.
ChatExportJobResult runSteps(const ChatExportRequest &request, const ExportJobSteps &steps,
                             const std::atomic<bool> *cancel, QString *outputPath)
{
    // A copy of the options, so that an empty asset folder can take the template folder's default.
    ChatExportOptions o = request.options;
    if (o.assetFolder.isEmpty())
        o.assetFolder = TemplatePath() + QLatin1String(kExportAssetFolder);

    const ChatExportTargets named = steps.begin();
    *outputPath = named.outputPath;
    const ExportOutput output(named);
    const ChatExportTargets &targets = output.work();
    ChatExportJobResult result;
    if (!output.ok()) {
        // Every chat fails with the folder's error. paths.value(i) gives "" when there is no path
        // at that index.
        for (int i = 0; i < targets.names.size(); ++i)
            result.chats << ChatExportResult{targets.names.at(i), targets.paths.value(i), false, output.error(), 0, 0};
        output.finish(result);
        return result;
    }

    const ExportTemplates templates = MakeExportTemplates(o.assetBase);
    if (request.batch && o.format == 0)
        WriteExportGuidePage(o, templates, targets.outputPath, steps.guideItems(o, targets));

    steps.write(o, templates, targets, result);
    // The flag is read once, after write, so that finish removes a cancelled folder.
    if (cancel && cancel->load())
        result.cancelled = true;
    output.finish(result);
    return result;
}

} // namespace

ChatExportJobResult RunExportJob(const ChatExportRequest &request, const ExportJobSteps &steps,
                                 const std::atomic<bool> *cancel)
{
    // A cancel stops the statement being read too, not only the loop around it.
    const StatementCancelScope stoppable(cancel);
    QString outputPath;
    try {
        return runSteps(request, steps, cancel, &outputPath);
    } catch (const std::exception &e) {
        WriteLog(LogFatal, steps.logTag + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        WriteLog(LogFatal, steps.logTag + QStringLiteral("unknown error"));
    }
    ChatExportJobResult failed;
    failed.outputPath = outputPath;
    // One failed entry per descriptor, named by failedName, however far the job got.
    for (const QString &d : request.descriptors) {
        ChatExportResult r;
        r.name = steps.failedName(d);
        r.error = QStringLiteral("the export stopped on an error");
        failed.chats << r;
    }
    return failed;
}

void ConversationWriter::begin(const QString &path, const ChatExportProgress &step)
{
    m_result = ChatExportResult {};
    m_result.name = step.chatName;
    m_result.path = path;
    m_step = step;
}

void ConversationWriter::report()
{
    if (m_progress)
        m_progress(m_step);
}

ChatExportResult &ConversationWriter::fail(int level, const QString &text)
{
    WriteLog(level, text);
    // Only the first error is kept as the result's reason; later ones are only logged.
    if (m_result.error.isEmpty())
        m_result.error = text;
    return m_result;
}

void ConversationWriter::finishWorkbook(XlsxTableWriter &book, const QString &logTag)
{
    // A cancelled or failed conversation discards its workbook. Otherwise the path is set only
    // when the close succeeds.
    if (cancelled() || !m_result.error.isEmpty())
        book.discard();
    else if (!book.close())
        fail(LogError, logTag + book.error());
    else
        m_result.path = book.path();
}
