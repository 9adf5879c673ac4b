// Reading backup files without leaving the backup or waiting, writing our own files
// without following links (one at a time, or many into one opened folder), and the
// choice of a backup's work folder.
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
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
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

namespace {

// The ways a WriteFolder makes a file, each writing `content` into `name`.
struct FolderWrite {
    const char *name;
    std::function<bool(const WriteFolder &, const QByteArray &name, const QByteArray &content, QString *error)> write;
};

// A descriptor that reads content: a regular file, or a stream (which copy_file_range
// does not take, so the copy goes through a buffer).
int readableFile(const QString &scratch, const QByteArray &content)
{
    EXPECT_TRUE(testenv::writeFile(scratch, content));
    return ::open(QFile::encodeName(scratch).constData(), O_RDONLY | O_CLOEXEC);
}

// The reading end of a stream that another thread fills with content and then closes.
class Stream
{
public:
    explicit Stream(const QByteArray &content)
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_fd = fds[0];
        m_writer = std::thread([content, out = fds[1]] {
            for (qsizetype sent = 0; sent < content.size();) {
                const ssize_t n = ::send(out, content.constData() + sent, size_t(content.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(out);
        });
    }
    ~Stream()
    {
        ::close(m_fd);
        m_writer.join();
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::thread m_writer;
};

const FolderWrite kFolderWrites[] = {
    {"copy of a file",
     [](const WriteFolder &f, const QByteArray &name, const QByteArray &content, QString *error) {
         const int in = readableFile(f.path() + "/../scratch-" + name, content);
         const bool ok = f.copyInto(name, in, content.size(), error);
         ::close(in);
         return ok;
     }},
    {"copy of a stream",
     [](const WriteFolder &f, const QByteArray &name, const QByteArray &content, QString *error) {
         const Stream in(content);
         return f.copyInto(name, in.fd(), -1, error);
     }},
    {"data", [](const WriteFolder &f, const QByteArray &name, const QByteArray &content,
                QString *error) { return f.writeInto(name, content, error); }},
    {"move of a file",
     [](const WriteFolder &f, const QByteArray &name, const QByteArray &content, QString *error) {
         const QString from = f.path() + "/../moved-" + name;
         EXPECT_TRUE(testenv::writeFile(from, content));
         const bool ok = f.moveInto(name, from, error);
         EXPECT_EQ(QFileInfo::exists(from), !ok);
         return ok;
     }},
};

} // namespace

TEST(WriteFolder, MakesNewFilesAndReplacesARegularFileWhole)
{
    const QByteArray big(3 * 1024 * 1024 + 7, 'x');   // more than one buffer of the copy
    for (const FolderWrite &w : kFolderWrites) {
        SCOPED_TRACE(w.name);
        const QString dir = testenv::makeTempDir();
        WriteFolder folder;
        ASSERT_TRUE(folder.open(dir + "/media/pic"));   // made when missing
        QString error;
        EXPECT_TRUE(w.write(folder, "new.jpg", big, &error)) << error.toStdString();
        EXPECT_EQ(testenv::readFile(dir + "/media/pic/new.jpg"), big);
        ASSERT_TRUE(testenv::writeFile(dir + "/media/pic/old.jpg", "an older, longer file"));
        EXPECT_TRUE(w.write(folder, "old.jpg", "new", &error)) << error.toStdString();
        EXPECT_EQ(testenv::readFile(dir + "/media/pic/old.jpg"), "new");
        EXPECT_EQ(QDir(dir + "/media/pic").entryList(QDir::Files | QDir::Hidden), (QStringList{"new.jpg", "old.jpg"}))
            << "no temporary file is left";
    }
}

TEST(WriteFolder, NeverWritesThroughALinkOrIntoAFifo)
{
    for (const FolderWrite &w : kFolderWrites) {
        for (const Hostile kind : {Hostile::LinkOutside, Hostile::DanglingLink, Hostile::Fifo}) {
            SCOPED_TRACE(std::string(w.name) + " over " + fixtures::HostileName(kind));
            Scene s;
            const QString folderPath = s.root + "/export/pic";
            ASSERT_TRUE(QDir().mkpath(folderPath));
            ASSERT_TRUE(fixtures::PlantHostile(folderPath + "/1.jpg", kind, s.secret));
            WriteFolder folder;
            ASSERT_TRUE(folder.open(folderPath));
            const auto before = fixtures::ListTree(s.root);
            QString error;
            EXPECT_FALSE(w.write(folder, "1.jpg", "copied", &error));
            EXPECT_FALSE(error.isEmpty());
            // Only the scratch source of the write may have appeared beside the folder.
            auto after = fixtures::ListTree(s.root);
            after.remove("export/scratch-1.jpg");
            after.remove("export/moved-1.jpg");
            EXPECT_EQ(after, before);
            EXPECT_EQ(testenv::readFile(s.secret), "PRIVATE KEY");
        }
    }
}

TEST(WriteFolder, ACopyThatCannotBeReadLeavesNoFile)
{
    const QString dir = testenv::makeTempDir();
    ASSERT_TRUE(testenv::writeFile(dir + "/source", "data"));
    // Open for writing only: neither copy_file_range nor read can take data from it.
    const int in = ::open(QFile::encodeName(dir + "/source").constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    WriteFolder folder;
    ASSERT_TRUE(folder.open(dir + "/out"));
    QString error;
    EXPECT_FALSE(folder.copyInto("copy.jpg", in, 4, &error));
    ::close(in);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QDir(dir + "/out").entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(BackupRead, AnOpenedFileIsReadWholeUpToItsCapAndNoFurther)
{
    const QString dir = testenv::makeTempDir();
    const QByteArray content(100000, 'v');
    ASSERT_TRUE(testenv::writeFile(dir + "/note.aud", content));
    struct Case {
        const char *name;
        qint64 cap;
        bool read;
    };
    for (const Case c : {Case{"no cap", -1, true}, Case{"cap of its size", content.size(), true},
                         Case{"cap below its size", content.size() - 1, false}, Case{"small cap", 10, false}}) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(QFile::encodeName(dir + "/note.aud").constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        QByteArray data("old");
        QString why;
        EXPECT_EQ(ReadDescriptor(fd, c.cap, data, &why), c.read);
        ::close(fd);
        EXPECT_EQ(data, c.read ? content : QByteArray());
        EXPECT_EQ(why.isEmpty(), c.read);
    }
    // A stream says nothing of its size: it is read to its end all the same, and not
    // past the cap.
    for (const qint64 cap : {qint64(content.size()), qint64(content.size() - 1)}) {
        const Stream in(content);
        QByteArray data;
        EXPECT_EQ(ReadDescriptor(in.fd(), cap, data), cap == content.size());
        EXPECT_EQ(data, cap == content.size() ? content : QByteArray());
    }
}
