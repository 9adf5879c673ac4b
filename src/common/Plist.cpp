#include "common/Plist.h"

#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/TextUtils.h"


#include <plist/plist.h>

#include <limits>

namespace {

// The largest property list read (the backups' lists are a few megabytes at most).
constexpr qint64 kPlistMaxBytes = ReadCap::kManifestPlist;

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
    // The lists read here come from backups: only a regular file inside its folder,
    // never a FIFO or device, and not larger than any real one.
    QByteArray data;
    QString why;
    if (!ReadBackupFile(file, kPlistMaxBytes, data, &why)) {
        WriteLog(LogWarning, QStringLiteral("[COMM][PlistToXml]") + file + QStringLiteral(": ") + why);
        return QStringLiteral("error:rFileOpen -1");
    }

    const QByteArray xml = plistXml(data);
    if (xml.isEmpty())
        return QStringLiteral("error:Not a property list");
    const QString text = utf8 ? QString::fromUtf8(xml) : FromAnsi(xml);
    if (savePath.size() <= 3)
        return text;

    const QString lines = crlfLines(text);
    QByteArray bytes = utf8 ? QByteArray("\xEF\xBB\xBF") + lines.toUtf8() : ToAnsi(lines);
    QString error;
    if (!WriteFileAtomic(savePath, bytes, &error, false, false))
        return QStringLiteral("error:") + error;
    return QStringLiteral("wok");
}
