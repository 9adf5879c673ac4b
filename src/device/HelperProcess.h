#pragma once
// Starting, watching and ending one run of the backup helper program. The device page
// owns one launcher per run; it knows the helper by the process it started, never by a
// process name. User-interface thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class HelperLauncher
{
public:
    virtual ~HelperLauncher() = default;

    // Starts the helper with an argument vector (no shell) and writes input to its
    // standard input, which is then closed. Above 32 on success; otherwise a code of
    // RunMobileBackupErrorText (2: no helper, 5: not executable, 0: it did not start).
    virtual int start(const QStringList &args, const QByteArray &input) = 0;
    virtual bool isRunning() const = 0;
    // Ends the helper and returns once it is gone (it ends its own child first), keeping
    // the event loop running meanwhile; after a grace period it is killed.
    virtual void end() = 0;

    // Called once when the started helper has exited: its exit code, -1 when it crashed
    // or was ended.
    std::function<void(int exitCode)> onFinished;
};

using HelperLauncherFactory = std::function<std::unique_ptr<HelperLauncher>()>;

// The helper executable beside the program's.
QString DefaultHelperProgram();

// A launcher that runs program as a child process. environment: the child's whole
// environment; empty keeps the program's own.
std::unique_ptr<HelperLauncher> CreateProcessLauncher(const QString &program = DefaultHelperProgram(),
                                                      const QStringList &environment = {});
