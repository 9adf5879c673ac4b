#pragma once
// A tiny "Manifest.mbdb" writer for the reader's tests: records are appended
// field by field so a test can also cut or corrupt the bytes afterwards.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

namespace mbdbtest {

// One string field: its bytes, or a "NULL" written as length 0 (empty bytes)
// or as length 0xFFFF (ffff set).
struct Str
{
    QByteArray bytes;
    bool ffff = false;
    Str() = default;
    Str(const char *s) : bytes(s) {}
    Str(const QByteArray &b) : bytes(b) {}
    Str(const QString &s) : bytes(s.toLatin1()) {}
    static Str nullFFFF() { Str s; s.ffff = true; return s; }
};

enum Mode : quint16 { Dir = 0x41ED, File = 0x81A4, Link = 0xA1ED };

struct Rec
{
    Str domain = "AppDomain-com.tencent.xin";
    Str path;
    quint16 mode = Dir;
    Str link;
    Str hash;
    Str key;
    QList<QPair<Str, Str>> props;
};

inline void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

inline void putStr(QByteArray &out, const Str &s)
{
    if (s.ffff) {
        putU16(out, 0xFFFF);
        return;
    }
    putU16(out, quint16(s.bytes.size()));
    out.append(s.bytes);
}

inline QByteArray header() { return QByteArray::fromHex("6D6264620500"); }

inline QByteArray record(const Rec &r)
{
    QByteArray out;
    putStr(out, r.domain);
    putStr(out, r.path);
    putStr(out, r.link);
    putStr(out, r.hash);
    putStr(out, r.key);
    putU16(out, r.mode);
    // inode, uid, gid, mtime, atime, ctime, size: filled with a pattern so a
    // walk that reads them as lengths would go astray.
    out.append(QByteArray(36, char(0x7F)));
    out.append(char(3));                       // protection class
    out.append(char(r.props.size()));
    for (const auto &p : r.props) {
        putStr(out, p.first);
        putStr(out, p.second);
    }
    return out;
}

inline QByteArray file(const QList<Rec> &recs)
{
    QByteArray out = header();
    for (const Rec &r : recs)
        out.append(record(r));
    return out;
}

inline bool save(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace mbdbtest
