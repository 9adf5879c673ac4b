#pragma once
// Tells when the window system turns the keyboard focus to one of this program's windows:
// the user turned to it (a window manager's task bar or pager) or a program asked for it.
// While a pop-up of ours holds the keyboard, Qt does not say so on X11 (the xcb platform):
// the focus that a window under a modal window gets is handed on to the modal window
// without a word (and is lost without a window manager), and a window manager that turns
// to such a window gives the focus to its modal window, which had it already, so that
// nothing changes in Qt. This reads the X server's notes instead: the focus moving into a
// window, and the window manager's request that a window take the focus (WM_TAKE_FOCUS).
// Only the xcb platform has such notes; elsewhere the watch never reports.
//
// Threads: user-interface thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>

class QWindow;

namespace platform {

class FocusWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    // Watches from creation until destroyed (needs the application object). Each time the
    // focus turns to a window of ours, `focusGiven` is called with that window's
    // top-level window (nullptr when it is none of Qt's), after the window system's event
    // has been handled (so it may close windows). Not reported: the notes of a keyboard
    // grab starting or ending (a pop-up opening or closing) and those sent only because
    // the pointer is over a window.
    explicit FocusWatch(std::function<void(QWindow *topLevel)> focusGiven, QObject *parent = nullptr);
    ~FocusWatch() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<void(QWindow *)> m_focusGiven;
    quint32 m_protocols = 0;   // the X atoms WM_PROTOCOLS and WM_TAKE_FOCUS
    quint32 m_takeFocus = 0;
};

} // namespace platform
