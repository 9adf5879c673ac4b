// The messaging app's databases (and the backup's manifest) made to hold the program: a
// table the readers use replaced by a view that runs without end, yields rows without end
// or calls a function SQLite lacks, given a trigger, or one of its columns made a
// generated column (virtual or stored) or given a text longer than a backup's value may
// be. Each reader, as its window calls it, ends at once; a view or a generated column is
// never read and an overlong value never held, so what it stood for reads as damaged or
// missing, while a trigger (which never fires on a read) changes nothing.
#include "messaging/recovery/RecDataFixture.h"

#include "common/TextUtils.h"
#include "data/TDM.h"
#include "fixtures/HostileFiles.h"
#include "messaging/chat/ChatPages.h"
#include "messaging/chat/FriendList.h"
#include "messaging/contacts/ContactList.h"
#include "messaging/export/ChatExport.h"
#include "messaging/recovery/RecData.h"

#include <functional>
#include <gtest/gtest.h>

using fixtures::HostileTable;
using namespace recfixture;

namespace {

QString mmPath(const Account &a)
{
    return a.backpath + fixtures::BackupBuilder::storedPath(a.kind, fixtures::kMessagingDomain,
                                                            QStringLiteral("Documents/%1/DB/MM.sqlite").arg(a.uid));
}

QString contactPath(const Account &a)
{
    return a.backpath + fixtures::BackupBuilder::storedPath(
                            a.kind, fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/WCDB_Contact.sqlite").arg(a.uid));
}

QString aliceTable()
{
    return QStringLiteral("Chat_") + fixtures::Md5OfName(kAlice);
}

TWeChatPerson owner(const Account &a)
{
    TWeChatPerson p;
    p.WUid = a.uid;
    p.WYid = kOwner;
    return p;
}

// Each reader gives a text of what it read, the same for the same result.
QString accounts(TDM &dm, const Account &a)
{
    QStringList ids;
    const bool ok = dm.GetUIDlist(dm.UniManifest, a.backpath + QStringLiteral("Manifest.db"), ids);
    return QStringLiteral("%1:%2").arg(ok).arg(ids.join(QLatin1Char(',')));
}

QString friendList(TDM &dm, const Account &a)
{
    const FriendList list = BuildFriendList(dm, {a.backpath, a.kind, owner(a), kAppEnName});
    QStringList rows;
    for (const FriendEntry &e : list.entries)
        rows << e.json;
    return QString::number(list.status) + QLatin1Char(':') + rows.join(QLatin1Char('\n'));
}

QString contactList(TDM &dm, const Account &a)
{
    const ContactList list = BuildContactList(dm, {a.backpath, a.kind, a.uid, kAppEnName});
    return QString::number(list.status) + QLatin1Char(':') + ContactListScript(list.entries).join(QLatin1Char('\n'));
}

QString chatPage(TDM &dm, const Account &a)
{
    ChatAccountContext account;
    account.backpath = a.backpath;
    account.manifestMode = a.kind;
    account.wuid = a.uid;
    account.wyid = kOwner;
    account.chatRecPath = a.recPath();
    account.contactDbMark = QStringLiteral("0|") + mmPath(a);
    // The row order is read on the calling thread, so this read stays one thread's.
    ChatPages pages(&dm, [](std::function<void()> job) { job(); });
    ChatPageRequest open;
    open.descriptor = QStringLiteral("<Yid>%1</Yid><Wid>%1</Wid><Rname>alice</Rname><count>3</count>"
                                     "<reccount>0</reccount><sex>2</sex>")
                          .arg(kAlice);
    ChatPagingState state;
    const ChatPageResult r = pages.showChatPage(account, open, state);
    dm.UniMM.close();
    return QString::number(r.outcome) + QLatin1Char(':') + r.scripts.join(QLatin1Char('\n'));
}

QString chatExport(TDM &, const Account &a)
{
    ChatExportRequest r;
    r.options.format = 1;
    r.options.backpath = a.backpath;
    r.options.manifestMode = a.kind;
    r.options.accountId = a.uid;
    r.options.downloader = [](const QString &, const QString &) {};
    r.descriptors = {QStringLiteral("<Yid>%1</Yid><Wid>%1</Wid><Rname>alice</Rname><count>3</count>"
                                    "<reccount>0</reccount><sex>2</sex>")
                         .arg(kAlice)};
    r.folder = testenv::makeTempDir() + QLatin1Char('/');
    r.stamp = QStringLiteral("20240102030405678");
    const ChatExportJobResult result = RunChatExport(r);
    return QStringLiteral("%1:%2").arg(result.ok()).arg(result.chats.value(0).messages);
}

QString recovery(TDM &dm, const Account &a)
{
    QFile::remove(a.recPath());
    const RecDataResult r = RecData({a.backpath, a.uid, a.kind, kAppEnName, kAvatarMarker, 1900000000}, {}, &dm);
    return QStringLiteral("%1:%2:%3:%4").arg(r.outcome).arg(r.liveRows).arg(r.carvedRows).arg(r.sessionRows);
}

struct Case
{
    const char *name;
    std::function<QString(const Account &)> file;
    QString table;
    QString column;   // a column of it that the reader reads
    std::function<QString(TDM &, const Account &)> read;
    bool contactDb = true;   // the account keeps its contacts in WCDB_Contact.sqlite
    // The reader reads the column's value in every row; false: it looks the value up in
    // an index only, so an overlong one is never read and the other rows read as before.
    bool everyValueRead = true;
};

// What a reader gave, with the backup's folder (as it stands and URL-encoded) named alike
// for every account.
QString inBackup(QString read, const Account &a)
{
    return read.replace(a.backpath, QStringLiteral("<backup>/")).replace(UrlEncode(a.backpath), QStringLiteral("<backup>/"));
}

const auto kManifest = [](const Account &a) { return a.backpath + QStringLiteral("Manifest.db"); };

std::vector<Case> cases()
{
    return {
        {"ManifestAccounts", kManifest, QStringLiteral("Files"), QStringLiteral("relativePath"), accounts},
        {"FriendListFriends", mmPath, QStringLiteral("Friend"), QStringLiteral("UsrName"), friendList, false},
        {"FriendListChatTable", mmPath, aliceTable(), QStringLiteral("CreateTime"), friendList},
        {"FriendListContactDb", contactPath, QStringLiteral("friend"), QStringLiteral("userName"), friendList},
        {"ContactsWindowList", contactPath, QStringLiteral("friend"), QStringLiteral("type"), contactList},
        {"ChatPage", mmPath, aliceTable(), QStringLiteral("Message"), chatPage},
        {"ChatExport", mmPath, aliceTable(), QStringLiteral("Message"), chatExport},
        {"RecoveryIdMap", [](const Account &a) { return a.ftsFile(); }, QStringLiteral("fts_username_id"),
         QStringLiteral("UsrName"), recovery, true, false},
    };
}

} // namespace

TEST(HostileMessagingTables, EachReaderEndsAtOnceAndNeverReadsViewsGeneratedColumnsOrOverlongValues)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        QString error;
        QString sound, damaged;
        {
            const Account a = MakeAccount(2, 1, c.contactDb, &error);
            ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
            TDM dm;
            sound = inBackup(c.read(dm, a), a);
        }
        for (const HostileTable kind : fixtures::kHostileTables) {
            SCOPED_TRACE(fixtures::HostileTableName(kind));
            const Account a = MakeAccount(2, 1, c.contactDb, &error);
            ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
            ASSERT_TRUE(fixtures::PlantHostileTable(c.file(a), c.table, kind, &error, c.column)) << error.toStdString();
            TDM dm;
            QString got;
            ASSERT_TRUE(fixtures::EndsInTime([&] { got = c.read(dm, a); }, 10000));
            got = inBackup(got, a);
            // Every kind but the trigger reads as the first view does: as damage.
            if (kind == HostileTable::Trigger)
                EXPECT_EQ(got, sound);
            else if (kind == HostileTable::EndlessView)
                EXPECT_NE(damaged = got, sound) << got.left(300).toStdString();
            else if (kind == HostileTable::OverCapValue && !c.everyValueRead)
                EXPECT_NE(got, sound) << got.left(300).toStdString();
            else
                EXPECT_EQ(got, damaged) << got.left(300).toStdString();
        }
    }
}
