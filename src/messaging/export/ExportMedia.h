#pragma once
// The media side of a chat export over a real backup folder: file checks, backup
// file naming, copies into the page folders (CPF), voice conversion (CAud) and the
// sticker download (DownloadToFile).
//
// Copy modes: quick (1) hands copies and voice conversions to a small pool of this
// object's own threads; compatible (2) makes them at once on the calling thread.
// In both modes waitForAll() returns only when every copy and conversion handed
// over has been made, and the export calls it before it reports a chat done. A
// destination is written once per export (avatars recur on every message).
//
// Threads: the methods may be called from several threads at once (the chats of a
// batch are written in parallel); the pool threads run the copies.

#include "common/SafeFiles.h"
#include "messaging/export/ChatBlocks.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>

class ExportMedia : public ChatBlockSource
{
public:
    // Fetches url into path; called on the export's thread and expected to return at
    // once (the default posts a blocking job running DownloadPicture).
    using Downloader = std::function<void(const QString &url, const QString &path)>;

    // backpath: the backup folder; when given, only regular files inside it or inside
    // its work folder count as existing and are copied (never a link to elsewhere, a
    // FIFO or a device).
    ExportMedia(int manifestMode, int copyMode, Downloader downloader = {}, const QString &backpath = {});
    ~ExportMedia() override;   // waits for the pool

    bool fileExists(const QString &path) const override;
    QString backupFileName(const QString &domain, const QString &relPath) const override;
    void ensureFolder(const QString &path) override;
    void copyFile(const QString &source, const QString &destination) override;
    void convertVoice(const QString &source, const QString &destination) override;
    void downloadSticker(const QString &url, const QString &path) override;

    // Returns when every copy and conversion handed over so far is made.
    void waitForAll();
    // Drops the copies not started yet (a cancelled export), then waits for the others.
    void dropPending();

    // Counts since creation (for tests and the benchmark).
    int copiesMade() const { return m_copies.load(); }
    int voicesMade() const { return m_voices.load(); }
    // Stickers missing from the backup and its cache (handed to the downloader).
    int stickersMissing() const { return int(m_downloads.size()); }

    // The default downloader: a blocking job (PostBlockingJob) that runs DownloadPicture(url, path).
    static void PostDownload(const QString &url, const QString &path);

    // CAud's work: SilkToWav or AmrToWav by the file's head, then the WAV moved to
    // destination (overwriting). False when the note could not be converted.
    static bool ConvertVoiceNote(const QString &source, const QString &destination);
    // CPF's work: source copied over destination (written under a temporary name and
    // renamed, never through a link). source must be a regular file, inside files'
    // folders when given. False when it could not be copied.
    static bool CopyMediaFile(const QString &source, const QString &destination,
                              const BackupFileIndex *files = nullptr);

private:
    // True the first time a destination is named in this export.
    bool firstTime(const QString &destination);
    void run(std::function<void()> work);

    const int m_manifestMode;
    const bool m_quick;
    const bool m_checked;      // a backup folder was given: files are checked against it
    const BackupFileIndex m_files;   // built once per export
    Downloader m_downloader;   // called under m_lock, one download at a time
    mutable QMutex m_lock;     // the sets below
    QSet<QString> m_destinations;
    QSet<QString> m_downloads;
    QSet<QString> m_folders;
    // Files found: an avatar is asked for on every message of its sender (a copy opens
    // its source again safely).
    mutable QSet<QString> m_existing;
    QThreadPool m_pool;
    std::atomic<int> m_copies { 0 };
    std::atomic<int> m_voices { 0 };
    std::atomic<int> m_pending { 0 };
};
