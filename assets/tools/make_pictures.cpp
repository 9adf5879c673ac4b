// Draws the skin pictures in assets/img (run once after changing a picture):
//   g++ -std=c++20 -fPIC make_pictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/make_pictures
//   QT_QPA_PLATFORM=offscreen /tmp/make_pictures assets/img
// Pictures are drawn at twice their size; the program shows them at half (a "@2x" name).
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
const QColor kWhite(255, 255, 255);
const QColor kBlue(0x00, 0x7A, 0xCC);      // the skin's accent blue
const QColor kLightBlue(0x3F, 0x9B, 0xE8);
const QColor kPale(0xC9, 0xD8, 0xEE);
QString g_dir;

QFont cjk(int px, bool bold = false)
{
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

struct Canvas {
    QImage img;
    QPainter p;
    Canvas(int w, int h) : img(w * 2, h * 2, QImage::Format_ARGB32_Premultiplied)
    {
        img.fill(Qt::transparent);
        p.begin(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(2, 2);
    }
    void save(const QString &name)
    {
        p.end();
        img.save(g_dir + QLatin1Char('/') + name + QStringLiteral("@2x.png"));
    }
};

QPen line(const QColor &c, qreal w = 2.0)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The program's mark: a blue rounded square with a phone and a returning arrow.
void drawMark(QPainter &p, const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, kLightBlue);
    g.setColorAt(1, kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
    const qreal u = r.width() / 40.0;
    QRectF phone(r.left() + 13 * u, r.top() + 8 * u, 14 * u, 24 * u);
    p.setPen(line(kWhite, 2.2 * u));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(phone, 2.5 * u, 2.5 * u);
    p.drawLine(QPointF(phone.center().x() - 2 * u, phone.bottom() - 3.5 * u),
               QPointF(phone.center().x() + 2 * u, phone.bottom() - 3.5 * u));
    // the recovery arrow around the phone
    QRectF arc(r.left() + 6 * u, r.top() + 6 * u, 28 * u, 28 * u);
    p.drawArc(arc, 200 * 16, 110 * 16);
    const QPointF tip(arc.left() + 0.6 * u, arc.center().y() + 4.6 * u);
    p.drawLine(tip, tip + QPointF(-2.4 * u, -3 * u));
    p.drawLine(tip, tip + QPointF(3.2 * u, -1.8 * u));
}

void logo()
{
    Canvas c(300, 56);
    drawMark(c.p, QRectF(4, 8, 40, 40));
    c.p.setPen(kWhite);
    c.p.setFont(cjk(21, true));
    c.p.drawText(QRectF(54, 6, 246, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("岚栖数据恢复专家"));
    c.p.setPen(kPale);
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
void pageIcon(const QString &name, const std::function<void(QPainter &)> &draw)
{
    Canvas c(54, 74);
    c.p.translate(11, 21);
    c.p.setPen(line(kWhite, 2.2));
    c.p.setBrush(Qt::NoBrush);
    draw(c.p);
    c.save(name);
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
        p.setBrush(kWhite);
        p.drawEllipse(QRectF(9, 20, 5, 4));
        p.drawEllipse(QRectF(18, 18, 5, 4));
    });
    pageIcon(QStringLiteral("tit_his"), [](QPainter &p) {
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
void smallIcon(const QString &name, const std::function<void(QPainter &)> &draw)
{
    Canvas c(20, 20);
    c.p.setPen(line(kWhite, 1.6));
    c.p.setBrush(Qt::NoBrush);
    draw(c.p);
    c.save(name);
}

void smallIcons()
{
    smallIcon(QStringLiteral("kf2"), [](QPainter &p) { // a headset
        p.drawArc(QRectF(3, 3, 14, 14), 0, 180 * 16);
        p.drawRoundedRect(QRectF(2.5, 9, 3.5, 6), 1.2, 1.2);
        p.drawRoundedRect(QRectF(14, 9, 3.5, 6), 1.2, 1.2);
        p.drawArc(QRectF(8, 10, 8, 7.5), 270 * 16, 90 * 16);
        p.drawLine(QPointF(12, 17.5), QPointF(9.5, 17.5));
    });
    smallIcon(QStringLiteral("menu"), [](QPainter &p) {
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
    Canvas c(112, 30);
    c.p.setPen(line(QColor(0x8C, 0xC8, 0x4B), 1.4));
    c.p.setBrush(QColor(0x8C, 0xC8, 0x4B, 40));
    c.p.drawRoundedRect(QRectF(0.7, 0.7, 110.6, 28.6), 14.3, 14.3);
    c.p.setBrush(QColor(0x8C, 0xC8, 0x4B));
    c.p.setPen(Qt::NoPen);
    QPainterPath head;
    head.moveTo(12, 20);
    head.arcTo(QRectF(12, 9, 16, 20), 180, -180);
    head.closeSubpath();
    c.p.drawPath(head);
    c.p.setPen(line(QColor(0x8C, 0xC8, 0x4B), 1.3));
    c.p.drawLine(QPointF(15, 9.5), QPointF(13.5, 7));
    c.p.drawLine(QPointF(25, 9.5), QPointF(26.5, 7));
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(QColor(0x36, 0x38, 0x40));
    c.p.drawEllipse(QRectF(16, 13.5, 2.2, 2.2));
    c.p.drawEllipse(QRectF(21.8, 13.5, 2.2, 2.2));
    c.p.setPen(kWhite);
    c.p.setFont(cjk(13, true));
    c.p.drawText(QRectF(33, 0, 72, 30), Qt::AlignCenter, QStringLiteral("安卓专版"));
    c.save(QStringLiteral("main_apple2_btn"));
}
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    logo();
    appIcon();
    pageIcons();
    tipPicture(QStringLiteral("tit_phone_tip"), QStringLiteral("设备扫描"));
    tipPicture(QStringLiteral("tit_itunes_tip"), QStringLiteral("iTunes备份"));
    tipPicture(QStringLiteral("tit_his_tip"), QStringLiteral("历史归档"));
    smallIcons();
    siblingButton();
    return 0;
}
