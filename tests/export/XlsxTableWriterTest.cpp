// The workbook writer against libxlsxwriter in its constant-memory mode, which wrote the
// program's workbooks before: for the same table every part of the archive is the same,
// byte for byte (but the time of writing in docProps/core.xml), in the same order, and
// the archive reads back whole (its checksums included). libxlsxwriter writes U+FFFE,
// U+FFFF and texts like "_x0041_" as they are, where the writer escapes them (the first
// two are not XML; the last reads back as "A"), so it is given those texts escaped; the
// escapes themselves are pinned by a case of their own, and so are the texts that only
// LibreOffice reads as escapes ("_x9_"), which the writer splits into runs (no text of
// the tables compared holds one). And the writer's own folder: the workbook is written
// there and has its own name only once it is whole.
#include "export/ExportPages.h"
#include "export/ExportXlsx.h"
#include "support/TestEnv.h"
#include "support/XlsxRead.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>
#include <csignal>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

using namespace std::string_view_literals;

namespace {

struct Table
{
    QStringList header;
    QList<int> widths;
    QList<QStringList> rows;
};

QString text(std::u16string_view units)
{
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}

// A text as the writer stores it where libxlsxwriter stores it as it is: U+FFFE, U+FFFF
// and an underscore that starts "_xHHHH_" escaped, the closing "_" the text's own or the
// first of a character written as an escape (the text ends at a NUL for both).
QString escapedAsOurs(QString cell)
{
    static const QRegularExpression startsEscape(
        QStringLiteral("_(?=x[0-9A-Fa-f]{4}[_\\x{1}-\\x{8}\\x{B}-\\x{1F}\\x{FFFE}\\x{FFFF}])"));
    if (const qsizetype nul = cell.indexOf(QChar(0)); nul >= 0)
        cell.truncate(nul);
    return cell.replace(startsEscape, QStringLiteral("_x005F_"))
        .replace(QChar(0xFFFE), QStringLiteral("_xFFFE_"))
        .replace(QChar(0xFFFF), QStringLiteral("_xFFFF_"));
}

// The table through libxlsxwriter, called as the writer called it before.
class Reference
{
public:
    Reference(const QString &path, const QString &folder, const Table &t, const QString &font) : m_table(t)
    {
        m_tmp = QFile::encodeName(folder);
        lxw_workbook_options options {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmp.data();
        m_book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
        if (!font.isEmpty()) {
            m_format = workbook_add_format(m_book);
            format_set_font_name(m_format, font.toUtf8().constData());
        }
        startSheet();
        for (const QStringList &row : t.rows)
            addRow(row);
    }
    lxw_error close() { return workbook_close(m_book); }

private:
    void startSheet()
    {
        m_sheet = workbook_add_worksheet(m_book, nullptr);
        for (int c = 0; c < m_table.widths.size(); ++c)
            worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), m_table.widths.at(c) / 256.0, m_format);
        m_row = 0;
        addRow(m_table.header);
    }
    void addRow(const QStringList &cells)
    {
        if (m_row >= LXW_ROW_MAX)
            startSheet();
        for (int c = 0; c < cells.size(); ++c) {
            QString cell = cells.at(c);
            if (cell.isEmpty())
                continue;
            if (cell.size() > XlsxTableWriter::kMaxCellChars) {
                cell.truncate(XlsxTableWriter::kMaxCellChars);
                if (cell.back().isHighSurrogate())
                    cell.chop(1);
            }
            worksheet_write_string(m_sheet, m_row, lxw_col_t(c), escapedAsOurs(cell).toUtf8().constData(), m_format);
        }
        ++m_row;
    }

    const Table &m_table;
    QByteArray m_tmp;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_format = nullptr;
    lxw_row_t m_row = 0;
};

// The parts of an archive in their order, read through libzip with its consistency checks,
// each checked against its checksum.
QList<QPair<QByteArray, QByteArray>> partsOf(const QString &path)
{
    QList<QPair<QByteArray, QByteArray>> parts;
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        ADD_FAILURE() << "not a whole archive: " << path.toStdString() << " (libzip error " << err << ")";
        return parts;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        const char *name = zip_get_name(z, zip_uint64_t(i), 0);
        const QByteArray bytes = testxlsx::zipEntry(z, name);
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        EXPECT_EQ(st.crc, crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()))) << name;
        parts.append({name, bytes});
    }
    zip_close(z);
    return parts;
}

QByteArray maskTimes(QByteArray core)
{
    static const QRegularExpression time(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"));
    return QString::fromUtf8(core).replace(time, QStringLiteral("TIME")).toUtf8();
}

// Writes the table both ways and compares them part by part.
void expectSameWorkbook(const Table &t, const QString &font)
{
    const QString folder = testenv::makeTempDir();
    const QString ours = folder + QStringLiteral("/ours.xlsx");
    {
        XlsxTableWriter book(ours, t.header, t.widths, font);
        for (const QStringList &row : t.rows)
            ASSERT_TRUE(book.addRow(row)) << book.error().toStdString();
        ASSERT_TRUE(book.close()) << book.error().toStdString();
        EXPECT_EQ(book.path(), ours);
    }
    const QString theirs = folder + QStringLiteral("/theirs.xlsx");
    ASSERT_EQ(Reference(theirs, folder, t, font).close(), LXW_NO_ERROR);

    auto a = partsOf(ours);
    auto b = partsOf(theirs);
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(b.at(i).first.toStdString());
        EXPECT_EQ(a.at(i).first, b.at(i).first);
        if (a.at(i).first == "docProps/core.xml") {
            EXPECT_NE(maskTimes(a.at(i).second), a.at(i).second) << "no time of writing";
            EXPECT_EQ(maskTimes(a.at(i).second), maskTimes(b.at(i).second));
            continue;
        }
        const QByteArray &x = a.at(i).second;
        const QByteArray &y = b.at(i).second;
        if (x != y) {   // where they part, not two whole sheets
            qsizetype at = 0;
            while (at < x.size() && at < y.size() && x.at(at) == y.at(at))
                ++at;
            ADD_FAILURE() << "differs at byte " << at << ":\n  ours:   " << x.mid(at - 60, 160).toStdString()
                          << "\n  theirs: " << y.mid(at - 60, 160).toStdString();
        }
    }
    // Nothing of the writer's own is left beside the workbook.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("ours.xlsx"), QStringLiteral("theirs.xlsx")}));
}

const QString kFonts[] = {QString(), QStringLiteral("Microsoft YaHei")};

QString repeated(const QString &piece, int times)
{
    return piece.repeated(times);
}

} // namespace

TEST(XlsxTableWriter, WritesTheWorkbookLibxlsxwriterWroteForTheSameTable)
{
    // A text cut at the cell's limit inside a surrogate pair loses the whole pair.
    const QString pairAtTheLimit = repeated(QStringLiteral("x"), XlsxTableWriter::kMaxCellChars - 1) + text(u"😀 tail");
    const struct Case
    {
        const char *name;
        Table table;
    } cases[] = {
        {"chat rows",
         {{QStringLiteral("时间"), QStringLiteral("类型"), QStringLiteral("发送方"), QStringLiteral("对方ID"),
           QStringLiteral("内容")},
          {6100, 3100, 3100, 6000, 30000},
          {{QStringLiteral("2017-07-14 02:40:07"), QStringLiteral("文字"), QStringLiteral("对方"),
            QStringLiteral("wxid_friend"), QStringLiteral("今天天气不错，我们去公园走走吧。")},
           {QStringLiteral("2017-07-14 02:40:21"), QStringLiteral("表情图片"), QStringLiteral("我"), QString(),
            QStringLiteral("@表情图片")}}}},
        {"escaped texts",
         {{QStringLiteral("a"), QStringLiteral("b")},
          {6100, 10000},
          {{QStringLiteral("a & b <c> \"d\" 'e'"), text(u"\x01\x02\r\x1F\x7F end"sv)},
           {QStringLiteral("tab\tinside\nlines"), QStringLiteral(" leading space")},
           {QStringLiteral("trailing tab\t"), QStringLiteral("\nline feed first")},
           {QStringLiteral("\rreturn first"), QStringLiteral("vertical tab last\v")},
           {QStringLiteral("_x0041_ and _x000d__x0042_ escaped"), text(u"emoji 😀 and \xFFFE \xFFFF and \u00e9\u0800"sv)},
           {text(u"lone high \xD83D here"sv), text(u"lone low \xDE00 here"sv)},
           {text(u"high at the end \xD83D"sv), text(u"\xDE00"sv)},
           {text(u"NUL \0 cuts"sv), text(u"\0 NUL first"sv)},
           {repeated(QStringLiteral("长"), 40000), pairAtTheLimit}}}},
        {"table shapes",
         {{QStringLiteral("one"), QString(), QStringLiteral("three")},
          {0, 100, 255, 256, 2158, 2159, 65535},
          {{},
           {QString(), QString(), QString()},
           {QStringLiteral("more"), QStringLiteral("cells"), QStringLiteral("than"), QStringLiteral("the header")},
           QStringList(31, QString()) << QStringLiteral("AF"),
           QStringList(702, QString()) << QStringLiteral("AAA"),
           {QString(), QStringLiteral("only b")}}}},
        {"header only", {{QStringLiteral("时间"), QStringLiteral("内容")}, {6100, 10000}, {}}},
        {"nothing at all", {{QString(), QString()}, {6100, 10000}, {}}},
        {"no widths", {{QStringLiteral("a"), QStringLiteral("b")}, {}, {{QString(), QStringLiteral("b2")}}}},
    };
    for (const Case &c : cases) {
        for (const QString &font : kFonts) {
            SCOPED_TRACE(std::string(c.name) + (font.isEmpty() ? " without a font" : " with a font"));
            expectSameWorkbook(c.table, font);
        }
    }
}

TEST(XlsxTableWriter, RowsPastASheetsLastRowGoOnANewSheetWithTheHeader)
{
    Table t {{QStringLiteral("序号"), QStringLiteral("内容")}, {3100, 10000}, {}};
    const int rows = int(XlsxTableWriter::kMaxSheetRows) + 2;   // the header takes a row of the first sheet
    t.rows.reserve(rows);
    // Mostly empty rows (no cells: quick both ways), a cell now and then and on the last
    // rows of the first sheet and the rows of the second.
    for (int i = 0; i < rows; ++i)
        t.rows.append(i % 1000 == 0 || i >= rows - 4 ? QStringList({QString::number(i), QStringLiteral("x")})
                                                      : QStringList());
    expectSameWorkbook(t, QStringLiteral("Microsoft YaHei"));
}

// What the writer stores for the texts XML 1.0 forbids and for texts that read as an
// escape, byte for byte (the cell's inline string); the sheet reads back strictly
// (testxlsx: as Excel reads it, and the same as LibreOffice reads it) with every text as
// it was. Excel reads "_x" with 4 hex digits and "_" as an escape, and the writer escapes
// its underscore as Excel does; LibreOffice reads 1 to 4 digits so, and Excel allows
// "_x005F_" only before 4 digits, so there the writer ends the text's run after the
// underscore instead.
TEST(XlsxTableWriter, EscapesWhatXmlForbidsAndWhatReadsAsAnEscape)
{
    const QString fill = repeated(QStringLiteral("x"), XlsxTableWriter::kMaxCellChars - 1);
    const QString allowed = text(u"\xFFFD \U0001FFFE \xE000 \xD7FF"sv);
    const struct Case
    {
        const char *name;
        QString text;
        QByteArray stored;   // between <is> and </is>
        QString readBack;    // "" when the text itself
    } cases[] = {
        {"noncharacters", text(u"a\xFFFE b\xFFFF"sv), "<t>a_xFFFE_ b_xFFFF_</t>", {}},
        {"control characters", text(u"\x01\x1F\r\x7F"sv), "<t>_x0001__x001F__x000D_\x7F</t>", {}},
        {"escape-like texts", QStringLiteral("_x000D_ _x0041_ _xabcd_ _xFFFE_"),
         "<t>_x005F_x000D_ _x005F_x0041_ _x005F_xabcd_ _x005F_xFFFE_</t>", {}},
        {"escape-like texts in a row", QStringLiteral("_x0041_x0042_"), "<t>_x005F_x0041_x005F_x0042_</t>", {}},
        {"4 digits before a character written as an escape", text(u"_x1234\r _xfffe\xFFFF"sv),
         "<t>_x005F_x1234_x000D_ _x005F_xfffe_xFFFF_</t>", {}},
        {"1 digit", QStringLiteral("_x0_"), "<r><t>_</t></r><r><t>x0_</t></r>", {}},
        {"2 digits", QStringLiteral("_x00_"), "<r><t>_</t></r><r><t>x00_</t></r>", {}},
        {"3 digits", QStringLiteral("_x000_"), "<r><t>_</t></r><r><t>x000_</t></r>", {}},
        {"inside a word", QStringLiteral("a_x9_b"), "<r><t>a_</t></r><r><t>x9_b</t></r>", {}},
        {"after an underscore", QStringLiteral("__x1_"), "<r><t>__</t></r><r><t>x1_</t></r>", {}},
        {"either case of digit", QStringLiteral("_xA_ _xb_"),
         "<r><t>_</t></r><r><t>xA_ _</t></r><r><t>xb_</t></r>", {}},
        {"one after another", QStringLiteral("_x0_x0_x0_"),
         "<r><t>_</t></r><r><t>x0_</t></r><r><t>x0_</t></r><r><t>x0_</t></r>", {}},
        {"before a character written as an escape", text(u"_x1\x01 _x12\xFFFE"sv),
         "<r><t>_</t></r><r><t>x1_x0001_ _</t></r><r><t>x12_xFFFE_</t></r>", {}},
        {"4 digits and fewer", QStringLiteral("_x0041_x1_"), "<r><t>_x005F_x0041_</t></r><r><t>x1_</t></r>", {}},
        {"runs that keep their spaces", QStringLiteral(" _x5f_ "),
         "<r><t xml:space=\"preserve\"> _</t></r><r><t xml:space=\"preserve\">x5f_ </t></r>", {}},
        {"underscores that start no escape", QStringLiteral("a_b _X0041_ _X9_ _x004G_ _xZ_ _x12345_ _x_ _x0041 __ _x1"),
         "<t>a_b _X0041_ _X9_ _x004G_ _xZ_ _x12345_ _x_ _x0041 __ _x1</t>", {}},
        {"characters XML allows", allowed, "<t>" + allowed.toUtf8() + "</t>", {}},
        // Cut at the cell's limit, the escape-like text is no longer one.
        {"escape-like text at the limit", fill + QStringLiteral("_x0041_"), "<t>" + fill.toUtf8() + "_</t>",
         fill + QLatin1Char('_')},
    };
    const QString path = testenv::makeTempDir() + QStringLiteral("/escapes.xlsx");
    {
        XlsxTableWriter book(path, {QStringLiteral("text")}, {10000});
        for (const Case &c : cases)
            ASSERT_TRUE(book.addRow({c.text}));
        ASSERT_TRUE(book.close()) << book.error().toStdString();
    }
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    ASSERT_TRUE(z);
    const QByteArray sheet = testxlsx::zipEntry(z, "xl/worksheets/sheet1.xml");
    zip_close(z);
    const QList<QStringList> rows = testxlsx::readWorkbook(path);
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const QByteArray cell = "<c r=\"A" + QByteArray::number(i + 2) + "\" t=\"inlineStr\"><is>";
        const qsizetype at = sheet.indexOf(cell);
        ASSERT_GE(at, 0);
        const qsizetype start = at + cell.size();
        EXPECT_EQ(sheet.mid(start, sheet.indexOf("</is>", start) - start), c.stored);
        EXPECT_EQ(rows.at(qsizetype(i) + 1), QStringList{c.readBack.isEmpty() ? c.text : c.readBack});
    }
}

namespace {

// The rows of a CSV text: fields separated by "," and lines by line feeds, a field in
// quotes ('"', doubled inside) holding either as it is.
QList<QStringList> csvRows(const QString &csv)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const QChar c = csv.at(i);
        if (quoted) {
            if (c != u'"')
                field += c;
            else if (i + 1 < csv.size() && csv.at(i + 1) == u'"')
                field += csv.at(++i);
            else
                quoted = false;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',' || c == u'\n') {
            row << field;
            field.clear();
            if (c == u'\n') {
                rows << row;
                row.clear();
            }
        } else {
            field += c;
        }
    }
    if (!row.isEmpty() || !field.isEmpty())
        rows << (row << field);
    return rows;
}

} // namespace

// A workbook read back by LibreOffice itself, where it is installed (converted to CSV
// by its command line, with a profile of its own): every cell as written, the texts
// that it alone reads as escapes among them (a carriage return comes back as the line
// break it makes of it, a line feed).
TEST(XlsxTableWriter, LibreOfficeReadsEveryCellAsWritten)
{
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed, so no workbook is read back through it "
                        "(Debian: libreoffice-calc-nogui)";
    QStringList texts {QStringLiteral("_x0_"), QStringLiteral("_x00_"), QStringLiteral("_x000_"),
                       QStringLiteral("a_x9_b"), QStringLiteral("__x1_"), QStringLiteral("_x0041_"),
                       QStringLiteral("_xZ_"), QStringLiteral("_x12345_"), QStringLiteral("_X9_ _X0041_"),
                       QStringLiteral("_x5f_x1F_ _xA_ _xfffe_"), QStringLiteral("_x0_x0_x0_"),
                       QStringLiteral("_x005F_ _x5F_"), text(u"_x1\x01 _x12\xFFFE _x1234\r"sv),
                       QStringLiteral(" _x1_ "), QStringLiteral("tab\tand\nline \"quoted\", comma")};
    texts << testxlsx::hostileTexts();
    const QString folder = testenv::makeTempDir();
    const QString path = folder + QStringLiteral("/texts.xlsx");
    QList<QStringList> expected {{QStringLiteral("text")}};
    {
        XlsxTableWriter book(path, {QStringLiteral("text")}, {10000});
        for (const QString &t : texts) {
            ASSERT_TRUE(book.addRow({t}));
            QString asRead = t;
            expected << QStringList {asRead.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n')};
        }
        ASSERT_TRUE(book.close()) << book.error().toStdString();
    }
    QProcess lo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder);
    lo.setProcessEnvironment(env);
    lo.setProcessChannelMode(QProcess::MergedChannels);
    // CSV: fields separated by ",", quoted by '"', UTF-8 (76), every text quoted.
    const QString profile = QUrl::fromLocalFile(folder + QStringLiteral("/profile")).toString();
    lo.start(office, {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                      QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--convert-to"),
                      QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true"), QStringLiteral("--outdir"),
                      folder + QStringLiteral("/out"), path});
    ASSERT_TRUE(lo.waitForFinished(240000)) << "LibreOffice did not finish";
    const QByteArray said = lo.readAll();
    ASSERT_EQ(lo.exitCode(), 0) << said.toStdString();
    const QByteArray csv = testenv::readFile(folder + QStringLiteral("/out/texts.csv"));
    ASSERT_FALSE(csv.isEmpty()) << said.toStdString();
    const QList<QStringList> rows = csvRows(QString::fromUtf8(csv));
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected.at(i).value(0).toStdString());
        EXPECT_EQ(rows.at(i), expected.at(i));
    }
}

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The name of the folder the writer makes for a workbook at path: "book（未完成）" (it
// writes the workbook in there as "book（未完成）.xlsx").
QString workFolderName(const QString &path)
{
    return QFileInfo(ExportInProgressPath(path)).completeBaseName();
}

} // namespace

// While a workbook is written, the chosen folder holds only the writer's own folder,
// named as the workbook in progress and open to the user alone; the workbook gets its
// own name when closed whole, and a workbook dropped or never closed leaves nothing.
TEST(XlsxTableWriter, WritesInAPrivateFolderAndNamesOnlyAWholeWorkbook)
{
    enum class End { Close, Discard, Destroy };
    const struct Case
    {
        const char *name;
        End end;
        int rows;
        QStringList left;
    } cases[] = {
        {"closed", End::Close, 3, {QStringLiteral("book.xlsx")}},
        {"discarded", End::Discard, 3, {}},
        {"discarded while its rows are being compressed", End::Discard, 40000, {}},
        {"never closed", End::Destroy, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testenv::makeTempDir();
        const QString path = folder + QStringLiteral("/book.xlsx");
        {
            XlsxTableWriter book(path, {QStringLiteral("序号"), QStringLiteral("内容")}, {3100, 10000});
            for (int i = 0; i < c.rows; ++i)
                ASSERT_TRUE(book.addRow({QString::number(i), QStringLiteral("第%1行的内容 ").arg(i).repeated(8)}));
            const QString own = workFolderName(path);
            EXPECT_EQ(entries(folder), QStringList{own});
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder + QLatin1Char('/') + own).constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            if (c.end == End::Close)
                ASSERT_TRUE(book.close()) << book.error().toStdString();
            else if (c.end == End::Discard)
                book.discard();
        }
        EXPECT_EQ(entries(folder), c.left);
        if (c.end == End::Close) {
            EXPECT_EQ(testxlsx::readWorkbook(path).size(), c.rows + 1);
        }
    }
}

// Run in a child process (a death test): the size of any one file is limited, so the
// process is ended (SIGXFSZ) while close() writes the archive, as a program that ends on
// the way would be. What is left is a partial workbook under the in-progress name, in
// the writer's folder, and nothing under the workbook's own name.
TEST(XlsxTableWriter, AWorkbookCutShortNeverCarriesItsOwnName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start; it finds the folder by the variable.
    const char *const var = "ZV_XLSX_CUT_SHORT";
    const bool inChild = qEnvironmentVariableIsSet(var);
    const QString folder = inChild ? qEnvironmentVariable(var) : testenv::makeTempDir();
    qputenv(var, folder.toUtf8());
    const QString path = folder + QStringLiteral("/book.xlsx");
    const auto cutShort = [&] {
        std::signal(SIGXFSZ, SIG_DFL);
        XlsxTableWriter book(path, {QStringLiteral("a"), QStringLiteral("b")}, {6100, 10000});
        book.addRow({QStringLiteral("1"), QStringLiteral("x")});
        // The rows stay far below the limit, the archive with its fixed parts passes it.
        rlimit small {4000, 4000};
        setrlimit(RLIMIT_FSIZE, &small);
        book.close();
        std::_Exit(0);
    };
    EXPECT_EXIT(cutShort(), ::testing::KilledBySignal(SIGXFSZ), "");
    if (inChild)
        return;
    qunsetenv(var);
    const QString own = folder + QLatin1Char('/') + workFolderName(path);
    EXPECT_EQ(entries(folder), QStringList{workFolderName(path)});
    EXPECT_GT(QFileInfo(own + QLatin1Char('/') + QFileInfo(ExportInProgressPath(path)).fileName()).size(), 0)
        << entries(own).join(' ').toStdString();
}
