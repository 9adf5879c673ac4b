// AddressBook.sqlitedb as the address-book window reads it: the list with pictures (the
// same file attached as the pictures database), then for each person of the list the
// card, each line to its page JSON, and the numbers of the export row. Then as the SMS and
// call-history windows read it: the number lookup, and the pictures of the persons that
// hold the card's values.
#include "phonedata/AddressBookData.h"

#include "FuzzDatabase.h"
#include "FuzzInput.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::WriteDatabase(QStringLiteral("AddressBook.sqlitedb"), data, size);
    TDM &dm = fuzz::Dm();
    if (path.isEmpty() || !dm.DBConnect(dm.UniphoneAddr, path))
        return 0;
    QStringList rows;
    ReadAddressList(dm, dm.UniphoneAddr, path, rows);
    dm.UniphoneAddr.close();

    // Cards and export rows by the Wid the page sends back.
    QSet<qint64> seen;
    QStringList values;
    if (!dm.DBConnect(dm.UniphoneAddr, path))
        return 0;
    for (const QString &row : std::as_const(rows)) {
        const std::optional<qint64> id = CheckedId(fuzz::Field(fuzz::PageRow(row), "Wid"));
        if (!id || seen.contains(*id))
            continue;
        seen.insert(*id);
        QList<QPair<QString, QString>> lines;
        ReadAddressCard(dm, dm.UniphoneAddr, *id, lines);
        for (const auto &line : std::as_const(lines)) {
            fuzz::PageRow(AddressCardLineJson(line.first, line.second));
            values << line.second;
        }
        QString numbers;
        AddressExportNumbers(dm, dm.UniphoneAddr, *id, numbers);
    }
    dm.UniphoneAddr.close();

    // The lookup of the SMS and call lists, pictures through a loader's connection.
    AddressBookLookup book;
    if (!fuzz::OpenWithAddressBook(dm.UniCallHis, path, book))
        return 0;
    PersonPictures pictures(book.thumbnails(dm, dm.UniCallHis, book.matchedIds(values)));
    for (const QString &value : std::as_const(values))
        for (const PhonePerson *p : book.match(value))
            pictures.of(p->rowid);
    dm.UniCallHis.close();
    return 0;
}
