#include "common/Plist.h"

#include "common/TextUtils.h"

#include <QFile>
#include <QSaveFile>

#include <plist/plist.h>

#include <limits>

namespace {

// XML text of a parsed property list, or an empty array when data is not one.
QByteArray plistXml(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    plist_t root = nullptr;
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root)
        return {};
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    QByteArray out = xml ? QByteArray(xml, static_cast<qsizetype>(length)) : QByteArray();
    if (xml)
        plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

// The text as lines ending in CR LF, the last line included.
QString crlfLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString out;
    out.reserve(text.size() + lines.size());
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        out += line;
        out += QLatin1String("\r\n");
    }
    return out;
}

} // namespace

QString PlistToXml(const QString &file, const QString &savePath, bool utf8)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("error:rFileOpen -1");
    // libplist takes 32-bit lengths.
    if (in.size() > static_cast<qint64>(std::numeric_limits<uint32_t>::max()))
        return QStringLiteral("error:rFileRead -1");
    const QByteArray data = in.readAll();
    if (data.size() != in.size())
        return QStringLiteral("error:rFileRead -1");
    in.close();

    const QByteArray xml = plistXml(data);
    if (xml.isEmpty())
        return QStringLiteral("error:Not a property list");
    const QString text = utf8 ? QString::fromUtf8(xml) : FromAnsi(xml);
    if (savePath.size() <= 3)
        return text;

    const QString lines = crlfLines(text);
    QByteArray bytes = utf8 ? QByteArray("\xEF\xBB\xBF") + lines.toUtf8() : ToAnsi(lines);
    QSaveFile out(savePath);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("error:") + out.errorString();
    if (out.write(bytes) != bytes.size() || !out.commit())
        return QStringLiteral("error:") + out.errorString();
    return QStringLiteral("wok");
}
