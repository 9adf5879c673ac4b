/*
 * Tests IniFile by comparing file bytes exactly. Writes use CRLF line ends and keep every other
 * line, comment and the byte-order mark. Section and key names match without regard to case, and
 * reads convert values to typed results with defaults. A refused or failed write leaves both the
 * file and what the object reads unchanged, and sets errorText.
 */
#include "common/IniFile.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
// Returns a marker instead of empty data when the file cannot be opened, so a missing file never
// equals an expected empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// An ASSERT inside this helper returns only from the helper, so the calling test goes on and fails
// at its later comparisons.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
}

TEST(IniFile, FirstWriteCreatesSectionWithOneKeyInWindowsForm)
{
    const QString path = testenv::makeTempDir() + "/Vexorin.Dat";
    IniFile ini(path);
    ASSERT_TRUE(ini.writeBool("Go", "debug", true));
    // The first write creates the file holding the section header and one key, each line ended
    // with CRLF.
    EXPECT_EQ(readAll(path), QByteArray("[Go]\r\ndebug=1\r\n"));
    ASSERT_TRUE(ini.writeBool("Go", "PlayOverC", false));
    EXPECT_EQ(readAll(path), QByteArray("[Go]\r\ndebug=1\r\nPlayOverC=0\r\n"));
}

TEST(IniFile, RewritesOnlyTheKeyAndKeepsEveryOtherLine)
{
    const QString path = testenv::makeTempDir() + "/s.Dat";
    writeAll(path, "; kept comment\n[go]\nDEBUG=0\nRecentExportPath=/home/u/导出/\n\n[Other]\nx=1\n");
    IniFile ini(path);
    ASSERT_TRUE(ini.writeBool("Go", "debug", true));       // matched without regard to case
    ASSERT_TRUE(ini.writeInteger("Go", "Wexport", 1));     // new key: end of its section
    ASSERT_TRUE(ini.writeString("New", "k", "v"));         // new section: end of file
    // The LF lines come back with CRLF, the header keeps its own case [go] and the key keeps
    // DEBUG. The new key goes after the section's last key but before its blank line.
    EXPECT_EQ(readAll(path), QByteArray("; kept comment\r\n[go]\r\nDEBUG=1\r\nRecentExportPath=/home/u/导出/\r\n"
                                        "Wexport=1\r\n\r\n[Other]\r\nx=1\r\n[New]\r\nk=v\r\n"));
    IniFile again(path);
    EXPECT_EQ(again.readString("GO", "recentexportpath", "-"), QStringLiteral("/home/u/导出/"));
    EXPECT_EQ(again.readString("Other", "Wexport", "-"), QStringLiteral("-")); // not in that section
}

TEST(IniFile, ReadsTypedValuesWithDefaults)
{
    const QString path = testenv::makeTempDir() + "/s.Dat";
    // Seeded with a byte-order mark, spaces around a key and its value, a value that is not a
    // number, and a quoted value.
    writeAll(path, "\xEF\xBB\xBF[Go]\r\n Wexport = 1 \r\nSMSexport=abc\r\nPlayOverC=1\r\ndebug=0\r\nq=\"a b\"\r\n");
    IniFile ini(path);
    // For SMSexport=abc, readInteger falls back to the default 7, and readBool yields true. For
    // Wexport the surrounding spaces are trimmed before it is read as 1.
    struct Case { const char *key; int asInt; bool asBool; } cases[] = {
        {"Wexport", 1, true}, {"SMSexport", 7, true}, {"PlayOverC", 1, true},
        {"debug", 0, false}, {"absent", 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.readInteger("Go", c.key, 7), c.asInt);
        EXPECT_EQ(ini.readBool("Go", c.key, true), c.asBool);
    }
    EXPECT_EQ(ini.readString("Go", "q", ""), QStringLiteral("a b"));
    EXPECT_TRUE(ini.valueExists("Go", "debug"));
    EXPECT_FALSE(ini.valueExists("Go", "absent"));
    // The byte-order mark survives a write.
    ASSERT_TRUE(ini.writeBool("Go", "debug", true));
    EXPECT_TRUE(readAll(path).startsWith("\xEF\xBB\xBF[Go]\r\n"));
}

TEST(IniFile, RefusesValuesThatWouldBreakTheFileAndKeepsItUnchanged)
{
    const QString path = testenv::makeTempDir() + "/s.Dat";
    IniFile ini(path);
    ASSERT_TRUE(ini.writeString("Go", "RecentOldPath", "/a/"));
    // A value with line breaks would write lines of its own, so it is refused. The file and the
    // value read back both stay at /a/.
    EXPECT_FALSE(ini.writeString("Go", "RecentOldPath", "/b/\r\n[Go]\r\ndebug=0"));
    EXPECT_FALSE(ini.errorText().isEmpty());
    EXPECT_EQ(readAll(path), QByteArray("[Go]\r\nRecentOldPath=/a/\r\n"));
    EXPECT_EQ(ini.readString("Go", "RecentOldPath", ""), QStringLiteral("/a/"));
}

TEST(IniFile, WriteIntoMissingFolderFailsWithErrorText)
{
    IniFile ini(testenv::makeTempDir() + "/no/such/folder/s.Dat");
    // The missing folders are not created, so the write fails and errorText names the failure.
    EXPECT_FALSE(ini.writeBool("Go", "debug", true));
    EXPECT_TRUE(ini.errorText().contains("Unable to write"));
    EXPECT_FALSE(ini.valueExists("Go", "debug")); // the failed write is not kept in memory either
}
