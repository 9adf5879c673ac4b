#pragma once
// Page access and b-tree walks over the full-text-index database ("fts_message.db")
// of the messaging app, on the file's own bytes and never through SQLite, so that
// the free space of its pages (where deleted records stay) can be read.
//
// Corrupt input is data, not an error: every offset and count read from a page is
// checked against the page, a page is visited at most once per walk and the walk
// depth is bounded, so a looping, truncated or damaged file ends the walk quietly.
//
// Threads: an FtsPageFile and an FtsPageWalker belong to the one worker thread that
// runs the recovery; they hold no shared state.

#include "messaging/recovery/FtsIdMap.h"
#include "messaging/recovery/RecordCarver.h"
#include "messaging/recovery/RecoveredRow.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

// A page's kind by its first byte. Bytes without a name here are `Other`.
enum class TLeapTag { X00, X02, X05, X0A, X0D, Other };
TLeapTag LeapTagOf(const std::uint8_t *page, int length);

// The database file read page by page (streamed, one page in memory at a time).
class FtsPageFile
{
public:
    FtsPageFile() = default;
    explicit FtsPageFile(const QString &path) { open(path); }

    // Opens the file read-only and takes the page size from the database header
    // (bytes 16-17, big-endian; 1 means 65536). A header without a valid page size
    // (a power of two from 512 to 65536) gives 4096.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    int pageSize() const { return m_pageSize; }
    // Pages that begin inside the file; the last one may be cut short.
    quint32 pageCount() const { return m_pageCount; }
    qint64 fileSize() const { return m_size; }

    // Reads page n (counted from 1) into buf and returns the number of bytes read:
    // the page size, fewer for a page cut short by the end of the file, 0 for page 0,
    // a page past the end or a read error. buf keeps at least pageSize() bytes.
    int readPage(quint32 n, std::vector<std::uint8_t> &buf);
    // Asks the system to start reading these pages now (runs of neighbouring pages are
    // asked for together), so that the reads that follow find them in memory.
    void prefetch(const std::vector<quint32> &pages);

private:
    QFile m_file;
    int m_pageSize = 4096;
    quint32 m_pageCount = 0;
    qint64 m_size = 0;
};

// Walks the b-trees of one open file for one recovery run.
class FtsPageWalker
{
public:
    // Deeper than any real b-tree (SQLite itself stops at 20 levels).
    static constexpr int kMaxDepth = 32;
    // Progress is reported once per this many pages read.
    static constexpr int kProgressEvery = 64;

    explicit FtsPageWalker(FtsPageFile &file);

    // Called with (pages read so far, pages in the file); returning false cancels.
    void setProgress(RecoveryProgress progress) { m_progress = std::move(progress); }
    bool cancelled() const { return m_cancelled; }
    qint64 pagesRead() const { return m_pagesRead; }

    // The index text of the index whose root page is rootPage: the root page's bytes
    // and, when the root is an interior index page, the bytes of every page below it,
    // in the order WalkIndexPage lists them, with the records of their live cells.
    // Empty when the root cannot be read.
    FtsIndexText BuildIndexText(quint32 rootPage);

    // Carves the content table whose root page is rootPage: an interior table root is
    // walked to its leaves, a leaf root is carved directly, any other page yields
    // nothing. Rows are appended to rows. Pages already visited by an earlier call on
    // this walker are not visited again. Returns false when cancelled.
    bool ScanContentTree(quint32 rootPage, const CarveContext &context, std::vector<RecoveredRow> &rows);

    // Drops the carved rows that are copies of records still live in any leaf carved by
    // this walker. When SQLite moves cells between pages (rebalancing after deletions,
    // page reuse) it leaves the old bytes in free space, so a live message can also be
    // carved from there; it is not a deleted message. rows must hold exactly the rows
    // the ScanContentTree calls of this walker appended, in their order (call it once,
    // after the last table). Returns the number of rows dropped. The pages of the live
    // records that share a row's time are read again here (see LeafCarver).
    int DropCopiesOfLiveRecords(std::vector<RecoveredRow> &rows);

    // The child pages of an interior index page: the right-most child first, then the
    // left child of each cell in cell order; nothing for any other page.
    static std::vector<quint32> IndexPageChildren(const std::uint8_t *page, int length);
    // Where the records of the cells of an index page (leaf or interior) start, as
    // offsets in the page, in pointer order; nothing for any other page.
    static std::vector<int> IndexPageRecords(const std::uint8_t *page, int length);
    // The child pages of an interior table page: each cell's left child in cell order,
    // then the right-most child. With a cell count of 0 (a damaged or cleared header)
    // the pointer array is read anyway while its pointers lie in the page's last 256
    // bytes (at most 100), and the right-most child ends the list at the first that
    // does not.
    static std::vector<quint32> TablePageChildren(const std::uint8_t *page, int length, int pageSize);

private:
    void WalkIndexPage(const std::vector<quint32> &children, int depth, std::vector<quint32> &list);
    void WalkInteriorTablePage(const std::vector<quint32> &children, int depth, const CarveContext &context,
                               std::vector<RecoveredRow> &rows);
    // Reads page n unless it was visited before, is out of range or the run was
    // cancelled; returns the bytes read (0 = skip).
    int visit(quint32 n, std::vector<bool> &visited);
    void tick();

    FtsPageFile &m_file;
    RecoveryProgress m_progress;
    std::vector<std::uint8_t> m_page;
    std::vector<bool> m_visitedIndex;
    std::vector<bool> m_visitedContent;
    LeafCarver m_carver;
    qint64 m_pagesRead = 0;
    bool m_cancelled = false;
};

// The carving of the full-text steps on one file: the index text from the index
// root, the id map from the users (in the order given: ascending user names), then every
// content table root that is not 0 carved in table order.
struct FtsCarveInput
{
    QString path;
    int fdbtype = 0;
    quint32 indexRoot = 0;                  // root page of the index of "fts_username_id"
    std::array<quint32, 10> contentRoots{}; // root pages of "fts_message_table_N_content"; 0 = no table
    QStringList users;                      // the account's contacts, ascending
    qint64 maxTime = 0;                     // 0 = DefaultCarveMaxTime()
    RecoveryProgress progress;              // (pages read, pages in the file); may be empty
};

struct FtsCarveOutput
{
    bool opened = false;    // the file could be read
    bool cancelled = false; // progress asked to stop
    FtsIdMap idMap;
    std::vector<RecoveredRow> rows;   // copies of live records already dropped
    int droppedLiveCopies = 0;
    qint64 pagesRead = 0;
    qint64 pageCount = 0;
};

FtsCarveOutput CarveFtsFile(const FtsCarveInput &input);
