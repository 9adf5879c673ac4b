/*
 * Implements DeviceInterface on libimobiledevice and the usbmuxd daemon. The library's attach and
 * detach callbacks go to onDeviceEvent, which passes them to one process-wide handler.
 * ImobileDevice keeps one lockdown connection per UDID in a hash guarded by its own mutex. A
 * caller connects a UDID first, then validates pairing or pairs, starts a session, reads values,
 * and finally stops the session and disconnects; without a stored connection, the other per-device
 * calls except isPaired return DeviceNotFound or nullopt, or do nothing. Library error codes are
 * mapped to DeviceResult values, and PlistValueText turns lockdown values into text.
 */
#include "device/ImobileDevice.h"

#include "common/Log.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <usbmuxd.h>

#include <cstdlib>
#include <cstring>

namespace {
// Client label given to lockdownd_client_new for every connection.
const char *const kLabel = "Vexorin";

// The one subscriber of libimobiledevice's global event callback.
QMutex g_eventLock;
// Empty unless subscribe has set it. It is read and cleared only under g_eventLock, so clearing it
// cannot interleave with a callback that is running.
DeviceInterface::EventHandler g_eventHandler;

// Runs on libimobiledevice's event thread. Events without a UDID are dropped, and event kinds
// other than add and remove arrive as Other.
void onDeviceEvent(const idevice_event_t *event, void *)
{
    if (!event || !event->udid)
        return;
    DeviceEvent e;
    e.udid = QString::fromUtf8(event->udid);
    switch (event->event) {
    case IDEVICE_DEVICE_ADD: e.kind = DeviceEvent::Attached; break;
    case IDEVICE_DEVICE_REMOVE: e.kind = DeviceEvent::Detached; break;
    default: e.kind = DeviceEvent::Other; break;
    }
    // Connections through usbmuxd get 1 and every other connection type gets 2.
    e.interfaceType = event->conn_type == CONNECTION_USBMUXD ? 1 : 2;
    // The handler is called with the lock held, so unsubscribe's clearing waits until a running
    // handler has returned.
    QMutexLocker lock(&g_eventLock);
    if (g_eventHandler)
        g_eventHandler(e);
}

// Looks in the usual sbin directories, which need not be on the PATH, and then along the PATH;
// finding the executable in either place is enough.
bool usbmuxdInstalled()
{
    const QStringList systemDirs{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/sbin")};
    return !QStandardPaths::findExecutable(QStringLiteral("usbmuxd"), systemDirs).isEmpty()
           || !QStandardPaths::findExecutable(QStringLiteral("usbmuxd")).isEmpty();
}

// The host identifier in this computer's pairing record of a device; "" without one.
QByteArray pairRecordHostId(const QByteArray &udid)
{
    // The record buffer is allocated by usbmuxd and released with free() once it has been parsed.
    char *data = nullptr;
    uint32_t size = 0;
    if (usbmuxd_read_pair_record(udid.constData(), &data, &size) != 0 || !data)
        return {};
    plist_t record = nullptr;
    // The eight-byte "bplist00" magic selects the binary parser, and anything else goes to the XML
    // parser. A parse failure leaves record null, so the result is empty.
    if (size > 8 && memcmp(data, "bplist00", 8) == 0)
        plist_from_bin(data, size, &record);
    else
        plist_from_xml(data, size, &record);
    free(data);
    QByteArray hostId;
    // A HostID that is missing or is not a string leaves text null, and assigning null gives an
    // empty QByteArray, which startSession treats as not paired.
    if (plist_t node = record ? plist_dict_get_item(record, "HostID") : nullptr) {
        char *text = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &text);
        hostId = text;
        free(text);
    }
    plist_free(record);
    return hostId;
}

// Connections are keyed by the UTF-8 bytes of the UDID. Each holds the device handle, the lockdown
// client and the current session id.
class ImobileDevice : public DeviceInterface
{
public:
    // Unsubscribing also clears the global handler, so no event reaches a handler after this
    // object is gone; then every open connection is freed.
    ~ImobileDevice() override
    {
        unsubscribe();
        QMutexLocker lock(&m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            close(it.value());
        m_connections.clear();
    }

    // The device list serves only as a reachability test: any non-negative count means Ready,
    // including zero devices. Otherwise, whether a usbmuxd executable can be found decides between
    // NotRunning and NotInstalled.
    DaemonState probe() override
    {
        usbmuxd_device_info_t *list = nullptr;
        const int count = usbmuxd_get_device_list(&list);
        if (count >= 0) {
            usbmuxd_device_list_free(&list);
            return DaemonState::Ready;
        }
        return usbmuxdInstalled() ? DaemonState::NotRunning : DaemonState::NotInstalled;
    }

    // The handler is stored before subscribing so the first event already finds it, and it is
    // cleared again if subscribing fails. A second subscribe replaces the earlier handler.
    int subscribe(EventHandler handler) override
    {
        {
            QMutexLocker lock(&g_eventLock);
            g_eventHandler = std::move(handler);
        }
        const idevice_error_t e = idevice_event_subscribe(onDeviceEvent, nullptr);
        m_subscribed = e == IDEVICE_E_SUCCESS;
        if (!m_subscribed) {
            QMutexLocker lock(&g_eventLock);
            g_eventHandler = nullptr;
        }
        return DeviceResultFromIdevice(e);
    }

    void unsubscribe() override
    {
        if (m_subscribed) {
            idevice_event_unsubscribe(); // waits for the listener thread, which never waits for us
            m_subscribed = false;
        }
        QMutexLocker lock(&g_eventLock);
        g_eventHandler = nullptr;
    }

    // An existing connection for the same UDID is closed first, so reconnecting replaces the
    // handles instead of leaving them open. The device lookup goes through usbmuxd only. A
    // connection is stored only when both the lookup and the lockdown client succeed; a half-built
    // connection is freed before its mapped error is returned.
    int connect(const QString &udid) override
    {
        QMutexLocker lock(&m_lock);
        const QByteArray id = udid.toUtf8();
        if (auto it = m_connections.find(id); it != m_connections.end()) {
            close(it.value());
            m_connections.erase(it);
        }
        Connection c;
        const idevice_error_t e = idevice_new_with_options(&c.device, id.constData(), IDEVICE_LOOKUP_USBMUX);
        if (e != IDEVICE_E_SUCCESS)
            return DeviceResultFromIdevice(e);
        const lockdownd_error_t le = lockdownd_client_new(c.device, &c.client, kLabel);
        if (le != LOCKDOWN_E_SUCCESS) {
            close(c);
            return DeviceResultFromLockdown(le);
        }
        m_connections.insert(id, c);
        return DeviceOk;
    }

    bool isPaired(const QString &udid) override
    {
        char *data = nullptr;
        uint32_t size = 0;
        // Only the presence of a record is checked and its contents are not read; validatePairing
        // is the call that checks the pairing against the device.
        const bool found = usbmuxd_read_pair_record(udid.toUtf8().constData(), &data, &size) == 0 && data;
        free(data);
        return found;
    }

    int validatePairing(const QString &udid) override
    {
        QMutexLocker lock(&m_lock);
        Connection *c = find(udid);
        if (!c)
            return DeviceNotFound;
        return DeviceResultFromLockdown(lockdownd_validate_pair(c->client, nullptr));
    }

    int startSession(const QString &udid) override
    {
        QMutexLocker lock(&m_lock);
        Connection *c = find(udid);
        if (!c)
            return DeviceNotFound;
        // The session uses the HostID from this computer's pair record. Without one, the result is
        // DeviceNotPaired and lockdownd is not contacted.
        const QByteArray hostId = pairRecordHostId(udid.toUtf8());
        if (hostId.isEmpty())
            return DeviceNotPaired;
        char *session = nullptr;
        const lockdownd_error_t e = lockdownd_start_session(c->client, hostId.constData(), &session, nullptr);
        // The session id is copied for stopSession, and the library's string is freed on both
        // paths.
        if (e == LOCKDOWN_E_SUCCESS)
            c->session = session;
        free(session);
        return DeviceResultFromLockdown(e);
    }

    int pair(const QString &udid) override
    {
        QMutexLocker lock(&m_lock);
        Connection *c = find(udid);
        if (!c) {
            // connect takes the same non-recursive mutex, so the lock has to be released first.
            // After relocking, the connection is looked up again because another thread may have
            // removed it in the gap.
            lock.unlock();
            if (const int r = connect(udid); r != DeviceOk)
                return r;
            lock.relock();
            c = find(udid);
            if (!c)
                return DeviceNotFound;
        }
        return DeviceResultFromLockdown(lockdownd_pair(c->client, nullptr));
    }

    std::optional<QString> copyValue(const QString &udid, const QString &domain, const QString &key) override
    {
        QMutexLocker lock(&m_lock);
        Connection *c = find(udid);
        if (!c)
            return std::nullopt;
        const QByteArray d = domain.toUtf8(), k = key.toUtf8();
        plist_t node = nullptr;
        // An empty domain is passed as null, so the key is read without a domain.
        if (lockdownd_get_value(c->client, domain.isEmpty() ? nullptr : d.constData(), k.constData(), &node)
            != LOCKDOWN_E_SUCCESS) {
            plist_free(node);
            return std::nullopt;
        }
        // Value types that have no text give nullopt, just as a failed read does.
        std::optional<QString> text = PlistValueText(node);
        plist_free(node);
        return text;
    }

    void stopSession(const QString &udid) override
    {
        QMutexLocker lock(&m_lock);
        Connection *c = find(udid);
        // Only a recorded session is stopped, so a repeated call, or a call after a failed
        // startSession, does nothing.
        if (c && !c->session.isEmpty()) {
            lockdownd_stop_session(c->client, c->session.constData());
            c->session.clear();
        }
    }

    void disconnect(const QString &udid) override
    {
        QMutexLocker lock(&m_lock);
        if (auto it = m_connections.find(udid.toUtf8()); it != m_connections.end()) {
            close(it.value());
            m_connections.erase(it);
        }
    }

private:
    struct Connection {
        idevice_t device = nullptr;
        lockdownd_client_t client = nullptr;
        QByteArray session;
    };

    // The pointer points into the hash and stays valid only while m_lock is held and nothing is
    // inserted or erased.
    Connection *find(const QString &udid)
    {
        auto it = m_connections.find(udid.toUtf8());
        return it == m_connections.end() ? nullptr : &it.value();
    }

    static void close(Connection &c)
    {
        if (c.client)
            lockdownd_client_free(c.client); // also ends a running session
        if (c.device)
            idevice_free(c.device);
        // Resetting to a default Connection nulls the handles, so closing the same value again
        // frees nothing.
        c = Connection();
    }

    QMutex m_lock;
    QHash<QByteArray, Connection> m_connections;
    bool m_subscribed = false;
};
} // namespace

std::unique_ptr<DeviceInterface> CreateImobileDevice()
{
    return std::make_unique<ImobileDevice>();
}

// All host-id and pair-record errors become DeviceNotPaired, which leads the page to ask for trust
// again. A mux error means the device is gone, and every code not listed becomes DeviceFailed.
int DeviceResultFromLockdown(int e)
{
    switch (e) {
    case LOCKDOWN_E_SUCCESS:
        return DeviceOk;
    case LOCKDOWN_E_PASSWORD_PROTECTED:
        return DeviceLocked;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
        return DevicePairingPending;
    case LOCKDOWN_E_USER_DENIED_PAIRING:
        return DevicePairingDenied;
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_MISSING_HOST_ID:
    case LOCKDOWN_E_MISSING_PAIR_RECORD:
    case LOCKDOWN_E_INVALID_PAIR_RECORD:
    case LOCKDOWN_E_PAIRING_FAILED:
        return DeviceNotPaired;
    case LOCKDOWN_E_MUX_ERROR:
        return DeviceNotFound;
    default:
        return DeviceFailed;
    }
}

int DeviceResultFromIdevice(int e)
{
    switch (e) {
    case IDEVICE_E_SUCCESS:
        return DeviceOk;
    case IDEVICE_E_NO_DEVICE:
        return DeviceNotFound;
    default:
        return DeviceFailed;
    }
}

// Unsigned integers print in full decimal, for example 17179869184. Reals use QString::number's
// default format, so 2.5 gives "2.5". A string node without a value gives "".
std::optional<QString> PlistValueText(plist_t node)
{
    if (!node)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        const QString value = QString::fromUtf8(text ? text : "");
        free(text);
        return value;
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b ? QStringLiteral("true") : QStringLiteral("false");
    }
    case PLIST_UINT: {
        uint64_t n = 0;
        plist_get_uint_val(node, &n);
        return QString::number(n);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QString::number(d);
    }
    default:
        return std::nullopt;
    }
}
