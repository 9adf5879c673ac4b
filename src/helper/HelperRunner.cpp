/*
 * Carries out one helper command by running libimobiledevice tools as child processes and
 * reporting progress through the sink. Backup and DeviceTest first ask ideviceinfo whether backups
 * are encrypted; a backup continues to idevicebackup2 only when they are not, and the other
 * operations start that tool directly. The backup tool's output goes through a terminal or pipe,
 * then the line splitter and BackupToolOutput, which turn lines into reports. done() ends every
 * path and emits finished() once. stop() sets m_ended so later handlers end quietly with
 * kExitEnded.
 */
#include "helper/HelperRunner.h"

#include <QDir>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

namespace {
// This one grace period is used twice: by the kill timer after terminate(), and by the
// destructor's wait after kill().
constexpr int kKillGraceMs = 3000;
// The phone answers "not ready yet" after this long without data (the backup service's
// receive time-out); the helper reports the wait as often.
constexpr int kPrepareAlertMs = 30000;

const QString kEncryptionQueryDomain = QStringLiteral("com.apple.mobile.backup");
const QString kEncryptionQueryKey = QStringLiteral("WillEncrypt");
}

HelperTools FindHelperTools()
{
    HelperTools tools;
    tools.backupTool = QStandardPaths::findExecutable(QStringLiteral("idevicebackup2"));
    tools.infoTool = QStandardPaths::findExecutable(QStringLiteral("ideviceinfo"));
    return tools;
}

QStringList BackupToolArguments(const HelperCommand &c)
{
    // Every command targets the device by its UDID, so the device option leads each argument list.
    const QStringList device{QStringLiteral("-u"), c.udid};
    switch (c.op) {
    case HelperOp::Backup:
        return device + QStringList{QStringLiteral("backup"), c.dir};
    case HelperOp::EncryptionOff:
        return device + QStringList{QStringLiteral("-i"), QStringLiteral("encryption"), QStringLiteral("off")};
    case HelperOp::EncryptionOn:
    case HelperOp::EncryptionShowOn:
        return device + QStringList{QStringLiteral("-i"), QStringLiteral("encryption"), QStringLiteral("on")};
    case HelperOp::ChangePassword:
        return device + QStringList{QStringLiteral("-i"), QStringLiteral("changepw")};
    // DeviceTest and None never start the backup tool, so they get no arguments.
    default:
        return {};
    }
}

QByteArray BackupToolInput(const HelperCommand &c)
{
    // QStringList::value returns an empty string for a missing index, so an absent password still
    // yields a bare newline.
    const auto line = [&c](int i) { return c.passwords.value(i).toUtf8() + '\n'; };
    switch (c.op) {
    case HelperOp::EncryptionOff:
        return line(0);
    case HelperOp::EncryptionOn:
    case HelperOp::EncryptionShowOn:
        return line(0) + line(0); // a new password is typed twice
    case HelperOp::ChangePassword:
        return line(0) + line(1) + line(1);
    default:
        return {};
    }
}

HelperRunner::HelperRunner(HelperCommand command, HelperTools tools, ReportSink sink, QObject *parent)
    : QObject(parent)
    , m_command(std::move(command))
    , m_tools(std::move(tools))
    , m_sink(std::move(sink))
    , m_output(std::make_unique<BackupToolOutput>(m_command.op))
{
    // This timer repeats, so the alert is sent again every interval while the output parser still
    // reports preparing.
    m_prepareTimer.setInterval(kPrepareAlertMs);
    connect(&m_prepareTimer, &QTimer::timeout, this, [this] {
        if (m_output->preparing() && !m_ended)
            report(HelperReportText(QStringLiteral("Alert_Msg"), 2, QString()));
    });
    m_killTimer.setSingleShot(true);
    m_killTimer.setInterval(kKillGraceMs);
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        // The child is killed only if terminate() has not ended it within the grace period.
        if (m_child && m_child->state() != QProcess::NotRunning)
            m_child->kill();
    });
}

HelperRunner::~HelperRunner()
{
    if (m_child && m_child->state() != QProcess::NotRunning) {
        // The child is disconnected first so that its finished handler does not run against this
        // object while it is being destroyed.
        m_child->disconnect(this);
        m_child->kill();
        m_child->waitForFinished(kKillGraceMs);
    }
}

void HelperRunner::report(const QString &text)
{
    if (m_sink)
        m_sink(text);
}

void HelperRunner::done(int exitCode)
{
    // A child ending after stop(), or a failed start following other calls, could reach this
    // function twice. The guard keeps finished() to one emission.
    if (m_done)
        return;
    m_done = true;
    m_prepareTimer.stop();
    m_killTimer.stop();
    emit finished(exitCode);
}

QProcess *HelperRunner::newChild(ToolTerminal *terminal)
{
    auto *child = new QProcess(this);
    if (terminal) {
        // With a terminal, output is read from the terminal, so the child's own channels are
        // discarded. Without one, stderr is merged into stdout so that lines arrive in the order
        // the tool printed them.
        child->setStandardOutputFile(QProcess::nullDevice());
        child->setStandardErrorFile(QProcess::nullDevice());
    } else {
        child->setProcessChannelMode(QProcess::MergedChannels);
    }
    // The modifier runs in the child between fork and exec, so the parent-death signal and the
    // terminal setup apply to the tool itself.
    child->setChildProcessModifier([terminal] {
        // The child does not outlive the helper, even when the helper is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (terminal)
            terminal->childSetup();
    });
    return child;
}

void HelperRunner::start()
{
    switch (m_command.op) {
    case HelperOp::Backup:
        report(HelperReportText(QStringLiteral("Hint_Msg"), 1, QString()));
        startInfoQuery();
        break;
    case HelperOp::DeviceTest:
        startInfoQuery();
        break;
    case HelperOp::None:
        // finished() is emitted here before start() returns, so listeners must be connected before
        // start() is called.
        done(kExitBadCommand);
        break;
    default:
        startBackupTool();
        break;
    }
}

void HelperRunner::stop()
{
    // m_ended is set first. Any handler that runs later, such as the child's finished handler,
    // then ends with kExitEnded and sends no reports.
    m_ended = true;
    if (m_child && m_child->state() != QProcess::NotRunning) {
        m_child->terminate();
        m_killTimer.start();
    } else {
        done(kExitEnded);
    }
}

// Whether the phone encrypts its backups: asked without any password.
void HelperRunner::startInfoQuery()
{
    if (m_tools.infoTool.isEmpty()) {
        report(HelperErrorReport(kErrToolMissing));
        done(kExitFailed);
        return;
    }
    m_child = newChild();
    connect(m_child, &QProcess::readyRead, this, [this] { m_infoOutput += m_child->readAll(); });
    connect(m_child, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_infoOutput += m_child->readAll();
        // A crash has no meaningful exit code, so it is passed on as -1, which counts as a
        // failure.
        infoQueryFinished(status == QProcess::NormalExit ? code : -1);
    });
    m_child->start(m_tools.infoTool, {QStringLiteral("-u"), m_command.udid, QStringLiteral("-q"), kEncryptionQueryDomain,
                                      QStringLiteral("-k"), kEncryptionQueryKey});
    if (!m_child->waitForStarted()) {
        report(HelperErrorReport(kErrToolMissing));
        done(kExitFailed);
    }
}

void HelperRunner::infoQueryFinished(int exitCode)
{
    // deleteLater is used because this runs inside one of the child's own signals.
    m_child->deleteLater();
    m_child = nullptr;
    if (m_ended) {
        done(kExitEnded);
        return;
    }
    if (exitCode != 0) {
        report(InfoToolFailure(m_infoOutput));
        done(kExitFailed);
        return;
    }
    const bool encrypted = WillEncryptAnswer(m_infoOutput);
    // A device test stops after the answer and never runs the backup tool.
    if (m_command.op == HelperOp::DeviceTest) {
        // The busy window answers "ErrorCode 207" of a device test with the panel that
        // offers to change the password, Alert_Msg 3 with the one that sets a password.
        report(encrypted ? HelperReportText(QStringLiteral("Fatal_Msg"), 0,
                                            QStringLiteral("ErrorCode 207: 手机已设置备份密码"))
                         : HelperReportText(QStringLiteral("Alert_Msg"), 3, QString()));
        done(kExitDone);
        return;
    }
    if (encrypted) {
        // An encrypted backup cannot be read: the user switches encryption off first.
        report(HelperReportText(QStringLiteral("Alert_Msg"), 1, QString()));
        done(kExitDone);
        return;
    }
    // Only an unencrypted phone reaches this point, so the backup tool's child replaces the info
    // query's child.
    startBackupTool();
}

void HelperRunner::startBackupTool()
{
    if (m_tools.backupTool.isEmpty()) {
        report(HelperErrorReport(kErrToolMissing));
        done(kExitFailed);
        return;
    }
    // mkpath also succeeds when the directory already exists. It is used only for Backup, the one
    // operation that writes into a directory.
    if (m_command.op == HelperOp::Backup && !QDir().mkpath(m_command.dir)) {
        report(HelperErrorReport(kErrFailed, m_command.dir));
        done(kExitFailed);
        return;
    }
    // The tool's lines are read as it prints them: through a terminal, where it does not
    // hold them back (a pipe only where the system has no terminal to give).
    m_terminal = new ToolTerminal(this);
    if (!m_terminal->open()) {
        // Without a terminal, newChild falls back to the merged pipe.
        delete m_terminal;
        m_terminal = nullptr;
    }
    m_child = newChild(m_terminal);
    if (m_terminal)
        connect(m_terminal, &ToolTerminal::output, this, &HelperRunner::backupToolOutput);
    else
        connect(m_child, &QProcess::readyRead, this, [this] { backupToolOutput(m_child->readAll()); });
    connect(m_child, &QProcess::finished, this, &HelperRunner::backupToolFinished);
    m_child->start(m_tools.backupTool, BackupToolArguments(m_command));
    const bool started = m_child->waitForStarted();
    if (m_terminal)
        m_terminal->childStarted();
    if (!started) {
        report(HelperErrorReport(kErrToolMissing));
        done(kExitFailed);
        return;
    }
    // The input stays open until the tool ends: it reads its passwords line by line and
    // would spin on an early end of input.
    m_child->write(BackupToolInput(m_command));
    // The prepare alert is armed only once the backup tool is running. done() stops it.
    m_prepareTimer.start();
}

void HelperRunner::backupToolOutput(const QByteArray &bytes)
{
    for (const QString &line : m_lines.feed(bytes)) {
        // After stop(), lines are still consumed so the splitter stays consistent, but no report
        // is sent.
        if (m_ended)
            continue;
        for (const QString &r : m_output->line(line))
            report(r);
    }
}

void HelperRunner::backupToolFinished(int exitCode, QProcess::ExitStatus status)
{
    // Output that arrived just before the exit is read first, so the final verdict sees every
    // line.
    backupToolOutput(m_terminal ? m_terminal->drain() : m_child->readAll());
    for (const QString &line : m_lines.flush())
        m_output->line(line);
    if (m_ended) {
        done(kExitEnded);
        return;
    }
    bool ok = false;
    // finish() returns the closing reports and sets ok. For example, a crash is passed as -1.
    for (const QString &r : m_output->finish(status == QProcess::NormalExit ? exitCode : -1, &ok))
        report(r);
    done(ok ? kExitDone : kExitFailed);
}
