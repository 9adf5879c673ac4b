// Accounts of a backup and the friend list of an account, over fixture backups
// of every kind.

#include "messaging/accounts/Accounts.h"
#include "messaging/chat/FriendList.h"

#include "common/TextUtils.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/MbdbWriter.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Pairs the folder a fixture backup was built into with the sample account written into it, so
// tests can compare what the scanner reads back against what the fixture put in.
struct Built {
    QString backpath;
    fixtures::SampleAccount account;
};

// Builds a backup of the given kind (the tests use 1, 2 and 3) in a fresh temp dir, holding one
// sample account whose working files go under "work". A failed build records a non-fatal failure
// carrying the builder's error text and still returns, with backpath empty.
Built buildSample(int kind, const fixtures::SampleAccountOptions &o = {})
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder b(dir);
    Built out;
    out.account = fixtures::AddSampleAccount(b, dir + QStringLiteral("/work"), o);
    out.backpath = b.build(kind);
    EXPECT_FALSE(out.backpath.isEmpty()) << qPrintable(b.errorString());
    return out;
}

// Reduces friend entries to their user names in list order, so that a whole ordering can be
// checked with one EXPECT_EQ.
QStringList names(const QList<FriendEntry> &entries)
{
    QStringList out;
    for (const FriendEntry &e : entries)
        out << e.userName;
    return out;
}

} // namespace

// ---- Accounts -----------------------------------------------------------------------------

TEST(MessagingAccounts, FindsTheAccountInEveryBackupKind)
{
    // Each kind gets its own SCOPED_TRACE, so a failure names the backup kind it happened in.
    for (int kind : {2, 1, 3}) {
        SCOPED_TRACE(kind);
        const Built b = buildSample(kind);
        TDM dm;
        // The scan must report the same manifest kind the backup was built as, and list the sample
        // account's uid and nothing else.
        const AccountScan scan = ScanAccounts(b.backpath, &dm);
        EXPECT_TRUE(scan.found);
        EXPECT_EQ(scan.manifestMode, kind);
        EXPECT_EQ(scan.ids, QStringList{b.account.uid});
        // Once ScanAccounts returns, the TDM's UniManifest connection must not be left connected.
        EXPECT_FALSE(dm.UniManifest.connected());

        QString job;
        // ReadAccount is given the mode the scan detected. Because the fixture places no cached
        // picture, it fills job with a download request instead.
        const TWeChatPerson p = ReadAccount(b.backpath, scan.manifestMode, b.account.uid, 0, job);
        EXPECT_EQ(p.WUid, b.account.uid);
        EXPECT_EQ(p.WYid, QStringLiteral("wxid_owner01"));
        EXPECT_EQ(p.WName, QStringLiteral("林小满"));
        EXPECT_EQ(p.WMail, QStringLiteral("owner@example.com"));
        EXPECT_EQ(p.WPhone, QStringLiteral("13800000000"));
        EXPECT_EQ(p.WUin, QStringLiteral("123456789"));
        EXPECT_EQ(p.WCryptUin, QStringLiteral("987654321"));
        // With no cached picture yet, the small picture is the bundled default image.
        EXPECT_EQ(p.WSlogo_s, QStringLiteral("img/dpic.png"));
        // The large picture "/0" is asked for as the 132-pixel one, into the cache.
        const QString url = b.account.avatarUrl.left(b.account.avatarUrl.size() - 2) + QStringLiteral("/132");
        // The job is one "|"-joined text: the 132-pixel address, the cache file it is to be saved
        // to, then the two fixed fields "0" and "2".
        EXPECT_EQ(job, url + QLatin1Char('|') + AccountPictureCache(b.backpath, b.account.uid) + QStringLiteral("|0|2"));
    }
}

TEST(MessagingAccounts, AccountFolderWithoutChatDatabaseIsNotListed)
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder b(dir);
    const auto account = fixtures::AddSampleAccount(b, dir + QStringLiteral("/work"));
    // A second account folder with its settings but no DB/MM.sqlite.
    const QString other = fixtures::Md5OfName(QStringLiteral("wxid_gone"));
    fixtures::MmSetting gone;
    gone.userName = QStringLiteral("wxid_gone");
    b.addFile(fixtures::kMessagingDomain, QStringLiteral("Documents/") + other + QStringLiteral("/mmsetting.archive"),
              fixtures::MmSettingArchive(gone));
    b.addDirectory(fixtures::kMessagingDomain, QStringLiteral("Documents/") + other + QStringLiteral("/DB"));
    // The same builder is built once per kind. The folder without a chat database must be left out
    // of all three.
    for (int kind : {2, 1, 3}) {
        SCOPED_TRACE(kind);
        TDM dm;
        const AccountScan scan = ScanAccounts(b.build(kind), &dm);
        EXPECT_EQ(scan.ids, QStringList{account.uid});
    }

    // Every folder without a chat database: nothing to show.
    fixtures::BackupBuilder empty(dir);
    empty.addFile(fixtures::kMessagingDomain, QStringLiteral("Documents/") + other + QStringLiteral("/mmsetting.archive"),
                  QByteArray("x"));
    TDM dm;
    EXPECT_FALSE(ScanAccounts(empty.build(2), &dm).found);
}

TEST(MessagingAccounts, ManifestDbWhoseLookupFailsDoesNotFallBackToMbdb)
{
    // Kind 1 is the Manifest.mbdb layout, so this backup can be scanned through its mbdb.
    const Built b = buildSample(1);   // a working Manifest.mbdb
    // A Manifest.db that is not a database decides the kind all the same.
    QFile f(b.backpath + QStringLiteral("Manifest.db"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a database");
    f.close();
    TDM dm;
    // The mere presence of Manifest.db sets manifestMode to 2 even though it cannot be queried.
    // The scan does not retry through the working mbdb, so found is false.
    const AccountScan scan = ScanAccounts(b.backpath, &dm);
    EXPECT_FALSE(scan.found);
    EXPECT_EQ(scan.manifestMode, 2);

    // No marker at all: no kind.
    EXPECT_EQ(ScanAccounts(testenv::makeTempDir(), &dm).manifestMode, 0);
}

TEST(MessagingAccounts, AvatarAddressAndCachedPicture)
{
    // Each case feeds a minimal keyed-archive plist whose object array holds "$null", an empty
    // dict, then the address string, so only the address differs between cases.
    struct Case {
        const char *name;
        QString url;
        QString expected;
    } cases[] = {
        {"large picture", QStringLiteral("http://wx.qlogo.cn/mmhead/abc/0"), QStringLiteral("http://wx.qlogo.cn/mmhead/abc/132")},
        {"small picture kept", QStringLiteral("http://wx.qlogo.cn/mmhead/abc/132"), QStringLiteral("http://wx.qlogo.cn/mmhead/abc/132")},
        // Without the avatar host the first string of the text is taken: no address.
        {"other host ignored", QStringLiteral("http://evil.example/abc/0"), QStringLiteral("$null")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = QStringLiteral("<plist><dict><key>a</key><array><string>$null</string><dict/>"
                                           "<string>") + c.url + QStringLiteral("</string></array></dict></plist>");
        TWeChatPerson p;
        QString url;
        // ReadAccountSettings writes the picture address into url. The "/0" to "/132" rewrite
        // happens here, before any job is made.
        ReadAccountSettings(xml, p, url);
        EXPECT_EQ(url, c.expected);
    }

    const Built b = buildSample(2);
    // Placing the picture in the account's cache file must make ReadAccount queue no job.
    ASSERT_TRUE(fixtures::PlaceAccountPicture(b.backpath, b.account.uid));
    QString job;
    const TWeChatPerson p = ReadAccount(b.backpath, 2, b.account.uid, 0, job);
    EXPECT_TRUE(job.isEmpty());
    EXPECT_EQ(QUrl(p.WSlogo_s).toLocalFile(), AccountPictureCache(b.backpath, b.account.uid));
    EXPECT_TRUE(p.WSlogo_s.startsWith(QLatin1String("file:///")));
    // Only an account folder's id (32 hex digits) names a cache file, however plain the name.
    EXPECT_EQ(AccountPictureCache(b.backpath, QStringLiteral("wxid_owner01")), QString());
}

TEST(MessagingAccounts, ChooserListEncodesNamesAndHidesWebPictures)
{
    TWeChatPerson a;
    a.WUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Quotes in the id, and a space, ampersand and quote in the name, check that the chooser's
    // JSON stays valid and parses back.
    a.WYid = QStringLiteral("wxid_\"q\"");
    a.WName = QStringLiteral("小 满&\"");
    a.WSlogo_s = QStringLiteral("http://wx.qlogo.cn/x/132");
    TWeChatPerson b = a;
    b.WSlogo_s = QStringLiteral("file:///tmp/b_s");

    // The chooser text is parsed back as a JSON array, one object per person in input order. PID
    // is the position in that list as a string.
    const QJsonArray list = QJsonDocument::fromJson(AccountChooserJson({a, b}).toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0)[QStringLiteral("PID")].toString(), QStringLiteral("0"));
    // WName is percent-encoded UTF-8: "%20" is the space, "%26" the ampersand and "%22" the quote.
    // WYid on the next line comes through unencoded.
    EXPECT_EQ(list.at(0)[QStringLiteral("WName")].toString(), QStringLiteral("%E5%B0%8F%20%E6%BB%A1%26%22"));
    EXPECT_EQ(list.at(0)[QStringLiteral("WYid")].toString(), a.WYid);
    EXPECT_EQ(list.at(0)[QStringLiteral("WSlogo_s")].toString(), QStringLiteral("img/dpic.png"));
    EXPECT_EQ(list.at(1)[QStringLiteral("WSlogo_s")].toString(), QStringLiteral("file:///tmp/b_s"));
}

TEST(MessagingAccounts, UnreadableSettingsKeepTheAccountWithEmptyFields)
{
    TWeChatPerson p;
    QString url;
    // An error text in place of the plist must leave every field and the address empty, without
    // dropping the account.
    ReadAccountSettings(QStringLiteral("error:rFileOpen -1"), p, url);
    EXPECT_TRUE(p.WYid.isEmpty());
    EXPECT_TRUE(p.WUin.isEmpty());
    EXPECT_TRUE(url.isEmpty());
}

// ---- Friend list --------------------------------------------------------------------------

TEST(FriendList, ListsChatsWithMessagesOldestFirstWithKinds)
{
    // Runs once with names taken from MM.sqlite alone and once with a WCDB_Contact.sqlite present,
    // since the friend list reads names from whichever is in use.
    for (bool contactDb : {false, true}) {
        SCOPED_TRACE(contactDb ? "WCDB_Contact.sqlite" : "MM.sqlite");
        fixtures::SampleAccountOptions o;
        o.withContactDb = contactDb;
        const Built b = buildSample(2, o);
        TDM dm;
        TWeChatPerson acc;
        acc.WUid = b.account.uid;
        acc.WYid = b.account.userName;
        acc.WName = b.account.nickname;
        acc.WSlogo_s = QStringLiteral("img/dpic.png");
        // Arguments are the backup path, the manifest mode, the account, and a name that ends up
        // inside the chat record file's name.
        const FriendList list = BuildFriendList(dm, {b.backpath, 2, acc, QStringLiteral("Vexorin")});
        ASSERT_EQ(list.status, FriendList::Listed);

        QStringList expected;
        // ListedInOrder gives the fixture's own expected listing: chats that have messages, oldest
        // last message first.
        for (const fixtures::SampleChat &c : fixtures::ListedInOrder(b.account))
            expected << c.userName;
        EXPECT_EQ(names(list.entries), expected);
        // contactDbMark begins with "1|" when the contact database was used and "0|" when names
        // came from MM.sqlite.
        EXPECT_EQ(list.contactDbMark.left(2), contactDb ? QStringLiteral("1|") : QStringLiteral("0|"));
        // The record path lies under Tmp and joins "Rec_", the given name, "_Wechat_", the account
        // uid and "_v9.enc".
        EXPECT_TRUE(list.chatRecPath.endsWith(QStringLiteral("/Tmp/Rec_Vexorin_Wechat_") + acc.WUid
                                              + QStringLiteral("_v9.enc")));

        for (const FriendEntry &e : list.entries) {
            SCOPED_TRACE(e.userName.toStdString());
            const auto it = std::find_if(b.account.chats.begin(), b.account.chats.end(),
                                         [&](const fixtures::SampleChat &c) { return c.userName == e.userName; });
            ASSERT_NE(it, b.account.chats.end());
            EXPECT_EQ(e.kind, it->kind);
            EXPECT_EQ(e.count, it->count);
            EXPECT_EQ(e.lastTime, it->lastTime);

            // Each entry also carries a JSON text of exactly eight keys. Wmek holds the display
            // name URL-encoded and cCount holds the message count as a string.
            const QJsonObject o = QJsonDocument::fromJson(e.json.toUtf8()).object();
            EXPECT_EQ(o.keys().size(), 8);
            EXPECT_EQ(UrlDecode(o[QStringLiteral("Wmek")].toString()), e.displayName);
            EXPECT_EQ(o[QStringLiteral("WYid")].toString(), e.userName);
            EXPECT_EQ(o[QStringLiteral("cCount")].toString(), QString::number(it->count));
        }
        // Names come from the contact source in use.
        const auto alice = std::find_if(list.entries.begin(), list.entries.end(),
                                        [](const FriendEntry &e) { return e.userName == QLatin1String("wxid_alice"); });
        ASSERT_NE(alice, list.entries.end());
        // With the contact database, the display name comes from it and differs from the MM.sqlite
        // one. The wid is the same either way.
        EXPECT_EQ(alice->displayName, contactDb ? QStringLiteral("通讯录:同事-爱丽丝") : QStringLiteral("同事-爱丽丝"));
        EXPECT_EQ(alice->wid, QStringLiteral("alice_88"));
        // Alice's picture lies in the backup; the others are fetched into the cache.
        EXPECT_TRUE(alice->picture.startsWith(QLatin1String("file:///")));
        EXPECT_TRUE(QFileInfo::exists(QUrl(alice->picture).toLocalFile()));
        // One job per entry whose picture must be fetched: every entry except alice, whose picture
        // is in the backup, and the account's own chat.
        EXPECT_EQ(list.downloadJobs.size(), list.entries.size() - 2);   // not alice, not the own chat
        for (const QString &job : list.downloadJobs) {
            // Each job has four "|"-separated fields: address, target file, a third field whose
            // MD5 names the target, and "1".
            const QStringList f = job.split(QLatin1Char('|'));
            ASSERT_EQ(f.size(), 4);
            EXPECT_TRUE(f.at(0).startsWith(QLatin1String("http://wx.qlogo.cn/")));
            EXPECT_TRUE(f.at(0).endsWith(QLatin1String("/132")));
            // The target file is backpath + "Tmp/headtmp/" + uid + "/" + the MD5 hex of the third
            // field.
            EXPECT_EQ(f.at(1), b.backpath + QStringLiteral("Tmp/headtmp/") + acc.WUid + QLatin1Char('/') + MD5Hex(f.at(2)));
            EXPECT_EQ(f.at(3), QStringLiteral("1"));
        }
        // Closes the chat and contact connections held in dm before the next iteration builds
        // another backup.
        dm.UniMM.close();
        dm.UniContact.close();
    }
}

TEST(FriendList, OwnChatListedOnlyWithMessages)
{
    fixtures::SampleAccountOptions o;
    // The sample account is built without its own chat. The account's user name must then be
    // missing from the list, while the other chats are still listed.
    o.withOwnChat = false;
    const Built b = buildSample(3, o);
    TDM dm;
    TWeChatPerson acc;
    acc.WUid = b.account.uid;
    acc.WYid = b.account.userName;
    const FriendList list = BuildFriendList(dm, {b.backpath, 3, acc, QStringLiteral("Vexorin")});
    EXPECT_FALSE(names(list.entries).contains(b.account.userName));
    EXPECT_FALSE(names(list.entries).isEmpty());
}

TEST(FriendList, DatabaseFailuresStopTheBuild)
{
    TDM dm;
    TWeChatPerson acc;
    // An id that is not 32 hex digits is turned away with BadAccount.
    acc.WUid = QStringLiteral("../../etc");
    EXPECT_EQ(BuildFriendList(dm, {testenv::makeTempDir() + QLatin1Char('/'), 2, acc, QStringLiteral("V")}).status,
              FriendList::BadAccount);
    // A well-formed id over an empty folder has no chat database to open, which gives
    // ChatDbFailed.
    acc.WUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(BuildFriendList(dm, {testenv::makeTempDir() + QLatin1Char('/'), 2, acc, QStringLiteral("V")}).status,
              FriendList::ChatDbFailed);

    // A contact database that exists but is no database.
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder builder(dir);
    const auto account = fixtures::AddSampleAccount(builder, dir + QStringLiteral("/w"));
    // 4096 bytes of 'z' at the contact database path make a file that exists but is not SQLite.
    // That yields ContactDbFailed rather than a fallback to MM.sqlite names.
    builder.addFile(fixtures::kMessagingDomain,
                    QStringLiteral("Documents/") + account.uid + QStringLiteral("/DB/WCDB_Contact.sqlite"),
                    QByteArray(4096, 'z'));
    acc.WUid = account.uid;
    EXPECT_EQ(BuildFriendList(dm, {builder.build(2), 2, acc, QStringLiteral("V")}).status,
              FriendList::ContactDbFailed);
}

TEST(FriendList, EmptyContactTableGivesNoContacts)
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder builder(dir);
    const QString uid = fixtures::Md5OfName(QStringLiteral("wxid_lonely"));
    // MM.sqlite has a chat table for the account's own uid with one message row and no friends.
    // The status is NoContacts.
    fixtures::MmDbBuilder().addChatTable(uid, {{1, 1, 1700000000, QStringLiteral("x"), 0, 0, 1, 0, 1}})
        .write(dir + QStringLiteral("/MM.sqlite"));
    builder.addFileFromPath(fixtures::kMessagingDomain, QStringLiteral("Documents/") + uid + QStringLiteral("/DB/MM.sqlite"),
                            dir + QStringLiteral("/MM.sqlite"));
    TDM dm;
    TWeChatPerson acc;
    acc.WUid = uid;
    const FriendList list = BuildFriendList(dm, {builder.build(2), 2, acc, QStringLiteral("V")});
    EXPECT_EQ(list.status, FriendList::NoContacts);
    EXPECT_TRUE(list.entries.isEmpty());   // the own chat is not listed either
}

TEST(FriendList, EmptyRemarkFieldsFallBackToTheUserName)
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder builder(dir);
    const QString uid = fixtures::Md5OfName(QStringLiteral("wxid_me"));
    fixtures::MmDbBuilder mm;
    // Three friends. wxid_blank has an empty remark; the other two have "A" and "B".
    mm.addFriend({QStringLiteral("wxid_blank"), {}, 0, 3, false, {}, {}});
    mm.addFriend({QStringLiteral("wxid_same_a"), QStringLiteral("A"), 0, 3, false, {}, {}});
    mm.addFriend({QStringLiteral("wxid_same_b"), QStringLiteral("B"), 0, 3, false, {}, {}});
    // wxid_blank's last time (1700000300) is the latest, so it sorts last under oldest-first.
    mm.addChat(QStringLiteral("wxid_blank"), {{1, 1, 1700000300, QStringLiteral("x"), 0, 0, 1, 0, 1}});
    // Two chats with the same last time: the rest of the entry text decides.
    mm.addChat(QStringLiteral("wxid_same_b"), {{1, 1, 1700000100, QStringLiteral("x"), 0, 0, 1, 0, 1}});
    // wxid_same_a is added after wxid_same_b but must be listed before it, since their equal last
    // times (1700000100) leave the order to the rest of the entry text.
    mm.addChat(QStringLiteral("wxid_same_a"), {{1, 1, 1700000100, QStringLiteral("x"), 0, 0, 1, 0, 1}});
    mm.write(dir + QStringLiteral("/MM.sqlite"));
    fixtures::ContactDbBuilder contacts;
    // The contact record with all-empty remark fields makes both the display name and wid fall
    // back to the user name.
    contacts.addContact({QStringLiteral("wxid_blank"), 3, fixtures::RemarkBlob({}, {}, {}), {}, {}, {}});
    contacts.addContact({QStringLiteral("wxid_same_a"), 3, fixtures::RemarkBlob(QStringLiteral("A"), {}, {}), {}, {}, {}});
    contacts.addContact({QStringLiteral("wxid_same_b"), 3, fixtures::RemarkBlob(QStringLiteral("B"), {}, {}), {}, {}, {}});
    contacts.write(dir + QStringLiteral("/C.sqlite"));
    builder.addFileFromPath(fixtures::kMessagingDomain, QStringLiteral("Documents/") + uid + QStringLiteral("/DB/MM.sqlite"),
                            dir + QStringLiteral("/MM.sqlite"));
    builder.addFileFromPath(fixtures::kMessagingDomain,
                            QStringLiteral("Documents/") + uid + QStringLiteral("/DB/WCDB_Contact.sqlite"),
                            dir + QStringLiteral("/C.sqlite"));
    TDM dm;
    TWeChatPerson acc;
    acc.WUid = uid;
    const FriendList list = BuildFriendList(dm, {builder.build(2), 2, acc, QStringLiteral("V")});
    ASSERT_EQ(list.entries.size(), 3);
    EXPECT_EQ(names(list.entries),
              (QStringList{QStringLiteral("wxid_same_a"), QStringLiteral("wxid_same_b"), QStringLiteral("wxid_blank")}));
    EXPECT_EQ(list.entries.at(2).displayName, QStringLiteral("wxid_blank"));
    EXPECT_EQ(list.entries.at(2).wid, QStringLiteral("wxid_blank"));
    // No profile blob was given, so kind stays empty rather than defaulting to a value.
    EXPECT_EQ(list.entries.at(2).kind, QString());   // no profile blob
}
