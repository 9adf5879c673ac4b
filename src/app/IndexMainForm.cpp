/*
 * A frameless module picker. A left column of checkable module buttons selects which data window
 * is shown in the main panel's stack. Each data window is built by its factory on first use,
 * cached by name, and counted in the shared DataFormCc. A small panel in the top-right corner
 * minimises, stretches to the work area height, or closes. Closing is staged: FormCloseQuery hides
 * the picker and asks every data window to close, and each window's destruction queues another
 * close. A timer shows the picker again if a window stays open. ShowModal runs an event loop until
 * the picker is destroyed, and the shared backpath and IndexMainForm values are set at opening and
 * cleared at closing.
 */
#include "app/IndexMainForm.h"

#include "app/MainForm.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/BrowserForm.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/ModulePicker.h"
#include "common/ServerSettings.h"
#include "common/System.h"
#include "common/WinColor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString kModuleTitle = QStringLiteral("请选择模块");
const int kMainPanelColor = 16119285;

// Converts a colour from the program's integer form, through WinColor, into the "#rrggbb" text
// that style sheets take.
QString cssColor(int windowsColor)
{
    return WinColor(windowsColor).name();
}

// The left panel: a plain colour, or the reseller's picture across it.
class LeftPanel : public QWidget
{
public:
    using QWidget::QWidget;
    QColor color;
    QPixmap picture;

protected:
    // The colour fills the whole panel first; a picture, when one is loaded, is then stretched
    // over it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), color);
        if (!picture.isNull())
            p.drawPixmap(rect(), picture);
    }
};

// The icon takes the picture's logical size, or the button size when the picture is missing. The
// picture's name is stored in the "picture" property, which setButtonPicture updates together with
// the icon.
QToolButton *pictureButton(QWidget *parent, const QString &name, const QString &picture, QSize size)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setProperty("picture", picture);
    const QPixmap pm = SkinPicture(picture);
    b->setIcon(QIcon(pm));
    b->setIconSize(pm.isNull() ? size : pm.deviceIndependentSize().toSize());
    b->setFixedSize(size);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void setButtonPicture(QToolButton *b, const QString &picture)
{
    b->setProperty("picture", picture);
    b->setIcon(QIcon(SkinPicture(picture)));
}

} // namespace

TIndexMainForm::TIndexMainForm(QWidget *mainWindow, DataWindowFactories factories, const IndexLeftBranding &branding)
    : QWidget(mainWindow, Qt::Dialog | Qt::FramelessWindowHint)
    , m_mainWindow(mainWindow)
    , m_factories(std::move(factories))
    , m_branding(branding)
{
    // Set before anything else, so code run from the creation can find the picker.
    IndexMainForm = this;
    setObjectName(QStringLiteral("IndexMainForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kClientWidth, kClientHeight);
    setStyleSheet(QStringLiteral(
        "#Panel1 QToolButton { border: none; background: transparent; }"
        "#Panel1 QToolButton:hover { background: rgba(255, 255, 255, 24); }"
        "#Panel1 QToolButton:checked { background: #007ACC; }"
        "#syspanel QToolButton { border: none; background: transparent; }"
        "#syspanel QToolButton:hover { background: #DDE6F3; }"
        "#syspanel #closebtn:hover { background: #E81123; }"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    buildLeftPanel();
    row->addWidget(Panel1);

    MainPanel = new QWidget(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    MainPanel->setAttribute(Qt::WA_StyledBackground);
    MainPanel->setStyleSheet(QStringLiteral("#MainPanel { background: %1; }").arg(cssColor(kMainPanelColor)));
    m_stack = new QStackedLayout(MainPanel);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The filter sees mouse presses for dragging the window and resizes for re-centring Image1.
    MainPanel->installEventFilter(this);
    Image1 = new QLabel(MainPanel);
    Image1->setObjectName(QStringLiteral("Image1"));
    // Presses on the welcome picture fall through to MainPanel, so the window can be dragged from
    // anywhere on it.
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPixmap placeholder = SkinPicture(QStringLiteral("index_welcome"));
    Image1->setPixmap(placeholder);
    // Image1 is not in the stack layout. It is sized by hand, to 1×1 when the picture is missing,
    // and placed by FormResize.
    Image1->resize(placeholder.isNull() ? QSize(1, 1) : placeholder.deviceIndependentSize().toSize());
    row->addWidget(MainPanel, 1);

    buildSysPanel();

    // The timer limits how long a staged close waits for the data windows before the picker gives
    // up and shows itself again.
    m_closeWait = new QTimer(this);
    m_closeWait->setSingleShot(true);
    connect(m_closeWait, &QTimer::timeout, this, &TIndexMainForm::closeWaitExpired);

    FormCreate();
}

// Disconnecting stops the destroyed handler from ShowModule from running on this half-destroyed
// object when the children are freed.
TIndexMainForm::~TIndexMainForm()
{
    // The data windows (children) outlive this body by a moment: no counting after it.
    for (const QPointer<QWidget> &w : std::as_const(m_windows))
        if (w)
            disconnect(w, nullptr, this, nullptr);
    // Freed without closing (its owner went first): no waiting here, only the shared values.
    if (!m_closed) {
        backpath.clear();
        DataFormCc = 0;
    }
    // The global is cleared only if it still names this picker, so a newer picker that already
    // took the slot keeps it.
    if (IndexMainForm == this)
        IndexMainForm = nullptr;
}

void TIndexMainForm::buildLeftPanel()
{
    auto *panel = new LeftPanel(this);
    Panel1 = panel;
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFixedWidth(kLeftWidth);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // m_buttons keeps the order of ModuleDefs(). FormCreate and moduleButton index it by position.
    for (const ModuleDef &def : ModuleDefs()) {
        QToolButton *b = pictureButton(panel, def.button, def.picture, QSize(kLeftWidth, kButtonHeight));
        b->setProperty("Tag", def.tag);
        b->setToolTip(def.hint);
        b->setCheckable(true);
        b->setAutoExclusive(true);   // one group: one pressed at a time
        connect(b, &QToolButton::clicked, this, &TIndexMainForm::wechatbtnClick);
        column->addWidget(b);        // a hidden button takes no room in the column
        m_buttons.append(b);
    }
    column->addStretch(1);
}

void TIndexMainForm::buildSysPanel()
{
    syspanel = new QWidget(this);
    syspanel->setObjectName(QStringLiteral("syspanel"));
    syspanel->setAttribute(Qt::WA_StyledBackground);
    syspanel->resize(102, 26);
    syspanel->setStyleSheet(QStringLiteral("#syspanel { background: %1; }").arg(cssColor(kMainPanelColor)));
    m_minbtn = pictureButton(syspanel, QStringLiteral("minbtn"), QStringLiteral("min_s"), QSize(34, 26));
    m_maxbtn = pictureButton(syspanel, QStringLiteral("maxbtn"), QStringLiteral("max_s"), QSize(34, 26));
    m_closebtn = pictureButton(syspanel, QStringLiteral("closebtn"), QStringLiteral("close_s"), QSize(34, 26));
    // The "Tag" property mirrors the stretched state: 0 is normal and 1 is stretched.
    m_maxbtn->setProperty("Tag", 0);
    m_minbtn->move(0, 0);
    m_maxbtn->move(34, 0);
    m_closebtn->move(68, 0);
    connect(m_minbtn, &QToolButton::clicked, this, &TIndexMainForm::minbtnClick);
    connect(m_maxbtn, &QToolButton::clicked, this, &TIndexMainForm::maxbtnClick);
    connect(m_closebtn, &QToolButton::clicked, this, &TIndexMainForm::closebtnClick);
    // The system panel is outside the row layout and is positioned by FormResize, so it must be
    // raised above MainPanel to stay visible.
    syspanel->raise();
}

void TIndexMainForm::FormCreate()
{
    WriteLog(LogHint, QStringLiteral("[IndexMain][Create]sucess"));
    DataFormCc = 0;

    // The server's module switch sets each button to hidden, shown but disabled, or enabled.
    const auto states = ModuleButtonStates(CurrentServerSettings().ModuleSwitch);
    for (int i = 0; i < kModuleCount; ++i) {
        m_buttons[i]->setVisible(states[i] != ModuleButtonState::Hidden);
        m_buttons[i]->setEnabled(states[i] == ModuleButtonState::Enabled);
    }

    auto *panel = static_cast<LeftPanel *>(Panel1);
    // For this agent number the panel gets a fixed colour, and the configured colour and picture
    // are not used.
    if (m_branding.agentNo == 10000) {
        panel->color = WinColor(4208694);
        return;
    }
    panel->color = WinColor(m_branding.leftColor);
    if (m_branding.leftPicture.isEmpty())
        return;
    QImageReader reader(m_branding.leftPicture);
    const QImage image = reader.read();
    // A picture that fails to load is logged with the reader's error, and the panel keeps its
    // plain colour.
    if (image.isNull()) {
        WriteLog(LogError, QStringLiteral("[IndexMainForm][LoadLeftCustomPicture][agent-%1]").arg(m_branding.agentNo)
                               + reader.errorString());
        return;
    }
    panel->picture = QPixmap::fromImage(image);
}

void TIndexMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The title swap and centring run only on the first show, so a later show from
    // closeWaitExpired does not repeat them.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TIndexMainForm::FormShow()
{
    if (!m_mainWindow)
        return;
    // The picker takes the main window's title, and the main window shows the module prompt.
    // FormCloseQuery restores the title only if this swap happened.
    m_ownTitle = m_mainWindow->windowTitle();
    setWindowTitle(m_ownTitle);
    m_mainWindow->setWindowTitle(kModuleTitle);
    // Centred on the main window.
    move(m_mainWindow->frameGeometry().center() - rect().center());
}

void TIndexMainForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TIndexMainForm::FormResize()
{
    // This keeps the system panel in the top-right corner with a 1-pixel inset. For example, a
    // width of 800 gives x = 800 − 102 − 1 = 697.
    syspanel->move(width() - syspanel->width() - 1, 1);
    syspanel->raise();
    Image1->move((MainPanel->width() - Image1->width()) / 2, (MainPanel->height() - Image1->height()) / 2);
}

// --- modules -----------------------------------------------------------------------

void TIndexMainForm::wechatbtnClick()
{
    const QObject *button = sender();
    if (button)
        ShowModule(button->property("Tag").toInt());
}

void TIndexMainForm::ShowModule(int tag)
{
    const QPointer<QWidget> notes = m_windows.value(QStringLiteral("cMemoForm"));
    const QWidget *search = notes ? notes->findChild<QWidget *>(QStringLiteral("SerPanel")) : nullptr;
    // The action can depend on whether the notes window's search panel is visible. No action means
    // the click does nothing.
    const std::optional<ModuleAction> action = ModuleClickAction(tag, search && search->isVisibleTo(notes));
    if (!action)
        return;
    QPointer<QWidget> window = m_windows.value(action->window);
    const DataWindowFactory factory = m_factories.value(action->window);
    if (!window && !factory) {
        // Not built into this program yet: the button shows nothing.
        WriteLog(LogHint, QStringLiteral("[IndexMain][Module]no window for ") + action->window);
        return;
    }
    syspanel->setStyleSheet(QStringLiteral("#syspanel { background: %1; }").arg(cssColor(action->sysPanelColor)));
    if (m_mainWindow)
        m_mainWindow->setWindowTitle(action->title);
    // Windows are built on first use and cached by name. A destroyed window leaves a null
    // QPointer, so the next click builds it again.
    if (!window) {
        window = factory(this);
        if (!window)
            return;
        m_windows.insert(action->window, window);
        // Each built window is counted in DataFormCc. The destroyed handler counts it out again.
        ++DataFormCc;
        // Counted out when it is gone; while the picker waits to close, that lets it go on.
        connect(window, &QObject::destroyed, this, [this] {
            if (DataFormCc > 0)
                --DataFormCc;
            // The close is queued, so it runs after the destruction has finished and the window no
            // longer appears in openDataWindows().
            if (m_closing)
                QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        });
    }
    EmbedWidget(window, MainPanel);
    m_stack->setCurrentWidget(window);
    syspanel->raise();
}

QWidget *TIndexMainForm::dataWindow(const QString &name) const
{
    return m_windows.value(name);
}

QToolButton *TIndexMainForm::moduleButton(int tag) const
{
    // Out-of-range tags give null rather than indexing past the list.
    return tag >= 0 && tag < m_buttons.size() ? m_buttons[tag] : nullptr;
}

QList<QWidget *> TIndexMainForm::openDataWindows() const
{
    QList<QWidget *> open;
    for (const QPointer<QWidget> &w : m_windows)
        if (w)
            open.append(w);
    return open;
}

// --- window handling ---------------------------------------------------------------

void TIndexMainForm::maxbtnClick()
{
    if (m_stretched) {
        // Restores the height and top saved at stretch time; the width never changes.
        setFixedSize(width(), sheight);
        move(x(), stop);
        m_stretched = false;
        m_maxbtn->setProperty("Tag", 0);
        setButtonPicture(m_maxbtn, QStringLiteral("max_s"));
        return;
    }
    // The height and top are saved so the second click can restore them.
    sheight = height();
    stop = y();
    // The work area's top edge is 0 on a desktop whose panels sit at the bottom; a panel
    // along the top moves it down.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int top = screen ? screen->availableGeometry().top() : 0;
    move(x(), top);
    // The height spans the work area. For example, a top of 0 and a bottom of 1040 give a height
    // of 1040.
    setFixedSize(width(), GetWorkAreaBottom() - top);
    m_stretched = true;
    m_maxbtn->setProperty("Tag", 1);
    setButtonPicture(m_maxbtn, QStringLiteral("restore_s"));
}

void TIndexMainForm::minbtnClick()
{
    if (m_mainWindow)
        m_mainWindow->showMinimized();
}

void TIndexMainForm::closebtnClick()
{
    close();
}

void TIndexMainForm::MainPanelMouseDown(QMouseEvent *event)
{
    // A stretched picker fills the work area's height, so it cannot be dragged.
    if (event->button() != Qt::LeftButton || m_stretched)
        return;
    if (QWindow *handle = windowHandle(); handle && handle->startSystemMove())
        return;
    // No system move on this platform: follow the mouse ourselves.
    m_dragging = true;
    // The offset keeps the grab point under the cursor. Each move then places the frame at the
    // cursor position minus this offset.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

bool TIndexMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MainPanel) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            MainPanelMouseDown(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseMove:
            if (m_dragging && (static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton))
                move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_dragOffset);
            break;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            break;
        case QEvent::Resize:
            FormResize();
            break;
        default:
            break;
        }
    }
    // The base call's result is returned, so MainPanel still receives every event it watched.
    return QWidget::eventFilter(watched, event);
}

// --- closing -----------------------------------------------------------------------

void TIndexMainForm::closeEvent(QCloseEvent *event)
{
    // After FormClose has run, any later close is accepted at once.
    if (m_closed) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();   // Qt::WA_DeleteOnClose frees the picker
}

bool TIndexMainForm::FormCloseQuery()
{
    // Hiding first removes the picker from view while its data windows close one by one.
    hide();
    const QList<QWidget *> open = openDataWindows();
    if (!open.isEmpty()) {
        if (!m_closing) {
            m_closing = true;
            // The wait starts only with the first attempt, so repeated queued closes do not keep
            // restarting it.
            m_closeWait->start(m_closeWaitMs);
        }
        // Each data window closes in its own steps and then asks the picker to close
        // again; closing one may free another, hence the guarded pointers.
        QList<QPointer<QWidget>> guarded(open.begin(), open.end());
        for (const QPointer<QWidget> &w : guarded)
            if (w)
                w->close();
        // Windows still open refuse the close. Each one's destroyed handler will call close again
        // once it is gone.
        if (!openDataWindows().isEmpty())
            return false;
    }
    if (DataFormCc > 0) {
        // Counted windows that no longer exist: nothing is left to wait for.
        WriteLog(LogWarning, QStringLiteral("[IndexMain][Close]%1 data windows counted, none open").arg(DataFormCc));
        DataFormCc = 0;
    }
    m_closing = false;
    m_closeWait->stop();
    if (m_mainWindow && m_shownOnce)
        m_mainWindow->setWindowTitle(m_ownTitle);
    return true;
}

void TIndexMainForm::closeWaitExpired()
{
    // Nothing is done if the close has already finished, has been dropped, or no data window
    // remains.
    if (!m_closing || m_closed || openDataWindows().isEmpty())
        return;
    // A data window refused to close (its own work still runs). Never leave the picker
    // hidden over a blocked main window: show it again and let the user retry.
    m_closing = false;
    WriteLog(LogWarning, QStringLiteral("[IndexMain][Close]a data window stayed open; the picker stays open"));
    show();
    raise();
    activateWindow();
}

void TIndexMainForm::FormClose()
{
    // Setting m_closed first makes the destroyed handlers' queued closes and the destructor take
    // their finished-close paths.
    m_closed = true;
    m_closeWait->stop();
    // Queued jobs of the data windows (picture downloads, size jobs) are dropped before
    // the source folder is cleared. The wait keeps handling posted calls, so a job that
    // hands a result to this thread and waits for it cannot hold the close up for ever.
    ClearWorkerPool(true);
    // The folder is cleared only after the worker pool has been emptied.
    backpath.clear();
    if (IndexMainForm == this)
        IndexMainForm = nullptr;
}

void TIndexMainForm::ShowModal()
{
    // show() runs code that may close and free the picker, so the guard is checked before the loop
    // starts.
    QPointer<TIndexMainForm> self(this);
    setWindowModality(Qt::ApplicationModal);
    show();
    if (!self)
        return;
    QEventLoop loop;
    // The loop ends when the picker is destroyed. With WA_DeleteOnClose, that happens when an
    // accepted close finishes.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

// --- opening -----------------------------------------------------------------------

void OpenIndexMainForm(QWidget *mainWindow, const QString &folder, DataWindowFactories factories,
                       const IndexLeftBranding &branding)
{
    // An existing picker is reused. One that is hidden because it is closing stays hidden, and no
    // second picker is made.
    if (auto *open = qobject_cast<TIndexMainForm *>(IndexMainForm.data())) {
        if (open->isVisible()) {   // a picker that is closing stays hidden
            open->raise();
            open->activateWindow();
        }
        return;
    }
    auto *picker = new TIndexMainForm(mainWindow, std::move(factories), branding);
    // The folder is stored in the shared backpath before the modal loop starts. FormClose, or the
    // destructor after an unclosed picker, clears it again.
    backpath = folder;
    picker->ShowModal();
}

void InstallModulePicker(QWidget *mainWindow)
{
    // The guarded pointer passes null once the main window is gone, and FormShow and minbtnClick
    // check for that.
    QPointer<QWidget> owner(mainWindow);
    SetModulePickerOpener([owner](const QString &folder) {
        const Branding &b = AppBranding();
        // The branding and the registered data windows are read again at each opening.
        OpenIndexMainForm(owner, folder, RegisteredDataWindows(),
                          IndexLeftBranding{b.AgentNo, b.IndexLeftColor, b.IndexLeftPicture});
    });
}
