#pragma once
// The id map of the deleted-message recovery: the full-text index's numeric user
// ids and the user names they stand for, read from the raw pages of the index
// "fts_username_id" (the "index text").
//
// An index record there is [header size][name code][id code][name bytes][id bytes],
// so the byte just before a user name is the serial type of the id that follows it.
// The rule works on bytes: a name is found only at a byte boundary of the index text
// (a name's bytes can only stand there), which gives the same hits as the search of
// the name's hexadecimal form for every name whose bytes are all 0x10 or above.
//
// Not thread-safe; one recovery run owns its index text and id map.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <vector>

// The index pages concatenated (root page first, then the pages below it in walk
// order) with the bytes that earlier hits of the id-map rule have taken.
struct FtsIndexText
{
    QByteArray bytes;
    std::vector<bool> taken; // same length as bytes once the rule has run; true = taken by an earlier hit

    FtsIndexText() = default;
    explicit FtsIndexText(QByteArray b) : bytes(std::move(b)) {}
};

class FtsIdMap
{
public:
    // The id-map rule for one user (users go in ascending order of their names):
    // every hit of the user's name in the index text gives an id (by the serial type
    // just before the name: 01 one byte after the name, 02 two bytes, 09 the id "1",
    // anything else one byte), read only from the 25 bytes that start one byte before
    // the name ("" when the id lies outside them). An id not yet in the map is added
    // for this user. Each hit's first two and a half bytes are taken, so the hit is
    // not found again by this user or a later one.
    void AddUser(FtsIndexText &index, const QString &user);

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
