#include "common/JsArg.h"

#include <QUrl>

namespace {
void appendUnicodeEscape(QString &out, char16_t u)
{
    static const char hex[] = "0123456789ABCDEF";
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(hex[(u >> shift) & 0xF]);
}
}

QString JsString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    out += QLatin1Char('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'\\': out += QLatin1String("\\\\"); continue;
        case u'"': out += QLatin1String("\\\""); continue;
        case u'\'': out += QLatin1String("\\'"); continue;
        case u'\n': out += QLatin1String("\\n"); continue;
        case u'\r': out += QLatin1String("\\r"); continue;
        case u'\t': out += QLatin1String("\\t"); continue;
        case u'<': out += QLatin1String("\\x3C"); continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
            appendUnicodeEscape(out, c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out += text.at(i);
            out += text.at(++i);
            continue;
        }
        // A lone surrogate would be mangled when the script is turned into UTF-8.
        if (QChar::isSurrogate(c)) {
            appendUnicodeEscape(out, c);
            continue;
        }
        out += QChar(c);
    }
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
