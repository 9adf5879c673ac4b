#include "messaging/contacts/AccountPicker.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "platform/FocusWatch.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>

QPointer<TuidlistForm> uidlistForm;

// The loading animation shown until the page has loaded: an arc turning in 46 x 47 pixels.
class LoadingSpinner : public QWidget
{
public:
    explicit LoadingSpinner(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("RegDcefLoadGif"));
        setFixedSize(46, 47);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    void start()
    {
        m_timer.start();
        show();
    }
    void stop()
    {
        m_timer.stop();
        hide();
    }
    bool running() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(8, 8, width() - 16, height() - 16);
        p.setPen(QPen(QColor(0xd3, 0xd3, 0xd3), 3));
        p.drawEllipse(r);
        p.setPen(QPen(QColor(0x1a, 0xad, 0x19), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(r, -m_angle * 16, 90 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

namespace {

// Closes the picker, without a choice, on Escape and on a press anywhere outside it, in
// whichever of the program's windows it lands. Qt's own pop-up handling cannot be relied on
// for either: the page in the picker takes the keyboard once clicked, and under X11 (the
// page drawn with OpenGL) the picker leaves Qt's pop-up state as soon as its page arrives,
// after which presses go straight to the windows below. Installed on the application only
// while the picker is shown.
class PickerDismisser : public QObject
{
public:
    explicit PickerDismisser(QWidget *picker) : QObject(picker), m_picker(picker) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (!m_picker->isVisible())
            return false;
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
            m_picker->close();
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress
            && !m_picker->frameGeometry().contains(static_cast<QMouseEvent *>(e)->globalPosition().toPoint()))
            m_picker->close();   // the press itself still reaches what it was aimed at
        return false;
    }

private:
    QWidget *m_picker;
};

} // namespace

QString AccountPickerJson(const QList<TWeChatPerson> &accounts, int nowIndex)
{
    QStringList items;
    for (int i = 0; i < accounts.size(); ++i) {
        const TWeChatPerson &p = accounts.at(i);
        const QString picture = p.WSlogo_s.startsWith(QLatin1String("file:")) ? p.WSlogo_s
                                                                                : QStringLiteral("img/dpic.png");
        items << QStringLiteral("{\"PID\":") + JsonString(QString::number(i))
                     + QStringLiteral(",\"topHead\":") + JsonString(i == nowIndex ? QStringLiteral("active_on") : QString())
                     + QStringLiteral(",\"WName\":") + JsonString(UrlEncode(PageText(p.WName)))
                     + QStringLiteral(",\"WYid\":") + JsonString(p.WYid)
                     + QStringLiteral(",\"WUid\":") + JsonString(p.WUid)
                     + QStringLiteral(",\"WSlogo_s\":") + JsonString(picture) + QLatin1Char('}');
    }
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

int AccountPickerHeight(int count)
{
    return count < 8 ? 60 * count + 2 : 450;
}

int PickedAccountIndex(const QString &command)
{
    bool ok = false;
    const int index = GetMidText(command, QStringLiteral("<PID>"), QStringLiteral("</PID>")).trimmed().toInt(&ok);
    return ok ? int(quint16(index)) : 0;
}

TuidlistForm::TuidlistForm(const AccountPickerOpener &opener, BridgeFactory bridges)
    : BrowserForm(Setup{QString(), PageCmdMsg::AccountPicker, 1, QString(), QString(), false, false}, opener.window,
                  std::move(bridges))
    , m_opener(opener)
{
    setObjectName(QStringLiteral("uidlistForm"));
    // A pop-up: any click outside closes it.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("#uidlistForm { background: #f5f5f5; border: 1px solid #d1cfd1; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(CEFWindowParent1());
    m_RegDcefLoadGif = new LoadingSpinner(this);
    m_RegDcefLoadGif->hide();
    m_dismisser = new PickerDismisser(this);
    // Deactivation closes it: another program, or another of this program's windows (a
    // message box, the details pop-up), takes the focus.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && isVisible())
            close();
    });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        QWidget *opener = m_opener.window;
        if (focus && isVisible() && focus != windowHandle()
            && !(opener && focus == opener->window()->windowHandle()))
            close();
    });
    // The window system turns the focus to another window of ours, the opener's included.
    // On X11 Qt reports nothing of it while the picker holds the keyboard as Qt's pop-up
    // (software drawing keeps it in that state): the main window, which the modal module
    // picker blocks, is activated as the module picker, the opener's window that has the
    // focus already, or its focus is handed on to that without a word (no window manager).
    new platform::FocusWatch(
        [this](QWindow *focused) {
            if (focused != windowHandle() && isVisible())
                close();
        },
        this);
    uidlistForm = this;
}

TuidlistForm::~TuidlistForm()
{
    if (uidlistForm == this)
        uidlistForm = nullptr;
}

void TuidlistForm::BrowserCreatedMsg(int browser)
{
    if (browser != 1)
        return;
    Chromium1()->LoadPage(TemplatePath() + QStringLiteral("uidlist.html"));
    const QList<TWeChatPerson> accounts =
        m_opener.window && m_opener.accounts ? m_opener.accounts() : QList<TWeChatPerson>();
    Chromium1()->RunJS(JsCall(QStringLiteral("CreatUidlist"), AccountPickerJson(accounts, m_opener.nowIndex)));
}

void TuidlistForm::BrowserLoaded(int, bool)
{
    m_RegDcefLoadGif->stop();
}

void TuidlistForm::JsDialogMsg(int, const QString &command)
{
    if (m_chosen)
        return;
    m_chosen = true;
    const int index = PickedAccountIndex(command);
    close();
    QWidget *opener = m_opener.window;
    if (!opener)
        return;
    if (QWidget *top = opener->window())
        top->activateWindow();
    // Handed over once this command has returned: the opener's list build waits for its
    // job group, during which this picker finishes closing and goes.
    auto choose = m_opener.choose;
    QTimer::singleShot(0, opener, [choose, index] {
        if (choose)
            choose(index);
    });
}

void TuidlistForm::showEvent(QShowEvent *e)
{
    BrowserForm::showEvent(e);
    qApp->installEventFilter(m_dismisser);
}

void TuidlistForm::hideEvent(QHideEvent *e)
{
    qApp->removeEventFilter(m_dismisser);
    BrowserForm::hideEvent(e);
}

void TuidlistForm::mousePressEvent(QMouseEvent *e)
{
    // Not the frame's drag: a press outside the pop-up (which gets every press while Qt
    // keeps it in the pop-up state) closes it.
    QWidget::mousePressEvent(e);
}

void TuidlistForm::FormClose()
{
    if (uidlistForm == this)
        uidlistForm = nullptr;
}

void ShowAccountPicker(QWidget *picker, QWidget *anchor, int accountCount)
{
    if (!picker || !anchor)
        return;
    picker->resize(kAccountPickerWidth, AccountPickerHeight(accountCount));
    if (auto *spinner = picker->findChild<LoadingSpinner *>(QStringLiteral("RegDcefLoadGif"))) {
        spinner->move((picker->width() - spinner->width()) / 2, (picker->height() - spinner->height()) / 2);
        spinner->raise();
        spinner->start();
    }
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 3));
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen && at.x() + picker->width() > screen->geometry().right())
        at.setX(screen->geometry().right() - picker->width());
    picker->move(at);
    picker->show();
}
