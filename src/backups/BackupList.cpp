#include "backups/BackupList.h"

#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/Plist.h"
#include "common/TextUtils.h"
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
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

namespace {

const int kKeyWindow = 150;
const QString kPending = QStringLiteral("...");
const QByteArray kBom("\xEF\xBB\xBF");

// One lock per backup folder for its size job: "LInfo.dat" has one writer at a time.
// Entries stay for the run (one small lock per listed folder).
QMutex g_sizeLocksGuard;
QHash<QString, std::shared_ptr<QMutex>> g_sizeLocks;

std::shared_ptr<QMutex> sizeLock(const QString &folder)
{
    const QString key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QMutexLocker guard(&g_sizeLocksGuard);
    std::shared_ptr<QMutex> &lock = g_sizeLocks[key];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock;
}

bool writeLInfo(const QString &file, const QByteArray &content, QString &error)
{
    // Written whole under a temporary name and renamed, so a reader never sees half a file.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(kBom + content) != kBom.size() + content.size()
        || !out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
}

bool writeSmallFile(const QString &file, const QByteArray &content)
{
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size();
}

bool isOurWorkFolder(const QString &tmp)
{
    const QFileInfo info(tmp);
    // A link named "Tmp" leads somewhere else: never ours to delete.
    return info.isDir() && !info.isSymLink() && QFileInfo::exists(tmp + kWorkFolderMarker);
}

bool writeMarker(const QString &tmp)
{
    return writeSmallFile(tmp + kWorkFolderMarker,
                          QByteArrayLiteral("Work folder of this program: emptied when the backup changes.\n"));
}

} // namespace

QStringList ItunesBackupRoots()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {data + QStringLiteral("/Apple Computer/MobileSync/Backup"),
            QDir::homePath() + QStringLiteral("/Apple/MobileSync/Backup")};
}

bool ReadInfoPlistText(const QString &file, QString &text, QString &error)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        error = file + QStringLiteral(": ") + in.errorString();
        return false;
    }
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        error = file + QStringLiteral(": ") + in.errorString();
        return false;
    }
    if (bytes.startsWith(kBom))
        bytes.remove(0, kBom.size());
    // Lines joined with CR LF, whatever line ends the file has: the key windows count them.
    QString raw = QString::fromUtf8(bytes);
    raw.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = raw.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    text = lines.isEmpty() ? QString() : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return true;
}

QString KeyWindowValue(const QString &text, const QString &key, const QString &startTag, const QString &endTag)
{
    const qsizetype at = text.indexOf(key);
    return GetTagText(text.mid(at < 0 ? 0 : at, kKeyWindow), startTag, endTag);
}

int ReadLockState(const QString &folder)
{
    const QString manifest = folder + QStringLiteral("Manifest.plist");
    if (!QFileInfo::exists(manifest))
        return 0;
    // A file that does not convert gives an error text, which holds no key: not encrypted.
    const QString xml = PlistToXml(manifest, QString(), true);
    const QString key = QStringLiteral("<key>IsEncrypted</key>");
    const qsizetype at = xml.indexOf(key);
    // The window follows the key; without the key it starts at the key's length.
    const QString window = xml.mid((at < 0 ? -1 : at) + key.size(), kKeyWindow);
    return GetTagText(window, QStringLiteral("<"), QStringLiteral("/>")) == QLatin1String("true") ? 1 : 0;
}

bool ReadBackupRow(const QString &folder, int wtype, BackupRow &row, QString &error)
{
    QString text;
    if (!ReadInfoPlistText(folder + QStringLiteral("Info.plist"), text, error))
        return false;
    const QString string = QStringLiteral("<string>"), stringEnd = QStringLiteral("</string>");
    row = BackupRow();
    row.deviceName = KeyWindowValue(text, QStringLiteral("Device Name"), string, stringEnd);
    row.model = KeyWindowValue(text, wtype == kItunesList ? QStringLiteral("Product Name") : QStringLiteral("Product Type"),
                               string, stringEnd);
    row.serial = KeyWindowValue(text, QStringLiteral("Serial Number"), string, stringEnd);
    row.version = KeyWindowValue(text, QStringLiteral("Product Version"), string, stringEnd);
    const QString date = KeyWindowValue(text, QStringLiteral("Last Backup Date"), QStringLiteral("<date>"),
                                        QStringLiteral("</date>")).trimmed();
    const QDateTime when = QDateTime::fromString(date, Qt::ISODateWithMs);
    if (!when.isValid()) {
        error = QStringLiteral("\"%1\" is not a valid date and time").arg(date);
        return false;
    }
    row.time = when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    row.size = kSizeCalculating;
    row.path = folder;
    if (wtype == kItunesList)
        row.lock = ReadLockState(folder);
    return true;
}

int ListBackups(const QString &root, int wtype, const std::function<void(const BackupRow &)> &onRow,
                const std::function<void()> &pump)
{
    if (!QFileInfo(root).isDir())
        return 0;
    QStringList names;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
        if (pump)
            pump();
    }
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    int count = 0;
    for (const QString &name : names) {
        if (pump)
            pump();
        const QString folder = base + name + QLatin1Char('/');
        if (!QFileInfo::exists(folder + QStringLiteral("Info.plist")))
            continue;
        BackupRow row;
        QString error;
        if (!ReadBackupRow(folder, wtype, row, error)) {
            WriteLog(LogWarning, QStringLiteral("[MainPage2][MakeBakList-1][type:%1]").arg(wtype) + error);
            continue;
        }
        if (onRow)
            onRow(row);
        ++count;
    }
    return count;
}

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
    if (size.isDouble())
        return QString::number(size.toDouble());
    return kPending;
}

QString BackupSizeText(const QString &folder)
{
    if (folder.size() <= 5)
        return QString();
    const std::shared_ptr<QMutex> lock = sizeLock(folder);
    QMutexLocker locked(lock.get());

    const QString file = folder + QStringLiteral("LInfo.dat");
    QString error;
    if (!QFileInfo::exists(file) && !writeLInfo(file, QByteArrayLiteral("{Size:\"...\"}"), error))
        WriteLog(LogWarning, QStringLiteral("[MainPage2][CalFsize][") + file + QStringLiteral("]") + error);
    QFile in(file);
    QString size = in.open(QIODevice::ReadOnly) ? SizeFromLInfo(in.readAll()) : kPending;
    in.close();
    if (size != kPending)
        return size;

    size = SizeText(GetDirSize(folder));
    QJsonObject object;
    object.insert(QStringLiteral("Size"), size);
    if (!writeLInfo(file, QJsonDocument(object).toJson(QJsonDocument::Indented), error))
        WriteLog(LogWarning, QStringLiteral("[MainPage2][CalFsize][") + file + QStringLiteral("]") + error);
    return size;
}

void DeleteBackupFolder(const QString &folder)
{
    JobGroup group;
    group.onWorker([](const QString &dir) {
        const std::shared_ptr<QMutex> lock = sizeLock(dir);
        QMutexLocker locked(lock.get());
        QString error;
        if (!platform::removeTree(dir, &error))
            WriteLog(LogError, QStringLiteral("[COMM][DeleteDir][") + dir + QStringLiteral("]") + error);
    }, folder);
    group.run();
}

bool EnsureWorkFolder(const QString &folder)
{
    const QString tmp = folder + QStringLiteral("Tmp/");
    if (QFileInfo(tmp).isDir())
        return true;
    return QDir().mkpath(tmp) && writeMarker(tmp);
}

QString BackupFingerprint(const QString &folder)
{
    QFile in(folder + QStringLiteral("Info.plist"));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&in))
        return QString();
    return QString::fromLatin1(md5.result().toHex());
}

ClearResult ClearHisF(const QString &folder, QWidget *owner)
{
    const QString tmp = folder + QStringLiteral("Tmp/");
    const QString tag = QStringLiteral("[MainPage2][ClearHisF][") + folder + QStringLiteral("]");
    if (!EnsureWorkFolder(folder)) {
        WriteLog(LogWarning, tag + QStringLiteral("cannot create the work folder"));
        return ClearResult::Failed;
    }
    const QString m = BackupFingerprint(folder);
    if (m.isEmpty()) {
        WriteLog(LogWarning, tag + QStringLiteral("cannot read Info.plist"));
        return ClearResult::Failed;
    }
    QFile stored(tmp + QStringLiteral("xmd5"));
    if (stored.open(QIODevice::ReadOnly) && QString::fromLatin1(stored.readAll()).trimmed() == m)
        return ClearResult::Kept;
    stored.close();
    if (!isOurWorkFolder(tmp)) {
        // Someone else's "Tmp" (no marker of ours): its content is not ours to delete.
        WriteLog(LogWarning, tag + QStringLiteral("Tmp was not made by this program; kept as it is"));
        return ClearResult::NotOurs;
    }

    ShowBusy(owner, 18);
    ClearResult result = ClearResult::Cleared;
    WDeleteDir(tmp);
    if (QFileInfo::exists(tmp)) {
        // Partly deleted: keep it ours and the old fingerprint, so the next open tries again.
        writeMarker(tmp);
        WriteLog(LogWarning, tag + QStringLiteral("the work folder could not be emptied"));
        result = ClearResult::Failed;
    } else if (!EnsureWorkFolder(folder) || !writeSmallFile(tmp + QStringLiteral("xmd5"), m.toLatin1())) {
        WriteLog(LogWarning, tag + QStringLiteral("cannot store the fingerprint"));
        result = ClearResult::Failed;
    }
    HideBusy(owner, 18);
    return result;
}
