/*
 * Turns the first usable machine id into a fixed-length identifier by hashing it with SHA-256
 * under a program prefix.
 */
#include "platform/MachineId.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>

namespace {
QString hashed(const QByteArray &raw)
{
    // The fixed prefix keys the hash to this program, as machine-id(5) asks of its users.
    const QByteArray digest = QCryptographicHash::hash("ZemravoMachineId:" + raw, QCryptographicHash::Sha256);
    // Only the first 32 hex digits (16 of the 32 digest bytes) are kept, upper-cased.
    return QString::fromLatin1(digest.toHex().left(32)).toUpper();
}
}

QString MachineIdFromFiles(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // At most 4096 bytes of the first line are read; a blank line moves on to the next file.
        const QByteArray id = f.readLine(4096).trimmed();
        if (!id.isEmpty())
            return hashed(id);
    }
    QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty())
        id = QSysInfo::machineHostName().toUtf8();
    return hashed(id);
}

QString ReadMachineId()
{
    return MachineIdFromFiles({QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
}
