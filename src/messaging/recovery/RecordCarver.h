#pragma once
// Carving deleted message records out of the leaf pages of the full-text index's
// content tables ("fts_message_table_N_content").
//
// A deleted record is found by its anchor: the serial types of two adjacent columns,
// an integer 0 (08) followed by a NULL (00) or an empty text (0D). The search works on
// bytes and finds anchors at byte boundaries only: a record's serial types are whole
// bytes, so a hit between two bytes (possible when the page is searched as hexadecimal
// text) can only decode noise.
//
// The live cells of a page are blanked before the search: their bytes read as nothing
// (no code, no value, an empty text), so a live record is never carved and a deleted
// record whose bytes a live cell overwrote is not read through them. A record is read
// from its start to its real end within the page, however long it is.
//
// Threads: free functions and LeafCarver objects are used by one thread at a time.

#include "messaging/recovery/FtsIdMap.h"
#include "messaging/recovery/RecoveredRow.h"

#include <QString>

#include <cstdint>
#include <vector>

// The earliest time a carved record may have: 2008-12-12 04:12:12 UTC.
constexpr qint64 kCarveMinTime = 1229055132;
// The latest time a carved record may have by default: one day after now, so the window
// follows the current date (a phone clock a little ahead still passes).
qint64 DefaultCarveMaxTime();

// The layout of the content tables (`fdbtype`), from the schema text of
// "fts_message_table_0_content": 1 when it contains "c3Message", 2 when it contains
// "c2Message" and "c6CONSTRAINT", 3 for "c2Message" alone, 0 otherwise.
int FdbTypeFromSchema(const QString &schemaSql);

struct CarveContext
{
    int fdbtype = 0;                 // 1, 2 or 3 carve; any other value only blanks
    const FtsIdMap *idMap = nullptr; // ids of the index; may be null (no id known)
    qint64 minTime = kCarveMinTime;  // times outside [minTime, maxTime] are not kept
    qint64 maxTime = 0;              // 0 = DefaultCarveMaxTime() when the carver starts
};

// A window of page bytes with their blank marks (mask may be null: nothing blanked;
// otherwise a byte whose mark is not 0 is blanked).
struct CarveWindow
{
    const std::uint8_t *bytes = nullptr;
    const std::uint8_t *mask = nullptr;
    int length = 0;
};

// One column of a record decoded by the code table: no value, a number, or a text
// (bytes of the window, decoded only when asked for).
struct CarvedColumn
{
    enum Kind { None, Number, Text } kind = None;
    qint64 number = 0;
    int textOffset = 0; // in the window
    int textLength = 0;
    bool textBlanked = false; // some of its bytes are blanked: it reads as empty

    // The column's value as text: "" for None, decimal digits for a number, the UTF-8
    // text cleaned of control characters (DelCtrlChars) for a text.
    QString toText(const CarveWindow &window) const;
};

// A serial type: a SQLite varint of one to nine bytes.
struct CarvedCode
{
    qint64 value = 0;
    bool valid = false; // false: blanked or cut off by the window's end (no value, nothing consumed)
};
// Reads the code at pos and moves pos past it (past the bytes it spans, at least one).
CarvedCode ReadCarvedCode(const CarveWindow &window, int &pos);
// Decodes one column by its code, consuming its body bytes from bodyPos: 00 and 08 "0",
// 09 "1"; 01-04 numbers of that many bytes, 05 of 6 and 06 of 8 (a value only when it
// fits in 32 bits); 0D an empty text; other odd v a text of (v - 13) / 2 bytes (read up to
// the window's end, consumed whole); 07, 0A-0C and even v (BLOBs) no value and nothing
// consumed. With cutAtCrNul (layout 1), a text whose bytes hold 0D 00 at offset m keeps
// only its first m - j - 2 bytes, m - j being the offset of the nearest 04 among the ten
// bytes before (j = 11 without one), and only those are consumed.
CarvedColumn DecodeCarvedColumn(const CarveWindow &window, const CarvedCode &code, int &bodyPos, bool cutAtCrNul);

// What identifies a carved row: its RecordKey and the RecordTimeTag of its record.
struct CarvedRowKey
{
    quint64 key = 0;
    quint32 timeTag = 0;
};

// Decodes the record(s) at the start of a window and appends the kept rows. Layout 1
// reads 7 codes and goes on with the rest of the window while more than 10 bytes
// remain; layouts 2 (7 codes) and 3 (6 codes) read one record. A carved record's window
// runs to the end of its page. When keys is given, the key of each kept row is
// appended to it.
void DecodeCarvedRecord(const CarveWindow &window, const CarveContext &context, std::vector<RecoveredRow> &rows,
                        std::vector<CarvedRowKey> *keys = nullptr);

// A 64-bit key of the record at the start of a window, decoded as DecodeCarvedRecord
// decodes it: its time, user id and message as read (raw bytes, before any cleaning).
// A copy of a record carves to the same key as the record itself. false when fdbtype
// has no layout.
bool RecordKey(const CarveWindow &window, int fdbtype, quint64 *key);
// 32 bits of the same record's time alone (decoding only the columns up to the time):
// two records with the same RecordKey have the same tag, so the tag tells cheaply
// which records cannot share a key. false when fdbtype has no layout.
bool RecordTimeTag(const CarveWindow &window, int fdbtype, quint32 *tag);

// Carves leaf table pages; keeps its blank marks between pages to avoid reallocations.
class LeafCarver
{
public:
    // Where a live cell's record lies, with its RecordTimeTag.
    struct LiveRecord
    {
        quint32 timeTag = 0;
        quint32 page = 0;     // page number (from 1)
        quint16 offset = 0;   // where the record's codes start in the page
        quint8 fdbtype = 0;
    };

    // With tracking on, CarveLeafPage also notes every live cell's record (where it
    // lies and its time tag) and the key of every row it appends (in the order of the
    // rows), so that copies of live records that SQLite left in free space when it
    // moved cells between pages can be told from deleted records (see
    // FtsPageWalker::DropCopiesOfLiveRecords). A live record's own key is worked out
    // later, and only for the few whose time tag a row shares: most live records
    // share no time with any carved row.
    void setTracking(bool on) { m_tracking = on; }
    const std::vector<LiveRecord> &liveRecords() const { return m_liveRecords; }
    const std::vector<CarvedRowKey> &rowKeys() const { return m_rowKeys; }

    // Blanks the live cells of a leaf table page (first byte 0D), then decodes the
    // deleted records found by the anchors (all "08 00" hits, then all "08 0D" hits, in
    // page order). length may be below the page size for a page cut short. pageNumber
    // is noted with the live records when tracking.
    void CarveLeafPage(const std::uint8_t *page, int length, const CarveContext &context,
                       std::vector<RecoveredRow> &rows, quint32 pageNumber = 0);

private:
    void blankLiveCells(const std::uint8_t *page, int length, int fdbtype, quint32 pageNumber);
    void noteLiveRecord(const std::uint8_t *page, int length, int cell, int fdbtype, quint32 pageNumber);

    std::vector<std::uint8_t> m_mask;
    bool m_tracking = false;
    std::vector<LiveRecord> m_liveRecords;
    std::vector<CarvedRowKey> m_rowKeys;
};
