#include "app/Startup.h"

#include "app/MainForm.h"
#include "app/ShellMenus.h"
#include "app/SourcePages.h"
#include "app/InfoMsgForm.h"
#include "app/UpdateRequest.h"
#include "common/AppState.h"
#include "common/MessageBoxes.h"
#include "common/PageBridge.h"
#include "common/ServerSettings.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/Secrets.h"
#include "common/StrCipher.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "platform/Memory.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignal.h"

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QTextStream>
#include <QWebEngineProfile>

#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

QString ReadRebrandText(const QString &exeDir)
{
    QFile file(exeDir + QLatin1Char('/') + kResellerFileName);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        WriteEarlyLog(LogWarning, QStringLiteral("[Start][Rebrand]") + file.errorString());
        return {};
    }
    QString joined;
    QTextStream in(&file);
    while (!in.atEnd())
        joined += in.readLine() + QStringLiteral("\r\n");
    return AESDecryptStr(joined, CipherKey(), true);
}

Branding LoadBranding(const QString &exeDir)
{
    return BrandingFromRebrandText(ReadRebrandText(exeDir), exeDir + QStringLiteral("/aui/"));
}

QByteArray WebEngineFlags(const QByteArray &existing)
{
    QByteArray flags = existing.trimmed();
    auto add = [&flags](const QByteArray &flag, const QByteArray &present) {
        if (flags.contains(present))
            return;
        if (!flags.isEmpty())
            flags += ' ';
        flags += flag;
    };
    add("--single-process", "--single-process");
    add("--lang=zh-CN", "--lang=");
    // The pages' script engine keeps its heap small rather than fast: paging through a
    // long chat otherwise leaves tens of megabytes of garbage between its collections.
    add("--js-flags=--optimize-for-size", "--js-flags=");
    return flags;
}

void ChooseSoftwareDrawing()
{
    // Qt takes a variable set to "" as one not set, and so does this choice. Qt Quick (the
    // browser views' widget) reads its old variable before the new one.
    QByteArray quick = qgetenv("QMLSCENE_DEVICE");
    if (quick.isEmpty())
        quick = qgetenv("QT_QUICK_BACKEND");
    const QByteArray xcb = qgetenv("QT_XCB_GL_INTEGRATION");
    const QByteArray wayland = qgetenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION");
    const bool userDrawsWithOpenGL = (!quick.isEmpty() && quick != "software" && quick != "softwarecontext")
                                     || (!xcb.isEmpty() && xcb != "none") || (!wayland.isEmpty() && wayland != "none");
    if (userDrawsWithOpenGL)
        return;
    if (quick.isEmpty())
        qputenv("QT_QUICK_BACKEND", "software");
    if (xcb.isEmpty())
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Wayland's platform has no "none": a name it has no plugin for leaves it without
    // EGL (it says so once on the error output) and it draws into shared memory.
    if (wayland.isEmpty())
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
}

void ConfigureWebEngine()
{
    ChooseSoftwareDrawing();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", WebEngineFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    // Chromium's sandbox cannot run as root; an ordinary user keeps it.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool InstallChineseQtTexts(QCoreApplication *app)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto *texts = new QTranslator(app);
    if (texts->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(texts))
        return true;
    delete texts;
    WriteEarlyLog(LogWarning, QStringLiteral("[Start][Locale]no Chinese texts for Qt's own dialogs"));
    return false;
}

namespace {

MainFormBranding mainFormBranding(const Branding &b)
{
    MainFormBranding m;
    m.agentNo = b.AgentNo;
    m.appName = b.AppName;
    m.appEnName = b.AppEnName;
    m.titleColor = quint32(b.TitleColor);
    m.titleLogoFile = b.TitleLogo;
    // Title style 1 is the plain colour; any other number draws the picture.
    m.titlePictureFile = b.TitleStyle == 1 ? QString() : b.TitlePicture;
    m.iconFile = b.IconFile;
    return m;
}

// Brings a minimised or hidden main window back and to the front.
void restoreAndRaise(QWidget *window)
{
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// Sees the main window's close before the window does: from then on the program ends.
class QuitOnClose : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Close)
            BeginQuit();
        return false;
    }
};

} // namespace

void BeginQuit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // First of all, what ends the process even when a worker or a wait never returns.
        // It writes nothing through the log: a thread that is stuck may hold its lock (so
        // may one that is busy now, which is why the log line below comes last).
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kQuitDeadlineMs));
            static const char line[] = "[Start][Quit]still busy: ended without waiting\n";
            [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line, sizeof line - 1);
            ::_exit(0);
        }).detach();
        StopAllStatements();
        PageBridge::EndWaits();
        WriteLog(LogMessage, QStringLiteral("[Start][Quit]ending"));
    });
}

void EndRunOnRequest(TMainForm &mainWindow)
{
    mainWindow.installEventFilter(new QuitOnClose(&mainWindow));
    // The quit begins as soon as the signal arrives, even while the interface thread
    // waits for something; the window closes once that thread handles it.
    platform::onTerminationSignal([&mainWindow] { mainWindow.close(); }, BeginQuit);
    QObject::connect(&mainWindow, &TMainForm::formClosed, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

namespace {
// The service addresses are settings (secrets file, "UpdateUrl1".."UpdateUrl3"). All
// of them use HTTPS with certificate checking: the reply decides what the program
// later downloads and runs, so it must not come over plain HTTP.
UpdateRequestConfig updateRequestConfig(const Branding &branding)
{
    UpdateRequestConfig config;
    config.addresses = {SecretSetting(QStringLiteral("UpdateUrl1"), QStringLiteral("https://api.vexorin.example/")),
                        SecretSetting(QStringLiteral("UpdateUrl2"), QStringLiteral("https://api.vexorin.example/")),
                        SecretSetting(QStringLiteral("UpdateUrl3"), QStringLiteral("https://api.quorvane.example/"))};
    config.key = CipherKey();
    config.agentNo = branding.AgentNo;
    config.machineId = MachineId;
    return config;
}
}

AppWindows::AppWindows() = default;

AppWindows::~AppWindows()
{
    // The database module goes first (it was made last), then the main window.
    dataModule.reset();
    mainWindow.reset();
}

std::unique_ptr<AppWindows> CreateAppWindows(const Branding &branding, bool withUpdateRequest,
                                             std::function<std::unique_ptr<DeviceInterface>()> device)
{
    auto windows = std::make_unique<AppWindows>();
    windows->mainWindow = std::make_unique<TMainForm>(mainFormBranding(branding), SourcePageFactories(std::move(device)));
    TMainForm &mainWindow = *windows->mainWindow;
    mainWindow.setObjectName(QStringLiteral("MainForm"));
    InstallSourcePages(&mainWindow);
    InstallShellMenus(&mainWindow);
    // The database module comes after the main window, whose set-up must not use it.
    windows->dataModule = std::make_unique<TDM>();
    DM = windows->dataModule.get();
    DM->SetErrorBoxHook([](const QString &title, const QString &text, const QString &button, QWidget *owner,
                           int style) { ShowInfoBox(title, text, button, owner, style); });

    SetServerSettings(DefaultServerSettings(branding.AppUrl));
    // The update and policy request starts 10 ms after the window is shown; the main
    // window owns the requester.
    if (withUpdateRequest) {
        auto *requester = new UpdateRequester(updateRequestConfig(branding));
        // A newer version opens the update window over the main window.
        requester->onNewerVersion = [main = &mainWindow](const UpdateReply &reply) { OpenUpdateWindow(main, reply); };
        mainWindow.setUpdateRequester(requester);
    }
    return windows;
}

int RunApplication(int argc, char **argv)
{
    platform::TuneHeap();
    ConfigureWebEngine();
    QApplication app(argc, argv);
    InstallChineseQtTexts(&app);
    SetAppBranding(LoadBranding(QCoreApplication::applicationDirPath()));
    const Branding &branding = AppBranding();

    platform::SingleInstance instance(branding.MutexName);
    if (!instance.acquire()) {
        // Another start of this user runs: it brings its window back; this one ends.
        if (instance.requestRaise())
            WriteLog(LogMessage, QStringLiteral("[Start][Instance]the running instance raised its window"));
        else
            WriteLog(LogMessage, QStringLiteral("[Start][Instance]the running instance did not answer"));
        return 0;
    }

    // Starts the browser runtime now, before any page needs it.
    QWebEngineProfile::defaultProfile();

    const std::unique_ptr<AppWindows> windows = CreateAppWindows(branding, true);
    TMainForm &mainWindow = *windows->mainWindow;

    QObject::connect(&instance, &platform::SingleInstance::raiseRequested, &mainWindow, [&mainWindow] {
        WriteLog(LogMessage, QStringLiteral("[Start][Instance]raise request from a second start"));
        restoreAndRaise(&mainWindow);
    });
    EndRunOnRequest(mainWindow);
    mainWindow.show();
    app.exec();

    // Jobs not started yet are dropped; running ones are waited for (and the calls they
    // hand to this thread run).
    ClearWorkerPool(true);
    instance.release();
    return 0;
}
