// StatementCancelScope: the statements of the thread that holds the scope stop once its
// flag is set, promptly, even in the middle of a statement; those of other threads run on;
// and when a nested scope ends, the scope around it counts again.
#include "data/DbConnection.h"
#include "support/TestEnv.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Rows of a statement that must run to its end: enough for SQLite to look at the stop
// flags a few hundred times on the way, few enough to take milliseconds.
constexpr qint64 kRows = 20000;

// A statement of n rows that SQLite makes up as it goes (no table read).
QString countingTo(qint64 n)
{
    return QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) select i from n")
        .arg(n);
}

// A database file of the test's own, read through a work and an evidence connection.
struct Connections
{
    QString path = testenv::makeTempDir() + QStringLiteral("/cancel.db");
    DbConnection work{QStringLiteral("UniRec"), DbConnection::Access::Work};
    DbConnection evidence{QStringLiteral("UniSMS"), DbConnection::Access::Evidence};

    Connections()
    {
        QString error;
        EXPECT_TRUE(work.open(path, &error)) << error.toStdString();
        EXPECT_EQ(work.execute(QStringLiteral("create table t (x)"), {}, &error), DbConnection::Result::Ok);
        EXPECT_TRUE(evidence.open(path, &error)) << error.toStdString();
    }
};

// Steps countingTo(kRows) on db from the calling thread: "stopped" when it failed as
// stopped, "whole" when it ran to its last row, anything else as it came out.
std::string runOn(DbConnection &db)
{
    qint64 rows = 0;
    QString error;
    const DbConnection::Result r = db.forEachRow(countingTo(kRows), {}, [&](const DbConnection::RowView &) {
        ++rows;
        return true;
    }, &error);
    if (r == DbConnection::Result::Failed && error.contains(QStringLiteral("interrupt")))
        return "stopped";
    if (r == DbConnection::Result::Ok && rows == kRows)
        return "whole";
    return QStringLiteral("result %1 after %2 rows: %3").arg(int(r)).arg(rows).arg(error).toStdString();
}

} // namespace

// The innermost scope counts while it lasts; once it ends, the one around it (or none)
// counts again, on the same thread.
TEST(StatementCancelScope, NestedScopeHandsBackToTheOuterOneWhenItEnds)
{
    enum Flag { NoScope, NullFlag, Clear, Cancelled };
    const struct
    {
        const char *name;
        Flag outer;
        Flag inner;
        const char *inside;   // a statement while the inner scope lasts
        const char *after;    // once it has ended
    } cases[] = {
        {"cancelled inside a clear one", Clear, Cancelled, "stopped", "whole"},
        {"cancelled inside none", NoScope, Cancelled, "stopped", "whole"},
        {"clear inside a cancelled one", Cancelled, Clear, "whole", "stopped"},
        {"without a flag inside a cancelled one", Cancelled, NullFlag, "whole", "stopped"},
    };
    Connections c;
    for (const auto &k : cases) {
        // A thread of its own for each case, as a worker holds a job's scope.
        std::thread([&] {
            std::atomic<bool> outerFlag{k.outer == Cancelled};
            std::atomic<bool> innerFlag{k.inner == Cancelled};
            std::optional<StatementCancelScope> outer;
            if (k.outer != NoScope)
                outer.emplace(k.outer == NullFlag ? nullptr : &outerFlag);
            {
                const StatementCancelScope inner(k.inner == NullFlag ? nullptr : &innerFlag);
                EXPECT_EQ(runOn(c.work), k.inside) << k.name << ", inside";
            }
            EXPECT_EQ(runOn(c.work), k.after) << k.name << ", after";
            EXPECT_EQ(runOn(c.evidence), k.after) << k.name << ", after, evidence";
            outer.reset();
            EXPECT_EQ(runOn(c.work), "whole") << k.name << ", with no scope left";
        }).join();
    }
}

// A statement that would run for hours stops within a thousand rows once its thread's
// flag is set from another thread (while the statement is under way), and fails; a
// statement of another thread, run meanwhile, goes on to its end.
TEST(StatementCancelScope, FlagSetFromAnotherThreadStopsOnlyThatThreadsStatement)
{
    // A statement that stepped this many rows was not stopped: it gives up (and the
    // test fails) rather than running on.
    constexpr qint64 kUnstopped = 2000000;
    Connections c;
    std::atomic<bool> cancel{false};
    std::promise<void> started;
    std::promise<void> flagSet;
    qint64 rows = 0;
    DbConnection::Result result = DbConnection::Result::Ok;
    QString error;
    std::thread worker([&, go = flagSet.get_future()] {
        const StatementCancelScope scope(&cancel);
        result = c.evidence.forEachRow(countingTo(qint64(1) << 50), {}, [&](const DbConnection::RowView &) {
            if (++rows == 1) {
                started.set_value();
                go.wait();
            }
            return rows < kUnstopped;
        }, &error);
        if (rows == 0)
            started.set_value();
    });
    const bool running = started.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(running) << "the worker's statement did not start";
    cancel = true;
    EXPECT_EQ(runOn(c.work), "whole") << "this thread holds no scope";
    flagSet.set_value();
    worker.join();
    EXPECT_EQ(result, DbConnection::Result::Failed) << rows << " rows";
    EXPECT_TRUE(error.contains(QStringLiteral("interrupt"))) << error.toStdString();
    EXPECT_LT(rows, 1000);
}
