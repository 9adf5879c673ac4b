#pragma once
// The media side of a chat export over a real backup folder: file checks, backup
// file naming, copies into the page folders (CPF), voice conversion (CAud) and the
// sticker download (DownloadToFile).
//
// Copy modes: quick (1) hands copies and voice conversions to a pool of this object's
// own threads (one per core at least: AMR notes are decoded on them); compatible (2)
// makes them at once on the calling thread. In both modes waitForAll() returns only
// when every copy and conversion handed over has been made, and the export calls it
// before it reports a chat done. A destination is written once per export (avatars
// recur on every message).
//
// A source is opened once, relative to its folder's descriptor (BackupFileIndex), and
// checked on that descriptor: the same open answers whether it exists and is what
// the copy reads. Each destination folder is opened once (WriteFolder); a copy is
// made inside the kernel into a file created new there.
//
// Threads: the methods may be called from several threads at once (the chats of a
// batch are written in parallel); the pool threads run the copies.

#include "common/SafeFiles.h"
#include "messaging/export/ChatBlocks.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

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
    bool copyExisting(const QString &source, const QString &destination) override;
    bool convertExisting(const QString &source, const QString &destination) override;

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

    // CAud's work: SilkToWav or AmrToWav by the file's head, the WAV written to
    // destination (overwriting). source must be a regular file inside its folder. False
    // when the note could not be converted.
    static bool ConvertVoiceNote(const QString &source, const QString &destination);
    // CPF's work: source copied over destination (created new, or written under a
    // temporary name and renamed, never through a link). source must be a regular
    // file, inside files' folders when given. False when it could not be copied.
    static bool CopyMediaFile(const QString &source, const QString &destination,
                              const BackupFileIndex *files = nullptr);

private:
    // A source opened for a copy or a conversion (owned: closed when destroyed).
    struct Source;
    // True the first time a destination is named in this export.
    bool firstTime(const QString &destination);
    // Whether a destination was named already in this export.
    bool named(const QString &destination) const;
    // Opens a source for the copy of a destination not named yet; its answer counts as
    // the check (remembered as existing when opened). Null when it does not open.
    std::shared_ptr<Source> openSource(const QString &source, qint64 cap) const;
    // The folder a destination goes to, opened (made when missing) on first use.
    std::shared_ptr<WriteFolder> targetFolder(const QString &destination, QByteArray *name);
    bool writeCopy(const Source &source, const QString &destination);
    bool writeVoice(const Source &source, const QString &destination);
    // Hands a job to the copy threads (quick mode), or runs it here.
    void run(std::function<void()> work);
    static void runJob(const std::function<void()> &work);
    void announce();
    // A copy thread: runs jobs until the object is destroyed.
    void loop();

    const int m_manifestMode;
    const bool m_quick;
    const bool m_checked;      // a backup folder was given: files are checked against it
    const BackupFileIndex m_files;   // built once per export
    Downloader m_downloader;   // called under m_lock, one download at a time
    const int m_maxPending;    // jobs waiting at most (each holds its source open)
    const int m_maxThreads;
    mutable QMutex m_lock;     // the sets below
    QSet<QString> m_destinations;
    QSet<QString> m_downloads;
    QSet<QString> m_folders;
    // Files found: an avatar is asked for on every message of its sender (a copy opens
    // its source again safely).
    mutable QSet<QString> m_existing;
    QMutex m_targetLock;       // m_targets
    QHash<QString, std::shared_ptr<WriteFolder>> m_targets;   // by folder path, a few at a time
    // The copy threads' jobs. The export's thread wakes a waiting thread only once a
    // few jobs wait (see run()); a thread that takes a job while more wait wakes the next.
    QMutex m_jobLock;          // everything down to m_sinceWake
    QWaitCondition m_jobsWaiting;
    QWaitCondition m_jobsDone; // no job waits or runs
    std::deque<std::function<void()>> m_jobs;
    int m_threads = 0;         // loop()s started
    int m_idle = 0;            // loop()s waiting for a job
    int m_running = 0;         // jobs being run by the threads
    int m_unannounced = 0;     // jobs queued since a thread was last woken
    bool m_stopping = false;
    QElapsedTimer m_sinceWake;
    QThreadPool m_pool;        // runs the loop()s
    std::atomic<int> m_copies { 0 };
    std::atomic<int> m_voices { 0 };
};
