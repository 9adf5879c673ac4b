/*
 * Extracts the shown text of an XML field by walking it in segments. Text outside CDATA has stray
 * "]]>" removed and its entities decoded, while each CDATA body is copied exactly. XmlFieldHtml
 * builds on this by HTML-encoding the result.
 */
#include "messaging/accounts/MessageXml.h"

namespace {

const QString kCdataOpen = QStringLiteral("<![CDATA[");
const QString kCdataClose = QStringLiteral("]]>");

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
        out += DecodeXmlEntities(plain);
        if (open < 0)
            break;
        const qsizetype dataStart = open + kCdataOpen.size();
        const qsizetype close = raw.indexOf(kCdataClose, dataStart);
        // An unterminated CDATA section keeps everything after its opener as literal text.
        if (close < 0) {
            out += raw.mid(dataStart);
            break;
        }
        out += raw.mid(dataStart, close - dataStart);
        pos = close + kCdataClose.size();
    }
    return out;
}


QString XmlFieldHtml(const QString &raw)
{
    return HtmlEncode(XmlFieldText(raw));
}
