#include "messaging/recovery/FtsIdMap.h"

#include "common/TextUtils.h"
#include "messaging/recovery/RecordCarver.h"

#include <algorithm>

namespace {

// The serial type of a text of n bytes as a SQLite varint.
QByteArray textCode(qsizetype n)
{
    quint64 v = quint64(n) * 2 + 13;
    QByteArray groups;
    do {
        groups.prepend(char(v & 0x7F));
        v >>= 7;
    } while (v);
    for (qsizetype i = 0; i + 1 < groups.size(); ++i)
        groups[i] = char(groups[i] | 0x80);
    return groups;
}

// The id of the record whose name of nameBytes bytes starts at hit, when the header in
// front of the name is [header size][the name's code][an integer id code] and the id's
// bytes lie inside the text; false otherwise.
bool idOfRecordAt(const QByteArray &text, qsizetype hit, qsizetype nameBytes, const QByteArray &nameCode, QString *id)
{
    const qsizetype headerSize = 1 + nameCode.size() + 1;
    if (hit < headerSize)
        return false;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.constData());
    const qsizetype header = hit - headerSize;
    if (bytes[header] != headerSize || text.mid(header + 1, nameCode.size()) != nameCode)
        return false;

    const CarvedCode code{bytes[hit - 1], true};
    const qsizetype idStart = hit + nameBytes;
    const CarveWindow idBytes{bytes + idStart, nullptr, int(text.size() - idStart)};
    int end = 0;
    const CarvedColumn value = DecodeCarvedColumn(idBytes, code, end, false);
    if (value.kind != CarvedColumn::Number || end > idBytes.length)
        return false;
    *id = QString::number(value.number);
    return true;
}

} // namespace

void FtsIdMap::AddUsers(const FtsIndexText &index, const QStringList &users)
{
    const QByteArray &text = index.bytes;
    auto isLive = [&index](qsizetype record) {
        return std::binary_search(index.liveRecords.begin(), index.liveRecords.end(), record);
    };
    // Per user, the ids of its stale copies (empty when a live record names it).
    QList<QPair<QString, QStringList>> staleIds;
    for (const QString &user : users) {
        // The name as the index holds it: passed through the ANSI code page (characters it
        // cannot hold become "?"), then UTF-8.
        const QByteArray name = ThroughAnsi(user).toUtf8();
        // A byte below 0x10 has a one-digit hexadecimal form, so the name's hexadecimal
        // form is not made of whole bytes and cannot stand for the name's bytes.
        if (name.isEmpty() || std::any_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x10; }))
            continue;
        const QByteArray nameCode = textCode(name.size());
        const qsizetype headerSize = 1 + nameCode.size() + 1;
        bool live = false;
        QStringList stale;
        for (qsizetype hit = text.indexOf(name); hit >= 0; hit = text.indexOf(name, hit + 1)) {
            QString id;
            if (!idOfRecordAt(text, hit, name.size(), nameCode, &id))
                continue;
            if (isLive(hit - headerSize)) {
                live = true;
                add(id, user);
            } else if (!stale.contains(id)) {
                stale << id;
            }
        }
        if (!live && !stale.isEmpty())
            staleIds.append({user, stale});
    }
    for (const auto &[user, ids] : staleIds) {
        if (ids.size() == 1)
            add(ids.first(), user);
    }
}

void FtsIdMap::add(const QString &id, const QString &user)
{
    if (m_byId.contains(id))
        return;
    m_byId.insert(id, Entry{user, MD5Hex(user)});
    m_entries.append({id, user});
}

void FtsIdMap::clear()
{
    m_byId.clear();
    m_entries.clear();
}

QString FtsIdMap::toText() const
{
    QString out;
    for (const auto &e : m_entries)
        out += QLatin1Char('<') + e.first + QLatin1Char('>') + e.second + QLatin1String("</") + e.first
            + QLatin1Char('>');
    return out;
}
