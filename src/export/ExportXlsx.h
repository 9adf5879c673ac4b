#pragma once
// A workbook of one table (a header row, then one row per message) written through
// libxlsxwriter in its constant_memory mode: each row goes to disk when the next
// one starts, so memory stays flat however long the chat is. (In that mode the
// texts are stored in the cells themselves, not in a shared-strings part.)
//
// Rows beyond a sheet's last row continue on a new sheet with the same header, and
// a text longer than a cell holds is cut to the cell's limit, so no row is lost.
// libxlsxwriter opens its files with a plain fopen, which would write through a link
// found in the export's folder. So it writes only inside a folder the writer makes new
// beside the workbook (never an existing name, readable by the user only), named as the
// workbook in progress ("a（未完成）/a（未完成）.xlsx", ExportInProgressPath): an export
// cut short leaves that name, which says so. Once written whole the workbook moves out
// to `path`, or, when that name is taken by anything, to "a (2).xlsx" and so on (never
// replacing what is there), and the folder is removed. A workbook that could not be
// written (a full disk) is removed with its folder.
// One thread at a time per writer.

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

class XlsxTableWriter
{
public:
    // widths: column widths in the old workbook component's unit (1/256 of a
    // character); font: the font of every cell ("" for the default).
    XlsxTableWriter(const QString &path, const QStringList &header, const QList<int> &widths,
                    const QString &font = {});
    ~XlsxTableWriter();
    XlsxTableWriter(const XlsxTableWriter &) = delete;
    XlsxTableWriter &operator=(const XlsxTableWriter &) = delete;

    // False once anything failed; error() tells what.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // One row after the header; empty cells are left blank.
    bool addRow(const QStringList &cells);
    // Writes the file and moves it to its own name. False with error() on failure.
    bool close();
    // Where the workbook goes: `path`, or after close() the name it got.
    QString path() const { return m_path; }

    // Most characters one cell holds.
    static constexpr int kMaxCellChars = 32767;

private:
    bool startSheet();
    bool fail(const QString &what, int code);
    void discard();

    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    std::vector<lxw_worksheet *> m_sheets;  // every sheet started, in order
    lxw_format *m_format = nullptr;
    QStringList m_header;
    QList<int> m_widths;
    QString m_path;         // where the workbook goes
    QString m_folder;       // the writer's own folder, made new beside it
    QByteArray m_workPath;  // where it is written (inside m_folder)
    quint32 m_row = 0;
    QString m_error;
};
