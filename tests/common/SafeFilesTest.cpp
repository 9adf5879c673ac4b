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
    const BackupFileIndex index(s.backup);
    EXPECT_FALSE(index.check(file, ReadCap::kInfoPlist));
    QFile in;
    EXPECT_FALSE(index.open(file, ReadCap::kInfoPlist, in));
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

namespace {

// A backup (hashed folders, links that stay inside and that leave, a FIFO, a folder)
// with its work folder inside it, and a secret folder outside.
struct IndexScene : Scene {
    QString work = backup + "/Tmp";
    IndexScene()
    {
        testenv::writeFile(backup + "/Manifest.db", "manifest");
        testenv::writeFile(secret + "-dir/secret.txt", "PRIVATE KEY");
        testenv::writeFile(work + "/HeadTmp/emoji/" + QString(32, 'e') + ".pic", "sticker");
        QDir().mkpath(backup + "/cd");
        QDir().mkpath(backup + "/ab/folder");
        link("../ab/regular", backup + "/cd/inside");
        link(secret, backup + "/cd/outside");
        link("ab", backup + "/ef");                      // a folder link that stays inside
        link(secret + "-dir", backup + "/gh");           // a folder link that leaves
        link(secret, work + "/HeadTmp/out");
        ::mkfifo(QFile::encodeName(backup + "/ab/fifo").constData(), 0600);
    }
    static void link(const QString &target, const QString &at)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << qPrintable(at);
    }
};

QByteArray readVia(const BackupFileIndex &index, const QString &file, qint64 cap = ReadCap::kSmall)
{
    QFile in;
    return index.open(file, cap, in) ? in.readAll() : QByteArray("<refused>");
}

} // namespace

// The index answers as BackupFiles does for every kind of path, and reads what it found.
TEST(BackupIndex, AgreesWithTheCheckedReadOnEveryKindOfFile)
{
    IndexScene s;
    const struct {
        const char *path;   // below the backup
        const char *content; // nullptr: refused
    } cases[] = {
        {"ab/regular", "inside"},
        {"Manifest.db", "manifest"},
        {"ab/missing", nullptr},
        {"zz/missing", nullptr},                 // a folder that does not exist
        {"cd/inside", "inside"},                 // a link that stays inside
        {"cd/outside", nullptr},                 // a link that leaves
        {"ef/regular", "inside"},                // through a folder link that stays inside
        {"gh/secret.txt", nullptr},              // through a folder link that leaves
        {"ab/fifo", nullptr},
        {"ab/folder", nullptr},
        {"ab/regular/x", nullptr},               // a file taken for a folder
        {"ab/../ab/regular", "inside"},
        {"ab/../../outside/secret.txt", nullptr},
        {"Tmp/HeadTmp/emoji/eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee.pic", "sticker"},
        {"Tmp/HeadTmp/emoji/missing.pic", nullptr},
        {"Tmp/HeadTmp/out", nullptr},
        {"Tmp/nofolder/x", nullptr},
    };
    const BackupFiles files(s.backup, s.work);
    const BackupFileIndex index(s.backup, s.work);
    for (int round = 0; round < 2; ++round) {   // the second round answers from what the first learnt
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.path) + " round " + std::to_string(round));
            const QString file = s.backup + "/" + c.path;
            const bool expected = c.content != nullptr;
            QString why;
            EXPECT_EQ(files.check(file, ReadCap::kSmall), expected);
            EXPECT_EQ(index.check(file, ReadCap::kSmall, &why), expected);
            EXPECT_EQ(why.isEmpty(), expected);
            EXPECT_EQ(readVia(index, file), expected ? QByteArray(c.content) : QByteArray("<refused>"));
        }
    }
    // Outside both folders: refused as BackupFiles refuses it.
    EXPECT_FALSE(index.check(s.secret, ReadCap::kSmall));
    EXPECT_EQ(readVia(index, s.secret), "<refused>");
    // The cap, on the first and on a remembered answer.
    EXPECT_FALSE(index.check(s.backup + "/ab/regular", 5));
    EXPECT_TRUE(index.check(s.backup + "/ab/regular", 6));
    EXPECT_EQ(readVia(index, s.backup + "/ab/regular", 5), "<refused>");
}

// The backup is a finished snapshot: a file it lacked stays missing for the index that
// asked (a new one finds it). The work folder fills while an export runs: a sticker
// downloaded meanwhile, even into a folder made meanwhile, is found once the time to
// look again has passed. A file swapped for a link or a FIFO after it was found is
// refused when it is opened.
TEST(BackupIndex, SeesTheWorkFolderChangeAndRefusesFilesSwappedAfterTheCheck)
{
    IndexScene s;
    const BackupFileIndex index(s.backup, s.work, 0);
    const BackupFileIndex patient(s.backup, s.work, 60 * 60 * 1000);
    const QString late = s.backup + "/ab/late";
    const QString sticker = s.work + "/HeadTmp/emoji2/late.pic";
    const QString avatar = s.work + "/HeadTmp/emoji/late.pic";
    for (const QString &file : {late, sticker, avatar}) {
        EXPECT_FALSE(index.check(file, ReadCap::kSmall));
        EXPECT_FALSE(patient.check(file, ReadCap::kSmall));
    }
    testenv::writeFile(late, "late");
    testenv::writeFile(sticker, "downloaded");
    testenv::writeFile(avatar, "cached");
    EXPECT_FALSE(index.check(late, ReadCap::kSmall));
    EXPECT_TRUE(BackupFileIndex(s.backup, s.work).check(late, ReadCap::kSmall));
    EXPECT_TRUE(index.check(sticker, ReadCap::kSmall));
    EXPECT_EQ(readVia(index, sticker), "downloaded");
    EXPECT_TRUE(index.check(avatar, ReadCap::kSmall));
    EXPECT_FALSE(patient.check(sticker, ReadCap::kSmall));   // not looked for again yet
    EXPECT_FALSE(patient.check(avatar, ReadCap::kSmall));

    const QString swapped = s.backup + "/ab/regular";
    const QString toFifo = s.work + "/HeadTmp/emoji2/late.pic";
    ASSERT_TRUE(index.check(swapped, ReadCap::kSmall));
    ASSERT_TRUE(QFile::remove(swapped));
    IndexScene::link(s.secret, swapped);
    ASSERT_TRUE(QFile::remove(toFifo));
    ASSERT_EQ(::mkfifo(QFile::encodeName(toFifo).constData(), 0600), 0);
    EXPECT_EQ(readVia(index, swapped), "<refused>");
    EXPECT_EQ(readVia(index, toFifo), "<refused>");
    EXPECT_FALSE(index.check(toFifo, ReadCap::kSmall));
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

// A folder beside the backup whose name begins with the backup's ("<backup>X") is
// outside it, whether it is reached through a link or named directly; the same for a
// work root and the folder beside it.
TEST(BackupRead, AFolderBesideTheRootWithTheSameBeginningIsOutside)
{
    Scene s;
    const QString sibling = s.backup + "X";
    testenv::writeFile(sibling + "/secret.txt", "PRIVATE KEY");
    ASSERT_TRUE(QDir().mkpath(s.backup + "/cd"));
    ASSERT_EQ(::symlink("../../backupX/secret.txt", QFile::encodeName(s.backup + "/cd/sibling").constData()), 0);
    const QString viaLink = s.backup + "/cd/sibling";
    const QString direct = sibling + "/secret.txt";
    const QString dotted = s.backup + "/../backupX/secret.txt";
    for (const QString &file : {viaLink, direct, dotted}) {
        SCOPED_TRACE(file.toStdString());
        QByteArray data;
        QString why;
        EXPECT_FALSE(ReadBackupFile(file, ReadCap::kSmall, data, &why, s.backup));
        EXPECT_TRUE(data.isEmpty());
        EXPECT_FALSE(CheckBackupFile(file, ReadCap::kSmall, nullptr, s.backup));
        EXPECT_FALSE(BackupFiles(s.backup).read(file, ReadCap::kSmall, data));
        EXPECT_FALSE(BackupFiles(s.root + "/none", s.backup).check(file, ReadCap::kSmall));   // as the work folder
        const BackupFileIndex index(s.backup);
        EXPECT_FALSE(index.check(file, ReadCap::kSmall));
        EXPECT_EQ(readVia(index, file), "<refused>");
    }
    // The same folder as the root's own child is inside.
    testenv::writeFile(s.backup + "/backupX/inside.txt", "inside");
    EXPECT_TRUE(CheckBackupFile(s.backup + "/backupX/inside.txt", ReadCap::kSmall, nullptr, s.backup));

    // A work root and the folder beside it: a file written beside it goes where it is
    // named, not into the root.
    const QString work = s.root + "/work";
    ASSERT_TRUE(QDir().mkpath(work));
    RegisterWorkRoot(work);
    EXPECT_EQ(WorkRootOf(work + "X/sub/file"), QString());
    EXPECT_EQ(WorkRootOf(work + "/sub/file"), work);
    ASSERT_TRUE(WriteFileAtomic(work + "X/sub/file", "beside"));
    EXPECT_EQ(testenv::readFile(work + "X/sub/file"), "beside");
    EXPECT_FALSE(QFileInfo::exists(work + "/X"));
}

// A capped read stops at the cap even when the file holds more than its size said at
// the check (as a file that grew in between): files of /proc say 0 bytes and hold more.
TEST(BackupRead, AFileHoldingMoreThanItsSizeSaidIsRefusedAtTheCap)
{
    const QString root = QStringLiteral("/proc/self");
    const QString file = root + "/status";
    if (!QFileInfo(file).isFile() || QFileInfo(file).size() != 0)
        GTEST_SKIP() << "no /proc file system whose files say 0 bytes";
    QByteArray data;
    QString why;
    ASSERT_TRUE(CheckBackupFile(file, 16, nullptr, root)) << "the size at the check is within the cap";
    EXPECT_FALSE(ReadBackupFile(file, 16, data, &why, root));
    EXPECT_TRUE(data.isEmpty()) << data.size() << " bytes";
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(BackupFiles(root).read(file, 16, data));
    EXPECT_TRUE(data.isEmpty());
    // Within a cap it holds, it is read whole.
    EXPECT_TRUE(ReadBackupFile(file, 1024 * 1024, data, &why, root)) << why.toStdString();
    EXPECT_TRUE(data.startsWith("Name:")) << data.left(40).constData();
    EXPECT_GT(data.size(), 16);
}

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

// An export asks the index for files in thousands of folders: it keeps a bounded number
// of them open (far below the usual limit of 1024 descriptors) and answers for the others
// as well.
TEST(BackupIndex, KeepsABoundedNumberOfFoldersOpen)
{
    if (!QFileInfo(QStringLiteral("/proc/self/fd")).isDir())
        GTEST_SKIP() << "no /proc/self/fd to count open descriptors";
    Scene s;
    constexpr int kFolders = 900;
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(testenv::writeFile(s.backup + QStringLiteral("/f%1/file").arg(i), "x"));
    ASSERT_EQ(::symlink(QFile::encodeName(s.secret).constData(),
                        QFile::encodeName(s.backup + QStringLiteral("/f%1/out").arg(kFolders - 1)).constData()),
              0);
    const int before = openDescriptors();
    {
        const BackupFileIndex index(s.backup);
        for (int i = 0; i < kFolders; ++i) {
            const QString file = s.backup + QStringLiteral("/f%1/file").arg(i);
            ASSERT_TRUE(index.check(file, ReadCap::kSmall)) << i;
            ASSERT_EQ(readVia(index, file), "x") << i;
        }
        // Beyond the bound files are still checked, a link that leaves still refused.
        EXPECT_FALSE(index.check(s.backup + QStringLiteral("/f%1/out").arg(kFolders - 1), ReadCap::kSmall));
        EXPECT_FALSE(index.check(s.backup + QStringLiteral("/f%1/missing").arg(kFolders - 1), ReadCap::kSmall));
        const int open = openDescriptors() - before;
        EXPECT_GT(open, 0);
        EXPECT_LE(open, 700) << "folders kept open";
    }
    EXPECT_LE(openDescriptors(), before) << "the index closes what it opened";
}
