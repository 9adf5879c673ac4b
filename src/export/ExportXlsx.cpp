#include "export/ExportXlsx.h"

#include "common/SafeFiles.h"
#include "export/ExportPages.h"
#include "platform/FileTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <xlsxwriter.h>

#include <cstdio>

namespace {

// The workbook component's width unit is 1/256 of a character.
double widthInChars(int componentWidth)
{
    return componentWidth / 256.0;
}

} // namespace

XlsxTableWriter::XlsxTableWriter(const QString &path, const QStringList &header, const QList<int> &widths,
                                 const QString &font)
    : m_header(header), m_widths(widths), m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
{
    const QFileInfo work(ExportInProgressPath(m_path));
    QString error;
    m_folder = MakeNewFolder(work.absolutePath() + QLatin1Char('/') + work.completeBaseName(), &error, 0700);
    if (m_folder.isEmpty()) {
        m_error = QStringLiteral("cannot create the workbook: ") + error;
        return;
    }
    m_workPath = QFile::encodeName(m_folder + QLatin1Char('/') + work.fileName());
    lxw_workbook_options options {};
    options.constant_memory = LXW_TRUE;
    // The temporary sheet files go there too (not to /tmp, which may be held in memory).
    const QByteArray tmp = QFile::encodeName(m_folder);
    options.tmpdir = const_cast<char *>(tmp.constData());
    m_book = workbook_new_opt(m_workPath.constData(), &options);
    if (!m_book) {
        m_error = QStringLiteral("cannot create the workbook");
        discard();
        return;
    }
    if (!font.isEmpty()) {
        m_format = workbook_add_format(m_book);
        format_set_font_name(m_format, font.toUtf8().constData());
    }
    startSheet();
}

XlsxTableWriter::~XlsxTableWriter()
{
    if (m_book)
        close();
}

bool XlsxTableWriter::fail(const QString &what, int code)
{
    if (m_error.isEmpty())
        m_error = what + QStringLiteral(": ") + QString::fromUtf8(lxw_strerror(lxw_error(code)));
    return false;
}

bool XlsxTableWriter::startSheet()
{
    m_sheet = workbook_add_worksheet(m_book, nullptr);
    if (!m_sheet) {
        m_error = QStringLiteral("cannot add a sheet");
        return false;
    }
    m_sheets.push_back(m_sheet);
    for (int c = 0; c < m_widths.size(); ++c) {
        const lxw_error e = worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), widthInChars(m_widths.at(c)), m_format);
        if (e != LXW_NO_ERROR)
            return fail(QStringLiteral("column width"), e);
    }
    m_row = 0;
    const bool headerOk = addRow(m_header);
    return headerOk;
}

bool XlsxTableWriter::addRow(const QStringList &cells)
{
    if (!ok() || !m_sheet)
        return false;
    if (m_row >= LXW_ROW_MAX && !startSheet())
        return false;
    for (int c = 0; c < cells.size(); ++c) {
        QString text = cells.at(c);
        if (text.isEmpty())
            continue;
        if (text.size() > kMaxCellChars) {
            text.truncate(kMaxCellChars);
            if (text.back().isHighSurrogate())
                text.chop(1);
        }
        const lxw_error e = worksheet_write_string(m_sheet, m_row, lxw_col_t(c), text.toUtf8().constData(), m_format);
        if (e != LXW_NO_ERROR)
            return fail(QStringLiteral("row %1").arg(m_row), e);
    }
    ++m_row;
    return true;
}

bool XlsxTableWriter::close()
{
    if (!m_book)
        return ok();
    // In constant-memory mode the rows wait in a temporary file per sheet, and the
    // library does not look at whether they could be written there (a full disk).
    for (lxw_worksheet *sheet : m_sheets) {
        FILE *rows = sheet->optimize_tmpfile;
        if (rows && (std::fflush(rows) != 0 || std::ferror(rows)) && m_error.isEmpty())
            m_error = QStringLiteral("cannot write the rows (disk full?)");
    }
    m_sheets.clear();
    const lxw_error e = workbook_close(m_book);
    m_book = nullptr;
    m_sheet = nullptr;
    if (e != LXW_NO_ERROR)
        fail(QStringLiteral("write"), e);
    if (!ok()) {
        discard();
        return false;
    }
    QString error;
    const QString placed = RenameToNewName(QFile::decodeName(m_workPath), m_path, &error);
    if (placed.isEmpty()) {
        m_error = QStringLiteral("cannot move the workbook into place: ") + error;
        discard();
        return false;
    }
    m_path = placed;
    discard();
    return true;
}

void XlsxTableWriter::discard()
{
    if (m_folder.isEmpty())
        return;
    QString error;
    platform::removeTree(m_folder, &error);
    m_folder.clear();
}
