#pragma once
// The frame every export job runs in, whichever kind of conversation it writes: the
// output made under its in-progress name (ExportOutput), the guide page of an HTML batch,
// the kind's own writing, the output named once whole, and a result for every
// conversation even when the job stops on an error. Runs on the calling (worker)
// thread of the export window's job group; never throws.

#include "export/ExportJob.h"
#include "export/ExportOutput.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>

class XlsxTableWriter;

// What RunExportJob asks of one kind of conversation (chats, SMS threads). Called on
// the job's thread, in this order, each at most once.
struct ExportJobSteps
{
    // Put before the error logged when the job stops on an exception.
    QString logTag;
    // Reads the request's conversations and names their output (ExportTargetsFor).
    std::function<ChatExportTargets()> begin;
    // The guide page's entries of an HTML batch, one per conversation, named as in work.
    std::function<QList<ExportGuideItem>(const ChatExportOptions &o, const ChatExportTargets &work)> guideItems;
    // Writes the conversations into work's paths, adding what became of each to
    // result.chats and marking the result cancelled when the flag stopped it. o is the
    // request's options with the asset folder in place.
    std::function<void(const ChatExportOptions &o, const ExportTemplates &t, const ChatExportTargets &work,
                       ChatExportJobResult &result)>
        write;
    // A conversation's name in the result of a job stopped on an error.
    std::function<QString(const QString &descriptor)> failedName;
};

ChatExportJobResult RunExportJob(const ChatExportRequest &request, const ExportJobSteps &steps,
                                 const std::atomic<bool> *cancel);

// What the writer of one kind of conversation keeps while it writes one: the
// conversation's result and progress step, the job's progress callback and cancel
// flag. The writer's thread only (cancelled() may be asked from any).
class ConversationWriter
{
protected:
    ConversationWriter(const ChatExportProgressFn &progress, const std::atomic<bool> *cancel)
        : m_progress(progress), m_cancel(cancel)
    {
    }

    // Starts the conversation written to path; step has chat, chats and name set.
    void begin(const QString &path, const ChatExportProgress &step);
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    // Hands the progress step to the callback.
    void report();
    // Logs text at level; the first failure is the conversation's error.
    ChatExportResult &fail(int level, const QString &text);
    // Ends the conversation's workbook: it gets its name (the result's path) once written
    // whole; when the export was cancelled or anything failed it is dropped, so nothing is
    // left under a name of its own. A failure to write it is logged after logTag.
    void finishWorkbook(XlsxTableWriter &book, const QString &logTag);

    const ChatExportProgressFn &m_progress;
    const std::atomic<bool> *m_cancel;
    ChatExportResult m_result;
    ChatExportProgress m_step;
};
