#pragma once
// The device page's commands: texts whose fields are separated by "<zvsp>" (from the
// page's buttons and from the busy window), or commands built directly by the backup
// password dialog, whose passwords never pass through a joined text (a password holding
// "<zvsp>" would otherwise spill into the next field). No widgets.

#include <QString>
#include <QStringList>

// Command names, in their fixed order.
enum class THeadc { no, ba, bq, url, offencry, onencry, testdevice, onencry_show, changepsw, noconcent, unknown };

struct DeviceCommand {
    THeadc head = THeadc::unknown;
    QStringList args;
};

// A command text split at "<zvsp>": the first field names the command (unknown names
// give THeadc::unknown), the rest are its arguments.
DeviceCommand ParseDeviceCommand(const QString &text);
QString DeviceCommandName(THeadc head);

// Whether a command needs a connected device, and its busy-window kind (0: none).
bool NeedsDevice(THeadc head);
int CommandBusyKind(THeadc head);

// The error text of a failed helper start (results of 32 or less; "" for the others).
QString RunMobileBackupErrorText(int result);

// The shortest new backup password (set or change).
inline constexpr int kMinNewPasswordLength = 6;
