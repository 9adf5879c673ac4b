#pragma once
// Moving a frameless window by a press on its title strip: the window system moves it
// where it can (QWindow::startSystemMove), else the window follows the mouse while the
// left button is held. The message boxes and the notice window use it. User-interface
// thread only.

#include <QPoint>

class QMouseEvent;
class QWidget;

class TitleDrag
{
public:
    // A press on window: true when it starts a move (the left button within the window's
    // top stripHeight pixels); the window handles other presses itself.
    bool press(QWidget *window, QMouseEvent *e, int stripHeight);
    // A move over window: true when the window followed the mouse.
    bool move(QWidget *window, QMouseEvent *e);

private:
    QPoint m_offset;   // from the window's top left corner to the press; null: no drag
};
