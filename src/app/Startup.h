#pragma once
// Process start-up and shutdown: the reseller file, the single-instance lock,
// the browser runtime's start settings, the main window and the event loop.
// Main thread only.

#include "common/Branding.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QCoreApplication;
class DeviceInterface;
class TDM;
class TMainForm;

// The reseller file beside the executable.
inline const QString kResellerFileName = QStringLiteral("gzv.dat");

// The deciphered reseller file in exeDir: its lines joined, each followed by
// CR LF, deciphered with CipherKey(). "" when there is no file.
QString ReadRebrandText(const QString &exeDir);
// The branding of this start: from the reseller file in exeDir, with the asset
// folder exeDir + "/aui/".
Branding LoadBranding(const QString &exeDir);

// The browser runtime's command-line flags: the existing ones plus single-process
// mode, the Chinese locale and a script engine that favours memory over speed (each
// only when not given already).
QByteArray WebEngineFlags(const QByteArray &existing);
// The windows and the browser views are put together by the CPU, not through OpenGL: the
// engine draws its pages in software anyway, and Qt's OpenGL on a display would load the
// system's graphics driver (Mesa's, with LLVM: some 66 MiB resident) only to show those
// pictures. Sets Qt Quick's software renderer and no OpenGL (EGL) for the X11 and the
// Wayland platforms: those the user left unset (or set to ""), when whatever the user
// set draws without OpenGL too (Qt Quick "software", X11 or Wayland "none"). When the
// user chose anything that draws with OpenGL, sets nothing: Qt's defaults for the
// others go with that choice (Qt Quick drawing with OpenGL on an X11 without it cannot
// make its window and the process dies). Before the QApplication exists.
void ChooseSoftwareDrawing();
// Start settings of the browser runtime (with ChooseSoftwareDrawing); must run before the
// QApplication exists.
void ConfigureWebEngine();

// Qt's own texts (folder dialogs, calendars, edit menus) in Chinese, like the rest of the
// interface, whatever the system's language: the default locale becomes zh_CN and Qt's
// Chinese translation is installed when present (false, and logged, when it is not).
bool InstallChineseQtTexts(QCoreApplication *app);

// The windows of one run, wired as the program runs them: the main window with its
// source pages and the module picker opener, the database module (DM) with its error
// box, the server settings' defaults and, when asked, the update and policy request.
// Freed in reverse order of creation.
struct AppWindows {
    AppWindows();
    ~AppWindows();
    std::unique_ptr<TMainForm> mainWindow;
    std::unique_ptr<TDM> dataModule;
};
// Needs the QApplication and the browser runtime's start settings (ConfigureWebEngine).
// device: how the device page reaches phones (empty: the libimobiledevice binding; the
// test tools give a scripted one).
std::unique_ptr<AppWindows> CreateAppWindows(const Branding &branding, bool withUpdateRequest,
                                             std::function<std::unique_ptr<DeviceInterface>()> device = {});

// How long the program may take to end once asked: past it the process ends without
// waiting for whatever still runs (a worker reading a database, a window's wait).
inline constexpr int kQuitDeadlineMs = 2500;
// The program is asked to end: every SQL statement stops at its next look
// (StopAllStatements) and no one waits for a page any more (PageBridge::EndWaits), so
// workers reading a backup return at once, and the process ends kQuitDeadlineMs after
// the first call if it has not ended by then. Later calls do nothing.
void BeginQuit();
// The ways a run is ended: the main window's close and the session's request (SIGTERM,
// SIGINT, SIGHUP) both begin the quit; the session's request then closes the main
// window as its close button does, and the application's event loops end once the main
// window has closed.
void EndRunOnRequest(TMainForm &mainWindow);

// The whole process: returns the exit code (always 0).
int RunApplication(int argc, char **argv);
