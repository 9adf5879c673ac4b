// Reading backup files without leaving the backup or waiting, writing our own files
// without following links, and the choice of a backup's work folder.
#include "common/SafeFiles.h"
#include "common/WorkFolder.h"
#include "fixtures/HostileFiles.h"
#include "support/QtPrinters.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::Hostile;

namespace {

// A backup folder with one regular file, and a secret file outside it.
struct Scene {
    QString root = testenv::makeTempDir();
    QString backup = root + "/backup";
    QString secret = root + "/outside/secret.txt";
    Scene()
    {
        testenv::writeFile(backup + "/ab/regular", "inside");
        testenv::writeFile(secret, "PRIVATE KEY");
    }
};

} // namespace

class HostileRead : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileRead, IsRefusedAtOnceAndReadsNothing)
{
    if (GetParam() == Hostile::Unreadable && ::geteuid() == 0)
        GTEST_SKIP() << "root reads files of mode 000";
    Scene s;
    const QString file = s.backup + "/ab/hostile";
    ASSERT_TRUE(fixtures::PlantHostile(file, GetParam(), s.secret));

    QElapsedTimer timer;
    timer.start();
    QByteArray data;
    QString why;
    EXPECT_FALSE(ReadBackupFile(file, ReadCap::kInfoPlist, data, &why, s.backup));
    EXPECT_TRUE(data.isEmpty());
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(BackupFiles(s.backup).check(file, ReadCap::kInfoPlist));
    // Databases have no cap, but the same check on the kind of file.
    if (GetParam() != Hostile::HugeSparse) {
        EXPECT_FALSE(CheckBackupFile(file, ReadCap::kDatabase, nullptr, s.backup));
    }
    EXPECT_LT(timer.elapsed(), 2000);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileRead,
                         ::testing::Values(Hostile::LinkOutside, Hostile::DanglingLink, Hostile::Fifo,
                                           Hostile::DevZero, Hostile::HugeSparse, Hostile::Unreadable),
                         [](const auto &info) { return std::string(fixtures::HostileName(info.param)); });

TEST(BackupRead, RegularFilesAndLinksThatStayInsideAreRead)
{
    Scene s;
    ASSERT_TRUE(QDir().mkpath(s.backup + "/cd"));
    ASSERT_EQ(::symlink("../ab/regular", QFile::encodeName(s.backup + "/cd/link").constData()), 0);
    QByteArray data;
    EXPECT_TRUE(ReadBackupFile(s.backup + "/ab/regular", ReadCap::kSmall, data, nullptr, s.backup));
    EXPECT_EQ(data, "inside");
    EXPECT_TRUE(BackupFiles(s.backup).read(s.backup + "/cd/link", ReadCap::kSmall, data));
    EXPECT_EQ(data, "inside");
    // Without a root, a link may not leave its own folder.
    EXPECT_FALSE(CheckBackupFile(s.backup + "/cd/link", ReadCap::kSmall));
    // The cap: a file one byte over it is not read.
    EXPECT_FALSE(ReadBackupFile(s.backup + "/ab/regular", 5, data, nullptr, s.backup));
    EXPECT_TRUE(ReadBackupFile(s.backup + "/ab/regular", 6, data, nullptr, s.backup));
}

TEST(AtomicWrite, ReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    const QString dir = testenv::makeTempDir();
    const QString file = dir + "/sub/out.dat";
    ASSERT_TRUE(WriteFileAtomic(file, "first"));
    ASSERT_TRUE(WriteFileAtomic(file, "second"));
    EXPECT_EQ(testenv::readFile(file), "second");
    {
        AtomicFile out(file);
        ASSERT_TRUE(out.open());
        ASSERT_TRUE(out.write("never committed"));
    }
    EXPECT_EQ(testenv::readFile(file), "second");
    EXPECT_EQ(QDir(dir + "/sub").entryList(QDir::Files | QDir::Hidden), QStringList{"out.dat"});
}

TEST(AtomicWrite, NeverWritesThroughALinkOrIntoAFifo)
{
    struct Case {
        const char *name;
        Hostile kind;
    };
    for (const Case c : {Case{"link to a file outside", Hostile::LinkOutside},
                         Case{"dangling link", Hostile::DanglingLink}, Case{"fifo", Hostile::Fifo}}) {
        SCOPED_TRACE(c.name);
        Scene s;
        const QString target = s.backup + "/Tmp/headtmp/pic";
        ASSERT_TRUE(fixtures::PlantHostile(target, c.kind, s.secret));
        const auto before = fixtures::ListTree(s.root);
        QString error;
        EXPECT_FALSE(WriteFileAtomic(target, "downloaded", &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(fixtures::ListTree(s.root), before);
        EXPECT_FALSE(QFileInfo::exists(s.secret + ".missing"));
    }
}

TEST(AtomicWrite, BelowAWorkRootAFolderOnTheWayThatIsALinkIsRefused)
{
    testenv::TempHome home;
    Scene s;
    const QString work = BackupWorkFolder(s.backup);
    ASSERT_FALSE(work.isEmpty());
    // A link planted inside the work folder, to a folder outside.
    ASSERT_EQ(::symlink(QFile::encodeName(s.root + "/outside").constData(),
                        QFile::encodeName(work + "headtmp").constData()),
              0);
    const auto before = fixtures::ListTree(s.root + "/outside");
    QString error;
    EXPECT_FALSE(WriteFileAtomic(work + "headtmp/evil.desktop", "[Desktop Entry]", &error));
    EXPECT_FALSE(MakeFolders(work + "headtmp/deeper"));
    EXPECT_EQ(fixtures::ListTree(s.root + "/outside"), before);
    // Real folders below the root are made as needed.
    EXPECT_TRUE(WriteFileAtomic(work + "other/deep/file", "ok"));
    EXPECT_EQ(testenv::readFile(work + "other/deep/file"), "ok");
}

TEST(WorkFolder, IsTheBackupsTmpWhenMadeByThisProgram)
{
    testenv::TempHome home;
    Scene s;
    const QString work = BackupWorkFolder(s.backup);
    EXPECT_EQ(work, QFileInfo(s.backup).canonicalFilePath() + "/Tmp/");
    EXPECT_TRUE(IsOurWorkFolder(work));
    EXPECT_EQ(BackupWorkFolder(s.backup + "/"), work);
    EXPECT_EQ(WorkRootOf(work + "headtmp/x"), work.chopped(1));
}

TEST(WorkFolder, AnyOtherTmpGivesAFolderOfOursUnderTheDataFolder)
{
    testenv::TempHome home;
    Scene other;
    const QString ours = BackupWorkFolder(other.backup);   // a genuine marker, for another folder
    struct Case {
        const char *name;
        std::function<void(const Scene &)> plant;
    };
    const QList<Case> cases = {
        {"Tmp without marker", [](const Scene &s) { QDir().mkpath(s.backup + "/Tmp"); }},
        {"Tmp with a marker of no tag",
         [](const Scene &s) { testenv::writeFile(s.backup + "/Tmp/" + kWorkFolderMarker, "Work folder\n"); }},
        {"Tmp with the marker of another backup's Tmp",
         [&](const Scene &s) {
             QDir().mkpath(s.backup + "/Tmp");
             QFile::copy(ours + kWorkFolderMarker, s.backup + "/Tmp/" + kWorkFolderMarker);
         }},
        {"Tmp is a link to a folder outside",
         [](const Scene &s) {
             ::symlink(QFile::encodeName(s.root + "/outside").constData(), QFile::encodeName(s.backup + "/Tmp").constData());
         }},
        {"Tmp is a link to another backup's work folder",
         [&](const Scene &s) {
             ::symlink(QFile::encodeName(ours).constData(), QFile::encodeName(s.backup + "/Tmp").constData());
         }},
        {"Tmp is a dangling link",
         [](const Scene &s) {
             ::symlink(QFile::encodeName(s.root + "/nothing").constData(), QFile::encodeName(s.backup + "/Tmp").constData());
         }},
        {"Tmp is a file (cannot be made)", [](const Scene &s) { testenv::writeFile(s.backup + "/Tmp", "x"); }},
        {"the marker is a link to a real marker",
         [&](const Scene &s) {
             QDir().mkpath(s.backup + "/Tmp");
             ::symlink(QFile::encodeName(ours + kWorkFolderMarker).constData(),
                       QFile::encodeName(s.backup + "/Tmp/" + kWorkFolderMarker).constData());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        c.plant(s);
        const auto before = fixtures::ListTree(s.root);
        EXPECT_FALSE(IsOurWorkFolder(s.backup + "/Tmp"));
        const QString work = BackupWorkFolder(s.backup);
        EXPECT_EQ(work, DataWorkFolderFor(s.backup));
        EXPECT_TRUE(work.startsWith(QFileInfo(home.dataDir()).canonicalFilePath() + "/Work/"));
        EXPECT_TRUE(IsOurWorkFolder(work));
        EXPECT_EQ(fixtures::ListTree(s.root), before);   // nothing written in or through the backup
        EXPECT_EQ(BackupWorkFolder(s.backup), work);
    }
}

TEST(WorkFolder, NoneWhenNeitherTheBackupNorTheDataFolderCanBeWritten)
{
    testenv::TempHome home;
    Scene s;
    testenv::writeFile(s.backup + "/Tmp", "a file where the folder would go");
    const QString blocker = testenv::makeTempDir() + "/file";
    testenv::writeFile(blocker, "x");
    // Below a file: no data folder can be made.
    qputenv("HOME", QFile::encodeName(blocker + "/home"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + "/data"));
    EXPECT_EQ(BackupWorkFolder(s.backup), QString());
}
