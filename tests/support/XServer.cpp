#include "support/XServer.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
    }
}

void fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
}

} // namespace

QProcessEnvironment XServer::clientEnvironment(QProcessEnvironment env) const
{
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    return env;
}

XServer::~XServer()
{
    stop(m_windowManager);
    stop(m_server);
}

QStringList XServer::missingPrograms(bool withWindowManager)
{
    QStringList needed{QStringLiteral("Xvfb")};
    if (withWindowManager)
        needed << QStringLiteral("openbox") << QStringLiteral("xprop");
    QStringList missing;
    for (const QString &program : needed)
        if (QStandardPaths::findExecutable(program).isEmpty())
            missing << program;
    return missing;
}

bool XServer::start(bool withWindowManager, QString *error)
{
    const QStringList missing = missingPrograms(withWindowManager);
    if (!missing.isEmpty()) {
        fail(error, QStringLiteral("not installed: ") + missing.join(QStringLiteral(", ")));
        return false;
    }
    // -displayfd: the server takes the first free display number and writes it to its
    // standard output once it accepts connections. -noreset: by default the server resets
    // whenever its last client leaves, and drops every connection still being set up
    // meanwhile (a client that connects then, such as the window manager while a short-lived
    // xprop leaves, fails to open the display).
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    QElapsedTimer t;
    for (t.start(); !number.endsWith('\n') && t.elapsed() < 20000 && m_server.state() != QProcess::NotRunning;) {
        m_server.waitForReadyRead(100);
        number += m_server.readAllStandardOutput();
    }
    if (!number.endsWith('\n')) {
        stop(m_server);
        fail(error, QStringLiteral("Xvfb did not start"));
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return !withWindowManager || startWindowManager(error);
}

bool XServer::startWindowManager(QString *error)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_windowManager.setProcessEnvironment(env);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.setStandardErrorFile(QProcess::nullDevice());
    // No session manager to register with.
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The window manager serves once it has named its check window on the root window.
    // Between two looks it is waited for (not slept on): that is where QProcess learns
    // that it ended, which its state() alone never tells without an event loop.
    QElapsedTimer t;
    for (t.start(); t.elapsed() < 20000 && m_windowManager.state() != QProcess::NotRunning
                    && !m_windowManager.waitForFinished(50);) {
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id"))
            return true;
    }
    if (m_windowManager.state() == QProcess::NotRunning) {
        fail(error, QStringLiteral("openbox ended (exit code %1) before it took the screen of %2")
                        .arg(m_windowManager.exitCode())
                        .arg(m_display));
        return false;
    }
    stop(m_windowManager);
    fail(error, QStringLiteral("openbox did not take the screen of ") + m_display);
    return false;
}
