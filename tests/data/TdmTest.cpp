/*
 * Tests TDM's query wrappers over DbConnection. GetDs fills a DataSet that keeps SQLite storage
 * classes and nulls, GetData and GetDataI read one field as text or as an integer, and ExeDs runs
 * a statement, all with values bound in order. The tests check which failures log at level 3 and
 * which show a box (title, button, style, and the tag that starts the text), and that a closed
 * connection fails with neither. They also check that only UniRec and UniSession open for writing
 * and create missing files. Finally, CreatRecData must build one of two RecDatas layouts once and
 * be refused on evidence connections.
 */
#include "DataTestSupport.h"
#include "data/TDM.h"
#include "fixtures/MessagingDbBuilder.h"
#include "fixtures/SqliteFixture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace datatest;

namespace {

// The line that opens the connect-failure box, followed by a blank line and the tagged message.
const QString kFeedbackLead = QStringLiteral("以下为错误信息，您可以截图进行反馈：");

// A small chat database: one contact with three messages.
QString makeChatDb()
{
    // Three messages 100 seconds apart. The second and third are the ones QueriesBindValues
    // expects from its CreateTime and Des filter, and the third has a null Message.
    const QString path = testenv::makeTempDir() + QStringLiteral("/MM.sqlite");
    QString error;
    const bool ok = fixtures::MmDbBuilder()
                        .addFriend({QStringLiteral("wxid_a'b"), QStringLiteral("O'Brien"), 1, 3, true, {}, {}})
                        .addChat(QStringLiteral("wxid_a'b"),
                                 {{1, 11, 1600000000, QStringLiteral("hi"), 0, 0, 1, 0, 1},
                                  {2, 12, 1600000100, QStringLiteral("it's me"), 0, 0, 1, 1, 1},
                                  {3, 13, 1600000200, QString(), 0, 0, 3, 1, 1}})
                        .write(path, &error);
    EXPECT_TRUE(ok) << qPrintable(error);
    return path;
}

} // namespace

TEST(DatabaseModule, QueriesBindValuesAndKeepStorageClasses)
{
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, makeChatDb()));
    // The chat table's name is derived from the contact id, so it is built here rather than typed
    // out.
    const QString table = fixtures::MmDbBuilder::ChatTableName(QStringLiteral("wxid_a'b"));

    DataSet ds;
    ASSERT_TRUE(dm.GetDs(dm.UniMM, QStringLiteral("select * from Friend where UsrName=?"), {QStringLiteral("wxid_a'b")}, ds));
    ASSERT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.text(0, QStringLiteral("NICKNAME")), QStringLiteral("O'Brien")); // names match in any case
    // Sex keeps SQLite's integer class and reads back as LongLong, not as text.
    EXPECT_EQ(ds.value(0, QStringLiteral("Sex")).typeId(), QMetaType::LongLong);

    // Named parameters are numbered by first appearance.
    ASSERT_TRUE(dm.GetDs(dm.UniMM,
                         QStringLiteral("select MesLocalID, Message from ") + table
                             + QStringLiteral(" where CreateTime>:n4 and Des=:n5 order by MesLocalID"),
                         {1600000000, 1}, ds));
    // CreateTime > 1600000000 and Des = 1 leave rows 2 and 3, ordered by MesLocalID.
    ASSERT_EQ(ds.recordCount(), 2);
    EXPECT_EQ(ds.text(0, QStringLiteral("Message")), QStringLiteral("it's me"));
    EXPECT_FALSE(ds.value(1, QStringLiteral("Message")).isValid()); // null stays null
    // text() of a null value is empty text.
    EXPECT_EQ(ds.text(1, QStringLiteral("Message")), QString());

    // GetData gives the field as text, so a count of 3 comes back as "3".
    EXPECT_EQ(dm.GetData(dm.UniMM, QStringLiteral("select count(meslocalid) as ct from ") + table, {},
                         QStringLiteral("ct")),
              QStringLiteral("3"));
    // A query that yields no row gives empty text.
    EXPECT_EQ(dm.GetData(dm.UniMM, QStringLiteral("select CreateTime from ") + table + QStringLiteral(" where 0"), {},
                         QStringLiteral("CreateTime")),
              QString());
    // GetDataI reads a non-numeric text value as 0.
    EXPECT_EQ(dm.GetDataI(dm.UniMM, QStringLiteral("select NickName from Friend"), {}, QStringLiteral("NickName")), 0);
    // max(CreateTime) is the third message's 1600000200, read as an integer.
    EXPECT_EQ(dm.GetDataI(dm.UniMM, QStringLiteral("select max(CreateTime) as t from ") + table, {}, QStringLiteral("t")),
              1600000200);
}

// The count of bound values must match the placeholders, and only one statement may run; a
// trailing semicolon with spaces still counts as one statement.
TEST(DatabaseModule, RefusesParameterCountMismatchAndSecondStatement)
{
    TDM dm;
    LogCapture log;
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, makeChatDb()));
    DataSet ds;
    EXPECT_FALSE(dm.GetDs(dm.UniMM, QStringLiteral("select * from Friend where UsrName=?"), {}, ds));
    EXPECT_FALSE(dm.GetDs(dm.UniMM, QStringLiteral("select 1 as a; select 2 as b"), {}, ds));
    EXPECT_TRUE(dm.GetDs(dm.UniMM, QStringLiteral("select 1 as a;  "), {}, ds));
    EXPECT_TRUE(log.contains(QStringLiteral("[DataM][GetDs]parameter count mismatch")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DataM][GetDs]more than one statement")));
}

// Which failures are logged and which boxes are shown.
TEST(DatabaseModule, LogsAndShowsErrorsByOperation)
{
    // logged means a level-3 line starting with tag; tag is also what a shown box must start with.
    struct Case
    {
        const char *name;
        const char *op; // GetDs, ExeDs, GetData
        const char *sql;
        const char *field;
        bool logged;
        const char *tag;
    };
    // A missing table is quiet for the reads (GetDs, GetData) but logged for ExeDs; a syntax
    // error, a readonly write and a missing field are logged. Boxes depend on showErr alone.
    const Case cases[] = {
        {"GetDsMissingTableNotLogged", "GetDs", "select * from Chat_00000000000000000000000000000001", "", false,
         "[DataM][GetDs]no such table"},
        {"GetDsSyntaxErrorLogged", "GetDs", "selec * from Friend", "", true, "[DataM][GetDs]"},
        {"ExeDsMissingTableLogged", "ExeDs", "delete from NoSuchTable", "", true, "[DataM][ExeDs]no such table"},
        {"ExeDsReadOnlyLogged", "ExeDs", "delete from Friend", "", true, "[DataM][ExeDs]attempt to write a readonly"},
        {"GetDataMissingTableNotLogged", "GetData", "select ct from NoSuchTable", "ct", false,
         "[DataM][GetData]no such table"},
        {"GetDataMissingFieldLogged", "GetData", "select 1 as a", "b", true, "[DataM][GetData]Field 'b' not found"},
    };
    const QString db = makeChatDb();
    for (const Case &c : cases) {
        for (const bool showErr : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (showErr ? " with box" : " without box"));
            TDM dm;
            BoxCapture boxes(dm);
            ASSERT_TRUE(dm.DBConnect(dm.UniMM, db));
            LogCapture log;
            bool ok = true;
            DataSet ds;
            const QString sql = QString::fromUtf8(c.sql);
            // GetData returns text rather than a flag, so an empty result counts as failure here.
            if (qstrcmp(c.op, "GetDs") == 0)
                ok = dm.GetDs(dm.UniMM, sql, {}, ds, nullptr, showErr);
            else if (qstrcmp(c.op, "ExeDs") == 0)
                ok = dm.ExeDs(dm.UniMM, sql, {}, nullptr, showErr);
            else
                ok = !dm.GetData(dm.UniMM, sql, {}, QString::fromUtf8(c.field), nullptr, showErr).isEmpty();
            EXPECT_FALSE(ok);
            const QString tag = QString::fromUtf8(c.tag);
            // The "3 " prefix pins the level of the logged line.
            EXPECT_EQ(log.contains(QStringLiteral("3 ") + tag), c.logged) << qPrintable(log.lines().join('\n'));
            if (!c.logged) {
                // A quiet failure must log nothing at all, not even at another level.
                EXPECT_TRUE(log.lines().isEmpty());
            }
            const auto shown = boxes.boxes();
            ASSERT_EQ(shown.size(), showErr ? 1 : 0);
            if (showErr) {
                // Here the box text starts with the tag itself, unlike the connect box, which puts
                // the feedback lead first.
                EXPECT_TRUE(shown[0].text.startsWith(tag)) << qPrintable(shown[0].text);
                EXPECT_EQ(shown[0].title, QStringLiteral("错误!"));
                EXPECT_EQ(shown[0].button, QStringLiteral("知道了"));
                EXPECT_EQ(shown[0].style, 1);
            }
        }
    }
}

// Constructing TDM logs a single level-5 line. connection() finds a member by name and gives
// nullptr for an unknown name.
TEST(DatabaseModule, LogsCreationAndFindsConnectionsByName)
{
    LogCapture log;
    TDM dm;
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("5 [DataM][DataModuleCreate]sucess")});
    EXPECT_EQ(dm.connection(QStringLiteral("UniMemoNew")), &dm.UniMemoNew);
    EXPECT_EQ(dm.connection(QStringLiteral("UniX")), nullptr);
    // Only the recovery and session connections write.
    for (const char *name : {"UniManifest", "UniMM", "UniContact", "UniRec", "UniFSDB", "UniSMS", "UniphoneAddr",
                             "UniPerInfo", "UniCallHis", "UniMemo", "UniMemoNew", "UniSession"}) {
        SCOPED_TRACE(name);
        // Of the twelve names, only UniRec and UniSession are Access::Work; the other ten are
        // Evidence.
        const bool work = qstrcmp(name, "UniRec") == 0 || qstrcmp(name, "UniSession") == 0;
        EXPECT_EQ(dm.connection(QString::fromLatin1(name))->access(),
                  work ? DbConnection::Access::Work : DbConnection::Access::Evidence);
    }
}

// On a closed connection every wrapper fails with no log line and no box, even with showErr true.
TEST(DatabaseModule, OperationsOnClosedConnectionFailSilently)
{
    TDM dm;
    BoxCapture boxes(dm);
    LogCapture log;
    DataSet ds;
    ds.columns << QStringLiteral("stale");
    EXPECT_FALSE(dm.GetDs(dm.UniMM, QStringLiteral("select 1"), {}, ds, nullptr, true));
    EXPECT_FALSE(dm.ExeDs(dm.UniMM, QStringLiteral("select 1"), {}, nullptr, true));
    EXPECT_EQ(dm.GetData(dm.UniMM, QStringLiteral("select 1 as a"), {}, QStringLiteral("a"), nullptr, true), QString());
    EXPECT_EQ(dm.GetDataI(dm.UniMM, QStringLiteral("select 1 as a"), {}, QStringLiteral("a"), nullptr, true), 0);
    EXPECT_FALSE(dm.CreatRecData(dm.UniRec, 1));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(boxes.boxes().isEmpty());
}

// 4096 bytes of 'x' do not start with SQLite's header, so DBConnect fails at once rather than at
// the first query.
TEST(DatabaseModule, ConnectFailuresAreLoggedWithConnectionName)
{
    const QString dir = testenv::makeTempDir();
    QFile junk(dir + QStringLiteral("/junk.sqlite"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();

    TDM dm;
    BoxCapture boxes(dm);
    LogCapture log;
    // An evidence connection never creates a missing file.
    EXPECT_FALSE(dm.DBConnect(dm.UniContact, dir + QStringLiteral("/missing.sqlite"), nullptr, true));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/missing.sqlite")));
    EXPECT_FALSE(dm.UniContact.connected());
    // A file that is not a database fails at connect time.
    EXPECT_FALSE(dm.DBConnect(dm.UniMM, junk.fileName()));
    EXPECT_TRUE(log.contains(QStringLiteral("3 [DataM][DBConnect][UniContact]")));
    EXPECT_TRUE(log.contains(QStringLiteral("3 [DataM][DBConnect][UniMM]")));
    const auto shown = boxes.boxes();
    // Exactly one box, from the UniContact failure; the UniMM failure is logged only.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.startsWith(kFeedbackLead + QStringLiteral("\n\n[DataM][DBConnect][UniContact]")));

    // A work connection creates its file.
    EXPECT_TRUE(dm.DBConnect(dm.UniRec, dir + QStringLiteral("/Rec.enc")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/Rec.enc")));
}

namespace {

struct ColumnInfo
{
    QString name, type, dflt;
    int pk;
};

QList<ColumnInfo> tableInfo(TDM &dm, DbConnection &c)
{
    DataSet ds;
    EXPECT_TRUE(dm.GetDs(c, QStringLiteral("PRAGMA table_info(RecDatas)"), {}, ds));
    QList<ColumnInfo> out;
    for (int i = 0; i < ds.recordCount(); ++i)
        out << ColumnInfo{ds.text(i, QStringLiteral("name")), ds.text(i, QStringLiteral("type")),
                          ds.text(i, QStringLiteral("dflt_value")), int(ds.value(i, QStringLiteral("pk")).toLongLong())};
    return out;
}

} // namespace

// Mode 1 builds the 19-column messages layout and mode 2 the 9-column contacts layout; both must
// match by name, type, default and key, and a second call must keep the table and its row.
TEST(DatabaseModule, CreatesBothRecoveryTableLayoutsExactlyAndOnlyOnce)
{
    // The column lists as other code and older files spell them.
    const char *kMessagesColumns =
        "RecDatas(TableVer INT4 DEFAULT 1, MesLocalID INTEGER ,MesSvrID INTEGER DEFAULT 0 , CreateTime INTEGER DEFAULT 0, "
        "Message TEXT , Status INTEGER DEFAULT 0 , ImgStatus INTEGER DEFAULT 0 , Type INTEGER , Des INTEGER ,ID INTEGER "
        "PRIMARY KEY AUTOINCREMENT ,uin char(32),UName text,preview TEXT,dec INTEGER DEFAULT 0,rkind INTEGER DEFAULT 0,"
        "mkey char(32),wid char(32),sname text,logo text)";
    const char *kContactsColumns = "RecDatas(ID INTEGER PRIMARY KEY AUTOINCREMENT ,uin char(32),userName text,bName "
                                   "text,alis TEXT,yid TEXT,signs TEXT,dec INTEGER DEFAULT 0,logo text)";
    const QList<ColumnInfo> messages{
        {"TableVer", "INT4", "1", 0},   {"MesLocalID", "INTEGER", "", 0}, {"MesSvrID", "INTEGER", "0", 0},
        {"CreateTime", "INTEGER", "0", 0}, {"Message", "TEXT", "", 0},    {"Status", "INTEGER", "0", 0},
        {"ImgStatus", "INTEGER", "0", 0}, {"Type", "INTEGER", "", 0},     {"Des", "INTEGER", "", 0},
        {"ID", "INTEGER", "", 1},        {"uin", "char(32)", "", 0},      {"UName", "text", "", 0},
        {"preview", "TEXT", "", 0},      {"dec", "INTEGER", "0", 0},      {"rkind", "INTEGER", "0", 0},
        {"mkey", "char(32)", "", 0},     {"wid", "char(32)", "", 0},      {"sname", "text", "", 0},
        {"logo", "text", "", 0}};
    const QList<ColumnInfo> contacts{
        {"ID", "INTEGER", "", 1},  {"uin", "char(32)", "", 0}, {"userName", "text", "", 0},
        {"bName", "text", "", 0},  {"alis", "TEXT", "", 0},    {"yid", "TEXT", "", 0},
        {"signs", "TEXT", "", 0},  {"dec", "INTEGER", "0", 0}, {"logo", "text", "", 0}};

    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const QList<ColumnInfo> &want = mode == 1 ? messages : contacts;
        TDM dm;
        LogCapture log;
        const QString path = testenv::makeTempDir() + QStringLiteral("/Tmp/Rec.enc");
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(dm.DBConnect(dm.UniRec, path));
        ASSERT_TRUE(dm.CreatRecData(dm.UniRec, mode));
        const QList<ColumnInfo> got = tableInfo(dm, dm.UniRec);
        ASSERT_EQ(got.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].name.toStdString());
            EXPECT_EQ(got[i].name, want[i].name);
            // table_info spells the standard type names in capitals; the exact
            // spelling is checked on the stored statement below.
            EXPECT_EQ(got[i].type.toUpper(), want[i].type.toUpper());
            EXPECT_EQ(got[i].dflt, want[i].dflt);
            EXPECT_EQ(got[i].pk, want[i].pk);
        }
        // sqlite_master stores the CREATE statement as written, so endsWith checks the exact
        // spelling and spacing of each column list.
        const QString schema = dm.GetData(dm.UniRec, QStringLiteral("select sql from sqlite_master where name='RecDatas'"),
                                          {}, QStringLiteral("sql"));
        EXPECT_TRUE(schema.endsWith(QLatin1String(mode == 1 ? kMessagesColumns : kContactsColumns))) << qPrintable(schema);
        // One row goes in so the second call can show that it keeps existing data.
        ASSERT_TRUE(dm.ExeDs(dm.UniRec, QStringLiteral("insert into RecDatas(uin) values(?)"), {QStringLiteral("k")}));
        // A second call on a file that holds the table changes nothing.
        ASSERT_TRUE(dm.CreatRecData(dm.UniRec, mode));
        EXPECT_EQ(dm.GetData(dm.UniRec, QStringLiteral("select sql from sqlite_master where name='RecDatas'"), {},
                             QStringLiteral("sql")),
                  schema);
        // Still one row: the second call neither recreated nor emptied the table.
        EXPECT_EQ(dm.GetDataI(dm.UniRec, QStringLiteral("select count(*) as n from RecDatas"), {}, QStringLiteral("n")), 1);
        // Creating the table and calling again on an existing one log nothing.
        EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join('\n'));
    }
}

// On an evidence connection CreatRecData fails with SQLite's readonly message, tagged with the
// mode asked for.
TEST(DatabaseModule, RecoveryTableOnEvidenceConnectionIsRefusedAndLogged)
{
    TDM dm;
    LogCapture log;
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, makeChatDb()));
    EXPECT_FALSE(dm.CreatRecData(dm.UniMM, 1));
    EXPECT_TRUE(log.contains(QStringLiteral("3 [DataM][CreatRecData][1]attempt to write a readonly database")));
    EXPECT_FALSE(dm.CreatRecData(dm.UniMM, 3)); // no such layout: nothing run
}
