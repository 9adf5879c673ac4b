// The order of a chat's rows read on a worker while the first page is on screen: a
// page asked at any moment of that read (before the worker starts, while it reads,
// once it finished but before its result arrived, after) holds exactly the rows the
// chat's query gives with limit and offset; an order read for an earlier chat or
// filter is never used; the builder and its paging state may go while the worker
// runs.
#include "messaging/chat/ChatPagesFixture.h"

#include "data/BackupNaming.h"
#include "messaging/chat/ChatPages.h"

#include <QCoreApplication>
#include <QSet>
#include <gtest/gtest.h>

#include <thread>

using namespace chatpages;

namespace {

// The jobs the builder posts, held until the test runs them.
struct HeldJobs
{
    QList<std::function<void()>> jobs;
    ChatJobPoster poster()
    {
        return [this](std::function<void()> job) { jobs << std::move(job); };
    }
    std::function<void()> take() { return jobs.isEmpty() ? std::function<void()>() : jobs.takeFirst(); }
};

// Runs a held job on a thread of its own, as the worker pool would.
struct WorkerThread
{
    std::thread thread;
    explicit WorkerThread(std::function<void()> job) : thread(std::move(job)) {}
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~WorkerThread() { join(); }
};

void RunOnWorker(std::function<void()> job)
{
    WorkerThread(std::move(job)).join();
}

// The date filter: messages after kT0 + s.
QString Since(int s)
{
    return QStringLiteral("1") + QString::number(kT0 + s);
}

// The chats of the tests: live rows stored out of time order, recovered rows first
// then live rows, and an unknown recovered group.
struct Backup
{
    ChatBackup bk;
    DbConnection oracle{QStringLiteral("oracle")};

    bool build()
    {
        bk.mm.addChat(QStringLiteral("wxid_shuffled"), LiveRows(1100, QStringLiteral("shuffled"), 7, 353))
            .addChat(QStringLiteral("wxid_mix"), LiveRows(500, QStringLiteral("mixlive"), 5, 1))
            .addChat(QStringLiteral("wxid_other"), LiveRows(800, QStringLiteral("other"), 3, 1));
        bk.recovered << RecoveredRows(400, MD5Hex(QStringLiteral("wxid_mix")), QStringLiteral("mixrec"), 6, 7)
                     << RecoveredRows(720, QStringLiteral("77"), QStringLiteral("group"), 3, 11);
        if (!bk.build())
            return false;
        const QString mm = bk.backpath + fixtures::BackupBuilder::storedPath(
                               2, fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/MM.sqlite").arg(OwnerUid()));
        QString error;
        return oracle.open(mm, &error)
               && oracle.execute(QStringLiteral("ATTACH DATABASE ? AS recdb"), {ImmutableUri(bk.account.chatRecPath)},
                                 &error)
                      == DbConnection::Result::Ok;
    }

    // Asks every page, jumps first (last, then 2), then in turn, and checks each against
    // the query; every row comes once.
    void checkEveryPage(ChatPages &pages, ChatPagingState &state, const QString &yid, const QString &descriptor)
    {
        const int total = state.totalpages;
        QList<int> order{total, 2};
        for (int p = 1; p <= total; ++p)
            order << p;
        QSet<QString> seen;
        qint64 rows = 0;
        for (int i = 0; i < order.size(); ++i) {
            const int p = order.at(i);
            SCOPED_TRACE(p);
            const ChatPageResult r = pages.showChatPage(bk.account, {descriptor, p, false, state.fiteTime}, state);
            ASSERT_EQ(r.outcome, ChatPageResult::Shown);
            ASSERT_TRUE(state.rowOrder) << "pages after the first seek their rows by rowid";
            const QStringList shown = Messages(r);
            EXPECT_EQ(shown, OffsetPage(oracle, state, yid, p));
            if (i >= 2) {
                rows += shown.size();
                for (const QString &m : shown)
                    EXPECT_FALSE(seen.contains(m)) << "repeated: " << m.toStdString();
                seen.unite(QSet<QString>(shown.begin(), shown.end()));
            }
        }
        EXPECT_EQ(rows, qint64(state.rowOrder->rowids.size()));
        EXPECT_EQ(seen.size(), rows);
    }
};

struct Chat
{
    const char *yid;
    qint64 count, reccount;
};
const Chat kChats[] = {{"wxid_shuffled", 1100, 0}, {"wxid_mix", 500, 400}, {"UnKnow_77", 0, 720}};

} // namespace

TEST(ChatPagesOrderWorker, PageAskedAtAnyMomentOfTheReadHoldsTheRowsOffsetGave)
{
    Backup b;
    ASSERT_TRUE(b.build()) << b.bk.error.toStdString();

    enum Moment { NotStarted, Reading, Finished, Arrived };
    const struct {
        Moment moment;
        const char *name;
    } moments[] = {{NotStarted, "worker not started"},
                   {Reading, "worker reading"},
                   {Finished, "worker finished, its result not yet arrived"},
                   {Arrived, "result arrived"}};

    TDM dm;
    HeldJobs held;
    ChatPages pages(&dm, held.poster());
    for (const Chat &c : kChats) {
        const QString yid = QString::fromLatin1(c.yid);
        const QString d = Descriptor(yid, c.count, c.reccount);
        for (const QString &filter : {QStringLiteral("0"), Since(40)}) {
            for (const auto &m : moments) {
                SCOPED_TRACE(std::string(c.yid) + " filter " + filter.toStdString() + ": " + m.name);
                ChatPagingState state;
                const ChatPageResult first = pages.showChatPage(b.bk.account, {d, 1, true, filter}, state);
                ASSERT_EQ(first.outcome, ChatPageResult::Shown);
                ASSERT_GE(state.totalpages, 2);
                ASSERT_EQ(held.jobs.size(), 1) << "one read of the order per chat and filter";
                EXPECT_EQ(Messages(first), OffsetPage(b.oracle, state, yid, 1));
                EXPECT_FALSE(state.rowOrder) << "the first page reads its rows straight away";

                std::function<void()> job = held.take();
                std::unique_ptr<WorkerThread> reading;
                switch (m.moment) {
                case NotStarted: break;
                case Reading: reading = std::make_unique<WorkerThread>(job); break;
                case Finished: RunOnWorker(job); break;
                case Arrived:
                    RunOnWorker(job);
                    QCoreApplication::processEvents();
                    break;
                }
                b.checkEveryPage(pages, state, yid, d);
                if (reading)
                    reading->join();

                // A worker that starts only now finds its read taken over and hands
                // nothing over: the order in use stays.
                const auto inUse = state.rowOrder;
                if (m.moment == NotStarted)
                    RunOnWorker(job);
                QCoreApplication::processEvents();
                const ChatPageResult again = pages.showChatPage(b.bk.account, {d, 2, false, state.fiteTime}, state);
                EXPECT_EQ(state.rowOrder, inUse);
                EXPECT_EQ(Messages(again), OffsetPage(b.oracle, state, yid, 2));
            }
        }
    }
}

TEST(ChatPagesOrderWorker, OrderReadForAnEarlierChatOrFilterIsNeverUsed)
{
    Backup b;
    ASSERT_TRUE(b.build()) << b.bk.error.toStdString();
    TDM dm;
    HeldJobs held;
    ChatPages pages(&dm, held.poster());
    const QString shuffled = Descriptor(QStringLiteral("wxid_shuffled"), 1100, 0);
    const QString other = Descriptor(QStringLiteral("wxid_other"), 800, 0);

    struct Step
    {
        QString descriptor;
        QString filter;
    };
    // Each case opens these in turn (each a first page, so each starts a read), then
    // pages through the last one; how the earlier reads end is the case.
    enum Earlier { FinishLate, ArriveLate, ReadWhileNextOpens };
    const struct {
        const char *name;
        QList<Step> steps;
        Earlier earlier;
        const char *yid; // of the last step
    } cases[] = {
        {"another chat, the earlier order arriving late",
         {{shuffled, QStringLiteral("0")}, {other, QStringLiteral("0")}}, ArriveLate, "wxid_other"},
        {"another filter of the same chat, the earlier order arriving late",
         {{shuffled, QStringLiteral("0")}, {shuffled, Since(40)}}, ArriveLate, "wxid_shuffled"},
        {"the filter closed again, the filtered order finishing late",
         {{shuffled, QStringLiteral("0")}, {shuffled, Since(40)}, {shuffled, QStringLiteral("0")}},
         FinishLate, "wxid_shuffled"},
        {"another chat opened while the earlier order is read",
         {{other, QStringLiteral("0")}, {shuffled, Since(20)}}, ReadWhileNextOpens, "wxid_shuffled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatPagingState state;
        std::vector<std::unique_ptr<WorkerThread>> running;
        QList<std::function<void()>> earlier;
        for (int i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps.at(i);
            ASSERT_EQ(pages.showChatPage(b.bk.account, {s.descriptor, 1, true, s.filter}, state).outcome,
                      ChatPageResult::Shown);
            ASSERT_EQ(held.jobs.size(), 1);
            if (i + 1 == c.steps.size())
                break;
            if (c.earlier == ReadWhileNextOpens)
                running.push_back(std::make_unique<WorkerThread>(held.take()));
            else
                earlier << held.take();
        }
        // The last chat's own read has not started; the earlier ones end now.
        for (const auto &job : std::as_const(earlier))
            RunOnWorker(job);
        for (auto &t : running)
            t->join();
        if (c.earlier != FinishLate)
            QCoreApplication::processEvents();
        b.checkEveryPage(pages, state, QString::fromLatin1(c.yid), c.steps.last().descriptor);
        EXPECT_EQ(state.rowOrder->descriptor, c.steps.last().descriptor);
        EXPECT_EQ(state.rowOrder->filter, c.steps.last().filter);
        QCoreApplication::processEvents();
        held.jobs.clear();
    }
}

TEST(ChatPagesOrderWorker, ReadsRunningAtOnceEachGiveTheirOwnChatsOrder)
{
    // The builder keeps one connection for its workers; a read that finds it taken
    // opens its own. Reads of several chats (and of the recovered rows) started at the
    // same moment each hand over the order of their own chat, whichever gets it.
    Backup b;
    ASSERT_TRUE(b.build()) << b.bk.error.toStdString();
    const RowCounter counter; // on the connections opened from here on
    TDM dm;
    HeldJobs held;
    ChatPages pages(&dm, held.poster());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ChatPagingState states[std::size(kChats)];
        for (size_t i = 0; i < std::size(kChats); ++i) {
            const Chat &c = kChats[i];
            const QString d = Descriptor(QString::fromLatin1(c.yid), c.count, c.reccount);
            ASSERT_EQ(pages.showChatPage(b.bk.account, {d, 1, true, QStringLiteral("0")}, states[i]).outcome,
                      ChatPageResult::Shown);
        }
        ASSERT_EQ(held.jobs.size(), qsizetype(std::size(kChats)));
        {
            std::vector<std::unique_ptr<WorkerThread>> running;
            while (!held.jobs.isEmpty())
                running.push_back(std::make_unique<WorkerThread>(held.take()));
        }
        QCoreApplication::processEvents();
        for (size_t i = 0; i < std::size(kChats); ++i) {
            const Chat &c = kChats[i];
            SCOPED_TRACE(c.yid);
            const QString d = Descriptor(QString::fromLatin1(c.yid), c.count, c.reccount);
            // The order came from the worker: the page change reads its own rows only.
            const qint64 before = counter.rows();
            ASSERT_EQ(pages.showChatPage(b.bk.account, {d, 2, false, states[i].fiteTime}, states[i]).outcome,
                      ChatPageResult::Shown);
            EXPECT_LE(counter.rows() - before, kChatPageSize + 10);
            b.checkEveryPage(pages, states[i], QString::fromLatin1(c.yid), d);
        }
    }
}

TEST(ChatPagesOrderWorker, BuilderAndStateMayGoWhileTheWorkerReads)
{
    Backup b;
    ASSERT_TRUE(b.build()) << b.bk.error.toStdString();
    TDM dm;
    HeldJobs held;
    const QString d = Descriptor(QStringLiteral("wxid_shuffled"), 1100, 0);

    // Gone before the worker starts, and while it reads: the worker ends without
    // touching them, and what it posts finds nothing to deliver to.
    for (const bool startFirst : {false, true}) {
        SCOPED_TRACE(startFirst ? "while it reads" : "before it starts");
        std::unique_ptr<WorkerThread> reading;
        {
            ChatPages pages(&dm, held.poster());
            auto state = std::make_unique<ChatPagingState>();
            ASSERT_EQ(pages.showChatPage(b.bk.account, {d, 1, true, QStringLiteral("0")}, *state).outcome,
                      ChatPageResult::Shown);
            ASSERT_EQ(held.jobs.size(), 1);
            if (startFirst)
                reading = std::make_unique<WorkerThread>(held.take());
        }
        if (!startFirst)
            RunOnWorker(held.take());
        if (reading)
            reading->join();
        QCoreApplication::processEvents();
    }

    // The chat database stays usable for the next window.
    ChatPages pages(&dm, held.poster());
    ChatPagingState state;
    ASSERT_EQ(pages.showChatPage(b.bk.account, {d, 1, true, QStringLiteral("0")}, state).outcome,
              ChatPageResult::Shown);
    RunOnWorker(held.take());
    QCoreApplication::processEvents();
    b.checkEveryPage(pages, state, QStringLiteral("wxid_shuffled"), d);
}
