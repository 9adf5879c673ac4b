#include "messaging/export/ExportMedia.h"

#include "common/Jobs.h"
#include "common/Log.h"
#include "common/VoiceConvert.h"
#include "common/WorkFolder.h"
#include "common/WebFetch.h"
#include "data/BackupNaming.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Jobs waiting in the pool beyond a bound are run on the export's thread instead, so a
// fast export over a slow disk does not queue without bound. Each waiting job holds
// its source open, so the bound is an eighth of the descriptors the process may open
// (128 of the usual 1024), beside the folders the file index keeps open.
constexpr int kMaxPending = 128;
constexpr int kMinPending = 8;
// Destination folders kept open (the chats of a batch are written a few at a time,
// each into its four media folders).
constexpr int kMaxTargetFolders = 32;

int pendingBound()
{
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return kMaxPending;
    return int(std::clamp<rlim_t>(files.rlim_cur / 8, kMinPending, kMaxPending));
}
// Copy threads spend part of their time waiting for the disk or for a SILK decoder
// process, so there are never fewer than this; AMR notes are decoded on them, so
// there is one per core at least.
constexpr int kMinCopyThreads = 8;
// Waking a waiting thread costs the export's thread about as much as opening a file,
// so it wakes one only once this many jobs wait, or this long after the last wake.
constexpr int kWakeBatch = 16;
constexpr qint64 kWakeMs = 2;

// A source opened for one copy or conversion; closed with the last job that holds it.
struct OpenedFile
{
    int fd = -1;
    qint64 size = -1;
    QString path;
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens path as a source of the backup (through its index when given, else within its
// own folder) into file. False with *why when it is refused.
bool openSourceFile(OpenedFile &file, const QString &path, qint64 cap, const BackupFileIndex *files, QString *why)
{
    file.path = path;
    file.fd = files ? files->openDescriptor(path, cap, why, &file.size)
                    : OpenBackupDescriptor(path, cap, why, {}, &file.size);
    return file.fd >= 0;
}

// The folder and the file name of a destination.
QString folderOf(const QString &destination, QByteArray *name)
{
    const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
    *name = QFile::encodeName(destination.mid(slash + 1));
    return slash > 0 ? destination.left(slash) : QStringLiteral("/");
}

// CPF's copy into an opened folder; failures are logged.
bool copyTo(const OpenedFile &source, const WriteFolder *folder, const QByteArray &name, QString error)
{
    if (folder && folder->copyInto(name, source.fd, source.size, &error))
        return true;
    WriteLog(LogError, QStringLiteral("[Wexport][CPF][CopyFile]") + error);
    return false;
}

// CAud's conversion into an opened folder: AMR decoded here, SILK by a decoder
// process into a WAV of the voice folder that is then moved into place.
bool voiceTo(const OpenedFile &source, const WriteFolder *folder, const QByteArray &name, QString error)
{
    QByteArray note;
    const bool read = ReadDescriptor(source.fd, ReadCap::kVoice, note);
    const bool silk = read && IsSilkVoiceNote(note);
    QString code;
    if (!silk) {
        QByteArray wav;
        code = read ? AmrNoteToWav(std::move(note), &wav, kMaxVoiceNoteMs, source.path) : QLatin1String(kAmrNoData);
        if (code.isEmpty()) {
            if (folder && folder->writeInto(name, wav, &error))
                return true;
            WriteLog(LogError, QStringLiteral("[Wexport][CAud]") + error);
            return false;
        }
    } else {
        const QString wav = SilkNoteToWav(std::move(note), kMaxVoiceNoteMs, source.path);
        if (wav.startsWith(QLatin1Char('/'))) {
            if (folder && folder->moveInto(name, wav, &error))
                return true;
            QFile::remove(wav);
            WriteLog(LogError, QStringLiteral("[Wexport][CAud]") + error);
            return false;
        }
        code = wav;
    }
    WriteLog(LogHint, QStringLiteral("[Wexport][CAud]%1 code %2: %3")
                          .arg(silk ? QStringLiteral("silk") : QStringLiteral("amr"), code, source.path));
    return false;
}

} // namespace

// The sources the pool's jobs share.
struct ExportMedia::Source : OpenedFile
{
};

ExportMedia::ExportMedia(int manifestMode, int copyMode, Downloader downloader, const QString &backpath)
    : m_manifestMode(manifestMode), m_quick(copyMode == 1), m_checked(!backpath.isEmpty()),
      m_files(backpath, backpath.isEmpty() ? QString() : BackupWorkFolder(backpath)),
      m_downloader(downloader ? std::move(downloader) : Downloader(&ExportMedia::PostDownload)),
      m_maxPending(pendingBound()), m_maxThreads(std::max(QThread::idealThreadCount(), kMinCopyThreads))
{
    m_pool.setMaxThreadCount(m_maxThreads);
    m_sinceWake.start();
}

ExportMedia::~ExportMedia()
{
    {
        QMutexLocker lock(&m_jobLock);
        m_stopping = true;
        m_jobsWaiting.wakeAll();
    }
    m_pool.waitForDone();
}

bool ExportMedia::fileExists(const QString &path) const
{
    {
        QMutexLocker lock(&m_lock);
        if (m_existing.contains(path))
            return true;
    }
    const bool found = m_checked ? m_files.check(path, ReadCap::kVideo) : QFileInfo(path).isFile();
    if (found) {
        QMutexLocker lock(&m_lock);
        m_existing.insert(path);
    }
    return found;
}

QString ExportMedia::backupFileName(const QString &domain, const QString &relPath) const
{
    return GetBackupFileName(domain, relPath, m_manifestMode);
}

void ExportMedia::ensureFolder(const QString &path)
{
    QMutexLocker lock(&m_lock);
    if (path.isEmpty() || m_folders.contains(path))
        return;
    m_folders.insert(path);
    MakeFolders(path);
}

bool ExportMedia::firstTime(const QString &destination)
{
    QMutexLocker lock(&m_lock);
    if (m_destinations.contains(destination))
        return false;
    m_destinations.insert(destination);
    return true;
}

bool ExportMedia::named(const QString &destination) const
{
    QMutexLocker lock(&m_lock);
    return m_destinations.contains(destination);
}

std::shared_ptr<ExportMedia::Source> ExportMedia::openSource(const QString &source, qint64 cap) const
{
    if (source.isEmpty())
        return nullptr;
    auto file = std::make_shared<Source>();
    if (!openSourceFile(*file, source, cap, m_checked ? &m_files : nullptr, nullptr))
        return nullptr;
    QMutexLocker lock(&m_lock);
    m_existing.insert(source);
    return file;
}

std::shared_ptr<WriteFolder> ExportMedia::targetFolder(const QString &destination, QByteArray *name)
{
    const QString folder = folderOf(destination, name);
    QMutexLocker lock(&m_targetLock);
    const auto known = m_targets.constFind(folder);
    if (known != m_targets.cend())
        return *known;
    auto opened = std::make_shared<WriteFolder>();
    QString error;
    if (!opened->open(folder, &error))
        return nullptr;   // tried again by the next file (and each failure logged by its copy)
    // The folders of chats already written are let go; those still written are opened
    // again (a job that holds one keeps it open until it is done).
    if (m_targets.size() >= kMaxTargetFolders)
        m_targets.clear();
    m_targets.insert(folder, opened);
    return opened;
}

bool ExportMedia::writeCopy(const Source &source, const QString &destination)
{
    QByteArray name;
    const std::shared_ptr<WriteFolder> folder = targetFolder(destination, &name);
    return copyTo(source, folder.get(), name, destination + QStringLiteral(": the folder cannot be opened"));
}

bool ExportMedia::writeVoice(const Source &source, const QString &destination)
{
    QByteArray name;
    const std::shared_ptr<WriteFolder> folder = targetFolder(destination, &name);
    return voiceTo(source, folder.get(), name, destination + QStringLiteral(": the folder cannot be opened"));
}

void ExportMedia::runJob(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &e) {
        WriteLog(LogError, QStringLiteral("[Wexport][CPF][CopyFile]") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        WriteLog(LogError, QStringLiteral("[Wexport][CPF][CopyFile]unknown error"));
    }
}

void ExportMedia::run(std::function<void()> work)
{
    if (!m_quick) {
        runJob(work);
        return;
    }
    QMutexLocker lock(&m_jobLock);
    if (qsizetype(m_jobs.size()) >= m_maxPending) {
        // The threads are behind: this one is made here.
        announce();
        lock.unlock();
        runJob(work);
        return;
    }
    m_jobs.push_back(std::move(work));
    if (m_idle == 0 && m_threads < m_maxThreads) {
        ++m_threads;
        m_pool.start([this] { loop(); });
    } else if (m_idle > 0 && (++m_unannounced >= kWakeBatch || m_sinceWake.hasExpired(kWakeMs))) {
        announce();
    }
}

// Called with m_jobLock held.
void ExportMedia::announce()
{
    if (m_idle > 0 && !m_jobs.empty())
        m_jobsWaiting.wakeOne();
    m_unannounced = 0;
    m_sinceWake.start();
}

void ExportMedia::loop()
{
    QMutexLocker lock(&m_jobLock);
    for (;;) {
        while (m_jobs.empty() && !m_stopping) {
            ++m_idle;
            m_jobsWaiting.wait(&m_jobLock);
            --m_idle;
        }
        if (m_jobs.empty())
            return;
        const std::function<void()> work = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        // More jobs wait: the next idle thread is woken from here, not by the export's thread.
        if (!m_jobs.empty() && m_idle > 0)
            m_jobsWaiting.wakeOne();
        lock.unlock();
        runJob(work);
        lock.relock();
        --m_running;
        if (m_jobs.empty() && m_running == 0)
            m_jobsDone.wakeAll();
    }
}

void ExportMedia::copyFile(const QString &source, const QString &destination)
{
    if (!firstTime(destination))
        return;
    run([this, source, destination] {
        QString why;
        Source file;
        if (!openSourceFile(file, source, ReadCap::kVideo, m_checked ? &m_files : nullptr, &why)) {
            WriteLog(LogWarning, QStringLiteral("[Wexport][CPF][CopyFile]not copied: ") + source + QStringLiteral(": ") + why);
            return;
        }
        if (writeCopy(file, destination))
            ++m_copies;
    });
}

void ExportMedia::convertVoice(const QString &source, const QString &destination)
{
    if (!firstTime(destination))
        return;
    const std::shared_ptr<Source> file = openSource(source, ReadCap::kVoice);
    if (!file)
        return;
    run([this, file, destination] {
        if (writeVoice(*file, destination))
            ++m_voices;
    });
}

bool ExportMedia::copyExisting(const QString &source, const QString &destination)
{
    // Copied already (an avatar, on every message of its sender): only the answer.
    if (named(destination))
        return fileExists(source);
    const std::shared_ptr<Source> file = openSource(source, ReadCap::kVideo);
    if (!file)
        return false;
    if (!firstTime(destination))
        return true;
    run([this, file, destination] {
        if (writeCopy(*file, destination))
            ++m_copies;
    });
    return true;
}

bool ExportMedia::convertExisting(const QString &source, const QString &destination)
{
    if (named(destination))
        return fileExists(source);
    const std::shared_ptr<Source> file = openSource(source, ReadCap::kVideo);
    if (!file)
        return false;
    // A file too large to be a voice note is shown, but not converted.
    if (!firstTime(destination) || file->size > ReadCap::kVoice)
        return true;
    run([this, file, destination] {
        if (writeVoice(*file, destination))
            ++m_voices;
    });
    return true;
}

void ExportMedia::downloadSticker(const QString &url, const QString &path)
{
    QMutexLocker lock(&m_lock);
    if (m_downloads.contains(path))
        return;
    m_downloads.insert(path);
    m_downloader(url, path);
}

void ExportMedia::waitForAll()
{
    QMutexLocker lock(&m_jobLock);
    if (!m_jobs.empty())
        m_jobsWaiting.wakeAll();
    while (!m_jobs.empty() || m_running > 0)
        m_jobsDone.wait(&m_jobLock);
}

void ExportMedia::dropPending()
{
    QMutexLocker lock(&m_jobLock);
    m_jobs.clear();   // their sources are closed with them
    while (m_running > 0)
        m_jobsDone.wait(&m_jobLock);
}

void ExportMedia::PostDownload(const QString &url, const QString &path)
{
    PostBlockingJob(QStringLiteral("DownloadToFile"), [url, path](const QString &) { DownloadPicture(url, path); });
}

bool ExportMedia::CopyMediaFile(const QString &source, const QString &destination, const BackupFileIndex *files)
{
    QString why;
    OpenedFile file;
    if (!openSourceFile(file, source, ReadCap::kVideo, files, &why)) {
        WriteLog(LogWarning, QStringLiteral("[Wexport][CPF][CopyFile]not copied: ") + source + QStringLiteral(": ") + why);
        return false;
    }
    QByteArray name;
    WriteFolder folder;
    QString error;
    const bool opened = folder.open(folderOf(destination, &name), &error);
    return copyTo(file, opened ? &folder : nullptr, name, error);
}

bool ExportMedia::ConvertVoiceNote(const QString &source, const QString &destination)
{
    OpenedFile file;
    if (!openSourceFile(file, source, ReadCap::kVoice, nullptr, nullptr))
        return false;
    QByteArray name;
    WriteFolder folder;
    QString error;
    const bool opened = folder.open(folderOf(destination, &name), &error);
    return voiceTo(file, opened ? &folder : nullptr, name, error);
}
