#pragma once
// The device information that the device page reads from a connected phone and the rows
// it shows of it. No widgets: the page calls these.

#include "device/DeviceInterface.h"

#include <QString>
#include <QStringList>
#include <array>

// The device information record (22 fields; IMSI and SIMStatus are never read).
struct TDeviceDetailInfo {
    QString DeviceName, DeviceClass, ProductType, ProductVersion, SerialNumber, ActivationState, BasebandVersion,
        BuildVersion, FirmwareVersion, IMEI, ICCID, IMSI, ModelNumber, PhoneNumber, SIMStatus, UDID, WifiAddr,
        BluetoothAddr, RegionInfo, CPU, HardwareModel, MLBSerialNumber;
};

// What a value reads as when the phone cannot give it.
inline const QString kNoValue = QStringLiteral("无");

// One lockdown key (default domain) and the field it fills.
struct DeviceInfoKey {
    const char *key;
    QString TDeviceDetailInfo::*field;
};
// The 20 keys, in the order they are read.
const std::array<DeviceInfoKey, 20> &DeviceInfoKeys();

// One lockdown value of the device as text; kNoValue when it cannot be read.
QString GetAMDeviceCopyValue(DeviceInterface &device, const QString &udid, const QString &domain, const QString &key);
// Reads the 20 keys into a record.
TDeviceDetailInfo GetDeviceDetailInfo(DeviceInterface &device, const QString &udid);

// The page fragments for addlist(), in order: the 14 information rows, the spacer and the
// button bar. Device values are HTML-escaped: they are text, never markup.
QStringList DeviceInfoRows(const TDeviceDetailInfo &info);

// The log line of an opened device: "Product:<version>(<build>) Type:<class>(<type>)".
QString DeviceProductLine(const TDeviceDetailInfo &info);
