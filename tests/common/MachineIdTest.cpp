/*
 * Checks that the machine id is 32 upper-case hex digits taken from the first readable id file in
 * the list, not the raw file content. The same file must give the same id, a list with only a
 * missing file must give a different id, and ReadMachineId must be stable across calls.
 */
#include "platform/MachineId.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(MachineId, IsStableOpaqueHexDerivedFromFirstReadableIdFile)
{
    const QString dir = testenv::makeTempDir();
    QFile f(dir + "/machine-id");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789abcdef0123456789abcdef\n");
    f.close();
    const QString a = MachineIdFromFiles({dir + "/missing", dir + "/machine-id"});
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(a).hasMatch()) << a.toStdString();
    EXPECT_FALSE(a.contains("0123456789ABCDEF")); // the raw id is not passed on
    EXPECT_EQ(MachineIdFromFiles({dir + "/machine-id"}), a);
    EXPECT_NE(MachineIdFromFiles({dir + "/missing"}), a); // falls back to another source
    EXPECT_EQ(ReadMachineId(), ReadMachineId());
}
