#pragma once
// The address book of one messaging account as the contacts window lists it: every
// contact (friend bit set; not of the types 4, 9 and 11) with its names, picture and
// kind, user names descending. No widget; the window sends the entries to its list page.
//
// The contacts come from the account's "WCDB_Contact.sqlite" (table friend, blobs read by
// data/ContactBlob) when the file exists, else from "MM.sqlite" (Friend and Friend_Ext).
//
// Threads: BuildContactList runs on a worker (the window's job group). It opens the
// account's databases on connections of its own (read-only, immutable) and closes them
// before it returns, so nothing another window does with the database module's named
// connections can interfere.

#include "messaging/accounts/Accounts.h"

#include <QList>
#include <QString>
#include <QStringList>

class TDM;

struct ContactListInput
{
    QString backpath;       // source folder, ends with "/"
    int manifestMode = 2;   // backup kind (2, 1, 3)
    QString uid;            // the account folder (32 hex digits)
    QString appEnName;      // English program name: part of the recovered-contact database name
};

// One contact of the list.
//
// Entry JSON (argument of the list page's CreatTXLlist), string values, keys in order:
//   WName    UrlEncode(nickname)
//   WYid     user name
//   Wid      alias, else the user name
//   Wmek     UrlEncode(display name: remark, else nickname, else Wid)
//   WSlogo_s picture: a file URL of the local picture, else "img/dpic.png"
//   cTime    always ""
//   cCount   always ""
//   WSex     kind: "3" group, "4" official account, else the sex value ("0", "1", "2", ...)
struct ContactEntry
{
    QString userName;
    QString nickname;
    QString remark;
    QString alias;
    QString wid;
    QString displayName;
    QString picture;
    QString kind;
};
QString ContactEntryJson(const ContactEntry &e);

// The list page's scripts for the contacts of an account: "CreatTXLlist(<JSON array of
// entries>,1)" calls (JsArrayCalls: a long list in pieces), entries in list order (the
// page takes an entry or an array). Run them in order.
QStringList ContactListScript(const QList<ContactEntry> &entries);

struct ContactList
{
    enum Status {
        Listed,          // entries were read (at least one)
        NoContacts,      // the contact query failed or gave no row: the window shows "nowechat()"
        ChatDbFailed,    // "MM.sqlite" could not be opened: nothing more is shown
        ContactDbFailed, // "WCDB_Contact.sqlite" exists but could not be opened: as ChatDbFailed
        BadAccount       // the account id is not 32 hex digits: nothing was opened
    };
    Status status = BadAccount;
    bool contactDb = false;    // the source is "WCDB_Contact.sqlite"
    QString contactDbMark;     // "1|" + WCDB_Contact.sqlite path or "0|" + MM.sqlite path
    QString lxrRecPath;        // the account's recovered-contact database
    QList<ContactEntry> entries;
    QStringList downloadJobs;  // picture jobs "address|cache path|user name|1", in list order
};

ContactList BuildContactList(TDM &dm, const ContactListInput &in);

// The contact source of an account: "WCDB_Contact.sqlite" when it exists, else "MM.sqlite".
struct ContactSource
{
    bool contactDb = false;
    QString path;              // "" when the account id is refused
    QString mmPath;
    QString mark() const;      // "1|" + path or "0|" + path
};
ContactSource AccountContactSource(const QString &backpath, int manifestMode, const QString &uid);

// The picture of a contact: the app's copy in the backup, else the download cache, as a
// file URL; else "img/dpic.png", and when `address` is an http(s) address a download job
// "address|cache path|user name|1" is appended to jobs.
QString ContactPicture(const QString &backpath, int manifestMode, const QString &uid, const QString &userName,
                       const QString &address, QStringList &jobs);
