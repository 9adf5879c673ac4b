#include "messaging/recovery/FtsIdMap.h"

#include "common/TextUtils.h"

namespace {

// The id is read from a window of 50 hexadecimal digits (25 bytes) that starts one
// byte before the name.
constexpr qsizetype kIdWindowBytes = 25;
// A hit removes five hexadecimal digits at the name's start: its first two bytes and
// the high half of the third, so no later hit can use any of those three bytes.
constexpr qsizetype kTakenBytes = 3;

} // namespace

void FtsIdMap::AddUser(FtsIndexText &index, const QString &user)
{
    // The name as the index holds it: passed through the ANSI code page (characters it
    // cannot hold become "?"), then UTF-8.
    const QByteArray name = ThroughAnsi(user).toUtf8();
    if (name.isEmpty())
        return;
    // A byte below 0x10 has a one-digit hexadecimal form, so the name's hexadecimal
    // form is not made of whole bytes and cannot stand for the name's bytes.
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x10)
            return;
    }
    const QByteArray &text = index.bytes;
    if (index.taken.size() != size_t(text.size()))
        index.taken.assign(size_t(text.size()), false);

    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    const qsizetype size = text.size();
    qsizetype from = 0;
    for (;;) {
        const qsizetype hit = text.indexOf(name, from);
        if (hit < 0)
            return;
        from = hit + 1;
        bool free = true;
        for (qsizetype i = hit; i < hit + name.size() && free; ++i)
            free = !index.taken[size_t(i)];
        if (!free)
            continue;

        // The serial type just before the name says how many id bytes follow it.
        const int code = hit > 0 ? bytes[hit - 1] : -1;
        QString id;
        if (code == 0x09) {
            id = QStringLiteral("1");
        } else {
            const qsizetype want = code == 0x02 ? 2 : 1;
            const qsizetype start = hit + name.size();
            const qsizetype windowEnd = qMin(size, (hit > 0 ? hit - 1 : 0) + kIdWindowBytes);
            const qsizetype have = qMin(want, windowEnd - start);
            if (have > 0) {
                quint32 v = 0;
                for (qsizetype i = 0; i < have; ++i)
                    v = (v << 8) | bytes[start + i];
                id = QString::number(v);
            }
        }
        add(id, user);

        for (qsizetype i = hit; i < qMin(size, hit + kTakenBytes); ++i)
            index.taken[size_t(i)] = true;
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
