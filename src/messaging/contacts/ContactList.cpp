/*
 * Reads every listed contact of one account from the source chosen by AccountContactSource and
 * turns each row into a ContactEntry with names, kind and picture. The entries are then packaged
 * as list-page script calls. BuildContactList refuses an account id that is not 32 hex digits,
 * opens MM.sqlite in every case and WCDB_Contact.sqlite only when that is the source, then runs
 * one query. It closes both connections before walking the rows through readRow and pictureOf. A
 * picture that exists neither in the backup nor in the cache, but has a web address, becomes a
 * download job returned next to the entries.
 */
#include "messaging/contacts/ContactList.h"

#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "common/WebAddress.h"
#include "data/BackupNaming.h"
#include "data/ContactBlob.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "messaging/chat/FriendList.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Both queries keep rows with the friend bit (type & 1) and drop types 4, 9 and 11, user names
// descending. The old one names Friend.UsrName "username", so readRow reads the same column in
// either source.
const QString kContactSqlNew = QStringLiteral(
    "select username,dbContactRemark,dbContactHeadImage,dbContactProfile,dbContactBrand,type from friend "
    "where (type & 1)<>0 and type<>4 and type<>11 and type<>9 order by username desc");
const QString kContactSqlOld = QStringLiteral(
    "select Friend.UsrName as username,nickname,sex,ConRemark,ConStrRes2,type from Friend left join Friend_Ext "
    "on Friend.UsrName=Friend_Ext.UsrName where (type & 1)<>0 and type<>4 and type<>11 and type<>9 "
    "order by Friend.UsrName desc");

// A picture the page may show: a regular file, reached by no link that leaves its folder.
bool isFile(const QString &path)
{
    return !path.isEmpty() && CheckBackupFile(path, ReadCap::kPicture);
}

QString tag(const QString &text, const char *name)
{
    const QString n = QLatin1String(name);
    return GetTagText(text, QLatin1Char('<') + n + QLatin1Char('>'), QStringLiteral("</") + n + QLatin1Char('>'));
}

// Names, picture address and kind of one row of either source.
ContactEntry readRow(const DataSet &ds, int i, bool contactDb, QString &address)
{
    ContactEntry e;
    e.userName = ds.text(i, QStringLiteral("username"));
    bool brand = false;
    if (contactDb) {
        const ContactRemark r = ReadContactRemark(ds.bytes(i, QStringLiteral("dbContactRemark")));
        e.nickname = r.nickname;
        e.remark = r.remark;
        e.alias = r.alias;
        address = ReadContactHeadImage(ds.bytes(i, QStringLiteral("dbContactHeadImage")));
        e.kind = ReadContactProfile(ds.bytes(i, QStringLiteral("dbContactProfile"))).sex;
        brand = !ds.bytes(i, QStringLiteral("dbContactBrand")).isEmpty();
    } else {
        const QString res = ds.text(i, QStringLiteral("ConStrRes2"));
        e.nickname = ds.text(i, QStringLiteral("nickname"));
        e.remark = ds.text(i, QStringLiteral("ConRemark"));
        e.alias = tag(res, "alias");
        address = tag(res, "HeadImgUrl");
        e.kind = ds.text(i, QStringLiteral("sex"));
        brand = tag(res, "BrandHomepage").size() > 5;
    }
    // wid falls back to the user name, and the display name takes remark, then nickname, then wid:
    // remark "" and nickname "Ann" give "Ann".
    e.wid = e.alias.isEmpty() ? e.userName : e.alias;
    e.displayName = !e.remark.isEmpty() ? e.remark : !e.nickname.isEmpty() ? e.nickname : e.wid;
    // A user name with '@' makes the kind "3" and one starting "gh_" makes it "4". The brand test
    // runs last, so a branded contact is "4" even when its name holds '@'.
    if (e.userName.contains(QLatin1Char('@')))
        e.kind = QStringLiteral("3");
    else if (e.userName.startsWith(QLatin1String("gh_")))
        e.kind = QStringLiteral("4");
    if (brand)
        e.kind = QStringLiteral("4");
    return e;
}

} // namespace

QString ContactSource::mark() const
{
    // The mark encodes the source kind ahead of the path: "1|" for WCDB_Contact.sqlite, "0|" for
    // MM.sqlite.
    return (contactDb ? QStringLiteral("1|") : QStringLiteral("0|")) + path;
}

ContactSource AccountContactSource(const QString &backpath, int manifestMode, const QString &uid)
{
    ContactSource s;
    // A refused id leaves path and mmPath empty and contactDb false, so the id is never joined
    // into a backup path.
    if (!IsSafePiece(uid, PieceForm::Hex32))
        return s;
    const QString db = QStringLiteral("Documents/") + uid + QStringLiteral("/DB/");
    s.mmPath = BackupFilePath(backpath, kMessagingDomain, db + QStringLiteral("MM.sqlite"), manifestMode);
    const QString contactPath =
        BackupFilePath(backpath, kMessagingDomain, db + QStringLiteral("WCDB_Contact.sqlite"), manifestMode);
    // The new source is used only when its file passes isFile's check; otherwise MM.sqlite is both
    // the source and the chat database.
    s.contactDb = isFile(contactPath);
    s.path = s.contactDb ? contactPath : s.mmPath;
    return s;
}

QString ContactEntryJson(const ContactEntry &e)
{
    return ListRowJson(e.nickname, e.userName, e.wid, e.displayName, e.picture, QString(), QString(), e.kind);
}

QStringList ContactListScript(const QList<ContactEntry> &entries)
{
    QStringList objects;
    objects.reserve(entries.size());
    for (const ContactEntry &e : entries)
        objects << ContactEntryJson(e);
    return JsArrayCalls(QLatin1String("CreatTXLlist"), objects, QLatin1String("1"));
}

namespace {

// ContactPicture's choice between the backup's copy and the cache file.
QString pictureOf(const QString &shared, const QString &cache, const QString &userName, const QString &address,
                  QStringList &jobs)
{
    // Order: the backup's copy, then the cache file. A job is queued only when there is a cache
    // path to write to and the address is a web address; in every other case the default picture
    // is shown without a job.
    if (isFile(shared))
        return FileUrl(shared);
    if (isFile(cache))
        return FileUrl(cache);
    if (!cache.isEmpty() && IsWebAddress(address))
        jobs << JoinJobArg({address, cache, userName, QStringLiteral("1")});
    return QStringLiteral("img/dpic.png");
}

} // namespace

QString ContactPicture(const QString &backpath, int manifestMode, const QString &uid, const QString &userName,
                       const QString &address, QStringList &jobs)
{
    // The MD5 hex of the user name names both the backup copy and the cache file, so both lookups
    // use one key.
    const QString key = MD5Hex(userName);
    return pictureOf(ContactPictureInBackup(backpath, manifestMode, uid, key), ContactPictureCache(backpath, uid, key),
                     userName, address, jobs);
}

ContactList BuildContactList(TDM &dm, const ContactListInput &in)
{
    ContactList out;
    if (!IsSafePiece(in.uid, PieceForm::Hex32)) {
        // The refused id is logged cut to 64 characters, and status keeps its default BadAccount.
        WriteLog(LogError, QStringLiteral("[WeChatLXR][CreatFrdList]refused account folder: ") + in.uid.left(64));
        return out;
    }
    out.lxrRecPath = LxrRecPathFor(in.backpath, in.appEnName, in.uid);
    const ContactSource source = AccountContactSource(in.backpath, in.manifestMode, in.uid);
    out.contactDb = source.contactDb;
    out.contactDbMark = source.mark();

    DbConnection mm(QStringLiteral("UniMM"), DbConnection::Access::Evidence);
    DbConnection contact(QStringLiteral("UniContact"), DbConnection::Access::Evidence);
    // MM.sqlite must open even when the contact database is the source; its failure is reported
    // before the contact database is tried.
    if (source.mmPath.isEmpty() || !dm.DBConnect(mm, source.mmPath)) {
        out.status = ContactList::ChatDbFailed;
        return out;
    }
    if (source.contactDb && !dm.DBConnect(contact, source.path)) {
        out.status = ContactList::ContactDbFailed;
        return out;
    }

    DataSet ds;
    // One query, on whichever connection holds the source; both connections are closed before any
    // row is read.
    const bool ok = source.contactDb ? dm.GetDs(contact, kContactSqlNew, {}, ds) : dm.GetDs(mm, kContactSqlOld, {}, ds);
    contact.close();
    mm.close();
    // A failed query and an empty result are both reported as NoContacts.
    if (!ok || ds.isEmpty()) {
        out.status = ContactList::NoContacts;
        return out;
    }

    // The account's picture cache, worked out once (finding the work folder checks its
    // marker): each contact's cache file is ContactPictureCache's, key = MD5 of the name.
    const QString cacheFolder = SafeJoin(HeadTmpFolder(in.backpath), in.uid, PieceForm::Hex32);
    // The cache folder is created before any row adds a download job, so each job's cache path
    // points into an existing folder.
    MakeFolders(cacheFolder);
    out.entries.reserve(ds.recordCount());
    for (int i = 0; i < ds.recordCount(); ++i) {
        QString address;
        ContactEntry e = readRow(ds, i, source.contactDb, address);
        const QString key = MD5Hex(e.userName);
        // The MD5 hex key is 32 hex digits, so it passes SafeJoin's Hex32 check and joins the same
        // way ContactPictureCache names the file.
        e.picture = pictureOf(ContactPictureInBackup(in.backpath, in.manifestMode, in.uid, key),
                              SafeJoin(cacheFolder, key, PieceForm::Hex32), e.userName, address, out.downloadJobs);
        out.entries << e;
    }
    // Listed is set only after every row has been turned into an entry.
    out.status = ContactList::Listed;
    return out;
}
