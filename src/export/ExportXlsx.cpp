#include "export/ExportXlsx.h"

#include "common/SafeFiles.h"
#include "export/ExportPages.h"
#include "export/XlsxParts.h"
#include "export/XlsxZip.h"
#include "platform/FileTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// Rows' XML handed to the compressing thread at a time.
constexpr qsizetype kChunkBytes = 1024 * 1024;
// Columns of a sheet (A to XFD).
constexpr qsizetype kMaxColumns = 16384;
// A cell's text element, plain and keeping its leading and trailing whitespace.
constexpr char kTextOpen[] = "<t>";
constexpr char kTextOpenPreserve[] = "<t xml:space=\"preserve\">";
// What ends one run of a cell's text and starts the next (putText).
constexpr char kRunBreak[] = "</t></r><r>";
// Most bytes a run break adds: the break and the text element that follows it.
constexpr qsizetype kRunBreakBytes = sizeof(kRunBreak) - 1 + sizeof(kTextOpenPreserve) - 1;
// Most bytes one UTF-16 unit of a text becomes in a cell: an escape such as "_x001F_"
// takes 7; a run break comes at most once in 3 units ("_x0_x0_..." breaks after every
// "_"), which then take 3 bytes and the break's.
constexpr qsizetype kMaxBytesPerUnit = std::max<qsizetype>(7, (3 + kRunBreakBytes + 2) / 3);
// Most bytes of a cell's or a row's markup around its text.
constexpr qsizetype kCellMarkup = 96;

template <size_t N>
char *put(char *p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

char *putNumber(char *p, quint32 v)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = digits[--n];
    return p;
}

// A cell's column letters ("A", "Z", "AA"...); col is 0-based.
char *putColumn(char *p, quint32 col)
{
    char letters[4];
    int n = 0;
    for (++col; col; col /= 26) {
        --col;
        letters[n++] = char('A' + col % 26);
    }
    while (n)
        *p++ = letters[--n];
    return p;
}

QByteArray cellName(quint32 row, quint32 col)
{
    char name[16];
    char *p = putColumn(name, col);
    p = putNumber(p, row + 1);
    return QByteArray(name, p - name);
}

// The whitespace that makes a cell keep its text's leading and trailing spaces
// (other control characters are written escaped).
bool isXmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

// The workbook's own escape of a UTF-16 unit, "_xHHHH_", which readers turn back into it.
char *putEscape(char *p, char16_t u)
{
    static const char hex[] = "0123456789ABCDEF";
    p = put(p, "_x");
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = hex[(u >> shift) & 0xF];
    *p++ = '_';
    return p;
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// True when the unit is written as an escape (putText), which starts with "_".
bool writtenAsEscape(char16_t u)
{
    return (u < 0x20 && u != u'\t' && u != u'\n') || u >= 0xFFFE;
}

// How many hex digits follow the "_x" that s (n units, s[0] == '_') starts with, when
// they end where an underscore follows (one of the text's own, or the first of a
// character written as an escape): 0 when s starts no escape. Excel reads "_x" with
// exactly 4 digits (of either case) and "_" as the character they name, LibreOffice
// with 1 to 4; an upper-case "_X" is text to both.
int escapeDigits(const char16_t *s, qsizetype n)
{
    if (n < 4 || s[1] != u'x')
        return 0;
    int digits = 0;
    while (digits < 4 && 2 + digits < n && isHexDigit(s[2 + digits]))
        ++digits;
    if (digits == 0 || 2 + digits == n)
        return 0;
    const char16_t next = s[2 + digits];
    return next == u'_' || writtenAsEscape(next) ? digits : 0;
}

// Where a cell's text element started and how it opened, for putText to split the text
// into runs when it has to.
struct CellText
{
    char *open;          // the "<t" of the text element
    bool preserve;       // whether it keeps leading and trailing whitespace
    bool runs = false;   // whether the text is in runs (<r><t>...</t></r>...)
};

// Ends the cell's current run and starts the next (the text so far becoming the first
// run when the text had none yet), so what follows is read apart from what came before.
char *putRunBreak(char *p, CellText &cell)
{
    if (!cell.runs) {
        std::memmove(cell.open + 3, cell.open, size_t(p - cell.open));
        std::memcpy(cell.open, "<r>", 3);
        p += 3;
        cell.runs = true;
    }
    p = put(p, kRunBreak);
    return cell.preserve ? put(p, kTextOpenPreserve) : put(p, kTextOpen);
}

// A cell's text as UTF-8, escaped for the sheet: & < > as entities; the characters XML 1.0
// does not allow (control characters other than tab and line feed, U+FFFE, U+FFFF) and
// the carriage return (XML readers make it a line feed) as "_xHHHH_", as libxlsxwriter
// escaped control characters; an unpaired surrogate as "?" (as QString::toUtf8). A text
// that reads as an escape keeps its underscore from being read so (escapeDigits): before
// 4 hex digits the underscore is written "_x005F_", as Excel writes it; before 1 to 3
// digits (an escape to LibreOffice alone) the text's run ends after the underscore, so
// the two are read apart (both programs undo escapes run by run). Excel allows "_x005F_"
// only before 4 digits (Office's notes on the standard say so, and Excel offers to
// repair a workbook that has it elsewhere). Only "_" and U+FFFE, U+FFFF take a branch of
// their own.
char *putText(char *p, const char16_t *s, qsizetype n, CellText &cell)
{
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i];
        if (u < 0x80) {
            switch (u) {
            case u'&': p = put(p, "&amp;"); break;
            case u'<': p = put(p, "&lt;"); break;
            case u'>': p = put(p, "&gt;"); break;
            case u'_':
                switch (escapeDigits(s + i, n - i)) {
                case 0: *p++ = '_'; break;
                case 4: p = putEscape(p, u); break;
                default:
                    *p++ = '_';
                    p = putRunBreak(p, cell);
                }
                break;
            default:
                if (writtenAsEscape(u))
                    p = putEscape(p, u);
                else
                    *p++ = char(u);
            }
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t c = QChar::surrogateToUcs4(u, s[++i]);
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            *p++ = '?';
        } else if (u >= 0xFFFE) {
            p = putEscape(p, u);
        } else {
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    return p;
}

// A cell's text as its inline string: <is><t>...</t></is>, or in runs when putText split it.
char *putInlineText(char *p, const char16_t *s, qsizetype n)
{
    p = put(p, "<is>");
    CellText cell {p, isXmlSpace(s[0]) || isXmlSpace(s[n - 1])};
    p = cell.preserve ? put(p, kTextOpenPreserve) : put(p, kTextOpen);
    p = putText(p, s, n, cell);
    return cell.runs ? put(p, "</t></r></is>") : put(p, "</t></is>");
}

// A column's width in the sheet: the workbook component's unit (1/256 of a character)
// made characters, then rounded to whole pixels of Calibri 11 (7 pixels a digit, 5 of
// padding) as Excel and libxlsxwriter do.
QByteArray widthText(int componentWidth, bool *custom)
{
    constexpr double kDefaultWidth = 8.43;
    constexpr double kDigit = 7.0;
    constexpr double kPadding = 5.0;
    // The rounding keeps 16 bits of each step, as libxlsxwriter's casts do on the machines
    // it runs on (a width past 9,362 characters wraps); the double goes through a 64-bit
    // integer first, since converting it to 16 bits straight is undefined once it is larger.
    const auto bits16 = [](double v) { return quint16(qint64(v)); };
    double width = componentWidth / 256.0;
    *custom = width != kDefaultWidth;
    if (width > 0) {
        if (width < 1)
            width = bits16(bits16(width * (kDigit + kPadding) + 0.5) / kDigit * 256.0) / 256.0;
        else
            width = bits16((bits16(width * kDigit + 0.5) + kPadding) / kDigit * 256.0) / 256.0;
    }
    return QByteArray::number(width, 'G', 16);
}

} // namespace

XlsxTableWriter::XlsxTableWriter(const QString &path, const QStringList &header, const QList<int> &widths,
                                 const QString &font)
    : m_header(header), m_widths(widths), m_font(font.toUtf8()),
      m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
{
    const QFileInfo work(ExportInProgressPath(m_path));
    QString error;
    m_folder = MakeNewFolder(work.absolutePath() + QLatin1Char('/') + work.completeBaseName(), &error, 0700);
    if (m_folder.isEmpty()) {
        m_error = QStringLiteral("cannot create the workbook: ") + error;
        m_closed = true;
        return;
    }
    m_workPath = m_folder + QLatin1Char('/') + work.fileName();
    startSheet();
}

XlsxTableWriter::~XlsxTableWriter()
{
    discard();
}

bool XlsxTableWriter::fail(const QString &what)
{
    if (m_error.isEmpty())
        m_error = what;
    return false;
}

bool XlsxTableWriter::startSheet()
{
    if (!m_sheets.empty() && !endSheet())
        return false;
    Sheet sheet;
    sheet.rows = std::make_unique<xlsxzip::DeflateToFile>();
    // The font is set on whole columns, which counts them as used.
    if (!m_font.isEmpty() && !m_widths.isEmpty()) {
        sheet.colMin = 0;
        sheet.colMax = quint32(m_widths.size() - 1);
    }
    if (!sheet.rows->open(m_folder + QStringLiteral("/sheet%1.rows").arg(m_sheets.size() + 1)))
        return fail(sheet.rows->error());
    m_sheets.push_back(std::move(sheet));
    m_xml.reserve(kChunkBytes + kChunkBytes / 8);
    m_row = 0;
    return addRow(m_header);
}

// Hands the current sheet's XML over to its compressing thread.
bool XlsxTableWriter::handOver()
{
    if (m_xml.isEmpty())
        return true;
    xlsxzip::DeflateToFile &rows = *m_sheets.back().rows;
    if (!rows.write(std::move(m_xml)))
        return fail(rows.error());
    m_xml = QByteArray();
    m_xml.reserve(kChunkBytes + kChunkBytes / 8);
    return true;
}

bool XlsxTableWriter::endSheet()
{
    if (!handOver())
        return false;
    xlsxzip::DeflateToFile &rows = *m_sheets.back().rows;
    return rows.finish() || fail(rows.error());
}

bool XlsxTableWriter::addRow(const QStringList &cells)
{
    if (!ok() || m_closed || m_sheets.empty())
        return false;
    if (m_row >= kMaxSheetRows && !startSheet())
        return false;
    if (cells.size() > kMaxColumns)
        return fail(QStringLiteral("row %1: more columns than a sheet holds").arg(m_row));
    Sheet &sheet = m_sheets.back();
    const bool styled = !m_font.isEmpty();
    const quint32 row = m_row;

    qsizetype room = kCellMarkup;
    for (const QString &text : cells)
        room += kCellMarkup + kMaxBytesPerUnit * std::min<qsizetype>(text.size(), kMaxCellChars);
    const qsizetype start = m_xml.size();
    m_xml.resize(start + room);
    char *const begin = m_xml.data() + start;
    char *p = begin;
    bool anyCell = false;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        const QString &text = cells.at(c);
        if (text.isEmpty())
            continue;
        qsizetype n = std::min<qsizetype>(text.size(), kMaxCellChars);
        if (n < text.size() && text.at(n - 1).isHighSurrogate())
            --n;
        // The text ends at a NUL, as the C string libxlsxwriter was given did; a text
        // left empty is a blank cell when the cells have a format, else no cell.
        const qsizetype nul = QStringView(text).left(n).indexOf(QChar(0));
        if (nul >= 0)
            n = nul;
        if (n == 0 && !styled)
            continue;
        if (!anyCell) {
            p = put(p, "<row r=\"");
            p = putNumber(p, row + 1);
            p = put(p, "\">");
            anyCell = true;
        }
        p = put(p, "<c r=\"");
        p = putColumn(p, quint32(c));
        p = putNumber(p, row + 1);
        *p++ = '"';
        if (styled)
            p = put(p, " s=\"1\"");
        if (n == 0) {
            p = put(p, "/>");
        } else {
            p = put(p, " t=\"inlineStr\">");
            p = putInlineText(p, reinterpret_cast<const char16_t *>(text.constData()), n);
            p = put(p, "</c>");
        }
        sheet.rowMin = std::min(sheet.rowMin, row);
        sheet.rowMax = std::max(sheet.rowMax, row);
        sheet.colMin = std::min(sheet.colMin, quint32(c));
        sheet.colMax = std::max(sheet.colMax, quint32(c));
    }
    if (anyCell)
        p = put(p, "</row>");
    m_xml.truncate(start + (p - begin));
    ++m_row;
    return m_xml.size() < kChunkBytes || handOver();
}

// The range the sheet's cells use ("A1" when none).
QByteArray XlsxTableWriter::usedRange(const Sheet &sheet)
{
    if (sheet.colMin == kNone)
        return cellName(0, 0);
    const bool hasRows = sheet.rowMin != kNone;
    const quint32 first = hasRows ? sheet.rowMin : 0;
    const quint32 last = hasRows ? sheet.rowMax : 0;
    if (first == last && sheet.colMin == sheet.colMax)
        return cellName(first, sheet.colMin);
    return cellName(first, sheet.colMin) + ':' + cellName(last, sheet.colMax);
}

QByteArray XlsxTableWriter::cols() const
{
    QByteArray x;
    for (qsizetype c = 0; c < m_widths.size(); ++c) {
        bool custom = true;
        const QByteArray number = QByteArray::number(c + 1);
        x += "<col min=\"" + number + "\" max=\"" + number + "\" width=\"" + widthText(m_widths.at(c), &custom) + '"';
        if (!m_font.isEmpty())
            x += " style=\"1\"";
        if (custom)
            x += " customWidth=\"1\"";
        x += "/>";
    }
    return x;
}

bool XlsxTableWriter::writeWorkbook()
{
    using xlsxzip::Crc32;
    using xlsxzip::Crc32Combine;
    xlsxzip::ZipWriter zip;
    const int sheets = int(m_sheets.size());
    bool written = zip.open(m_workPath) && zip.add("[Content_Types].xml", xlsxparts::ContentTypes(sheets))
                   && zip.add("_rels/.rels", xlsxparts::RootRels())
                   && zip.add("xl/_rels/workbook.xml.rels", xlsxparts::WorkbookRels(sheets));
    const QByteArray columns = cols();
    for (int i = 0; written && i < sheets; ++i) {
        const Sheet &sheet = m_sheets.at(size_t(i));
        const xlsxzip::DeflateToFile &rows = *sheet.rows;
        const bool hasRows = sheet.rowMin != kNone;
        const QByteArray head = xlsxparts::SheetHead(i == 0, usedRange(sheet), columns, hasRows);
        const QByteArray tail = xlsxparts::SheetTail(hasRows);
        const QByteArray headPiece = xlsxzip::DeflatePiece(head, false);
        const QByteArray tailPiece = xlsxzip::DeflatePiece(tail, true);
        if (headPiece.isEmpty() || tailPiece.isEmpty())
            return fail(QStringLiteral("out of memory"));
        const quint32 crc = Crc32Combine(Crc32Combine(Crc32(head.constData(), head.size()), rows.crc(), rows.rawSize()),
                                         Crc32(tail.constData(), tail.size()), tail.size());
        written = zip.addPieces("xl/worksheets/sheet" + QByteArray::number(i + 1) + ".xml",
                                {{headPiece, {}}, {{}, rows.path()}, {tailPiece, {}}},
                                head.size() + rows.rawSize() + tail.size(), crc);
        QFile::remove(rows.path());   // room on the disk for the next
    }
    const QByteArray now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1();
    written = written && zip.add("xl/workbook.xml", xlsxparts::Workbook(sheets))
              && zip.add("xl/theme/theme1.xml", xlsxparts::Theme()) && zip.add("xl/styles.xml", xlsxparts::Styles(m_font))
              && zip.add("docProps/core.xml", xlsxparts::Core(now)) && zip.add("docProps/app.xml", xlsxparts::App(sheets));
    if (!zip.finish() || !written)
        return fail(zip.error().isEmpty() ? QStringLiteral("cannot write the workbook") : zip.error());
    return true;
}

bool XlsxTableWriter::close()
{
    if (m_closed)
        return ok();
    m_closed = true;
    if (ok() && endSheet())
        writeWorkbook();
    m_sheets.clear();   // every compressing thread is done
    if (!ok()) {
        removeFolder();
        return false;
    }
    QString error;
    const QString placed = RenameToNewName(m_workPath, m_path, &error);
    if (placed.isEmpty()) {
        m_error = QStringLiteral("cannot move the workbook into place: ") + error;
        removeFolder();
        return false;
    }
    m_path = placed;
    removeFolder();
    return true;
}

void XlsxTableWriter::discard()
{
    m_closed = true;
    m_sheets.clear();   // stops the compressing threads, their rows unwritten
    m_xml = QByteArray();
    removeFolder();
}

void XlsxTableWriter::removeFolder()
{
    if (m_folder.isEmpty())
        return;
    QString error;
    platform::removeTree(m_folder, &error);
    m_folder.clear();
}
