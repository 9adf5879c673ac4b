// CallHistory.storedata as the call-history window reads it: the list of the newest calls
// with names and pictures from the address book, then for each row the item the list page
// sends back, made into the card JSON and the export row. The same file serves as the
// address book and its pictures too, so an input reaches the name lookup (one seed is the
// call history merged with the address book).
#include "phonedata/CallHistoryData.h"

#include "common/TextUtils.h"

#include "FuzzDatabase.h"
#include "FuzzInput.h"

namespace {

// The item of a list row as call_list.html builds it (the kind's words are the page's).
QString pageItem(const QJsonObject &row)
{
    QString item;
    const auto tag = [&item](const char *name, const QString &value) {
        item += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
    };
    tag("Wid", UrlEncode(fuzz::Field(row, "Wid")));
    tag("Rname", fuzz::Field(row, "WName"));   // URL-encoded already
    tag("YWid", UrlEncode(fuzz::Field(row, "YWid")));
    const bool picture = fuzz::Field(row, "WSlogo_type") == QLatin1String("1");
    tag("logo", UrlEncode(picture ? fuzz::Field(row, "WSlogo_s") : QString()));
    tag("WType", UrlEncode(fuzz::Field(row, "WType")));
    tag("WTypeHint", UrlEncode(QStringLiteral("呼出")));
    tag("Ms", UrlEncode(fuzz::Field(row, "Wms")));
    tag("dates", UrlEncode(fuzz::Field(row, "Wdate")));
    return item;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::WriteDatabase(QStringLiteral("CallHistory.storedata"), data, size);
    TDM &dm = fuzz::Dm();
    AddressBookLookup book;
    if (!fuzz::OpenWithAddressBook(dm.UniCallHis, path, book))
        return 0;
    QStringList rows;
    ReadCallList(dm, dm.UniCallHis, book, rows);
    dm.UniCallHis.close();

    for (const QString &row : std::as_const(rows)) {
        const QString item = pageItem(fuzz::PageRow(row));
        fuzz::PageRow(CallCardJson(item));
        (void)CallExportRow(item);
    }
    return 0;
}
