#pragma once
// Reading back the workbooks the program writes: the first sheet as rows of cell texts
// (shared and inline strings both read), through libzip. The parts are read as a strict
// XML reader reads them: a part that is not well-formed XML (a character XML forbids, a
// cut) fails the test, as it makes other readers refuse the workbook or stop at that cell.
// The texts come back as a spreadsheet program shows them: "_xHHHH_" is the character
// it names ("_x005F_" the underscore that keeps the next one from being read so), and
// a text LibreOffice would read otherwise than Excel fails the test.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <zip.h>

namespace testxlsx {

inline QByteArray zipEntry(zip_t *z, const char *name)
{
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) != 0)
        return {};
    zip_file_t *f = zip_fopen(z, name, 0);
    if (!f)
        return {};
    QByteArray data(qsizetype(st.size), Qt::Uninitialized);
    const zip_int64_t n = zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    return n == zip_int64_t(st.size) ? data : QByteArray();
}

inline int columnOf(const QString &ref)
{
    int col = 0;
    for (QChar c : ref) {
        if (!c.isLetter())
            break;
        col = col * 26 + (c.toUpper().unicode() - 'A' + 1);
    }
    return col - 1;
}

// Who reads a cell's text: Excel undoes "_x" with exactly 4 hex digits and "_",
// LibreOffice "_x" with 1 to 4 (7.4 not for every character: "_x0041_" stays as it is,
// "_x9_", "_x5F_" and "_xFFFE_" do not; taken here for every one, as another version
// may). Neither takes an upper-case "_X". Both read each text element (each run) apart.
enum class Reader { Excel, LibreOffice };

// A cell's text with its escapes undone, left to right, as the reader reads them.
inline QString unescapeCell(const QString &text, Reader reader = Reader::Excel)
{
    static const QString hexDigits = QStringLiteral("0123456789ABCDEFabcdef");
    const int fewestDigits = reader == Reader::Excel ? 4 : 1;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QStringView rest = QStringView(text).mid(i);
        qsizetype digits = 0;
        if (rest.size() >= 4 && rest.at(0) == u'_' && rest.at(1) == u'x') {
            while (digits < 4 && 2 + digits < rest.size() && hexDigits.contains(rest.at(2 + digits)))
                ++digits;
            if (digits < fewestDigits || 2 + digits == rest.size() || rest.at(2 + digits) != u'_')
                digits = 0;
        }
        if (digits > 0) {
            out += QChar(char16_t(rest.mid(2, digits).toUShort(nullptr, 16)));
            i += 2 + digits;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// Texts a workbook must carry as they are: characters XML 1.0 forbids (U+FFFE, U+FFFF,
// control characters), texts that read as the workbook's escapes (to Excel or to
// LibreOffice alone), and both at once. None holds "," "<" or NUL, so each passes whole
// through an export's item list and a database text, and none starts with U+FFFE (a
// byte-order mark to some readers of UTF-16).
inline QStringList hostileTexts()
{
    return {QString::fromUtf16(u"before \xFFFE after"), QString::fromUtf16(u"before \xFFFF after"),
            QStringLiteral("_x000D_ and _x0041_ as written"), QStringLiteral("_x005F_x0041_ _xfffe_"),
            QStringLiteral("_x0_ a_x9_b __x1_ _xA_x00b_ _X9_"), QString::fromUtf16(u"_x1\x01 _x1234\r _x5F\xFFFF"),
            QString::fromUtf16(u"controls \x01\x08\t\x0B\x0C\r\n\x0E\x1F\x7F end"),
            QString::fromUtf16(u"\xFFFF_x0041_\xFFFE\x02_x000d_")};
}

// A message text as the chat and SMS workbooks show it in their content column: without
// its line breaks and other control characters.
inline QString messageCell(QString text)
{
    text.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    return text;
}

// Fails the test when the part did not read to its end as well-formed XML.
inline void expectWellFormed(const QXmlStreamReader &x, const QString &path, const char *part)
{
    if (x.hasError())
        ADD_FAILURE() << path.toStdString() << ": " << part << " is not well-formed XML at line " << x.lineNumber()
                      << ", column " << x.columnNumber() << ": " << x.errorString().toStdString();
}

// A text element's text as Excel reads it; fails the test when LibreOffice reads it
// otherwise.
inline QString readText(QXmlStreamReader &x, const QString &path)
{
    const QString raw = x.readElementText();
    const QString text = unescapeCell(raw);
    if (const QString other = unescapeCell(raw, Reader::LibreOffice); other != text)
        ADD_FAILURE() << path.toStdString() << ": the text element \"" << raw.toStdString()
                      << "\" reads as \"" << text.toStdString() << "\" in Excel but as \"" << other.toStdString()
                      << "\" in LibreOffice";
    return text;
}

// The first sheet of a workbook as rows of cell texts: shared strings and inline
// strings are both read. No workbook: no rows.
inline QList<QStringList> readWorkbook(const QString &path)
{
    int err = 0;
    zip_t *z = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &err);
    if (!z)
        return {};
    QStringList shared;
    if (zip_name_locate(z, "xl/sharedStrings.xml", 0) >= 0) {
        QXmlStreamReader x(zipEntry(z, "xl/sharedStrings.xml"));
        QString current;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("si"))
                current.clear();
            else if (x.isStartElement() && x.name() == QLatin1String("t"))
                current += readText(x, path);
            else if (x.isEndElement() && x.name() == QLatin1String("si"))
                shared << current;
        }
        expectWellFormed(x, path, "xl/sharedStrings.xml");
    }
    QList<QStringList> rows;
    QXmlStreamReader x(zipEntry(z, "xl/worksheets/sheet1.xml"));
    zip_close(z);
    int col = 0;
    QString type;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (x.name() == QLatin1String("row")) {
            rows << QStringList();
        } else if (x.name() == QLatin1String("c")) {
            col = columnOf(x.attributes().value(QLatin1String("r")).toString());
            type = x.attributes().value(QLatin1String("t")).toString();
        } else if (x.name() == QLatin1String("v") || x.name() == QLatin1String("t")) {
            const QString text = readText(x, path);
            const QString cell = type == QLatin1String("s") ? shared.value(text.toInt()) : text;
            QStringList &row = rows.last();
            while (row.size() <= col)
                row << QString();
            row[col] += cell;
        }
    }
    expectWellFormed(x, path, "xl/worksheets/sheet1.xml");
    return rows;
}

} // namespace testxlsx
