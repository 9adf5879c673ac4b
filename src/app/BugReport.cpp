/*
 * Chooses the files for a diagnostics archive and writes them as one ZIP with libzip. DebugEntries
 * builds the list, taking the resolved backup files from AccountDebugEntries in mode 2.
 * WriteDebugArchive first checks and measures every source, then adds each one to a new archive
 * and leaves the reading and compressing to zip_close. During zip_close, libzip reports through
 * onZipProgress and asks onZipCancel, and both read the same ZipState on the writer's stack.
 */
#include "app/BugReport.h"

#include "common/SafePath.h"
#include "data/BackupNaming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace {

// Backup domain under which the messaging account's Documents files are looked up.
const QString kAppDomain = QStringLiteral("AppDomain-com.tencent.xin");

// Passed to both libzip callbacks as their user pointer; total is the sum of the source sizes,
// measured before the archive is opened.
struct ZipState {
    const std::function<void(qint64, qint64)> *progress = nullptr;
    const std::atomic_bool *cancel = nullptr;
    qint64 total = 0;
};

void onZipProgress(zip_t *, double done, void *user)
{
    auto *s = static_cast<ZipState *>(user);
    // libzip reports progress as a fraction from 0 to 1, which is turned into bytes of the total:
    // 0.25 of 4,000,000 bytes gives 1,000,000.
    if (s->progress && *s->progress)
        (*s->progress)(s->total, static_cast<qint64>(done * static_cast<double>(s->total)));
}

int onZipCancel(zip_t *, void *user)
{
    auto *s = static_cast<ZipState *>(user);
    // A non-zero answer makes libzip stop the work inside zip_close.
    return s->cancel && s->cancel->load() ? 1 : 0;
}

QString zipError(zip_t *za)
{
    return QString::fromLocal8Bit(zip_strerror(za));
}

} // namespace

QString DebugArchivePath(int mode, const QString &desktop, const QString &appEnName, const QDateTime &time)
{
    QString kind;
    if (mode == BugReportMain)
        kind = QStringLiteral("_Main");
    else if (mode == BugReportMessaging)
        kind = QStringLiteral("_WX");
    else
        return {};
    QString folder = desktop;
    // Trailing slashes are dropped, so "/home/u/Desktop/" becomes "/home/u/Desktop"; a lone "/" is
    // kept.
    while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
        folder.chop(1);
    // The time adds 13 digits, month to millisecond: desktop "/d", name "App" and mode 2 give
    // "/d/App_WX", then those digits, then ".debug".
    return folder + QLatin1Char('/') + appEnName + kind + time.toString(QStringLiteral("MMddhhmmsszzz"))
           + QStringLiteral(".debug");
}

QList<DebugEntry> AccountDebugEntries(const BugReportAccount &account)
{
    // The id is checked before it becomes part of a path inside the backup.
    if (!IsSafePiece(account.wperid, PieceForm::Hex32))
        return {};
    QList<DebugEntry> entries;
    for (const char *file : {"/DB/MM.sqlite", "/mmsetting.archive", "/DB/WCDB_Contact.sqlite", "/fts/fts_message.db"}) {
        const QString relPath = QStringLiteral("Documents/") + account.wperid + QLatin1String(file);
        const QString source = BackupFilePath(account.backpath, kAppDomain, relPath, account.manifestMode);
        // One unresolved file empties the whole list, so an account contributes all four files or
        // none.
        if (source.isEmpty())
            return {};
        entries.append({source, QFileInfo(source).fileName()});
    }
    return entries;
}

QList<DebugEntry> DebugEntries(int mode, const BugReportAccount &account, const QString &hostsFile,
                               const QString &logsFolder)
{
    QList<DebugEntry> entries;
    if (mode == BugReportMessaging)
        entries = AccountDebugEntries(account);
    entries.append({hostsFile, QStringLiteral("hosts")});
    // Only files directly in the folder are taken, hidden ones included, sorted by name; a missing
    // folder yields no logs.
    const QFileInfoList logs = QDir(logsFolder).entryInfoList({QStringLiteral("*.dat"), QStringLiteral("*.gz")},
                                                              QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &log : logs)
        entries.append({log.absoluteFilePath(), QStringLiteral("logs/") + log.fileName()});
    return entries;
}

DebugArchiveResult WriteDebugArchive(const QString &path, const QList<DebugEntry> &entries,
                                     const std::function<void(qint64, qint64)> &progress,
                                     const std::atomic_bool *cancel)
{
    DebugArchiveResult result;
    if (path.isEmpty()) {
        result.error = QStringLiteral("没有归档文件名");
        return result;
    }
    // Every source is checked first: a missing file fails the archive before anything is written.
    ZipState state{&progress, cancel, 0};
    QList<qint64> sizes;
    for (const DebugEntry &e : entries) {
        const QFileInfo info(e.source);
        if (!info.isFile() || !info.isReadable()) {
            result.error = QStringLiteral("找不到文件：") + QDir::toNativeSeparators(e.source);
            return result;
        }
        sizes.append(info.size());
        state.total += info.size();
    }
    // The first report gives the total with nothing done yet.
    if (progress)
        progress(state.total, 0);

    int err = 0;
    // ZIP_EXCL makes the open fail when path already exists, so an earlier file is never replaced.
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        result.error = QStringLiteral("无法创建 ") + path + QStringLiteral("：") + QString::fromLocal8Bit(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return result;
    }
    for (int i = 0; i < entries.size(); ++i) {
        // The length is fixed now: a log that grows meanwhile is packed as it was.
        zip_source_t *src = zip_source_file(za, QFile::encodeName(entries[i].source).constData(), 0, sizes[i]);
        const zip_int64_t index = src ? zip_file_add(za, entries[i].name.toUtf8().constData(), src,
                                                     ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                                      : -1;
        // zip_file_add takes ownership of the source only on success, so on failure the source is
        // freed here before the archive is dropped.
        if (index < 0) {
            if (src)
                zip_source_free(src);
            result.error = entries[i].name + QStringLiteral("：") + zipError(za);
            // zip_discard drops the archive without writing anything at path.
            zip_discard(za);
            return result;
        }
        // Deflate at level 5 for each entry, addressed by the index that zip_file_add returned.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 5);
    }
    // A precision of 0.01 makes the callback run about once per percent done.
    zip_register_progress_callback_with_state(za, 0.01, onZipProgress, nullptr, &state);
    if (cancel)
        zip_register_cancel_callback_with_state(za, onZipCancel, nullptr, &state);
    if (zip_close(za) != 0) {
        // A failing close counts as cancelled when the flag was set, and then it carries no error
        // text.
        result.cancelled = cancel && cancel->load();
        result.error = result.cancelled ? QString() : zipError(za);
        zip_discard(za); // libzip wrote into a temporary file, which goes now
        return result;
    }
    result.ok = true;
    return result;
}
