// The helper's command lines: what the device page builds and what the helper accepts.
#include "common/HelperCommands.h"

#include <gtest/gtest.h>

namespace {
// A well-formed udid of 25 characters (16 and 8 hex digits joined by one dash), inside the
// 24-to-40 range; every command in these tests carries it.
const QString U1 = QStringLiteral("00008030-001A2D8E3C38802E");
}

TEST(HelperCommands, UdidMustBeHexDigitsAndDashesOf24To40Characters)
{
    // Both length bounds are pinned: 24 and 40 characters pass, 23 and 41 fail. A letter beyond F,
    // path characters, a blank or an empty string fail even at an allowed length.
    struct Case { const char *udid; bool ok; } cases[] = {
        {"00008030-001A2D8E3C38802E", true},
        {"0123456789abcdef0123456789abcdef01234567", true},
        {"0123456789abcdef01234567", true},          // 24
        {"0123456789abcdef0123456", false},          // 23
        {"0123456789abcdef0123456789abcdef012345678", false}, // 41
        {"00008030-001A2D8E3C38802G", false},
        {"../../../../etc/passwd-0000000000", false},
        {"00008030 001A2D8E3C38802E", false},
        {"", false},
    };
    for (const Case &c : cases) {
        // Names the failing udid, since every case otherwise reports from the same EXPECT line.
        SCOPED_TRACE(c.udid);
        EXPECT_EQ(IsValidUdid(QString::fromUtf8(c.udid)), c.ok);
    }
}

// Hostile passwords travel on standard input, exactly, and never in the argument vector;
// passwords the backup tool cannot take in unchanged are refused.
TEST(HelperCommands, PasswordsReachTheHelperExactlyAndNeverAsArguments)
{
    // args is the exact vector HelperArguments must build, empty for a refused command; accepted
    // tells the loop whether to go on and parse that vector back.
    struct Case {
        const char *name;
        HelperOp op;
        QStringList passwords;
        bool accepted;
        QStringList args;
    } cases[] = {
        {"quotes and blanks", HelperOp::EncryptionOff, {"a\"b 'c' "}, true, {"zvencryption", "off", "-u", U1}},
        {"field separator", HelperOp::EncryptionShowOn, {"x<zvsp>y"}, true, {"zvencryption", "showon", "-u", U1}},
        {"shell text", HelperOp::EncryptionOn, {"$(rm -rf ~);`id`|&"}, true, {"zvencryption", "on", "-u", U1}},
        {"old and new", HelperOp::ChangePassword, {" old ", "new\\pw"}, true, {"zvchangepw", "-u", U1}},
        {"test takes none", HelperOp::DeviceTest, {}, true, {"zvencryption", "test", "-u", U1}},
        {"line break", HelperOp::EncryptionOff, {"a\nb"}, false, {}},
        {"chinese letters", HelperOp::EncryptionOff, {"密码abc"}, false, {}},
        {"empty", HelperOp::EncryptionOff, {""}, false, {}},
        {"one password short", HelperOp::ChangePassword, {"old"}, false, {}},
        {"none where one is needed", HelperOp::EncryptionOff, {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HelperCommand command;
        command.op = c.op;
        command.udid = U1;
        command.passwords = c.passwords;
        // No password appears in any expected vector: only the command word, its mode and -u with
        // the udid.
        const QStringList args = HelperArguments(command);
        EXPECT_EQ(args, c.args);
        // A refused command has no arguments to parse, so the round trip stops here.
        if (!c.accepted)
            continue;
        QString error;
        HelperCommand parsed = ParseHelperArguments(args, &error);
        EXPECT_EQ(parsed.op, c.op) << error.toStdString();
        EXPECT_EQ(parsed.udid, U1);
        // Passwords return only through HelperInput, the helper's standard-input text, read
        // against the parsed op. For DeviceTest the list is empty and must come back empty.
        ASSERT_TRUE(ReadHelperPasswords(HelperInput(command), parsed));
        EXPECT_EQ(parsed.passwords, c.passwords);
    }
}

TEST(HelperCommands, BackupFolderAndCommandFormsAreChecked)
{
    HelperCommand backup;
    backup.op = HelperOp::Backup;
    backup.udid = U1;
    // A blank inside an absolute folder is fine; the folder stays one argument.
    backup.dir = "/media/usb disk/zvPhoneBackData";
    const QStringList args = HelperArguments(backup);
    EXPECT_EQ(args, QStringList({"zvbackup", "/media/usb disk/zvPhoneBackData", "-u", U1}));
    const HelperCommand parsed = ParseHelperArguments(args);
    EXPECT_EQ(parsed.op, HelperOp::Backup);
    EXPECT_EQ(parsed.dir, backup.dir);
    // A relative folder makes HelperArguments refuse the whole command, which it shows as an empty
    // list.
    backup.dir = "relative/zvPhoneBackData";
    EXPECT_TRUE(HelperArguments(backup).isEmpty());

    // Each vector must parse to HelperOp::None with an error text: nothing at all, a relative or
    // second folder, a stray word after the mode, an unknown mode or command, a bad udid, or no
    // -u.
    const QList<QStringList> refused = {
        {},
        {"zvbackup", "relative", "-u", U1},
        {"zvbackup", "/a", "/b", "-u", U1},
        {"zvencryption", "off", "secret", "-u", U1}, // a password as an argument
        {"zvencryption", "maybe", "-u", U1},
        {"zvchangepw", "-u", "not-a-udid"},
        {"zvchangepw", U1},
        {"zvunknown", "-u", U1},
    };
    for (const QStringList &a : refused) {
        SCOPED_TRACE(a.join(' ').toStdString());
        QString error;
        EXPECT_EQ(ParseHelperArguments(a, &error).op, HelperOp::None);
        EXPECT_FALSE(error.isEmpty());
    }

    // ChangePassword needs two lines, each ended by a line break; CR LF ends also count, and text
    // after the second line is not taken into passwords.
    HelperCommand change;
    change.op = HelperOp::ChangePassword;
    EXPECT_FALSE(ReadHelperPasswords("old\n", change));           // the new one is missing
    EXPECT_FALSE(ReadHelperPasswords("old\nnew", change));        // no line end
    EXPECT_TRUE(ReadHelperPasswords("old\r\nnew\r\nrest", change)); // lines of another system
    EXPECT_EQ(change.passwords, QStringList({"old", "new"}));
}
