#pragma once
// The backup helper's command lines: what the device page starts the helper with and
// what the helper accepts, in one place so both ends agree. Each operation is one
// argument vector (never a shell string). Backup passwords never appear in it, since
// the process list shows every argument: they travel on the helper's standard input,
// each followed by "\n", in UTF-8.
//
//   zvbackup <dir> -u <udid>        back the device up into <dir>/<udid>
//   zvencryption off -u <udid>      switch backup encryption off; stdin: the password
//   zvencryption on -u <udid>       switch it on again after a scan; stdin: the password
//   zvencryption showon -u <udid>   set a backup password; stdin: the new password
//   zvencryption test -u <udid>     only ask whether the device has a backup password
//   zvchangepw -u <udid>            stdin: the old password, then the new one

#include <QByteArray>
#include <QString>
#include <QStringList>

// The helper's executable, beside the program's.
inline const QString kHelperExeName = QStringLiteral("ZvMobileBackup");

enum class HelperOp { None, Backup, EncryptionOff, EncryptionOn, EncryptionShowOn, DeviceTest, ChangePassword };

struct HelperCommand {
    HelperOp op = HelperOp::None;
    QString dir;            // Backup: the archive root (absolute), without the UDID
    QString udid;
    QStringList passwords;  // one for off/on/showon; old and new for ChangePassword
};

// How many passwords an operation takes on standard input.
int HelperPasswordCount(HelperOp op);

// A device's UDID as the program accepts it before it becomes a folder name or an
// argument: 24 to 40 characters, hexadecimal digits and dashes only.
bool IsValidUdid(const QString &udid);

// A password that reaches the phone through the backup tool exactly as typed: printable
// ASCII (blanks and quotes included), no line breaks, not empty. The tool drops every
// other character it reads, so such a password is refused instead.
bool IsTransferablePassword(const QString &password);

// The argument vector (without the program) of a command; empty when the command is not
// a valid one (no operation, bad UDID, relative or empty backup folder, wrong number of
// passwords or a password that cannot be transferred).
QStringList HelperArguments(const HelperCommand &command);
// The bytes for the helper's standard input: every password followed by "\n".
QByteArray HelperInput(const HelperCommand &command);

// The helper's side. The command an argument vector asks for (passwords not yet read);
// op None and a reason in error when it is not one of the forms above.
HelperCommand ParseHelperArguments(const QStringList &args, QString *error = nullptr);
// Takes the command's passwords from the first lines of input (UTF-8, "\n" or "\r\n"
// ends a line). False when lines are missing or a password cannot be transferred.
bool ReadHelperPasswords(const QByteArray &input, HelperCommand &command);
