/*
 * Looks up the device commands in one table, kCommands, that gives each command its name, whether
 * it needs a connected device and its busy-window kind. ParseDeviceCommand, DeviceCommandName,
 * NeedsDevice and CommandBusyKind all scan this table, so a new THeadc value needs a row here too.
 * RunMobileBackupErrorText turns a result code into its error text.
 */
#include "device/DeviceCommands.h"

#include "common/BusyReports.h"

namespace {
// One row of kCommands; name is the text that ParseDeviceCommand matches and DeviceCommandName
// returns.
struct CommandInfo {
    THeadc head;
    const char *name;
    bool needsDevice;
    int busyKind;
};
// name, needs a connected device, busy kind
constexpr CommandInfo kCommands[] = {
    {THeadc::no, "no", false, 0},
    {THeadc::ba, "ba", true, 1},
    {THeadc::bq, "bq", false, 0},
    {THeadc::url, "url", false, 0},
    {THeadc::offencry, "offencry", true, 14},
    {THeadc::onencry, "onencry", true, 0},
    {THeadc::testdevice, "testdevice", true, 16},
    {THeadc::onencry_show, "onencry_show", true, 15},
    {THeadc::changepsw, "changepsw", true, 17},
    {THeadc::noconcent, "noconcent", false, 0},
};

// Scans the table for head. THeadc::unknown has no row, so it gets nullptr, and the callers below
// then give "", false or 0.
const CommandInfo *info(THeadc head)
{
    for (const CommandInfo &c : kCommands) {
        if (c.head == head)
            return &c;
    }
    return nullptr;
}
}

DeviceCommand ParseDeviceCommand(const QString &text)
{
    // Splitting never yields an empty list, so takeFirst is safe. Empty text gives the name ""
    // (which is unknown) and no arguments, and "ba<zvsp>9" gives head ba with args ["9"].
    QStringList fields = text.split(kZvsp);
    DeviceCommand c;
    const QString name = fields.takeFirst();
    // The loop does not break. The names are distinct, so at most one row matches, and a name that
    // matches none leaves head unknown.
    for (const CommandInfo &k : kCommands) {
        if (name == QLatin1String(k.name))
            c.head = k.head;
    }
    c.args = fields;
    return c;
}

QString DeviceCommandName(THeadc head)
{
    const CommandInfo *c = info(head);
    return c ? QString::fromLatin1(c->name) : QString();
}

bool NeedsDevice(THeadc head)
{
    const CommandInfo *c = info(head);
    return c && c->needsDevice;
}

int CommandBusyKind(THeadc head)
{
    const CommandInfo *c = info(head);
    return c ? c->busyKind : 0;
}

// Any result not listed here, including every result above 32, gives "".
QString RunMobileBackupErrorText(int result)
{
    switch (result) {
    case 0: return QStringLiteral("操作系统资源溢出!");
    case 2: return QStringLiteral("指定的文件没有找到.");
    case 3: return QStringLiteral("指定的文件路径没有找到.");
    case 5: return QStringLiteral("操作系统拒绝访问指定的文件.");
    case 8: return QStringLiteral("没有足够的内存来完成此操作");
    case 11: return QStringLiteral("指定的.EXE文件非法(不是一个有效的Win32程序)");
    case 26: return QStringLiteral("发生了一个访问共享冲突");
    case 27: return QStringLiteral("文件名的关联不完整或是一个非法关联");
    case 28: return QStringLiteral("由于请求时间超期,DDE 事务无法完成");
    case 29: return QStringLiteral("事务失败");
    case 30: return QStringLiteral("其它DDE事务正在处理无法响应当前请求事务.");
    case 31: return QStringLiteral("没有与当前文件扩展名相关联的服务程序");
    case 32: return QStringLiteral("指定的动态连接库没有找到");
    default: return QString();
    }
}
