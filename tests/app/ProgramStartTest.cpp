// The real program started on a display (the xcb platform, on an Xvfb server of the
// test's own) under the drawing settings a user may have: its main window comes up and
// stays, and without settings of the user's it draws without loading an OpenGL driver.
#include "support/TestEnv.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Vexorin");
}

// The program's main window title (the built-in branding's name).
const QString kTitle = QStringLiteral("岚栖数据恢复专家-苹果专版");

// An X server of the test's own: Xvfb picks a free display itself and names it once it
// takes connections (-displayfd), so tests running side by side each get their own.
// What a tool run to its end printed ("" when it failed).
QString toolOutput(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(program, args);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The program's libraries that draw with OpenGL, as its memory map lists them: Mesa's
// drivers (with LLVM, which they load for drawing in software) and the GLX and EGL
// vendor libraries that load them.
QStringList openGLDrivers(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no memory map)")};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.indexOf('/') < 0 || found.contains(path))
            continue;
        const QString name = QFileInfo(path).fileName();
        if (path.contains(QStringLiteral("/dri/")) || name.startsWith(QStringLiteral("libLLVM"))
            || name.startsWith(QStringLiteral("libgallium")) || name.startsWith(QStringLiteral("libGLX_"))
            || name.startsWith(QStringLiteral("libEGL_")))
            found << path;
    }
    return found;
}

struct Setting
{
    const char *name;
    const char *variable;        // nullptr: the user set nothing
    const char *value;
    bool drawsWithOpenGL;        // whether the user's setting makes the program draw with OpenGL
};

void PrintTo(const Setting &setting, std::ostream *out)
{
    *out << setting.name;
}

class ProgramStart : public ::testing::TestWithParam<Setting>
{
};

} // namespace

// With the user's setting the main window comes up on the display (mapped, with its
// title) and the program is still running a while after; it draws with OpenGL only when
// the user's setting asks for it.
TEST_P(ProgramStart, MainWindowComesUpUnderTheUsersDrawingSettings)
{
    const Setting &setting = GetParam();
    ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << "build the Vexorin target first";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is missing (scripts/install-deps.sh installs it)";
    XServer x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/install-deps.sh installs it)";

    // A session of its own: no backups, settings or running instance of the user's.
    const QString home = testenv::makeTempDir();
    const QString runtime = testenv::makeTempDir();
    QDir().mkpath(home + QStringLiteral("/Documents"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QT_XCB_GL_INTEGRATION",
                             "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "QSG_RHI_BACKEND", "WAYLAND_DISPLAY",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (setting.variable)
        env.insert(QString::fromLatin1(setting.variable), QString::fromLatin1(setting.value));
    env = x.clientEnvironment(env);

    // What the program says goes to a file: a pipe nobody reads while it runs would stop
    // it once full.
    const QString output = home + QStringLiteral("/output.txt");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setStandardOutputFile(output);
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForStarted());
    const QString pid = QString::number(program.processId());
    const auto said = [&output] { return testenv::readFile(output).right(4000).toStdString(); };

    // Its main window: a mapped window of the process with the program's title. When the
    // program draws with OpenGL, Qt replaces the main window's X window by one for OpenGL
    // once the browser view joins it, so the window is looked up by its title each time,
    // and a search between the two finds none.
    const auto mainWindowMapped = [&] {
        const QString ids = toolOutput(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), pid}, env);
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (toolOutput(xdotool, {QStringLiteral("getwindowname"), id}, env) == kTitle)
                return true;
        return false;
    };
    bool mapped = false;
    for (const QDeadlineTimer deadline(180000); !mapped && !deadline.hasExpired();) {
        if (program.waitForFinished(250))
            break;
        mapped = mainWindowMapped();
    }
    const auto ended = [&program] {
        const std::string code = std::to_string(program.exitCode());
        return program.exitStatus() == QProcess::CrashExit ? "the program crashed (signal " + code + ")"
                                                           : "the program ended (code " + code + ")";
    };
    ASSERT_TRUE(mapped) << "no main window came up; "
                                   << (program.state() == QProcess::Running ? std::string("the program runs") : ended())
                                   << ":\n" << said();
    // The browser views draw in the seconds after the window is shown: the program lives on.
    ASSERT_FALSE(program.waitForFinished(8000)) << ended() << " after its window came up:\n" << said();
    bool stillMapped = false;
    for (const QDeadlineTimer deadline(10000); !stillMapped && !deadline.hasExpired(); program.waitForFinished(250))
        stillMapped = mainWindowMapped();
    EXPECT_TRUE(stillMapped) << "the main window is no longer mapped";

    const QStringList drivers = openGLDrivers(program.processId());
    if (setting.drawsWithOpenGL)
        EXPECT_FALSE(drivers.isEmpty()) << "the user's setting draws with OpenGL, yet no driver was loaded";
    else
        EXPECT_TRUE(drivers.isEmpty()) << "OpenGL drivers loaded: " << drivers.join(QLatin1Char(' ')).toStdString();

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(30000));
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(10000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    UserSettings, ProgramStart,
    ::testing::Values(Setting {"NothingSet", nullptr, nullptr, false},
                      Setting {"QuickWithOpenGL", "QT_QUICK_BACKEND", "opengl", true},
                      Setting {"QuickSetToNothing", "QT_QUICK_BACKEND", "", false},
                      Setting {"QuickInSoftware", "QT_QUICK_BACKEND", "software", false},
                      Setting {"XcbWithGlx", "QT_XCB_GL_INTEGRATION", "xcb_glx", true}),
    [](const ::testing::TestParamInfo<Setting> &info) { return std::string(info.param.name); });
