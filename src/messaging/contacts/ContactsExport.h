#pragma once
// The contacts export: the contacts ticked on the contacts window's list page, written to
// one XLSX workbook of three text columns (display name, user name, the id shown as 微信号).
// No widget; the window asks for the folder and runs WriteContactsWorkbook on a worker.
//
// Threads: any; one call writes one file.

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// One row of the workbook, read from one item of the list page.
struct ContactExportRow
{
    QString name;   // <Rname>, URL-decoded (taken as it is when it does not decode)
    QString yid;    // <Yid>, URL-decoded (the same)
    QString wid;    // <Wid>, as the item holds it
};

// The items of an export command ("," between items; a "," inside an item ends it), each
// read for its three tags (case-insensitive; a missing tag gives an empty cell). Empty
// items are skipped.
QList<ContactExportRow> ContactExportRows(const QString &itemList);

// "ZvMuexportAddr_" + start as yyyyMMddhhmmsszzz (local time) + ".xlsx".
QString ContactsWorkbookName(const QDateTime &start);

struct ContactsExportResult
{
    bool ok = false;
    QString path;    // the workbook (set when ok): its own name, or a new one when that was taken
    int rows = 0;    // contacts written
    QString error;   // what failed (when not ok)
};

// Writes the workbook into folder: header row "名称", "wxid", "微信号" (column widths 6100,
// 6100 and 10000 in the workbook component's unit), then one row per item in list order.
// The file is written by XlsxTableWriter: under its in-progress name, taking its own only
// when complete and never replacing what is there (a taken name gets a new one), so a
// failure leaves no half-written workbook and nothing in the folder is written through.
// onCount (may be empty) gets the number of items before the rows are written.
ContactsExportResult WriteContactsWorkbook(const QString &itemList, const QString &folder, const QDateTime &start,
                                           const std::function<void(int count)> &onCount = {});
