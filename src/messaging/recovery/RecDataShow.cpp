// The presenter of the deleted-message recovery (SysShowRec): removes duplicate rows
// after a fresh run, moves the finished file into place, and tells the friend list
// which conversations have recovered messages.

#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "data/BackupNaming.h"
#include "data/ContactBlob.h"
#include "data/TDM.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/recovery/RecDataRun.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kDeleteDuplicates = QStringLiteral(
    "delete from recdatas where rowid not in(select max(rowid) rowid from recdatas group by uin,CreateTime,mkey)"
    " and CreateTime<>0 ");

qint64 rowCount(TDM &dm, DbConnection &rec)
{
    return dm.GetData(rec, QStringLiteral("select count(*) as n from recdatas"), {}, QStringLiteral("n")).toLongLong();
}

} // namespace

bool RecDataRun::SysShowRec()
{
    if (!m_loaded) {
        // Of the rows that share a conversation, a time and a message, the one written
        // last stays; session summaries (time 0) are all kept.
        const qint64 before = rowCount(m_dm, m_rec);
        QString error;
        if (m_rec.execute(kDeleteDuplicates, {}, &error) != DbConnection::Result::Ok)
            WriteLog(LogError, QStringLiteral("[RWX][SysShowRec]") + error);
        m_result.duplicatesRemoved = before - rowCount(m_dm, m_rec);
        if (!FinishFile())
            return false;
    }
    PresentGroups();
    return true;
}

void RecDataRun::PresentGroups()
{
    // Name and picture come from the rows that hold them (a conversation's session row);
    // its carved rows hold none.
    DataSet ds;
    if (!m_dm.GetDs(m_rec,
                    QStringLiteral("select count(id)as tt,max(UName) as UName,uin,max(sname) as sname,max(logo) as logo "
                                   "from recdatas group by uin"),
                    {}, ds))
        return;
    // Worked out once for every group (finding the work folder checks its marker).
    const QString cacheFolder = SafeJoin(HeadTmpFolder(m_in.backpath), m_in.uid, PieceForm::Hex32);
    for (int i = 0; i < ds.recordCount(); ++i)
        ShowGroup(ds.value(i, QStringLiteral("tt")).toLongLong(), ds.text(i, QStringLiteral("UName")),
                  ds.text(i, QStringLiteral("uin")), ds.text(i, QStringLiteral("sname")),
                  ds.text(i, QStringLiteral("logo")), cacheFolder);
}

// Page calls (friend-list page "frdlist.html"), every text a JavaScript string literal:
//   addUnknown("<uin>",<count>)        a group whose conversation is unknown (raw id)
//   addlast( "<user>" , <count> , "<shown name>" ,"<picture file URL>",<1 contact / 0> )
void RecDataRun::ShowGroup(qint64 count, const QString &uName, const QString &uin, const QString &sname,
                           const QString &logo, const QString &cacheFolder)
{
    const QString countText = QString::number(count);
    if (uName.size() < 4) {
        if (m_hooks.pageCall)
            m_hooks.pageCall(QStringLiteral("addUnknown(") + JsString(uin) + QLatin1Char(',') + countText
                             + QLatin1Char(')'));
        ++m_result.groupsShown;
        return;
    }

    DataSet ds;
    if (m_contactDb)
        m_dm.GetDs(m_contact,
                   QStringLiteral("select username,dbContactRemark,dbContactHeadImage,dbContactProfile,"
                                  "dbContactBrand,type from friend where username=?"),
                   {uName}, ds);
    else
        m_dm.GetDs(m_mm,
                   QStringLiteral("select Friend.UsrName as username,nickname,sex,ConRemark,ConStrRes2,type from "
                                  "Friend left join Friend_Ext on Friend.UsrName=Friend_Ext.UsrName where "
                                  "Friend.UsrName=?"),
                   {uName}, ds);
    const bool found = !ds.isEmpty();
    const int contactFlag = found && (ds.value(0, QStringLiteral("type")).toLongLong() & 1) ? 1 : 0;

    QString name = sname;
    QString picture = logo;
    if (found) {
        QString nickname, remark;
        if (m_contactDb) {
            const ContactRemark fields = ReadContactRemark(ds.bytes(0, QStringLiteral("dbContactRemark")));
            nickname = fields.nickname;
            remark = fields.remark;
        } else {
            nickname = ds.text(0, QStringLiteral("nickname"));
            remark = ds.text(0, QStringLiteral("ConRemark"));
        }
        if (!nickname.isEmpty())
            name = nickname;
        if (!remark.isEmpty())
            name = remark;
        if (!picture.contains(QLatin1String("http"))) {
            picture = m_contactDb ? ReadContactHeadImage(ds.bytes(0, QStringLiteral("dbContactHeadImage")))
                                  : GetTagText(ds.text(0, QStringLiteral("ConStrRes2")), QStringLiteral("<HeadImgUrl>"),
                                               QStringLiteral("</HeadImgUrl>"));
        }
    }

    // The picture in the backup, else the cache file (fetched when missing).
    const QString key = MD5Hex(uName);
    const QString shared = BackupFilePath(m_in.backpath, kMessagingGroupDomain,
                                          QStringLiteral("share/") + m_in.uid + QStringLiteral("/session/headImg/")
                                              + key + QStringLiteral(".pic"),
                                          m_in.kind);
    if (!shared.isEmpty() && CheckBackupFile(shared, ReadCap::kPicture, nullptr, m_in.backpath)) {
        picture = FileUrl(shared);
    } else {
        const QString cache = SafeJoin(cacheFolder, key, PieceForm::Hex32);
        if (!cacheFolder.isEmpty())
            MakeFolders(cacheFolder);
        if (cache.isEmpty()) {
            picture = QStringLiteral("img/dpic.png");
        } else {
            if (!CheckBackupFile(cache, ReadCap::kPicture) && picture.startsWith(QLatin1String("http")) && m_hooks.postDownload)
                m_hooks.postDownload(JoinJobArg({picture, cache, uName, QStringLiteral("1")}));
            picture = FileUrl(cache);
        }
    }

    if (m_hooks.pageCall)
        m_hooks.pageCall(QStringLiteral("addlast( ") + JsString(uName) + QStringLiteral(" , ") + countText
                         + QStringLiteral(" , ") + JsString(name) + QStringLiteral(" ,") + JsString(picture)
                         + QLatin1Char(',') + QString::number(contactFlag) + QStringLiteral(" )"));
    ++m_result.groupsShown;
}
