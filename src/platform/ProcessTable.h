#pragma once
// Running processes of the current user, read from /proc (the stand-in for the
// system's process snapshot). Processes of other users are never listed, so they
// can be neither matched nor terminated. Any thread.

#include <QList>
#include <QString>

namespace platform {

struct ProcessEntry {
    qint64 pid = 0;
    QString exeName;   // file name of the executable ("" when unknown)
    QString exePath;   // full path of the executable ("" when unknown)
};

// A snapshot of the processes whose /proc entry belongs to the effective user.
QList<ProcessEntry> userProcesses();

// Ends the process at once (SIGKILL). True when the signal was delivered.
bool terminateProcess(qint64 pid);

// The id of this process.
qint64 currentProcessId();

} // namespace platform
