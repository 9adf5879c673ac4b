// Property lists of a backup (Info.plist, Manifest.plist, the account settings), read
// through the file reader the program uses, then as text the way the readers cut it.
#include "common/Plist.h"
#include "common/TextUtils.h"

#include "FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString inputPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("Info.plist"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QFile file(inputPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    for (bool utf8 : {true, false}) {
        const QString xml = PlistToXml(inputPath(), QString(), utf8);
        (void)GetMidText(xml, QStringLiteral("<key>Product Version</key>"), QStringLiteral("</string>"));
        (void)GetTagText(xml, QStringLiteral("<string>"), QStringLiteral("</string>"));
    }
    return 0;
}
