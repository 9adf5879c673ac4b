/*
 * Finds the messaging accounts of a source folder and reads what each account's settings file
 * says. ScanAccounts picks the backup's kind from the marker file that exists and lists the
 * candidate ids. It keeps only 32-hex-digit ids whose chat database exists. LoadAccountList makes
 * the picture cache folder and calls ReadAccount for each id; ReadAccount parses the settings XML
 * through ReadAccountSettings and then either points at a cached picture or produces a download
 * job. ReadPictureJob checks such jobs before a download, and AccountChooserJson turns the loaded
 * accounts into the chooser page's argument.
 */
#include "messaging/accounts/Accounts.h"

#include "backups/BackupList.h"
#include "backups/MbdbReader.h"
#include "common/AppState.h"
#include "common/Files.h"
#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/Plist.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "common/WorkFolder.h"
#include "data/BackupNaming.h"
#include "data/TDM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

bool exists(const QString &path)
{
    // An empty path counts as missing, so an account whose file path could not be formed is
    // dropped.
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString accountFile(const QString &backpath, int mode, const QString &uid, const QString &rest)
{
    // rest begins with "/", which is appended after Documents/ and the id; mode selects how the
    // backup locates the file.
    return BackupFilePath(backpath, kMessagingDomain, QStringLiteral("Documents/") + uid + rest, mode);
}

// `len` characters from the first `key`, or from the start when it is missing,
// and then the text between the two tags.
QString pickNear(const QString &xml, const QString &key, int len, const QString &open, const QString &close)
{
    // When key is missing, the window starts at 0, so the first matching tags within the text's
    // first len characters are taken.
    const int at = xml.indexOf(key);
    return GetMidText(xml.mid(at < 0 ? 0 : at, len), open, close);
}

} // namespace

QString AvatarHost()
{
    // Without a settings object, the default host is used.
    if (AppIni)
        return AppIni->readString(kIniSection, QStringLiteral("WxAvatarHost"), kDefaultAvatarHost);
    return kDefaultAvatarHost;
}

QString HeadTmpFolder(const QString &backpath)
{
    const QString work = BackupWorkFolder(backpath);
    // No work folder means no cache folder.
    return work.isEmpty() ? QString() : work + QStringLiteral("headtmp");
}

QString AccountPictureCache(const QString &backpath, const QString &uid)
{
    // Only a 32-hex-digit uid is joined into a path; anything else gives "", which ReadAccount
    // treats as having no cache.
    if (!IsSafePiece(uid, PieceForm::Hex32))
        return {};
    return SafeJoin(HeadTmpFolder(backpath), uid + QStringLiteral("_s"), PieceForm::FileName);
}

QString ContactPictureCache(const QString &backpath, const QString &uid, const QString &key)
{
    if (!IsSafePiece(uid, PieceForm::Hex32) || !IsSafePiece(key, PieceForm::Hex32))
        return {};
    // Both pieces are checked before joining: the folder named by uid, then the file named by key.
    return SafeJoin(SafeJoin(HeadTmpFolder(backpath), uid, PieceForm::Hex32), key, PieceForm::Hex32);
}

QString ContactPictureInBackup(const QString &backpath, int manifestMode, const QString &uid, const QString &key)
{
    if (!IsSafePiece(uid, PieceForm::Hex32) || !IsSafePiece(key, PieceForm::Hex32))
        return {};
    return BackupFilePath(backpath, kMessagingGroupDomain,
                          QStringLiteral("share/") + uid + QStringLiteral("/session/headImg/") + key
                              + QStringLiteral(".pic"),
                          manifestMode);
}

bool ReadPictureJob(const QString &job, const QString &backpath, const QString &tag, PictureJob &out)
{
    // A field count other than 4 refuses the job, and at most 200 characters of it are logged.
    const QStringList f = SplitJobArg(job);
    if (f.size() != 4) {
        WriteLog(LogWarning, tag + QStringLiteral("refused job: ") + job.left(200));
        return false;
    }
    // Downloads only land in the picture cache of this backup.
    const QString cacheRoot = HeadTmpFolder(backpath) + QLatin1Char('/');
    const QString &path = f.at(1);
    // The target must already be in cleaned form and begin with the cache folder plus "/", so
    // paths with "." or ".." pieces, doubled slashes, or paths elsewhere are refused. A cacheRoot
    // shorter than 2 characters means HeadTmpFolder gave "".
    if (cacheRoot.size() < 2 || QDir::cleanPath(path) != path || !path.startsWith(cacheRoot)) {
        WriteLog(LogWarning, tag + QStringLiteral("refused path: ") + path.left(200));
        return false;
    }
    // kind is toInt of the fourth field, which is 0 when that field is not a number.
    out = {f.at(0), path, f.at(2), f.at(3).toInt()};
    return true;
}

AccountScan ScanAccounts(const QString &backpath, TDM *dm, QWidget *owner)
{
    AccountScan scan;
    QStringList ids;
    const QDir dir(backpath);
    // The first marker file found picks the kind. A failed id lookup returns with that mode set
    // but found false, and no other kind is tried.
    if (QFileInfo::exists(dir.filePath(QStringLiteral("Manifest.db")))) {
        scan.manifestMode = 2;
        if (!dm || !dm->GetUIDlist(dm->UniManifest, dir.filePath(QStringLiteral("Manifest.db")), ids, owner))
            return scan;
    } else if (QFileInfo::exists(dir.filePath(QStringLiteral("Manifest.mbdb")))) {
        scan.manifestMode = 1;
        if (!GetUIDlistDIOS9_NEW(dir.filePath(QStringLiteral("Manifest.mbdb")), ids))
            return scan;
    } else if (QFileInfo::exists(dir.filePath(QStringLiteral("LocalInfo.lst")))
               || QFileInfo::exists(dir.filePath(QStringLiteral("Ksid")))) {
        scan.manifestMode = 3;
        // For kind 3, the ids are the source folder's subfolders.
        if (!GetSubDirs(ids, backpath, 1))
            return scan;
    } else {
        return scan;
    }

    // Walked from the last entry to the first, as the app's own listing is.
    for (int i = ids.size() - 1; i >= 0; --i) {
        const QString &id = ids.at(i);
        if (!IsSafePiece(id, PieceForm::Hex32)) {
            WriteLog(LogWarning, QStringLiteral("[WeChat][LoadAccounts]refused account folder: ") + id.left(64));
            ids.removeAt(i);
            continue;
        }
        if (!exists(accountFile(backpath, scan.manifestMode, id, QStringLiteral("/DB/MM.sqlite"))))
            ids.removeAt(i);
    }
    scan.ids = ids;
    scan.found = !ids.isEmpty();
    return scan;
}

AccountList LoadAccountList(const QString &backpath, TDM *dm)
{
    AccountList list;
    // Each account's position i in the scan becomes the key of its kind-2 download job, so a
    // downloaded picture finds its account by index.
    const AccountScan scan = ScanAccounts(backpath, dm, nullptr);
    list.manifestMode = scan.manifestMode;
    if (scan.found) {
        list.found = true;
        MakeFolders(HeadTmpFolder(backpath));
        for (int i = 0; i < scan.ids.size(); ++i) {
            QString job;
            list.people << ReadAccount(backpath, scan.manifestMode, scan.ids.at(i), i, job);
            if (!job.isEmpty())
                list.downloadJobs << job;
        }
    }
    // The manifest connection is closed even when no account was found.
    if (dm)
        dm->UniManifest.close();
    return list;
}

void ReadAccountSettings(const QString &xml, TWeChatPerson &person, QString &avatarUrl)
{
    person.WCryptUin = pickNear(xml, QStringLiteral("<key>CryptUin</key>"), 70, QStringLiteral("<integer>"),
                                QStringLiteral("</integer>"));
    person.WUin = pickNear(xml, QStringLiteral("<key>Uin</key>"), 70, QStringLiteral("<integer>"),
                           QStringLiteral("</integer>"));
    avatarUrl = pickNear(xml, QStringLiteral("<string>http://") + AvatarHost(), 260, QStringLiteral("<string>"),
                         QStringLiteral("</string>"));
    // The last two characters are replaced: "…/0" becomes "…/132".
    if (avatarUrl.endsWith(QLatin1Char('0')))
        avatarUrl = avatarUrl.left(avatarUrl.size() - 2) + QStringLiteral("/132");

    // Items 2..5 of the first array directly under the root dictionary (the
    // keyed archive's "$objects"): user name, nickname, mail, phone.
    QXmlStreamReader r(xml);
    QStringList path;
    int item = -1;
    bool done = false;
    while (!done && !r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = r.name().toString();
            // path tracks the open elements. An element directly under plist/dict/array is one
            // item, counted from 0. readElementText reads its whole text, children included, and
            // consumes its end tag, so the element is never pushed.
            if (path == QStringList{QStringLiteral("plist"), QStringLiteral("dict"), QStringLiteral("array")}) {
                ++item;
                const QString text = r.readElementText(QXmlStreamReader::IncludeChildElements);
                switch (item) {
                case 2: person.WYid = text; break;
                case 3: person.WName = text; break;
                case 4: person.WMail = text; break;
                // Reading stops after item 5, so later items, and any XML error beyond them, are
                // never seen.
                case 5: person.WPhone = text; done = true; break;
                default: break;
                }
                continue;
            }
            path << name;
        } else if (token == QXmlStreamReader::EndElement) {
            // Leaving the first plist/dict/array also stops reading, even when fewer than six
            // items were found.
            if (path == QStringList{QStringLiteral("plist"), QStringLiteral("dict"), QStringLiteral("array")})
                done = true;   // only the first such array counts
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    if (r.hasError())
        WriteLog(LogError, QStringLiteral("[WeChat][Show][mmsettingXml]") + r.errorString());
}

TWeChatPerson ReadAccount(const QString &backpath, int manifestMode, const QString &uid, int index,
                          QString &downloadJob)
{
    TWeChatPerson p;
    p.WUid = uid;
    downloadJob.clear();
    const QString settings = accountFile(backpath, manifestMode, uid, QStringLiteral("/mmsetting.archive"));
    // A settings file that cannot be located is replaced by an error text rather than XML, so no
    // plist items are read from it and the fallbacks below apply.
    const QString xml = settings.isEmpty() ? QStringLiteral("error:rFileOpen -1") : PlistToXml(settings, {}, true);
    QString avatar;
    ReadAccountSettings(xml, p, avatar);
    // An unreadable or damaged settings file leaves the account without its user name
    // and nickname: it goes by its id (the chat pages and the export then find its own
    // chat, table "Chat_" + id, through that id).
    if (p.WYid.isEmpty()) {
        WriteLog(LogWarning, QStringLiteral("[WeChat][LoadAccounts]no user name in the settings of ") + uid
                                 + QStringLiteral(": the account goes by its id"));
        p.WYid = uid;
    }
    if (p.WName.isEmpty())
        p.WName = p.WYid;

    const QString cache = AccountPictureCache(backpath, uid);
    // A cached picture that passes CheckBackupFile becomes WSlogo_s as a file URL. Otherwise the
    // default picture is used and, given an http avatar and a cache path, a kind-2 job keyed by
    // the account's index downloads it into the cache.
    if (!cache.isEmpty() && CheckBackupFile(cache, ReadCap::kPicture)) {
        p.WSlogo_s = FileUrl(cache);
    } else {
        p.WSlogo_s = QStringLiteral("img/dpic.png");
        if (avatar.startsWith(QLatin1String("http")) && !cache.isEmpty())
            downloadJob = JoinJobArg({avatar, cache, QString::number(index), QStringLiteral("2")});
    }
    return p;
}

QString AccountChooserJson(const QList<TWeChatPerson> &accounts)
{
    QStringList items;
    for (int i = 0; i < accounts.size(); ++i) {
        const TWeChatPerson &a = accounts.at(i);
        // Only file URLs pass through; an http address becomes img/dpic.png. PID is the position
        // as a string, so a choice names its account by index in this list.
        const QString pic = a.WSlogo_s.startsWith(QLatin1String("file:")) ? a.WSlogo_s : QStringLiteral("img/dpic.png");
        // WName goes through PageText and UrlEncode before JSON quoting; the other values are only
        // quoted.
        items << QStringLiteral("{\"PID\":") + JsonString(QString::number(i))
                     + QStringLiteral(",\"WName\":") + JsonString(UrlEncode(PageText(a.WName)))
                     + QStringLiteral(",\"WYid\":") + JsonString(a.WYid)
                     + QStringLiteral(",\"WUid\":") + JsonString(a.WUid)
                     + QStringLiteral(",\"WSlogo_s\":") + JsonString(pic) + QLatin1Char('}');
    }
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}
