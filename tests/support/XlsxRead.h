#pragma once
// Reading back the workbooks the program writes: the first sheet as rows of cell texts
// (shared and inline strings both read), through libzip.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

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

// The first sheet of a workbook as rows of cell texts: shared strings and inline
// strings are both read.
inline QList<QStringList> readWorkbook(const QString &path)
{
    int err = 0;
    zip_t *z = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &err);
    if (!z)
        return {};
    QStringList shared;
    {
        QXmlStreamReader x(zipEntry(z, "xl/sharedStrings.xml"));
        QString current;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("si"))
                current.clear();
            else if (x.isStartElement() && x.name() == QLatin1String("t"))
                current += x.readElementText();
            else if (x.isEndElement() && x.name() == QLatin1String("si"))
                shared << current;
        }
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
            QString text = x.readElementText();
            if (type == QLatin1String("s"))
                text = shared.value(text.toInt());
            QStringList &row = rows.last();
            while (row.size() <= col)
                row << QString();
            row[col] += text;
        }
    }
    return rows;
}

} // namespace testxlsx
