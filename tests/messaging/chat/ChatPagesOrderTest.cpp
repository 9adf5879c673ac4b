// Pages after the first, fetched by rowid, hold exactly the rows that the chat's
// query gives with limit and offset: first, middle and last page, page boundaries inside runs of
// equal times, rows stored out of time order, mixed sources, odd key values, and
// every filter.
#include "messaging/chat/ChatPagesFixture.h"

#include "data/BackupNaming.h"
#include "messaging/chat/ChatPages.h"

#include <QSet>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace chatpages;

namespace {

// Runs SQL on a database file of the fixture (to store key values the builders cannot).
void Alter(const QString &path, const QString &sql)
{
    DbConnection db(QStringLiteral("fixture"), DbConnection::Access::Work);
    QString error;
    ASSERT_TRUE(db.open(path, &error)) << error.toStdString();
    ASSERT_EQ(db.execute(sql, {}, &error), DbConnection::Result::Ok) << error.toStdString();
}

} // namespace

TEST(ChatPagesOrder, EveryPageHoldsTheRowsOffsetGave)
{
    ChatBackup bk;
    const QString mixKey = MD5Hex(QStringLiteral("wxid_mix"));
    const QString tieKey = MD5Hex(QStringLiteral("wxid_tie"));
    const QString sameKey = MD5Hex(QStringLiteral("wxid_same"));
    // Runs of 7 equal times cross the boundaries at rows 350, 700 and 1050.
    bk.mm.addChat(QStringLiteral("wxid_ordered"), LiveRows(1100, QStringLiteral("ordered"), 7, 1))
        .addChat(QStringLiteral("wxid_shuffled"), LiveRows(1100, QStringLiteral("shuffled"), 7, 353))
        .addChat(QStringLiteral("wxid_mix"), LiveRows(500, QStringLiteral("mixlive"), 5, 1))
        .addChat(QStringLiteral("wxid_tie"), LiveRows(400, QStringLiteral("tielive"), 9, 1))
        .addChat(QStringLiteral("wxid_same"), LiveRows(300, QStringLiteral("samelive"), 3, 1))
        .addChat(QStringLiteral("wxid_odd"), LiveRows(760, QStringLiteral("odd"), 4, 1));
    // 400 recovered rows lead the mixed chat, so page 2 starts with 50 of them.
    bk.recovered << RecoveredRows(400, mixKey, QStringLiteral("mixrec"), 6, 7)
                 << RecoveredRows(300, tieKey, QStringLiteral("tierec"), 9, 1)
                 << RecoveredRows(200, sameKey, QStringLiteral("samerec"), 2, 1)
                 << RecoveredRows(800, MD5Hex(QStringLiteral("wxid_rec")), QStringLiteral("rec"), 11, 13)
                 << RecoveredRows(720, QStringLiteral("77"), QStringLiteral("group"), 3, 1);
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    const QString mmPath = bk.backpath + fixtures::BackupBuilder::storedPath(
                               2, fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/MM.sqlite").arg(OwnerUid()));
    // Live rows with a recovered row's TableVer tie with the recovered rows (some, or
    // all: then the two sources interleave by time); a second live TableVer sorts
    // ahead of the first; null and text times make SQLite sort.
    Alter(mmPath, QStringLiteral("update \"Chat_%1\" set TableVer=99 where MesLocalID%50=0;"
                                 "update \"Chat_%1\" set TableVer=2 where MesLocalID%70=1").arg(tieKey));
    Alter(mmPath, QStringLiteral("update \"Chat_%1\" set TableVer=99").arg(sameKey));
    Alter(mmPath, QStringLiteral("update \"Chat_%1\" set CreateTime=NULL where MesLocalID%100=3;"
                                 "update \"Chat_%1\" set CreateTime='later' where MesLocalID%150=4")
                      .arg(MD5Hex(QStringLiteral("wxid_odd"))));
    Alter(bk.account.chatRecPath,
          QStringLiteral("update RecDatas set CreateTime=NULL where uin='77' and ID%90=5"));

    struct Chat {
        const char *yid;
        qint64 count, reccount;
    };
    const Chat chats[] = {
        {"wxid_ordered", 1100, 0}, {"wxid_shuffled", 1100, 0}, {"wxid_mix", 500, 400}, {"wxid_tie", 400, 300},
        {"wxid_same", 300, 200},   {"wxid_odd", 760, 0},      {"wxid_rec", 0, 800},       {"UnKnow_77", 0, 720},
    };
    const QString filters[] = {QStringLiteral("0"), QStringLiteral("1%1").arg(kT0 + 40),
                               QStringLiteral("21"), QStringLiteral("2-2")};

    TDM dm;
    ChatPages pages(&dm);
    DbConnection oracle(QStringLiteral("oracle"));
    QString error;
    ASSERT_TRUE(oracle.open(mmPath, &error)) << error.toStdString();
    ASSERT_EQ(oracle.execute(QStringLiteral("ATTACH DATABASE ? AS recdb"), {ImmutableUri(bk.account.chatRecPath)}, &error),
              DbConnection::Result::Ok)
        << error.toStdString();

    for (const Chat &c : chats) {
        const QString yid = QString::fromLatin1(c.yid);
        const QString d = Descriptor(yid, c.count, c.reccount);
        for (const QString &filter : filters) {
            SCOPED_TRACE(std::string(c.yid) + " filter " + filter.toStdString());
            ChatPagingState state;
            const ChatPageResult first = pages.showChatPage(bk.account, {d, 1, true, filter}, state);
            ASSERT_EQ(first.outcome, ChatPageResult::Shown);
            const int total = state.totalpages;
            ASSERT_GE(total, 1);
            // First, last, then back to the middle and through every page: jumps too.
            QList<int> order{1, total, (total + 1) / 2};
            for (int p = 1; p <= total; ++p)
                order << p;
            QSet<QString> seen;
            int rows = 0;
            for (int i = 0; i < order.size(); ++i) {
                const int p = order.at(i);
                SCOPED_TRACE(p);
                const ChatPageResult r =
                    i == 0 ? first : pages.showChatPage(bk.account, {d, p, false, state.fiteTime}, state);
                ASSERT_EQ(r.outcome, ChatPageResult::Shown);
                ASSERT_EQ(i > 0, bool(state.rowOrder)) << "page changes seek their rows by rowid";
                const QStringList shown = Messages(r);
                EXPECT_EQ(shown, OffsetPage(oracle, state, yid, p));
                if (i >= 3) {
                    rows += int(shown.size());
                    for (const QString &m : shown)
                        EXPECT_FALSE(seen.contains(m)) << "repeated: " << m.toStdString();
                    seen.unite(QSet<QString>(shown.begin(), shown.end()));
                }
            }
            EXPECT_EQ(rows, qint64(state.rowOrder->rowids.size()));
            EXPECT_EQ(seen.size(), rows);
            // The chat database stays open for the next page, the recovery database
            // was attached for the page only.
            DataSet attached;
            ASSERT_EQ(dm.UniMM.query(QStringLiteral("select name from pragma_database_list where name='recdb'"), {},
                                     &attached, &error),
                      DbConnection::Result::Ok);
            EXPECT_TRUE(attached.isEmpty());
        }
    }
}

// The row order is read for one chat and one filter. One kept from before the filter or
// the chat changed (an order that arrives late, say) is never used for another: the pages
// hold the rows of the chat and filter on screen.
TEST(ChatPagesOrder, AnOrderReadForAnotherChatOrFilterIsNeverUsed)
{
    ChatBackup bk;
    // The second chat's rows are stored out of time order, so its rowids in page order
    // differ from the first chat's.
    bk.mm.addChat(QStringLiteral("wxid_first"), LiveRows(1100, QStringLiteral("first"), 1, 1))
        .addChat(QStringLiteral("wxid_second"), LiveRows(900, QStringLiteral("second"), 1, 353));
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();
    const QString mmPath = bk.backpath + fixtures::BackupBuilder::storedPath(
                               2, fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/MM.sqlite").arg(OwnerUid()));
    DbConnection oracle(QStringLiteral("oracle"));
    QString error;
    ASSERT_TRUE(oracle.open(mmPath, &error)) << error.toStdString();

    TDM dm;
    ChatPages pages(&dm);
    const QString first = Descriptor(QStringLiteral("wxid_first"), 1100, 0);
    const QString second = Descriptor(QStringLiteral("wxid_second"), 900, 0);
    // An order read for the first chat without a filter.
    ChatPagingState earlier;
    ASSERT_EQ(pages.showChatPage(bk.account, {first, 1, true, QStringLiteral("0")}, earlier).outcome,
              ChatPageResult::Shown);
    ASSERT_EQ(pages.showChatPage(bk.account, {first, 2, false, earlier.fiteTime}, earlier).outcome,
              ChatPageResult::Shown);
    ASSERT_TRUE(earlier.rowOrder);

    struct Case
    {
        const char *name;
        QString descriptor;
        QString yid;
        QString filter;
    };
    const Case cases[] = {
        {"AnotherFilter", first, QStringLiteral("wxid_first"), QStringLiteral("21")},
        {"AnotherChat", second, QStringLiteral("wxid_second"), QStringLiteral("0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatPagingState state;
        ASSERT_EQ(pages.showChatPage(bk.account, {c.descriptor, 1, true, c.filter}, state).outcome,
                  ChatPageResult::Shown);
        ASSERT_GE(state.totalpages, 2);
        state.rowOrder = earlier.rowOrder;   // the earlier order comes in now
        const ChatPageResult r = pages.showChatPage(bk.account, {c.descriptor, 2, false, state.fiteTime}, state);
        ASSERT_EQ(r.outcome, ChatPageResult::Shown);
        const QStringList shown = Messages(r);
        EXPECT_EQ(shown, OffsetPage(oracle, state, c.yid, 2));
        ASSERT_FALSE(shown.isEmpty());
        for (const QString &m : shown)
            ASSERT_TRUE(m.startsWith(c.yid.mid(5)) && (c.filter == QLatin1String("0") || m.contains(QLatin1Char('1'))))
                << m.toStdString();
    }
}


// A chat whose rows are stored in page order (as nearly every chat is) has its order read
// in one pass: SQLite hands out the chat's rows once to the read of the order, whether a
// worker reads it while the first page is on screen or the first page change does, and
// every page change after the first reads its own page only.
TEST(ChatPagesOrder, AChatStoredInPageOrderIsReadInOnePass)
{
    ChatBackup bk;
    bk.mm.addChat(QStringLiteral("wxid_live"), LiveRows(3000, QStringLiteral("live"), 3, 1))
        .addChat(QStringLiteral("wxid_both"), LiveRows(1500, QStringLiteral("bothlive"), 3, 1));
    bk.recovered << RecoveredRows(1500, MD5Hex(QStringLiteral("wxid_both")), QStringLiteral("bothrec"), 3, 1)
                 << RecoveredRows(3000, MD5Hex(QStringLiteral("wxid_rec")), QStringLiteral("rec"), 3, 1);
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    const RowCounter counter;
    const auto rowsOf = [&counter](const std::function<void()> &step) {
        const qint64 before = counter.rows();
        step();
        return counter.rows() - before;
    };
    TDM dm;
    // The read of the order that the first page posts, run (or dropped) when the test says.
    std::function<void()> posted;
    ChatPages pages(&dm, [&posted](std::function<void()> job) { posted = std::move(job); });
    struct Chat
    {
        const char *yid;
        qint64 count, reccount;
    };
    for (const Chat &c : {Chat{"wxid_live", 3000, 0}, Chat{"wxid_both", 1500, 1500}, Chat{"wxid_rec", 0, 3000}}) {
        const QString d = Descriptor(QString::fromLatin1(c.yid), c.count, c.reccount);
        for (const bool byWorker : {true, false}) {
            SCOPED_TRACE(std::string(c.yid) + (byWorker ? ": read by the worker" : ": read by the page change"));
            ChatPagingState state;
            ASSERT_EQ(pages.showChatPage(bk.account, {d, 1, true, QStringLiteral("0")}, state).outcome,
                      ChatPageResult::Shown);
            ASSERT_TRUE(posted);
            const std::function<void()> job = std::exchange(posted, {});
            const qint64 rows = c.count + c.reccount;
            // The worker's read runs here and hands its order over the same way; a worker
            // that never started leaves the read to the page change.
            if (byWorker) {
                EXPECT_EQ(rowsOf(job), rows) << "the worker reads the chat's rows once";
            }
            const auto show = [&](int page) {
                ASSERT_EQ(pages.showChatPage(bk.account, {d, page, false, state.fiteTime}, state).outcome,
                          ChatPageResult::Shown);
            };
            EXPECT_EQ(rowsOf([&] { show(2); }), (byWorker ? 0 : rows) + kChatPageSize)
                << "the first page change reads the chat's rows once (unless the worker did), then its page";
            EXPECT_EQ(rowsOf([&] { show(5); }), kChatPageSize) << "a later page change reads its page only";
        }
    }
}
