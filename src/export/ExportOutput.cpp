/*
 * Turns the conversations' output names into the paths an export writes, and keeps a folder output
 * under its in-progress name until the export is done. ExportTargetsFor fixes the final paths
 * first. ExportOutput then makes the in-progress folder and moves every path into it. finish,
 * called once the job has stopped, renames that folder to its final name, removes it when
 * cancelled, or leaves it. A workbook output gets no folder here, and finish only reports where
 * its writer put it.
 */
#include "export/ExportOutput.h"

#include "common/Log.h"
#include "common/SafeFiles.h"
#include "export/ExportPages.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFileInfo>

ChatExportTargets ExportTargetsFor(const QStringList &names, const ChatExportRequest &request,
                                   const QString &batchPrefix)
{
    ChatExportTargets t;
    // The folder is cleaned and given one trailing "/", so "/x/out" and "/x/out/" both give
    // "/x/out/".
    QString folder = QDir::cleanPath(request.folder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const bool html = request.options.format == 0;
    if (!request.batch) {
        // Only the first name counts for a single export; an empty list returns targets with no
        // output path and no paths.
        t.names = names.mid(0, 1);
        if (t.names.isEmpty())
            return t;
        // For example, folder "/x/out/", name "a" and stamp "S" give "/x/out/a_S/" for HTML and
        // "/x/out/a_S.xlsx" for a workbook.
        const QString base = folder + t.names.first() + QLatin1Char('_') + request.stamp;
        t.outputPath = html ? base + QLatin1Char('/') : base + QStringLiteral(".xlsx");
        t.paths << t.outputPath;
        return t;
    }
    t.outputPath = folder + batchPrefix + request.stamp + QLatin1Char('/');
    QStringList reserved;
    // Inside an HTML batch the guide page and the first piece of a local asset base ("assets/"
    // gives "assets") are taken names, so a chat called "assets" becomes "assets (2)".
    if (html) {
        reserved << QStringLiteral("index.html");
        if (IsLocalAssetBase(request.options.assetBase))
            reserved << request.options.assetBase.section(QLatin1Char('/'), 0, 0);
    }
    const QString extension = html ? QString() : QStringLiteral(".xlsx");
    t.names = UniqueExportNames(names, reserved, extension);
    for (const QString &n : t.names)
        t.paths << t.outputPath + n + (html ? QStringLiteral("/") : extension);
    return t;
}

ExportOutput::ExportOutput(const ChatExportTargets &targets)
    : m_final(targets), m_work(targets), m_folder(targets.outputPath.endsWith(QLatin1Char('/')))
{
    if (!m_folder)
        return;
    // The folder is made from the in-progress name without its "/". The name made may be a
    // numbered one, and on failure m_error is set, m_work keeps the final paths and ok() turns
    // false.
    const QString made = MakeNewFolder(ExportInProgressPath(targets.outputPath).chopped(1), &m_error);
    if (made.isEmpty()) {
        WriteLog(LogFatal, QStringLiteral("[Wexport][Output]") + m_error);
        return;
    }
    m_work.outputPath = made + QLatin1Char('/');
    // Each path is rebased by cutting the final output prefix, which every path from
    // ExportTargetsFor starts with, and putting the made folder's path in front.
    for (QString &p : m_work.paths)
        p = m_work.outputPath + p.mid(targets.outputPath.size());
}

void ExportOutput::finish(ChatExportJobResult &result) const
{
    if (!m_folder) {
        // One workbook: its writer moved it to its own name, or to a new one.
        result.outputPath = result.chats.size() == 1 ? result.chats.first().path : m_work.outputPath;
        return;
    }
    result.outputPath = m_work.outputPath;
    // When no folder was made there is nothing to rename or remove.
    if (!ok())
        return;
    const QString work = QDir::cleanPath(m_work.outputPath);
    if (result.cancelled) {
        // A folder of ours, removed without following links.
        QString error;
        if (QFileInfo(work).isDir() && !platform::removeTree(work, &error))
            WriteLog(LogError, QStringLiteral("[Wexport][Cancel]") + error);
        return;
    }
    // A failed conversation leaves the folder under its in-progress name.
    if (!result.ok())
        return;
    QString error;
    const QString placed = RenameToNewName(work, QDir::cleanPath(m_final.outputPath), &error);
    if (placed.isEmpty()) {
        WriteLog(LogError, QStringLiteral("[Wexport][Finish]") + error);
        return;
    }
    result.outputPath = placed + QLatin1Char('/');
    // Only chat paths inside the work folder follow the rename.
    for (ChatExportResult &chat : result.chats)
        if (chat.path.startsWith(m_work.outputPath))
            chat.path = result.outputPath + chat.path.mid(m_work.outputPath.size());
}
