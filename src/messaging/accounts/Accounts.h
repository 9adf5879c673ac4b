#pragma once
// The messaging app's accounts in a backup: which kind of folder the source is,
// which account folders really hold a chat database, and what each account's
// settings file ("mmsetting.archive") says about it. No widget include; the chat
// window (and the contacts window) drive the page calls around it.
//
// Threads: every routine here may run on a worker (the windows call them from the
// account-loading job). They touch the database module's manifest connection only
// through TDM::GetUIDlist, which connects and closes it itself.

#include <QString>
#include <QStringList>
#include <QList>

class TDM;
class QWidget;

// One messaging account or one contact: twelve texts. For an account the window
// fills WUid, WCryptUin, WUin, WSlogo_s, WYid, WName, WMail and WPhone; for a
// contact the friend-list builder fills WUid (MD5 of the user name), WUidn (alias),
// WSlogo_s, WYid, WName, WSex (kind) and WRmek.
struct TWeChatPerson
{
    QString WUid;
    QString WUidn;
    QString WCryptUin;
    QString WUin;
    QString WSlogo_s;   // "http..." address, "img/dpic.png", or a file URL of the cached picture
    QString WSlogo_b;
    QString WYid;
    QString WName;
    QString WMail;
    QString WPhone;
    QString WSex;
    QString WRmek;
};

inline const QString kMessagingDomain = QStringLiteral("AppDomain-com.tencent.xin");
inline const QString kMessagingGroupDomain = QStringLiteral("AppDomainGroup-group.com.tencent.xin");

// The avatar host that follows "http://" in an account's settings file. A setting
// ("WxAvatarHost" in section "Go" of the settings file) with this default.
QString AvatarHost();
inline const QString kDefaultAvatarHost = QStringLiteral("wx.qlogo.cn");

// The account folders of a source folder.
struct AccountScan
{
    bool found = false;       // false: the page is told "nowechat()"
    int manifestMode = 0;     // 2, 1 or 3 when a kind was recognised; 0 when none was
    QStringList ids;          // account folder ids (32 hex digits) that hold "DB/MM.sqlite", list order
};

// Decides the kind (Manifest.db, Manifest.mbdb, then LocalInfo.lst/Ksid; first
// match wins, later kinds are not tried when a lookup fails), lists the account
// folders and keeps those whose "Documents/<id>/DB/MM.sqlite" exists. An id that
// is not 32 hex digits is refused and logged. `dm` may be null when the folder
// holds no "Manifest.db".
AccountScan ScanAccounts(const QString &backpath, TDM *dm, QWidget *owner = nullptr);

// The accounts of a source folder, read for a window: ScanAccounts, then ReadAccount for
// each account (creating the work folder and its picture cache folder first). The manifest
// connection of dm is closed on return.
struct AccountList
{
    bool found = false;          // false: the page is told "nowechat()"
    int manifestMode = 0;        // as AccountScan::manifestMode
    QList<TWeChatPerson> people; // one entry per account, in list order
    QStringList downloadJobs;    // kind-2 picture jobs of accounts without a cached picture
};
AccountList LoadAccountList(const QString &backpath, TDM *dm);

// The cache file of an account's picture: HeadTmpFolder + "/" + uid + "_s";
// "" when uid is not 32 hex digits or there is no work folder.
QString AccountPictureCache(const QString &backpath, const QString &uid);
// The folder of the picture caches: the backup's work folder (BackupWorkFolder,
// usually backpath + "Tmp/") + "headtmp" (no trailing "/"); "" when there is no
// work folder. Not made here.
QString HeadTmpFolder(const QString &backpath);
// The download cache of a contact's picture: HeadTmpFolder + "/" + uid + "/" + key (key =
// MD5Hex of the contact's user name); "" when uid or key is not 32 hex digits.
QString ContactPictureCache(const QString &backpath, const QString &uid, const QString &key);
// The app's own copy of a contact's picture inside the backup: domain
// kMessagingGroupDomain, "share/" + uid + "/session/headImg/" + key + ".pic"; "" for a bad piece.
QString ContactPictureInBackup(const QString &backpath, int manifestMode, const QString &uid, const QString &key);

// One picture download job "address|target path|key|kind" (key: a user name or an
// account index; kind: what the window does once the picture is there).
struct PictureJob
{
    QString url;
    QString path;
    QString key;
    int kind = 0;
};
// Reads a job and checks it: four fields and a target inside the backup's picture cache.
// False, with a log line tagged `tag`, for anything else.
bool ReadPictureJob(const QString &job, const QString &backpath, const QString &tag, PictureJob &out);

// The fields of an account read from the XML text of its settings file: CryptUin,
// Uin, the avatar address (the large picture "/0" turned into the 132-pixel one) and
// the items 2..5 (user name, nickname, mail, phone) of the node plist/dict/array.
// An XML error is logged as "[WeChat][Show][mmsettingXml]" + the reason; the fields
// read before it stay. `avatarUrl` gets the address found ("" when none).
void ReadAccountSettings(const QString &xml, TWeChatPerson &person, QString &avatarUrl);

// One account entry i with id uid: the settings read from its "mmsetting.archive"
// and its picture. Without a user name (a damaged or unreadable settings file) WYid is
// uid itself; without a nickname WName is WYid. When the cached picture exists WSlogo_s is its file URL; else
// WSlogo_s is "img/dpic.png" and, when an http address was found, `downloadJob` is
// the picture job "address|cache path|i|2".
TWeChatPerson ReadAccount(const QString &backpath, int manifestMode, const QString &uid, int index,
                          QString &downloadJob);

// The argument of CreatUidFirst: a JSON array of {"PID","WName","WYid","WUid",
// "WSlogo_s"} objects, every value a JSON string; WName UrlEncode'd; WSlogo_s the
// account's picture when it is a file URL, else "img/dpic.png".
QString AccountChooserJson(const QList<TWeChatPerson> &accounts);

