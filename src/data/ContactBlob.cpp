/*
 * The constructor parses a blob once into a flat list of fields, then lookups go by number and
 * wire type; ReadContactRemark and ReadContactProfile map field numbers onto their structs, while
 * ReadContactHeadImage scans the raw bytes for an address instead.
 */
#include "data/ContactBlob.h"

namespace {

enum WireType { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// A little-endian base-128 varint at pos (at most ten bytes); false when it runs past
// the end of the data or past ten bytes.
bool readVarint(const QByteArray &data, qsizetype &pos, quint64 &value)
{
    // Seven bits per byte, lowest first: bytes 0x96 0x01 give 0x16 + (1 << 7) = 150.
    value = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos >= data.size())
            return false;
        const quint8 b = quint8(data.at(pos++));
        value |= quint64(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

} // namespace

ContactBlob::ContactBlob(const QByteArray &blob)
{
    qsizetype pos = 0;
    while (pos < blob.size()) {
        quint64 key = 0;
        if (!readVarint(blob, pos, key))
            return;
        Field f;
        // The low three bits are the wire type and the rest the number: key 0x12 is field 2, wire
        // type 2.
        f.wireType = int(key & 7);
        const quint64 number = key >> 3;
        // 0x1FFFFFFF is the largest field number protobuf allows, which also keeps the number
        // inside an int.
        if (number == 0 || number > 0x1FFFFFFF)
            return;
        f.number = int(number);
        switch (f.wireType) {
        case Varint:
            if (!readVarint(blob, pos, f.value))
                return;
            break;
        case Fixed64:
        case Fixed32: {
            // Fixed values are stepped over and stored without their value; text() and varint()
            // never match them.
            const qsizetype size = f.wireType == Fixed64 ? 8 : 4;
            if (blob.size() - pos < size)
                return;
            pos += size;
            break;
        }
        case LengthDelimited: {
            quint64 length = 0;
            if (!readVarint(blob, pos, length))
                return;
            const qsizetype available = blob.size() - pos;
            // The length is compared as quint64 before any cast, so a huge length takes just the
            // remaining bytes and ends the loop.
            const qsizetype take = length > quint64(available) ? available : qsizetype(length);
            f.bytes = blob.mid(pos, take);
            pos += take;
            break;
        }
        default:
            return; // groups and unknown types: nothing after them can be trusted
        }
        m_fields.append(std::move(f));
    }
}

const ContactBlob::Field *ContactBlob::find(int number, int wireType) const
{
    // With repeated numbers the first field read wins.
    for (const Field &f : m_fields)
        if (f.number == number && f.wireType == wireType)
            return &f;
    return nullptr;
}

QString ContactBlob::text(int number) const
{
    const Field *f = find(number, LengthDelimited);
    return f ? QString::fromUtf8(f->bytes) : QString();
}

std::optional<quint64> ContactBlob::varint(int number) const
{
    const Field *f = find(number, Varint);
    if (!f)
        return std::nullopt;
    return f->value;
}

ContactRemark ReadContactRemark(const QByteArray &blob)
{
    const ContactBlob b(blob);
    return {b.text(1), b.text(2), b.text(3)};
}

QString ContactProfile::region() const
{
    return (country + QLatin1Char(' ') + province + QLatin1Char(' ') + city).trimmed();
}

ContactProfile ReadContactProfile(const QByteArray &blob)
{
    const ContactBlob b(blob);
    ContactProfile p;
    if (const auto sex = b.varint(1))
        p.sex = QString::number(*sex);
    p.country = b.text(2);
    p.province = b.text(3);
    p.city = b.text(4);
    p.signature = b.text(5);
    return p;
}

QString ReadContactHeadImage(const QByteArray &blob)
{
    const qsizetype start = blob.indexOf("http");
    if (start < 0)
        return {};
    const qsizetype end = blob.indexOf("/132", start + 4);
    if (end < 0)
        return {};
    return QString::fromUtf8(blob.mid(start, end - start)) + QStringLiteral("/132");
}
