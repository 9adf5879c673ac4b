/*
 * Drags a window by a strip at its top: press hands the drag to the system when it can, else
 * stores the cursor's offset, which move then keeps while the left button stays down.
 */
#include "common/TitleDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

bool TitleDrag::press(QWidget *window, QMouseEvent *e, int stripHeight)
{
    // A null offset makes move ignore later events, so a rejected press or a system move leaves
    // the window alone.
    m_offset = QPoint();
    if (e->button() != Qt::LeftButton || e->position().y() >= stripHeight)
        return false;
    if (window->windowHandle() && window->windowHandle()->startSystemMove())
        return true;
    m_offset = e->globalPosition().toPoint() - window->frameGeometry().topLeft();
    return true;
}

bool TitleDrag::move(QWidget *window, QMouseEvent *e)
{
    if (!(e->buttons() & Qt::LeftButton) || m_offset.isNull())
        return false;
    window->move(e->globalPosition().toPoint() - m_offset);
    return true;
}
