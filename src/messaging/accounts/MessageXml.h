#pragma once
// Readers of the XML texts that messages carry (links, cards, stickers, transfers),
// shared by the chat pages' renderer and the export's message blocks. Plain text
// cutting, as the messages are often not well-formed XML.

#include "common/TextUtils.h"

#include <QString>

// The text with every "<![CDATA[" and every "]]>" removed.
inline QString CdataFree(QString text)
{
    text.remove(QStringLiteral("<![CDATA["));
    text.remove(QStringLiteral("]]>"));
    return text;
}

// The value after name + '="' up to the next double quote; "" when either is missing.
inline QString AttributeValue(const QString &text, const QString &name)
{
    return GetMidText(text, name + QStringLiteral("=\""), QStringLiteral("\""));
}

// Text of an XML field as the app shows it: CDATA sections taken as they stand,
// entities (&amp; &lt; &gt; &quot; &apos; &nbsp; &#n; &#xh;) decoded elsewhere.
QString XmlFieldText(const QString &raw);
// Text of an XML field for a page: XmlFieldText, then escaped with HtmlEncode. So the
// page shows what the app showed, and no markup gets in.
QString XmlFieldHtml(const QString &raw);
