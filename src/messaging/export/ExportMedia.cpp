#include "messaging/export/ExportMedia.h"

#include "common/Jobs.h"
#include "common/Log.h"
#include "common/VoiceConvert.h"
#include "common/WorkFolder.h"
#include "common/WebFetch.h"
#include "data/BackupNaming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// Copies waiting in the pool beyond this are made on the export's thread instead,
// so a fast export over a slow disk does not queue without bound.
constexpr int kMaxPending = 2000;
// Copy threads spend much of their time waiting for the disk or for a SILK decoder
// process, so there are more of them than cores.
constexpr int kMaxCopyThreads = 8;

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdString());
}

} // namespace

ExportMedia::ExportMedia(int manifestMode, int copyMode, Downloader downloader, const QString &backpath)
    : m_manifestMode(manifestMode), m_quick(copyMode == 1), m_checked(!backpath.isEmpty()),
      m_files(backpath, backpath.isEmpty() ? QString() : BackupWorkFolder(backpath)),
      m_downloader(downloader ? std::move(downloader) : Downloader(&ExportMedia::PostDownload))
{
    m_pool.setMaxThreadCount(kMaxCopyThreads);
}

ExportMedia::~ExportMedia()
{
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

void ExportMedia::run(std::function<void()> work)
{
    if (!m_quick || m_pending.load() >= kMaxPending) {
        work();
        return;
    }
    ++m_pending;
    m_pool.start([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception &e) {
            WriteLog(LogError, QStringLiteral("[Wexport][CPF][CopyFile]") + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            WriteLog(LogError, QStringLiteral("[Wexport][CPF][CopyFile]unknown error"));
        }
        --m_pending;
    });
}

void ExportMedia::copyFile(const QString &source, const QString &destination)
{
    if (!firstTime(destination))
        return;
    run([this, source, destination] {
        if (CopyMediaFile(source, destination, m_checked ? &m_files : nullptr))
            ++m_copies;
    });
}

void ExportMedia::convertVoice(const QString &source, const QString &destination)
{
    if (!firstTime(destination) || (m_checked && !m_files.check(source, ReadCap::kVoice)))
        return;
    run([this, source, destination] {
        if (ConvertVoiceNote(source, destination))
            ++m_voices;
    });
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
    m_pool.waitForDone();
}

void ExportMedia::dropPending()
{
    m_pool.clear();
    m_pool.waitForDone();
    m_pending = 0;
}

void ExportMedia::PostDownload(const QString &url, const QString &path)
{
    PostBlockingJob(QStringLiteral("DownloadToFile"), [url, path](const QString &) { DownloadPicture(url, path); });
}

bool ExportMedia::CopyMediaFile(const QString &source, const QString &destination, const BackupFileIndex *files)
{
    QFile in;
    QString error;
    const bool opened = files ? files->open(source, ReadCap::kVideo, in, &error)
                              : OpenBackupFile(source, ReadCap::kVideo, in, &error);
    if (!opened) {
        WriteLog(LogWarning, QStringLiteral("[Wexport][CPF][CopyFile]not copied: ") + source + QStringLiteral(": ") + error);
        return false;
    }
    if (CopyToFileAtomic(in, destination, &error))
        return true;
    WriteLog(LogError, QStringLiteral("[Wexport][CPF][CopyFile]") + error);
    return false;
}

bool ExportMedia::ConvertVoiceNote(const QString &source, const QString &destination)
{
    QFile in;
    if (!OpenBackupFile(source, ReadCap::kVoice, in))
        return false;
    const QByteArray head = in.read(10);
    in.close();
    const bool silk = IsSilkVoiceNote(head);
    const QString wav = silk ? SilkToWav(source) : AmrToWav(source);
    if (!wav.startsWith(QLatin1Char('/'))) {
        WriteLog(LogHint, QStringLiteral("[Wexport][CAud]%1 code %2: %3").arg(silk ? QStringLiteral("silk") : QStringLiteral("amr"), wav, source));
        return false;
    }
    // The WAV is ours: move it into place (copy across file systems).
    std::error_code ec;
    std::filesystem::rename(fsPath(wav), fsPath(destination), ec);
    if (!ec)
        return true;
    const bool copiedOk = CopyMediaFile(wav, destination);
    QFile::remove(wav);
    if (!copiedOk)
        WriteLog(LogError, QStringLiteral("[Wexport][CAud]") + QString::fromLocal8Bit(ec.message().c_str()));
    return copiedOk;
}
