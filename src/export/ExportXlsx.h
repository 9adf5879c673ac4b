#pragma once
// A workbook of one table (a header row, then one row per message), streamed: each row
// becomes the sheet's XML as it is added, and the XML is deflated on a thread of the
// writer's own into a file of the current sheet's rows, so memory stays flat however
// long the chat is and the compression keeps pace with the rows instead of following
// them. (The texts are stored in the cells themselves, not in a shared-strings part.)
// close() puts the zip container together: the fixed parts (XlsxParts.h), and each
// sheet as its head (the used range, known only now), its rows file as it is and its
// tail. The workbook is the one libxlsxwriter's constant-memory mode wrote for the
// same rows, part for part, but for the texts that spreadsheet programs would read as
// escapes, which it wrote as they were (see putText in the .cpp).
//
// Rows beyond a sheet's last row continue on a new sheet with the same header, and
// a text longer than a cell holds is cut to the cell's limit, so no row is lost.
// The writer writes only inside a folder it makes new beside the workbook (never an
// existing name, readable by the user only), named as the workbook in progress
// ("a（未完成）/a（未完成）.xlsx", ExportInProgressPath): an export cut short leaves that
// name, which says so. Once written whole the workbook moves out to `path`, or, when
// that name is taken by anything, to "a (2).xlsx" and so on (never replacing what is
// there), and the folder is removed. A workbook that could not be written (a full disk),
// one dropped by discard() (an export cancelled or failed on the way) and one never
// closed are removed with the folder: nothing is left under a name of the workbook's own.
// One thread at a time per writer.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace xlsxzip {
class DeflateToFile;
}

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
    // Drops the workbook unwritten: its folder is removed and nothing gets its name.
    // The destructor does the same for a workbook not closed.
    void discard();
    // Where the workbook goes: `path`, or after close() the name it got.
    QString path() const { return m_path; }

    // Most characters one cell holds.
    static constexpr int kMaxCellChars = 32767;
    // Most rows one sheet holds.
    static constexpr quint32 kMaxSheetRows = 1048576;

private:
    static constexpr quint32 kNone = 0xFFFFFFFF;
    // One sheet: its rows file and the range its cells use (0-based; kNone: none yet).
    struct Sheet
    {
        std::unique_ptr<xlsxzip::DeflateToFile> rows;
        quint32 rowMin = kNone, rowMax = 0, colMin = kNone, colMax = 0;
    };
    bool startSheet();
    bool endSheet();
    bool handOver();
    bool writeWorkbook();
    static QByteArray usedRange(const Sheet &sheet);
    QByteArray cols() const;
    bool fail(const QString &what);
    void removeFolder();

    QStringList m_header;
    QList<int> m_widths;
    QByteArray m_font;      // UTF-8; empty: the cells have no format
    QString m_path;         // where the workbook goes
    QString m_folder;       // the writer's own folder, made new beside it
    QString m_workPath;     // where it is written (inside m_folder)
    std::vector<Sheet> m_sheets;   // every sheet started, in order; the last is being written
    QByteArray m_xml;       // the current sheet's rows not handed over yet
    quint32 m_row = 0;      // rows of the current sheet so far, the header included
    bool m_closed = false;
    QString m_error;
};
