#pragma once
// What the fuzz targets over a whole database share: the input written as a database
// file, the database module that reads it (read-only and immutable, as the program opens
// a backup's databases), the address-book lookup of the SMS and call lists over the same
// file, and the check that every row a reader makes for a page is a JSON object.

#include "data/TDM.h"
#include "phonedata/PhoneDb.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The input as the file `name` in a folder of this process (removed at its end); "" when
// it cannot be written. Every connection to the file is closed before the next input.
inline QString WriteDatabase(const QString &name, const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QString path = folder.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return {};
    return path;
}

// The process's database module (the connections the windows use).
inline TDM &Dm()
{
    static TDM dm;
    return dm;
}

// Opens `conn` on the file and loads the same file as the address book and its pictures
// into `book`, with `conn` as the loader's connection (as the SMS and call-history
// loaders do); false when the file does not open.
inline bool OpenWithAddressBook(DbConnection &conn, const QString &path, AddressBookLookup &book)
{
    TDM &dm = Dm();
    if (path.isEmpty() || !dm.DBConnect(conn, path))
        return false;
    PhoneDbPaths paths;
    paths.addressBook = paths.addressBookImages = path;
    book.load(dm, dm.UniphoneAddr, conn, paths);
    return true;
}

// A row for a page must be a JSON object whatever the database held: anything else is a
// fault of the reader, and the input is kept as a crash.
inline QJsonObject PageRow(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        std::fprintf(stderr, "a page row is not a JSON object: %s\n", qPrintable(json.left(300)));
        std::abort();
    }
    return doc.object();
}

// A value of a page row as the list page puts it into the row's item (a number as its
// text).
inline QString Field(const QJsonObject &row, const char *key)
{
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isDouble() ? QString::number(v.toDouble(), 'g', 17) : v.toString();
}

} // namespace fuzz
