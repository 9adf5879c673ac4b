/*
 * Creates an empty owner-only file under a random name, retrying on name clashes.
 */
#include "platform/TempFiles.h"

#include "platform/StandardFolders.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

QString createTempFile(const QString &prefix, const QString &suffix, const QString &folder)
{
    QString dir = folder.isEmpty() ? tempFolder() : folder;
    if (dir.isEmpty())
        return {};
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    for (int attempt = 0; attempt < 16; ++attempt) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        QString name;
        for (quint32 w : words)
            name += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
        const QString path = dir + prefix + name + suffix;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name clash is retried, up to 16 times; any other error ends the attempt.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace platform
