// The backup helper program: makes a backup of a connected phone, or switches its backup
// encryption, as its command line says (common/HelperCommands.h), and reports to the
// program's busy window over the helper channel. Passwords arrive on standard input.
#include "common/HelperCommands.h"
#include "helper/HelperRunner.h"
#include "helper/ToolOutput.h"
#include "platform/HelperChannel.h"
#include "platform/TerminationSignal.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {
// The password lines on standard input: read until enough lines came or the input
// ended; at most a few kilobytes.
QByteArray readPasswordLines(int lines)
{
    QByteArray input;
    char buffer[256];
    while (input.count('\n') < lines && input.size() < 4096) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            break;
        input.append(buffer, int(n));
    }
    return input;
}

void send(const QString &report)
{
    if (!SendHelperReport(kHelperCaption, report))
        std::fprintf(stderr, "ZvMobileBackup: nobody heard the report %s\n", qPrintable(report.section(QStringLiteral("<zvsp>"), 0, 1)));
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    HelperCommand command = ParseHelperArguments(app.arguments().mid(1), &error);
    if (command.op == HelperOp::None) {
        std::fprintf(stderr, "ZvMobileBackup: %s\n", qPrintable(error));
        send(HelperErrorReport(kErrFailed, QStringLiteral("(参数无效)")));
        return kExitBadCommand;
    }
    if (!ReadHelperPasswords(readPasswordLines(HelperPasswordCount(command.op)), command)) {
        std::fprintf(stderr, "ZvMobileBackup: the passwords on standard input are missing or unusable\n");
        send(HelperErrorReport(kErrFailed, QStringLiteral("(密码无效)")));
        return kExitBadCommand;
    }

    HelperRunner runner(command, FindHelperTools(), send);
    QObject::connect(&runner, &HelperRunner::finished, &app, [](int code) { QCoreApplication::exit(code); });
    platform::onTerminationSignal([&runner] { runner.stop(); });
    QMetaObject::invokeMethod(&runner, &HelperRunner::start, Qt::QueuedConnection);
    return app.exec();
}
