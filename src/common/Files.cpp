/*
 * Gives the application's standard folders with fixed slash rules and deletes folder trees without
 * freezing the event loop. It also picks folders, chooses the volume that holds the archive
 * folder, lists subfolders and dumps files as upper-case hex. The path helpers at the top decide
 * whether a result ends in "/": GetDesktopDir never does, while the documents, temp and data
 * folders always do.
 */
#include "common/Files.h"

#include "common/Jobs.h"
#include "common/Log.h"
#include "platform/FileTree.h"
#include "platform/FolderPicker.h"
#include "platform/StandardFolders.h"
#include "platform/TempFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

QString BrowseInitDir;

namespace {

QString withSlash(QString path)
{
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString withoutSlash(QString path)
{
    // A lone "/" is kept, so the root is not turned into an empty path.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString joinPath(const QString &a, const QString &b)
{
    return withSlash(a) + b;
}

} // namespace

QString GetDesktopDir()
{
    return withoutSlash(platform::desktopFolder());
}

QString GetDocDir()
{
    const QString docs = platform::documentsFolder();
    // The documents folder is used only when it exists as a folder; otherwise the app data folder
    // is used.
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return withSlash(docs);
    return withSlash(platform::appDataFolder());
}

QString GetTempDir()
{
    return withSlash(platform::tempFolder());
}

QString GetDataDir()
{
    return GetDocDir() + QStringLiteral("ZemravoData/");
}

QString CreateTempFile(const QString &prefix, const QString &suffix)
{
    return platform::createTempFile(prefix, suffix);
}

qint64 GetDirSize(const QString &folder)
{
    return platform::treeSize(folder);
}

void DeleteDir(const QString &folder)
{
    QString error;
    bool ok = true;
    if (!QCoreApplication::instance()) {
        // No event loop to keep running: delete right here.
        if (!platform::removeTree(folder, &error))
            WriteLog(LogError, QStringLiteral("[COMM][DeleteDir]") + error);
        return;
    }
    // removeTree runs on its own thread while a local event loop keeps the UI running. The worker
    // queues the quit onto this thread, so done is written only here.
    bool done = false;  // touched on the calling thread only
    QEventLoop loop;
    QThread *thread = QThread::create([&] {
        ok = platform::removeTree(folder, &error);
        QMetaObject::invokeMethod(&loop, [&] { done = true; loop.quit(); }, Qt::QueuedConnection);
    });
    thread->start();
    ExecUntil(loop, done);
    // Waiting for the thread matters because the worker captured ok, error and loop by reference,
    // and they must not be touched once this frame returns.
    thread->wait();
    delete thread;
    if (!ok)
        WriteLog(LogError, QStringLiteral("[COMM][DeleteDir]") + error);
}

void WDeleteDir(const QString &folder)
{
    JobGroup group;
    // Unlike DeleteDir, the log line names the folder that failed.
    group.onWorker([](const QString &dir) {
        QString error;
        if (!platform::removeTree(dir, &error))
            WriteLog(LogError, QStringLiteral("[COMM][DeleteDir][") + dir + QStringLiteral("]") + error);
    }, folder);
    group.run();
}

bool SelectDir(const QString &title, const QString &rootDir, QString &path, QWidget *owner)
{
    const QString chosen = platform::pickFolder(owner, title, rootDir, BrowseInitDir);
    // An empty choice counts as cancel, and path is left as it was.
    if (chosen.isEmpty())
        return false;
    path = chosen;
    return true;
}

QString ChooseWorkDrive(const QList<platform::Volume> &volumes, const QString &folder, const QString &sub)
{
    const platform::Volume *chosen = nullptr;
    qint64 bestFree = 0;
    // The first volume that already has folder/sub wins at once. Otherwise the first candidate is
    // the default, and a later one with more free space replaces it only if a probe folder can be
    // created in its root. Because of the early break, a later volume that already holds the
    // folder wins even over larger volumes chosen before it.
    const QList<platform::Volume> candidates = platform::archiveVolumes(volumes);
    for (const platform::Volume &v : candidates) {
        if (QFileInfo(joinPath(joinPath(v.root, folder), sub)).isDir()) {
            chosen = &v;
            break;
        }
        if (!chosen) {
            chosen = &v;
            bestFree = v.freeBytes;
            continue;
        }
        if (v.freeBytes > bestFree) {
            const QString probe = joinPath(v.root, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"))
                                                       + QStringLiteral("_zemravotest"));
            if (QDir().mkpath(probe)) {
                QDir().rmdir(probe);  // a failed clean-up does not matter
                chosen = &v;
                bestFree = v.freeBytes;
            }
        }
    }
    // With no archive volume at all, the folder goes under the home directory.
    if (!chosen)
        return joinPath(QDir::homePath(), folder);
    return joinPath(chosen->root, folder);
}

void GetWorkDrive(const QString &folder, const QString &sub, QString &path)
{
    path = ChooseWorkDrive(platform::localVolumes(), folder, sub);
}

QStringList ArchiveFolders(const QList<platform::Volume> &volumes)
{
    QStringList folders;
    for (const platform::Volume &v : platform::archiveVolumes(volumes))
        folders.append(joinPath(v.root, kArchiveFolderName));
    return folders;
}

bool GetSubDirs(QStringList &list, const QString &path, int mode)
{
    static const QString kZeroId = QStringLiteral("00000000000000000000000000000000");
    static const QString kPlaceholderId = QStringLiteral("ee1da3ae2100e09165c2e52382cfe79f");
    // A missing folder clears list; on success names are appended to what list already holds, and
    // the result is true if list is non-empty.
    if (!QFileInfo(path).isDir()) {
        list.clear();
        return false;
    }
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // Mode 1 keeps only 32-character names other than the two fixed ids; other modes keep
        // every subfolder.
        if (mode != 1 || (name.size() == 32 && name != kZeroId && name != kPlaceholderId))
            list.append(name);
        // Pending events run once per entry, so long listings do not block the UI.
        QCoreApplication::processEvents();
    }
    return !list.isEmpty();
}

QString FileToHex(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Both a file that cannot be opened and an empty file give an empty string.
    return QString::fromLatin1(f.readAll().toHex().toUpper());
}

QString ReadFileBlockHex(const QString &file, int index, int size)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("打开或创建文件失败！") + f.errorString();
    const qint64 fileSize = f.size();
    if (fileSize <= 0)
        return QStringLiteral("创建内存映射文件失败！") + QStringLiteral("the file is empty");
    // index counts blocks from 1, and a block may not be larger than one view.
    if (size <= 0 || size > kBlockViewSize || index < 1)
        return QStringLiteral("映射文件失败！") + QStringLiteral("block outside the file");

    // Example: with 4 blocks per view, index 6 is in view 1 as its second block, starting size
    // bytes into that view.
    const qint64 blocksPerView = kBlockViewSize / size;
    const qint64 view = (qint64(index) - 1) / blocksPerView;
    const qint64 blockInView = qint64(index) - view * blocksPerView;
    // When the file size is an exact multiple of the view size, lastView would start at the end of
    // the file; the viewOffset check rejects it.
    const qint64 lastView = fileSize / kBlockViewSize;
    const qint64 viewOffset = view * kBlockViewSize;
    if (view > lastView || viewOffset >= fileSize)
        return QStringLiteral("映射文件失败！") + QStringLiteral("block outside the file");
    const qint64 viewLength = view == lastView ? fileSize - viewOffset : kBlockViewSize;

    uchar *mapped = f.map(viewOffset, viewLength);
    if (!mapped)
        return QStringLiteral("映射文件失败！") + f.errorString();
    // A block that reaches past the end of the view gives only the bytes inside it.
    const qint64 start = (blockInView - 1) * size;
    // A block that starts past the end of the view gives an empty string.
    const qint64 length = qBound(qint64(0), viewLength - start, qint64(size));
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped) + start, int(length));
    // bytes points straight into the mapping, so the hex must be made before unmap.
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    f.unmap(mapped);
    return hex;
}
