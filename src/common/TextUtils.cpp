#include "common/TextUtils.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QLocale>
#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

// ---- ANSI (code page 936) ------------------------------------------------------------

namespace {

constexpr char kAnsiCodeSet[] = "CP936";
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr char kUtf16CodeSet[] = "UTF-16LE";
#else
constexpr char kUtf16CodeSet[] = "UTF-16BE";
#endif

// One iconv descriptor per thread and direction: a descriptor must not be shared by
// threads, and opening one per call costs more than the conversion of a short text.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != iconv_t(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return m_cd != iconv_t(-1); }

    // Converts `size` bytes. On a sequence that cannot be converted, `onBad` is appended to
    // the output, `skip` input bytes are passed over and conversion goes on.
    QByteArray run(const char *data, size_t size, size_t skip, const QByteArray &onBad)
    {
        QByteArray out;
        if (!valid())
            return out;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // initial state
        out.resize(qsizetype(size * 2 + 16));
        char *in = const_cast<char *>(data);
        size_t inLeft = size;
        char *outPtr = out.data();
        size_t outLeft = size_t(out.size());
        while (inLeft > 0) {
            if (iconv(m_cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
                break;
            const int err = errno;
            if (err == E2BIG || outLeft < size_t(onBad.size())) {
                const qsizetype used = outPtr - out.data();
                out.resize(out.size() * 2 + 16);
                outPtr = out.data() + used;
                outLeft = size_t(out.size() - used);
                continue;
            }
            std::memcpy(outPtr, onBad.constData(), size_t(onBad.size()));
            outPtr += onBad.size();
            outLeft -= size_t(onBad.size());
            if (err != EILSEQ) // EINVAL: a sequence cut off at the end of the input
                break;
            const size_t step = std::min(skip, inLeft);
            in += step;
            inLeft -= step;
        }
        out.resize(outPtr - out.data());
        return out;
    }

private:
    iconv_t m_cd;
};

bool isAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

} // namespace

QByteArray ToAnsi(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    thread_local Converter toAnsi(kAnsiCodeSet, kUtf16CodeSet);
    // One "?" per UTF-16 code unit that the code page cannot hold.
    return toAnsi.run(reinterpret_cast<const char *>(text.utf16()), size_t(text.size()) * 2, 2,
                      QByteArray("?"));
}

QString FromAnsi(const QByteArray &ansi)
{
    if (isAscii(ansi))
        return QString::fromLatin1(ansi);
    thread_local Converter fromAnsi(kUtf16CodeSet, kAnsiCodeSet);
    const char16_t replacement = 0xFFFD;
    const QByteArray utf16 = fromAnsi.run(ansi.constData(), size_t(ansi.size()), 1,
                                          QByteArray(reinterpret_cast<const char *>(&replacement), 2));
    return QString(reinterpret_cast<const QChar *>(utf16.constData()), utf16.size() / 2);
}

QString ThroughAnsi(const QString &text)
{
    if (isAscii(text))
        return text;
    return FromAnsi(ToAnsi(text));
}

bool IsAnsiLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

int AnsiSafeCutLength(const QByteArray &ansi, int n)
{
    if (n <= 0)
        return 0;
    if (ansi.size() <= n)
        return int(ansi.size());
    bool lead = false; // the byte just walked begins a double-byte character
    for (int i = 0; i < n; ++i) {
        if (lead)
            lead = false; // a trail byte
        else
            lead = IsAnsiLeadByte(static_cast<unsigned char>(ansi[i]));
    }
    return lead ? n - 1 : n;
}

QString CutStr(const QByteArray &ansi, int n)
{
    if (ansi.size() <= std::max(n, 0))
        return FromAnsi(ansi);
    return FromAnsi(ansi.left(AnsiSafeCutLength(ansi, n))) + QStringLiteral("...");
}

QString CutStr(const QString &text, int n)
{
    return CutStr(ToAnsi(text), n);
}

// ---- Hex text, bytes, integers -------------------------------------------------------

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// The byte at digits 2i, 2i+1 of the hex text; -1 when missing or not hex.
int hexByteAt(QStringView hex, qsizetype i)
{
    if (2 * i + 1 >= hex.size() || i < 0)
        return -1;
    const int hi = hexValue(hex[2 * i]);
    const int lo = hexValue(hex[2 * i + 1]);
    return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

// The text as an unsigned 32-bit hexadecimal number (leading zeros allowed).
bool parseHex32(const QString &hex, quint32 *value)
{
    if (hex.isEmpty())
        return false;
    quint64 v = 0;
    for (QChar c : hex) {
        const int d = hexValue(c);
        if (d < 0)
            return false;
        v = v * 16 + quint64(d);
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *value = quint32(v);
    return true;
}

const char *const kBinaryDigits[16] = {"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
                                       "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"};

} // namespace

int BinToInt(const QString &text)
{
    quint32 value = 0; // wraps like the 32-bit integer it stands for
    for (QChar c : text.toUpper())
        value = value * 2 + quint32(int(c.unicode()) - 48);
    return int(value);
}

QString HexToBin(const QString &hex)
{
    QString bin;
    bin.reserve(hex.size() * 4);
    for (QChar c : hex) {
        const int d = hexValue(c);
        bin += QLatin1String(kBinaryDigits[d < 0 ? 0 : d]);
    }
    return bin;
}

int HexToInt(const QString &hex)
{
    quint32 v = 0;
    return parseHex32(hex, &v) ? int(v) : 0;
}

QString HexToDecStr(const QString &hex)
{
    quint32 v = 0;
    return parseHex32(hex, &v) ? QString::number(int(v)) : QString();
}

int StrToIntDef(const QString &text, int def)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : def;
}

QString StrToHex(const QString &text)
{
    const QByteArray utf8 = ThroughAnsi(text).toUtf8();
    QString hex;
    hex.reserve(utf8.size() * 2);
    for (char c : utf8)
        hex += QString::number(static_cast<unsigned char>(c), 16).toUpper(); // no zero padding
    return hex;
}

QString HexToStr(const QString &hex)
{
    QByteArray bytes;
    const qsizetype pairs = hex.size() / 2;
    bytes.reserve(pairs);
    for (qsizetype i = 0; i < pairs; ++i) {
        const int b = hexByteAt(hex, i);
        bytes.append(char(b < 0 ? 0 : b));
    }
    return QString::fromUtf8(bytes);
}

QString BytesToHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

int VarintHexToInt(const QString &hex)
{
    if (hex.size() % 2 != 0)
        return 0;
    QString bits;
    bits.reserve(hex.size() / 2 * 7);
    for (qsizetype i = 0; i < hex.size(); i += 2)
        bits += HexToBin(hex.mid(i, 2).trimmed()).right(7); // the top bit is dropped
    return BinToInt(bits);
}

qint64 ReadVarintLE(const QString &hex, int *extraBytes)
{
    int k = 0;
    int b = hexByteAt(hex, 0);
    quint64 value = b < 0 ? 0 : quint64(b & 0x7F);
    // At most ten bytes (64 bits); a text that ends early ends the number.
    while (b >= 0x80 && k < 9) {
        b = hexByteAt(hex, k + 1);
        if (b < 0)
            break;
        ++k;
        value |= quint64(b & 0x7F) << (7 * k);
    }
    if (extraBytes)
        *extraBytes = k;
    return qint64(value);
}

QString MD5Hex(const QString &text)
{
    QByteArray ascii;
    ascii.reserve(text.size());
    for (QChar c : text)
        ascii.append(c.unicode() > 0x7F ? '?' : char(c.unicode()));
    return QString::fromLatin1(QCryptographicHash::hash(ascii, QCryptographicHash::Md5).toHex());
}

QString MD5HexUtf8(const QString &text)
{
    // Written straight into the text (the recovery makes one per recovered row).
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(text.toUtf8());
    const QByteArrayView digest = md5.resultView();
    static constexpr char kDigits[] = "0123456789abcdef";
    QString hex(digest.size() * 2, Qt::Uninitialized);
    QChar *out = hex.data();
    for (const char c : digest) {
        *out++ = QLatin1Char(kDigits[uchar(c) >> 4]);
        *out++ = QLatin1Char(kDigits[uchar(c) & 0xF]);
    }
    return hex;
}

// ---- Cleaning and escaping -----------------------------------------------------------

void DelQuotes(QString &text)
{
    text.remove(QLatin1Char('\''));
    text.remove(QLatin1Char('"'));
}

void DelTags(QString &text)
{
    // One pass with the same result as removing one tag at a time from the start: all
    // before the first "<" and the first ">" of a round stays as it is, so both are only
    // ever looked for further on (a note's body may hold millions of tags).
    qsizetype lt = text.indexOf(QLatin1Char('<'));
    if (lt < 0)
        return;
    qsizetype gt = text.indexOf(QLatin1Char('>'));
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;   // the first character not yet kept or dropped
    while (lt >= 0) {
        if (gt < 0) {
            out.append(QStringView(text).mid(pos, lt - pos));
            pos = lt + 1;
            lt = text.indexOf(QLatin1Char('<'), pos);
        } else if (gt < lt) {
            out.append(QStringView(text).mid(pos, gt - pos));
            pos = gt + 1;
            gt = text.indexOf(QLatin1Char('>'), pos);
        } else {
            out.append(QStringView(text).mid(pos, lt - pos));
            pos = gt + 1;
            lt = text.indexOf(QLatin1Char('<'), pos);
            gt = text.indexOf(QLatin1Char('>'), pos);
        }
    }
    out.append(QStringView(text).mid(pos));
    text = out;
}

// Decodes one entity starting at text[at] == '&'; *length receives its length
// (0 when it is no entity we know).
static QString entityAt(const QString &text, qsizetype at, qsizetype *length)
{
    *length = 0;
    const qsizetype semi = text.indexOf(QLatin1Char(';'), at + 1);
    if (semi < 0 || semi - at > 12)
        return {};
    const QString name = text.mid(at + 1, semi - at - 1);
    QString out;
    if (name == QLatin1String("amp"))
        out = QStringLiteral("&");
    else if (name == QLatin1String("lt"))
        out = QStringLiteral("<");
    else if (name == QLatin1String("gt"))
        out = QStringLiteral(">");
    else if (name == QLatin1String("quot"))
        out = QStringLiteral("\"");
    else if (name == QLatin1String("apos"))
        out = QStringLiteral("'");
    else if (name == QLatin1String("nbsp"))
        out = QString(QChar(0x00A0));
    else if (name.startsWith(QLatin1Char('#')) && name.size() > 1) {
        bool ok = false;
        const bool hex = name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X');
        const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return {};
        const char32_t c = char32_t(code);
        out = QString::fromUcs4(&c, 1);
    } else {
        return {};
    }
    *length = semi - at + 1;
    return out;
}

QString DecodeXmlEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            qsizetype length = 0;
            const QString decoded = entityAt(text, i, &length);
            if (length > 0) {
                out += decoded;
                i += length - 1;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

namespace {

QLatin1String htmlEntity(char16_t c)
{
    switch (c) {
    case '"': return QLatin1String("&quot;");
    case '&': return QLatin1String("&amp;");
    case '<': return QLatin1String("&lt;");
    case '>': return QLatin1String("&gt;");
    default: return {};
    }
}

} // namespace

QString HtmlEncode(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return !htmlEntity(c.unicode()).isEmpty(); }))
        return text;
    QString out;
    AppendHtmlEncoded(out, text);
    return out;
}

void AppendHtmlEncoded(QString &out, QStringView text)
{
    // Sized first and written in place.
    qsizetype size = text.size();
    for (QChar c : text)
        size += std::max<qsizetype>(htmlEntity(c.unicode()).size() - 1, 0);
    const qsizetype at = out.size();
    out.resize(at + size);
    QChar *o = out.data() + at;
    for (QChar c : text) {
        const QLatin1String e = htmlEntity(c.unicode());
        if (e.isEmpty()) {
            *o++ = c;
        } else {
            for (char ch : e)
                *o++ = QLatin1Char(ch);
        }
    }
}

QString DelCtrlChars(const QString &text)
{
    const auto isCtrl = [](QChar c) {
        const char16_t u = c.unicode();
        return u <= 0x1E || (u >= 0x80 && u <= 0xFF) || u >= 0xFFFB;
    };
    // Most texts hold none: they are returned as they are, without a copy.
    const auto first = std::find_if(text.cbegin(), text.cend(), isCtrl);
    if (first == text.cend())
        return text;
    QString out;
    out.reserve(text.size());
    out.append(text.constData(), first - text.cbegin());
    for (auto it = first; it != text.cend(); ++it) {
        if (!isCtrl(*it))
            out += *it;
    }
    return out;
}

QString DelCtrlBytes(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || u == 0x7F)
            continue;
        out += c;
    }
    return out;
}

bool HasCtrlBytes(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u <= 0x1F && u != 0x0A) || u == 0x7F)
            return true;
    }
    return false;
}

bool IsUrlSafeByte(unsigned char b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '!'
        || b == '-' || b == '.' || b == '_' || b == '~';
}

QString UrlEncode(const QString &text)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    // Sized first and written in place: a message text may run to megabytes.
    qsizetype size = utf8.size();
    for (char c : utf8)
        if (!IsUrlSafeByte(static_cast<unsigned char>(c)))
            size += 2;
    QString out(size, Qt::Uninitialized);
    QChar *o = out.data();
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (IsUrlSafeByte(b)) {
            *o++ = QLatin1Char(c);
        } else {
            *o++ = QLatin1Char('%');
            *o++ = QLatin1Char(kHexDigits[b >> 4]);
            *o++ = QLatin1Char(kHexDigits[b & 0x0F]);
        }
    }
    return out;
}

QString PageText(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    const qsizetype n = maxChars > 0 && text.at(maxChars - 1).isHighSurrogate() ? maxChars - 1 : maxChars;
    return text.left(n) + kPageTextCut;
}

QString UrlDecode(const QString &text, bool *ok)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plainStart = -1; // start of a run of characters copied as UTF-8
    auto flushPlain = [&](qsizetype end) {
        if (plainStart >= 0)
            bytes += QStringView(text).mid(plainStart, end - plainStart).toUtf8();
        plainStart = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('%')) {
            flushPlain(i);
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('%')) {
                bytes += '%';
                i += 1;
                continue;
            }
            const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                if (ok)
                    *ok = false;
                return QString();
            }
            bytes += char(hi * 16 + lo);
            i += 2;
        } else if (c == QLatin1Char('+')) {
            flushPlain(i);
            bytes += ' ';
        } else if (plainStart < 0) {
            plainStart = i;
        }
    }
    flushPlain(text.size());
    if (ok)
        *ok = true;
    return QString::fromUtf8(bytes);
}

// ---- Cutting and picking -------------------------------------------------------------

namespace {
QString textBetween(const QString &text, const QString &startTag, const QString &endTag, Qt::CaseSensitivity cs)
{
    const qsizetype s = text.indexOf(startTag, 0, cs);
    if (s < 0)
        return QString();
    const qsizetype from = s + startTag.size();
    const qsizetype e = text.indexOf(endTag, from, cs);
    if (e < 0)
        return QString();
    return text.mid(from, e - from);
}
} // namespace

QString GetMidText(const QString &text, const QString &startTag, const QString &endTag)
{
    return textBetween(text, startTag, endTag, Qt::CaseSensitive);
}

QString GetTagText(const QString &text, const QString &startTag, const QString &endTag)
{
    return textBetween(text, startTag, endTag, Qt::CaseInsensitive);
}

QString GetTagTextNoSpace(const QString &text, const QString &startTag, const QString &endTag)
{
    QString t = text;
    t.remove(QLatin1Char(' '));
    return GetTagText(t, startTag, endTag);
}

int CountStr(const QString &pattern, const QString &text)
{
    if (pattern.isEmpty())
        return 0;
    int n = 0;
    for (qsizetype p = text.indexOf(pattern); p >= 0; p = text.indexOf(pattern, p + 1))
        ++n;
    return n;
}

int SubStrCount(const QString &pattern, const QString &text)
{
    if (pattern.isEmpty())
        return 0;
    int n = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != pattern[0]) {
            ++i;
            continue;
        }
        qsizetype k = 1;
        while (k < pattern.size() && i + k < text.size() && text[i + k] == pattern[k])
            ++k;
        if (k == pattern.size())
            ++n;
        i += k; // past the whole hit, or past the k characters of a partial match
    }
    return n;
}

namespace {
// The parts of a delimited text as the platform's delimited-list rule reads it: parts end at
// the delimiter or at a blank (any character up to U+0020); blanks around a delimiter are
// passed over; a delimiter that ends the text adds an empty last part.
QStringList splitDelimited(const QString &text, QChar delimiter)
{
    QStringList parts;
    auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 0x20; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && text[i].unicode() > 0x20 && text[i] != delimiter)
            ++i;
        parts << text.mid(start, i - start);
        while (i < n && isBlank(text[i]))
            ++i;
        if (i < n && text[i] == delimiter) {
            if (i + 1 == n)
                parts << QString();
            ++i;
            while (i < n && isBlank(text[i]))
                ++i;
        } else if (i < n && text[i].unicode() == 0) {
            break; // the platform's texts end at a zero character
        }
    }
    return parts;
}
} // namespace

int CompareVer(const QString &a, const QString &b)
{
    const QStringList pa = splitDelimited(a, QLatin1Char('.'));
    const QStringList pb = splitDelimited(b, QLatin1Char('.'));
    if (pa.size() != pb.size())
        return -1;
    for (qsizetype i = 0; i < pa.size(); ++i) {
        bool okA = false, okB = false;
        int va = pa[i].toInt(&okA);
        int vb = pb[i].toInt(&okB);
        if (!okA)
            va = -1;
        if (!okB)
            vb = -1;
        if (va != vb)
            return va > vb ? 1 : -1;
    }
    return 0;
}

namespace {

// The fields of one protobuf message inside data[from, to): each a varint key (field
// number << 3 | wire type) and its value. Every varint and every length is checked
// against what is left of the message before it is used; the first field that cannot be
// read whole (a varint or value running past the end, field number 0, a group or an
// unknown wire type) ends the walk, and nothing after it is trusted.
class ProtoFields
{
public:
    ProtoFields(const QByteArray &data, qsizetype from, qsizetype to) : m_data(data), m_pos(from), m_end(to) {}

    struct Field
    {
        quint64 number = 0;
        int wireType = 0;
        qsizetype start = 0;   // wire type 2: where its bytes begin
        qsizetype size = 0;    // wire type 2: how many there are
    };
    bool next(Field &f)
    {
        quint64 key = 0;
        if (!varint(key))
            return false;
        f.number = key >> 3;
        f.wireType = int(key & 7);
        if (f.number == 0)
            return false;
        switch (f.wireType) {
        case 0: {
            quint64 ignored = 0;
            return varint(ignored);
        }
        case 1:
            return skip(8);
        case 5:
            return skip(4);
        case 2: {
            quint64 length = 0;
            if (!varint(length) || length > quint64(m_end - m_pos))
                return false;
            f.start = m_pos;
            f.size = qsizetype(length);
            m_pos += f.size;
            return true;
        }
        default:
            return false;
        }
    }

private:
    // A little-endian base-128 varint of at most ten bytes.
    bool varint(quint64 &value)
    {
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (m_pos >= m_end)
                return false;
            const quint8 b = quint8(m_data.at(m_pos++));
            value |= quint64(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool skip(qsizetype n)
    {
        if (m_end - m_pos < n)
            return false;
        m_pos += n;
        return true;
    }

    const QByteArray &m_data;
    qsizetype m_pos;
    const qsizetype m_end;
};

// The first length-delimited field `number` of the message in data[from, to).
bool findMessageField(const QByteArray &data, qsizetype &from, qsizetype &to, quint64 number)
{
    ProtoFields fields(data, from, to);
    ProtoFields::Field f;
    while (fields.next(f)) {
        if (f.number == number && f.wireType == 2) {
            from = f.start;
            to = f.start + f.size;
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<QByteArray> NoteRecordText(const QByteArray &record)
{
    // The record holds the document (field 2), the document the note (field 3), the note
    // its text (field 2); other fields may come before or after each of them.
    qsizetype from = 0;
    qsizetype to = record.size();
    for (const quint64 number : {2, 3, 2}) {
        if (!findMessageField(record, from, to, number))
            return std::nullopt;
    }
    return record.mid(from, to - from);
}

QString GetNoteText(const QString &hex)
{
    // Whole byte pairs up to the first that is not hexadecimal.
    QByteArray record;
    record.reserve(hex.size() / 2);
    for (qsizetype i = 0;; ++i) {
        const int b = hexByteAt(hex, i);
        if (b < 0)
            break;
        record.append(char(b));
    }
    const std::optional<QByteArray> text = NoteRecordText(record);
    return text ? BytesToHex(*text) : QString();
}

void SortUnique(QStringList &list)
{
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    auto last = std::unique(list.begin(), list.end(),
                            [&collator](const QString &a, const QString &b) { return collator.compare(a, b) == 0; });
    list.erase(last, list.end());
}

QString SizeText(qint64 bytes)
{
    // (upper bound, decimals, unit, divisor); the last row has no upper bound.
    struct Row { qint64 below; int decimals; const char *unit; qint64 divisor; };
    static const Row rows[] = {
        {1024LL, 0, "", 1},
        {10240LL, 2, "K", 1024LL},
        {102400LL, 1, "K", 1024LL},
        {1048576LL, 0, "K", 1024LL},
        {10485760LL, 2, "M", 1048576LL},
        {104857600LL, 1, "M", 1048576LL},
        {1073741824LL, 0, "M", 1048576LL},
        {10737418240LL, 2, "G", 1073741824LL},
        {107374182400LL, 1, "G", 1073741824LL},
        {0, 0, "G", 1073741824LL},
    };
    const Row *row = rows;
    while (row->below != 0 && bytes >= row->below)
        ++row;
    QString number = QString::number(double(bytes) / double(row->divisor), 'f', row->decimals);
    number.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return number.trimmed() + QLatin1String(row->unit);
}
