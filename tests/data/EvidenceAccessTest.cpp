/*
 * Builds a small backup and checks three things. First, TDM reads the backup's Manifest.db, chat
 * database and contact database without changing a single file in its folder, while writes through
 * those evidence connections are refused and logged. Second, a recovery database made under the
 * backup's Tmp folder can be written, then attached and read through the chat connection. Third, a
 * result whose texts and blobs add up past kMaxResultBytes fails, while fewer rows or a row-by-row
 * stream succeed. makeBackup writes both databases in WAL mode to a scratch folder, then copies
 * them with two more files into a kind-2 backup. A FolderFingerprint taken before and after each
 * scenario is what "unchanged" is measured against.
 */
#include "DataTestSupport.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/MessagingDbBuilder.h"
#include "fixtures/SqliteFixture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace datatest;
using namespace fixtures;

namespace {

// Account folder id used in every stored path under Documents/; ManifestListsTest shows the
// listings accept only 32 hex digits, so this id must keep that shape for GetSessionlist to
// answer.
const QString kUid = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90");

// A kind-2 backup (Manifest.db, files under "xx/<file id>") in a folder whose
// name holds characters that mean something in a URI.
struct Backup
{
    // Because the root ends in a slash, Manifest.db and the stored paths below are joined to it by
    // plain concatenation.
    QString root; // ends in "/"
    // Absolute paths inside the backup; chatDb and contactDb point at the stored file-id
    // locations, not at the Documents/ paths.
    QString manifest, chatDb, contactDb;
};

// Checks use EXPECT rather than ASSERT because the function returns a value; a failed build still
// returns, with an empty root, and the callers' fingerprint checks then fail instead.
Backup makeBackup()
{
    const QString work = testenv::makeTempDir();
    // Paths relative to the messaging domain; storedPath maps them to their location under the
    // backup root further down.
    const QString chatRel = QStringLiteral("Documents/") + kUid + QStringLiteral("/DB/MM.sqlite");
    const QString contactRel = QStringLiteral("Documents/") + kUid + QStringLiteral("/DB/WCDB_Contact.sqlite");
    // The app keeps its databases in WAL mode; the backup holds the main files only.
    QString error;
    // The last write argument true writes in WAL mode, which FixtureBuildersTest shows leaves only
    // the main file on disk, as the comment above describes the backup.
    EXPECT_TRUE(MmDbBuilder()
                    .addFriend({QStringLiteral("wxid_a"), QStringLiteral("A"), 1, 3, true, {}, {}})
                    .addChat(QStringLiteral("wxid_a"), {{1, 0, 1600000000, QStringLiteral("hello"), 0, 0, 1, 0, 1}})
                    .write(work + QStringLiteral("/MM.sqlite"), &error, true))
        << qPrintable(error);
    // The remark "R" is the third blob field that GetPerInfo mode 1 returns in the first test.
    EXPECT_TRUE(ContactDbBuilder()
                    .addContact({QStringLiteral("wxid_a"), 3, RemarkBlob(QStringLiteral("A"), {}, QStringLiteral("R")),
                                 {}, {}, {}})
                    .write(work + QStringLiteral("/WCDB_Contact.sqlite"), &error, true))
        << qPrintable(error);

    // A second temp directory keeps the source databases outside the backup; the folder name mixes
    // a space, ?, #, a %-escape and non-ASCII text, so a path turned into a URI without escaping
    // would name a different file.
    const QString parent = testenv::makeTempDir() + QStringLiteral("/Mobile Sync ?#%41 备份");
    QDir().mkpath(parent);
    BackupBuilder builder(parent);
    // The settings archive and one session file give the manifest something more to list, and with
    // Manifest.db they make the five or more entries the first test asserts.
    builder.addFileFromPath(kMessagingDomain, chatRel, work + QStringLiteral("/MM.sqlite"))
        .addFileFromPath(kMessagingDomain, contactRel, work + QStringLiteral("/WCDB_Contact.sqlite"))
        .addFile(kMessagingDomain, QStringLiteral("Documents/") + kUid + QStringLiteral("/mmsetting.archive"), "x")
        .addFile(kMessagingDomain, ManifestDbBuilder::SessionFilePath(kUid, QStringLiteral("5d41402abc4b2a76b9719d911017c592")),
                 "session");
    Backup b;
    // build(2) writes the kind-2 layout and returns the root; on failure it is empty and
    // errorString explains why.
    b.root = builder.build(2);
    EXPECT_FALSE(b.root.isEmpty()) << qPrintable(builder.errorString());
    b.manifest = b.root + QStringLiteral("Manifest.db");
    // storedPath(2, …) gives the same relative location the builder used for the copied file, so
    // the connections open the bytes that were added above.
    b.chatDb = b.root + BackupBuilder::storedPath(2, kMessagingDomain, chatRel);
    b.contactDb = b.root + BackupBuilder::storedPath(2, kMessagingDomain, contactRel);
    return b;
}

} // namespace

// The order matters: listings, connections, reads, refused writes, a fingerprint while connections
// are still open, and another after closing, so that side files made on open or left at close are
// both caught.
TEST(EvidenceAccess, ReadingBackupDatabasesLeavesFolderUnchanged)
{
    const Backup b = makeBackup();
    // Keyed by path relative to the root, as the Tmp/ filter in the next test relies on.
    const auto before = FolderFingerprint(b.root);
    ASSERT_TRUE(before.contains(QStringLiteral("Manifest.db")));
    ASSERT_GE(before.size(), 5);

    TDM dm;
    QStringList ids, sessions;
    // Both manifest calls close UniManifest when done, as ManifestListsTest checks, so the
    // manifest is not held open for the fingerprints.
    ASSERT_TRUE(dm.GetUIDlist(dm.UniManifest, b.manifest, ids));
    ASSERT_TRUE(dm.GetSessionlist(dm.UniManifest, b.manifest, kUid, sessions));

    ASSERT_TRUE(dm.DBConnect(dm.UniMM, b.chatDb));
    ASSERT_TRUE(dm.DBConnect(dm.UniContact, b.contactDb));
    // The "1|" mark makes GetPerInfo read the remark blob of WCDB_Contact.sqlite rather than the
    // Friend table of MM.sqlite; the text after the bar is the database path.
    dm.SetContactDbMark(QStringLiteral("1|") + b.contactDb);
    ASSERT_TRUE(dm.DBConnect(dm.UniPerInfo, b.contactDb));
    EXPECT_EQ(dm.GetData(dm.UniMM, QStringLiteral("select Message from ") + MmDbBuilder::ChatTableName("wxid_a"), {},
                         QStringLiteral("Message")),
              QStringLiteral("hello"));
    // Mode 1 yields the remark, "R", which was stored as the third blob field.
    EXPECT_EQ(dm.GetPerInfo(QStringLiteral("wxid_a"), 1), QStringLiteral("R"));
    {
        LogCapture log; // the refused writes are logged
        // Each write must fail at the SQLite level on the evidence connections; CreatRecData on
        // UniMM is refused the same way, as TdmTest also checks.
        EXPECT_FALSE(dm.ExeDs(dm.UniMM, QStringLiteral("delete from Friend"), {}));
        EXPECT_FALSE(dm.ExeDs(dm.UniContact, QStringLiteral("PRAGMA journal_mode=DELETE; create table t(a)"), {}));
        EXPECT_FALSE(dm.CreatRecData(dm.UniMM, 1));
        // At least one of the refusals carries SQLite's readonly message in the log.
        EXPECT_TRUE(log.contains(QStringLiteral("readonly database")));
    }
    // While the connections are open, nothing has appeared beside the files.
    EXPECT_EQ(FolderFingerprint(b.root), before);

    // All three connections that touched the backup are closed before the last fingerprint.
    dm.UniMM.close();
    dm.UniContact.close();
    dm.UniPerInfo.close();
    const auto after = FolderFingerprint(b.root);
    // Keys are compared first so an added or removed file is reported apart from any change in
    // content.
    EXPECT_EQ(after.keys(), before.keys());
    EXPECT_EQ(after, before);
}

// UniRec is a work connection, so DBConnect creates the missing file; CreatRecData mode 1 lays out
// the messages form of RecDatas, whose columns TdmTest lists.
TEST(EvidenceAccess, RecoveryDatabaseInWorkFolderIsWritableAndReadableBesideChatDb)
{
    const Backup b = makeBackup();
    const auto before = FolderFingerprint(b.root);
    const QString recPath = b.root + QStringLiteral("Tmp/Rec_Vexorin_Wechat_") + kUid + QStringLiteral("_v9.enc");
    // The Tmp folder is made before the connection opens a file inside it.
    QDir().mkpath(b.root + QStringLiteral("Tmp"));

    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniRec, recPath));
    ASSERT_TRUE(dm.CreatRecData(dm.UniRec, 1));
    {
        // The hold stays alive until the closing brace, past the commit.
        auto held = dm.UniRec.hold();
        ASSERT_TRUE(dm.UniRec.startTransaction());
        // The statement mixes ? with the named :n4; since named parameters are numbered by first
        // appearance, the four values fill uin, UName, Message and mkey in that order. The
        // apostrophe in the message shows bound text keeps its quotes.
        ASSERT_TRUE(dm.ExeDs(dm.UniRec,
                             QStringLiteral("insert into RecDatas(TableVer,uin,UName, MesLocalID , CreateTime, Message,  "
                                            "Type, Des,rkind,dec,mkey) values(99,?,?,7,1600000050,:n4,1,0,1,1,?)"),
                             {Md5OfName(QStringLiteral("wxid_a")), QStringLiteral("wxid_a"), QStringLiteral("it's back"), QStringLiteral("k")}));
        ASSERT_TRUE(dm.UniRec.commit());
    }
    // Closed before the attach, so from here the recovery file is reached only through the chat
    // connection.
    dm.UniRec.close();

    // The chat page reads the recovered rows through the chat connection.
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, b.chatDb));
    // The attach runs through ExeDs on an evidence connection and succeeds; RecDatas is then named
    // unqualified, which SQLite resolves to the attached schema when main has no table of that
    // name.
    ASSERT_TRUE(dm.ExeDs(dm.UniMM, QStringLiteral("ATTACH DATABASE ? as recdb"), {recPath}));
    DataSet ds;
    // MessageCut is the alias read back below; the star adds every other column, including the
    // TableVer of 99 written above.
    ASSERT_TRUE(dm.GetDs(dm.UniMM, QStringLiteral("select message as MessageCut,* from RecDatas where uin=? order by CreateTime asc"),
                         {Md5OfName(QStringLiteral("wxid_a"))}, ds));
    ASSERT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.text(0, QStringLiteral("MessageCut")), QStringLiteral("it's back"));
    EXPECT_EQ(ds.text(0, QStringLiteral("TableVer")), QStringLiteral("99"));
    dm.UniMM.close();

    // Outside "Tmp/" the backup is as it was.
    auto after = FolderFingerprint(b.root);
    // Drops every Tmp/ entry (the recovery file and any side files it left) before comparing with
    // the fingerprint taken before Tmp existed.
    for (auto it = after.begin(); it != after.end();)
        it = it.key().startsWith(QLatin1String("Tmp/")) ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
}

// A result held whole may hold at most kMaxResultBytes of texts and blobs: a page of
// values each within the cap still fails once they come to more, while the same rows read
// one at a time, or fewer of them, read whole.
TEST(EvidenceAccess, AResultOfManyLongValuesFailsPastTheResultCap)
{
    // One row more than the cap allows at kMaxSortedValueBytes each. For example, with a cap of 10
    // and values of 3 bytes this gives 4 rows (12 bytes, past the cap), while 3 rows come to 9 and
    // pass.
    const qint64 rows = kMaxResultBytes / kMaxSortedValueBytes + 1;
    const QString db = testenv::makeTempDir() + QStringLiteral("/long.db");
    {
        fixtures::SqliteFile f(db);
        // The recursive CTE and zeroblob make the rows inside SQLite, so the test holds no large
        // buffer itself.
        f.exec(QStringLiteral("create table t (id integer primary key, v blob);"
                              "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                              "insert into t select i, zeroblob(%2) from n;")
                   .arg(rows)
                   .arg(kMaxSortedValueBytes));
        ASSERT_TRUE(f.ok()) << f.error().toStdString();
    }
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, db));
    DataSet ds;
    {
        LogCapture log;
        // Without a filter, all rows together pass the cap even though each value is within it.
        EXPECT_FALSE(dm.GetDs(dm.UniMM, QStringLiteral("select id, v from t"), {}, ds));
        EXPECT_TRUE(log.contains(QStringLiteral("the result holds more than")));
    }
    // A failed read leaves ds empty rather than partly filled.
    EXPECT_TRUE(ds.isEmpty());
    // id < rows keeps rows - 1 values, whose total is at most the cap because of the integer
    // division above, so this read succeeds.
    ASSERT_TRUE(dm.GetDs(dm.UniMM, QStringLiteral("select id, v from t where id < ?"), {rows}, ds));
    EXPECT_EQ(ds.recordCount(), rows - 1);
    qint64 streamed = 0;
    QString error;
    // forEachRow hands each row to the callback instead of keeping the result, so every row
    // streams through although their total passes the cap; returning true asks for the next row.
    EXPECT_EQ(dm.UniMM.forEachRow(QStringLiteral("select v from t"), {},
                                  [&](const DbConnection::RowView &row) {
                                      streamed += row.value(0).toByteArray().size();
                                      return true;
                                  },
                                  &error),
              DbConnection::Result::Ok)
        << error.toStdString();
    EXPECT_EQ(streamed, rows * kMaxSortedValueBytes);
    dm.UniMM.close();
}
