#pragma once
// Painted controls of the export window. The style pictures are drawn from the
// colours of their style sheet "G_<n>.css" in the export assets (the page, header,
// accent and bubble colours of its ":root" block), so each picture shows what the
// pages will look like. User-interface thread only.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

// The colours of one style sheet; a colour the sheet lacks keeps its default.
struct ExportStyleColors
{
    QColor page = QColor(0xf5, 0xf5, 0xf5);
    QColor head = QColor(0x3a, 0x4a, 0x5c);
    QColor accent = QColor(0x2b, 0x7b, 0xd6);
    QColor mine = QColor(0xa6, 0xe8, 0x60);
    QColor theirs = Qt::white;
};
// Reads "--page", "--head", "--accent", "--mine" and "--theirs" (as #rrggbb) from a
// style sheet's text.
ExportStyleColors ParseExportStyleColors(const QString &css);

// One style choice (98 x 58, hand cursor). Tag is the style number; a left click
// emits clicked().
class ExportStylePicture : public QWidget
{
    Q_OBJECT
public:
    ExportStylePicture(int tag, const ExportStyleColors &colors, QWidget *parent = nullptr);

    int Tag = 0;

signals:
    void clicked(ExportStylePicture *picture);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ExportStyleColors m_colors;
};

// The frame drawn around the chosen style picture (102 x 62).
class ExportStyleFrame : public QWidget
{
public:
    explicit ExportStyleFrame(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// An on/off switch (a checkable button painted as a pill with a knob; blue when on).
class ExportSwitch : public QAbstractButton
{
public:
    explicit ExportSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
