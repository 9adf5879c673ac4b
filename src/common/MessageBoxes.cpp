/*
 * Frameless modal message boxes with a coloured title bar and either one acknowledge button or a
 * confirm and cancel pair. The constructor builds the layout in the default design, ApplyStyle
 * recolours the title bar and the main button for styles 0 to 3, and SetText refits the height to
 * the text. runBox ties these together, runs the dialog and leaves the answer in the global
 * BoxResult: 1 for confirm, 0 for cancel, the close button or any other way out.
 */
#include "common/MessageBoxes.h"

#include "common/WinColor.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

// The last box's answer, shared by every box, so it means something only right after a box
// returns.
quint8 BoxResult = 0;

namespace {
// Passed through WinColor, like the title colours of Styles below.
constexpr int BackgroundColor = 4208694;
constexpr int DesignTitleColor = 5793773;

struct StyleRow {
    int titleColor;
    const char *picture;
};
// By style number: 0 blue, 1 red, 2 green, 3 yellow.
constexpr StyleRow Styles[] = {
    { 14598236, "bluebtn" },
    { 3623914, "redbtn" },
    { 7327044, "grenbtn" },
    { 313082, "yellowbtn" },
};

// The button pictures are drawn as flat colours.
QString pictureSheet(const QString &picture)
{
    // A picture not named below, such as the "dbluebtn" the constructor sets, keeps this default
    // blue with white text.
    QString bg = QStringLiteral("#2b6cb0"), fg = QStringLiteral("#ffffff");
    if (picture == QLatin1String("bluebtn"))
        bg = WinColor(Styles[0].titleColor).name();
    else if (picture == QLatin1String("redbtn"))
        bg = WinColor(Styles[1].titleColor).name();
    else if (picture == QLatin1String("grenbtn"))
        bg = WinColor(Styles[2].titleColor).name();
    else if (picture == QLatin1String("yellowbtn"))
        bg = WinColor(Styles[3].titleColor).name();
    else if (picture == QLatin1String("nomalbtn"))
        bg = QStringLiteral("#e6e6e6"), fg = QStringLiteral("#333333");
    // Hover and pressed shades come from the background through lighter(110) and darker(115).
    return QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:3px;}"
                          "QPushButton:hover{background:%3;}QPushButton:pressed{background:%4;}")
        .arg(bg, fg, QColor(bg).lighter(110).name(), QColor(bg).darker(115).name());
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(w, h);
    b->setCursor(Qt::PointingHandCursor);
    // With autoDefault off, a focused button does not become the dialog's default and is not
    // pressed by Enter.
    b->setAutoDefault(false);
    return b;
}
}

MsgBoxForm::MsgBoxForm(QWidget *owner, bool twoButtons)
    : QDialog(owner ? owner->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_twoButtons(twoButtons)
{
    setObjectName(QStringLiteral("MsgBoxForm"));
    setModal(true);
    // The label plus a 24-pixel margin on each side.
    const int width = 24 + LabelWidth + 24;
    setFixedSize(width, BaseHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WinColor(BackgroundColor));
    setPalette(pal);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("TitleBar"));
    m_titleBar->setGeometry(0, 0, width, TitleHeight);
    m_titleBar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_title = new QLabel(m_titleBar);
    m_title->setObjectName(QStringLiteral("MlSkinNCLabel1"));
    m_title->setGeometry(16, 0, width - 16 - 45, TitleHeight);
    m_title->setStyleSheet(QStringLiteral("color:#ffffff;font-size:14px;"));
    auto *closeButton = new QPushButton(QStringLiteral("×"), m_titleBar);
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    closeButton->setGeometry(width - 45, 0, 45, TitleHeight);
    closeButton->setFlat(true);
    closeButton->setAutoDefault(false);
    closeButton->setStyleSheet(QStringLiteral("QPushButton{color:#ffffff;font-size:20px;border:none;background:transparent;}"
                                              "QPushButton:hover{background:rgba(255,255,255,40);}"));
    // The close button closes without calling Answer, so closeEvent leaves BoxResult at 0.
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("MSGLabel"));
    m_label->setWordWrap(true);
    m_label->setFixedWidth(LabelWidth);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setStyleSheet(QStringLiteral("color:#ffffff;"));

    // The button bars sit at the bottom and move down when the box grows.
    m_bar1 = new QWidget(this);
    m_bar1->setObjectName(QStringLiteral("bPanel1"));
    auto *l1 = new QHBoxLayout(m_bar1);
    l1->setContentsMargins(0, 0, 0, 0);
    m_button1 = makeButton(m_bar1, "MlSkinButton1", QStringLiteral("知道了"), 137, 27);
    l1->addStretch();
    l1->addWidget(m_button1);
    l1->addStretch();
    // The single button also closes without an answer, so an info box always ends with BoxResult
    // 0.
    connect(m_button1, &QPushButton::clicked, this, &QWidget::close);

    m_bar2 = new QWidget(this);
    m_bar2->setObjectName(QStringLiteral("bPanel2"));
    auto *l2 = new QHBoxLayout(m_bar2);
    l2->setContentsMargins(0, 0, 0, 0);
    l2->setSpacing(16);
    m_button2 = makeButton(m_bar2, "MlSkinButton2", QStringLiteral("确定"), 89, 27);
    m_button3 = makeButton(m_bar2, "MlSkinButton3", QStringLiteral("取消"), 89, 27);
    l2->addStretch();
    l2->addWidget(m_button2);
    l2->addWidget(m_button3);
    l2->addStretch();
    connect(m_button2, &QPushButton::clicked, this, [this] { Answer(1); });
    connect(m_button3, &QPushButton::clicked, this, [this] { Answer(0); });

    // Only the bar matching the box kind is shown; the other stays hidden.
    m_bar1->setVisible(!twoButtons);
    m_bar2->setVisible(twoButtons);
    // The window's design, kept when the style number is unknown.
    m_titleBar->setStyleSheet(QStringLiteral("#TitleBar{background:%1;}").arg(WinColor(DesignTitleColor).name()));
    // A valid style in ApplyStyle replaces the main button's picture; the cancel button keeps
    // "nomalbtn".
    SetButtonPicture(m_button1, QStringLiteral("dbluebtn"));
    SetButtonPicture(m_button2, QStringLiteral("dbluebtn"));
    SetButtonPicture(m_button3, QStringLiteral("nomalbtn"));
    FitToText();
}

void MsgBoxForm::SetButtonPicture(QPushButton *button, const QString &picture)
{
    button->setProperty("picture", picture);
    button->setStyleSheet(pictureSheet(picture));
}

void MsgBoxForm::ApplyStyle(int style, const QString &okText, const QString &cancelText)
{
    // An unknown style keeps the design colours and the built-in captions; okText and cancelText
    // are then ignored.
    if (style < 0 || style > 3)
        return;
    const StyleRow &row = Styles[style];
    m_titleBar->setStyleSheet(QStringLiteral("#TitleBar{background:%1;}").arg(WinColor(row.titleColor).name()));
    if (m_twoButtons) {
        SetButtonPicture(m_button2, QLatin1String(row.picture));
        m_button2->setText(okText);
        m_button3->setText(cancelText);
    } else {
        SetButtonPicture(m_button1, QLatin1String(row.picture));
        m_button1->setText(okText);
    }
}

QColor MsgBoxForm::TitleColor() const
{
    // The colour lives in the title bar's style sheet: "#TitleBar{background:#rrggbb;}".
    const QString sheet = m_titleBar->styleSheet();
    // The search starts at index 1 to skip the "#" of "#TitleBar" and find the colour's; mid(at,
    // 7) then takes "#rrggbb".
    const int at = sheet.indexOf(QLatin1Char('#'), 1);
    return at < 0 ? QColor() : QColor(sheet.mid(at, 7));
}

void MsgBoxForm::SetTitle(const QString &title)
{
    m_title->setText(title);
    setWindowTitle(title);
}

void MsgBoxForm::SetText(const QString &text)
{
    m_label->setText(text);
    // Cleared so the next show refits and centres the box again for the new text.
    m_fitted = false;
    FitToText();
}

void MsgBoxForm::FitToText()
{
    // The text starts on the label's second line; a one-line text leaves the box at its
    // base height and every further line adds its own height.
    const QString text = m_label->text();
    // A single character measures the height of one line at LabelWidth.
    m_label->setText(QStringLiteral("字"));
    const int line = m_label->heightForWidth(LabelWidth);   // the label holding one line
    m_label->setText(text);
    const int labelHeight = qMax(line, m_label->heightForWidth(LabelWidth));
    m_label->setGeometry(24, TitleHeight + 24 + line, LabelWidth, labelHeight);
    // With a line of 20 pixels and a text of three lines (60), the box grows by 40 beyond
    // BaseHeight and the label starts 20 pixels below the title margin.
    const int height = BaseHeight + qMax(0, labelHeight - line);
    setFixedSize(width(), height);
    const int barHeight = 50;
    m_bar1->setGeometry(0, height - barHeight, width(), barHeight);
    m_bar2->setGeometry(0, height - barHeight, width(), barHeight);
}

void MsgBoxForm::showEvent(QShowEvent *e)
{
    // Fitting waits for the first show after a text change, when the style sheets are applied, and
    // centres the box only then; later shows keep its position.
    if (!m_fitted) {
        m_fitted = true;
        FitToText();
        // At the centre of the owner, else of the screen.
        QRect area;
        // parentWidget is the owner's window passed to the constructor, or null without an owner.
        if (QWidget *owner = parentWidget())
            area = owner->window()->frameGeometry();
        else if (QScreen *screen = this->screen())
            area = screen->availableGeometry();
        if (area.isValid())
            move(area.center() - QPoint(width() / 2, height() / 2));
    }
    QDialog::showEvent(e);
}

void MsgBoxForm::Answer(quint8 result)
{
    BoxResult = result;
    // m_answered lets closeEvent tell an answer from a plain close.
    m_answered = true;
    close();
}

void MsgBoxForm::closeEvent(QCloseEvent *e)
{
    if (!m_answered)
        BoxResult = 0;
    QDialog::closeEvent(e);
}

void MsgBoxForm::mousePressEvent(QMouseEvent *e)
{
    if (!m_drag.press(this, e, TitleHeight))
        QDialog::mousePressEvent(e);
}

void MsgBoxForm::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_drag.move(this, e))
        QDialog::mouseMoveEvent(e);
}

namespace {
bool runBox(const QString &title, const QString &text, const QString &okText, QWidget *owner, int style,
            const QString &cancelText, bool twoButtons)
{
    // QPointer because the owner can delete the box while exec runs.
    QPointer<MsgBoxForm> box = new MsgBoxForm(owner, twoButtons);
    box->ApplyStyle(style, okText, cancelText);
    box->SetTitle(title);
    box->SetText(text);
    box->exec();
    // box is null when the owner deleted it, which counts as no answer.
    const bool answered = box && box->Answered();
    delete box.data();   // nullptr when the owner took it down while it was open
    // If the box was hidden without closing, closeEvent never ran and BoxResult could still hold
    // an older answer.
    if (!answered)
        BoxResult = 0;   // closed without an answer (also when it was hidden, not closed)
    // An info box always returns false; a confirm box returns true only for the confirm button.
    return twoButtons && BoxResult == 1;
}
}

void ShowInfoBox(const QString &title, const QString &text, const QString &buttonText, QWidget *owner, int style)
{
    // The result is dropped; BoxResult is 0 afterwards.
    runBox(title, text, buttonText, owner, style, QString(), false);
}

bool ShowConfirmBox(const QString &title, const QString &text, const QString &okText, QWidget *owner, int style,
                    const QString &cancelText)
{
    return runBox(title, text, okText, owner, style, cancelText, true);
}
