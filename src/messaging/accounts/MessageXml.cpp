#include "messaging/accounts/MessageXml.h"

namespace {

const QString kCdataOpen = QStringLiteral("<![CDATA[");
const QString kCdataClose = QStringLiteral("]]>");

// Decodes one entity starting at text[at] == '&'; *length receives its length
// (0 when it is no entity we know).
QString entityAt(const QString &text, qsizetype at, qsizetype *length)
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

QString decodeEntities(const QString &text)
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

} // namespace

QString XmlFieldText(const QString &raw)
{
    QString out;
    qsizetype pos = 0;
    while (pos < raw.size()) {
        const qsizetype open = raw.indexOf(kCdataOpen, pos);
        const qsizetype end = open < 0 ? raw.size() : open;
        QString plain = raw.mid(pos, end - pos);
        plain.remove(kCdataClose);
        out += decodeEntities(plain);
        if (open < 0)
            break;
        const qsizetype dataStart = open + kCdataOpen.size();
        const qsizetype close = raw.indexOf(kCdataClose, dataStart);
        if (close < 0) {
            out += raw.mid(dataStart);
            break;
        }
        out += raw.mid(dataStart, close - dataStart);
        pos = close + kCdataClose.size();
    }
    return out;
}

