/*
 * Builds and runs the modal, frameless backup password dialog with three stacked panels: entering
 * the current password, changing it, or setting a new one. ShowPasswordDialog allows only one open
 * dialog, tracked through a guarded global pointer, and blocks in exec() until it closes. Each
 * panel's button checks the typed fields in a fixed order and shows a yellow warning on the first
 * failure; on success it closes the dialog, then hands a DeviceCommand carrying the passwords as
 * arguments to the poster supplied by the caller. Panel 1 also writes the typed password and the
 * re-encrypt choice into the shared BackupPasswordState.
 */
#include "device/OffEncryptionForm.h"

#include "common/Branding.h"
#include "common/BusyReports.h"
#include "common/HelperCommands.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/PageBridge.h"
#include "common/WinColor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace {
// A QPointer resets itself to null when the dialog is destroyed, which WA_DeleteOnClose causes
// after close(), so Current() never returns a deleted dialog.
QPointer<ToffencryptionForm> g_dialog;

// Default dialog width, used when ShowPasswordDialog is given a width of zero or less.
constexpr int kWidth = 391;
constexpr int kTitleHeight = 34;
// Field length cap applied by passwordField through setMaxLength, so longer input is cut off while
// typing rather than rejected later.
constexpr int kMaxPasswordLength = 20;

const QString kNotice = QStringLiteral("请注意!");
const QString kOk = QStringLiteral("知道了");
const QString kNotTransferable = QStringLiteral("密码只能包含英文字母、数字、空格和英文符号，请重新输入！");

// Masked password field; the object name lets the style sheet and tests find it.
QLineEdit *passwordField(QWidget *parent, const char *name, const QString &hint)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setPlaceholderText(hint);
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(kMaxPasswordLength);
    e->setFixedHeight(36);
    return e;
}

// autoDefault makes Return on a focused button trigger it.
QPushButton *actionButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedHeight(38);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(true);
    return b;
}

QLabel *headLabel(QWidget *parent, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("headLabel"));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

enum class ShieldMark { Tick, Cross, Key };

// The dialog's pictures: a shield with a tick (panel 2: the phone's backups are
// protected), a cross (panel 2: the old password was wrong) or a key hole (panel 3),
// with a line of text under it when given.
QPixmap shieldPicture(const QColor &color, ShieldMark mark, const QString &text)
{
    // Painted at twice the logical size and tagged with that pixel ratio, so the 300-wide picture
    // stays sharp on high-density screens.
    const qreal dpr = 2.0;
    // 76 pixels hold the shield alone; a caption adds a 20-pixel row, drawn from y 76 to 96.
    const int height = text.isEmpty() ? 76 : 96;
    QPixmap pm(QSize(300, height) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    // The shield runs from x 122 to 178, so it is centred on x 150 of the 300-wide canvas; every
    // mark below is drawn around that centre.
    shield.moveTo(150, 6);
    shield.lineTo(178, 16);
    shield.lineTo(178, 40);
    shield.cubicTo(178, 56, 166, 66, 150, 72);
    shield.cubicTo(134, 66, 122, 56, 122, 40);
    shield.lineTo(122, 16);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (mark) {
    case ShieldMark::Tick:
        p.drawPolyline(QPolygonF({QPointF(138, 38), QPointF(147, 48), QPointF(163, 29)}));
        break;
    case ShieldMark::Cross:
        p.drawLine(QPointF(141, 29), QPointF(159, 47));
        p.drawLine(QPointF(159, 29), QPointF(141, 47));
        break;
    case ShieldMark::Key:
        // The key hole is filled rather than stroked, so the brush turns white and the pen is
        // switched off.
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(150, 32), 6, 6);
        p.drawRect(QRectF(147.5, 34, 5, 16));
        break;
    }
    if (!text.isEmpty()) {
        QFont f;
        f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
        f.setPixelSize(13);
        p.setFont(f);
        // The caption takes the shield's colour.
        p.setPen(color);
        p.drawText(QRectF(0, 76, 300, 20), Qt::AlignCenter, text);
    }
    return pm;
}

QLabel *pictureLabel(QWidget *parent, const char *name, const QPixmap &picture)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignCenter);
    l->setPixmap(picture);
    // Starts hidden; ShowPicture decides which of the two panel-2 pictures becomes visible.
    l->hide();
    return l;
}
}

ToffencryptionForm::ToffencryptionForm(QWidget *owner, BackupPasswordState *state, CommandPoster post)
    : QDialog(owner ? owner->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , openUrl([](const QString &url) { OpenDataLink(QUrl(url)); })
    , warnBox([this](const QString &text) { ShowInfoBox(kNotice, text, kOk, this, MsgYellow); })
    , m_state(state)
    , m_post(std::move(post))
{
    setObjectName(QStringLiteral("offencryptionForm"));
    // Closing deletes the dialog, which resets g_dialog; the object cannot be reused after
    // close().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    // The title bar background takes the branding colour; it fills the %1 in the style sheet
    // below.
    const QString title = WinColor(quint32(AppBranding().MsgTitleColor)).name();
    setStyleSheet(QStringLiteral(
        "#offencryptionForm { background: #ffffff; }"
        "#TitleBar { background: %1; }"
        "#TitleBar QLabel { color: #ffffff; font-size: 14px; }"
        "#sysClose { border: none; background: transparent; color: #dddddd; font-size: 18px; }"
        "#sysClose:hover { background: #e81123; color: #ffffff; }"
        "#headLabel { color: #333333; font-size: 15px; }"
        "QLineEdit { border: 1px solid #cfd6df; border-radius: 3px; padding: 0 10px; font-size: 14px; }"
        "QLineEdit:focus { border-color: #3498DB; }"
        "QCheckBox { color: #555555; font-size: 13px; }"
        "QPushButton#okButton, QPushButton#changeButton, QPushButton#addButton {"
        "  background: #3498DB; color: #ffffff; border: none; border-radius: 3px; font-size: 15px; letter-spacing: 1px; }"
        "QPushButton#okButton:hover, QPushButton#changeButton:hover, QPushButton#addButton:hover { background: #2f89c5; }"
        "#forgetLink { color: #3498DB; font-size: 13px; }").arg(title));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("TitleBar"));
    // Without WA_StyledBackground a plain QWidget does not paint the style sheet background, and
    // the title bar would show no colour.
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(kTitleHeight);
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(14, 0, 0, 0);
    titleRow->addWidget(new QLabel(QStringLiteral("备份密码"), titleBar));
    titleRow->addStretch();
    auto *close = new QPushButton(QStringLiteral("×"), titleBar);
    close->setObjectName(QStringLiteral("sysClose"));
    close->setFixedSize(40, kTitleHeight);
    // Keeps the close button from becoming the default button, so Return in a field does not close
    // the dialog.
    close->setAutoDefault(false);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    titleRow->addWidget(close);
    layout->addWidget(titleBar);

    m_panels = new QStackedWidget(this);
    // Panels are added in the order 1, 2, 3 and carry the object names Panel1 to Panel3; ShowPanel
    // finds them by those names, not by index.
    m_panels->addWidget(buildPanel1());
    m_panels->addWidget(buildPanel2());
    m_panels->addWidget(buildPanel3());
    layout->addWidget(m_panels, 1);
    // Recorded only once the panels exist, so Current() never hands out a half-built dialog.
    g_dialog = this;
    WriteLog(LogHint, QStringLiteral("[offencryptionForm][Create]sucess"));
}

ToffencryptionForm::~ToffencryptionForm() = default;

ToffencryptionForm *ToffencryptionForm::Current()
{
    return g_dialog.data();
}

QWidget *ToffencryptionForm::buildPanel1()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("Panel1"));
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(40, 28, 40, 24);
    v->setSpacing(14);
    v->addWidget(headLabel(panel, QStringLiteral("您设置了备份密码，请输入密码！")));
    ipswEdit = passwordField(panel, "ipswEdit", QStringLiteral("请输入备份密码"));
    v->addWidget(ipswEdit);
    itunesradio = new QCheckBox(QStringLiteral("扫描完成后重新开启备份加密 (安全推荐)"), panel);
    itunesradio->setObjectName(QStringLiteral("itunesradio"));
    // Re-encryption after the scan is on by default; OkButtonClick copies this into the shared
    // state.
    itunesradio->setChecked(true);
    v->addWidget(itunesradio);
    okButton = actionButton(panel, "okButton", QStringLiteral("确定"));
    connect(okButton, &QPushButton::clicked, this, &ToffencryptionForm::OkButtonClick);
    // Return in the password field takes the same path as the button.
    connect(ipswEdit, &QLineEdit::returnPressed, this, &ToffencryptionForm::OkButtonClick);
    v->addWidget(okButton);
    auto *link = new QLabel(QStringLiteral("<a href=\"#\" style=\"color:#3498DB;text-decoration:none\">忘记密码？</a>"), panel);
    link->setObjectName(QStringLiteral("forgetLink"));
    link->setAlignment(Qt::AlignRight);
    link->setCursor(Qt::PointingHandCursor);
    // The href is only a placeholder; the click is routed to ForgetLinkClick.
    connect(link, &QLabel::linkActivated, this, &ToffencryptionForm::ForgetLinkClick);
    v->addWidget(link);
    v->addStretch();
    return panel;
}

QWidget *ToffencryptionForm::buildPanel2()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("Panel2"));
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(40, 18, 40, 24);
    v->setSpacing(12);
    safeimg = pictureLabel(panel, "safeimg", shieldPicture(QColor(0x27, 0xAE, 0x60), ShieldMark::Tick,
                                                           QStringLiteral("您的设备已设置备份密码，数据是安全的")));
    errorimg = pictureLabel(panel, "errorimg", shieldPicture(QColor(0xE7, 0x4C, 0x3C), ShieldMark::Cross,
                                                             QStringLiteral("旧的备份密码不正确，请重新输入")));
    v->addWidget(safeimg);
    v->addWidget(errorimg);
    v->addWidget(headLabel(panel, QStringLiteral("您也可以修改备份密码")));
    cpswEdit0 = passwordField(panel, "cpswEdit0", QStringLiteral("请输入旧的备份密码"));
    cpswEdit1 = passwordField(panel, "cpswEdit1", QStringLiteral("请输入新的备份密码"));
    cpswEdit2 = passwordField(panel, "cpswEdit2", QStringLiteral("请再输入一次新的备份密码"));
    for (QLineEdit *e : {cpswEdit0, cpswEdit1, cpswEdit2})
        v->addWidget(e);
    changeButton = actionButton(panel, "changeButton", QStringLiteral("修改密码"));
    connect(changeButton, &QPushButton::clicked, this, &ToffencryptionForm::ChangeButtonClick);
    v->addWidget(changeButton);
    v->addStretch();
    return panel;
}

QWidget *ToffencryptionForm::buildPanel3()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("Panel3"));
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(40, 28, 40, 24);
    v->setSpacing(14);
    auto *lock = new QLabel(panel);
    lock->setAlignment(Qt::AlignCenter);
    lock->setPixmap(shieldPicture(QColor(0x34, 0x98, 0xDB), ShieldMark::Key, QString()));
    v->addWidget(lock);
    v->addWidget(headLabel(panel, QStringLiteral("为了您的数据安全，请设置备份密码！")));
    psw1Edit = passwordField(panel, "psw1Edit", QStringLiteral("请输入新的备份密码"));
    psw2Edit = passwordField(panel, "psw2Edit", QStringLiteral("请再输入一次新的备份密码"));
    v->addWidget(psw1Edit);
    v->addWidget(psw2Edit);
    addButton = actionButton(panel, "addButton", QStringLiteral("添加密码"));
    connect(addButton, &QPushButton::clicked, this, &ToffencryptionForm::AddButtonClick);
    v->addWidget(addButton);
    v->addStretch();
    return panel;
}

void ToffencryptionForm::ShowPanel(int panel)
{
    // xpid takes the requested number even when no panel matches it; in that case the stack keeps
    // its current panel, which is Panel1 on a new dialog.
    xpid = panel;
    for (int i = 0; i < m_panels->count(); ++i) {
        QWidget *w = m_panels->widget(i);
        if (w->objectName() == QStringLiteral("Panel%1").arg(panel))
            m_panels->setCurrentWidget(w);
    }
    const QWidget *current = m_panels->currentWidget();
    // Focus goes to the first line edit findChild finds in the shown panel, so typing can start at
    // once.
    if (QLineEdit *first = current->findChild<QLineEdit *>())
        first->setFocus();
}

void ToffencryptionForm::ShowPicture(int picture)
{
    // Any value other than 1 or 2, such as 0, hides both pictures.
    safeimg->setVisible(picture == 1);
    errorimg->setVisible(picture == 2);
}

void ToffencryptionForm::warn(const QString &text, QLineEdit *field)
{
    // With warnBox emptied, as tests may do, only the focus moves.
    if (warnBox)
        warnBox(text);
    field->setFocus();
}

void ToffencryptionForm::finish(const DeviceCommand &command)
{
    // The poster is copied first, because close() with WA_DeleteOnClose schedules the dialog for
    // deletion; the command is posted after the dialog has stopped being shown.
    const CommandPoster post = m_post;
    close();
    if (post)
        post(command);
}

void ToffencryptionForm::OkButtonClick()
{
    // Cleared before the checks, so a rejected entry leaves the shared password empty rather than
    // holding an earlier value.
    m_state->backpsw.clear();
    const QString p = ipswEdit->text();
    // The length test uses the trimmed text, but the stored and posted password is the text
    // exactly as typed, spaces included.
    if (p.trimmed().size() < kMinBackupPasswordLength)
        return warn(QStringLiteral("请正确输入密码！"), ipswEdit);
    if (!IsTransferablePassword(p))
        return warn(kNotTransferable, ipswEdit);
    m_state->backpsw = p;
    // Written only on success, together with the password.
    m_state->reencrypt = itunesradio->isChecked();
    finish({THeadc::offencry, {p}});
}

void ToffencryptionForm::AddButtonClick()
{
    // Panel 3 never stores the new password in the shared state; it only clears any old value, and
    // the password leaves through the command.
    m_state->backpsw.clear();
    const QString fresh = psw1Edit->text(), repeat = psw2Edit->text();
    if (fresh.trimmed().size() < kMinNewPasswordLength)
        return warn(QStringLiteral("请输入至少6位新密码！"), psw1Edit);
    // The comparison is exact, with no trimming, so a trailing space in only one field counts as a
    // mismatch.
    if (fresh != repeat)
        return warn(QStringLiteral("两次密码不一致！"), psw2Edit);
    // Only the new password is checked for characters, since the repeat is already known to be
    // identical.
    if (!IsTransferablePassword(fresh))
        return warn(kNotTransferable, psw1Edit);
    finish({THeadc::onencry_show, {fresh}});
}

void ToffencryptionForm::ChangeButtonClick()
{
    // Checks run in a fixed order (old length, new length, match, old characters, new characters),
    // and only the first failure is reported; the shared state is left untouched.
    const QString old = cpswEdit0->text(), fresh = cpswEdit1->text(), repeat = cpswEdit2->text();
    if (old.trimmed().size() < kMinBackupPasswordLength)
        return warn(QStringLiteral("请正确输入旧密码！"), cpswEdit0);
    if (fresh.trimmed().size() < kMinNewPasswordLength)
        return warn(QStringLiteral("请输入至少6位新密码！"), cpswEdit1);
    if (fresh != repeat)
        return warn(QStringLiteral("两次密码不一致！"), cpswEdit2);
    if (!IsTransferablePassword(old))
        return warn(kNotTransferable, cpswEdit0);
    if (!IsTransferablePassword(fresh))
        return warn(kNotTransferable, cpswEdit1);
    // The argument order is old password, then new one.
    finish({THeadc::changepsw, {old, fresh}});
}

void ToffencryptionForm::ForgetLinkClick()
{
    if (openUrl)
        openUrl(AppBranding().ItunesPswUrl);
}

void ToffencryptionForm::mousePressEvent(QMouseEvent *e)
{
    // The dialog has no system frame, so pressing the left button on its background starts a move
    // through the window system; windowHandle() is null until the dialog is shown.
    if (e->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
    QDialog::mousePressEvent(e);
}

void ShowPasswordDialog(QWidget *owner, BackupPasswordState *state, ToffencryptionForm::CommandPoster post, int panel,
                        int width, int height, int picture)
{
    // Only one dialog at a time: a second request raises the open one and ignores its own panel,
    // size and picture.
    if (ToffencryptionForm *open = ToffencryptionForm::Current()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto *dialog = new ToffencryptionForm(owner, state, std::move(post));
    // A width or height of zero or less falls back to 391 or 310; for example width 0 and height
    // 400 give 391 by 400.
    dialog->setFixedSize(width > 0 ? width : kWidth, height > 0 ? height : 310);
    dialog->ShowPanel(panel);
    dialog->ShowPicture(picture);
    if (owner) {
        const QRect o = owner->window()->frameGeometry();
        // Centres the dialog on the owner's window frame: with a frame centred at (800, 450) and a
        // 391 by 310 dialog, it moves to (605, 295), since 391 / 2 is 195.
        dialog->move(o.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    // Blocks until the dialog closes; the dialog then deletes itself, so the pointer must not be
    // used afterwards.
    dialog->exec();
}
