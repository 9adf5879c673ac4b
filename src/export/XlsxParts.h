#pragma once
// The fixed parts of the workbooks XlsxTableWriter writes, byte for byte as
// libxlsxwriter (1.1) writes them for the same table, so a workbook reads the same in
// every spreadsheet program as those it wrote before: sheets named "Sheet1", "Sheet2"...,
// the first one selected, one cell format (a font) or none.

#include <QByteArray>

namespace xlsxparts {

// text escaped for an attribute value (& < > ").
QByteArray EscapeAttribute(const QByteArray &text);

QByteArray ContentTypes(int sheets);   // "[Content_Types].xml"
QByteArray RootRels();                 // "_rels/.rels"
QByteArray WorkbookRels(int sheets);   // "xl/_rels/workbook.xml.rels"
QByteArray Workbook(int sheets);       // "xl/workbook.xml"
QByteArray Theme();                    // "xl/theme/theme1.xml"
// "xl/styles.xml"; font: the UTF-8 name of the font of every cell ("": none, the
// cells have no format).
QByteArray Styles(const QByteArray &font);
// "docProps/core.xml"; utcTime: "yyyy-MM-ddTHH:mm:ssZ".
QByteArray Core(const QByteArray &utcTime);
QByteArray App(int sheets);            // "docProps/app.xml"

// A sheet's XML before its first row: dimension: the used range ("A1:E20");
// cols: the <col> elements ("" for none); hasRows: false when no row is written.
QByteArray SheetHead(bool first, const QByteArray &dimension, const QByteArray &cols, bool hasRows);
// A sheet's XML after its last row.
QByteArray SheetTail(bool hasRows);

} // namespace xlsxparts
