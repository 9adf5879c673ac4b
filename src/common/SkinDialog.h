#pragma once
// A frameless dialog with the program's own title strip: a caption (or a picture drawn
// across the strip), a close button, and dragging by the strip. The content goes into
// body(), below the strip. The small windows of the shell (update, about, diagnostics,
// device support) are built on it. User-interface thread only.

#include <QDialog>
#include <QPixmap>
#include <QPointer>

class QLabel;
class QPushButton;

class SkinDialog : public QDialog
{
    Q_OBJECT
public:
    // titleColor: background of the strip (also behind a picture narrower than the strip).
    SkinDialog(QWidget *owner, int titleHeight, const QColor &titleColor);

    QWidget *titleBar() const { return m_titleBar; }
    QLabel *caption() const { return m_caption; }
    QPushButton *closeButton() const { return m_close; }
    QWidget *body() const { return m_body; }
    int titleHeight() const;

    // A picture filling the strip (the caption stays on top of it).
    void setTitlePicture(const QPixmap &picture);
    const QPixmap &titlePicture() const { return m_picture; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_titleBar;
    QLabel *m_picturePanel;
    QLabel *m_caption;
    QPushButton *m_close;
    QWidget *m_body;
    QPixmap m_picture;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

// One window per class: the open window held in open comes to the front (true), or there
// is none (false) and the caller makes one.
template <class Window>
bool RaiseOpenWindow(const QPointer<Window> &open)
{
    if (!open)
        return false;
    open->raise();
    open->activateWindow();
    return true;
}
