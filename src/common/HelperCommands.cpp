/*
 * Builds and parses the helper's argument vectors and its standard-input password lines, so both
 * sides share one set of checks. The calling side fills a HelperCommand and turns it into
 * arguments with HelperArguments and into stdin bytes with HelperInput. The helper reverses this
 * with ParseHelperArguments and then ReadHelperPasswords, which needs op already set to know how
 * many lines to read. A bad UDID or a wrong password count is refused through the same IsValidUdid
 * and validPasswords checks in both directions.
 */
#include "common/HelperCommands.h"

#include <QDir>

namespace {
const QString kBackup = QStringLiteral("zvbackup");
const QString kEncryption = QStringLiteral("zvencryption");
const QString kChangePw = QStringLiteral("zvchangepw");
const QString kUdidFlag = QStringLiteral("-u");

struct EncryptionMode {
    const char *word;
    HelperOp op;
};
// Maps each zvencryption mode word to its operation. HelperArguments and ParseHelperArguments both
// search this table, so the two directions always use the same words.
constexpr EncryptionMode kEncryptionModes[] = {
    {"off", HelperOp::EncryptionOff},
    {"on", HelperOp::EncryptionOn},
    {"showon", HelperOp::EncryptionShowOn},
    {"test", HelperOp::DeviceTest},
};

// The count must match exactly: Backup and DeviceTest take none, so any password given with them
// makes the command invalid.
bool validPasswords(const HelperCommand &c)
{
    if (c.passwords.size() != HelperPasswordCount(c.op))
        return false;
    for (const QString &p : c.passwords) {
        if (!IsTransferablePassword(p))
            return false;
    }
    return true;
}

// Returns a default command, whose op None is what callers test to detect a refusal.
HelperCommand refuse(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return {};
}
}

int HelperPasswordCount(HelperOp op)
{
    switch (op) {
    case HelperOp::EncryptionOff:
    case HelperOp::EncryptionOn:
    case HelperOp::EncryptionShowOn:
        return 1;
    case HelperOp::ChangePassword:
        return 2;
    default:
        return 0;
    }
}

// The length bounds are inclusive, so 24 and 40 characters both pass; letters of either case and
// dashes may appear anywhere.
bool IsValidUdid(const QString &udid)
{
    if (udid.size() < 24 || udid.size() > 40)
        return false;
    for (const QChar c : udid) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                         || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

bool IsTransferablePassword(const QString &password)
{
    if (password.isEmpty())
        return false;
    // Only 0x20 through 0x7E are accepted, so a tab, a line break or any non-ASCII character
    // refuses the password.
    for (const QChar c : password) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

QStringList HelperArguments(const HelperCommand &c)
{
    if (c.op == HelperOp::None || !IsValidUdid(c.udid) || !validPasswords(c))
        return {};
    const QStringList device{kUdidFlag, c.udid};
    switch (c.op) {
    case HelperOp::Backup:
        if (c.dir.isEmpty() || !QDir::isAbsolutePath(c.dir))
            return {};
        // For example, dir "/data" and udid U give ["zvbackup", "/data", "-u", U].
        return QStringList{kBackup, c.dir} + device;
    case HelperOp::ChangePassword:
        // The passwords stay out of the argument vector; they are sent through HelperInput.
        return QStringList{kChangePw} + device;
    default:
        for (const EncryptionMode &m : kEncryptionModes) {
            if (m.op == c.op)
                return QStringList{kEncryption, QString::fromLatin1(m.word)} + device;
        }
        return {};
    }
}

QByteArray HelperInput(const HelperCommand &c)
{
    QByteArray bytes;
    // Nothing is checked here: "old" and "new" give "old\nnew\n", the form ReadHelperPasswords
    // reads back.
    for (const QString &p : c.passwords)
        bytes += p.toUtf8() + '\n';
    return bytes;
}

HelperCommand ParseHelperArguments(const QStringList &args, QString *error)
{
    // Every form ends in "-u <udid>".
    if (args.size() < 3 || args.at(args.size() - 2) != kUdidFlag)
        return refuse(error, QStringLiteral("the device is not named (-u <udid>)"));
    HelperCommand c;
    c.udid = args.last();
    if (!IsValidUdid(c.udid))
        return refuse(error, QStringLiteral("not a device UDID: ") + c.udid);
    // Everything before "-u <udid>". For example, ["zvencryption", "on", "-u", U] leaves
    // ["zvencryption", "on"], which selects EncryptionOn; an unknown mode word leaves op None.
    const QStringList head = args.mid(0, args.size() - 2);
    if (head.size() == 2 && head.at(0) == kBackup) {
        c.dir = head.at(1);
        if (c.dir.isEmpty() || !QDir::isAbsolutePath(c.dir))
            return refuse(error, QStringLiteral("the backup folder must be an absolute path"));
        c.op = HelperOp::Backup;
    } else if (head.size() == 1 && head.at(0) == kChangePw) {
        c.op = HelperOp::ChangePassword;
    } else if (head.size() == 2 && head.at(0) == kEncryption) {
        for (const EncryptionMode &m : kEncryptionModes) {
            if (head.at(1) == QLatin1String(m.word))
                c.op = m.op;
        }
    }
    if (c.op == HelperOp::None)
        return refuse(error, QStringLiteral("unknown command: ") + head.join(QLatin1Char(' ')));
    return c;
}

bool ReadHelperPasswords(const QByteArray &input, HelperCommand &c)
{
    c.passwords.clear();
    const int wanted = HelperPasswordCount(c.op);
    int from = 0;
    // Reads exactly as many lines as the op needs and ignores any input after them. A last
    // password without its "\n" fails. Invalid UTF-8 becomes replacement characters, which
    // validPasswords then refuses.
    while (c.passwords.size() < wanted) {
        const int end = input.indexOf('\n', from);
        if (end < 0)
            return false;
        QByteArray line = input.mid(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        c.passwords.append(QString::fromUtf8(line));
        from = end + 1;
    }
    return validPasswords(c);
}
