/*
 * Turns backup folders into list rows, caches each folder's size, and checks whether a backup
 * changed since its work folder was filled. ListBackups walks the sub-folders of a root and calls
 * ReadBackupRow on each; that reads "Info.plist" through ReadInfoPlistText and pulls every value
 * with KeyWindowValue, and adds ReadLockState for the iTunes list. BackupSizeText and
 * DeleteBackupFolder take the same per-folder mutex from sizeLock, so a delete waits for a running
 * size job on that folder. ClearHisF compares BackupFingerprint with the "xmd5" text kept in the
 * backup's work folder and empties the folder when they differ.
 */
#include "backups/BackupList.h"

#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/Plist.h"
#include "common/SafeFiles.h"
#include "common/TextUtils.h"
#include "common/WorkFolder.h"
#include "platform/FileTree.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <memory>

namespace {

// Length in characters of the text searched after a key; a value whose tags do not both fall
// inside this window reads as "".
const int kKeyWindow = 150;
// Placeholder size in "LInfo.dat". SizeFromLInfo also returns it for text it cannot read, so
// BackupSizeText then measures the folder again.
const QString kPending = QStringLiteral("...");
// UTF-8 byte-order mark: put in front of every "LInfo.dat" and stripped again on read, both here
// and in ReadInfoPlistText.
const QByteArray kBom("\xEF\xBB\xBF");

// One lock per backup folder for its size job: "LInfo.dat" has one writer at a time.
// Entries stay for the run (one small lock per listed folder).
QMutex g_sizeLocksGuard;
// Keyed by the cleaned absolute path. Entries are never removed, so every call for one folder gets
// the same mutex.
QHash<QString, std::shared_ptr<QMutex>> g_sizeLocks;

std::shared_ptr<QMutex> sizeLock(const QString &folder)
{
    // cleanPath drops the trailing "/", so "…/abc/" from BackupSizeText and "…/abc" share one
    // lock.
    const QString key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QMutexLocker guard(&g_sizeLocksGuard);
    // The mutex is looked up and created under the guard, so two threads asking for a new folder
    // at once still get the same one.
    std::shared_ptr<QMutex> &lock = g_sizeLocks[key];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock;
}

// Every "LInfo.dat" write goes through here, so the stored text always starts with kBom.
bool writeLInfo(const QString &file, const QByteArray &content, QString &error)
{
    // Written whole under a temporary name and renamed, never through a link.
    return WriteFileAtomic(file, kBom + content, &error);
}

} // namespace

// Neither path is checked here; ListBackups returns 0 for a root that is not a folder.
QStringList ItunesBackupRoots()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {data + QStringLiteral("/Apple Computer/MobileSync/Backup"),
            QDir::homePath() + QStringLiteral("/Apple/MobileSync/Backup")};
}

bool ReadInfoPlistText(const QString &file, QString &text, QString &error)
{
    QByteArray bytes;
    QString why;
    if (!ReadBackupFile(file, ReadCap::kInfoPlist, bytes, &why)) {
        // The file path goes in front of the reason, so the log line and the skipped-folder list
        // name the file.
        error = file + QStringLiteral(": ") + why;
        return false;
    }
    if (bytes.startsWith(kBom))
        bytes.remove(0, kBom.size());
    // Lines joined with CR LF, whatever line ends the file has: the key windows count them.
    QString raw = QString::fromUtf8(bytes);
    // CR LF is replaced first, so it becomes one "\n" rather than two. Example: "a\r\nb\rc"
    // becomes "a\nb\nc".
    raw.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = raw.split(QLatin1Char('\n'));
    // The empty piece after a final newline is dropped, so the result ends in exactly one CR LF:
    // "a\nb\n" gives "a\r\nb\r\n", and an empty file gives "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    text = lines.isEmpty() ? QString() : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return true;
}

QString KeyWindowValue(const QString &text, const QString &key, const QString &startTag, const QString &endTag)
{
    const qsizetype at = text.indexOf(key);
    // The window includes the key itself. Without the key, the value comes from whatever tags the
    // first 150 characters hold.
    return GetTagText(text.mid(at < 0 ? 0 : at, kKeyWindow), startTag, endTag);
}

int ReadLockState(const QString &folder)
{
    // folder must end in "/", because the name is appended directly.
    const QString manifest = folder + QStringLiteral("Manifest.plist");
    // exists() follows links, so a dangling link fails it; the isSymLink test still sends such a
    // link on to PlistToXml.
    if (!QFileInfo::exists(manifest) && !QFileInfo(manifest).isSymLink())
        return 0;
    // A file that does not convert gives an error text, which holds no key: not encrypted.
    const QString xml = PlistToXml(manifest, QString(), true);
    const QString key = QStringLiteral("<key>IsEncrypted</key>");
    const qsizetype at = xml.indexOf(key);
    // The window follows the key; without the key it starts at the key's length.
    const QString window = xml.mid((at < 0 ? -1 : at) + key.size(), kKeyWindow);
    // A plist boolean is written "<true/>", so the text between "<" and "/>" is "true". "<false/>"
    // gives "false", and so 0.
    return GetTagText(window, QStringLiteral("<"), QStringLiteral("/>")) == QLatin1String("true") ? 1 : 0;
}

bool ReadBackupRow(const QString &folder, int wtype, BackupRow &row, QString &error)
{
    QString text;
    if (!ReadInfoPlistText(folder + QStringLiteral("Info.plist"), text, error))
        return false;
    const QString string = QStringLiteral("<string>"), stringEnd = QStringLiteral("</string>");
    // The row is reset, so no field survives from an earlier call; when the date fails the row
    // stays partly filled.
    row = BackupRow();
    // The values are XML text: their entities ("&lt;", "&amp;") are decoded once.
    const auto value = [&](const QString &key) { return DecodeXmlEntities(KeyWindowValue(text, key, string, stringEnd)); };
    row.deviceName = value(QStringLiteral("Device Name"));
    // The two list kinds show different Info.plist keys in the model column.
    row.model = value(wtype == kItunesList ? QStringLiteral("Product Name") : QStringLiteral("Product Type"));
    row.serial = value(QStringLiteral("Serial Number"));
    row.version = value(QStringLiteral("Product Version"));
    // The date is not entity-decoded but trimmed, because whitespace around it would make the ISO
    // parse fail.
    const QString date = KeyWindowValue(text, QStringLiteral("Last Backup Date"), QStringLiteral("<date>"),
                                        QStringLiteral("</date>")).trimmed();
    const QDateTime when = QDateTime::fromString(date, Qt::ISODateWithMs);
    if (!when.isValid()) {
        error = QStringLiteral("\"%1\" is not a valid date and time").arg(date);
        return false;
    }
    // Converted to local time before formatting, so a UTC time shows as the local clock reading.
    row.time = when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    row.size = kSizeCalculating;
    row.path = folder;
    if (wtype == kItunesList)
        row.lock = ReadLockState(folder);
    return true;
}

int ListBackups(const QString &root, int wtype, const std::function<void(const BackupRow &)> &onRow,
                const std::function<void()> &pump,
                const std::function<void(const QString &folder, const QString &reason)> &onSkipped)
{
    if (!QFileInfo(root).isDir())
        return 0;
    QStringList names;
    // Not recursive: only direct sub-folders, hidden and system ones included. Names are collected
    // first and read afterwards.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
        // pump runs between entries, so a root with many folders does not block event handling
        // while it is scanned.
        if (pump)
            pump();
    }
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    int count = 0;
    for (const QString &name : names) {
        if (pump)
            pump();
        const QString folder = base + name + QLatin1Char('/');
        // Folders without "Info.plist" are passed over silently: no log line, no onSkipped.
        if (!QFileInfo::exists(folder + QStringLiteral("Info.plist")))
            continue;
        BackupRow row;
        QString error;
        if (!ReadBackupRow(folder, wtype, row, error)) {
            WriteLog(LogWarning, QStringLiteral("[MainPage2][MakeBakList-1][type:%1]").arg(wtype) + error);
            if (onSkipped)
                onSkipped(folder, error);
            continue;
        }
        if (onRow)
            onRow(row);
        // Only rows that were read are counted; skipped folders are not. The page shows its grid
        // only when this is above 0.
        ++count;
    }
    return count;
}

// Same traversal with no pump and no skip callback; rows come in the order the file system lists
// them.
QList<BackupRow> ListBackups(const QString &root, int wtype)
{
    QList<BackupRow> rows;
    ListBackups(root, wtype, [&rows](const BackupRow &r) { rows.append(r); });
    return rows;
}

QString SizeFromLInfo(const QByteArray &bytes)
{
    QByteArray json = bytes.startsWith(kBom) ? bytes.mid(kBom.size()) : bytes;
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError) {
        // The first-created text names its member without quotes; quote bare names.
        static const QRegularExpression bareName(QStringLiteral("([{,]\\s*)([A-Za-z_][A-Za-z0-9_]*)\\s*:"));
        QString text = QString::fromUtf8(json);
        text.replace(bareName, QStringLiteral("\\1\"\\2\":"));
        doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    }
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return kPending;
    const QJsonValue size = doc.object().value(QStringLiteral("Size"));
    if (size.isString())
        return size.toString();
    // A numeric Size is turned into text: 1024 gives "1024".
    if (size.isDouble())
        return QString::number(size.toDouble());
    // A missing Size, or one of another type, counts as not yet computed.
    return kPending;
}

QString BackupSizeText(const QString &folder)
{
    if (folder.size() <= 5)
        return QString();
    const std::shared_ptr<QMutex> lock = sizeLock(folder);
    // Held until return, across the GetDirSize walk, so a second job for this folder waits and
    // then finds the size stored.
    QMutexLocker locked(lock.get());

    const QString file = folder + QStringLiteral("LInfo.dat");
    const QString tag = QStringLiteral("[MainPage2][CalFsize][") + file + QStringLiteral("]");
    // Only a regular file of ours is the cache: a link or any other special file in its
    // place is left alone, and the size is measured each time.
    if (IsSpecialFile(file)) {
        WriteLog(LogWarning, tag + QStringLiteral("not a regular file: not used, not written"));
        return SizeText(GetDirSize(folder));
    }
    QString error;
    // First visit: a placeholder file is written, read back as "...", and so the size is computed
    // below and stored.
    if (!QFileInfo::exists(file) && !writeLInfo(file, QByteArrayLiteral("{Size:\"...\"}"), error))
        WriteLog(LogWarning, tag + error);
    QByteArray stored;
    // A failed read counts as pending, so the size is measured.
    QString size = ReadBackupFile(file, ReadCap::kSmall, stored) ? SizeFromLInfo(stored) : kPending;
    if (size != kPending)
        return size;

    size = SizeText(GetDirSize(folder));
    QJsonObject object;
    object.insert(QStringLiteral("Size"), size);
    // The new size overwrites the placeholder as indented JSON with the mark in front; the next
    // call returns it from the file.
    if (!writeLInfo(file, QJsonDocument(object).toJson(QJsonDocument::Indented), error))
        WriteLog(LogWarning, tag + error);
    return size;
}

void DeleteBackupFolder(const QString &folder)
{
    JobGroup group;
    group.onWorker([](const QString &dir) {
        // Same mutex as BackupSizeText, so removal starts only after a running size job has
        // written "LInfo.dat" and released it.
        const std::shared_ptr<QMutex> lock = sizeLock(dir);
        QMutexLocker locked(lock.get());
        QString error;
        if (!platform::removeTree(dir, &error))
            WriteLog(LogError, QStringLiteral("[COMM][DeleteDir][") + dir + QStringLiteral("]") + error);
    }, folder);
    group.run();
}

QString BackupFingerprint(const QString &folder)
{
    QFile in;
    if (!OpenBackupFile(folder + QStringLiteral("Info.plist"), ReadCap::kInfoPlist, in))
        return QString();
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Reads the file to its end; a read error gives "" rather than a partial hash.
    if (!md5.addData(&in))
        return QString();
    // 16 digest bytes become 32 lowercase hex digits.
    return QString::fromLatin1(md5.result().toHex());
}

ClearResult ClearHisF(const QString &folder, QWidget *owner)
{
    const QString tag = QStringLiteral("[MainPage2][ClearHisF][") + folder + QStringLiteral("]");
    // Checked before the work folder is touched, so an unreadable backup leaves its cache as it
    // is.
    const QString m = BackupFingerprint(folder);
    if (m.isEmpty()) {
        WriteLog(LogWarning, tag + QStringLiteral("cannot read Info.plist"));
        return ClearResult::Failed;
    }
    QString work = BackupWorkFolder(folder);
    if (work.isEmpty()) {
        WriteLog(LogWarning, tag + QStringLiteral("no work folder"));
        return ClearResult::Failed;
    }
    QByteArray stored;
    // The stored text is trimmed, so a trailing newline in "xmd5" still matches; a match returns
    // before any busy window is shown.
    if (ReadBackupFile(work + QStringLiteral("xmd5"), ReadCap::kSmall, stored, nullptr, work)
        && QString::fromLatin1(stored).trimmed() == m)
        return ClearResult::Kept;

    // Every branch below reaches HideBusy, so show and hide stay paired.
    ShowBusy(owner, 18);
    ClearResult result = ClearResult::Cleared;
    WDeleteDir(work);
    QString error;
    // Deletion reports nothing itself; a work folder that still exists is what counts as failure.
    if (QFileInfo::exists(work)) {
        // Partly deleted: keep it ours and the old fingerprint, so the next open tries again.
        MarkWorkFolder(work);
        WriteLog(LogWarning, tag + QStringLiteral("the work folder could not be emptied"));
        result = ClearResult::Failed;
    } else if ((work = BackupWorkFolder(folder)).isEmpty()
               || !WriteFileAtomic(work + QStringLiteral("xmd5"), m.toLatin1(), &error)) {
        WriteLog(LogWarning, tag + QStringLiteral("cannot store the fingerprint ") + error);
        result = ClearResult::Failed;
    }
    HideBusy(owner, 18);
    return result;
}
