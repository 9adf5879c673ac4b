/*
 * Reads a connected phone's lockdown values into a TDeviceDetailInfo and renders that record for
 * the device page. DeviceInfoKeys pairs each lockdown key with a member pointer of the record.
 * GetDeviceDetailInfo walks those pairs and calls GetAMDeviceCopyValue once per key.
 * DeviceInfoRows then turns the record into HTML fragments, and DeviceProductLine turns it into a
 * log line. PairOutcomeOf tells the pairing wait what to do with a pairing result.
 */
#include "device/DeviceInfo.h"

#include "common/TextUtils.h"

// Only DeviceOk counts as paired and only a denial stops the asking. Every other result, such as
// pending, locked or not found, leads to asking again.
PairOutcome PairOutcomeOf(int result)
{
    if (result == DeviceOk)
        return PairOutcome::Paired;
    if (result == DevicePairingDenied)
        return PairOutcome::StopAsking;
    return PairOutcome::AskAgain;
}

const std::array<DeviceInfoKey, 20> &DeviceInfoKeys()
{
    using I = TDeviceDetailInfo;
    // This function-local static is built once, on the first call. IMSI and SIMStatus have no key
    // here, so GetDeviceDetailInfo leaves them empty.
    static const std::array<DeviceInfoKey, 20> keys{{
        {"DeviceName", &I::DeviceName},
        {"ProductVersion", &I::ProductVersion},
        {"SerialNumber", &I::SerialNumber},
        {"DeviceClass", &I::DeviceClass},
        {"ProductType", &I::ProductType},
        {"UniqueDeviceID", &I::UDID},
        {"ActivationState", &I::ActivationState},
        {"BasebandVersion", &I::BasebandVersion},
        {"BuildVersion", &I::BuildVersion},
        {"FirmwareVersion", &I::FirmwareVersion},
        {"InternationalMobileEquipmentIdentity", &I::IMEI},
        {"IntegratedCircuitCardIdentity", &I::ICCID},
        {"ModelNumber", &I::ModelNumber},
        {"PhoneNumber", &I::PhoneNumber},
        {"WiFiAddress", &I::WifiAddr},
        {"BluetoothAddress", &I::BluetoothAddr},
        {"RegionInfo", &I::RegionInfo},
        {"CPUArchitecture", &I::CPU},
        {"HardwareModel", &I::HardwareModel},
        {"MLBSerialNumber", &I::MLBSerialNumber},
    }};
    return keys;
}

QString GetAMDeviceCopyValue(DeviceInterface &device, const QString &udid, const QString &domain, const QString &key)
{
    // A value the phone cannot give reads as kNoValue, so each of the 20 fields is filled with
    // either the value or the placeholder.
    return device.copyValue(udid, domain, key).value_or(kNoValue);
}

TDeviceDetailInfo GetDeviceDetailInfo(DeviceInterface &device, const QString &udid)
{
    TDeviceDetailInfo info;
    // The member pointer picks which field this key writes. An empty domain means the default
    // lockdown domain.
    for (const DeviceInfoKey &k : DeviceInfoKeys())
        info.*k.field = GetAMDeviceCopyValue(device, udid, QString(), QString::fromLatin1(k.key));
    return info;
}

QStringList DeviceInfoRows(const TDeviceDetailInfo &info)
{
    // The label is inserted raw because it is fixed markup holding &nbsp; padding. Only the device
    // value goes through HtmlEncode.
    const auto row = [](const QString &label, const QString &value) {
        return QStringLiteral("<div class=\"ui own message\"><p><span class=\"specf\">") + label
               + QStringLiteral("</span>") + HtmlEncode(value) + QStringLiteral("</p></div>");
    };
    // Joins two values as "a(b)". When neither can be read, this gives "无(无)".
    const auto pair = [](const QString &a, const QString &b) { return a + QLatin1Char('(') + b + QLatin1Char(')'); };
    // This makes 13 row() entries, then the UDID row with its own style (14 information rows),
    // then the spacer and the button bar. The buttons' alert texts "testdevice<zvsp>0" and
    // "ba<zvsp>9" are command texts for ParseDeviceCommand. ModelNumber and RegionInfo are joined
    // with no separator.
    QStringList rows{
        row(QStringLiteral("&nbsp;SIM卡号："), info.PhoneNumber),
        row(QStringLiteral("系统版本："), pair(info.ProductVersion, info.BuildVersion)),
        row(QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;序列号："), info.SerialNumber),
        row(QStringLiteral("设备类型："), pair(info.DeviceClass, info.ProductType)),
        row(QStringLiteral("设备型号："), info.ModelNumber + info.RegionInfo),
        row(QStringLiteral("CPU架构："), info.CPU),
        row(QStringLiteral("硬件型号："), info.HardwareModel),
        row(QStringLiteral("MLB序列号："), info.MLBSerialNumber),
        row(QStringLiteral("基带版本："), info.BasebandVersion),
        row(QStringLiteral("固件版本："), info.FirmwareVersion),
        row(QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;IMEI："), info.IMEI),
        row(QStringLiteral("WIFI地址："), info.WifiAddr),
        row(QStringLiteral("蓝牙地址："), info.BluetoothAddr),
        QStringLiteral("<div class=\"ui own message\" style=\"margin-left:0px;padding-left:8px;overflow: hidden;\">"
                       "<p><span class=\"specf\" >UDID:</span>")
            + HtmlEncode(info.UDID) + QStringLiteral("</p></div>"),
        QStringLiteral("<div style=\"height:42px;\"></div>"),
        QStringLiteral("<div class=\"bottom\" ><div class=\"ui buttons\">"
                       "<button class=\"ui pink button\" style=\"width:162px;letter-spacing:1px;background-color: #95A5A6;"
                       "font-size:14px\" onclick=\"alert('testdevice<zvsp>0')\">数据安全</button>"
                       "<div class=\"or\"></div>"
                       "<button class=\"ui blue button\" style=\"width:162px;letter-spacing:1px;background-color: #3498DB;"
                       "font-size:14px\" onclick=\"alert('ba<zvsp>9')\">开始扫描</button></div></div>"),
    };
    return rows;
}

QString DeviceProductLine(const TDeviceDetailInfo &info)
{
    // For example, version "a", build "b", class "c" and type "d" give "Product:a(b) Type:c(d)".
    return QStringLiteral("Product:") + info.ProductVersion + QLatin1Char('(') + info.BuildVersion
           + QStringLiteral(") Type:") + info.DeviceClass + QLatin1Char('(') + info.ProductType + QLatin1Char(')');
}
