#pragma once
// A scripted stand-in for the device interface: phones that a test (or the device page
// tour) plugs in and out, pairs and describes. The page makes a new interface each time
// it initialises device access, so every ScriptedDevice made by one factory shares one
// ScriptedPhones script.

#include "device/DeviceInterface.h"

#include <QMap>
#include <QMutex>
#include <QStringList>
#include <functional>
#include <memory>

struct ScriptedPhone {
    bool paired = true;          // this computer holds a pairing record
    int connectResult = DeviceOk;
    int validateResult = DeviceOk;
    int sessionResult = DeviceOk;
    QList<int> pairResults;      // one per pairing attempt; DevicePairingPending when used up
    QMap<QString, QString> values; // lockdown keys that can be read
};

struct ScriptedPhones {
    QMutex lock;
    DaemonState daemon = DaemonState::Ready;
    int subscribeResult = DeviceOk;
    QMap<QString, ScriptedPhone> phones;
    QStringList calls;                          // "connect(U)", "pair(U)", ... in order
    DeviceInterface::EventHandler handler;
    std::function<void(const QString &udid)> duringPair; // runs inside pair(), on its thread

    void record(const QString &call)
    {
        QMutexLocker l(&lock);
        calls.append(call);
    }
    QStringList snapshot()
    {
        QMutexLocker l(&lock);
        return calls;
    }
    QStringList takeCalls()
    {
        QMutexLocker l(&lock);
        QStringList c = calls;
        calls.clear();
        return c;
    }
    // Plays the library's notification (from the calling thread).
    void notify(const QString &udid, int kind, int interfaceType = 1)
    {
        DeviceInterface::EventHandler h;
        {
            QMutexLocker l(&lock);
            h = handler;
        }
        if (h)
            h(DeviceEvent{udid, kind, interfaceType});
    }
    void attach(const QString &udid, int interfaceType = 1) { notify(udid, DeviceEvent::Attached, interfaceType); }
    void detach(const QString &udid) { notify(udid, DeviceEvent::Detached); }
};

class ScriptedDevice : public DeviceInterface
{
public:
    explicit ScriptedDevice(std::shared_ptr<ScriptedPhones> script) : m_s(std::move(script)) {}

    static std::function<std::unique_ptr<DeviceInterface>()> factory(std::shared_ptr<ScriptedPhones> script)
    {
        return [script] { return std::make_unique<ScriptedDevice>(script); };
    }

    DaemonState probe() override
    {
        QMutexLocker l(&m_s->lock);
        return m_s->daemon;
    }
    int subscribe(EventHandler handler) override
    {
        m_s->record(QStringLiteral("subscribe"));
        QMutexLocker l(&m_s->lock);
        if (m_s->subscribeResult == DeviceOk)
            m_s->handler = std::move(handler);
        return m_s->subscribeResult;
    }
    void unsubscribe() override
    {
        m_s->record(QStringLiteral("unsubscribe"));
        QMutexLocker l(&m_s->lock);
        m_s->handler = nullptr;
    }
    int connect(const QString &udid) override { return result(QStringLiteral("connect"), udid, &ScriptedPhone::connectResult); }
    bool isPaired(const QString &udid) override
    {
        QMutexLocker l(&m_s->lock);
        return m_s->phones.value(udid).paired;
    }
    int validatePairing(const QString &udid) override
    {
        return result(QStringLiteral("validate"), udid, &ScriptedPhone::validateResult);
    }
    int startSession(const QString &udid) override
    {
        return result(QStringLiteral("startSession"), udid, &ScriptedPhone::sessionResult);
    }
    int pair(const QString &udid) override
    {
        m_s->record(QStringLiteral("pair(%1)").arg(udid));
        std::function<void(const QString &)> during;
        {
            QMutexLocker l(&m_s->lock);
            during = m_s->duringPair;
        }
        if (during)
            during(udid);
        QMutexLocker l(&m_s->lock);
        if (!m_s->phones.contains(udid))
            return DeviceNotFound;
        ScriptedPhone &p = m_s->phones[udid];
        const int r = p.pairResults.isEmpty() ? DevicePairingPending : p.pairResults.takeFirst();
        if (r == DeviceOk) { // a fresh pairing record, which the phone accepts
            p.paired = true;
            p.validateResult = DeviceOk;
        }
        return r;
    }
    std::optional<QString> copyValue(const QString &udid, const QString &, const QString &key) override
    {
        QMutexLocker l(&m_s->lock);
        const ScriptedPhone p = m_s->phones.value(udid);
        if (!p.values.contains(key))
            return std::nullopt;
        return p.values.value(key);
    }
    void stopSession(const QString &udid) override { m_s->record(QStringLiteral("stopSession(%1)").arg(udid)); }
    void disconnect(const QString &udid) override { m_s->record(QStringLiteral("disconnect(%1)").arg(udid)); }

private:
    int result(const QString &name, const QString &udid, int ScriptedPhone::*field)
    {
        m_s->record(name + QLatin1Char('(') + udid + QLatin1Char(')'));
        QMutexLocker l(&m_s->lock);
        if (!m_s->phones.contains(udid))
            return DeviceNotFound;
        return m_s->phones.value(udid).*field;
    }

    std::shared_ptr<ScriptedPhones> m_s;
};
