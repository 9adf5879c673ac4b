#pragma once
// The device binding over libimobiledevice and the usbmuxd daemon: the real
// DeviceInterface. Every call goes through the daemon's socket; when the daemon does
// not answer, probe() says so and the device page tells the user what to do.
//
// Threads: as DeviceInterface. One lock guards the open connections, so a call from a
// worker (pairing) and one from the user-interface thread never use a connection at the
// same time.

#include "device/DeviceInterface.h"

#include <plist/plist.h>

#include <memory>

// The binding the program uses.
std::unique_ptr<DeviceInterface> CreateImobileDevice();

// The library's lockdown and device error codes as DeviceResult values.
int DeviceResultFromLockdown(int lockdownError);
int DeviceResultFromIdevice(int ideviceError);

// A lockdown value as text: strings as they are (UTF-8), numbers in decimal, booleans as
// "true" / "false"; nullopt for a missing node and for data, dates, arrays and
// dictionaries, which the device page has no text for.
std::optional<QString> PlistValueText(plist_t node);
