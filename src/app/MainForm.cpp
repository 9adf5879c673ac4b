/*
 * Builds and runs the frameless main window. The constructor lays out a custom title bar, a
 * stacked client panel and a bottom bar, then FormCreate prepares the data folder, the log, the
 * machine identifier and the settings file, and opens the device page. The three page buttons
 * rearrange themselves and the tip picture around the pressed one. showPage makes each page
 * through its factory on first use and keeps it in m_pageWidgets. An update requester, started on
 * show, can start the ticker, whose timer advances HotInfoTicker and copies its state onto the
 * bottom label; closing waits while MainRegFormCc counts open device pages.
 */
#include "app/MainForm.h"

#include "app/UpdateRequest.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/LogFile.h"
#include "common/ServerSettings.h"
#include "common/System.h"
#include "common/WinColor.h"
#include "platform/MachineId.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

// The pictures and the stylesheet are resources of this library: register them once
// (which also makes the linker keep them).
static int registerAssets()
{
    // Registers the resource file compiled as "assets". Returning an int lets a function-local
    // static make this call exactly once.
    Q_INIT_RESOURCE(assets);
    return 0;
}

static void initAssets()
{
    // A local static is initialised only on the first call, so the resources are registered once,
    // however many times SkinPicture and the constructor call this.
    static const int once = registerAssets();
    (void)once;
}

namespace {
// Settings-file section where FormCreate writes the debug flag.
const QString kSection = QStringLiteral("Go");

// The title bar: the branding colour, or the branding picture across it. A press on
// its empty parts moves the window.
class TitleBar : public QWidget
{
public:
    using QWidget::QWidget;
    // Fill used only while picture is null. applyBranding sets it from the branding's Windows
    // colour value.
    QColor color;
    // Loaded from titlePictureFile. Once it loads, it is stretched over the whole bar and color is
    // no longer drawn.
    QPixmap picture;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (!picture.isNull())
            p.drawPixmap(rect(), picture);
        else
            p.fillRect(rect(), color);
    }
    // Only presses on the bar's empty parts arrive here, because the child buttons take their own
    // presses. startSystemMove hands the drag to the window system, since a frameless window has
    // no native caption to drag. Without a native window handle, nothing happens.
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
    }
};

// Makes a hand-cursor button that takes no focus, shows a skin picture at its logical size and has
// a fixed box. name becomes the objectName that the stylesheet and findChild use.
QToolButton *pictureButton(QWidget *parent, const QString &name, const QString &picture, QSize size,
                           const QString &hint = QString())
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    const QPixmap pm = SkinPicture(picture);
    b->setIcon(QIcon(pm));
    // The @2x picture has ratio 2.0, so its logical size is half its pixels: a 108x148 file gives
    // a 54x74 icon.
    b->setIconSize(pm.deviceIndependentSize().toSize());
    b->setFixedSize(size);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(hint);
    return b;
}
}

// Loads ":/img/<name>@2x.png" and marks it as ratio 2, so Qt draws it at half its pixel size. A
// name that is not in the resources yields a null pixmap.
QPixmap SkinPicture(const QString &name)
{
    // Resources must be registered before the first load, even if no window has been constructed
    // yet.
    initAssets();
    QPixmap pm(QStringLiteral(":/img/%1@2x.png").arg(name));
    pm.setDevicePixelRatio(2.0);
    return pm;
}

// Frameless, so the title bar built below stands in for the system caption. The system-menu and
// minimise hints are still requested for the window.
TMainForm::TMainForm(const MainFormBranding &branding, PageFactories pages, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint)
    , m_branding(branding)
    , m_factories(std::move(pages))
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    initAssets();
    setObjectName(QStringLiteral("MainForm"));
    // The window's close can end the application when no other window that quits on close is open.
    setAttribute(Qt::WA_QuitOnClose);
    // The size is fixed at 1004 wide and 92 + 575 = 667 high. The 575 is split between MainPanel
    // (575 - 35 = 540) and the bottom bar (35).
    setFixedSize(kClientWidth, kTitleHeight + kClientHeight);
    // A list of font families is given, so Chinese text can find a face, with a generic sans-serif
    // as the last fallback.
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Sans Serif")});
    font.setPixelSize(12);
    setFont(font);
    // If the stylesheet resource cannot be opened, the window keeps Qt's default look and nothing
    // is logged.
    QFile qss(QStringLiteral(":/skin/main.qss"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));

    m_hotInfoTimer = new QTimer(this);
    m_hotInfoTimer->setObjectName(QStringLiteral("HotInfoTimer"));
    // 500 ms is only the starting interval. StartHotInfo and applyTickerState replace it with the
    // ticker's own interval.
    m_hotInfoTimer->setInterval(500);
    connect(m_hotInfoTimer, &QTimer::timeout, this, &TMainForm::HotInfoTimerTimer);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The build steps create m_titleBar, MainPanel and MainBottomPanel, so they must run before
    // the addWidget calls. The add order is the top-to-bottom order on screen.
    buildTitleBar();
    outer->addWidget(m_titleBar);
    buildClient();
    outer->addWidget(MainPanel);
    outer->addWidget(MainBottomPanel);

    // Runs last, because FormCreate writes into m_version, m_logo and the title bar and opens the
    // device page inside MainPanel.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // If the window is destroyed without a close event, timers are still stopped and the worker
    // pool is still drained. m_closed keeps FormClose to a single run.
    if (!m_closed)
        FormClose();
}

void TMainForm::buildTitleBar()
{
    auto *bar = new TitleBar(this);
    m_titleBar = bar;
    bar->setObjectName(QStringLiteral("TitleBar"));
    bar->setFixedHeight(kTitleHeight);

    m_logo = new QLabel(bar);
    m_logo->setObjectName(QStringLiteral("logotit"));
    // Provisional place; applyBranding re-centres the logo vertically once its picture is known.
    m_logo->move(16, 18);

    m_phonebtn = pictureButton(bar, QStringLiteral("phonebtn"), QStringLiteral("tit_phone"), QSize(54, 74),
                               QStringLiteral("设备扫描"));
    m_itunesbtn = pictureButton(bar, QStringLiteral("itunesbtn"), QStringLiteral("tit_itunes"), QSize(54, 74),
                                QStringLiteral("iTunes备份"));
    m_hisbtn = pictureButton(bar, QStringLiteral("hisbtn"), QStringLiteral("tit_his"), QSize(54, 74),
                             QStringLiteral("历史归档"));
    // Checkable and auto-exclusive, so checking one page button unchecks the others. Only y = 9 is
    // set here; placePageButtons sets the x positions.
    for (QToolButton *b : {m_phonebtn, m_itunesbtn, m_hisbtn}) {
        b->setCheckable(true);
        b->setAutoExclusive(true); // one group: one pressed at a time
        b->move(b->x(), 9);
    }
    m_tipImg = new QLabel(bar);
    m_tipImg->setObjectName(QStringLiteral("tit_tip_img"));
    // Clicks on the tip picture fall through to the widgets under it.
    m_tipImg->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_phonebtn, &QToolButton::clicked, this, &TMainForm::phonebtnClick);
    connect(m_itunesbtn, &QToolButton::clicked, this, &TMainForm::itunesbtnClick);
    connect(m_hisbtn, &QToolButton::clicked, this, &TMainForm::hisbtnClick);

    // Top edge, from the right: close, minimise, menu, service.
    m_closebtn = pictureButton(bar, QStringLiteral("closebtn"), QStringLiteral("sys_close"), QSize(40, 30));
    m_minbtn = pictureButton(bar, QStringLiteral("minbtn"), QStringLiteral("sys_min"), QSize(40, 30));
    m_morebtn = pictureButton(bar, QStringLiteral("morebtn"), QStringLiteral("menu"), QSize(40, 30),
                              QStringLiteral("菜单"));
    m_kfbtn = pictureButton(bar, QStringLiteral("kfbtn"), QStringLiteral("kf2"), QSize(40, 30),
                            QStringLiteral("客服"));
    // Packs from the right edge, each button 40 wide: close at 964, minimise at 924, menu at 884,
    // service at 844.
    int x = kClientWidth;
    for (QToolButton *b : {m_closebtn, m_minbtn, m_morebtn, m_kfbtn}) {
        x -= b->width();
        b->move(x, 0);
    }
    // close() goes through closeEvent, which may defer the close while device pages are open.
    connect(m_closebtn, &QToolButton::clicked, this, &QWidget::close);
    connect(m_minbtn, &QToolButton::clicked, this, &QWidget::showMinimized);
    // These two buttons only re-emit signals; InstallShellMenus connects them to the pop-ups.
    connect(m_kfbtn, &QToolButton::clicked, this, &TMainForm::kfbtnClicked);
    connect(m_morebtn, &QToolButton::clicked, this, &TMainForm::morebtnClicked);

    m_appleBtn = pictureButton(bar, QStringLiteral("apple_btn"), QStringLiteral("main_apple2_btn"), QSize(112, 30));
    // Right-aligned with a 24-pixel margin, under the top row: x = 1004 - 112 - 24 = 868.
    m_appleBtn->move(kClientWidth - 112 - 24, 46);
    connect(m_appleBtn, &QToolButton::clicked, this, &TMainForm::apple_btnClick);
}

void TMainForm::buildClient()
{
    MainPanel = new QWidget(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    // Plain QWidgets paint a stylesheet background only when this attribute is set.
    MainPanel->setAttribute(Qt::WA_StyledBackground);
    MainPanel->setFixedHeight(kClientHeight - kBottomHeight);
    // Shows one page at a time. showPage adds each page once and then only switches the current
    // widget.
    m_pages = new QStackedLayout(MainPanel);
    m_pages->setContentsMargins(0, 0, 0, 0);

    MainBottomPanel = new QWidget(this);
    MainBottomPanel->setObjectName(QStringLiteral("MainBottomPanel"));
    MainBottomPanel->setAttribute(Qt::WA_StyledBackground);
    MainBottomPanel->setFixedHeight(kBottomHeight);
    auto *row = new QHBoxLayout(MainBottomPanel);
    row->setContentsMargins(16, 0, 16, 0);
    m_hotInfoLabel = new QLabel(MainBottomPanel);
    m_hotInfoLabel->setObjectName(QStringLiteral("HotInfoLabel"));
    m_hotInfoLabel->setMouseTracking(true);
    // The window filters the label's events to underline and open the ticker's link. Mouse
    // tracking makes MouseMove arrive without a button held down.
    m_hotInfoLabel->installEventFilter(this);
    m_version = new QLabel(MainBottomPanel);
    m_version->setObjectName(QStringLiteral("mlncver"));
    m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_hotInfoLabel, 1);
    row->addWidget(m_version);
    // Shows the ticker's initial state before any StartHotInfo. If that state is not running, the
    // timer stays stopped.
    applyTickerState();
}

void TMainForm::FormCreate()
{
    // No device page is open yet; the device page counts itself in when phonebtnClick creates it
    // below.
    MainRegFormCc = 0;

    DataPath = GetDataDir();
    // Creates any missing parent folders; a failure here is not checked.
    QDir().mkpath(DataPath);

    // The log file must be installed before any WriteLog below. The first line ends in a row of 40
    // dashes that separates runs.
    InstallLogFile(DataPath + QStringLiteral("logs/log.dat"));
    WriteLog(LogHint, QStringLiteral("[Main][Create][%1]start").arg(kVersion) + QString(40, QLatin1Char('-')));
    // What start-up had to say before the log existed (a refused reseller field).
    WriteKeptEarlyLog();

    applyBranding();
    // Kept in the shared MachineId for the rest of the run.
    MachineId = ReadMachineId();
    WriteLog(LogHint, QStringLiteral("[Main][Create][Agent]") + m_branding.appEnName);

    setWindowTitle(m_branding.appName);
    SetBusyMainWindow(this); // owner of the busy window's boxes; a helper's report re-enables it
    // Requires SetBusyMainWindow first, so the busy window has its owner.
    InstallBusyWindow();

    // The settings file is named "<appEnName>.Dat" and lives in the data folder.
    AppIni = std::make_unique<IniFile>(DataPath + m_branding.appEnName + QStringLiteral(".Dat"));
    // Writing debug=true also shows whether the file can be written. A failure is logged with the
    // file's error text, and start-up continues.
    if (!AppIni->writeBool(kSection, QStringLiteral("debug"), true))
        WriteLog(LogError, QStringLiteral("[Main][Create][IniFile]") + AppIni->errorText());

    m_version->setText(QStringLiteral("版本号: ") + kVersion);

    // Opens the device page during construction, which is why its factory must come with the
    // constructor's page factories.
    phonebtnClick();
}

void TMainForm::applyBranding()
{
    // The cast holds because buildTitleBar always creates a TitleBar for m_titleBar.
    auto *bar = static_cast<TitleBar *>(m_titleBar);
    bar->color = WinColor(m_branding.titleColor);
    QPixmap logo;
    if (!m_branding.titleLogoFile.isEmpty())
        logo.load(m_branding.titleLogoFile);
    // A branding logo that is missing or fails to load falls back to the built-in logotit2.
    if (logo.isNull())
        logo = SkinPicture(QStringLiteral("logotit2"));
    m_logo->setPixmap(logo);
    m_logo->resize(logo.deviceIndependentSize().toSize());
    // Centred vertically: a 40-pixel-high logo goes to y = (92 - 40) / 2 = 26.
    m_logo->move(16, (kTitleHeight - m_logo->height()) / 2);
    // A picture file that fails to load leaves picture null, so the bar keeps the colour style.
    if (!m_branding.titlePictureFile.isEmpty())
        bar->picture.load(m_branding.titlePictureFile);

    QIcon icon;
    if (!m_branding.iconFile.isEmpty())
        icon = QIcon(m_branding.iconFile);
    // An icon built from an unreadable file has no available sizes, so that case also falls back
    // to the built-in app picture.
    if (icon.isNull() || icon.availableSizes().isEmpty())
        icon = QIcon(SkinPicture(QStringLiteral("app")));
    setWindowIcon(icon);

    m_version->setStyleSheet(QStringLiteral("color: #999999;")); // 10066329
    // The busy window's colours come from the global AppBranding, not from m_branding.
    SetBusyColors(quint32(AppBranding().MsgTitleColor), quint32(AppBranding().MsgLabelColor));
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Centres on the current screen at the first show only, so restoring after a minimise keeps
    // wherever the user moved the window.
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
    // start(10) is called on every show event, not only on the first.
    if (m_updater)
        m_updater->start(10);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Hidden at once, so the window disappears even while its pages are still closing.
    hide();
    // While device pages are open, the close is refused and each page is asked to close. The last
    // page counts MainRegFormCc down to 0 and posts close() again, and that second close reaches
    // the code below.
    if (MainRegFormCc > 0) {
        // The device page closes itself, counts itself out and posts close() back.
        event->ignore();
        // QPointer slots read null for pages already deleted, and those are skipped.
        for (const QPointer<QWidget> &p : m_pageWidgets) {
            if (p)
                p->close();
        }
        return;
    }
    // Skips FormClose when it already ran.
    if (!m_closed)
        FormClose();
    event->accept();
    // A window that was hidden while its pages closed no longer counts as the last
    // visible window when it finally closes: say so to whoever ends the run.
    emit formClosed();
}

void TMainForm::FormClose()
{
    // Set first, so the destructor does not run FormClose a second time.
    m_closed = true;
    m_hotInfoTimer->stop();
    if (m_updater)
        m_updater->timer()->stop();
    // Releases the settings file before the worker pool is drained.
    AppIni.reset();
    // Jobs not started are dropped; running ones are waited for, while the calls they hand
    // to this thread are still run (a loader that ends because the program quits shows its
    // empty state first).
    ClearWorkerPool(true);
}

// --- source pages ------------------------------------------------------------------

void TMainForm::setPageFactory(SourcePage page, PageFactory factory)
{
    // SourcePage values 0 to 2 index the three factories. A factory set after its page exists is
    // never called, because showPage calls factories only for empty slots.
    m_factories[static_cast<int>(page)] = std::move(factory);
}

void TMainForm::setArchivesRefresh(std::function<void(QWidget *)> refresh)
{
    m_archivesRefresh = std::move(refresh);
}

void TMainForm::setSiblingEdition(SiblingEdition sibling)
{
    m_sibling = std::move(sibling);
}

void TMainForm::setUpdateRequester(UpdateRequester *requester)
{
    m_updater = requester;
    if (!requester)
        return;
    // The window becomes the parent and deletes the requester. m_updater is a QPointer, so it
    // reads null after that.
    requester->setParent(this);
    // The requester calls this when its reply has ticker items. The ticker then runs on the server
    // settings' HotInfo text.
    requester->onStartTicker = [this] { StartHotInfo(CurrentServerSettings().HotInfo); };
}

void TMainForm::setUrlOpener(std::function<void(const QUrl &)> opener)
{
    m_openUrl = std::move(opener);
}

QWidget *TMainForm::page(SourcePage page) const
{
    // Null until the page is first shown, and again after the page is deleted.
    return m_pageWidgets[static_cast<int>(page)];
}

// Lays out the three buttons from x = 351, with the tip picture just right of the pressed one and
// later buttons pushed past it. With the device button pressed, the tip is at 405, iTunes at 571
// and archives at 663; with archives pressed, the buttons are at 351, 443 and 535 and the tip at
// 589.
void TMainForm::placePageButtons(QToolButton *pressed, const QString &tipPicture)
{
    pressed->setChecked(true);
    // Hidden while it moves and changes picture, then shown again at the end.
    m_tipImg->hide();
    // Keeps the y of 9 that buildTitleBar set; only x changes.
    const int y = m_phonebtn->y();
    m_phonebtn->move(351, y);
    if (pressed == m_phonebtn) {
        m_tipImg->move(m_phonebtn->x() + 54, m_phonebtn->y() + 27);
        m_itunesbtn->move(m_tipImg->x() + 166, y);
        m_hisbtn->move(m_itunesbtn->x() + 92, y);
    } else if (pressed == m_itunesbtn) {
        m_itunesbtn->move(443, y);
        m_tipImg->move(m_itunesbtn->x() + 54, m_itunesbtn->y() + 27);
        m_hisbtn->move(m_tipImg->x() + 166, y);
    } else {
        m_itunesbtn->move(443, y);
        m_hisbtn->move(535, y);
        m_tipImg->move(m_hisbtn->x() + 54, m_hisbtn->y() + 27);
    }
    const QPixmap tip = SkinPicture(tipPicture);
    m_tipImg->setPixmap(tip);
    m_tipImg->resize(tip.deviceIndependentSize().toSize());
    m_tipImg->show();
}

void TMainForm::showPage(SourcePage which)
{
    const int i = static_cast<int>(which);
    QPointer<QWidget> &slot = m_pageWidgets[i];
    // An existing page is reused. Only the archives page is refreshed first, and only when
    // archivestale is set and a refresh is installed.
    if (slot) {
        if (which == SourcePage::Archives && archivestale && m_archivesRefresh)
            m_archivesRefresh(slot);
    } else {
        // A missing factory, or one that returns null, gives an empty placeholder named after its
        // slot.
        QWidget *w = m_factories[i] ? m_factories[i](this) : nullptr;
        if (!w) {
            w = new QWidget;
            static const char *const names[] = {"MainPageForm1", "MainPageForm2", "MainPageForm3"};
            w->setObjectName(QString::fromLatin1(names[i]));
        }
        // Embedded: a child of MainPanel filling it, without a frame of its own.
        w->setParent(MainPanel, Qt::Widget);
        // Added to the stack once, when the slot is filled.
        m_pages->addWidget(w);
        slot = w;
    }
    // Recorded before the switch, so currentPage reports this page.
    m_current = which;
    m_pages->setCurrentWidget(slot);
    slot->show();
}

void TMainForm::phonebtnClick()
{
    placePageButtons(m_phonebtn, QStringLiteral("tit_phone_tip"));
    showPage(SourcePage::Device);
}

void TMainForm::itunesbtnClick()
{
    placePageButtons(m_itunesbtn, QStringLiteral("tit_itunes_tip"));
    showPage(SourcePage::ItunesBackups);
}

void TMainForm::hisbtnClick()
{
    placePageButtons(m_hisbtn, QStringLiteral("tit_his_tip"));
    showPage(SourcePage::Archives);
}

// --- sibling edition -----------------------------------------------------------------

void TMainForm::apple_btnClick()
{
    QString location;
    // Uses the supplied function if there is one. Otherwise it reads the install location from the
    // uninstall record under SiblingKey, and an empty key leaves the location empty.
    if (m_sibling.installLocation) {
        location = m_sibling.installLocation();
    } else {
        const QString key = CurrentServerSettings().SiblingKey;
        if (!key.isEmpty())
            location = GetRegStr(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + key,
                                 QStringLiteral("InstallLocation"), 0);
    }
    // The executable name comes the same way: from the supplied function, or else from the server
    // settings' SiblingExe.
    const QString exe = m_sibling.executableName ? m_sibling.executableName() : CurrentServerSettings().SiblingExe;
    // The executable's name comes from the server: a bare file name only.
    const bool plainName = !exe.isEmpty() && !exe.contains(QLatin1Char('/')) && !exe.contains(QLatin1Char('\\'))
                           && exe != QLatin1String(".") && exe != QLatin1String("..");
    // Only a bare name inside the install folder is run, e.g. "a.exe" in folder X becomes X/a.exe.
    // A name with a separator, "." or ".." goes straight to the installer.
    if (!location.isEmpty() && plainName) {
        const QFileInfo program(QDir(location).filePath(exe));
        // The program is started detached, in its own folder. If the start fails, the failure is
        // only logged and the installer is not shown.
        if (program.isFile() && program.isExecutable()) {
            if (!QProcess::startDetached(program.absoluteFilePath(), {}, program.absolutePath()))
                WriteLog(LogError, QStringLiteral("[Main][apple_btn]") + program.absoluteFilePath());
            return;
        }
    }
    // No runnable program was found, so the installer is shown if one is supplied; otherwise the
    // click does nothing.
    if (m_sibling.showInstaller)
        m_sibling.showInstaller(this);
}

// --- news ticker -----------------------------------------------------------------------

void TMainForm::StartHotInfo(const QString &hotInfo)
{
    // The interval comes from the ticker's state after start, not from a fixed value.
    m_ticker.start(hotInfo);
    m_hotInfoTimer->setInterval(m_ticker.state().intervalMs);
    m_hotInfoTimer->start();
}

void TMainForm::HotInfoTimerTimer()
{
    // Each timeout advances the ticker once and then copies its new state onto the label and the
    // timer.
    m_ticker.tick();
    applyTickerState();
}

void TMainForm::applyTickerState()
{
    const HotInfoTicker::State &s = m_ticker.state();
    m_hotInfoLabel->setText(s.text);
    // The ticker's Windows colour value becomes a #rrggbb name for the stylesheet.
    m_hotInfoLabel->setStyleSheet(QStringLiteral("color: %1;").arg(WinColor(s.color).name()));
    m_hotInfoLabel->setCursor(s.linkCursor ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Stops the timer once the ticker is no longer running. Otherwise the timer takes on a changed
    // interval, so each state's interval applies to the next tick.
    if (!s.running) {
        m_hotInfoTimer->stop();
    } else if (m_hotInfoTimer->interval() != s.intervalMs) {
        m_hotInfoTimer->setInterval(s.intervalMs);
    }
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_hotInfoLabel) {
        QFont f = m_hotInfoLabel->font();
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            // Underlines only when the current item has a link, and only once, because MouseMove
            // repeats.
            if (m_ticker.hasLink() && !f.underline()) {
                f.setUnderline(true);
                m_hotInfoLabel->setFont(f);
            }
            break;
        // Leaving resets every decoration, not only the underline.
        case QEvent::Leave:
            f.setUnderline(false);
            f.setBold(false);
            f.setItalic(false);
            f.setStrikeOut(false);
            m_hotInfoLabel->setFont(f);
            break;
        case QEvent::MouseButtonRelease:
            // A left-button release opens the trimmed link through m_openUrl.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && m_ticker.hasLink())
                m_openUrl(QUrl(m_ticker.url().trimmed()));
            break;
        default:
            break;
        }
    }
    // Events are never consumed here; the label still receives every one.
    return QWidget::eventFilter(watched, event);
}
