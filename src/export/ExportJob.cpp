/*
 * Fills the chat export HTML templates with one run's options and collects the outcome of a batch
 * of chat exports. The guide page writes index.html, with one linked entry per exported chat, and
 * copies the shared assets beside it. Each chat page starts with the head built by ExportPageHead.
 * App name and address fall back to the branding values when the options leave them empty.
 */
#include "export/ExportJob.h"

#include "common/Branding.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "export/ExportPages.h"

#include <QDir>

void WriteExportGuidePage(const ChatExportOptions &o, const ExportTemplates &t, const QString &outputPath,
                          const QList<ExportGuideItem> &items)
{
    const QString appName = o.appName.isEmpty() ? AppBranding().AppName : o.appName;
    const QString appUrl = o.appUrl.isEmpty() ? AppBranding().AppUrl : o.appUrl;
    // Every link back to the application carries "?EXPORT" appended to the address.
    QString html = FillTemplate(t.indexHead, {{QStringLiteral("<@title>"), QStringLiteral("批量恢复备份导览页面")},
                                              {QStringLiteral("<@style>"), QString::number(o.styleNo)},
                                              {QStringLiteral("<@appname>"), HtmlEncode(appName)},
                                              {QStringLiteral("<@url>"), HtmlEncode(appUrl + QStringLiteral("?EXPORT"))}});
    for (const ExportGuideItem &item : items)
        html += FillTemplate(t.indexItem, {{QStringLiteral("@sex"), item.sexClass},
                                           {QStringLiteral("@pic"), HtmlEncode(item.picture)},
                                           {QStringLiteral("@zurl"), HtmlEncode(RelativeLink(item.folder + QStringLiteral("/1.html")))},
                                           {QStringLiteral("@text"), HtmlEncode(item.text)}});
    html += t.indexFoot;
    QString error;
    // The steps short-circuit: a failed folder creation skips the asset copy and the save.
    // Failures are only logged; callers get no result. outputPath is joined to "index.html"
    // directly, so it must end with a separator.
    const bool saved = QDir().mkpath(outputPath) && CopyExportAssets(o.assetFolder, o.assetBase, outputPath, &error)
                       && SaveExportPage(outputPath + QStringLiteral("index.html"), html, &error);
    if (!saved)
        WriteLog(LogError, QStringLiteral("[Wexport][index][SaveToFile]") + error);
}

QString ExportPageHead(const ChatExportOptions &o, const ExportTemplates &t, const QString &name, qint64 messages,
                       const QString &picture, const QString &sex, const QString &idHtml)
{
    const QString appName = o.appName.isEmpty() ? AppBranding().AppName : o.appName;
    const QString appUrl = o.appUrl.isEmpty() ? AppBranding().AppUrl : o.appUrl;
    return FillTemplate(
        t.pageHead,
        {{QStringLiteral("<@title>"), HtmlEncode(name + QLatin1Char('(') + QString::number(messages) + QLatin1Char(')'))},
         {QStringLiteral("<@style>"), QString::number(o.styleNo)},
         {QStringLiteral("<@pic>"), HtmlEncode(picture)},
         {QStringLiteral("<@sex>"), HtmlEncode(sex)},
         {QStringLiteral("<@Rname>"), HtmlEncode(name)},
         {QStringLiteral("<@appname>"), HtmlEncode(appName)},
         {QStringLiteral("<@url>"), HtmlEncode(appUrl + QStringLiteral("?EXPORT"))},
         {QStringLiteral("<@id>"), idHtml}});
}

bool ChatExportJobResult::ok() const
{
    // A cancelled job counts as failed even when every chat it reached succeeded; with no chats
    // and no cancel, the job counts as successful.
    if (cancelled)
        return false;
    for (const ChatExportResult &c : chats)
        if (!c.ok)
            return false;
    return true;
}

QStringList ChatExportJobResult::failedNames() const
{
    // Names come back in the order of the chats list, with duplicates kept.
    QStringList names;
    for (const ChatExportResult &c : chats)
        if (!c.ok)
            names << c.name;
    return names;
}
