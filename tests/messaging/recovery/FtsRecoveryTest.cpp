// Page walking and carving on full-text-index databases made by SQLite itself.
#include "messaging/recovery/CarveTestRecords.h"
#include "fixtures/FtsFixtures.h"
#include "messaging/recovery/FtsPageWalker.h"
#include "support/TestEnv.h"

#include "common/TextUtils.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Passed as maxTime to every carve and walk in this file; the hand-built records below use times
// from 1600000000 to 1600000003, all under it.
constexpr qint64 kMaxTime = 1900000000;

// Sorts the plan's user names by their UTF-8 bytes rather than by QString's own ordering, and the
// carve input receives them in that byte order.
QStringList ascendingUsers(const QList<FtsUser> &users)
{
    QStringList names;
    for (const FtsUser &u : users)
        names << u.name;
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return names;
}

// Fills a carve input from the fixture database: its index root and content roots, the chosen
// layout, the users in byte order and kMaxTime. The progress callback is empty unless one is
// passed.
FtsCarveOutput carve(const QString &path, const FtsDb &db, int fdbtype, const QList<FtsUser> &users,
                     RecoveryProgress progress = {})
{
    FtsCarveInput in;
    in.path = path;
    in.fdbtype = fdbtype;
    in.indexRoot = db.indexRoot;
    in.contentRoots = db.contentRoots;
    in.users = ascendingUsers(users);
    in.maxTime = kMaxTime;
    in.progress = std::move(progress);
    return CarveFtsFile(in);
}

// A row matches a fixture message only if all three agree: time, text as FtsCarvedText renders it,
// and the user name that the message's numeric userId maps to through the users list.
bool sameMessage(const RecoveredRow &r, const FtsMessage &m, const QList<FtsUser> &users)
{
    return r.createTime == m.createTime && r.message == FtsCarvedText(m.text)
        && r.userName == FtsUserName(users, m.userId);
}

// No row is a live message; every row but at most maxOther is a deleted message with its
// time, text and user. (Rows of records that SQLite partly overwrote when it moved cells
// decode into wrong columns and may still pass the time and text tests: they are the
// "other" rows.)
void expectDeletedMessagesOnly(const std::vector<RecoveredRow> &rows, const FtsDb &db, const QList<FtsUser> &users,
                               size_t maxOther = 0)
{
    size_t other = 0;
    for (const RecoveredRow &r : rows) {
        bool live = false, right = false;
        // A row counts as live when any kept message has its time and text, whatever the user. It
        // counts as right only when some deleted message matches it in all three fields.
        for (const FtsMessage &m : db.messages) {
            if (!m.deleted && r.createTime == m.createTime && r.message == FtsCarvedText(m.text))
                live = true;
            right = right || (m.deleted && sameMessage(r, m, users));
        }
        EXPECT_FALSE(live) << "live row reported: " << r.message.toStdString();
        if (!right)
            ++other;
    }
    // Rows that match no deleted message are tallied, and at most maxOther of them may appear.
    EXPECT_LE(other, maxOther);
}

// Page numbers start at 1, so page n begins at byte (n - 1) * pageSize; page 3 of a file with
// 4096-byte pages is read at offset 8192.
quint8 pageType(const QString &path, quint32 page, int pageSize)
{
    const QByteArray data = ReadWholeFile(path);
    return quint8(data.at(qsizetype(page - 1) * pageSize));
}

struct DbCase
{
    int fdbtype;
    int messages;
    int pageSize;
};

// Test listings show a case by its values.
void PrintTo(const DbCase &c, std::ostream *os)
{
    *os << "fdbtype " << c.fdbtype << ", " << c.messages << " messages, " << c.pageSize << "-byte pages";
}

// Builds names such as Fdbtype2_600Messages_Page4096 from the three fields.
std::string caseName(const ::testing::TestParamInfo<DbCase> &info)
{
    return "Fdbtype" + std::to_string(info.param.fdbtype) + "_" + std::to_string(info.param.messages) + "Messages_Page"
        + std::to_string(info.param.pageSize);
}

} // namespace

class FtsDatabaseCarving : public ::testing::TestWithParam<DbCase> {};

TEST_P(FtsDatabaseCarving, RecoversEveryDeletedRecordStillInTheFileAndNoLiveRow)
{
    const DbCase c = GetParam();
    FtsDbPlan plan = SmallFtsPlan(c.fdbtype, c.messages);
    plan.pageSize = c.pageSize;
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("fts_message.db"));
    const FtsDb db = MakeFtsDatabase(path, plan);
    ASSERT_TRUE(db.ok) << db.error.toStdString();
    EXPECT_EQ(FdbTypeFromSchema(db.contentSchema), c.fdbtype);
    // Only the larger databases on pages of 4096 bytes or less have their first content root
    // checked for type 0x05, an interior table page.
    if (c.messages > 200 && c.pageSize <= 4096) {
        EXPECT_EQ(pageType(path, db.contentRoots[0], c.pageSize), 0x05) << "the root should be an interior page";
    }

    const FtsCarveOutput out = carve(path, db, c.fdbtype, plan.users);
    ASSERT_TRUE(out.opened);
    EXPECT_FALSE(out.cancelled);

    int intact = 0;
    for (const FtsMessage &m : db.messages) {
        // Live messages, and deleted ones whose bytes were overwritten, are skipped; only deleted
        // messages with intact bytes must be found.
        if (!m.deleted || !m.bytesIntact)
            continue;
        ++intact;
        const bool found = std::any_of(out.rows.begin(), out.rows.end(),
                                       [&](const RecoveredRow &r) { return sameMessage(r, m, plan.users); });
        EXPECT_TRUE(found) << "not recovered: " << m.text.toStdString() << " at " << m.createTime;
    }
    // Requires the fixture to keep enough intact deleted records: 42 messages need at least 9, and
    // 600 need at least 121.
    EXPECT_GT(intact, c.messages / 5);
    // The small databases never move cells; the larger ones lose half of table 0 and
    // SQLite rebalances their pages.
    expectDeletedMessagesOnly(out.rows, db, plan.users, c.messages > 100 ? out.rows.size() / 20 : 0);
}

// Covers the three layouts at 42 and 600 messages on 4096-byte pages, plus 1024-byte and
// 65536-byte pages. The 65536-byte case skips the interior-root check because its page size
// exceeds 4096.
INSTANTIATE_TEST_SUITE_P(Layouts, FtsDatabaseCarving,
                         ::testing::Values(DbCase{1, 42, 4096}, DbCase{2, 42, 4096}, DbCase{3, 42, 4096},
                                           DbCase{1, 600, 4096}, DbCase{2, 600, 4096}, DbCase{3, 600, 4096},
                                           DbCase{1, 600, 1024}, DbCase{2, 300, 65536}),
                         caseName);

TEST(FtsDatabaseCarving, IdMapOfTheFixtureIndexNamesEveryUser)
{
    const FtsDbPlan plan = SmallFtsPlan(1);
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("fts_message.db"));
    const FtsDb db = MakeFtsDatabase(path, plan);
    ASSERT_TRUE(db.ok) << db.error.toStdString();
    const FtsCarveOutput out = carve(path, db, 1, plan.users);
    for (const FtsUser &u : plan.users) // ids 1 (serial type 09), 5 (01) and 300 (02)
        EXPECT_EQ(out.idMap.userFor(QString::number(u.id)), u.name) << u.id;
    // The map holds as many ids as the plan has users, so no extra id appears beside the three
    // expected ones.
    EXPECT_EQ(out.idMap.size(), plan.users.size());

    // The ids come from the live records: one per user, each found at its header-size byte.
    FtsPageFile file(path);
    FtsPageWalker walker(file);
    const FtsIndexText index = walker.BuildIndexText(db.indexRoot);
    ASSERT_EQ(index.liveRecords.size(), size_t(plan.users.size()));
    for (qsizetype r : index.liveRecords)
        EXPECT_EQ(index.bytes.at(r), char(3)) << r;
}

TEST(FtsDatabaseCarving, MissingTablesAndLayoutZeroYieldNothing)
{
    const FtsDbPlan plan = SmallFtsPlan(2);
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("fts_message.db"));
    const FtsDb db = MakeFtsDatabase(path, plan);
    ASSERT_TRUE(db.ok) << db.error.toStdString();
    // The layout-2 fixture has no table 5, so that root is 0.
    EXPECT_EQ(db.contentRoots[5], 0u);
    // Layout 0 yields no rows even though the roots are valid.
    EXPECT_TRUE(carve(path, db, 0, plan.users).rows.empty());
    FtsDb noTables = db;
    // Zeroing every content root leaves nothing to walk, so layout 2 also yields no rows.
    noTables.contentRoots.fill(0);
    EXPECT_TRUE(carve(path, noTables, 2, plan.users).rows.empty());
}

// ---- damaged files ---------------------------------------------------------------------------------

class DamagedFtsFile : public ::testing::TestWithParam<int> {};

TEST_P(DamagedFtsFile, LoopingChildPointerEndsTheWalk)
{
    const int fdbtype = GetParam();
    const FtsDbPlan plan = SmallFtsPlan(fdbtype, 600);
    const QString dir = testenv::makeTempDir();
    const FtsDb db = MakeFtsDatabase(QDir(dir).filePath(QStringLiteral("good.db")), plan);
    ASSERT_TRUE(db.ok) << db.error.toStdString();
    const QString looping = QDir(dir).filePath(QStringLiteral("looping.db"));
    // MakeLoopingCopy is given the page number of the first content root.
    ASSERT_TRUE(MakeLoopingCopy(db.path, looping, db.contentRoots[0]));

    const FtsCarveOutput good = carve(db.path, db, fdbtype, plan.users);
    const FtsCarveOutput out = carve(looping, db, fdbtype, plan.users);
    ASSERT_TRUE(out.opened);
    // Despite the loop, the walk reads no more pages than the file holds.
    EXPECT_LE(out.pagesRead, out.pageCount);
    EXPECT_FALSE(out.rows.empty());
    EXPECT_LT(out.rows.size(), good.rows.size()); // the first leaf is no longer reached
    // The walk still carves only deleted messages. As for the larger databases, one row in twenty
    // may be misdecoded.
    expectDeletedMessagesOnly(out.rows, db, plan.users, out.rows.size() / 20);
}

TEST_P(DamagedFtsFile, FileCutShortEndsTheWalk)
{
    const int fdbtype = GetParam();
    const FtsDbPlan plan = SmallFtsPlan(fdbtype, 600);
    const QString dir = testenv::makeTempDir();
    const FtsDb db = MakeFtsDatabase(QDir(dir).filePath(QStringLiteral("good.db")), plan);
    ASSERT_TRUE(db.ok) << db.error.toStdString();
    // Cuts fall at 0%, 30%, 60% and 95% of the file, plus 123 bytes. At 0 only 123 bytes remain,
    // less than one page, and the file must still open.
    for (double fraction : {0.0, 0.3, 0.6, 0.95}) {
        SCOPED_TRACE(fraction);
        const QString cut = QDir(dir).filePath(QStringLiteral("cut.db"));
        ASSERT_TRUE(MakeTruncatedCopy(db.path, cut, qint64(double(db.fileSize) * fraction) + 123));
        const FtsCarveOutput out = carve(cut, db, fdbtype, plan.users);
        ASSERT_TRUE(out.opened);
        EXPECT_LE(out.pagesRead, out.pageCount);
        expectDeletedMessagesOnly(out.rows, db, plan.users, out.rows.size() / 20);
    }
    // A path with no file behind it gives opened false.
    EXPECT_FALSE(carve(QDir(dir).filePath(QStringLiteral("missing.db")), db, fdbtype, plan.users).opened);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DamagedFtsFile, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int> &info) { return "Fdbtype" + std::to_string(info.param); });

// ---- walks on pages built in the test ----------------------------------------------------------------

namespace {

// 512 is the smallest page size SQLite allows, which keeps the built files small.
constexpr int kSmallPage = 512;

// Builds page 1: the 16-byte magic string with its trailing NUL, and the big-endian page size
// field at offsets 16 and 17, with the rest zero. Pages appended after it are numbered 2, 3 and so
// on.
QByteArray headerPage(int pageSizeField)
{
    QByteArray p(kSmallPage, '\0');
    p.replace(0, 16, QByteArray("SQLite format 3\0", 16));
    p[16] = char(pageSizeField >> 8);
    p[17] = char(pageSizeField & 0xFF);
    return p;
}

void putBe32(QByteArray &p, int at, quint32 v)
{
    p[at] = char(v >> 24);
    p[at + 1] = char(v >> 16);
    p[at + 2] = char(v >> 8);
    p[at + 3] = char(v);
}

// An interior table page whose cells point at the given children (cells at the page end).
QByteArray interiorPage(quint8 type, const QList<quint32> &cellChildren, quint32 rightMost, int claimedCells = -1)
{
    QByteArray p(kSmallPage, '\0');
    p[0] = char(type);
    // A claimedCells of 0 or more overrides the header's cell count at offsets 3 and 4 while the
    // same cells are still written. Tests use it to clear the count or to claim cells that do not
    // exist.
    const int n = claimedCells < 0 ? int(cellChildren.size()) : claimedCells;
    p[3] = char(n >> 8);
    p[4] = char(n & 0xFF);
    // The right-most child sits at offset 8 of the 12-byte interior header, and the cell pointer
    // array follows it at offset 12.
    putBe32(p, 8, rightMost);
    for (int i = 0; i < cellChildren.size(); ++i) {
        // Cells are 8 bytes each, laid back from the page end: the first at 504, the second at
        // 496. Each holds a 4-byte child page and then a one-byte key.
        const int at = kSmallPage - 8 * (i + 1);
        putBe32(p, at, cellChildren[i]);
        p[at + 4] = char(i + 1); // rowid / key
        p[12 + 2 * i] = char(at >> 8);
        p[13 + 2 * i] = char(at & 0xFF);
    }
    return p;
}

// Builds a leaf with no live cells and one layout-2 record (id 5, time 1600000000) lying in free
// space at offset 200.
QByteArray deletedRecordLeaf(const QString &text)
{
    using namespace carvetest;
    return leafPage(kSmallPage, {}, {{200, cell(9, layout2(5, 1600000000, text))}});
}

// Walks one content tree as layout 2, which matches the records deletedRecordLeaf builds, and
// returns what was carved.
std::vector<RecoveredRow> scanFile(const QString &path, quint32 root)
{
    FtsPageFile file(path);
    FtsPageWalker walker(file);
    std::vector<RecoveredRow> rows;
    CarveContext ctx;
    ctx.fdbtype = 2;
    ctx.maxTime = kMaxTime;
    walker.ScanContentTree(root, ctx, rows);
    return rows;
}

} // namespace

TEST(FtsPageWalker, WalkDepthIsBounded)
{
    // A chain of interior pages 2 -> 3 -> ... ending in a leaf with one deleted record.
    for (int chain : {10, FtsPageWalker::kMaxDepth + 20}) {
        // Page 1 is the header, and interior page k points at k + 1. A chain of 10 fills pages 2
        // to 11 and puts the leaf at 12; its record is reached only when the chain is no longer
        // than kMaxDepth.
        SCOPED_TRACE(chain);
        QByteArray file = headerPage(kSmallPage);
        for (int i = 0; i < chain; ++i)
            file += interiorPage(0x05, {quint32(i + 3)}, 0);
        file += deletedRecordLeaf(QStringLiteral("at the bottom"));
        const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("chain.db"));
        ASSERT_TRUE(WriteWholeFile(path, file));
        const auto rows = scanFile(path, 2);
        EXPECT_EQ(rows.size(), chain <= FtsPageWalker::kMaxDepth ? 1u : 0u);
    }
}

TEST(FtsPageWalker, PageVisitedOnceWhateverPointsAtIt)
{
    // Root 2 points at leaf 3 twice, at itself, and at page 4 which points back at 2 and 3.
    QByteArray file = headerPage(kSmallPage);
    // The root's cells point at 3, 3, 2 and 4, with right-most 3; page 3 is the leaf and page 4
    // points back at 2 and 3.
    file += interiorPage(0x05, {3, 3, 2, 4}, 3);
    file += deletedRecordLeaf(QStringLiteral("once"));
    file += interiorPage(0x05, {2, 3}, 4);
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("loops.db"));
    ASSERT_TRUE(WriteWholeFile(path, file));
    FtsPageFile pages(path);
    FtsPageWalker walker(pages);
    std::vector<RecoveredRow> rows;
    CarveContext ctx;
    ctx.fdbtype = 2;
    ctx.maxTime = kMaxTime;
    EXPECT_TRUE(walker.ScanContentTree(2, ctx, rows));
    EXPECT_EQ(rows.size(), 1u);
    // Three pages read means pages 2, 3 and 4 were each read once, although page 3 has five
    // pointers at it and page 2 has two.
    EXPECT_EQ(walker.pagesRead(), 3);
    // A second tree over the same pages finds nothing new.
    rows.clear();
    // The same walker is reused, and the test expects page 3's record not to be carved again when
    // the walk starts from root 4.
    walker.ScanContentTree(4, ctx, rows);
    EXPECT_TRUE(rows.empty());
}

TEST(FtsPageWalker, CopiesOfLiveRecordsAreDroppedWhereverTheyLieAndNothingElse)
{
    using namespace carvetest;
    constexpr qint64 t1 = 1600000001, t2 = 1600000002, t3 = 1600000003;
    for (const int fdbtype : {1, 2, 3}) {
        SCOPED_TRACE(fdbtype);
        const auto rec = [fdbtype](int id, qint64 time, const char *text) {
            return layoutRecord(fdbtype, id, time, QString::fromUtf8(text));
        };
        // Root 2 over leaves 3, 4 and 5, walked in that order. Leaf 3 holds, in free
        // space, a copy of a record live on leaf 5 (walked after it), a deleted record
        // with a live record's time but its own text, and one with a live record's time
        // and text but another user. Leaf 4 holds a copy of its own live record.
        QByteArray file = headerPage(kSmallPage);
        file += interiorPage(0x05, {3, 4}, 5);
        file += leafPage(kSmallPage, {},
                         {{40, cell(1, rec(5, t1, "还活着的消息"))},
                          {140, cell(2, rec(5, t2, "同一秒删掉的另一条"))},
                          {260, cell(3, rec(6, t3, "第三条"))}});
        file += leafPage(kSmallPage, {cell(4, rec(5, t2, "第二条"))}, {{60, cell(4, rec(5, t2, "第二条"))}});
        file += leafPage(kSmallPage, {cell(1, rec(5, t1, "还活着的消息")), cell(3, rec(5, t3, "第三条"))}, {});
        const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("copies.db"));
        ASSERT_TRUE(WriteWholeFile(path, file));

        FtsPageFile pages(path);
        FtsPageWalker walker(pages);
        std::vector<RecoveredRow> rows;
        CarveContext ctx;
        ctx.fdbtype = fdbtype;
        ctx.maxTime = kMaxTime;
        ASSERT_TRUE(walker.ScanContentTree(2, ctx, rows));
        ASSERT_EQ(rows.size(), 4u) << "every record in free space is carved first";
        // Two rows go: leaf 3's copy of the t1 record that is live on leaf 5, though leaf 5 is
        // walked after it, and leaf 4's copy of its own live record. The t2 row differs in text
        // and the t3 row in user (6 against 5), so a row is dropped only when time, text and user
        // all match a live record.
        EXPECT_EQ(walker.DropCopiesOfLiveRecords(rows), 2);
        QStringList kept;
        for (const RecoveredRow &r : rows)
            kept << QString::number(r.createTime) + QLatin1Char(' ') + r.rawUserId + QLatin1Char(' ') + r.message;
        EXPECT_EQ(kept, QStringList({QStringLiteral("1600000002 5 同一秒删掉的另一条"),
                                     QStringLiteral("1600000003 6 第三条")}));
    }
}

TEST(FtsPageWalker, ProgressCanCancelTheWalk)
{
    const FtsDbPlan plan = SmallFtsPlan(1, 600);
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("fts_message.db"));
    const FtsDb db = MakeFtsDatabase(path, plan);
    ASSERT_TRUE(db.ok) << db.error.toStdString();
    int calls = 0;
    // The callback returns false on its first call, which cancels the carve: it runs exactly once,
    // and the walk stops before reading every page.
    const FtsCarveOutput out = carve(path, db, 1, plan.users, [&](qint64 done, qint64 total) {
        EXPECT_LE(done, total);
        ++calls;
        return false;
    });
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(out.pagesRead, out.pageCount);
}

TEST(FtsPageFile, PageSizeComesFromTheHeader)
{
    struct Case { int field; int pageSize; };
    // In the SQLite header the field 1 stands for 65536. Fields of 0 and 1000 (not a power of two)
    // fall back to 4096.
    for (const Case &c : {Case{512, 512}, Case{1, 65536}, Case{8192, 8192}, Case{0, 4096}, Case{1000, 4096}}) {
        SCOPED_TRACE(c.field);
        const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("h.db"));
        QByteArray bytes = headerPage(c.field);
        bytes += QByteArray(3 * kSmallPage, 'x');
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        FtsPageFile f(path);
        EXPECT_EQ(f.pageSize(), c.pageSize);
        // The file is four 512-byte pages, 2048 bytes in all. A 512-byte page size gives 4 pages,
        // and any larger size gives one page after rounding up.
        EXPECT_EQ(f.pageCount(), quint32((bytes.size() + c.pageSize - 1) / c.pageSize));
        std::vector<std::uint8_t> buf;
        // Pages are numbered from 1, so page 0 and a page past the end read as 0 bytes. The last
        // page returns only the bytes present: 512 for 512-byte pages and 2048 otherwise.
        EXPECT_EQ(f.readPage(0, buf), 0);
        EXPECT_EQ(f.readPage(f.pageCount() + 1, buf), 0);
        EXPECT_EQ(f.readPage(f.pageCount(), buf), int(bytes.size() - qint64(f.pageCount() - 1) * c.pageSize));
    }
}

TEST(FtsPageWalker, ChildListsFollowCellOrderAndTheBlindPointerRule)
{
    // Interior table page: cell children in cell order, then the right-most.
    QByteArray p = interiorPage(0x05, {7, 8, 9}, 10);
    auto children = FtsPageWalker::TablePageChildren(reinterpret_cast<const std::uint8_t *>(p.constData()), kSmallPage,
                                                     kSmallPage);
    EXPECT_EQ(children, (std::vector<quint32>{7, 8, 9, 10}));

    // Cell count cleared: pointers into the page's last 256 bytes still count, the first
    // pointer outside ends the list with the right-most child.
    p = interiorPage(0x05, {7, 8, 9}, 10, 0);
    children = FtsPageWalker::TablePageChildren(reinterpret_cast<const std::uint8_t *>(p.constData()), kSmallPage,
                                                kSmallPage);
    // With the count cleared, the cells at 504, 496 and 488 lie in the last 256 bytes (256 to
    // 511). The fourth pointer slot is zero, outside that range, so the list ends there and the
    // right-most 10 follows.
    EXPECT_EQ(children, (std::vector<quint32>{7, 8, 9, 10}));

    // Index page: the right-most first, then the cells.
    p = interiorPage(0x02, {7, 8}, 10);
    children = FtsPageWalker::IndexPageChildren(reinterpret_cast<const std::uint8_t *>(p.constData()), kSmallPage);
    // Page type 0x02 is an interior index page.
    EXPECT_EQ(children, (std::vector<quint32>{10, 7, 8}));
    // Pointers and cells outside the page are passed over.
    p = interiorPage(0x05, {7}, 10, 200);
    // The header claims 200 cells, but the second argument is 40. Child 7's cell at offset 504 is
    // not listed, yet the right-most 10 still ends the list.
    children = FtsPageWalker::TablePageChildren(reinterpret_cast<const std::uint8_t *>(p.constData()), 40, kSmallPage);
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.back(), 10u);
    EXPECT_EQ(std::find(children.begin(), children.end(), 7u), children.end());
}

TEST(FtsPageWalker, IndexTextHoldsRootThenListedPagesInWalkOrder)
{
    // Root 2 (interior index): right-most 5, cells 3 and 4; page 3 is interior with leaf 6.
    QByteArray file = headerPage(kSmallPage);
    // Page 2 is the root and page 3 the inner page. Pages 4 to 6 are leaves of type 0x0A (leaf
    // index) tagged a, b and c at offset 100.
    QByteArray root = interiorPage(0x02, {3, 4}, 5);
    QByteArray inner = interiorPage(0x02, {}, 6);
    auto leaf = [](char tag) {
        QByteArray p(kSmallPage, '\0');
        p[0] = char(0x0A);
        p[100] = tag;
        return p;
    };
    file += root + inner + leaf('a') + leaf('b') + leaf('c');
    const QString path = QDir(testenv::makeTempDir()).filePath(QStringLiteral("index.db"));
    ASSERT_TRUE(WriteWholeFile(path, file));
    FtsPageFile pages(path);
    FtsPageWalker walker(pages);
    const QByteArray text = walker.BuildIndexText(2).bytes;
    // List: 5, 3, 4 (root's children, right-most first), then 6 (below 3).
    ASSERT_EQ(text.size(), 5 * kSmallPage);
    EXPECT_EQ(text.mid(0, kSmallPage), root);
    EXPECT_EQ(text.at(1 * kSmallPage + 100), 'b');
    EXPECT_EQ(text.mid(2 * kSmallPage, kSmallPage), inner);
    EXPECT_EQ(text.at(3 * kSmallPage + 100), 'a');
    EXPECT_EQ(text.at(4 * kSmallPage + 100), 'c');
}
