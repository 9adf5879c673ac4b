#pragma once
// A messaging account whose chats were partly deleted, for the tests of the
// deleted-message recovery: its "MM.sqlite" (some conversations still have their chat
// table, others lost it), optionally its "WCDB_Contact.sqlite", its full-text index
// (live rows, deleted rows whose bytes stay in free space, a record of an unknown user
// id) and its session files, in a backup of any kind.
//
// Conversations:
//   wxid_alice01       chat table holding every live index row of hers: only her deleted
//                      records are recovered; picture in the backup's session folder
//   wxid_bob2024       no chat table: his live index rows and deleted records are recovered
//   12345678@chatroom  no chat table, friend type without bit 0 (contact flag 0)
//   wxid_sessonly      no chat table, no index rows: only a session file
//   wxid_kept          chat table: its session file yields nothing
//   user id 77         in no index entry: its deleted record is an unknown group "77"
//   wxid_more<i>       optionally, more chats that lost nothing ("好友<i>", one message
//                      each, older than the others and newer for a larger i)

#include "common/TextUtils.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/FtsFixtures.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/recovery/RecoveredRow.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <sqlite3.h>

namespace recfixture {

inline const QString kOwner = QStringLiteral("wxid_owner01");
inline const QString kAlice = QStringLiteral("wxid_alice01");
inline const QString kBob = QStringLiteral("wxid_bob2024");
inline const QString kRoom = QStringLiteral("12345678@chatroom");
inline const QString kSessOnly = QStringLiteral("wxid_sessonly");
inline const QString kKept = QStringLiteral("wxid_kept");
inline const QString kUnknownId = QStringLiteral("77");
inline const QString kAvatarMarker = QStringLiteral("qlogo.cn");
inline const QString kAppEnName = QStringLiteral("Vexorin");

// Index rows added to the small plan (times far from the plan's own).
inline constexpr qint64 kSameSecondLive = 1650000000;    // two live rows of the room, different texts
inline constexpr qint64 kSameSecondDeleted = 1650000100; // two deleted rows of bob, different texts
inline constexpr qint64 kTwinTime = 1650000200;          // the same live row of bob indexed twice
inline const QString kTwinText = QStringLiteral("重复的消息");
inline const QString kSessionMessage = QStringLiteral("最后一条\t消息 |+|+| 结束\n好");

struct Account
{
    QString backpath;
    QString uid;
    int kind = 2;
    fixtures::FtsDb fts;   // messages with docid and bytesIntact filled
    QList<fixtures::FtsUser> users;
    bool withContactDb = false;

    QString recPath() const
    {
        return QDir(backpath).filePath(QStringLiteral("Tmp/Rec_") + kAppEnName + QStringLiteral("_Wechat_") + uid
                                       + QStringLiteral("_v9.enc"));
    }
    // The index file inside the backup.
    QString ftsFile() const
    {
        return QDir(backpath).filePath(fixtures::BackupBuilder::storedPath(
            kind, kMessagingDomain, QStringLiteral("Documents/") + uid + QStringLiteral("/fts/fts_message.db")));
    }
    QString userOf(int id) const { return fixtures::FtsUserName(users, id); }
    bool hasChatTable(const QString &user) const { return user == kAlice || user == kKept; }
};

inline fixtures::FtsMessage ftsMessage(int userId, int tableId, qint64 localId, qint64 time, const QString &text,
                                       bool deleted)
{
    fixtures::FtsMessage m;
    m.userId = userId;
    m.tableId = tableId;
    m.localId = localId;
    m.createTime = time;
    m.text = text;
    m.deleted = deleted;
    return m;
}

inline constexpr qint64 kMoreChatsFrom = 1500000000;   // last message time of wxid_more0

// Builds the account in a backup of `kind` with full-text layout `fdbtype` (and
// `moreChats` chats wxid_more<i>). backpath is empty (with a reason in `error`) when a
// file could not be made.
inline Account MakeAccount(int kind, int fdbtype, bool withContactDb, QString *error, int moreChats = 0)
{
    using namespace fixtures;
    Account a;
    a.kind = kind;
    a.withContactDb = withContactDb;
    a.uid = Md5OfName(kOwner);
    const QString work = testenv::makeTempDir();
    const QString docs = QStringLiteral("Documents/") + a.uid;

    // The full-text index.
    FtsDbPlan plan = SmallFtsPlan(fdbtype);
    a.users = plan.users; // alice 1 (table 0), bob 5 (table 1), room 300 (table 0)
    plan.messages.push_back(ftsMessage(300, 0, 900, kSameSecondLive, QStringLiteral("同一秒的第一条"), false));
    plan.messages.push_back(ftsMessage(300, 0, 901, kSameSecondLive, QStringLiteral("同一秒的第二条"), false));
    plan.messages.push_back(ftsMessage(5, 1, 910, kSameSecondDeleted, QStringLiteral("删掉的甲"), true));
    plan.messages.push_back(ftsMessage(5, 1, 911, kSameSecondDeleted, QStringLiteral("删掉的乙"), true));
    plan.messages.push_back(ftsMessage(5, 1, 920, kTwinTime, kTwinText, false));
    plan.messages.push_back(ftsMessage(5, 1, 920, kTwinTime, kTwinText, false));
    plan.messages.push_back(ftsMessage(77, 0, 930, 1650000300, QStringLiteral("谁发的这条"), true));
    const QString ftsPath = QDir(work).filePath(QStringLiteral("fts_message.db"));
    a.fts = MakeFtsDatabase(ftsPath, plan);
    if (!a.fts.ok) {
        *error = a.fts.error;
        return a;
    }

    // The chat database: alice's table holds her live index rows.
    MmDbBuilder mm;
    auto friendRow = [](const QString &user, const QString &nick, const QString &remark, int type) {
        FriendRow f;
        f.userName = user;
        f.nickname = nick;
        f.conRemark = remark;
        f.type = type;
        f.conStrRes2 = ConStrRes2Text(QStringLiteral("http://wx.qlogo.cn/mmhead/") + user + QStringLiteral("/132"));
        return f;
    };
    mm.addFriend(friendRow(kAlice, QStringLiteral("爱丽丝"), QStringLiteral("同事爱丽丝"), 3));
    mm.addFriend(friendRow(kBob, QStringLiteral("鲍勃"), {}, 3));
    mm.addFriend(friendRow(kRoom, QStringLiteral("周末群"), {}, 2));
    mm.addFriend(friendRow(kSessOnly, QStringLiteral("只剩会话"), {}, 3));
    mm.addFriend(friendRow(kKept, QStringLiteral("还在"), {}, 3));
    mm.addFriend(friendRow(QStringLiteral("gh_official"), QStringLiteral("公众号"), {}, 4));
    QList<ChatMessageRow> alice;
    for (const FtsMessage &m : a.fts.messages) {
        if (m.userId == 1 && !m.deleted) {
            ChatMessageRow r;
            r.mesLocalId = m.localId;
            r.createTime = m.createTime;
            r.message = m.text;
            alice << r;
        }
    }
    mm.addChat(kAlice, alice);
    ChatMessageRow kept;
    kept.createTime = 1600000001;
    kept.message = QStringLiteral("还在的聊天");
    mm.addChat(kKept, {kept});
    for (int i = 0; i < moreChats; ++i) {
        const QString user = QStringLiteral("wxid_more%1").arg(i);
        mm.addFriend(friendRow(user, QStringLiteral("好友%1").arg(i), {}, 3));
        ChatMessageRow m;
        m.createTime = kMoreChatsFrom + i;
        m.message = QStringLiteral("第%1个聊天").arg(i);
        mm.addChat(user, {m});
    }
    const QString mmPath = QDir(work).filePath(QStringLiteral("MM.sqlite"));
    if (!mm.write(mmPath, error))
        return a;

    BackupBuilder b(testenv::makeTempDir());
    b.addFileFromPath(fixtures::kMessagingDomain, docs + QStringLiteral("/DB/MM.sqlite"), mmPath);
    b.addFileFromPath(fixtures::kMessagingDomain, docs + QStringLiteral("/fts/fts_message.db"), ftsPath);
    if (withContactDb) {
        ContactDbBuilder contacts;
        auto contact = [](const QString &user, const QString &nick, const QString &remark, int type) {
            ContactRow c;
            c.userName = user;
            c.type = type;
            c.remark = RemarkBlob(nick, remark, {});
            c.headImage = HeadImageBlob(QStringLiteral("http://wx.qlogo.cn/mmhead/c_") + user + QStringLiteral("/132"));
            return c;
        };
        contacts.addContact(contact(kAlice, QStringLiteral("通讯录爱丽丝"), {}, 3));
        contacts.addContact(contact(kBob, QStringLiteral("通讯录鲍勃"), QStringLiteral("老鲍"), 3));
        contacts.addContact(contact(kRoom, QStringLiteral("通讯录群"), {}, 2));
        contacts.addContact(contact(kSessOnly, QStringLiteral("通讯录会话"), {}, 3));
        contacts.addContact(contact(kKept, QStringLiteral("通讯录还在"), {}, 3));
        const QString contactPath = QDir(work).filePath(QStringLiteral("WCDB_Contact.sqlite"));
        if (!contacts.write(contactPath, error))
            return a;
        b.addFileFromPath(fixtures::kMessagingDomain, docs + QStringLiteral("/DB/WCDB_Contact.sqlite"), contactPath);
    }

    // Session files: one of a deleted conversation, one of a conversation that stays.
    SessionFileContent s;
    s.user = kSessOnly;
    s.displayName = QStringLiteral("会话里的名字");
    s.wid = QStringLiteral("sess_wid");
    s.picturePath = QStringLiteral("wx.qlogo.cn/mmhead/sessonly");
    s.sender = kSessOnly;
    s.message = kSessionMessage;
    b.addFile(fixtures::kMessagingDomain, ManifestDbBuilder::SessionFilePath(a.uid, Md5OfName(kSessOnly)), MakeSessionFile(s));
    s.user = kKept;
    s.sender = kKept;
    s.message = QStringLiteral("不该恢复");
    b.addFile(fixtures::kMessagingDomain, ManifestDbBuilder::SessionFilePath(a.uid, Md5OfName(kKept)), MakeSessionFile(s));

    MmSetting setting;
    setting.userName = kOwner;
    setting.nickname = QStringLiteral("主人");
    b.addFile(fixtures::kMessagingDomain, docs + QStringLiteral("/mmsetting.archive"), MmSettingArchive(setting));

    // Alice's picture lies in the backup.
    b.addFile(fixtures::kMessagingGroupDomain,
              QStringLiteral("share/") + a.uid + QStringLiteral("/session/headImg/") + Md5OfName(kAlice)
                  + QStringLiteral(".pic"),
              QByteArray("picture"));
    a.backpath = b.build(kind);
    if (a.backpath.isEmpty())
        *error = b.errorString();
    return a;
}

// One row of RecDatas as stored.
struct StoredRow
{
    qint64 id = 0;
    int tableVer = 0;
    QString uin, uname, message, mkey, wid, sname, logo;
    QVariant mesLocalId;
    qint64 createTime = 0;
    int type = 0, des = 0, rkind = 0, dec = 0;
};

inline QList<StoredRow> ReadRows(const QString &path)
{
    QList<StoredRow> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "select ID,TableVer,uin,UName,Message,mkey,wid,sname,logo,MesLocalID,CreateTime,Type,Des,"
                       "rkind,dec from RecDatas order by ID",
                       -1, &st, nullptr);
    auto text = [&](int c) {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(st, c)) : QString();
    };
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        StoredRow r;
        r.id = sqlite3_column_int64(st, 0);
        r.tableVer = sqlite3_column_int(st, 1);
        r.uin = text(2);
        r.uname = text(3);
        r.message = text(4);
        r.mkey = text(5);
        r.wid = text(6);
        r.sname = text(7);
        r.logo = text(8);
        if (sqlite3_column_type(st, 9) != SQLITE_NULL)
            r.mesLocalId = qint64(sqlite3_column_int64(st, 9));
        r.createTime = sqlite3_column_int64(st, 10);
        r.type = sqlite3_column_int(st, 11);
        r.des = sqlite3_column_int(st, 12);
        r.rkind = sqlite3_column_int(st, 13);
        r.dec = sqlite3_column_int(st, 14);
        rows << r;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

} // namespace recfixture
