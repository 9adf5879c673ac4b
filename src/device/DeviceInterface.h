#pragma once
// How the device page reaches connected phones: attach and detach events, pairing with
// this computer, lockdown sessions and their values. Devices are named by their UDID.
// The program uses the binding over libimobiledevice and the usbmuxd daemon
// (ImobileDevice.h); tests and test tools give a scripted one.
//
// Threads: the event handler may run on any thread (the real binding calls it on
// libusbmuxd's listener thread). The other calls come from one thread at a time: the
// user-interface thread, or a worker while the user-interface thread waits for it.

#include <QString>
#include <functional>
#include <optional>

struct DeviceEvent {
    enum Kind { Attached = 1, Detached = 2, Other = 3 };
    QString udid;
    int kind = Other;
    int interfaceType = 0;   // 1: USB; 2: network; 0: unknown. Only USB devices are handled.
};

// Results of the device calls: 0 is success.
enum DeviceResult : int {
    DeviceOk = 0,
    DeviceFailed = 1,            // any other failure
    DeviceNotFound = 2,          // the device is gone (or never was)
    DeviceLocked = 3,            // the phone is locked with its passcode: unlock and retry
    DevicePairingPending = 4,    // the trust question is on the phone's screen
    DevicePairingDenied = 5,     // the user answered "don't trust": ask again after replugging
    DeviceNotPaired = 6,         // no valid pairing with this computer
    DeviceDaemonUnreachable = 7, // the usbmuxd daemon does not answer
};

// The state of the multiplexing daemon that every device call goes through.
enum class DaemonState {
    Ready,
    NotInstalled,   // no usbmuxd on this computer
    NotRunning,     // installed, but it does not answer (it starts when a phone is plugged in)
};

// What the pairing wait does next with a pairing result.
enum class PairOutcome { Paired, StopAsking, AskAgain };
PairOutcome PairOutcomeOf(int result);

class DeviceInterface
{
public:
    using EventHandler = std::function<void(const DeviceEvent &)>;

    virtual ~DeviceInterface() = default;

    virtual DaemonState probe() = 0;
    // Starts the attach/detach notifications; devices already attached are announced
    // too. DeviceOk or an error. The handler may run on any thread.
    virtual int subscribe(EventHandler handler) = 0;
    virtual void unsubscribe() = 0;

    // Opens a connection to the device's lockdown service.
    virtual int connect(const QString &udid) = 0;
    // Whether this computer holds a pairing record for the device.
    virtual bool isPaired(const QString &udid) = 0;
    virtual int validatePairing(const QString &udid) = 0;
    virtual int startSession(const QString &udid) = 0;
    // Asks the phone to trust this computer (the phone shows the question).
    virtual int pair(const QString &udid) = 0;
    // One lockdown value as text (domain empty: the default domain); nullopt when it
    // cannot be read.
    virtual std::optional<QString> copyValue(const QString &udid, const QString &domain, const QString &key) = 0;
    virtual void stopSession(const QString &udid) = 0;
    virtual void disconnect(const QString &udid) = 0;
};
