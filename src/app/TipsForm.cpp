/*
 * Builds the title-bar pop-up that shows either panel 1 (support e-mail plus an optional QR code
 * of the service link) or panel 2 (four menu buttons). Both panels are always built, and ShowPanel
 * hides the one not asked for. OpenTipsForm reads the current server settings and branding,
 * creates the pop-up under the clicked button, and places it with TipsPopupSize and
 * TipsPopupPosition. The global TipsForm points at the open pop-up, so a second click on a
 * title-bar button closes it instead of opening another. A menu button closes the pop-up before it
 * runs its action.
 */
#include "app/TipsForm.h"

#include "app/AboutForm.h"
#include "common/Branding.h"
#include "common/Images.h"
#include "common/ServerSettings.h"
#include "common/WinColor.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// Set by each constructor and cleared by the destructor only while it still points at that pop-up;
// being a QPointer, it also reads null once the pop-up is deleted.
QPointer<TTipsForm> TipsForm;

namespace {
// Pixel sizes. The service panel's two parts are given their height minus 2, and the menu height
// adds 1 to the four 40-pixel buttons.
constexpr int kServiceWidth = 202;
constexpr int kServiceShortHeight = 182;
constexpr int kServiceTallHeight = 458;
constexpr int kMenuWidth = 160;
constexpr int kMenuButtonHeight = 40;
constexpr int kMenuButtons = 4;
constexpr int kEmailPanelHeight = 172;
constexpr int kWxPanelHeight = 282;
constexpr int kQrSide = 176;

QLabel *captionLabel(QWidget *parent, const char *name, const QString &text, const QString &color)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: bold;").arg(color));
    return l;
}
}

// Any panel other than 1 gets the menu size. For example, panel 2 is 160 x 161, and panel 1 with
// ServiceQrMode 1 is 202 x 458.
QSize TipsPopupSize(int panel, int serviceQrMode)
{
    if (panel == 1)
        return QSize(kServiceWidth, serviceQrMode <= 0 ? kServiceShortHeight : kServiceTallHeight);
    return QSize(kMenuWidth, kMenuButtonHeight * kMenuButtons + 1);
}

// Worked example: a button at (900, 10), w 202, offset 25 and screenRight 1000 give left 900 - 101
// + 25 = 824. That would end at 1026, so left becomes 798, and y is 32. There is no clamp at the
// left edge.
QPoint TipsPopupPosition(const QPoint &buttonTopLeft, int w, int offset, int screenRight)
{
    int left = buttonTopLeft.x() - w / 2 + offset;
    if (left + w > screenRight)
        left = screenRight - w;
    return QPoint(left, buttonTopLeft.y() + 22);
}

// xpid keeps the panel number. Because of WA_DeleteOnClose, closing the pop-up in any way (an
// outside click, a second button press, a menu action) deletes it.
TTipsForm::TTipsForm(QWidget *owner, int panel, const QString &pcData, int serviceQrMode,
                     const QString &supportEmail, Actions actions)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint)
    , xpid(panel)
    , pc_data(pcData)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("TipsForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The click that closes the pop-up is not passed on: a press on the button that
    // opened it only closes it.
    setAttribute(Qt::WA_NoMouseReplay);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#TipsForm { background: #FFFFFF; border: 1px solid %1; }")
                      .arg(WinColor(13750737).name()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    buildServicePanel(serviceQrMode, supportEmail);
    buildMenuPanel();
    layout->addWidget(Panel1);
    layout->addWidget(Panel2);
    // The size depends only on panel and serviceQrMode, so it must agree with the visibility
    // chosen in buildServicePanel.
    setFixedSize(TipsPopupSize(panel, serviceQrMode));
    ShowPanel(panel);
    // Registering here is what lets OpenTipsForm treat a second click as a close.
    TipsForm = this;
}

// The check keeps a pop-up that is deleted late from clearing the pointer to a newer one.
TTipsForm::~TTipsForm()
{
    if (TipsForm == this)
        TipsForm = nullptr;
}

void TTipsForm::buildServicePanel(int serviceQrMode, const QString &supportEmail)
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto *column = new QVBoxLayout(Panel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    emailPanel = new QWidget(Panel1);
    emailPanel->setObjectName(QStringLiteral("emailPanel"));
    emailPanel->setFixedHeight(kEmailPanelHeight - 2);
    auto *email = new QVBoxLayout(emailPanel);
    email->setContentsMargins(14, 18, 14, 12);
    email->setSpacing(10);
    auto *mailIcon = captionLabel(emailPanel, "emailimg", QStringLiteral("✉"), QStringLiteral("#007ACC"));
    mailIcon->setStyleSheet(QStringLiteral("color: #007ACC; font-size: 30px;"));
    email->addWidget(mailIcon);
    email->addWidget(captionLabel(emailPanel, "emailtit", QStringLiteral("客服邮箱"), QStringLiteral("#333333")));
    emailEdit = new QLineEdit(supportEmail, emailPanel);
    emailEdit->setObjectName(QStringLiteral("emailEdit"));
    emailEdit->setReadOnly(true);
    emailEdit->setAlignment(Qt::AlignCenter);
    emailEdit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #E1E5EC; border-radius: 3px; padding: 4px;"
                                            " color: #007ACC; background: #F7F9FC; }"));
    email->addWidget(emailEdit);
    auto *hint = new QLabel(QStringLiteral("工作日 24 小时内回复"), emailPanel);
    hint->setObjectName(QStringLiteral("emailhint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #999999; font-size: 11px;"));
    email->addWidget(hint);
    column->addWidget(emailPanel);

    MlSkinLine2 = new QWidget(Panel1);
    MlSkinLine2->setObjectName(QStringLiteral("MlSkinLine2"));
    MlSkinLine2->setFixedHeight(1);
    MlSkinLine2->setAttribute(Qt::WA_StyledBackground);
    MlSkinLine2->setStyleSheet(QStringLiteral("background: #E1E5EC;"));
    column->addWidget(MlSkinLine2);

    wxPanel = new QWidget(Panel1);
    wxPanel->setObjectName(QStringLiteral("wxPanel"));
    wxPanel->setFixedHeight(kWxPanelHeight - 2);
    auto *wx = new QVBoxLayout(wxPanel);
    wx->setContentsMargins(12, 0, 12, 10);
    wx->setSpacing(6);
    auto *head = new QWidget(wxPanel);
    head->setFixedHeight(41);
    auto *headLayout = new QVBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 0);
    wximg = captionLabel(head, "wximg", QStringLiteral("微信扫码联系客服"), QStringLiteral("#1AAD19"));
    gzhimg = captionLabel(head, "gzhimg", QStringLiteral("扫码关注公众号"), QStringLiteral("#1AAD19"));
    headLayout->addWidget(wximg);
    headLayout->addWidget(gzhimg);
    wx->addWidget(head);
    qcodeimg1 = new QLabel(wxPanel);
    qcodeimg1->setObjectName(QStringLiteral("qcodeimg1"));
    qcodeimg1->setFixedSize(kQrSide, kQrSide);
    wx->addWidget(qcodeimg1, 0, Qt::AlignHCenter);
    auto *under = new QLabel(QStringLiteral("工作日 9:00 - 18:00 在线"), wxPanel);
    under->setObjectName(QStringLiteral("wxhint"));
    under->setAlignment(Qt::AlignCenter);
    under->setStyleSheet(QStringLiteral("color: #999999; font-size: 11px;"));
    wx->addWidget(under);
    column->addWidget(wxPanel);

    // A mode of 0 or less shows only the e-mail part. Mode 1 shows the QR code captioned for
    // contacting the service, and any mode of 2 or more shows it with the follow-the-account
    // caption.
    const bool qr = serviceQrMode > 0;
    wxPanel->setVisible(qr);
    MlSkinLine2->setVisible(qr);
    wximg->setVisible(serviceQrMode == 1);
    gzhimg->setVisible(qr && serviceQrMode != 1);
    if (qr) {
        // The code's modules stay sharp: scaled without smoothing.
        const QImage code = QRCodeImage(pc_data);
        qcodeimg1->setPixmap(QPixmap::fromImage(code.scaled(kQrSide, kQrSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    }
}

void TTipsForm::buildMenuPanel()
{
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto *column = new QVBoxLayout(Panel2);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Makes one full-height button. The last button's bottom border is transparent, so the
    // pop-up's own border closes the column. The action is copied into the click handler, so it
    // does not depend on m_actions later.
    auto add = [&](QPushButton *&b, const char *name, const QString &caption, const QString &picture,
                   const std::function<void()> &action) {
        b = new QPushButton(caption, Panel2);
        b->setObjectName(QLatin1String(name));
        b->setProperty("picture", picture);
        b->setFixedHeight(kMenuButtonHeight);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; border-bottom: 1px solid %1; background: #FFFFFF;"
                                        " color: #333333; font-size: 13px; }"
                                        "QPushButton:hover { background: #E5F1FB; color: #007ACC; }")
                             .arg(picture == QLatin1String("memu_btn_last") ? QStringLiteral("transparent")
                                                                            : QStringLiteral("#F0F2F5")));
        connect(b, &QPushButton::clicked, this, [this, action] { menuAction(action); });
        column->addWidget(b);
    };
    add(aboutbtn, "aboutbtn", QStringLiteral("关于"), QStringLiteral("memu_btn"), m_actions.about);
    add(helpbtn, "helpbtn", QStringLiteral("帮助"), QStringLiteral("memu_btn"), m_actions.help);
    add(bug_btn, "bug_btn", QStringLiteral("提交错误报告"), QStringLiteral("memu_btn"), m_actions.bugReport);
    add(debugbtn, "debugbtn", QStringLiteral("调试信息"), QStringLiteral("memu_btn_last"), m_actions.debugInfo);
    // Takes up any spare height under the fixed-height buttons.
    column->addStretch(1);
}

void TTipsForm::ShowPanel(int pid)
{
    Panel1->setVisible(pid == 1);
    Panel2->setVisible(pid == 2);
}

void TTipsForm::menuAction(const std::function<void()> &action)
{
    // The pop-up closes first, so whatever the action opens is not covered by it. An empty action
    // only closes the pop-up.
    close();
    if (action)
        action();
}

void OpenTipsForm(QWidget *mainWindow, QWidget *button, int panel, TTipsForm::Actions actions)
{
    // The open pop-up normally closes itself on a click outside it, since it is a Qt::Popup, and
    // this branch covers a pointer that is still set.
    if (TipsForm) {
        TipsForm->close();
        return;
    }
    const ServerSettings settings = CurrentServerSettings();
    auto *form = new TTipsForm(mainWindow, panel, settings.ServiceLink, settings.ServiceQrMode,
                               AppBranding().SupportEmail, std::move(actions));
    const QPoint buttonPos = button->mapToGlobal(QPoint(0, 0));
    const QScreen *screen = mainWindow->screen() ? mainWindow->screen() : QGuiApplication::primaryScreen();
    // Without any screen, the right edge is set to the button's x plus the pop-up's width. With
    // offsets below half the width, the pop-up is then never shifted.
    const int screenRight = screen ? screen->geometry().right() + 1 : buttonPos.x() + form->width();
    form->move(TipsPopupPosition(buttonPos, form->width(), panel == 1 ? 25 : 13, screenRight));
    form->show();
}
