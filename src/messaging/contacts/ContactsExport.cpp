/*
 * Turns the list page's comma-separated item text into rows and writes them to one XLSX workbook.
 * ContactExportRows parses the items, ContactsWorkbookName names the file from the start time, and
 * WriteContactsWorkbook combines both and reports through ContactsExportResult.
 */
#include "messaging/contacts/ContactsExport.h"

#include "common/Log.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "export/ExportXlsx.h"


namespace {

// Keeps the raw text whenever UrlDecode reports failure, so text that does not decode is exported
// unchanged.
QString decodedOrAsIs(const QString &text)
{
    bool ok = false;
    const QString decoded = UrlDecode(text, &ok);
    return ok ? decoded : text;
}

// Builds "<name>" and "</name>" and returns what lies between them.
QString tag(const QString &item, const char *name)
{
    const QString n = QLatin1String(name);
    return GetTagText(item, QLatin1Char('<') + n + QLatin1Char('>'), QStringLiteral("</") + n + QLatin1Char('>'));
}

} // namespace

QList<ContactExportRow> ContactExportRows(const QString &itemList)
{
    QList<ContactExportRow> rows;
    for (const QString &item : itemList.split(QLatin1Char(','))) {
        if (item.trimmed().isEmpty())
            continue;
        rows << ContactExportRow{decodedOrAsIs(tag(item, "Rname")), decodedOrAsIs(tag(item, "Yid")), tag(item, "Wid")};
    }
    return rows;
}

QString ContactsWorkbookName(const QDateTime &start)
{
    return QStringLiteral("ZvMuexportAddr_") + start.toString(QStringLiteral("yyyyMMddhhmmsszzz"))
        + QStringLiteral(".xlsx");
}

ContactsExportResult WriteContactsWorkbook(const QString &itemList, const QString &folder, const QDateTime &start,
                                           const std::function<void(int count)> &onCount)
{
    ContactsExportResult result;
    const QString target = SafeJoin(folder, ContactsWorkbookName(start), PieceForm::FileName);
    if (target.isEmpty()) {
        result.error = QStringLiteral("no folder");
        return result;
    }
    const QList<ContactExportRow> rows = ContactExportRows(itemList);
    if (onCount)
        onCount(int(rows.size()));

    {
        XlsxTableWriter book(target, {QStringLiteral("名称"), QStringLiteral("wxid"), QStringLiteral("微信号")},
                             {6100, 6100, 10000});
        for (const ContactExportRow &r : rows) {
            // The first row that fails to add ends the loop; rows counts only the rows added.
            if (!book.addRow({r.name, r.yid, r.wid}))
                break;
            ++result.rows;
        }
        if (!book.close())
            result.error = book.error();
        result.path = book.path();
    }
    // Any error resets rows to 0 and clears the path, so a failed export reports neither a count
    // nor a file.
    if (!result.error.isEmpty()) {
        result.rows = 0;
        result.path.clear();
        WriteLog(LogError, QStringLiteral("[WchatLXR][wechatlxrExportFun][XLS]") + result.error);
        return result;
    }
    result.ok = true;
    return result;
}
