#pragma once
// Small builders of SQLite records, cells and pages for the carving tests.

#include <QByteArray>
#include <QList>
#include <QString>

namespace carvetest {

struct Col
{
    enum Kind { Null, Zero, Int8, Int16, Int32, Text, EmptyText, Raw } kind = Null;
    qint64 value = 0;
    QByteArray bytes; // Text: the UTF-8 text; Raw: code bytes (body bytes in rawBody)
    QByteArray rawBody;

    static Col make(Kind k, qint64 v = 0, const QByteArray &b = {}, const QByteArray &body = {})
    {
        Col c;
        c.kind = k;
        c.value = v;
        c.bytes = b;
        c.rawBody = body;
        return c;
    }
    static Col null() { return make(Null); }
    static Col zero() { return make(Zero); }
    static Col i8(qint64 v) { return make(Int8, v); }
    static Col i16(qint64 v) { return make(Int16, v); }
    static Col i32(qint64 v) { return make(Int32, v); }
    static Col text(const QString &t) { return make(Text, 0, t.toUtf8()); }
    static Col textBytes(const QByteArray &b) { return make(Text, 0, b); }
    static Col emptyText() { return make(EmptyText); }
    static Col raw(const QByteArray &code, const QByteArray &body = {}) { return make(Raw, 0, code, body); }
};

inline QByteArray sqliteVarint(quint64 v)
{
    if (v < 0x80)
        return QByteArray(1, char(v));
    QByteArray out;
    QByteArray groups;
    while (v) {
        groups.prepend(char(v & 0x7F));
        v >>= 7;
    }
    for (int i = 0; i < groups.size(); ++i)
        out += char(uchar(groups[i]) | (i + 1 < groups.size() ? 0x80 : 0));
    return out;
}

struct Record
{
    QByteArray codes; // serial types of the columns (the docid's NULL not included)
    QByteArray body;

    // What a carver's window starts with: the codes, then the body.
    QByteArray window() const { return codes + body; }
    // The full payload of an FTS content row: header size, the docid's NULL, codes, body.
    QByteArray payload() const { return QByteArray(1, char(codes.size() + 2)) + QByteArray(1, '\0') + codes + body; }
};

inline void bigEndian(QByteArray &out, qint64 v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += char((v >> (8 * i)) & 0xFF);
}

inline Record record(const QList<Col> &cols)
{
    Record r;
    for (const Col &c : cols) {
        switch (c.kind) {
        case Col::Null: r.codes += char(0x00); break;
        case Col::Zero: r.codes += char(0x08); break;
        case Col::Int8: r.codes += char(0x01); bigEndian(r.body, c.value, 1); break;
        case Col::Int16: r.codes += char(0x02); bigEndian(r.body, c.value, 2); break;
        case Col::Int32: r.codes += char(0x04); bigEndian(r.body, c.value, 4); break;
        case Col::EmptyText: r.codes += char(0x0D); break;
        case Col::Text:
            r.codes += sqliteVarint(quint64(c.bytes.size()) * 2 + 13);
            r.body += c.bytes;
            break;
        case Col::Raw:
            r.codes += c.bytes;
            r.body += c.rawBody;
            break;
        }
    }
    return r;
}

// The records of the three layouts: user id, local id, time, message; the reserved
// integer 0 and the reserved text (NULL, or '' when emptyText) form the anchor.
inline Col idCol(int id) { return id < 128 ? Col::i8(id) : Col::i16(id); }

inline Record layout1(int id, qint64 time, const QString &message, bool emptyText = false, int localId = 7)
{
    return record({idCol(id), Col::i8(localId), Col::i32(time), Col::text(message), Col::zero(),
                   emptyText ? Col::emptyText() : Col::null(), Col::null()});
}

inline Record layout2(int id, qint64 time, const QString &message, bool emptyText = false, int localId = 7)
{
    return record({Col::i32(time), Col::i8(localId), Col::text(message), Col::zero(),
                   emptyText ? Col::emptyText() : Col::null(), idCol(id), Col::null()});
}

inline Record layout3(int id, qint64 time, const QString &message, bool emptyText = false, int localId = 7)
{
    return record({Col::i32(time), Col::i8(localId), Col::text(message), Col::zero(),
                   emptyText ? Col::emptyText() : Col::null(), idCol(id)});
}

inline Record layoutRecord(int fdbtype, int id, qint64 time, const QString &message, bool emptyText = false)
{
    return fdbtype == 1 ? layout1(id, time, message, emptyText)
        : fdbtype == 2  ? layout2(id, time, message, emptyText)
                        : layout3(id, time, message, emptyText);
}

// A table leaf cell: payload length, rowid, payload.
inline QByteArray cell(qint64 rowid, const Record &r)
{
    const QByteArray p = r.payload();
    return sqliteVarint(quint64(p.size())) + sqliteVarint(quint64(rowid)) + p;
}

// A leaf table page of `size` bytes: the live cells are packed from the page's end and
// listed in the pointer array; each free cell is written at its offset with its first
// four bytes turned into a free-block header (as SQLite leaves a deleted cell).
struct FreeCell
{
    int offset;
    QByteArray bytes;
};

inline QByteArray leafPage(int size, const QList<QByteArray> &liveCells, const QList<FreeCell> &freeCells)
{
    QByteArray page(size, '\0');
    page[0] = char(0x0D);
    int top = size;
    for (int i = 0; i < liveCells.size(); ++i) {
        top -= int(liveCells[i].size());
        page.replace(top, liveCells[i].size(), liveCells[i]);
        page[8 + 2 * i] = char(top >> 8);
        page[9 + 2 * i] = char(top & 0xFF);
    }
    page[3] = char(liveCells.size() >> 8);
    page[4] = char(liveCells.size() & 0xFF);
    page[5] = char(top >> 8);
    page[6] = char(top & 0xFF);
    for (const FreeCell &f : freeCells) {
        QByteArray b = f.bytes;
        const int n = int(b.size());
        b[0] = 0;
        b[1] = 0;
        b[2] = char(n >> 8);
        b[3] = char(n & 0xFF);
        page.replace(f.offset, n, b);
    }
    return page;
}

} // namespace carvetest
