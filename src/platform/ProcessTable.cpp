/*
 * Lists the effective user's processes by scanning numeric /proc entries, naming each from its exe
 * link or, failing that, its comm file; also kills a process and reports this process's id.
 */
#include "platform/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

QList<ProcessEntry> userProcesses()
{
    QList<ProcessEntry> result;
    const uid_t me = ::geteuid();
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid || pid <= 0)
            continue;
        const QByteArray dir = "/proc/" + name.toLatin1();
        struct stat st;
        // Ownership is judged by the owner of the /proc/<pid> directory; an entry that vanished
        // between listing and stat is skipped.
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != me)
            continue;
        ProcessEntry entry;
        entry.pid = pid;
        char buf[4096];
        // readlink writes no terminating zero, so the text is taken by its length n.
        const ssize_t n = ::readlink((dir + "/exe").constData(), buf, sizeof(buf) - 1);
        if (n > 0) {
            QString exe = QFile::decodeName(QByteArray(buf, int(n)));
            // A replaced or removed executable reads as "<path> (deleted)".
            if (exe.endsWith(QLatin1String(" (deleted)")))
                exe.chop(10);
            entry.exePath = exe;
            entry.exeName = QFileInfo(exe).fileName();
        } else {
            // Kernel threads and processes whose link cannot be read: the short
            // command name the kernel keeps (at most 15 characters).
            QFile comm(QString::fromLatin1(dir + "/comm"));
            if (comm.open(QIODevice::ReadOnly))
                entry.exeName = QString::fromLocal8Bit(comm.readAll()).trimmed();
        }
        // Every owned process is listed, with empty names when neither name could be read.
        result.append(entry);
    }
    return result;
}

bool terminateProcess(qint64 pid)
{
    if (pid <= 0)
        return false;
    // SIGKILL cannot be caught, so the process gets no chance to clean up.
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

qint64 currentProcessId()
{
    return qint64(::getpid());
}

} // namespace platform
