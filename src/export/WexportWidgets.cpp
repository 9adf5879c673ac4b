/*
 * Paints the export window's custom controls: the style pictures, the frame marking the chosen
 * one, and the on/off switch. ParseExportStyleColors reads colour variables from a style's CSS
 * into the colours a picture paints its miniature page with. Each picture keeps its Tag and emits
 * clicked(this) on a left release inside it. The frame is 4 pixels larger each way and lets mouse
 * events through, so it can lie over a picture without blocking its clicks.
 */
#include "export/WexportWidgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace {
constexpr int kPictureWidth = 98;
constexpr int kPictureHeight = 58;
constexpr int kFrameWidth = 102;
constexpr int kFrameHeight = 62;
const QColor kFrameColor(0x00, 0x7a, 0xcc); // the program's blue accent
}

ExportStyleColors ParseExportStyleColors(const QString &css)
{
    ExportStyleColors c;
    // Matches declarations such as "--page: #1a2b3c"; only lowercase names and six-digit hex
    // colours count, so three-digit or rgb() values are skipped and that field keeps its default.
    static const QRegularExpression var(QStringLiteral("--([a-z]+)\\s*:\\s*(#[0-9a-fA-F]{6})\\b"));
    for (auto it = var.globalMatch(css); it.hasNext();) {
        const auto m = it.next();
        const QString name = m.captured(1);
        const QColor value(m.captured(2));
        // Unknown names are ignored, and a later declaration of a known name replaces an earlier
        // one.
        if (name == QLatin1String("page"))
            c.page = value;
        else if (name == QLatin1String("head"))
            c.head = value;
        else if (name == QLatin1String("accent"))
            c.accent = value;
        else if (name == QLatin1String("mine"))
            c.mine = value;
        else if (name == QLatin1String("theirs"))
            c.theirs = value;
    }
    return c;
}

ExportStylePicture::ExportStylePicture(int tag, const ExportStyleColors &colors, QWidget *parent)
    : QWidget(parent), Tag(tag), m_colors(colors)
{
    setFixedSize(kPictureWidth, kPictureHeight);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("G_%1").arg(tag));
}

// A miniature page: the header with the avatar, one received and one sent bubble.
void ExportStylePicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres, keeping it sharp under
    // antialiasing.
    const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor(0xd8, 0xd8, 0xd8));
    p.setBrush(m_colors.page);
    p.drawRect(all);

    p.setPen(Qt::NoPen);
    p.setBrush(m_colors.head);
    p.drawRect(QRectF(1, 1, width() - 2, 16));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(5, 4, 10, 10));
    p.setBrush(m_colors.accent);
    p.drawRect(QRectF(19, 7, 30, 4));

    QPainterPath theirs;
    theirs.addRoundedRect(QRectF(6, 22, 50, 12), 3, 3);
    p.setBrush(m_colors.theirs);
    p.setPen(QColor(0, 0, 0, 30));
    p.drawPath(theirs);
    QPainterPath mine;
    // At width 98 the sent bubble starts at x 36 and ends at 92, leaving the same 6-pixel margin
    // on the right as the received bubble has on the left.
    mine.addRoundedRect(QRectF(width() - 62, 39, 56, 12), 3, 3);
    p.setBrush(m_colors.mine);
    p.drawPath(mine);
}

void ExportStylePicture::mouseReleaseEvent(QMouseEvent *event)
{
    // Checking the release point means that pressing and then dragging off the picture emits
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(this);
}

ExportStyleFrame::ExportStyleFrame(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kFrameWidth, kFrameHeight);
    // Without this attribute the frame over the selected picture would take that picture's clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ExportStyleFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QPen(kFrameColor, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

ExportSwitch::ExportSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize ExportSwitch::sizeHint() const
{
    return {38, 20};
}

void ExportSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? kFrameColor : QColor(0xc8, 0xc8, 0xc8));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // With the 20-pixel height the track is 18 high, so the knob is 14 across; it sits 2 pixels in
    // from the left when off and 2 in from the right when on.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}
