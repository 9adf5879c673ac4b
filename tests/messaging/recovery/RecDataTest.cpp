// The deleted-message recovery on a partly deleted account: what it stores, what it
// tells the friend list, and how it behaves when a run is interrupted or repeated.

#include "messaging/recovery/RecDataFixture.h"

#include "common/JsArg.h"
#include "common/Jobs.h"
#include "common/RecordingPageBridge.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "messaging/chat/ChatPages.h"
#include "messaging/recovery/RecData.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cstdio>
#include <unistd.h>

using namespace recfixture;

namespace {

// A row as the tests expect it.
struct Want
{
    // Kind of row, going by expectedRows and the checks below: 1 is a live index row of a
    // conversation without a chat table, 2 is a carved deleted record, 5 is the session summary of
    // a conversation.
    int rkind = 0;
    QString uin, uname;
    qint64 time = 0;
    QString message;

    // Joins the five fields with '|' so that whole row sets can be compared as sorted string
    // lists. The two-argument arg fills %2 and %3 in one pass. For example {2, "ab", "bob",
    // 1650000000, "hi"} gives "2|ab|bob|1650000000|hi".
    QString key() const
    {
        return QStringLiteral("%1|%2|%3|%4|%5").arg(rkind).arg(uin, uname).arg(time).arg(message);
    }
};

// Moves the stored row's createTime into Want's time field, so stored and expected rows produce
// keys of the same form.
QString keyOf(const StoredRow &r)
{
    return Want{r.rkind, r.uin, r.uname, r.createTime, r.message}.key();
}

// Every row the account's recovery must store: the live index rows of the
// conversations without a chat table (the twin row once), every deleted record whose
// bytes stayed in the file (as the carver reads its text), and the session summary of
// the deleted conversation (backups that list session files).
QStringList expectedRows(const Account &a)
{
    // Keys are built in fixture order; the sort at the end makes the storage order irrelevant.
    QStringList keys;
    for (const fixtures::FtsMessage &m : a.fts.messages) {
        const QString user = a.userOf(m.userId);
        // A live row counts only when its user is known and has no chat table of its own. Live
        // rows of users with a chat table are left out.
        if (!m.deleted) {
            if (!user.isEmpty() && !a.hasChatTable(user))
                keys << Want{1, MD5Hex(user), user, m.createTime, m.text}.key();
        } else if (m.bytesIntact) {
            // A deleted record without a known user is expected under kUnknownId. Its text is the
            // carver's reading of the bytes, not the original text.
            keys << Want{2, user.isEmpty() ? kUnknownId : MD5Hex(user), user, m.createTime,
                         fixtures::FtsCarvedText(m.text)}
                        .key();
        }
    }
    // Kind 3 accounts get no session row, since a plain app folder lists no session files.
    if (a.kind != 3)
        keys << Want{5, MD5Hex(kSessOnly), kSessOnly, 0, kSessionMessage}.key();
    // Twin messages yield identical keys, and this keeps one of them. storedKeys does not
    // deduplicate, so a twin stored twice shows up as a mismatch.
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

// Sorts but keeps duplicates, so comparing with expectedRows checks both the contents and the
// count of each row.
QStringList storedKeys(const QList<StoredRow> &rows)
{
    QStringList keys;
    for (const StoredRow &r : rows)
        keys << keyOf(r);
    keys.sort();
    return keys;
}

// Collects everything the hooks report during one run, together with the run's result.
struct RunLog
{
    QStringList progress;
    QStringList pageCalls;
    QStringList downloads;
    RecDataResult result;
};

// Every hook captures run by reference, so run must outlive the returned hooks. An empty cancelled
// function is passed on as it is.
RecDataHooks recordingHooks(RunLog &run, std::function<bool()> cancelled = {})
{
    RecDataHooks h;
    h.progressText = [&run](const QString &t) { run.progress << t; };
    h.pageCall = [&run](const QString &s) { run.pageCalls << s; };
    h.postDownload = [&run](const QString &j) { run.downloads << j; };
    h.cancelled = std::move(cancelled);
    return h;
}

// Fills RecDataInput in member order: backup path, account uid, backup kind, app name, avatar
// marker and a fixed number.
RecDataInput inputFor(const Account &a)
{
    return {a.backpath, a.uid, a.kind, kAppEnName, kAvatarMarker, 1900000000};
}

// The hooks refer to the local run only while RecData executes. The log is returned after the call
// has finished.
RunLog runRecovery(TDM &dm, const Account &a, std::function<bool()> cancelled = {})
{
    RunLog run;
    run.result = RecData(inputFor(a), recordingHooks(run, std::move(cancelled)), &dm);
    return run;
}

// name becomes the instance suffix of the test. kind, fdbtype and contactDb are passed straight to
// MakeAccount.
struct AccountCase
{
    const char *name;
    int kind;
    int fdbtype;
    bool contactDb;
};

class RecDataRunTest : public ::testing::TestWithParam<AccountCase> {};

} // namespace

TEST_P(RecDataRunTest, FullRunStoresTheDeletedMessagesWithTimeTextAndSender)
{
    const AccountCase c = GetParam();
    QString error;
    const Account a = MakeAccount(c.kind, c.fdbtype, c.contactDb, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();

    // The interface keeps using (and closing) the module's named connections meanwhile.
    TDM dm;
    // The log is built by hand here so that progressText can be replaced with a version that also
    // disturbs dm.
    RunLog run;
    RecDataHooks h = recordingHooks(run);
    // On every progress text, closes each named connection of dm and reopens UniRec on another
    // file. The checks below then prove that the recovery still writes to recPath and does not
    // rely on dm's connections.
    h.progressText = [&](const QString &t) {
        run.progress << t;
        dm.UniMM.close();
        dm.UniRec.close();
        dm.UniFSDB.close();
        dm.UniContact.close();
        dm.DBConnect(dm.UniRec, a.recPath() + QStringLiteral(".other"));
    };
    run.result = RecData(inputFor(a), h, &dm);

    // A full run must end as Recovered, report the account's fdbtype and point at recPath. The
    // temporary part file must be gone.
    ASSERT_EQ(run.result.outcome, RecDataResult::Recovered);
    EXPECT_EQ(run.result.fdbtype, c.fdbtype);
    EXPECT_EQ(run.result.path, a.recPath());
    EXPECT_TRUE(QFileInfo::exists(a.recPath()));
    EXPECT_FALSE(QFileInfo::exists(RecDataPartPath(a.recPath())));
    // A full run leaves this work file under the backup's Tmp folder.
    EXPECT_TRUE(QFileInfo::exists(a.backpath + QStringLiteral("Tmp/.zemravo-work")));

    const QList<StoredRow> rows = ReadRows(a.recPath());
    // Exact equality of the sorted key lists: no row missing, extra or stored twice.
    EXPECT_EQ(storedKeys(rows), expectedRows(a));
    for (const StoredRow &r : rows) {
        SCOPED_TRACE(r.message.toStdString());
        // Every row carries table version 99, dec 1 and an mkey equal to the MD5 of its message in
        // UTF-8.
        EXPECT_EQ(r.tableVer, 99);
        EXPECT_EQ(r.dec, 1);
        EXPECT_EQ(r.mkey, MD5HexUtf8(r.message));
        // Type, des and local id depend on the row kind. Any kind other than 1, 2 or 5 fails the
        // test.
        switch (r.rkind) {
        case 1:
            EXPECT_EQ(r.type, 0);
            EXPECT_EQ(r.des, 9);
            EXPECT_TRUE(r.mesLocalId.isValid());
            break;
        case 2:
            EXPECT_EQ(r.type, 1);
            EXPECT_EQ(r.des, 8);
            EXPECT_FALSE(r.mesLocalId.isValid());
            break;
        case 5:
            EXPECT_EQ(r.des, 1);
            EXPECT_EQ(r.mesLocalId.toLongLong(), 0);
            EXPECT_EQ(r.sname, QStringLiteral("会话里的名字"));
            EXPECT_EQ(r.wid, QStringLiteral("sess_wid"));
            EXPECT_EQ(r.logo, QStringLiteral("http://wx.qlogo.cn/mmhead/sessonly/132"));
            break;
        default:
            ADD_FAILURE() << "rkind " << r.rkind;
        }
    }
    // The live index rows of a conversation that still has them in its chat table are
    // not deleted messages; nor is anything of the conversation whose session stays.
    for (const StoredRow &r : rows) {
        // Nothing of the conversation whose session remains may be stored.
        EXPECT_NE(r.uname, kKept);
        // Alice has a chat table, so her live rows must not be stored; only her carved rows (kind
        // 2) may appear.
        if (r.uname == kAlice) {
            EXPECT_EQ(r.rkind, 2);
        }
    }

    // Progress: the scan, the writes of the full-text steps, then the session step.
    ASSERT_GE(run.progress.size(), 3);
    // The first three texts are scan 1, scan 2 and write 3, whatever the layout.
    EXPECT_EQ(run.progress.mid(0, 3), (QStringList{RecScanText(1), RecScanText(2), RecWriteText(3)}));
    // A plain app folder lists no session files: nothing is written in the session step.
    if (c.kind == 3)
        EXPECT_EQ(run.progress.mid(run.progress.size() - 2), (QStringList{RecWriteText(3), RecScanText(4)}));
    else
        EXPECT_EQ(run.progress.mid(run.progress.size() - 2), (QStringList{RecScanText(4), RecWriteText(4)}));
}

// Covers three backup layouts. The lambda names each instance after its name field, which gtest
// requires to be letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Backups, RecDataRunTest,
                         ::testing::Values(AccountCase{"ManifestDb_Layout1", 2, 1, false},
                                           AccountCase{"Mbdb_Layout2_ContactDb", 1, 2, true},
                                           AccountCase{"AppFolder_Layout3", 3, 3, false}),
                         [](const ::testing::TestParamInfo<AccountCase> &i) { return std::string(i.param.name); });

// Two different messages of the same second must both stay, and a true duplicate is removed once.
TEST(RecData, DistinctMessagesOfOneSecondStayAndTrueDuplicatesGo)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
    // Precondition on the fixture: the deleted pair of the same second must still be carvable,
    // otherwise the check of the carved pair would prove nothing.
    for (const fixtures::FtsMessage &m : a.fts.messages) {
        if (m.createTime == kSameSecondDeleted) {
            ASSERT_TRUE(m.bytesIntact) << "the fixture's deleted pair must stay in the file";
        }
    }
    TDM dm;
    const RunLog run = runRecovery(dm, a);
    ASSERT_EQ(run.result.outcome, RecDataResult::Recovered);
    // Exactly one row is dropped as a duplicate.
    EXPECT_EQ(run.result.duplicatesRemoved, 1);

    // Groups stored messages by the three fixture timestamps. Sorting makes each group independent
    // of storage order.
    QStringList live, carved, twins;
    for (const StoredRow &r : ReadRows(a.recPath())) {
        if (r.createTime == kSameSecondLive)
            live << r.message;
        if (r.createTime == kSameSecondDeleted)
            carved << r.message;
        if (r.createTime == kTwinTime)
            twins << r.message;
    }
    live.sort();
    carved.sort();
    EXPECT_EQ(live, (QStringList{QStringLiteral("同一秒的第一条"), QStringLiteral("同一秒的第二条")}));
    EXPECT_EQ(carved, (QStringList{QStringLiteral("删掉的乙"), QStringLiteral("删掉的甲")}));
    // Of the twin messages a single row remains.
    EXPECT_EQ(twins, QStringList{kTwinText});
}

TEST(RecData, MessagesWithLineBreaksTabsOrTheSeparatorAreStoredWhole)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
    TDM dm;
    ASSERT_EQ(runRecovery(dm, a).result.outcome, RecDataResult::Recovered);
    QStringList stored;
    for (const StoredRow &r : ReadRows(a.recPath()))
        stored << r.message;

    // Live index rows and the session summary keep their text as it was; a carved record
    // keeps what the carver reads (control characters dropped, the separator kept).
    QStringList wanted{kSessionMessage};
    for (const fixtures::FtsMessage &m : a.fts.messages) {
        const QString user = a.userOf(m.userId);
        // Only texts with a line break, a tab or the separator "|+|+|" are checked here.
        const bool special = m.text.contains(QLatin1Char('\n')) || m.text.contains(QLatin1Char('\t'))
            || m.text.contains(QStringLiteral("|+|+|"));
        if (!special)
            continue;
        // Same selection as expectedRows: live rows of users without a chat table keep their text,
        // intact deleted records keep the carver's text.
        if (!m.deleted && !user.isEmpty() && !a.hasChatTable(user))
            wanted << m.text;
        else if (m.deleted && m.bytesIntact)
            wanted << fixtures::FtsCarvedText(m.text);
    }
    // At least four such texts are needed, and the next two checks require a line break and a tab
    // among them, so the fixture cannot silently lose its hard cases.
    ASSERT_GE(wanted.size(), 4);
    EXPECT_TRUE(std::any_of(wanted.begin(), wanted.end(), [](const QString &t) { return t.contains('\n'); }));
    EXPECT_TRUE(std::any_of(wanted.begin(), wanted.end(), [](const QString &t) { return t.contains('\t'); }));
    for (const QString &w : wanted)
        EXPECT_TRUE(stored.contains(w)) << "missing: " << w.toStdString();
}

// The program ends during a run: its reads fail from then on, so the run is interrupted
// and leaves no database that a later run would show as a finished one. In a child
// process, since the end of statements cannot be undone.
TEST(RecData, ARunTheProgramsEndCutsShortLeavesNoDatabase)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary, so
    // the child's state does not depend on the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QString error;
            const Account a = MakeAccount(2, 1, false, &error);
            TDM dm;
            int asked = 0;
            const RunLog run = runRecovery(dm, a, [&asked] {
                // On the third cancellation check every statement is stopped. The hook itself
                // still returns false, so any interruption comes from the failing reads alone.
                if (++asked == 3)
                    StopAllStatements();
                return false;
            });
            const bool clean = !a.backpath.isEmpty() && run.result.outcome == RecDataResult::Interrupted
                               && !QFileInfo::exists(a.recPath()) && !QFileInfo::exists(RecDataPartPath(a.recPath()));
            std::fprintf(stderr, "outcome %d\n", int(run.result.outcome));
            ::_exit(clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RecData, InterruptedRunLeavesNoDatabaseAndTheNextRunRedoesIt)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
    const QString part = RecDataPartPath(a.recPath());
    TDM dm;

    // Cancelled once a given progress text was shown: before the index, in the middle of
    // the full-text steps, in the session step.
    for (const QString &at : {RecScanText(2), RecWriteText(3), RecScanText(4)}) {
        SCOPED_TRACE(at.toStdString());
        RunLog run;
        bool seen = false;
        // cancelled reports seen, which progressText sets once the chosen text has appeared.
        // Cancellation therefore takes effect at the first check after that text.
        RecDataHooks h = recordingHooks(run, [&] { return seen; });
        h.progressText = [&](const QString &t) {
            run.progress << t;
            seen = seen || t == at;
        };
        run.result = RecData(inputFor(a), h, &dm);
        EXPECT_EQ(run.result.outcome, RecDataResult::Interrupted);
        EXPECT_FALSE(QFileInfo::exists(a.recPath()));
        EXPECT_FALSE(QFileInfo::exists(part));
        // An interrupted run does not tell the friend list anything.
        EXPECT_TRUE(run.pageCalls.isEmpty());
    }

    // A run killed while writing leaves its temporary file and journal behind.
    fixtures::WriteWholeFile(part, QByteArray("half-written"));
    fixtures::WriteWholeFile(part + QStringLiteral("-journal"), QByteArray("journal"));
    const RunLog next = runRecovery(dm, a);
    ASSERT_EQ(next.result.outcome, RecDataResult::Recovered);
    // The next run starts from the scan, so the leftovers are not taken as a stored result.
    EXPECT_EQ(next.progress.first(), RecScanText(1));
    // The leftover part file and journal are removed, and the finished database holds exactly the
    // expected rows.
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_FALSE(QFileInfo::exists(part + QStringLiteral("-journal")));
    EXPECT_EQ(storedKeys(ReadRows(a.recPath())), expectedRows(a));
    EXPECT_FALSE(next.pageCalls.isEmpty());
}

TEST(RecData, SecondRunShowsTheStoredResultWithoutScanning)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
    TDM dm;
    const RunLog first = runRecovery(dm, a);
    ASSERT_EQ(first.result.outcome, RecDataResult::Recovered);

    // The stored file is shown as it is: a row added by hand (a duplicate of a stored
    // one) stays and is counted; the index is not read again (it is gone).
    const QList<StoredRow> before = ReadRows(a.recPath());
    // The first stored twin row serves as the template for the hand-made duplicate.
    const StoredRow twin = *std::find_if(before.begin(), before.end(),
                                         [](const StoredRow &r) { return r.createTime == kTwinTime; });
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(a.recPath().toUtf8().constData(), &db), SQLITE_OK);
        // Adds a copy of the twin row as kind 1, with the same uin, name, time, text and mkey.
        const QByteArray sql = QStringLiteral("insert into RecDatas(TableVer,uin,UName,CreateTime,Message,rkind,mkey) "
                                              "values(99,'%1','%2',%3,'%4',1,'%5')")
                                   .arg(twin.uin, twin.uname)
                                   .arg(twin.createTime)
                                   .arg(twin.message, twin.mkey)
                                   .toUtf8();
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // With the full-text file removed, a run that scanned again could not reproduce the stored
    // rows.
    ASSERT_TRUE(QFile::remove(a.ftsFile()));

    const RunLog second = runRecovery(dm, a);
    EXPECT_EQ(second.result.outcome, RecDataResult::Shown);
    // A second run only shows the stored file: its single progress text is the load text, and its
    // result is Shown.
    EXPECT_EQ(second.progress, QStringList{kRecLoadText});
    // The hand-added row is kept, not deduplicated, on the way through.
    EXPECT_EQ(ReadRows(a.recPath()).size(), before.size() + 1);
    ASSERT_EQ(second.pageCalls.size(), first.pageCalls.size());
    // The start of Bob's friend-list call, up to and including his row count.
    const QString bobCount = QStringLiteral("addlast( ") + JsString(kBob) + QStringLiteral(" , %1 , ");
    const qsizetype bobRows = std::count_if(before.begin(), before.end(),
                                            [](const StoredRow &r) { return r.uname == kBob; });
    // Bob's count rises by one between the two runs, because the hand-added copy belongs to his
    // conversation.
    EXPECT_EQ(first.pageCalls.filter(bobCount.arg(bobRows)).size(), 1);
    EXPECT_EQ(second.pageCalls.filter(bobCount.arg(bobRows + 1)).size(), 1);
}

// A friend removed from the contacts whose session file named them: the recovery
// database holds the name and picture on the session row only, the carved rows of the
// same conversation hold none, in whatever order they were stored.
TEST(RecData, ARemovedFriendIsListedByTheNameAndPictureOfItsSessionRow)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
    TDM dm;
    ASSERT_EQ(runRecovery(dm, a).result.outcome, RecDataResult::Recovered);

    const QString gone = QStringLiteral("wxid_gone_friend");
    const QString picture = QStringLiteral("http://wx.qlogo.cn/mmhead/gone/132");
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(a.recPath().toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        // ?4 fills both Message and mkey, so here mkey is the text itself rather than its MD5.
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "insert into RecDatas(TableVer,uin,UName,CreateTime,Message,rkind,mkey,sname,logo) "
                                     "values(99,?1,?2,?3,?4,?5,?4,?6,?7)",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        struct Row {
            qint64 time;
            const char *text;
            int rkind;
            QString sname, logo;
        } rows[] = {{1650000300, "carved one", 2, {}, {}},
                    {0, "last words", 5, QStringLiteral("旧朋友"), picture},
                    {1650000400, "carved two", 2, {}, {}}};
        for (const Row &r : rows) {
            const QByteArray uin = MD5Hex(gone).toUtf8(), user = gone.toUtf8(), name = r.sname.toUtf8(),
                             logo = r.logo.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, because the QByteArrays end with each
            // loop pass.
            sqlite3_bind_text(st, 1, uin.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, user.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 3, r.time);
            // The text is a string literal that outlives the statement, so SQLITE_STATIC is
            // enough.
            sqlite3_bind_text(st, 4, r.text, -1, SQLITE_STATIC);
            sqlite3_bind_int(st, 5, r.rkind);
            // Carved rows store NULL name and picture. Only the session row carries them.
            if (r.sname.isEmpty()) {
                sqlite3_bind_null(st, 6);
                sqlite3_bind_null(st, 7);
            } else {
                sqlite3_bind_text(st, 6, name.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 7, logo.constData(), -1, SQLITE_TRANSIENT);
            }
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            // Resetting allows the statement to be reused. Every parameter is bound again on each
            // pass, so no value carries over from the previous row.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    const RunLog shown = runRecovery(dm, a);
    ASSERT_EQ(shown.result.outcome, RecDataResult::Shown);
    // Picture cache file of one friend: Tmp/headtmp/<uid>/<MD5 of the user name> under the backup.
    const QString cache = a.backpath + QStringLiteral("Tmp/headtmp/") + a.uid + QLatin1Char('/') + MD5Hex(gone);
    // The removed friend is listed with their three rows, the session row's name and the cache
    // file as picture.
    EXPECT_TRUE(shown.pageCalls.contains(QStringLiteral("addlast( ") + JsString(gone) + QStringLiteral(" , 3 , ")
                                         + JsString(QStringLiteral("旧朋友")) + QStringLiteral(" ,")
                                         + JsString(FileUrl(cache)) + QStringLiteral(",0 )")))
        << shown.pageCalls.filter(gone).join(QLatin1Char('\n')).toStdString();
    // The session row's picture address is downloaded into that cache file.
    EXPECT_TRUE(shown.downloads.contains(JoinJobArg({picture, cache, gone, QStringLiteral("1")})));
}

TEST(RecData, NothingHappensWithoutAChatDatabase)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
    TDM dm;
    RecDataInput in = inputFor(a);
    // A well-formed uid that matches no chat database gives NoChatDb, before any progress text or
    // page call.
    in.uid = QStringLiteral("0123456789abcdef0123456789abcdef");
    RunLog run;
    run.result = RecData(in, recordingHooks(run), &dm);
    EXPECT_EQ(run.result.outcome, RecDataResult::NoChatDb);
    EXPECT_TRUE(run.pageCalls.isEmpty());
    EXPECT_TRUE(run.progress.isEmpty());

    // A uid that looks like a path is refused as BadInput, and no result file is created.
    in.uid = QStringLiteral("../../etc");
    EXPECT_EQ(RecData(in, recordingHooks(run), &dm).outcome, RecDataResult::BadInput);
    EXPECT_FALSE(QFileInfo::exists(a.recPath()));
}

// The writer both recoveries use: a row the database refuses is left out while the others
// of its transaction still go in; a transaction that cannot start is reported.
TEST(RecData, WriterKeepsTheRowsThatCanBeWrittenAndReportsAFailedTransaction)
{
    TDM dm;
    // A separate connection in Work mode, opened on a fresh temporary file.
    DbConnection rec{QStringLiteral("UniRec"), DbConnection::Access::Work};
    ASSERT_TRUE(dm.DBConnect(rec, testenv::makeTempDir() + QStringLiteral("/rec.db")));
    ASSERT_EQ(rec.execute(QStringLiteral("create table t(id integer primary key, v text not null)"), {}, nullptr),
              DbConnection::Result::Ok);
    // The second row's NULL breaks the NOT NULL constraint of v.
    const QList<QVariantList> rows{{1, QStringLiteral("a")}, {2, QVariant()}, {3, QStringLiteral("c")}};
    const auto rowParams = [&rows](qsizetype i) { return rows.at(i); };
    const QString insert = QStringLiteral("insert into t(id,v) values(?,?)");
    // The writer still reports success, because only that single row was refused.
    EXPECT_TRUE(WriteRecRows(rec, QStringLiteral("[test]"), insert, rows.size(), rowParams));
    // Rows 1 and 3 went in and row 2 did not, so the values read back are "a,c".
    EXPECT_EQ(dm.GetData(rec, QStringLiteral("select group_concat(v) as vs from t"), {}, QStringLiteral("vs")),
              QStringLiteral("a,c"));
    // The writer's transaction has been closed after the call.
    EXPECT_FALSE(rec.inTransaction());

    rec.close();
    // On a closed connection the transaction cannot start, and the writer returns false.
    EXPECT_FALSE(WriteRecRows(rec, QStringLiteral("[test]"), insert, rows.size(), rowParams));
}

// The friend list hears of every recovered conversation, over the page bridge, from the
// worker that runs the recovery.
class RecDataPageCalls : public ::testing::TestWithParam<bool> {};

TEST_P(RecDataPageCalls, EveryGroupReachesTheFriendList)
{
    const bool contactDb = GetParam();
    QString error;
    const Account a = MakeAccount(2, 1, contactDb, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();

    RecordingPageBridge page;
    QWidget host;
    ASSERT_TRUE(page.CreateBrowser(&host));
    // Waits up to about one second for the browser to exist before loading the page.
    for (int i = 0; i < 100 && !page.IsCreated(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    page.LoadPage(QStringLiteral("frdlist.html"));
    page.FinishLoad(true);
    TDM dm;
    RunLog run;
    RecDataHooks h = recordingHooks(run);
    // Page calls from the worker thread are passed to the page's RunJS.
    h.pageCall = [&page](const QString &s) { page.RunJS(s); };
    std::atomic<bool> done{false};
    // The recovery runs on another thread while this one keeps the event loop going.
    std::thread worker([&] {
        run.result = RecData(inputFor(a), h, &dm);
        done = true;
    });
    // Pumping events here lets calls from the worker reach the page while the recovery is still
    // running.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    // One last pass delivers anything queued just before done was set.
    QCoreApplication::processEvents();
    ASSERT_EQ(run.result.outcome, RecDataResult::Recovered);

    // Stored row counts per uin. The friend-list calls must report these counts.
    QHash<QString, int> counts;
    for (const StoredRow &r : ReadRows(a.recPath()))
        ++counts[r.uin];
    const QString cacheDir = a.backpath + QStringLiteral("Tmp/headtmp/") + a.uid + QLatin1Char('/');
    auto cacheUrl = [&](const QString &user) { return FileUrl(cacheDir + MD5Hex(user)); };
    // Builds the expected call text: user, count, name, picture and flag, with the exact spacing
    // of the page calls.
    auto addlast = [&](const QString &user, const QString &name, const QString &picture, int flag) {
        return QStringLiteral("addlast( ") + JsString(user) + QStringLiteral(" , ")
            + QString::number(counts.value(MD5Hex(user))) + QStringLiteral(" , ") + JsString(name)
            + QStringLiteral(" ,") + JsString(picture) + QLatin1Char(',') + QString::number(flag)
            + QStringLiteral(" )");
    };
    // Alice's picture is the head image stored in the backup itself, so it needs no download.
    const QString alicePicture = FileUrl(
        QDir(a.backpath).filePath(fixtures::BackupBuilder::storedPath(
            2, kMessagingGroupDomain,
            QStringLiteral("share/") + a.uid + QStringLiteral("/session/headImg/") + MD5Hex(kAlice)
                + QStringLiteral(".pic"))));

    // Expected calls: one addUnknown with the count of unknown rows, then one addlast per
    // recovered conversation. The names come from the contact database when there is one.
    QStringList wanted{
        QStringLiteral("addUnknown(\"77\",%1)").arg(counts.value(kUnknownId)),
        addlast(kAlice, contactDb ? QStringLiteral("通讯录爱丽丝") : QStringLiteral("同事爱丽丝"), alicePicture, 1),
        addlast(kBob, contactDb ? QStringLiteral("老鲍") : QStringLiteral("鲍勃"), cacheUrl(kBob), 1),
        addlast(kRoom, contactDb ? QStringLiteral("通讯录群") : QStringLiteral("周末群"), cacheUrl(kRoom), 0),
        addlast(kSessOnly, contactDb ? QStringLiteral("通讯录会话") : QStringLiteral("只剩会话"), cacheUrl(kSessOnly), 1),
    };
    // Sorted comparison: the calls may arrive in any order, but exactly these and no others.
    QStringList scripts = page.Scripts();
    scripts.sort();
    wanted.sort();
    EXPECT_EQ(scripts, wanted);
    // The literal form of one call, blanks included.
    EXPECT_TRUE(page.Scripts().contains(QStringLiteral("addlast( \"wxid_bob2024\" , %1 , \"%2\" ,\"%3\",1 )")
                                            .arg(counts.value(MD5Hex(kBob)))
                                            .arg(contactDb ? QStringLiteral("老鲍") : QStringLiteral("鲍勃"),
                                                 cacheUrl(kBob))));

    // Pictures not in the backup are fetched into the cache; the session's own address wins.
    const QString prefix = contactDb ? QStringLiteral("http://wx.qlogo.cn/mmhead/c_")
                                     : QStringLiteral("http://wx.qlogo.cn/mmhead/");
    // A download job is the picture address, the cache file, the user and "1", joined by
    // JoinJobArg.
    auto job = [&](const QString &url, const QString &user) {
        return JoinJobArg({url, cacheDir + MD5Hex(user), user, QStringLiteral("1")});
    };
    // No job is expected for Alice, whose picture is in the backup. The session-only conversation
    // is fetched from its session's own address, even when a contact database is present.
    QStringList jobs{job(prefix + kBob + QStringLiteral("/132"), kBob),
                     job(prefix + kRoom + QStringLiteral("/132"), kRoom),
                     job(QStringLiteral("http://wx.qlogo.cn/mmhead/sessonly/132"), kSessOnly)};
    jobs.sort();
    QStringList downloads = run.downloads;
    downloads.sort();
    EXPECT_EQ(downloads, jobs);
    // The recovery creates the cache folder.
    EXPECT_TRUE(QFileInfo(cacheDir).isDir());
}

// Runs the test with and without a contact database.
INSTANTIATE_TEST_SUITE_P(ContactSources, RecDataPageCalls, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "ContactDb" : "ChatDb");
                         });

// The chat pages read what the recovery stored: a deleted conversation (recovered rows
// only), an unknown group, and a conversation with live and recovered rows.
TEST(RecData, ChatPagesShowTheStoredRows)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();
    TDM dm;
    ASSERT_EQ(runRecovery(dm, a).result.outcome, RecDataResult::Recovered);
    QHash<QString, int> counts;
    for (const StoredRow &r : ReadRows(a.recPath()))
        ++counts[r.uin];

    // Account context pointing the chat pages at the recovery database this run wrote.
    ChatAccountContext account;
    account.backpath = a.backpath;
    account.manifestMode = 2;
    account.wuid = a.uid;
    account.wyid = kOwner;
    account.chatRecPath = a.recPath();
    // Contact mark: "0|" followed by the stored path of the account's MM.sqlite in the backup.
    account.contactDbMark = QStringLiteral("0|") + QDir(a.backpath).filePath(fixtures::BackupBuilder::storedPath(
                                2, fixtures::kMessagingDomain,
                                QStringLiteral("Documents/") + a.uid + QStringLiteral("/DB/MM.sqlite")));
    // Number of live messages of fixture user 1, which is Alice's expected live count.
    int aliceLive = 0;
    for (const fixtures::FtsMessage &m : a.fts.messages)
        aliceLive += (m.userId == 1 && !m.deleted) ? 1 : 0;

    struct Case
    {
        QString yid;
        int count, reccount;
    };
    // Bob has recovered rows only, the unknown group is addressed as "UnKnow_" plus kUnknownId,
    // and Alice has both live and recovered rows.
    const Case cases[] = {
        {kBob, 0, counts.value(MD5Hex(kBob))},
        {QStringLiteral("UnKnow_") + kUnknownId, 0, counts.value(kUnknownId)},
        {kAlice, aliceLive, counts.value(MD5Hex(kAlice))},
    };
    ChatPages pages(&dm);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yid.toStdString());
        // Each case needs recovered rows, otherwise the count checks would pass vacuously.
        ASSERT_GT(c.reccount, 0);
        ChatPageRequest request;
        // The descriptor tells the page how many live (count) and recovered (reccount) rows the
        // conversation has.
        request.descriptor = QStringLiteral("<Yid>%1</Yid><Wid>%1</Wid><Rname>x</Rname><count>%2</count>"
                                            "<reccount>%3</reccount><sex>1</sex>")
                                 .arg(c.yid)
                                 .arg(c.count)
                                 .arg(c.reccount);
        ChatPagingState state;
        const ChatPageResult result = pages.showChatPage(account, request, state);
        EXPECT_EQ(result.outcome, ChatPageResult::Shown);
        // One CreatChat call per row, live and recovered alike.
        EXPECT_EQ(result.scripts.filter(QStringLiteral("CreatChat(")).size(), c.count + c.reccount);
        // Only the recovered rows carry the table version 99 marker, which appears escaped inside
        // the script text.
        EXPECT_EQ(result.scripts.filter(QStringLiteral("TableVer\\\":99")).size(), c.reccount);
    }
}
