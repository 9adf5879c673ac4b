// Draws the skin pictures in assets/img: the main window's, the module picker's and the
// backup lists' (run once after changing a picture):
//   g++ -std=c++20 -fPIC make_pictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_pictures
//   QT_QPA_PLATFORM=offscreen /tmp/make_pictures assets/img
// Pictures are drawn at twice their size; the program shows them at half (a "@2x" name).
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {
// Colours shared by the drawings below; several icon families take one of them as their stroke
// colour through lineIcon.
const QColor kWhite(255, 255, 255);
const QColor kBlue(0x00, 0x7A, 0xCC);       // the skin's accent blue
const QColor kLightBlue(0x3F, 0x9B, 0xE8);
const QColor kPaleBlue(0xC9, 0xD8, 0xEE);
const QColor kIconGrey(0x55, 0x5B, 0x66);
const QColor kLineGrey(0xB4, 0xBC, 0xC8);
// Output folder, set by main before any picture is drawn; Canvas::save joins it with each
// picture's name.
QString g_dir;

// Font for all text in the pictures, sized in pixels. The canvas scale of 2 doubles it in the
// saved image, just like the strokes.
QFont cjk(int px, bool bold = false)
{
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// One picture being drawn: a transparent image twice the requested size, with a painter already
// open on it and scaled by 2. Callers draw in the picture's own units. For example, Canvas(20, 20)
// holds a 40 x 40 image, and a line from (4, 10.5) to (16, 10.5) lands at (8, 21) to (32, 21).
struct Canvas {
    // Declared before p, so the image exists before the constructor's body opens the painter on
    // it.
    QImage img;
    QPainter p;
    Canvas(int w, int h) : img(w * 2, h * 2, QImage::Format_ARGB32_Premultiplied)
    {
        // A new QImage's pixels are uninitialised, so it is cleared first; everything not drawn
        // stays fully transparent.
        img.fill(Qt::transparent);
        p.begin(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Applied after begin(), since the transform belongs to the open painter; from here on
        // every coordinate is in half-pixels of the image.
        p.scale(2, 2);
    }
    void save(const QString &name)
    {
        p.end();
        img.save(g_dir + QLatin1Char('/') + name + QStringLiteral("@2x.png"));
    }
};

// A solid pen with round caps and joins, so strokes end in rounded tips and the corners of
// polylines and paths are rounded.
QPen line(const QColor &c, qreal w = 2.0)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

using Drawing = std::function<void(QPainter &)>;

// A w x h picture of one line drawing: unfilled strokes of the given colour and width,
// drawn with the origin moved to `origin`.
void lineIcon(const QString &name, int w, int h, QPointF origin, const QColor &color, qreal width,
              const Drawing &draw)
{
    Canvas c(w, h);
    c.p.translate(origin);
    c.p.setPen(line(color, width));
    // No brush, so closed shapes stay outlines unless the callback sets a brush itself; any pen or
    // brush it sets ends with this canvas.
    c.p.setBrush(Qt::NoBrush);
    // The callback draws after the translation, so its coordinates are relative to origin.
    draw(c.p);
    c.save(name);
}

// ---- The main window ------------------------------------------------------------------

// The program's mark: a blue rounded square with a phone and a returning arrow.
void drawMark(QPainter &p, const QRectF &r)
{
    // The gradient runs along the square's diagonal: light at the top-left corner, the accent blue
    // at the bottom-right.
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, kLightBlue);
    g.setColorAt(1, kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // The corner radius scales with the side: 8.8 for the 40-unit logo mark, 13.2 for the 60-unit
    // app icon.
    p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
    // Everything inside the square is laid out on a 40-unit grid scaled by u, so the same shapes
    // serve any size: u is 1 in the logo and 1.5 in the app icon.
    const qreal u = r.width() / 40.0;
    // The phone is 14 x 24 grid units, centred across (13 + 14 + 13 = 40) and 8 units from the top
    // and the bottom.
    QRectF phone(r.left() + 13 * u, r.top() + 8 * u, 14 * u, 24 * u);
    p.setPen(line(kWhite, 2.2 * u));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(phone, 2.5 * u, 2.5 * u);
    p.drawLine(QPointF(phone.center().x() - 2 * u, phone.bottom() - 3.5 * u),
               QPointF(phone.center().x() + 2 * u, phone.bottom() - 3.5 * u));
    // the recovery arrow around the phone
    QRectF arc(r.left() + 6 * u, r.top() + 6 * u, 28 * u, 28 * u);
    // drawArc angles are in sixteenths of a degree, counted counter-clockwise from three o'clock.
    // This arc starts at 200 degrees and sweeps 110 to 310 degrees, round the lower half of the
    // phone.
    p.drawArc(arc, 200 * 16, 110 * 16);
    // The tip sits near the arc's starting point at 200 degrees, about 4.6 units below the
    // circle's centre; the two strokes fan up-left and up-right from it.
    const QPointF tip(arc.left() + 0.6 * u, arc.center().y() + 4.6 * u);
    p.drawLine(tip, tip + QPointF(-2.4 * u, -3 * u));
    p.drawLine(tip, tip + QPointF(3.2 * u, -1.8 * u));
}

void logo()
{
    // A 300 x 56 strip (600 x 112 pixels): the mark on the left and two lines of text beside it.
    Canvas c(300, 56);
    // A 40-unit mark, so u is 1; the 8 units above and below centre it in the 56-unit height.
    drawMark(c.p, QRectF(4, 8, 40, 40));
    c.p.setPen(kWhite);
    c.p.setFont(cjk(21, true));
    // The name's box covers y 6 to 34 and the subtitle's box y 32 to 50; each text is centred
    // vertically in its own box, 10 units right of the mark's edge at x 44.
    c.p.drawText(QRectF(54, 6, 246, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("岚栖数据恢复专家"));
    c.p.setPen(kPaleBlue);
    c.p.setFont(cjk(12));
    c.p.drawText(QRectF(55, 32, 246, 18), Qt::AlignLeft | Qt::AlignVCenter,
                 QStringLiteral("苹果专版 · iPhone 数据查看与恢复"));
    c.save(QStringLiteral("logotit2"));
}

void appIcon()
{
    Canvas c(64, 64);
    drawMark(c.p, QRectF(2, 2, 60, 60));
    c.save(QStringLiteral("app"));
}

// Page buttons: a 32-pixel line icon in a 54 x 74 button.
void pageIcon(const QString &name, const Drawing &draw)
{
    // The 32-unit drawing is centred in the button: 11 + 32 + 11 = 54 across and 21 + 32 + 21 = 74
    // down.
    lineIcon(name, 54, 74, QPointF(11, 21), kWhite, 2.2, draw);
}

void pageIcons()
{
    pageIcon(QStringLiteral("tit_phone"), [](QPainter &p) {
        p.drawRoundedRect(QRectF(8, 1, 16, 30), 3, 3);
        p.drawLine(QPointF(14, 26), QPointF(18, 26));
        p.drawLine(QPointF(13, 4.5), QPointF(19, 4.5));
    });
    pageIcon(QStringLiteral("tit_itunes"), [](QPainter &p) {
        p.drawEllipse(QRectF(1, 1, 30, 30));
        p.drawLine(QPointF(13, 22), QPointF(13, 9));
        p.drawLine(QPointF(13, 9), QPointF(22, 7));
        p.drawLine(QPointF(22, 7), QPointF(22, 20));
        // This brush fills the two note heads drawn next; the stroke stays white from lineIcon.
        p.setBrush(kWhite);
        p.drawEllipse(QRectF(9, 20, 5, 4));
        p.drawEllipse(QRectF(18, 18, 5, 4));
    });
    pageIcon(QStringLiteral("tit_his"), [](QPainter &p) {
        // A negative span runs clockwise: from 200 degrees over the top and round to 240, leaving
        // a 40-degree gap at the lower left. The next two strokes form the arrowhead there, and
        // the last two draw the clock's hands.
        p.drawArc(QRectF(2, 2, 28, 28), 200 * 16, -320 * 16);
        p.drawLine(QPointF(3, 11), QPointF(3.2, 18.5));
        p.drawLine(QPointF(3.2, 18.5), QPointF(9, 15));
        p.drawLine(QPointF(16, 9), QPointF(16, 17));
        p.drawLine(QPointF(16, 17), QPointF(22, 20));
    });
}

// The name shown beside the pressed page button.
void tipPicture(const QString &name, const QString &text)
{
    Canvas c(150, 20);
    c.p.setPen(kWhite);
    c.p.setFont(cjk(16, true));
    c.p.drawText(QRectF(10, 0, 140, 20), Qt::AlignLeft | Qt::AlignVCenter, text);
    c.save(name);
}

// Small title-bar buttons: 20 x 20 line icons.
void smallIcon(const QString &name, const Drawing &draw)
{
    // Full-canvas drawings at origin (0, 0) with a thinner 1.6-unit stroke, so coordinates run
    // over the whole 20 x 20 button.
    lineIcon(name, 20, 20, QPointF(0, 0), kWhite, 1.6, draw);
}

void smallIcons()
{
    smallIcon(QStringLiteral("kf2"), [](QPainter &p) { // a headset
        // The headband is the upper half of a 14-unit circle centred at y 10; the two rounded
        // rectangles hang from its ends as ear cups.
        p.drawArc(QRectF(3, 3, 14, 14), 0, 180 * 16);
        p.drawRoundedRect(QRectF(2.5, 9, 3.5, 6), 1.2, 1.2);
        p.drawRoundedRect(QRectF(14, 9, 3.5, 6), 1.2, 1.2);
        // A quarter arc from 270 to 360 degrees, from the ellipse's bottom round to its right
        // side, forms the microphone boom; the next line carries it left to x 9.5.
        p.drawArc(QRectF(8, 10, 8, 7.5), 270 * 16, 90 * 16);
        p.drawLine(QPointF(12, 17.5), QPointF(9.5, 17.5));
    });
    smallIcon(QStringLiteral("menu"), [](QPainter &p) {
        // Three bars 5 units apart, centred on the 20-unit height.
        for (qreal y : {5.0, 10.0, 15.0})
            p.drawLine(QPointF(3, y), QPointF(17, y));
    });
    smallIcon(QStringLiteral("sys_min"), [](QPainter &p) { p.drawLine(QPointF(4, 10.5), QPointF(16, 10.5)); });
    smallIcon(QStringLiteral("sys_close"), [](QPainter &p) {
        p.drawLine(QPointF(4.5, 4.5), QPointF(15.5, 15.5));
        p.drawLine(QPointF(15.5, 4.5), QPointF(4.5, 15.5));
    });
}

// The sibling edition button: an outlined pill with a robot head and its name.
void siblingButton()
{
    // A 112 x 30 pill in a green tone, with a translucent fill (alpha 40 of 255) under its
    // outline.
    Canvas c(112, 30);
    c.p.setPen(line(QColor(0x8C, 0xC8, 0x4B), 1.4));
    c.p.setBrush(QColor(0x8C, 0xC8, 0x4B, 40));
    // Inset by 0.7, half the 1.4-unit pen, so the outline stays inside the canvas; a radius of
    // half the 28.6 height makes both ends fully round.
    c.p.drawRoundedRect(QRectF(0.7, 0.7, 110.6, 28.6), 14.3, 14.3);
    c.p.setBrush(QColor(0x8C, 0xC8, 0x4B));
    c.p.setPen(Qt::NoPen);
    QPainterPath head;
    head.moveTo(12, 20);
    // QPainterPath angles are plain degrees, unlike drawArc's sixteenths. After the move to (12,
    // 20), this call draws a short line to the ellipse's left point (12, 19), then a clockwise
    // half turn over the top to (28, 19).
    head.arcTo(QRectF(12, 9, 16, 20), 180, -180);
    // Closing back to (12, 20) gives a flat-bottomed dome for the head, filled with the green
    // brush set above.
    head.closeSubpath();
    c.p.drawPath(head);
    c.p.setPen(line(QColor(0x8C, 0xC8, 0x4B), 1.3));
    c.p.drawLine(QPointF(15, 9.5), QPointF(13.5, 7));
    c.p.drawLine(QPointF(25, 9.5), QPointF(26.5, 7));
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(0x36, 0x38, 0x40));
    // The two dark eyes sit symmetrically about the head's centre line at x 20 (centres 17.1 and
    // 22.9).
    c.p.drawEllipse(QRectF(16, 13.5, 2.2, 2.2));
    c.p.drawEllipse(QRectF(21.8, 13.5, 2.2, 2.2));
    c.p.setPen(kWhite);
    c.p.setFont(cjk(13, true));
    // The label fills the space right of the head, from x 33 to 105, centred in it.
    c.p.drawText(QRectF(33, 0, 72, 30), Qt::AlignCenter, QStringLiteral("安卓专版"));
    c.save(QStringLiteral("main_apple2_btn"));
}

// ---- The module picker and the backup lists ----------------------------------------------

QPainterPath bubble(const QRectF &r, bool tailLeft)
{
    // A speech bubble: a rounded rectangle with a corner radius of 42% of its height, joined to a
    // small triangular tail below it.
    QPainterPath path;
    path.addRoundedRect(r, r.height() * 0.42, r.height() * 0.42);
    QPainterPath tail;
    // The tail sits 22% of the width in from the chosen side. For r = (0, 2, 18, 13) with
    // tailLeft, x is 3.96 and the tail's points are (1.46, 14), (-0.54, 19.5) and (6.96, 14).
    const qreal x = tailLeft ? r.left() + r.width() * 0.22 : r.right() - r.width() * 0.22;
    // The tail's base starts 1 unit above the rectangle's bottom edge, so the two shapes overlap
    // and merge.
    tail.moveTo(x - 2.5, r.bottom() - 1);
    // The tip leans outward: left of the base for a left tail, right of it for a right one.
    tail.lineTo(tailLeft ? x - 4.5 : x + 4.5, r.bottom() + 4.5);
    tail.lineTo(x + 3, r.bottom() - 1);
    // United rather than added, so stroking the result draws one outer contour with no line across
    // the tail's join.
    return path.united(tail);
}

// Module buttons: a 26-pixel white line icon above the module's short name, 92 x 59.
void moduleButton(const QString &name, const QString &label, const Drawing &draw)
{
    // The 26-unit icon area is centred across the 92-unit button (33 + 26 + 33) and starts 6 units
    // from the top; the label sits below, from y 38 to 54.
    Canvas c(92, 59);
    // save and restore confine the translation, and any font or brush a callback sets, to the
    // icon; without them the label would shift by (33, 6).
    c.p.save();
    c.p.translate(33, 6);
    c.p.setPen(line(kWhite, 1.8));
    c.p.setBrush(Qt::NoBrush);
    draw(c.p);
    c.p.restore();
    c.p.setPen(kWhite);
    c.p.setFont(cjk(11));
    c.p.drawText(QRectF(0, 38, 92, 16), Qt::AlignCenter, label);
    c.save(name);
}

void moduleButtons()
{
    moduleButton(QStringLiteral("wechat"), QStringLiteral("微信记录"), [](QPainter &p) {
        // Both bubbles are outlines, so the back bubble's lines show through the front one, whose
        // tail is on the right.
        p.drawPath(bubble(QRectF(0, 2, 18, 13), true));
        p.drawPath(bubble(QRectF(9, 11, 17, 12), false));
    });
    moduleButton(QStringLiteral("wechat_lxr_btn"), QStringLiteral("微信通讯录"), [](QPainter &p) {
        p.drawEllipse(QRectF(5, 1, 10, 10));
        // The upper half of a 20-unit circle below the head forms the shoulders.
        p.drawArc(QRectF(0, 13, 20, 20), 0, 180 * 16);
        p.drawPath(bubble(QRectF(16, 2, 10, 7.5), false));
    });
    moduleButton(QStringLiteral("wechat_att"), QStringLiteral("微信附件"), [](QPainter &p) {
        QPainterPath clip;   // a paper clip
        clip.moveTo(17, 7);
        clip.lineTo(8, 16);
        // Each arcTo first draws a straight line from the current point to where its arc begins;
        // three half-turn arcs join the clip's straight runs.
        clip.arcTo(QRectF(4, 12, 8, 8), 135, 180);
        clip.lineTo(20, 6);
        clip.arcTo(QRectF(16, 0, 10, 10), -45, 180);
        clip.lineTo(7.5, 21);
        clip.arcTo(QRectF(1, 15, 11, 11), 45, 180);
        p.drawPath(clip);
    });
    moduleButton(QStringLiteral("sms"), QStringLiteral("短信"), [](QPainter &p) {
        p.drawPath(bubble(QRectF(1, 3, 24, 17), true));
        p.drawLine(QPointF(7, 10), QPointF(19, 10));
        p.drawLine(QPointF(7, 14), QPointF(15, 14));
    });
    moduleButton(QStringLiteral("phonebook"), QStringLiteral("通讯录"), [](QPainter &p) {
        p.drawRoundedRect(QRectF(4, 1, 19, 24), 2.5, 2.5);
        p.drawLine(QPointF(2, 7), QPointF(6, 7));
        p.drawLine(QPointF(2, 13), QPointF(6, 13));
        p.drawLine(QPointF(2, 19), QPointF(6, 19));
        p.drawEllipse(QRectF(10.5, 6, 7, 7));
        p.drawArc(QRectF(8.5, 14.5, 11, 11), 0, 180 * 16);
    });
    moduleButton(QStringLiteral("phonecall"), QStringLiteral("通话记录"), [](QPainter &p) {
        QPainterPath handset;
        handset.moveTo(6, 2);
        handset.lineTo(10, 7);
        handset.lineTo(8, 10);
        // The two quadratic curves bow the handset's inner and outer edges between the ear and
        // mouth pieces.
        handset.quadTo(11, 16, 16, 18);
        handset.lineTo(19, 16);
        handset.lineTo(24, 20);
        handset.lineTo(21, 24);
        handset.quadTo(8, 22, 2, 6);
        handset.closeSubpath();
        p.drawPath(handset);
    });
    moduleButton(QStringLiteral("notes"), QStringLiteral("备忘录"), [](QPainter &p) {
        p.drawRoundedRect(QRectF(3, 2, 20, 23), 2.5, 2.5);
        // Two binding rings stick out above the pad's top edge at y 2.
        p.drawLine(QPointF(8, 0.5), QPointF(8, 4));
        p.drawLine(QPointF(18, 0.5), QPointF(18, 4));
        for (qreal y : {10.0, 14.5, 19.0})
            p.drawLine(QPointF(7.5, y), QPointF(18.5, y));
    });
    moduleButton(QStringLiteral("ipic"), QStringLiteral("照片"), [](QPainter &p) {
        p.drawRoundedRect(QRectF(1, 3, 24, 19), 2.5, 2.5);
        // The sun at the top right; the hills are an open path, so only their ridge line is drawn.
        p.drawEllipse(QRectF(16, 7, 4, 4));
        QPainterPath hills;
        hills.moveTo(2, 20);
        hills.lineTo(9, 12);
        hills.lineTo(14, 17);
        hills.lineTo(17, 14);
        hills.lineTo(24, 20);
        p.drawPath(hills);
    });
    moduleButton(QStringLiteral("qq"), QStringLiteral("QQ"), [](QPainter &p) {
        p.drawPath(bubble(QRectF(1, 3, 24, 17), false));
        // This font is undone by moduleButton's restore; the text is drawn with the white line
        // pen, centred in the bubble's rectangle.
        p.setFont(cjk(10, true));
        p.drawText(QRectF(1, 3, 24, 17), Qt::AlignCenter, QStringLiteral("QQ"));
    });
    moduleButton(QStringLiteral("momo"), QStringLiteral("陌陌"), [](QPainter &p) {
        QPainterPath pin;   // a map pin
        pin.moveTo(13, 25);
        // The move to (13, 25) makes arcTo first draw the pin's left side up to the ellipse's
        // lower-left point at 225 degrees. The arc then turns 270 degrees clockwise over the top
        // to 315 degrees, and closing returns to the tip.
        pin.arcTo(QRectF(4, 1, 18, 18), 225, -270);
        pin.closeSubpath();
        p.drawPath(pin);
        p.drawEllipse(QRectF(10, 7, 6, 6));
    });
}

// The picker's window buttons on its light panel: 34 x 26.
void sysButton(const QString &name, const Drawing &draw)
{
    // A 12-unit drawing centred with 11 units at each side (11 + 12 + 11 = 34) and 7 above and
    // below (7 + 12 + 7 = 26), in grey for the light panel.
    lineIcon(name, 34, 26, QPointF(11, 7), kIconGrey, 1.4, draw);
}

void sysButtons()
{
    sysButton(QStringLiteral("min_s"), [](QPainter &p) { p.drawLine(QPointF(1, 9), QPointF(11, 9)); });
    sysButton(QStringLiteral("max_s"), [](QPainter &p) { p.drawRect(QRectF(1.5, 1.5, 9, 9)); });
    sysButton(QStringLiteral("restore_s"), [](QPainter &p) {
        // Two overlapping windows: the front square in full, and as a polyline only the top and
        // right edges of the one behind it.
        p.drawRect(QRectF(1.5, 3.5, 7, 7));
        p.drawPolyline(QPolygonF({QPointF(3.5, 3.5), QPointF(3.5, 1.5), QPointF(10.5, 1.5), QPointF(10.5, 8.5),
                                  QPointF(8.5, 8.5)}));
    });
    sysButton(QStringLiteral("close_s"), [](QPainter &p) {
        p.drawLine(QPointF(1.5, 1.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 1.5), QPointF(1.5, 10.5));
    });
}

// The picture in the picker's empty main area.
void placeholder()
{
    Canvas c(320, 200);
    // The gradient's end points are in canvas units and span the phone body drawn below.
    QLinearGradient g(QPointF(110, 20), QPointF(210, 120));
    g.setColorAt(0, kLightBlue);
    g.setColorAt(1, kBlue);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(kPaleBlue);
    // Drawn first so the pale disc sits behind the phone; its centre (160, 72) lies on the
    // canvas's middle column.
    c.p.drawEllipse(QRectF(96, 8, 128, 128));
    c.p.setBrush(g);
    // The phone body, its screen and its home bar are all centred on x 160.
    c.p.drawRoundedRect(QRectF(136, 26, 48, 88), 8, 8);
    c.p.setBrush(kWhite);
    c.p.drawRoundedRect(QRectF(141, 36, 38, 64), 3, 3);
    c.p.setPen(line(kBlue, 2.4));
    c.p.drawLine(QPointF(154, 107), QPointF(166, 107));
    c.p.setPen(line(kLightBlue, 2));
    for (qreal y : {48.0, 58.0, 68.0})
        c.p.drawLine(QPointF(147, y), QPointF(173, y));
    // an arrow pointing to the buttons on the left
    c.p.setPen(line(kBlue, 3));
    // The arrow's head is at x 60, so it points left; the shaft lies at y 72, level with the
    // disc's centre.
    c.p.drawLine(QPointF(60, 72), QPointF(100, 72));
    c.p.drawLine(QPointF(60, 72), QPointF(70, 63));
    c.p.drawLine(QPointF(60, 72), QPointF(70, 81));
    c.p.setPen(QColor(0x66, 0x66, 0x66));
    c.p.setFont(cjk(15));
    // The hint spans the full 320-unit width below the drawing, centred.
    c.p.drawText(QRectF(0, 150, 320, 24), Qt::AlignCenter, QStringLiteral("请在左侧选择要查看的数据"));
    c.save(QStringLiteral("index_welcome"));
}

// Lock column of the backup list: 16 x 16 padlocks.
void locks()
{
    {
        // Each padlock gets its own block, so its canvas and painter are gone before the next one
        // is made.
        Canvas c(16, 16);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(kBlue);
        // The locked padlock: a filled blue body, then the shackle's upper half-arc with both legs
        // reaching down into it, then a white keyhole stroke.
        c.p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
        c.p.setPen(line(kBlue, 1.8));
        c.p.setBrush(Qt::NoBrush);
        c.p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
        c.p.drawLine(QPointF(4.5, 6), QPointF(4.5, 7.5));
        c.p.drawLine(QPointF(11.5, 6), QPointF(11.5, 7.5));
        c.p.setPen(line(kWhite, 1.6));
        c.p.drawLine(QPointF(8, 10), QPointF(8, 12));
        c.save(QStringLiteral("bak_lock"));
    }
    {
        Canvas c(16, 16);
        c.p.setPen(line(kLineGrey, 1.4));
        c.p.setBrush(Qt::NoBrush);
        c.p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
        // The open shackle is shifted 3 units right, so only its right leg, drawn next, meets the
        // body; the left end hangs free above it.
        c.p.drawArc(QRectF(7.5, 1.5, 7, 9), 0, 180 * 16);
        c.p.drawLine(QPointF(14.5, 6), QPointF(14.5, 7));
        c.save(QStringLiteral("bak_open"));
    }
}

// Tool buttons of the backup list: 16 x 16 blue line icons.
void toolIcon(const QString &name, const Drawing &draw)
{
    // Full-canvas 16 x 16 drawings in the accent blue with a 1.4-unit stroke.
    lineIcon(name, 16, 16, QPointF(0, 0), kBlue, 1.4, draw);
}

void toolIcons()
{
    toolIcon(QStringLiteral("bak_folder"), [](QPainter &p) {
        p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(14.5, 5),
                                 QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
    });
    toolIcon(QStringLiteral("bak_refresh"), [](QPainter &p) {
        // An arc from 60 to 350 degrees leaves a 70-degree gap at the upper right, where the next
        // two strokes form the arrowhead.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 290 * 16);
        p.drawLine(QPointF(10.8, 1.5), QPointF(11.2, 4.3));
        p.drawLine(QPointF(11.2, 4.3), QPointF(8.4, 4.9));
    });
    toolIcon(QStringLiteral("bak_delete"), [](QPainter &p) {
        p.drawLine(QPointF(2, 4), QPointF(14, 4));
        p.drawLine(QPointF(6, 4), QPointF(6.5, 2));
        p.drawLine(QPointF(6.5, 2), QPointF(9.5, 2));
        p.drawLine(QPointF(9.5, 2), QPointF(10, 4));
        p.drawPolyline(QPolygonF({QPointF(3.5, 4), QPointF(4.5, 14.5), QPointF(11.5, 14.5), QPointF(12.5, 4)}));
        p.drawLine(QPointF(6.8, 7), QPointF(6.8, 12));
        p.drawLine(QPointF(9.2, 7), QPointF(9.2, 12));
    });
    toolIcon(QStringLiteral("bak_help"), [](QPainter &p) {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        // The negative span runs clockwise from 180 degrees over the top to 290, forming the hook
        // of the question mark; the stem follows.
        p.drawArc(QRectF(5.5, 4, 5, 4.5), 180 * 16, -250 * 16);
        p.drawLine(QPointF(8, 8.5), QPointF(8, 9.8));
        // The dot is filled with no pen, so its 1.6-unit size is not grown by a stroke.
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(7.2, 11.2, 1.6, 1.6));
    });
}

// The empty state of the backup list: an open box with a faded disc.
void noData()
{
    Canvas c(180, 120);
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(0xEE, 0xF3, 0xFA));
    // The faint shadow goes down first, so the box covers its upper part.
    c.p.drawEllipse(QRectF(20, 92, 140, 20));
    c.p.setBrush(kPaleBlue);
    // The box front comes first, then its two flaps folding outward from the top corners and
    // meeting at x 90, the middle of the picture.
    c.p.drawPolygon(QPolygonF({QPointF(45, 50), QPointF(135, 50), QPointF(135, 100), QPointF(45, 100)}));
    c.p.setBrush(kLightBlue);
    c.p.drawPolygon(QPolygonF({QPointF(45, 50), QPointF(30, 68), QPointF(75, 68), QPointF(90, 50)}));
    c.p.drawPolygon(QPolygonF({QPointF(135, 50), QPointF(150, 68), QPointF(105, 68), QPointF(90, 50)}));
    c.p.setPen(line(kBlue, 2.2));
    c.p.setBrush(Qt::NoBrush);
    // The disc is a 32-unit ring with an 8-unit hole, both centred at (90, 24).
    c.p.drawEllipse(QRectF(74, 8, 32, 32));
    c.p.drawEllipse(QRectF(86, 20, 8, 8));
    c.p.setPen(line(kWhite, 2));
    c.p.drawLine(QPointF(70, 82), QPointF(110, 82));
    c.save(QStringLiteral("bak_nodata"));
}

// ---- The image viewer and the voice player ------------------------------------------------

// Buttons of the viewers' light button bars: 40 x 40 dark line icons.
void viewerIcon(const QString &name, const Drawing &draw)
{
    // A 24-unit drawing centred in 40 units with 8 on each side, in a dark grey.
    lineIcon(name, 40, 40, QPointF(8, 8), QColor(0x36, 0x38, 0x40), 2.0, draw);
}

void viewerIcons()
{
    viewerIcon(QStringLiteral("rotor90"), [](QPainter &p) { // a quarter turn to the right over a picture
        // The upper half of a 20-unit circle, drawn clockwise from 180 to 0 degrees; the next two
        // strokes make a downward head just below its right end.
        p.drawArc(QRectF(1, 3, 20, 20), 180 * 16, -180 * 16);
        p.drawLine(QPointF(21, 16), QPointF(17.8, 11.8));
        p.drawLine(QPointF(21, 16), QPointF(24.2, 11.8));
        p.drawRoundedRect(QRectF(3, 15, 11, 8), 1.2, 1.2);
    });
    viewerIcon(QStringLiteral("down_bigico"), [](QPainter &p) { // an arrow into a tray
        p.drawLine(QPointF(12, 2), QPointF(12, 16));
        p.drawLine(QPointF(12, 16), QPointF(6.5, 10.5));
        p.drawLine(QPointF(12, 16), QPointF(17.5, 10.5));
        p.drawPolyline(QPolygonF({QPointF(2, 15), QPointF(2, 22), QPointF(22, 22), QPointF(22, 15)}));
    });
    viewerIcon(QStringLiteral("play_ico"), [](QPainter &p) {
        p.drawEllipse(QRectF(0, 0, 24, 24));
        // The circle keeps its stroke; the triangle is then filled in the same dark grey with no
        // pen.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x36, 0x38, 0x40));
        p.drawPolygon(QPolygonF({QPointF(9.5, 6.5), QPointF(18, 12), QPointF(9.5, 17.5)}));
    });
    viewerIcon(QStringLiteral("pase_ico"), [](QPainter &p) {
        p.drawEllipse(QRectF(0, 0, 24, 24));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x36, 0x38, 0x40));
        // The two bars are symmetric about the circle's centre at x 12.
        p.drawRect(QRectF(8, 7, 2.8, 10));
        p.drawRect(QRectF(13.2, 7, 2.8, 10));
    });
}

// Shown in the voice player's wave area when the note's file is missing: 300 x 60.
void voiceLost()
{
    Canvas c(300, 60);
    // One grey serves both the drawing and the message: first as a stroke, then as the text pen.
    const QColor grey(0x99, 0x9C, 0xA3);
    c.p.setPen(line(grey, 1.8));
    c.p.setBrush(Qt::NoBrush);
    // a speaker with a cross
    c.p.drawPolygon(QPolygonF({QPointF(62, 24), QPointF(68, 24), QPointF(76, 17), QPointF(76, 43), QPointF(68, 36),
                               QPointF(62, 36)}));
    // The cross sits just right of the speaker's mouth, which ends at x 76.
    c.p.drawLine(QPointF(82, 24), QPointF(92, 36));
    c.p.drawLine(QPointF(92, 24), QPointF(82, 36));
    c.p.setPen(grey);
    c.p.setFont(cjk(15));
    // The message starts 12 units right of the cross and is centred vertically in the 60-unit
    // height.
    c.p.drawText(QRectF(104, 0, 196, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("语音文件不存在"));
    c.save(QStringLiteral("voice_lost"));
}
} // namespace

int main(int argc, char **argv)
{
    // A GUI application object has to exist before fonts and text drawing can be used.
    QGuiApplication app(argc, argv);
    // The first argument names the output folder; with none, pictures go to the current folder.
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The main window.
    logo();
    appIcon();
    pageIcons();
    tipPicture(QStringLiteral("tit_phone_tip"), QStringLiteral("设备扫描"));
    tipPicture(QStringLiteral("tit_itunes_tip"), QStringLiteral("iTunes备份"));
    tipPicture(QStringLiteral("tit_his_tip"), QStringLiteral("历史归档"));
    smallIcons();
    siblingButton();
    // The module picker and the backup lists.
    moduleButtons();
    sysButtons();
    placeholder();
    locks();
    toolIcons();
    noData();
    // The image viewer and the voice player.
    viewerIcons();
    voiceLost();
    return 0;
}
