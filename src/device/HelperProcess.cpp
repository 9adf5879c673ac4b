/*
 * Runs the helper as a child QProcess. start() checks the file, launches the helper from the home
 * directory with its output discarded and its errors forwarded, writes the input, closes standard
 * input and registers the pid. When the process finishes, the pid is reported as ended and
 * onFinished is called. end() terminates the helper and waits in a local event loop, killing it
 * after the grace period. The destructor does the same blocking wait, then unregisters the pid.
 */
#include "device/HelperProcess.h"

#include "common/HelperCommands.h"
#include "common/Log.h"
#include "platform/HelperChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace {
// How long an ended helper may take to end its own child and exit.
constexpr int kEndGraceMs = 8000;

class ProcessLauncher : public HelperLauncher
{
public:
    ProcessLauncher(QString program, QStringList environment)
        : m_program(std::move(program)), m_environment(std::move(environment))
    {
    }

    ~ProcessLauncher() override
    {
        if (!m_process)
            return;
        // Disconnecting first stops the finished handler, which captures this, from running during
        // destruction.
        QObject::disconnect(m_process, nullptr, nullptr, nullptr);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(kEndGraceMs)) {
                m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
        UnregisterHelperProcess(m_pid);
        m_process->deleteLater();
    }

    int start(const QStringList &args, const QByteArray &input) override
    {
        const QFileInfo file(m_program);
        if (!file.exists())
            return 2;
        if (!file.isFile() || !file.isExecutable())
            return 5;
        // The file checks run before this, so a second start on a launcher returns 0, the "did not
        // start" code, only when the file still passes them.
        if (m_process)
            return 0; // one run per launcher
        m_process = new QProcess;
        m_process->setProgram(file.absoluteFilePath());
        m_process->setArguments(args);
        m_process->setWorkingDirectory(QDir::homePath());
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!m_environment.isEmpty())
            m_process->setEnvironment(m_environment);
        // The helper does not outlive the program.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QObject::connect(m_process, &QProcess::finished, m_process, [this](int code, QProcess::ExitStatus status) {
            HelperProcessEnded(m_pid); // its last reports may still be on their way
            if (onFinished)
                onFinished(status == QProcess::CrashExit ? -1 : code);
        });
        m_process->start(QIODevice::ReadWrite);
        if (!m_process->waitForStarted(10000)) {
            WriteLog(LogError, QStringLiteral("[MainPage1][RunMobileBackup]") + m_process->errorString());
            return 0;
        }
        m_pid = m_process->processId();
        RegisterHelperProcess(m_pid);
        m_process->write(input);
        m_process->closeWriteChannel();
        // Any value above 32 means success to callers.
        return 42;
    }

    bool isRunning() const override { return m_process && m_process->state() != QProcess::NotRunning; }

    void end() override
    {
        if (!isRunning())
            return;
        // The local loop quits when the process finishes or after kEndGraceMs, whichever comes
        // first; the kill and the second wait run only if it is still running.
        QPointer<QProcess> process = m_process;
        QEventLoop loop;
        QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kEndGraceMs, &loop, &QEventLoop::quit);
        process->terminate();
        loop.exec();
        if (process && process->state() != QProcess::NotRunning) {
            WriteLog(LogWarning, QStringLiteral("[MainPage1][EndHelper]the helper did not end in time: killed"));
            process->kill();
            process->waitForFinished(2000);
        }
    }

private:
    QString m_program;
    QStringList m_environment;
    QProcess *m_process = nullptr;
    qint64 m_pid = 0;
};
}

QString DefaultHelperProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(kHelperExeName);
}

std::unique_ptr<HelperLauncher> CreateProcessLauncher(const QString &program, const QStringList &environment)
{
    return std::make_unique<ProcessLauncher>(program, environment);
}
