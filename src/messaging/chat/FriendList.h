#pragma once
// The friend list of one messaging account: every contact or group with at least
// one message, with its name, picture, kind, message count and last message time,
// oldest last message first. The chat window (CreatFrdList) sends the entries to
// its left page; this file holds the queries and the rules, no widget.
//
// Threads: BuildFriendList runs on a worker (inside the chat window's job group).
// It uses the database module's chat (UniMM) and contact (UniContact) connections,
// which the chat window owns for the time of the build, and leaves them open (the
// caller closes them when the list is shown).

#include "messaging/accounts/Accounts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TDM;

// What the builder needs to know of the open account.
struct FriendListInput
{
    QString backpath;         // source folder, ends with "/"
    int manifestMode = 2;     // backup kind (2, 1, 3)
    TWeChatPerson account;    // the account being opened (WUid 32 hex digits)
    QString appEnName;        // English program name, part of the recovered-message database name
};

// One listed chat, before and after it becomes the page's entry object.
//
// Entry JSON (argument of the left page's Creatlist), string values, keys in order:
//   WName    UrlEncode(nickname)
//   WYid     user name
//   Wid      alias, else the user name
//   Wmek     UrlEncode(display name: remark, else nickname, else alias, else user name)
//   WSlogo_s picture: a file URL of the local picture, else "img/dpic.png"
//   cTime    ShortDate of the last message time (local)
//   cCount   number of messages, decimal
//   WSex     kind: sex "0"/"1"/"2", "3" group, "4" official account; "" for the account itself
struct FriendEntry
{
    qint64 lastTime = 0;      // CreateTime of the newest message, unix seconds
    QString lastTimeText;     // that value as the table gives it
    QString userName;
    QString nickname;
    QString remark;
    QString alias;
    QString displayName;
    QString wid;
    QString picture;
    QString kind;
    qint64 count = 0;
    QString json;
};

struct FriendList
{
    enum Status {
        Listed,           // entries (possibly none) were built
        NoContacts,       // the contact query failed or gave no row: "nowechatmsg()", recovery still starts
        ChatDbFailed,     // "MM.sqlite" could not be opened: the list shows FriendListErrorText
        ContactDbFailed,  // "WCDB_Contact.sqlite" exists but could not be opened: as ChatDbFailed
        BadAccount        // the account id is not 32 hex digits: nothing was opened
    };
    Status status = Listed;
    QString chatRecPath;      // ChatRecPath of the account
    QString contactDbMark;    // "1|" + WCDB_Contact.sqlite path or "0|" + MM.sqlite path
    QList<FriendEntry> entries;   // in page order (sorted as "time=json" lines)
    QStringList downloadJobs;     // kind-1 picture jobs "address|cache path|user name|1", queue order
};

// Opens the account's databases on dm.UniMM / dm.UniContact and builds the list.
FriendList BuildFriendList(TDM &dm, const FriendListInput &in);

// The recovered-message database of an account:
// backpath + "Tmp/Rec_" + appEnName + "_Wechat_" + uid + "_v9.enc"; "" for a bad uid.
// What the friend list's empty state says when the list cannot be built (ChatDbFailed,
// ContactDbFailed, BadAccount); "" for any other status.
QString FriendListErrorText(int status);

QString ChatRecPathFor(const QString &backpath, const QString &appEnName, const QString &uid);
// The recovered-contact database of an account:
// backpath + "Tmp/Rec_" + appEnName + "_Wechat_lxr_" + uid + "_v8.enc"; "" for a bad uid.
QString LxrRecPathFor(const QString &backpath, const QString &appEnName, const QString &uid);

// The entry JSON of FriendEntry (see above).
QString FriendEntryJson(const FriendEntry &e);
// One row of a list page in that form, the values as given (nickname and displayName are
// URL-encoded here): the friend list's and the contact list's rows (ContactList.h).
QString ListRowJson(const QString &nickname, const QString &userName, const QString &wid,
                    const QString &displayName, const QString &picture, const QString &cTime,
                    const QString &cCount, const QString &kind);

// The left page's scripts for a built list: "Creatlist(<JSON array of entries>,2)" calls
// (JsArrayCalls: a long list in pieces), entries in list order (the page takes an entry
// or an array). Run them in order.
QStringList FriendListScript(const QList<FriendEntry> &entries);
