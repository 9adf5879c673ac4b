/*
 * Tests the file helpers for folder sizes, tree deletion, subfolder listing, hex dumps of whole
 * files and single blocks, and choice of a work volume, all on temporary folders.
 * TreeWithOutwardLinks builds a known 427-byte tree with symlinks leading out of it, so the size
 * and deletion tests can show that links are neither followed nor counted. Deletion runs twice
 * through a parameterised fixture, once with DeleteDir and once with WDeleteDir, while the log
 * sink is captured to check for silence or a single message. Block reads are checked on both sides
 * of a mapping view boundary.
 */
#include "common/Files.h"
#include "common/Log.h"
#include "platform/FileTree.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders first; an ASSERT in this void helper returns only from the
    // helper, not from the test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Captures log lines while alive.
struct LogCapture {
    QStringList lines;
    // Replaces the global log sink while alive; the destructor resets it to nullptr, so two
    // captures must not overlap.
    LogCapture() { SetLogSink([this](int, const QString &t) { lines << t; }); }
    ~LogCapture() { SetLogSink(nullptr); }
};

// A folder with nested and hidden files, plus links that point out of it: one to
// a folder and one to a file that lie beside it.
struct TreeWithOutwardLinks {
    QString base = testenv::makeTempDir();
    QString tree = base + "/tree";
    QString outsideDir = base + "/outside";
    QString outsideFile = base + "/outside.bin";

    TreeWithOutwardLinks()
    {
        writeFile(tree + "/a.bin", QByteArray(100, 'a'));
        writeFile(tree + "/.hidden", QByteArray(20, 'h'));
        writeFile(tree + "/sub/b.bin", QByteArray(300, 'b'));
        writeFile(tree + "/sub/deeper/.c", QByteArray(7, 'c'));
        QDir().mkpath(tree + "/empty");
        writeFile(outsideDir + "/keep.bin", QByteArray(5000, 'k'));
        writeFile(outsideFile, QByteArray(7000, 'o'));
        // This link lies two levels down, so a recursive walk reaches it; following it would add
        // 5000 bytes or delete keep.bin.
        QFile::link(outsideDir, tree + "/sub/linkToOutsideDir");
        QFile::link(outsideFile, tree + "/linkToOutsideFile");
    }
    // 427 bytes come only from the four regular files inside; the 5000- and 7000-byte link targets
    // are excluded.
    static constexpr qint64 kInsideBytes = 100 + 20 + 300 + 7;
};

} // namespace

TEST(GetDirSize, CountsHiddenAndNestedFilesButNotLinksOutOfTheFolder)
{
    TreeWithOutwardLinks t;
    EXPECT_EQ(GetDirSize(t.tree + "/"), TreeWithOutwardLinks::kInsideBytes);
    // A missing folder gives 0 rather than an error.
    EXPECT_EQ(GetDirSize(t.base + "/missing/"), 0);
}

class FolderDeletion : public ::testing::TestWithParam<bool> {
protected:
    // Parameter true picks WDeleteDir and false picks DeleteDir, so each TEST_P runs against both.
    void remove(const QString &folder) { GetParam() ? WDeleteDir(folder) : DeleteDir(folder); }
};

TEST_P(FolderDeletion, RemovesTreeAndLeavesLinkTargetsOutsideIntact)
{
    TreeWithOutwardLinks t;
    LogCapture log;
    remove(t.tree + "/");
    EXPECT_FALSE(QFileInfo::exists(t.tree));
    EXPECT_TRUE(QFileInfo::exists(t.outsideDir + "/keep.bin"));
    EXPECT_EQ(QFileInfo(t.outsideFile).size(), 7000);
    // A clean deletion logs nothing; on failure the captured lines are printed.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
}

TEST_P(FolderDeletion, FolderGivenAsLinkLosesOnlyTheLink)
{
    TreeWithOutwardLinks t;
    const QString link = t.base + "/linkToTree";
    ASSERT_TRUE(QFile::link(t.tree, link));
    remove(link + "/");
    // Only the link goes; the tree it pointed to keeps its files.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(t.tree + "/sub/b.bin"));
}

TEST_P(FolderDeletion, MissingFolderIsOnlyLogged)
{
    LogCapture log;
    remove(testenv::makeTempDir() + "/nothing-here/");
    ASSERT_EQ(log.lines.size(), 1);
    // Both log under the DeleteDir tag; WDeleteDir's line has one more "[" straight after it.
    EXPECT_TRUE(log.lines[0].startsWith(GetParam() ? "[COMM][DeleteDir][" : "[COMM][DeleteDir]"));
}

INSTANTIATE_TEST_SUITE_P(DeleteDirAndWDeleteDir, FolderDeletion, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "OnWorkerPool" : "OnOwnThread"; });

TEST(RemoveTree, RefusesEmptyPathsAndFilesystemRoots)
{
    // Empty, blank, the root as "/" or "//", and /proc with or without a slash must each be
    // refused with an error text.
    for (const QString &path : {QString(), QString("  "), QString("/"), QString("//"), QString("/proc"), QString("/proc/")}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(platform::removeTree(path, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Confirms that /proc was left in place.
    EXPECT_TRUE(QFileInfo::exists("/proc/self"));
}

TEST(GetSubDirs, ModeOneKeepsOnlyAccountLikeNames)
{
    const QString dir = testenv::makeTempDir();
    const QString n31(31, 'a'), n32(32, 'b'), n33(33, 'c');
    // Of these six folders only n32 survives mode 1, so besides length the filter also drops the
    // all-zero and hex-looking 32-character names; the 32-character file and link below are not
    // kept either.
    for (const QString &name : {n31, n32, n33, QString(32, '0'), QString("ee1da3ae2100e09165c2e52382cfe79f"), QString("Ksid")})
        QDir().mkpath(dir + "/" + name);
    writeFile(dir + "/" + QString(32, 'f'), "file, not a folder");
    QFile::link(dir + "/" + n32, dir + "/" + QString(32, 'd'));

    // Results are appended: entries already in the list stay.
    QStringList list{"kept"};
    EXPECT_TRUE(GetSubDirs(list, dir, 1));
    EXPECT_EQ(list, (QStringList{"kept", n32}));

    QStringList all;
    EXPECT_TRUE(GetSubDirs(all, dir, 0));
    // Mode 0 lists all six folders; the file and the link are not counted.
    EXPECT_EQ(all.size(), 6);

    QStringList cleared{"old"};
    EXPECT_FALSE(GetSubDirs(cleared, dir + "/missing", 0));
    // On failure the list is cleared, not left with its old content.
    EXPECT_TRUE(cleared.isEmpty());
}

TEST(FileToHex, WritesTwoUppercaseDigitsPerByte)
{
    const QString dir = testenv::makeTempDir();
    writeFile(dir + "/f.bin", QByteArray::fromHex("00ab7f10ff"));
    EXPECT_EQ(FileToHex(dir + "/f.bin"), "00AB7F10FF");
    // A missing file gives an empty string.
    EXPECT_EQ(FileToHex(dir + "/missing.bin"), "");
}

TEST(ReadFileBlockHex, BlocksOnBothSidesOfAViewBoundary)
{
    // Block k (from 1) of 4096 bytes holds the byte k % 251 throughout.
    const int blockSize = 4096;
    // Three blocks more than one view holds; the cases hard-code 1600 and 1601 as the last block
    // of the first view and the first block of the second.
    const int blocks = int(kBlockViewSize / blockSize) + 3;
    QByteArray data;
    for (int k = 1; k <= blocks; ++k)
        data += QByteArray(blockSize, char(k % 251));
    const QString file = testenv::makeTempDir() + "/blocks.db";
    writeFile(file, data);

    struct Case { const char *name; int index; };
    for (const Case &c : {Case{"first", 1}, Case{"lastOfFirstView", 1600}, Case{"firstOfSecondView", 1601},
                          Case{"lastOfFile", blocks}}) {
        SCOPED_TRACE(c.name);
        const QString hex = ReadFileBlockHex(file, c.index, blockSize);
        EXPECT_EQ(hex, QString::fromLatin1(QByteArray(blockSize, char(c.index % 251)).toHex().toUpper()));
    }
}

TEST(ReadFileBlockHex, FailuresAreReportedAsChineseTexts)
{
    const QString dir = testenv::makeTempDir();
    writeFile(dir + "/empty.db", {});
    writeFile(dir + "/small.db", QByteArray(100, 'x'));
    struct Case { const char *name; QString file; int index; int size; const char *prefix; };
    // Each failure kind has a fixed prefix; index 0, size 0 and a view past the end share the
    // mapping prefix.
    const Case cases[] = {
        {"missingFile", dir + "/missing.db", 1, 4096, "打开或创建文件失败！"},
        {"emptyFile", dir + "/empty.db", 1, 4096, "创建内存映射文件失败！"},
        {"viewPastEnd", dir + "/small.db", 3000, 4096, "映射文件失败！"},
        {"indexZero", dir + "/small.db", 0, 4096, "映射文件失败！"},
        {"sizeZero", dir + "/small.db", 1, 0, "映射文件失败！"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ReadFileBlockHex(c.file, c.index, c.size).startsWith(QString::fromUtf8(c.prefix)));
    }
    // A block that runs past the end of the file gives the bytes that exist.
    EXPECT_EQ(ReadFileBlockHex(dir + "/small.db", 1, 4096).size(), 200);
}

TEST(ChooseWorkDrive, PicksVolumeByExistingFolderThenFreeSpaceAndWriteTest)
{
    using platform::Volume;
    using platform::VolumeKind;
    const QString base = testenv::makeTempDir();
    const QString c = base + "/c", d = base + "/d", e = base + "/e";
    for (const QString &p : {c, d, e})
        QDir().mkpath(p);
    writeFile(base + "/plainfile", "x");
    // A path below a regular file, so mkpath and any write test there fail.
    const QString unwritable = base + "/plainfile/root";  // nothing can be created below a file
    QDir().mkpath(base + "/withArchive/zvPhoneBackData/UDID1");

    struct Case { const char *name; QList<Volume> volumes; QString expectedRoot; };
    // A volume already holding the archive folder for the id wins even with the least space.
    // Otherwise the first Fixed or Removable volume is the starting choice, kept without a write
    // test, and a roomier one replaces it only if it passes one. Other volumes are ignored.
    const Case cases[] = {
        {"existingArchiveFolderWinsWithoutTest",
         {{c, VolumeKind::Fixed, 100}, {unwritable, VolumeKind::Fixed, 10}, {base + "/withArchive", VolumeKind::Fixed, 1}},
         base + "/withArchive"},
        {"unwritableBiggerVolumeIsSkipped",
         {{c, VolumeKind::Fixed, 100}, {unwritable, VolumeKind::Fixed, 500}, {e, VolumeKind::Fixed, 50}}, c},
        {"writableBiggerRemovableVolumeWins",
         {{c, VolumeKind::Fixed, 100}, {d, VolumeKind::Removable, 500}, {e, VolumeKind::Fixed, 300}}, d},
        {"otherKindsArePassedOver",
         {{c, VolumeKind::Fixed, 100}, {d, VolumeKind::Other, 5000}}, c},
        {"firstCandidateIsTakenWithoutTest",
         {{d, VolumeKind::Other, 5000}, {unwritable, VolumeKind::Fixed, 1}}, unwritable},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const QString chosen = ChooseWorkDrive(k.volumes, "zvPhoneBackData", "UDID1");
        EXPECT_EQ(chosen, k.expectedRoot + "/zvPhoneBackData");
        // The archive pages look exactly where a new archive may go.
        EXPECT_TRUE(ArchiveFolders(k.volumes).contains(chosen));
    }
    EXPECT_EQ(ArchiveFolders({{c, VolumeKind::Fixed, 1}, {d, VolumeKind::Other, 9}, {e, VolumeKind::Removable, 5}}),
              QStringList({c + "/zvPhoneBackData", e + "/zvPhoneBackData"}));
    // The write tests leave nothing behind.
    EXPECT_EQ(QDir(d).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    // With no volumes the home folder is used.
    EXPECT_EQ(ChooseWorkDrive({}, "zvPhoneBackData", "U"), QDir::homePath() + "/zvPhoneBackData");
}
