/*
 * Tracks one inhibit request through Idle, Pending and Held: requestBusy asks PowerManagement, a
 * failed reply falls back to the GNOME session manager, and the cookie of a successful reply is
 * later passed to the matching uninhibit call. m_wantBusy holds the caller's latest wish, so a
 * change made while a reply is pending is applied when it arrives. Without QtDBus every step just
 * returns to Idle.
 */
#include "platform/SleepInhibitor.h"

#ifdef ZV_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace {
const QString kApp = QStringLiteral("Vexorin");
const QString kReason = QStringLiteral("正在扫描、恢复或导出数据");
}

SleepInhibitor::SleepInhibitor(QObject *parent)
    : QObject(parent)
{
}

SleepInhibitor::~SleepInhibitor()
{
    requestIdle();
}

void SleepInhibitor::requestBusy()
{
    // Recorded even while Pending or Held, so a pending reply knows the request still stands; only
    // from Idle is a new call sent.
    m_wantBusy = true;
    if (m_state == State::Idle)
        ask(Service::PowerManagement);
}

void SleepInhibitor::requestIdle()
{
    // A pending call is not cancelled; its reply handler sees m_wantBusy false and releases at
    // once.
    m_wantBusy = false;
    if (m_state == State::Held)
        release();
}

#ifdef ZV_HAVE_QTDBUS
void SleepInhibitor::ask(Service service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No session bus: the state returns to Idle and no fallback is tried.
    if (!bus.isConnected()) {
        m_state = State::Idle;
        return;
    }
    QDBusMessage call;
    if (service == Service::PowerManagement) {
        call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PowerManagement"),
                                              QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                                              QStringLiteral("org.freedesktop.PowerManagement.Inhibit"),
                                              QStringLiteral("Inhibit"));
        call << kApp << kReason;
    } else {
        call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.SessionManager"),
                                              QStringLiteral("/org/gnome/SessionManager"),
                                              QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Inhibit"));
        // toplevel window id 0, flags 4: suspending the session
        call << kApp << quint32(0) << kReason << quint32(4);
    }
    m_state = State::Pending;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, service](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            m_state = State::Idle;
            // Only a PowerManagement failure falls back, and only while still wanted; a GNOME
            // failure leaves the state Idle.
            if (service == Service::PowerManagement && m_wantBusy)
                ask(Service::GnomeSession);
            return;
        }
        m_state = State::Held;
        m_service = service;
        // The cookie is the only argument of the later uninhibit call.
        m_cookie = reply.value();
        if (!m_wantBusy)
            release(); // given back while the request was on its way
    });
}

void SleepInhibitor::release()
{
    QDBusMessage call;
    // The uninhibit goes to the service that granted the cookie, as recorded in m_service.
    if (m_service == Service::PowerManagement) {
        call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PowerManagement"),
                                              QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                                              QStringLiteral("org.freedesktop.PowerManagement.Inhibit"),
                                              QStringLiteral("UnInhibit"));
    } else {
        call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.SessionManager"),
                                              QStringLiteral("/org/gnome/SessionManager"),
                                              QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit"));
    }
    call << m_cookie;
    // The reply is not awaited; the state becomes Idle whatever the service answers.
    QDBusConnection::sessionBus().asyncCall(call, 5000);
    m_state = State::Idle;
    m_service = Service::None;
}
#else
void SleepInhibitor::ask(Service)
{
    m_state = State::Idle;
}

void SleepInhibitor::release()
{
    m_state = State::Idle;
}
#endif
