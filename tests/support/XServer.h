#pragma once
// An X server of a test's or benchmark's own: Xvfb on a display number the server picks
// itself among the free ones (ctest runs tests in parallel, each on a display of its own),
// with the openbox window manager when asked. Both are stopped when this goes.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class XServer
{
public:
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer();

    // The programs start() needs that are not on PATH: Xvfb, and with a window manager
    // openbox and xprop (which tells when it has taken the screen).
    static QStringList missingPrograms(bool withWindowManager);

    // Starts Xvfb (1920 x 1080, 24 bits) and, when asked, openbox on it, and returns once
    // they serve; false (with *error saying why) when one cannot be started.
    bool start(bool withWindowManager = false, QString *error = nullptr);

    // ":N" once started.
    QString display() const { return m_display; }

    // env for a Qt program that runs on this server: its display and the X11 platform.
    // Under AddressSanitizer the program runs without strict string checks: Qt's X11
    // platform copies atom names with strndup from replies that end where the name does,
    // which those checks stop in Qt's own code.
    QProcessEnvironment clientEnvironment(QProcessEnvironment env) const;

private:
    bool startWindowManager(QString *error);

    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
};
