/*
 * Builds and runs the single notice window, tracked through g_notice. showNotice either creates a
 * NoticeForm and blocks in exec(), or, while one is open, rewrites its panel number, texts and
 * size and calls ShowPanel at once. Each call wraps its reply in a shared Request. TakeRequest,
 * closeEvent and the destructor each end a request through Request::finish, which acts only the
 * first time. ShowPanel for panel 2 starts an archive-size job on the worker pool, whose posted
 * result is kept only while its job number still matches m_sizeJob.
 */
#include "common/NoticeForm.h"

#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/WinColor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

// Shared by showNotice and the window, so the opening call can still read choice and finished
// after the window has been deleted.
struct NoticeForm::Request {
    NoticeReply reply;
    NoticeChoice choice = NoticeChoice::None;
    bool finished = false;

    // Ends the request once; the reply runs from the event loop, after the window's own
    // handling (it may open other windows).
    void finish(NoticeChoice c)
    {
        // Later calls (closeEvent followed by the destructor, or TakeRequest) are ignored, so the
        // caller sees the first outcome recorded.
        if (finished)
            return;
        finished = true;
        choice = c;
        // Without a reply or an application object, only choice and finished are set, and the
        // opening call reads them after exec().
        if (reply && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [r = reply, c] { r(c); }, Qt::QueuedConnection);
    }
};

namespace {
// A QPointer, so it becomes null when the window is deleted; late size results and new showNotice
// calls then find no window.
QPointer<NoticeForm> g_notice;
int g_lastSizeJob = 0;   // size jobs are numbered across windows, so a job of a closed window never matches a later one
QMutex g_providerMutex;
ArchiveSizeProvider g_provider;

constexpr int TitleHeight = 26;
constexpr int BottomBarHeight = 106;
constexpr int BottomBarColor = 16119285;
constexpr int MainTitleHeight = 92;   // the main window's title height, unless it says otherwise
const QString SizeCalculating = QStringLiteral("归档大小：计算中...");

QString defaultArchiveSize(const QString &folder)
{
    return SizeText(GetDirSize(folder));
}

// Returns a copy, so a job keeps the provider it started with even if SetArchiveSizeProvider
// replaces it meanwhile; an empty provider falls back to defaultArchiveSize.
ArchiveSizeProvider currentProvider()
{
    QMutexLocker lock(&g_providerMutex);
    return g_provider ? g_provider : ArchiveSizeProvider(defaultArchiveSize);
}

// A fixed 130x36 button that never becomes auto-default, so Enter in the dialog does not press it;
// on hover it uses bg made 6 percent lighter.
QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QString &bg, const QString &fg)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(130, 36);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid #d0d0d0;border-radius:3px;font-size:14px;}"
                                    "QPushButton:hover{background:%3;}")
                         .arg(bg, fg, QColor(bg).lighter(106).name()));
    return b;
}

// One step picture of panel 1: a numbered badge (the skin's pictures are our own drawing).
QPixmap stepPicture(int step)
{
    QPixmap pm(120, 90);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0xf3, 0xfa));
    p.drawRoundedRect(QRectF(2, 2, 116, 86), 8, 8);
    p.setBrush(QColor(0x3a, 0x8e, 0xe6));
    p.drawEllipse(QPointF(60, 45), 26, 26);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(28);
    f.setBold(true);
    p.setFont(f);
    // The 52x52 text rectangle from (34,19) to (86,71) is centred on the circle at (60,45), so the
    // digit sits in the middle of the badge.
    p.drawText(QRectF(34, 19, 52, 52), Qt::AlignCenter, QString::number(step));
    return pm;
}

// The label uses plain text format, so captions and file-derived texts are never read as rich
// text; px is the font size in pixels.
QLabel *makeLabel(QWidget *parent, const QString &text, int px, const char *color = "#333333", bool bold = false)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;%3").arg(QLatin1String(color)).arg(px).arg(bold ? QStringLiteral("font-weight:bold;") : QString()));
    return l;
}

QWidget *bottomBar(QWidget *panel)
{
    auto *bar = new QWidget(panel);
    bar->setFixedHeight(BottomBarHeight);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, WinColor(BottomBarColor));
    bar->setPalette(pal);
    return bar;
}

// With no owner this returns an invalid rectangle, which PlaceWindow replaces with the screen's
// available area. A top-level owner gives its frame geometry, and a child widget gives its own
// rectangle mapped to global coordinates.
QRect ownerGeometry(QWidget *owner)
{
    if (!owner)
        return QRect();
    if (owner->isWindow())
        return owner->frameGeometry();
    return QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
}
}

void SetArchiveSizeProvider(ArchiveSizeProvider provider)
{
    QMutexLocker lock(&g_providerMutex);
    g_provider = std::move(provider);
}

// The dialog's parent is the owner's top-level window, while m_owner keeps the widget itself for
// centring in PlaceWindow.
NoticeForm::NoticeForm(QWidget *owner)
    : QDialog(owner ? owner->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("nMsgForm"));
    setModal(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *title = new QWidget(this);
    title->setObjectName(QStringLiteral("TitleBar"));
    title->setFixedHeight(TitleHeight);
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addStretch();
    m_sysClose = new QPushButton(QStringLiteral("×"), title);
    m_sysClose->setObjectName(QStringLiteral("sysClose"));
    m_sysClose->setFixedSize(36, TitleHeight);
    m_sysClose->setAutoDefault(false);
    m_sysClose->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;color:#888888;font-size:18px;}"
                                             "QPushButton:hover{background:#e81123;color:#ffffff;}"));
    titleLayout->addWidget(m_sysClose);
    // Closing without a panel button leaves m_choice at None, so closeEvent ends the request with
    // None.
    connect(m_sysClose, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(title);
    layout->addWidget(BuildPanel1(), 1);
    layout->addWidget(BuildPanel2(), 1);
    WriteLog(LogHint, QStringLiteral("[nMsgForm][Create]sucess"));
}

// Covers a window deleted without a closeEvent, for example by its owner; after a normal close,
// finish has already run and does nothing.
NoticeForm::~NoticeForm()
{
    if (m_request)
        m_request->finish(m_choice);
}

NoticeForm *NoticeForm::Current()
{
    return g_notice.data();
}

QWidget *NoticeForm::BuildPanel1()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("xPanel1"));
    panel->hide();
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 10, 0, 0);
    v->setSpacing(12);
    auto *head = makeLabel(panel, QStringLiteral("未检测到已经连接的苹果设备"), 20, "#222222", true);
    head->setAlignment(Qt::AlignCenter);
    v->addWidget(head);
    auto *line = makeLabel(panel, QStringLiteral("如果您确定已经将手机连接至电脑，请按以下方法逐步排除问题后重试"), 14, "#666666");
    line->setAlignment(Qt::AlignCenter);
    v->addWidget(line);
    // What helps on Linux, in the order worth trying: the cable, the phone's trust prompt,
    // the device service. Each step is one picture, its title and one wrapped text.
    auto *steps = new QHBoxLayout;
    steps->setSpacing(24);
    steps->addStretch();
    const QString captions[3][2] = {
        { QStringLiteral("步骤1：检查数据线"),
          QStringLiteral("使用原装或认证的数据线直接连接电脑，或换一个USB接口再试") },
        { QStringLiteral("步骤2：解锁手机并信任"),
          QStringLiteral("解锁手机屏幕，在“要信任此电脑吗？”的提示中点击“信任”") },
        { QStringLiteral("步骤3：确认设备服务在运行"),
          QStringLiteral("usbmuxd 服务需要在运行，必要时在终端中运行：\nsudo systemctl start usbmuxd") },
    };
    // Each column holds a numbered picture, a bold title and selectable text wrapped at 216
    // pixels; stretches on both sides keep the three columns centred.
    for (int i = 0; i < 3; ++i) {
        auto *col = new QVBoxLayout;
        col->setSpacing(8);
        auto *pic = new QLabel(panel);
        pic->setObjectName(QStringLiteral("StepImage%1").arg(i + 1));
        pic->setPixmap(stepPicture(i + 1));
        pic->setAlignment(Qt::AlignCenter);
        col->addWidget(pic, 0, Qt::AlignHCenter);
        auto *title = makeLabel(panel, captions[i][0], 14, "#333333", true);
        title->setObjectName(QStringLiteral("StepTitle%1").arg(i + 1));
        title->setAlignment(Qt::AlignCenter);
        col->addWidget(title);
        auto *text = makeLabel(panel, captions[i][1], 13, "#555555");
        text->setObjectName(QStringLiteral("StepText%1").arg(i + 1));
        text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        text->setWordWrap(true);
        text->setFixedWidth(216);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(text);
        col->addStretch(1);
        steps->addLayout(col);
    }
    steps->addStretch();
    v->addLayout(steps, 1);
    auto *bar = bottomBar(panel);
    auto *h = new QHBoxLayout(bar);
    auto *close = makeButton(bar, "btn1panel1", QStringLiteral("关闭提示窗口"), QStringLiteral("#ffffff"), QStringLiteral("#333333"));
    // Panel 1 has no choice to report, so its button only closes the window and the request ends
    // with None.
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    h->addStretch();
    h->addWidget(close);
    h->addStretch();
    v->addWidget(bar);
    return panel;
}

QWidget *NoticeForm::BuildPanel2()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("xPanel2"));
    panel->hide();
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 16, 0, 0);
    v->setSpacing(14);
    auto *head = makeLabel(panel, QStringLiteral("已经存在该设备的扫描归档，是否直接读取?"), 18, "#222222", true);
    v->addWidget(head);
    // ShowPanel(2) fills m_label8 and m_label10 with the last scan time and the archive size.
    m_label8 = makeLabel(panel, QString(), 14, "#555555");
    m_label8->setObjectName(QStringLiteral("Label8"));
    v->addWidget(m_label8);
    m_label10 = makeLabel(panel, SizeCalculating, 14, "#555555");
    m_label10->setObjectName(QStringLiteral("Label10"));
    v->addWidget(m_label10);
    v->addStretch();
    auto *bar = bottomBar(panel);
    head->setContentsMargins(40, 0, 40, 0);
    m_label8->setContentsMargins(40, 0, 40, 0);
    m_label10->setContentsMargins(40, 0, 40, 0);
    auto *h = new QHBoxLayout(bar);
    h->setSpacing(30);
    auto *rescan = makeButton(bar, "btn1Panel2", QStringLiteral("重新扫描"), QStringLiteral("#ffffff"), QStringLiteral("#333333"));
    auto *read = makeButton(bar, "btn2Panel2", QStringLiteral("直接读取"), WinColor(7327044).name(), QStringLiteral("#ffffff"));
    read->setProperty("picture", QStringLiteral("grenbtn"));
    connect(rescan, &QPushButton::clicked, this, [this] { Choose(NoticeChoice::Rescan); });
    connect(read, &QPushButton::clicked, this, [this] { Choose(NoticeChoice::ReadArchive); });
    h->addStretch();
    h->addWidget(rescan);
    h->addWidget(read);
    h->addStretch();
    v->addWidget(bar);
    return panel;
}

void NoticeForm::SetCloseVisible(bool visible)
{
    m_sysClose->setVisible(visible);
}

// Passing the request already held does not end it. Any other held request ends with None first,
// and m_choice is cleared so the new request never inherits an earlier button press.
void NoticeForm::TakeRequest(std::shared_ptr<Request> request)
{
    if (m_request && m_request != request)
        m_request->finish(NoticeChoice::None);
    m_request = std::move(request);
    m_choice = NoticeChoice::None;
}

void NoticeForm::Choose(NoticeChoice choice)
{
    // The choice must be stored before close(), because closeEvent reports m_choice to the
    // request.
    m_choice = choice;
    close();
}

void NoticeForm::closeEvent(QCloseEvent *e)
{
    if (m_request)
        m_request->finish(m_choice);
    // Job numbers start at 1, so zero matches no job.
    m_sizeJob = 0;   // a size result that arrives later is dropped
    QDialog::closeEvent(e);
}

void NoticeForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Only the first show picks the panel from xpid; a reused window gets its ShowPanel call
    // directly from showNotice.
    if (m_firstShow) {
        m_firstShow = false;
        ShowPanel(xpid);
    }
}

void NoticeForm::ShowPanel(int n)
{
    const QString wanted = QStringLiteral("xPanel%1").arg(n);
    QWidget *shown = nullptr;
    // Matches direct children named xPanel plus digits. An n with no matching panel hides every
    // panel and returns before the window is resized.
    for (QWidget *panel : findChildren<QWidget *>(QRegularExpression(QStringLiteral("^xPanel\\d+$")), Qt::FindDirectChildrenOnly)) {
        const bool match = panel->objectName() == wanted;
        panel->setVisible(match);
        if (match)
            shown = panel;
    }
    if (!shown)
        return;
    setFixedSize(W, H);
    PlaceWindow();
    if (n == 2) {
        m_label8->setText(QStringLiteral("上次扫描时间：") + Con_txt);
        StartArchiveSizeJob();
    }
}

void NoticeForm::PlaceWindow()
{
    QRect owner = ownerGeometry(m_owner);
    if (!owner.isValid()) {
        if (QScreen *screen = this->screen())
            owner = screen->availableGeometry();
        else
            return;
    }
    // Example: an owner at (100,50) sized 1000x700, with W=600 and H=400, gives left 300 and top
    // 200; both values are clamped at 0.
    const int left = qMax(0, owner.left() + (owner.width() - W) / 2);
    int top = owner.top() + (owner.height() - H) / 2;
    if (m_owner && m_owner->objectName() == QLatin1String("MainForm")) {
        // Centred on the main window's page area: below its title, above its bottom bar.
        auto *mainPanel = m_owner->findChild<QWidget *>(QStringLiteral("MainPanel"));
        auto *bottom = m_owner->findChild<QWidget *>(QStringLiteral("MainBottomPanel"));
        bool ok = false;
        // Falls back to MainTitleHeight when the property is missing or is not a number.
        int titleHeight = m_owner->property("titleHeight").toInt(&ok);
        if (!ok)
            titleHeight = MainTitleHeight;
        // Applied only when H is less than the main panel's height minus the bottom bar's. It
        // moves the window down by half the title and up by half the bottom bar: with a title of
        // 92 and a bar of 60, top 200 becomes 216.
        if (mainPanel && bottom && H < mainPanel->height() - bottom->height())
            top = owner.top() + (owner.height() - H) / 2 + titleHeight / 2 - bottom->height() / 2;
    }
    move(left, qMax(0, top));
}

void NoticeForm::StartArchiveSizeJob()
{
    // m_sizeJob is updated first, so the result of an earlier job for this window is dropped even
    // when this job never starts.
    const int job = m_sizeJob = ++g_lastSizeJob;
    m_label10->setText(SizeCalculating);
    // Keeps Hint_txt up to and including its last slash: "/home/u/bk/abc/Info.plist" gives
    // "/home/u/bk/abc/". With no slash, lastIndexOf returns -1 and the folder is empty.
    const QString folder = Hint_txt.left(Hint_txt.lastIndexOf(QLatin1Char('/')) + 1);
    // Folders of five characters or fewer are not measured, and the label keeps the calculating
    // text.
    if (folder.size() <= 5)
        return;
    ArchiveSizeProvider provider = currentProvider();
    // ArchiveSizeJob: on a worker; the result comes back as a posted call (not a blocking
    // one, so a user-interface thread that waits for the pool cannot deadlock) that finds
    // the window, if it still exists, through g_notice.
    PostJob(QStringLiteral("ArchiveSizeJob"), [provider, job](const QString &folderArg) {
        const QString text = provider(folderArg);
        PostToUiThread([job, text] {
            if (NoticeForm *form = g_notice.data())
                form->ArchiveSizeDone(job, text);
        });
    }, folder);
}

void NoticeForm::ArchiveSizeDone(int job, const QString &sizeText)
{
    if (job != m_sizeJob || !isVisible())
        return;   // the window closed or was refilled since the job started
    m_label10->setText(QStringLiteral("归档大小：") + sizeText);
}

void NoticeForm::mousePressEvent(QMouseEvent *e)
{
    // Events that m_drag does not handle go on to QDialog as usual.
    if (!m_drag.press(this, e, TitleHeight))
        QDialog::mousePressEvent(e);
}

void NoticeForm::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_drag.move(this, e))
        QDialog::mouseMoveEvent(e);
}

namespace {
// withTexts tells ShowNoticeEx apart from ShowNotice: only ShowNoticeEx replaces the three texts
// and moves the old panel number into ppid.
NoticeChoice showNotice(QWidget *owner, int panel, int width, bool closeVisible, int height, bool withTexts,
                        const QString &hint, const QString &con, const QString &head, NoticeReply reply)
{
    auto request = std::make_shared<NoticeForm::Request>();
    request->reply = std::move(reply);
    if (NoticeForm *open = g_notice.data()) {
        // Reuse: no second modal loop; the first caller's wait goes on.
        open->SetCloseVisible(closeVisible);
        if (withTexts)
            open->ppid = open->xpid;
        open->xpid = quint8(panel);
        if (withTexts) {
            open->Hint_txt = hint;
            open->Con_txt = con;
            open->Head_txt = head;
        }
        // The new size and panel take effect through ShowPanel below, which also re-centres the
        // window and, for panel 2, starts a fresh size job.
        open->W = width;
        open->H = height;
        // The previous request, usually the opening call's, ends here with None.
        open->TakeRequest(request);
        open->ShowPanel(panel);
        open->raise();
        open->activateWindow();
        return NoticeChoice::None;
    }
    // Held in a QPointer, so a deletion by the owner during exec() leaves it null.
    QPointer<NoticeForm> form = new NoticeForm(owner);
    g_notice = form;
    form->SetCloseVisible(closeVisible);
    form->xpid = quint8(panel);
    form->ppid = 0;
    form->Hint_txt = hint;
    form->Con_txt = con;
    form->Head_txt = head;
    form->W = width;
    form->H = height;
    form->TakeRequest(request);
    form->exec();
    delete form.data();   // nullptr when its owner took it down
    // By this point closeEvent, the destructor or a later TakeRequest has finished the request; in
    // the last case choice is None.
    return request->finished ? request->choice : NoticeChoice::None;
}
}

// Passes empty texts. A reused window keeps its earlier texts and ppid, while a new window starts
// with them empty.
NoticeChoice ShowNotice(QWidget *owner, int panel, int width, bool closeVisible, int height, NoticeReply reply)
{
    return showNotice(owner, panel, width, closeVisible, height, false, QString(), QString(), QString(), std::move(reply));
}

NoticeChoice ShowNoticeEx(QWidget *owner, int panel, int width, bool closeVisible, const QString &hintTxt,
                          const QString &conTxt, const QString &headTxt, int height, NoticeReply reply)
{
    return showNotice(owner, panel, width, closeVisible, height, true, hintTxt, conTxt, headTxt, std::move(reply));
}
