/*
 * Exercises one TDM connection shared between a worker thread and the interface thread. The
 * interface repeatedly closes and reopens the connection while a worker queries it. A worker holds
 * the connection across a transaction while the interface waits. A worker raises an error box,
 * either shown on the interface thread before the call returns or queued when the interface thread
 * is itself blocked on the connection. runOnWorker keeps the interface thread's event loop running
 * so cross-thread box requests can be served while the worker runs.
 */
#include "DataTestSupport.h"
#include "data/TDM.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace datatest;
using namespace fixtures;

namespace {

QString makeChatDb()
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/MM.sqlite");
    QList<ChatMessageRow> rows;
    for (int i = 1; i <= 50; ++i)
        rows << ChatMessageRow{i, 0, 1600000000 + i, QStringLiteral("m%1").arg(i), 0, 0, 1, i % 2, 1};
    QString error;
    // EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros only work in functions
    // returning void.
    EXPECT_TRUE(MmDbBuilder()
                    .addFriend({QStringLiteral("wxid_a"), QStringLiteral("A"), 1, 3, true, {}, {}})
                    .addChat(QStringLiteral("wxid_a"), rows)
                    .write(path, &error))
        << qPrintable(error);
    return path;
}

// Runs fn on a new thread while this (interface) thread keeps handling events.
void runOnWorker(std::function<void()> fn)
{
    // The thread runs fn and emits finished; the local loop processes the interface thread's
    // events meanwhile, and wait() makes sure the thread has fully stopped before it is deleted.
    QThread *t = QThread::create(std::move(fn));
    QEventLoop loop;
    QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
    t->start();
    loop.exec();
    t->wait();
    delete t;
}

} // namespace

TEST(ConnectionThreads, WorkerQueriesWhileInterfaceReconnectsSeeWholeResults)
{
    const QString db = makeChatDb();
    const QString table = MmDbBuilder::ChatTableName(QStringLiteral("wxid_a"));
    TDM dm;
    LogCapture log;
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, db));

    std::atomic<int> whole{0}, notConnected{0}, wrong{0}, rounds{0};
    std::atomic<bool> done{false};
    QThread *worker = QThread::create([&] {
        // Until both sides have done enough rounds (bounded in time on a loaded machine).
        QElapsedTimer clock;
        clock.start();
        // Keeps going until at least 200 correct results and 50 reconnect rounds, but gives up
        // after 20 seconds so a slow machine cannot hang the test.
        for (int i = 0; (whole < 200 || rounds < 50) && clock.elapsed() < 20000; ++i) {
            DataSet ds;
            // A false return here is the worker landing in the moment the connection was closed;
            // it is counted and retried, not treated as wrong.
            if (!dm.GetDs(dm.UniMM, QStringLiteral("select MesLocalID, Message from ") + table
                                        + QStringLiteral(" where Des=? order by MesLocalID"),
                          {i % 2}, ds)) {
                ++notConnected;
                continue;
            }
            bool ok = ds.recordCount() == 25;
            for (int r = 0; ok && r < ds.recordCount(); ++r)
                ok = ds.text(r, QStringLiteral("Message")) == QStringLiteral("m%1").arg(2 * r + (i % 2 ? 1 : 2));
            ok ? ++whole : ++wrong;
        }
        done = true;
    });
    worker->start();
    // The interface closes and reopens the same connection meanwhile.
    while (!done) {
        // Close and reopen on the interface thread, then a full count of 50 rows proves the new
        // connection is usable.
        dm.UniMM.close();
        EXPECT_TRUE(dm.DBConnect(dm.UniMM, db));
        EXPECT_EQ(dm.GetDataI(dm.UniMM, QStringLiteral("select count(*) as n from ") + table, {}, QStringLiteral("n")), 50);
        ++rounds;
        QThread::usleep(200); // connected for a moment: the worker gets its turns
    }
    worker->wait();
    delete worker;
    // No partial or mixed result may ever be seen, however the reconnects interleave.
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(whole.load(), 200);
    EXPECT_GE(rounds.load(), 50);
    // A call that found the connection closed failed silently.
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join('\n'));
}

TEST(ConnectionThreads, HeldTransactionKeepsOtherThreadOut)
{
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniRec, testenv::makeTempDir() + QStringLiteral("/Rec.enc")));
    ASSERT_TRUE(dm.CreatRecData(dm.UniRec, 2));

    std::atomic<bool> started{false};
    QThread *worker = QThread::create([&] {
        // held keeps the connection for this thread until the lambda ends, covering the whole
        // transaction and its commit.
        auto held = dm.UniRec.hold();
        started = true;
        EXPECT_TRUE(dm.UniRec.startTransaction());
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(dm.ExeDs(dm.UniRec, QStringLiteral("insert into RecDatas(uin, yid) values(?, ?)"),
                                 {QString::number(i), QStringLiteral("wxid_%1").arg(i)}));
            QThread::msleep(2);
        }
        EXPECT_TRUE(dm.UniRec.commit());
    });
    worker->start();
    // Spin until the worker owns the connection, so the query below has to wait for it.
    while (!started)
        QThread::yieldCurrentThread();
    // Waits for the worker's whole transaction: never a part of it, never a
    // statement of its own inside it.
    EXPECT_EQ(dm.GetDataI(dm.UniRec, QStringLiteral("select count(*) as n from RecDatas"), {}, QStringLiteral("n")), 20);
    EXPECT_FALSE(dm.UniRec.inTransaction());
    worker->wait();
    delete worker;
}

TEST(ConnectionThreads, ErrorBoxFromWorkerShowsOnInterfaceThreadBeforeCallReturns)
{
    TDM dm;
    BoxCapture boxes(dm);
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, makeChatDb()));
    int seenByWorker = -1;
    // The interface thread keeps running events here, which lets the worker's box request be shown
    // there while the worker waits.
    runOnWorker([&] {
        DataSet ds;
        EXPECT_FALSE(dm.GetDs(dm.UniMM, QStringLiteral("select * from NoSuchTable"), {}, ds, nullptr, true));
        // Read on the worker right after the failing call returns, so a count of 1 shows the box
        // was already shown by then.
        seenByWorker = int(boxes.boxes().size());
    });
    EXPECT_EQ(seenByWorker, 1); // the worker waited for the box
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].thread, QCoreApplication::instance()->thread());
}

TEST(ConnectionThreads, WorkerHoldingConnectionQueuesBoxSoInterfaceNeverDeadlocks)
{
    TDM dm;
    BoxCapture boxes(dm);
    ASSERT_TRUE(dm.DBConnect(dm.UniMM, makeChatDb()));
    std::atomic<bool> holding{false};
    // The worker holds the connection and then fails while the interface thread is blocked in
    // GetDs waiting for it; a box that had to be shown before returning would wait on a blocked
    // thread, so it must be queued instead.
    QThread *worker = QThread::create([&] {
        auto held = dm.UniMM.hold();
        holding = true;
        QThread::msleep(50); // the interface is now waiting for the connection
        DataSet ds;
        EXPECT_FALSE(dm.GetDs(dm.UniMM, QStringLiteral("select * from NoSuchTable"), {}, ds, nullptr, true));
    });
    worker->start();
    while (!holding)
        QThread::yieldCurrentThread();
    DataSet ds;
    EXPECT_TRUE(dm.GetDs(dm.UniMM, QStringLiteral("select * from Friend"), {}, ds));
    worker->wait();
    delete worker;
    // The box stays queued until the interface thread handles events, which happens only in
    // processEvents below.
    EXPECT_TRUE(boxes.boxes().isEmpty()); // queued, not yet shown
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].thread, QCoreApplication::instance()->thread());
}
