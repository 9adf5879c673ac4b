/*
 * Builds the modal about window and keeps at most one open through the global aboutForm pointer.
 * memu_aboutClick either lets RaiseOpenWindow handle an existing window or creates a form. The
 * constructor sizes and styles the form, then runs FormCreate, which lays out one column: the
 * logo, the name, the version, a rule, the site link and two notice lines. The link label is
 * watched by the form's own event filter, which calls urlLabelClick and, through it, the injected
 * opener (OpenDataLink by default).
 */
#include "app/AboutForm.h"

#include "app/MainForm.h"
#include "common/Branding.h"
#include "common/Log.h"
#include "common/PageBridge.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor; QPointer also becomes null once the form
// is deleted.
QPointer<TaboutForm> aboutForm;

namespace {
constexpr int kLogoSide = 128;

QLabel *line(QWidget *parent, const QString &text, const char *name, const QString &style)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    // Plain text, so branding strings are never read as rich-text markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(style);
    return l;
}
}

TaboutForm::TaboutForm(QWidget *owner, std::function<void(const QUrl &)> openUrl)
    : SkinDialog(owner, kTitleHeight, QColor(0x36, 0x38, 0x40))
    , m_openUrl(openUrl ? std::move(openUrl) : [](const QUrl &url) { OpenDataLink(url); })
{
    setObjectName(QStringLiteral("aboutForm"));
    setWindowTitle(QStringLiteral("关于我们"));
    caption()->setText(QStringLiteral("关于我们"));
    setModal(true);
    // The title bar is part of the window: 437 x (381 + 36) = 437 x 417.
    setFixedSize(kClientWidth, kClientHeight + kTitleHeight);
    setStyleSheet(QStringLiteral("#aboutForm { background: #FFFFFF; border: 1px solid #C8CDD4; }"));
    FormCreate();
    aboutForm = this;
}

TaboutForm::~TaboutForm()
{
    // Cleared only when the pointer still names this form, so a different form registered later is
    // left alone.
    if (aboutForm == this)
        aboutForm = nullptr;
}

void TaboutForm::FormCreate()
{
    const Branding &b = AppBranding();
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(24, 28, 24, 18);
    column->setSpacing(10);

    logoImg = new QLabel(body());
    logoImg->setObjectName(QStringLiteral("logoImg"));
    logoImg->setFixedSize(kLogoSide, kLogoSide);
    logoImg->setAlignment(Qt::AlignCenter);
    // The program's mark at its full 128 pixels.
    QPixmap logo(QStringLiteral(":/img/app@2x.png"));
    // The reseller's image is tried only when the agent is not the built-in one and a logo path is
    // set; KeepAspectRatio scales a 256 x 128 image to 128 x 64.
    if (b.AgentNo != Branding::kBuiltInAgent && !b.AboutLogo.isEmpty()) {
        // The reseller's logo; the built-in one stays when it cannot be read.
        QImageReader reader(b.AboutLogo);
        const QImage image = reader.read();
        if (image.isNull())
            WriteLog(LogError, QStringLiteral("[about][LoadLogo][agent-%1]").arg(b.AgentNo) + reader.errorString());
        else
            logo = QPixmap::fromImage(image.scaled(kLogoSide, kLogoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    logoImg->setPixmap(logo);
    column->addWidget(logoImg, 0, Qt::AlignHCenter);

    column->addWidget(line(body(), b.AppName, "appLabel", QStringLiteral("color: #333333; font-size: 16px; font-weight: bold;")));
    verLabel = line(body(), QStringLiteral("当前版本：") + TMainForm::kVersion, "verLabel",
                    QStringLiteral("color: #666666; font-size: 13px;"));
    column->addWidget(verLabel);
    auto *rule = new QWidget(body());
    rule->setObjectName(QStringLiteral("MlSkinLine1"));
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setStyleSheet(QStringLiteral("background: #E1E5EC;"));
    column->addWidget(rule);
    urlLabel = line(body(), QStringLiteral("官网：") + b.AppUrl, "urlLabel",
                    QStringLiteral("QLabel { color: #007ACC; font-size: 13px; } QLabel:hover { text-decoration: underline; }"));
    urlLabel->setCursor(Qt::PointingHandCursor);
    // The label is watched by this form rather than subclassed; see eventFilter.
    urlLabel->installEventFilter(this);
    column->addWidget(urlLabel);
    column->addStretch(1);
    const QString footer = QStringLiteral("color: #999999; font-size: 11px;");
    column->addWidget(line(body(), QStringLiteral("本软件只读取您自己的备份，不修改手机和备份中的数据。"), "footer1", footer));
    column->addWidget(line(body(), QStringLiteral("请仅用于恢复您有权查看的数据。"), "footer2", footer));
}

void TaboutForm::urlLabelClick()
{
    // "?about" is appended to the site address before it goes to the opener.
    m_openUrl(QUrl(AppBranding().AppUrl + QStringLiteral("?about")));
}

bool TaboutForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left-button release on the link label counts as a click.
    if (watched == urlLabel && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        urlLabelClick();
    // The event is passed on either way, so the label and SkinDialog still see it.
    return SkinDialog::eventFilter(watched, event);
}

void memu_aboutClick(QWidget *mainWindow, std::function<void(const QUrl &)> openUrl)
{
    if (RaiseOpenWindow(aboutForm))
        return;
    auto *form = new TaboutForm(mainWindow, std::move(openUrl));
    // exec blocks until the window closes; with WA_DeleteOnClose the form is then deleted, which
    // also nulls aboutForm.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->exec();
}
