#include "common/JsArg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>

namespace {

// What a character becomes inside the literal: itself (0), a two-character escape
// (its second character), "\x3C" ('<'), or a \uXXXX escape ('u').
char16_t escapeOf(char16_t c)
{
    switch (c) {
    case u'\\': return u'\\';
    case u'"': return u'"';
    case u'\'': return u'\'';
    case u'\n': return u'n';
    case u'\r': return u'r';
    case u'\t': return u't';
    case u'<': return u'<';
    default: break;
    }
    if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029)
        return u'u';
    return 0;
}

qsizetype escapedLength(char16_t e)
{
    return e == u'u' ? 6 : e == u'<' ? 4 : 2;
}

} // namespace

namespace {

// A surrogate at i that is not one half of a well-formed pair.
bool loneSurrogate(const char16_t *in, qsizetype n, qsizetype i)
{
    const char16_t c = in[i];
    if (QChar::isHighSurrogate(c))
        return !(i + 1 < n && QChar::isLowSurrogate(in[i + 1]));
    return !(i > 0 && QChar::isHighSurrogate(in[i - 1]));
}

// What JsString writes between its quotes for one character.
qsizetype escapedSize(const char16_t *in, qsizetype n, qsizetype i)
{
    if (const char16_t e = escapeOf(in[i]))
        return escapedLength(e);
    return QChar::isSurrogate(in[i]) && loneSurrogate(in, n, i) ? 6 : 1;
}

} // namespace

qsizetype JsLiteralLength(QStringView text)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    qsizetype length = 0;
    for (qsizetype i = 0; i < n; ++i)
        length += escapedSize(in, n, i);
    return length;
}

// Runs of plain characters are appended whole (the page scripts run to a megabyte).
void AppendJsLiteral(QString &out, QStringView text)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    static const char hex[] = "0123456789ABCDEF";
    qsizetype run = 0;   // start of the plain characters not appended yet
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        const char16_t e = escapeOf(c);
        const bool lone = !e && QChar::isSurrogate(c) && loneSurrogate(in, n, i);
        if (!e && !lone)
            continue;
        out.append(text.mid(run, i - run));
        run = i + 1;
        if (lone || e == u'u') {
            const char16_t u[6] = {u'\\', u'u', char16_t(hex[(c >> 12) & 0xF]), char16_t(hex[(c >> 8) & 0xF]),
                                   char16_t(hex[(c >> 4) & 0xF]), char16_t(hex[c & 0xF])};
            out.append(reinterpret_cast<const QChar *>(u), 6);
        } else if (e == u'<') {
            out.append(QLatin1String("\\x3C"));
        } else {
            const char16_t two[2] = {u'\\', e};
            out.append(reinterpret_cast<const QChar *>(two), 2);
        }
    }
    out.append(text.mid(run));
}

QStringList JsArrayCalls(QLatin1String function, const QStringList &objects, QLatin1String lastArg,
                         qsizetype maxChars)
{
    // function("[ ... ]",lastArg)
    const qsizetype frame = function.size() + 3 + 3 + lastArg.size() + 1;
    QStringList calls;
    qsizetype first = 0;
    while (first < objects.size() || calls.isEmpty()) {
        // The objects of this call, each written into one buffer reserved beforehand.
        qsizetype end = first;
        qsizetype size = frame;
        while (end < objects.size()) {
            const qsizetype more = JsLiteralLength(objects.at(end)) + (end > first ? 1 : 0);
            if (end > first && size + more > maxChars)
                break;
            size += more;
            ++end;
        }
        QString call;
        call.reserve(size);
        call += function;
        call += QLatin1String("(\"[");
        for (qsizetype i = first; i < end; ++i) {
            if (i > first)
                call += QLatin1Char(',');
            AppendJsLiteral(call, objects.at(i));
        }
        call += QLatin1String("]\",");
        call += lastArg;
        call += QLatin1Char(')');
        calls << call;
        first = end;
    }
    return calls;
}

QString JsString(const QString &text)
{
    QString out;
    out.reserve(JsLiteralLength(text) + 2);
    out += QLatin1Char('"');
    AppendJsLiteral(out, text);
    out += QLatin1Char('"');
    return out;
}

QString JsCall(const QString &function, const QString &arg)
{
    return function + QLatin1Char('(') + JsString(arg) + QLatin1Char(')');
}

QString FileUrl(const QString &localPath)
{
    if (localPath.isEmpty())
        return {};
    return QUrl::fromLocalFile(localPath).toString(QUrl::FullyEncoded);
}

QString JsonString(const QString &text)
{
    // Plain text (no quote, backslash, control character or surrogate) is only
    // quoted; anything else is escaped by the JSON writer.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && (u < 0x7F || u >= 0xA0) && u != u'"' && u != u'\\' && !c.isSurrogate();
    });
    if (plain)
        return QLatin1Char('"') + text + QLatin1Char('"');
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}
