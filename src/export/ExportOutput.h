#pragma once
// The output of an export: the names of its folders and workbooks, and the folder it is
// written in until it is whole. Shared by the chat and SMS exports.

#include "export/ExportJob.h"

#include <QString>
#include <QStringList>

// The names of an export's output: one per descriptor, in order.
struct ChatExportTargets
{
    QString outputPath;      // the one chat's folder or workbook, or the batch folder B
    QStringList names;       // C of each chat (unique within the batch)
    QStringList paths;       // each chat's page folder (ending in "/") or workbook file
};
// The output of conversations already named (one name each, in order): one goes to
// folder + name + "_" + stamp ("/" for HTML, ".xlsx" for a workbook), several to
// folder + batchPrefix + stamp + "/", each under its name made unique (besides the guide
// page and the local asset folder of an HTML batch).
ChatExportTargets ExportTargetsFor(const QStringList &names, const ChatExportRequest &request,
                                   const QString &batchPrefix);

// Where an export writes while it runs. An output folder (pages, or a batch) is made
// new under its in-progress name (ExportInProgressPath; when that name is taken, by a
// link or anything else, the next free numbered one) and gets its own name only when
// every conversation was written whole, so an export cut short (the program ended, a
// full disk) never carries the export's own name and says at once that it is
// incomplete, and nothing found in the chosen folder is ever written through. A single
// workbook gets the same from XlsxTableWriter.
class ExportOutput
{
public:
    // Makes the output folder (for a folder output).
    explicit ExportOutput(const ChatExportTargets &targets);
    // False when the output folder could not be made: nothing may be written.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // The paths to write to.
    const ChatExportTargets &work() const { return m_work; }
    // Once the export ended: a whole folder moves to its own name (or, when that is
    // taken, the next free numbered one; nothing is replaced) and the result's paths
    // follow it; a cancelled export's folder is removed; anything else keeps the
    // in-progress name, which says so. A single workbook's result is where its writer
    // put it (nowhere when it was cancelled or failed: ConversationWriter::finishWorkbook).
    void finish(ChatExportJobResult &result) const;

private:
    ChatExportTargets m_final;
    ChatExportTargets m_work;
    bool m_folder = false;
    QString m_error;
};
