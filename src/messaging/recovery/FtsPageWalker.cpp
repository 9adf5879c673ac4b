/*
 * Recovers rows from an SQLite database file by walking its b-tree pages directly. FtsPageFile
 * opens a regular file, takes the page size from the header and reads pages by number with
 * positioned reads. FtsPageWalker first concatenates the index tree's pages into the index text,
 * with the offsets of its live records, and then walks each content table tree, handing leaf table
 * pages to the carver. CarveFtsFile runs these steps in order: it builds the id map from the index
 * text before any content is carved, then drops carved rows that repeat a live record's key. Index
 * and content walks keep separate visited flags, so a page pointed to twice is read once per walk,
 * and a progress callback returning false cancels the walk.
 */
#include "messaging/recovery/FtsPageWalker.h"

#include "common/Log.h"
#include "common/SafeFiles.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Used whenever the header cannot be read or holds a size that is not valid.
constexpr int kDefaultPageSize = 4096;
// The SQLite header keeps the page size as a big-endian 16-bit value at byte 16.
constexpr int kHeaderPageSizeOffset = 16;
// With a cell count of 0 an interior table page's pointer array is read for at most
// this many pointers.
constexpr int kMaxBlindPointers = 100;
// ... and only while each pointer lies in the page's last 256 bytes.
constexpr int kBlindPointerZone = 256;

inline quint32 be32(const std::uint8_t *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

inline int be16(const std::uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

// The 4-byte left child of the cell whose pointer is at slot; 0 when the pointer or the
// cell lies outside the page.
quint32 leftChildAt(const std::uint8_t *page, int length, int slot)
{
    // The cell offset is the 2-byte big-endian pointer stored at slot; both it and the 4 bytes it
    // names must lie inside the page read.
    if (slot + 2 > length)
        return 0;
    const int cell = be16(page + slot);
    if (cell + 4 > length)
        return 0;
    return be32(page + cell);
}

} // namespace

// Maps the page's first byte to a tag; these are SQLite's page types (0x02 interior index, 0x05
// interior table, 0x0A leaf index, 0x0D leaf table), and an empty read gives Other.
TLeapTag LeapTagOf(const std::uint8_t *page, int length)
{
    if (length <= 0)
        return TLeapTag::Other;
    switch (page[0]) {
    case 0x00:
        return TLeapTag::X00;
    case 0x02:
        return TLeapTag::X02;
    case 0x05:
        return TLeapTag::X05;
    case 0x0A:
        return TLeapTag::X0A;
    case 0x0D:
        return TLeapTag::X0D;
    default:
        return TLeapTag::Other;
    }
}

// ---- FtsPageFile -------------------------------------------------------------------------

bool FtsPageFile::open(const QString &path)
{
    close();
    // A FIFO or device would hold the read for good: only a regular file is walked.
    if (!CheckBackupFile(path, ReadCap::kDatabase))
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    m_pageSize = kDefaultPageSize;
    std::uint8_t header[kHeaderPageSizeOffset + 2];
    if (m_file.read(reinterpret_cast<char *>(header), sizeof header) == qint64(sizeof header)) {
        const int raw = be16(header + kHeaderPageSizeOffset);
        // Sixteen bits cannot hold 65536, so the format stores it as 1.
        const int size = raw == 1 ? 65536 : raw;
        // Only a power of two from 512 to 65536 is accepted; anything else leaves the 4096
        // default.
        if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0)
            m_pageSize = size;
    }
    // Rounded up so a partial last page counts: a 10000-byte file with 4096-byte pages has 3
    // pages.
    m_pageCount = quint32((m_size + m_pageSize - 1) / m_pageSize);
    return true;
}

void FtsPageFile::close()
{
    if (m_file.isOpen())
        m_file.close();
    m_size = 0;
    m_pageCount = 0;
    m_pageSize = kDefaultPageSize;
}

// Pages are numbered from 1. The buffer is grown to a full page even when nothing is read; the
// result is the byte count read (short for a cut-off last page), or 0 for page 0, a page past the
// end or a failed read.
int FtsPageFile::readPage(quint32 n, std::vector<std::uint8_t> &buf)
{
    if (buf.size() < size_t(m_pageSize))
        buf.resize(size_t(m_pageSize));
    if (!m_file.isOpen() || n == 0 || n > m_pageCount)
        return 0;
    // One positioned read per page (the walk jumps between pages).
    const ssize_t got = ::pread(m_file.handle(), buf.data(), size_t(m_pageSize), off_t(n - 1) * m_pageSize);
    return got > 0 ? int(got) : 0;
}

void FtsPageFile::prefetch(const std::vector<quint32> &pages)
{
    if (!m_file.isOpen() || pages.empty())
        return;
    std::vector<quint32> sorted;
    sorted.reserve(pages.size());
    for (quint32 n : pages) {
        if (n > 0 && n <= m_pageCount)
            sorted.push_back(n);
    }
    std::sort(sorted.begin(), sorted.end());
    const int fd = m_file.handle();
    size_t i = 0;
    while (i < sorted.size()) {
        size_t j = i + 1;
        // Duplicates and neighbours join one run: pages 7, 3, 4, 4, 9 sort to 3, 4, 4, 7, 9 and
        // give three advisories, for 3-4, 7 and 9.
        while (j < sorted.size() && sorted[j] <= sorted[j - 1] + 1)
            ++j;
        ::posix_fadvise(fd, off_t(sorted[i] - 1) * m_pageSize, off_t(sorted[j - 1] - sorted[i] + 1) * m_pageSize,
                        POSIX_FADV_WILLNEED);
        i = j;
    }
}

// ---- FtsPageWalker -----------------------------------------------------------------------

FtsPageWalker::FtsPageWalker(FtsPageFile &file) : m_file(file)
{
    m_carver.setTracking(true);
    // Indexed by page number, so one slot more than the page count; slot 0 stays unused.
    m_visitedIndex.assign(size_t(file.pageCount()) + 1, false);
    m_visitedContent.assign(size_t(file.pageCount()) + 1, false);
}

void FtsPageWalker::tick()
{
    ++m_pagesRead;
    // A false answer from the progress callback sets the cancel flag, which every walk checks.
    if (m_progress && m_pagesRead % kProgressEvery == 0 && !m_progress(m_pagesRead, m_file.pageCount()))
        m_cancelled = true;
}

int FtsPageWalker::visit(quint32 n, std::vector<bool> &visited)
{
    if (m_cancelled || n == 0 || n >= visited.size() || visited[n])
        return 0;
    // Marked before the read, so a page that fails to read is not tried again.
    visited[n] = true;
    const int length = m_file.readPage(n, m_page);
    if (length > 0)
        tick();
    return length;
}

// On an interior index page the cell count is at byte 3, the right-most child at byte 8 and the
// pointer array at 12. The right-most child comes first even when it is 0; WalkIndexPage skips
// zeros.
std::vector<quint32> FtsPageWalker::IndexPageChildren(const std::uint8_t *page, int length)
{
    std::vector<quint32> children;
    if (length < 12 || page[0] != 0x02)
        return children;
    children.push_back(be32(page + 8));
    const int cells = be16(page + 3);
    for (int i = 0; i < cells; ++i) {
        const int slot = 12 + 2 * i;
        if (slot + 2 > length)
            break;
        const quint32 child = leftChildAt(page, length, slot);
        if (child)
            children.push_back(child);
    }
    return children;
}

// Unlike IndexPageChildren the order is cells first, right-most last, and the page's type is not
// checked here.
std::vector<quint32> FtsPageWalker::TablePageChildren(const std::uint8_t *page, int length, int pageSize)
{
    std::vector<quint32> children;
    if (length < 12)
        return children;
    const quint32 rightMost = be32(page + 8);
    const int cells = be16(page + 3);
    if (cells != 0) {
        for (int i = 0; i < cells; ++i) {
            const int slot = 12 + 2 * i;
            if (slot + 2 > length)
                break;
            const quint32 child = leftChildAt(page, length, slot);
            if (child)
                children.push_back(child);
        }
        children.push_back(rightMost);
        return children;
    }
    // A cleared cell count: the cells are still there while their pointers keep pointing
    // into the page's end, where an interior page's cells lie.
    for (int i = 0; i < kMaxBlindPointers; ++i) {
        const int slot = 12 + 2 * i;
        const int pointer = slot + 2 <= length ? be16(page + slot) : -1;
        if (pointer < pageSize - kBlindPointerZone || pointer >= pageSize) {
            children.push_back(rightMost);
            return children;
        }
        const quint32 child = leftChildAt(page, length, slot);
        if (child)
            children.push_back(child);
    }
    return children;
}

// Returns, per live cell, the offset inside the page of its record's header-size byte, the first
// byte after the payload-size varint. Only leaf (0x0A) and interior (0x02) index pages give
// records.
std::vector<int> FtsPageWalker::IndexPageRecords(const std::uint8_t *page, int length)
{
    std::vector<int> records;
    const TLeapTag tag = LeapTagOf(page, length);
    if (tag != TLeapTag::X0A && tag != TLeapTag::X02)
        return records;
    // Leaf cells: [payload size][record]; interior cells: [left child (4)][payload size][record].
    const int pointers = tag == TLeapTag::X0A ? 8 : 12;
    const int skip = tag == TLeapTag::X0A ? 0 : 4;
    const int cells = length >= 5 ? be16(page + 3) : 0;
    for (int i = 0; i < cells; ++i) {
        const int slot = pointers + 2 * i;
        if (slot + 2 > length)
            break;
        const int cell = be16(page + slot) + skip;
        // The payload size is a varint of at most 9 bytes.
        int at = cell;
        // Stops at the first byte without the high bit: a cell at 100 starting 0x81 0x05 stops at
        // 101 and its record starts at 102.
        while (at < length && at - cell < 8 && (page[at] & 0x80))
            ++at;
        if (at + 1 < length)
            records.push_back(at + 1);
    }
    return records;
}

// The root goes through visit() and the listed pages are read directly, because WalkIndexPage has
// already marked them visited. A leaf root gives only its own page.
FtsIndexText FtsPageWalker::BuildIndexText(quint32 rootPage)
{
    FtsIndexText text;
    auto append = [&](int length) {
        const qsizetype base = text.bytes.size();
        text.bytes.append(reinterpret_cast<const char *>(m_page.data()), length);
        for (int record : IndexPageRecords(m_page.data(), length))
            text.liveRecords.push_back(base + record);
    };
    const int length = visit(rootPage, m_visitedIndex);
    if (length <= 0)
        return text;
    append(length);
    if (LeapTagOf(m_page.data(), length) == TLeapTag::X02) {
        std::vector<quint32> list;
        WalkIndexPage(IndexPageChildren(m_page.data(), length), 1, list);
        for (quint32 n : list) {
            if (m_cancelled)
                break;
            const int got = m_file.readPage(n, m_page);
            if (got > 0)
                append(got);
        }
    }
    // Cells within a page need not lie in pointer order, so the offsets are sorted for the binary
    // search in FtsIdMap::AddUsers.
    std::sort(text.liveRecords.begin(), text.liveRecords.end());
    return text;
}

// Children [R, A, B] are listed R, A, B and then walked A, B, R (k = 1, 2, 3 gives i = 1, 2, 0).
// At kMaxDepth children are listed but not walked; with no children nothing happens, so the modulo
// never sees zero.
void FtsPageWalker::WalkIndexPage(const std::vector<quint32> &children, int depth, std::vector<quint32> &list)
{
    // Every child is listed (right-most first), then walked in the order cells first,
    // right-most last; a page is listed once, however often it is pointed to.
    std::vector<char> fresh(children.size(), 0);
    for (size_t i = 0; i < children.size(); ++i) {
        const quint32 n = children[i];
        if (n == 0 || n >= m_visitedIndex.size() || m_visitedIndex[n])
            continue;
        m_visitedIndex[n] = true;
        list.push_back(n);
        fresh[i] = 1;
    }
    if (depth >= kMaxDepth)
        return;
    for (size_t k = 1; k <= children.size(); ++k) {
        const size_t i = k % children.size(); // cells first, the right-most (index 0) last
        if (!fresh[i])
            continue;
        if (m_cancelled)
            return;
        // Read without visit(), which would refuse the page just marked; tick() still counts it.
        const int length = m_file.readPage(children[i], m_page);
        if (length <= 0)
            continue;
        tick();
        if (LeapTagOf(m_page.data(), length) == TLeapTag::X02)
            WalkIndexPage(IndexPageChildren(m_page.data(), length), depth + 1, list);
    }
}

bool FtsPageWalker::ScanContentTree(quint32 rootPage, const CarveContext &context, std::vector<RecoveredRow> &rows)
{
    // Copied so a missing maxTime can be filled in without changing the caller's context.
    CarveContext ctx = context;
    if (ctx.maxTime <= 0)
        ctx.maxTime = DefaultCarveMaxTime();
    const int length = visit(rootPage, m_visitedContent);
    if (length > 0) {
        switch (LeapTagOf(m_page.data(), length)) {
        case TLeapTag::X05:
            WalkInteriorTablePage(TablePageChildren(m_page.data(), length, m_file.pageSize()), 1, ctx, rows);
            break;
        case TLeapTag::X0D:
            m_carver.CarveLeafPage(m_page.data(), length, ctx, rows, rootPage);
            break;
        default:
            break;
        }
    }
    // Reports the final count once more even when it is not a multiple of kProgressEvery; returns
    // false when the walk was cancelled.
    if (m_progress && !m_cancelled && !m_progress(m_pagesRead, m_file.pageCount()))
        m_cancelled = true;
    return !m_cancelled;
}

// rows must run parallel to the carver's rowKeys; otherwise a warning is logged and nothing is
// dropped. rows shrinks while rowKeys stays as it is, so after a drop a second call meets a size
// mismatch.
int FtsPageWalker::DropCopiesOfLiveRecords(std::vector<RecoveredRow> &rows)
{
    const std::vector<CarvedRowKey> &rowKeys = m_carver.rowKeys();
    if (rows.size() != rowKeys.size()) {
        WriteLog(LogWarning, QStringLiteral("[RecFts][DropCopiesOfLiveRecords]rows do not match the carved keys"));
        return 0;
    }
    if (rows.empty())
        return 0;

    // The rows' time tags: a bitmap answers most live records at once, the sorted tags
    // the rest exactly.
    constexpr quint32 kTagBits = 1u << 22;
    std::vector<quint64> tagBits(kTagBits / 64, 0);
    std::vector<quint32> tags;
    tags.reserve(rowKeys.size());
    for (const CarvedRowKey &k : rowKeys) {
        // kTagBits is a multiple of 64, so the word and the bit agree: tag 5,000,000 folds to
        // 805,696, word 12589, bit 0. Tags that fold together are told apart by the binary search.
        tagBits[(k.timeTag % kTagBits) / 64] |= quint64(1) << (k.timeTag % 64);
        tags.push_back(k.timeTag);
    }
    std::sort(tags.begin(), tags.end());
    const auto sharesRowTime = [&](quint32 tag) {
        return (tagBits[(tag % kTagBits) / 64] >> (tag % 64) & 1)
               && std::binary_search(tags.begin(), tags.end(), tag);
    };

    // Only live records with a row's time can have a row's key: their pages are read
    // again (each once) and their keys worked out.
    std::vector<LeafCarver::LiveRecord> candidates;
    for (const LeafCarver::LiveRecord &r : m_carver.liveRecords()) {
        if (sharesRowTime(r.timeTag))
            candidates.push_back(r);
    }
    // Grouped by page so each page is read once; pageRead starts at 0, which is never a valid
    // page, so the first candidate always reads.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const LeafCarver::LiveRecord &a, const LeafCarver::LiveRecord &b) { return a.page < b.page; });
    std::vector<quint64> live;
    std::vector<std::uint8_t> page;
    quint32 pageRead = 0;
    int length = 0;
    for (const LeafCarver::LiveRecord &r : candidates) {
        if (r.page != pageRead) {
            pageRead = r.page;
            length = m_file.readPage(r.page, page);
        }
        quint64 key = 0;
        // An offset past the bytes read, or a record whose key cannot be worked out, adds no key.
        if (r.offset < length && RecordKey(CarveWindow{page.data() + r.offset, nullptr, length - r.offset}, r.fdbtype, &key))
            live.push_back(key);
    }
    std::sort(live.begin(), live.end());

    size_t kept = 0;
    // Compacts in place, keeping order; a row is dropped when its key equals any live record's
    // key.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (std::binary_search(live.begin(), live.end(), rowKeys[i].key))
            continue;
        if (kept != i)
            rows[kept] = std::move(rows[i]);
        ++kept;
    }
    const int dropped = int(rows.size() - kept);
    rows.resize(kept);
    return dropped;
}

void FtsPageWalker::WalkInteriorTablePage(const std::vector<quint32> &children, int depth,
                                          const CarveContext &context, std::vector<RecoveredRow> &rows)
{
    // Allows one level more than WalkIndexPage, which stops descending at kMaxDepth.
    if (depth > kMaxDepth)
        return;
    // All children are advised before the loop reads them one by one.
    m_file.prefetch(children);
    for (quint32 n : children) {
        const int length = visit(n, m_visitedContent);
        if (length <= 0)
            continue;
        switch (LeapTagOf(m_page.data(), length)) {
        case TLeapTag::X05:
            WalkInteriorTablePage(TablePageChildren(m_page.data(), length, m_file.pageSize()), depth + 1,
                                  context, rows);
            break;
        case TLeapTag::X0D:
            m_carver.CarveLeafPage(m_page.data(), length, context, rows, n);
            break;
        default:
            break;
        }
        if (m_cancelled)
            return;
    }
}

FtsCarveOutput CarveFtsFile(const FtsCarveInput &input)
{
    FtsCarveOutput out;
    FtsPageFile file;
    // A path that is not a regular file or does not open gives the default output, with opened
    // false.
    if (!file.open(input.path))
        return out;
    out.opened = true;
    out.pageCount = file.pageCount();
    FtsPageWalker walker(file);
    walker.setProgress(input.progress);

    // Must come before the content scan: the carver gets out.idMap through context.idMap.
    out.idMap.AddUsers(walker.BuildIndexText(input.indexRoot), input.users);

    CarveContext context;
    context.fdbtype = input.fdbtype;
    context.idMap = &out.idMap;
    context.maxTime = input.maxTime > 0 ? input.maxTime : DefaultCarveMaxTime();
    for (quint32 root : input.contentRoots) {
        if (walker.cancelled())
            break;
        if (root)
            walker.ScanContentTree(root, context, out.rows);
    }
    // Called once, after all roots, since it needs every carved row and its key.
    out.droppedLiveCopies = walker.DropCopiesOfLiveRecords(out.rows);
    out.cancelled = walker.cancelled();
    out.pagesRead = walker.pagesRead();
    return out;
}
