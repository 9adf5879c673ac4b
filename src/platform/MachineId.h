#pragma once
// The computer's identifier: an opaque, stable text (32 uppercase hexadecimal digits).
// It is a keyed hash of the system's machine id ("/etc/machine-id", or D-Bus's copy),
// so the raw id itself never leaves the computer.

#include <QString>
#include <QStringList>

QString ReadMachineId();

// The identifier made from the first of these files that holds a non-empty first line;
// when none does, from Qt's machine id, then from the host name.
QString MachineIdFromFiles(const QStringList &candidates);
