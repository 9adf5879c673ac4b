#pragma once
// Keeps the computer from going to sleep while long work runs: a D-Bus inhibit request
// to the desktop's power management (freedesktop PowerManagement, else the GNOME session
// manager) on the session bus. Where there is no session bus or no such service, it does
// nothing. Calls are asynchronous and never block the caller. User-interface thread.

#include <QObject>

class SleepInhibitor : public QObject
{
    Q_OBJECT
public:
    explicit SleepInhibitor(QObject *parent = nullptr);
    ~SleepInhibitor() override;

    // Asks for the system to stay awake; repeated calls while held or pending do nothing.
    void requestBusy();
    // Gives the request back (also when it is still pending).
    void requestIdle();
    bool isHeld() const { return m_state == State::Held; }

private:
    enum class State { Idle, Pending, Held };
    enum class Service { None, PowerManagement, GnomeSession };
    void ask(Service service);
    void release();

    State m_state = State::Idle;
    bool m_wantBusy = false;
    Service m_service = Service::None;
    quint32 m_cookie = 0;
};
