#include "messaging/recovery/RecordCarver.h"

#include "common/TextUtils.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// What each layout reads: the number of serial types, and the columns that hold the
// user id, the time and the message.
struct Layout
{
    int codes;
    int idColumn;
    int timeColumn;
    int messageColumn;
    bool severalRecords; // layout 1 goes on with the rest of the window
    bool cutAtCrNul;     // layout 1 applies the 0D 00 rule to its texts
};

bool layoutFor(int fdbtype, Layout *layout)
{
    switch (fdbtype) {
    case 1:
        *layout = {7, 0, 2, 3, true, true};
        return true;
    case 2:
        *layout = {7, 5, 0, 2, false, false};
        return true;
    case 3:
        *layout = {6, 5, 0, 2, false, false};
        return true;
    default:
        return false;
    }
}

// A layout 1 window is decoded again while more than this many bytes remain.
constexpr int kMoreRecordsAbove = 10;
// The serial type of a 4-byte integer (the time column), tested before an anchor.
constexpr std::uint8_t kTimeCode = 0x04;
// The user id that a record whose id column is 0 or not a number is stored under.
const QString kUnknownUserId = QStringLiteral("777999");

inline std::uint8_t maskAt(const CarveWindow &w, int i)
{
    return w.mask ? w.mask[i] : 0;
}

inline bool anyBlank(const CarveWindow &w, int from, int count)
{
    if (!w.mask)
        return false;
    const std::uint8_t *m = w.mask + from;
    int i = 0;
    for (; i + 8 <= count; i += 8) { // eight marks at a time
        quint64 word;
        std::memcpy(&word, m + i, sizeof word);
        if (word)
            return true;
    }
    for (; i < count; ++i) {
        if (m[i])
            return true;
    }
    return false;
}

// The next `count` body bytes read as one big-endian number, as HexToDecStr reads their
// hexadecimal form: a value only when every digit is readable and the value fits in 32
// bits (two's complement), so 1-3 bytes are unsigned and 4 bytes signed.
inline CarvedColumn readNumber(const CarveWindow &w, int count, int &bodyPos)
{
    CarvedColumn col;
    const int have = std::clamp(w.length - bodyPos, 0, count);
    if (have > 0 && !anyBlank(w, bodyPos, have)) {
        quint64 v = 0;
        for (int i = 0; i < have; ++i)
            v = (v << 8) | w.bytes[bodyPos + i];
        if (v <= 0xFFFFFFFFull) {
            col.kind = CarvedColumn::Number;
            col.number = qint32(quint32(v));
        }
    }
    bodyPos += count;
    return col;
}

// Layout 1 texts: when the text's bytes hold 0D 00 at offset m, look back up to ten
// bytes for the byte 04 (j = 1..10, j = 11 when there is none); the text keeps only its
// first m - j - 2 bytes.
int cutLengthAtCrNul(const CarveWindow &w, int from, int have)
{
    const std::uint8_t *text = w.bytes + from;
    for (int m = 0; m + 1 < have; ++m) {
        // The next 0D that has a byte after it.
        const void *cr = std::memchr(text + m, 0x0D, size_t(have - 1 - m));
        if (!cr)
            break;
        m = int(static_cast<const std::uint8_t *>(cr) - text);
        const int i = from + m;
        if (w.bytes[i + 1] != 0x00 || maskAt(w, i) || maskAt(w, i + 1))
            continue;
        int j = 1;
        for (; j <= 10; ++j) {
            if (m - j >= 0 && !maskAt(w, i - j) && w.bytes[i - j] == kTimeCode)
                break;
        }
        return std::max(0, m - j - 2);
    }
    return -1;
}

} // namespace

qint64 DefaultCarveMaxTime()
{
    return QDateTime::currentSecsSinceEpoch() + 24 * 3600;
}

int FdbTypeFromSchema(const QString &schemaSql)
{
    if (schemaSql.contains(QLatin1String("c3Message")))
        return 1;
    if (schemaSql.contains(QLatin1String("c2Message")))
        return schemaSql.contains(QLatin1String("c6CONSTRAINT")) ? 2 : 3;
    return 0;
}

QString CarvedColumn::toText(const CarveWindow &window) const
{
    switch (kind) {
    case Number:
        return QString::number(number);
    case Text:
        if (textBlanked || textLength <= 0)
            return QString();
        return DelCtrlChars(QString::fromUtf8(reinterpret_cast<const char *>(window.bytes + textOffset),
                                              textLength));
    case None:
        break;
    }
    return QString();
}

namespace {

// ReadCarvedCode, inlined where records are read.
inline CarvedCode readCode(const CarveWindow &w, int &pos)
{
    CarvedCode code;
    if (pos < 0 || pos >= w.length) { // nothing left: not a valid code
        pos += 1;
        return code;
    }
    if (w.bytes[pos] < 0x80) { // a one-byte code, by far the most common
        code.valid = !maskAt(w, pos);
        code.value = code.valid ? w.bytes[pos] : 0;
        ++pos;
        return code;
    }
    quint64 v = 0;
    bool blanked = false;
    for (int i = 0; i < 9; ++i) {
        if (pos >= w.length) // cut off by the window's end
            return code;
        const std::uint8_t b = w.bytes[pos];
        blanked = blanked || maskAt(w, pos);
        ++pos;
        if (i == 8) {
            v = (v << 8) | b;
            break;
        }
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    code.valid = !blanked;
    code.value = code.valid ? qint64(v) : 0;
    return code;
}

} // namespace

CarvedCode ReadCarvedCode(const CarveWindow &w, int &pos)
{
    return readCode(w, pos);
}

namespace {

// DecodeCarvedColumn, inlined where records are read.
inline CarvedColumn decodeColumn(const CarveWindow &w, const CarvedCode &code, int &bodyPos, bool cutAtCrNul)
{
    CarvedColumn col;
    if (!code.valid || code.value < 0)
        return col;
    if (code.value <= 0x0D) { // P00 .. P0D
        switch (code.value) {
        case 0x00:
        case 0x08:
            col.kind = CarvedColumn::Number;
            col.number = 0;
            return col;
        case 0x09:
            col.kind = CarvedColumn::Number;
            col.number = 1;
            return col;
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
            return readNumber(w, int(code.value), bodyPos);
        case 0x05:
            return readNumber(w, 6, bodyPos);
        case 0x06:
            return readNumber(w, 8, bodyPos);
        case 0x0D:
            col.kind = CarvedColumn::Text;
            col.textOffset = std::clamp(bodyPos, 0, w.length);
            return col;
        default: // 07, 0A, 0B, 0C: no value, nothing consumed
            return col;
        }
    }
    if (code.value % 2 == 0) // a BLOB: no value, and its bytes stay in front of the next column
        return col;
    col.kind = CarvedColumn::Text;
    col.textOffset = std::clamp(bodyPos, 0, w.length);
    if (code.value < 13)
        return col;
    // No text on a page is longer than this (a page holds at most 64 KiB); a larger
    // length only means the rest of the window.
    constexpr qint64 kLongestText = 1 << 20;
    const int length = int(std::min((code.value - 13) / 2, kLongestText));
    int have = std::clamp(w.length - bodyPos, 0, length);
    int consumed = length;
    if (cutAtCrNul) {
        const int keep = cutLengthAtCrNul(w, bodyPos, have);
        if (keep >= 0) {
            have = std::min(have, keep);
            consumed = keep;
        }
    }
    col.textLength = have;
    col.textBlanked = have > 0 && anyBlank(w, bodyPos, have);
    bodyPos += consumed;
    return col;
}

} // namespace

CarvedColumn DecodeCarvedColumn(const CarveWindow &w, const CarvedCode &code, int &bodyPos, bool cutAtCrNul)
{
    return decodeColumn(w, code, bodyPos, cutAtCrNul);
}

namespace {

// The body bytes decodeColumn consumes for a code, when the code alone tells (every
// code but a text's); -1 for a text, whose length may be cut at 0D 00.
inline int bodyBytesOf(const CarvedCode &code)
{
    if (!code.valid || code.value < 0)
        return 0;
    switch (code.value) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04: return int(code.value);
    case 0x05: return 6;
    case 0x06: return 8;
    default: break;
    }
    // Other codes up to 0D, and BLOBs (even codes), consume nothing.
    return code.value <= 0x0D || code.value % 2 == 0 ? 0 : -1;
}

// The bytes of the code at `from` as readCode reads it (a varint of 1 to 9 bytes); 0 when
// the window's end cuts it off.
inline int varintLength(const std::uint8_t *bytes, int from, int length)
{
    for (int i = 0; i < 9; ++i) {
        if (from + i >= length)
            return 0;
        if (i == 8 || bytes[from + i] < 0x80)
            return i + 1;
    }
    return 0;
}

// One record's codes, read from pos (pos ends after them, where the body starts).
void readCodes(const CarveWindow &w, const Layout &layout, int &pos, CarvedCode *codes)
{
    for (int k = 0; k < layout.codes; ++k)
        codes[k] = readCode(w, pos);
}

// Columns [from, to) of a record whose codes were read, consuming the body from pos.
// Columns are decoded in order, so the first ones do not depend on the later ones.
void decodeRange(const CarveWindow &w, const Layout &layout, const CarvedCode *codes, int from, int to, int &pos,
                 CarvedColumn *cols)
{
    for (int k = from; k < to; ++k)
        cols[k] = decodeColumn(w, codes[k], pos, layout.cutAtCrNul);
}

// Decodes one record's codes and columns from pos (pos ends after its body).
void decodeColumns(const CarveWindow &w, const Layout &layout, int &pos, CarvedColumn *cols)
{
    CarvedCode codes[7];
    readCodes(w, layout, pos, codes);
    decodeRange(w, layout, codes, 0, layout.codes, pos, cols);
}

quint64 mix(quint64 h, quint64 v)
{
    // 64-bit multiply-xorshift step; enough to tell records apart, not a secure hash.
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

quint64 columnHash(const CarveWindow &w, const CarvedColumn &c)
{
    switch (c.kind) {
    case CarvedColumn::Number:
        return mix(1, quint64(c.number));
    case CarvedColumn::Text:
        if (c.textBlanked)
            return 3;
        return mix(2, std::hash<std::string_view>{}(
                          std::string_view(reinterpret_cast<const char *>(w.bytes + c.textOffset), size_t(c.textLength))));
    case CarvedColumn::None:
        break;
    }
    return 0;
}

quint64 keyOf(const CarveWindow &w, const Layout &layout, const CarvedColumn *cols)
{
    quint64 h = columnHash(w, cols[layout.timeColumn]);
    h = mix(h, columnHash(w, cols[layout.idColumn]));
    return mix(h, columnHash(w, cols[layout.messageColumn]));
}

quint32 tagOfHash(quint64 h)
{
    return quint32(h ^ (h >> 32));
}

quint32 timeTagOf(const CarveWindow &w, const Layout &layout, const CarvedColumn *cols)
{
    return tagOfHash(columnHash(w, cols[layout.timeColumn]));
}

} // namespace

bool RecordKey(const CarveWindow &window, int fdbtype, quint64 *key)
{
    Layout layout;
    if (!layoutFor(fdbtype, &layout))
        return false;
    int pos = 0;
    CarvedColumn cols[7];
    decodeColumns(window, layout, pos, cols);
    *key = keyOf(window, layout, cols);
    return true;
}

bool RecordTimeTag(const CarveWindow &window, int fdbtype, quint32 *tag)
{
    Layout layout;
    if (!layoutFor(fdbtype, &layout))
        return false;
    // A record without blank marks whose codes up to the time are one byte each, as
    // nearly every live record is: those codes are its first bytes, and of the codes
    // after the time only their lengths count (where the body starts).
    if (!window.mask) {
        const std::uint8_t *b = window.bytes;
        int pos = 0;
        bool simple = true;
        for (int k = 0; k < layout.codes && simple; ++k) {
            if (pos < window.length && b[pos] < 0x80) {
                ++pos;
                continue;
            }
            const int length = k > layout.timeColumn ? varintLength(b, pos, window.length) : 0;
            simple = length > 0;
            pos += length;
        }
        int k = 0;
        for (; simple && k < layout.timeColumn; ++k) {
            const int size = bodyBytesOf(CarvedCode{b[k], true});
            if (size < 0)
                break;
            pos += size;
        }
        if (simple && k == layout.timeColumn) {
            // A number code reads as many bytes as bodyBytesOf tells (what decodeColumn
            // would do with it).
            const CarvedCode code{b[k], true};
            const int size = bodyBytesOf(code);
            const CarvedColumn time = size > 0 ? readNumber(window, size, pos)
                                               : decodeColumn(window, code, pos, layout.cutAtCrNul);
            *tag = tagOfHash(columnHash(window, time));
            return true;
        }
    }
    int pos = 0;
    CarvedCode codes[7];
    readCodes(window, layout, pos, codes);
    // Only the time's value counts: a column before it whose size its code tells (a
    // number, as nearly always) is stepped over; a text is decoded, since its 0D 00
    // cut decides where the next column starts.
    CarvedColumn cols[7];
    for (int k = 0; k < layout.timeColumn; ++k) {
        const int size = bodyBytesOf(codes[k]);
        if (size >= 0)
            pos += size;
        else
            cols[k] = decodeColumn(window, codes[k], pos, layout.cutAtCrNul);
    }
    cols[layout.timeColumn] = decodeColumn(window, codes[layout.timeColumn], pos, layout.cutAtCrNul);
    *tag = timeTagOf(window, layout, cols);
    return true;
}

void DecodeCarvedRecord(const CarveWindow &w, const CarveContext &context, std::vector<RecoveredRow> &rows,
                        std::vector<CarvedRowKey> *keys)
{
    Layout layout;
    if (!layoutFor(context.fdbtype, &layout))
        return;
    const qint64 maxTime = context.maxTime > 0 ? context.maxTime : DefaultCarveMaxTime();
    int pos = 0;
    do {
        CarvedCode codes[7];
        CarvedColumn cols[7];
        readCodes(w, layout, pos, codes);
        // The time decides whether the window is read at all further, so the columns
        // after it are decoded only for a record whose time holds.
        decodeRange(w, layout, codes, 0, layout.timeColumn + 1, pos, cols);
        const CarvedColumn &timeCol = cols[layout.timeColumn];
        qint64 time = 0;
        bool isNumber = timeCol.kind == CarvedColumn::Number;
        if (isNumber)
            time = timeCol.number;
        else if (timeCol.kind == CarvedColumn::Text)
            time = timeCol.toText(w).trimmed().toLongLong(&isNumber);
        if (!isNumber || time < context.minTime || time > maxTime)
            return;
        decodeRange(w, layout, codes, layout.timeColumn + 1, layout.codes, pos, cols);

        const QString message = cols[layout.messageColumn].toText(w);
        if (!message.trimmed().isEmpty()) {
            const CarvedColumn &idCol = cols[layout.idColumn];
            QString id = idCol.toText(w);
            if (idCol.kind != CarvedColumn::Number) {
                bool ok = false;
                id.toInt(&ok);
                if (!ok)
                    id = QStringLiteral("0");
            }
            if (id == QLatin1String("0"))
                id = kUnknownUserId;

            RecoveredRow row;
            row.rkind = RecoveredRow::CarvedRecord;
            row.type = 1;
            row.des = 8;
            row.rawUserId = id;
            row.createTime = time;
            row.message = message;
            row.mkey = MD5HexUtf8(message);
            if (context.idMap && context.idMap->contains(id)) {
                row.userName = context.idMap->userFor(id);
                row.uin = context.idMap->uinFor(id);
            } else {
                row.uin = id;
            }
            rows.push_back(std::move(row));
            if (keys)
                keys->push_back({keyOf(w, layout, cols), timeTagOf(w, layout, cols)});
        }
    } while (layout.severalRecords && w.length - pos > kMoreRecordsAbove);
}

namespace {

// A SQLite varint at p (1 to 9 bytes) within [p, end); bytes used, 0 when cut off.
int sqliteVarint(const std::uint8_t *p, const std::uint8_t *end, quint64 *value)
{
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end)
            return 0;
        if (i == 8) {
            *value = (v << 8) | p[i];
            return 9;
        }
        v = (v << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            *value = v;
            return i + 1;
        }
    }
    return 0;
}

} // namespace

void LeafCarver::noteLiveRecord(const std::uint8_t *page, int length, int cell, int fdbtype, quint32 pageNumber)
{
    // Cell: payload length, rowid, then the record: header size, the docid's serial type
    // (a NULL), and the serial types the carver reads.
    const std::uint8_t *end = page + length;
    const std::uint8_t *p = page + cell;
    quint64 v = 0;
    for (int field = 0; field < 4; ++field) {
        const int used = sqliteVarint(p, end, &v);
        if (!used)
            return;
        p += used;
    }
    const int start = int(p - page);
    const CarveWindow window{p, nullptr, length - start};
    quint32 tag = 0;
    if (window.length > 0 && RecordTimeTag(window, fdbtype, &tag))
        m_liveRecords.push_back({tag, pageNumber, quint16(start), quint8(fdbtype)});
}

void LeafCarver::blankLiveCells(const std::uint8_t *page, int length, int fdbtype, quint32 pageNumber)
{
    if (length < 5)
        return;
    const int cells = (page[3] << 8) | page[4];
    for (int i = 0; i < cells; ++i) {
        const int slot = 8 + 2 * i;
        if (slot + 2 > length)
            break;
        const int c = (page[slot] << 8) | page[slot + 1];
        if (c >= length)
            continue;
        // Payload length (one byte, or two when the first byte has its top bit set) and
        // a rowid of one or two bytes; longer varints and overflow are not considered.
        const std::uint8_t first = page[c];
        int cover;
        if (first < 0x80) {
            const std::uint8_t rowid = c + 1 < length ? page[c + 1] : 0;
            cover = first + (rowid < 0x80 ? 2 : 3);
        } else {
            const int payload = c + 1 < length ? (((first & 0x7F) << 7) | (page[c + 1] & 0x7F)) : (first & 0x7F);
            const std::uint8_t rowid = c + 2 < length ? page[c + 2] : 0;
            cover = payload + (rowid < 0x80 ? 3 : 4);
        }
        const int end = std::min(length, c + cover);
        if (m_tracking)
            noteLiveRecord(page, length, c, fdbtype, pageNumber);
        std::memset(m_mask.data() + c, 1, size_t(end - c));
    }
}

void LeafCarver::CarveLeafPage(const std::uint8_t *page, int length, const CarveContext &context,
                               std::vector<RecoveredRow> &rows, quint32 pageNumber)
{
    if (length <= 0)
        return;
    m_mask.assign(size_t(length), 0);
    blankLiveCells(page, length, context.fdbtype, pageNumber);

    Layout layout;
    if (!layoutFor(context.fdbtype, &layout))
        return;
    CarveContext ctx = context;
    if (ctx.maxTime <= 0)
        ctx.maxTime = DefaultCarveMaxTime();

    const std::uint8_t *mask = m_mask.data();
    auto isTimeCode = [&](int i) { return i >= 0 && mask[i] == 0 && page[i] == kTimeCode; };

    for (const std::uint8_t second : {std::uint8_t(0x00), std::uint8_t(0x0D)}) {
        int p = 0;
        while (p + 1 < length) {
            const void *hit = std::memchr(page + p, 0x08, size_t(length - 1 - p));
            if (!hit)
                break;
            p = int(static_cast<const std::uint8_t *>(hit) - page);
            if (page[p + 1] != second || mask[p] || mask[p + 1]) {
                ++p;
                continue;
            }
            // Where the record starts, by the place of the time code 04 before the anchor.
            int start = -1;
            if (context.fdbtype == 1) {
                if (isTimeCode(p - 2))
                    start = p - 4;
                else if (isTimeCode(p - 3))
                    start = p - 5;
            } else {
                if (isTimeCode(p - 3))
                    start = p - 3;
                else if (isTimeCode(p - 4))
                    start = p - 4;
                else if (isTimeCode(p - 5))
                    start = p - 5;
            }
            if (start >= 0) {
                const CarveWindow window{page + start, mask + start, length - start};
                DecodeCarvedRecord(window, ctx, rows, m_tracking ? &m_rowKeys : nullptr);
            }
            ++p;
        }
    }
}
