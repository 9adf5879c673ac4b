#pragma once
// One run of the backup helper: it drives libimobiledevice's tools as child processes
// (idevicebackup2 for backups and backup passwords, ideviceinfo for the question whether
// the phone has a backup password) and turns what they print into reports for the busy
// window. Children start from argument vectors; passwords reach them only on their
// standard input, as the backup tool's interactive mode reads them.
//
// Threads: the thread that runs the event loop (the helper's main thread).

#include "common/HelperCommands.h"
#include "helper/ToolOutput.h"
#include "helper/ToolTerminal.h"

#include <QObject>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <memory>

struct HelperTools {
    QString backupTool;   // idevicebackup2
    QString infoTool;     // ideviceinfo
};
// The tools found on the PATH ("" for a tool that is missing).
HelperTools FindHelperTools();

// Exit codes of the helper.
enum HelperExit { kExitDone = 0, kExitFailed = 1, kExitBadCommand = 2, kExitEnded = 3 };

// The arguments of the backup tool for a command (the first is the device option).
QStringList BackupToolArguments(const HelperCommand &command);
// What the backup tool reads on its standard input for a command: the password lines it
// asks for, in its order (a new password twice).
QByteArray BackupToolInput(const HelperCommand &command);

class HelperRunner : public QObject
{
    Q_OBJECT
public:
    using ReportSink = std::function<void(const QString &report)>;

    HelperRunner(HelperCommand command, HelperTools tools, ReportSink sink, QObject *parent = nullptr);
    ~HelperRunner() override;

    // While the phone prepares a backup, a "device preparing" alert goes out this often.
    void setPrepareAlertInterval(int ms) { m_prepareTimer.setInterval(ms); }

    // Starts the work; finished() follows, once.
    void start();
    // The program asks the helper to end: the child is asked to end, then killed after a
    // grace period; no further report is sent.
    void stop();

signals:
    void finished(int exitCode);

private:
    void report(const QString &text);
    void done(int exitCode);
    void startInfoQuery();
    void infoQueryFinished(int exitCode);
    void startBackupTool();
    void backupToolOutput(const QByteArray &bytes);
    void backupToolFinished(int exitCode, QProcess::ExitStatus status);
    // terminal: the child's fds 1 and 2 go to it (its channels to nothing); else both
    // channels are merged into one pipe.
    QProcess *newChild(ToolTerminal *terminal = nullptr);

    HelperCommand m_command;
    HelperTools m_tools;
    ReportSink m_sink;
    std::unique_ptr<BackupToolOutput> m_output;
    ToolLineSplitter m_lines;
    QProcess *m_child = nullptr;
    ToolTerminal *m_terminal = nullptr;   // the backup tool's output, when the system has one
    QByteArray m_infoOutput;
    QTimer m_prepareTimer;
    QTimer m_killTimer;
    bool m_ended = false;
    bool m_done = false;
};
