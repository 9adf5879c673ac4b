#pragma once
// The id map of the deleted-message recovery: the full-text index's numeric user
// ids and the user names they stand for, read from the raw pages of the index
// "fts_username_id" (the "index text").
//
// An index record there is [header size][name code][id code][name bytes][id bytes],
// so the byte just before a user name is the serial type of the id that follows it.
// A name counts only where the whole header in front of it says so: a header size
// that fits, the name's own length in the name code and an integer id code, so a
// name seen inside a longer name gives nothing.
//
// Index pages also keep stale copies of cells in their free space (SQLite leaves the
// old bytes when it moves cells), and their bytes cannot be trusted: the free-block
// header overwrites a copy's first four bytes, a newer cell its last ones. So the
// records of live cells decide: a stale copy gives an id only to a user that no live
// record names, only when all that user's copies agree, and only an id that no live
// record holds.
//
// Not thread-safe; one recovery run owns its index text and id map.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

// The index pages concatenated (root page first, then the pages below it in walk
// order) and where the records of their live cells start.
struct FtsIndexText
{
    QByteArray bytes;
    std::vector<qsizetype> liveRecords; // offsets in bytes of the live records' header-size bytes, ascending
};

class FtsIdMap
{
public:
    // Adds the ids of the users (any order) found in the index text: every live record
    // of a user's name gives the id that follows the name, read by its serial type (09
    // the id "1", 08 "0", 01-04 that many bytes, 05 six and 06 eight, as the carver reads
    // numbers); then stale copies as said above. A record whose id is cut off by the end
    // of the text gives nothing. The first taker of an id keeps it.
    void AddUsers(const FtsIndexText &index, const QStringList &users);

    // Adds one entry unless the id is already mapped (the first taker keeps it).
    void add(const QString &id, const QString &user);

    bool contains(const QString &id) const { return m_byId.contains(id); }
    // The user name mapped to id; "" when there is none.
    QString userFor(const QString &id) const { return m_byId.value(id).user; }
    // MD5Hex of the user name mapped to id (the row's uin); "" when there is none.
    QString uinFor(const QString &id) const { return m_byId.value(id).uin; }
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear();
    // The map in its text form: "<" + id + ">" + user + "</" + id + ">" per entry, in the
    // order the entries were added (for logs and tests).
    QString toText() const;
    const QList<QPair<QString, QString>> &entries() const { return m_entries; }

private:
    struct Entry
    {
        QString user;
        QString uin;
    };
    QHash<QString, Entry> m_byId;
    QList<QPair<QString, QString>> m_entries;
};
