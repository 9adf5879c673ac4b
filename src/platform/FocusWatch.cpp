#include "platform/FocusWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

namespace {

// The top-level window of the Qt window whose X window is `id`; nullptr when none is.
QWindow *topLevelOf(WId id)
{
    for (QWindow *w : QGuiApplication::allWindows()) {
        if (!w->handle() || w->winId() != id)
            continue;
        while (QWindow *up = w->parent())
            w = up;
        return w;
    }
    return nullptr;
}

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, false, quint16(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

} // namespace

FocusWatch::FocusWatch(std::function<void(QWindow *)> focusGiven, QObject *parent)
    : QObject(parent)
    , m_focusGiven(std::move(focusGiven))
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;   // not on X11: nothing to watch
    m_protocols = atomNamed(x11->connection(), "WM_PROTOCOLS");
    m_takeFocus = atomNamed(x11->connection(), "WM_TAKE_FOCUS");
    QCoreApplication::instance()->installNativeEventFilter(this);
}

FocusWatch::~FocusWatch()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool FocusWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    xcb_window_t window = XCB_WINDOW_NONE;
    switch (event->response_type & ~0x80) {
    case XCB_FOCUS_IN: {
        const auto *focus = reinterpret_cast<const xcb_focus_in_event_t *>(event);
        // A grab starting or ending moves the focus only in name (a pop-up's own grab);
        // while a grab is held, a real move arrives "while grabbed". Notes sent only
        // because the pointer is over a window say nothing of the focus.
        const bool moved = focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
        if (moved && focus->detail != XCB_NOTIFY_DETAIL_POINTER && focus->detail != XCB_NOTIFY_DETAIL_POINTER_ROOT
            && focus->detail != XCB_NOTIFY_DETAIL_NONE)
            window = focus->event;
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        // The window manager gives the window the focus (ICCCM's WM_TAKE_FOCUS). It sends
        // this also when it turns to a window that already has the X focus: a window that a
        // modal one blocks is activated as its modal window, which had the focus already.
        const auto *note = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (note->format == 32 && note->type == m_protocols && note->data.data32[0] == m_takeFocus)
            window = note->window;
        break;
    }
    default:
        break;
    }
    if (window == XCB_WINDOW_NONE)
        return false;
    // Reported once Qt has handled the event: the receiver may close windows.
    QMetaObject::invokeMethod(
        this, [this, window] { m_focusGiven(topLevelOf(window)); }, Qt::QueuedConnection);
    return false;
}

} // namespace platform
