/*
 * Builds the zip container of a workbook: deflated pieces, CRC-32 helpers, a streaming compressor
 * for sheet rows, and the archive writer. DeflatePiece compresses a part in memory, and
 * DeflateToFile compresses rows into a temporary file on a worker thread as they are produced.
 * ZipWriter then writes a local header followed by the pieces for each entry, recording the
 * entry's offset and sizes. finish() writes the central directory from those records. Each writer
 * keeps its first error message, and every later call fails once an error is set.
 */
#include "export/XlsxZip.h"

#include <QFileInfo>
#include <zlib.h>

#include <algorithm>

namespace xlsxzip {

namespace {

// Negative window bits make zlib write a bare deflate stream, with no zlib header or Adler-32
// trailer, so the output can go straight into a zip entry.
constexpr int kWindowBits = -15;          // raw deflate, the zip entry's own format
constexpr int kMemLevel = 8;              // zlib's default
constexpr qsizetype kOutBytes = 256 * 1024;
constexpr qint64 kCopyBytes = 1024 * 1024;
// Chunks that may wait for the compressing thread (each about 1 MiB as the workbook
// writer hands them over): enough to ride out a slow write, little memory.
constexpr size_t kChunksAhead = 4;

constexpr quint32 kMax32 = 0xFFFFFFFFu;
// In a DOS date the day sits in bits 0–4, the month in bits 5–8 and the years after 1980 in bits
// 9–15. So 1<<5 | 1 is month 1, day 1, year offset 0, which is 0x0021.
constexpr quint16 kDosDate1980 = (1 << 5) | 1;   // 1980-01-01, as Excel's own files
constexpr quint16 kVersion = 20;                 // deflate
// A reader must support version 4.5 to read zip64 extra fields, so entries and records that need
// them carry 45 instead of 20.
constexpr quint16 kVersionZip64 = 45;

void le16(QByteArray &b, quint16 v)
{
    // Zip fields are little-endian. For example, 0x0403 is appended as 0x03 and then 0x04.
    const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
    b.append(bytes, 2);
}

void le32(QByteArray &b, quint32 v)
{
    le16(b, quint16(v & 0xFFFF));
    le16(b, quint16(v >> 16));
}

void le64(QByteArray &b, quint64 v)
{
    le32(b, quint32(v & kMax32));
    le32(b, quint32(v >> 32));
}

// Returns null when deflateInit2 fails, for example because zlib cannot allocate its state.
// Callers treat this as out of memory.
z_stream *newStream()
{
    auto *z = new z_stream {};
    if (deflateInit2(z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        return nullptr;
    }
    return z;
}

// Takes void* because DeflateToFile stores its stream untyped. Passing null does nothing.
void freeStream(void *stream)
{
    if (auto *z = static_cast<z_stream *>(stream)) {
        deflateEnd(z);
        delete z;
    }
}

} // namespace

quint32 Crc32(const char *data, qint64 size, quint32 crc)
{
    uLong c = crc;
    while (size > 0) {
        // zlib's crc32 takes a uInt length, so large buffers are fed in slices of at most 1 GiB. A
        // size of 0 leaves the checksum unchanged.
        const uInt n = uInt(std::min<qint64>(size, 1 << 30));
        c = crc32(c, reinterpret_cast<const Bytef *>(data), n);
        data += n;
        size -= n;
    }
    return quint32(c);
}

quint32 Crc32Combine(quint32 crcA, quint32 crcB, qint64 lengthB)
{
    return quint32(crc32_combine(crcA, crcB, z_off_t(lengthB)));
}

QByteArray DeflatePiece(const QByteArray &raw, bool last)
{
    z_stream *z = newStream();
    if (!z)
        return {};
    QByteArray out;
    // deflateBound covers a single finishing call. The extra 16 bytes leave room for a sync
    // flush's marker bytes, and the loop below doubles the buffer if the output still fills it.
    out.resize(qsizetype(deflateBound(z, uLong(raw.size()))) + 16);
    z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    z->avail_in = uInt(raw.size());
    qsizetype used = 0;
    int rc = Z_OK;
    do {
        if (used == out.size())
            out.resize(out.size() * 2);
        z->next_out = reinterpret_cast<Bytef *>(out.data() + used);
        z->avail_out = uInt(out.size() - used);
        rc = deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = out.size() - qsizetype(z->avail_out);
    } while (rc == Z_OK && z->avail_out == 0);
    // After a sync flush that exactly filled the buffer, the next call has nothing left to do and
    // returns Z_BUF_ERROR, so that counts as success for a middle piece. The last piece must reach
    // Z_STREAM_END.
    const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR;
    freeStream(z);
    if (!ok)
        return {};
    out.truncate(used);
    return out;
}

// ---- DeflateToFile ---------------------------------------------------------------------

DeflateToFile::~DeflateToFile()
{
    // This path runs when finish() was not called. The queue is emptied before m_closing is set so
    // that run() returns at its next wake-up instead of compressing the pending chunks.
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> locked(m_lock);
            m_queue.clear();
            m_closing = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    freeStream(m_stream);
}

QString DeflateToFile::error() const
{
    const std::lock_guard<std::mutex> locked(m_lock);
    return m_error;
}

void DeflateToFile::setError(const QString &error)
{
    {
        const std::lock_guard<std::mutex> locked(m_lock);
        // The first failure's message is kept, because later errors are usually consequences of
        // it. m_failed is set each time.
        if (m_error.isEmpty())
            m_error = error;
        m_failed = true;
    }
    // This wakes a write() blocked on a full queue so that it sees m_failed and returns false.
    m_changed.notify_all();
}

bool DeflateToFile::open(const QString &path)
{
    m_path = path;
    m_file.setFileName(path);
    // NewOnly makes the open fail if the path already exists. Unbuffered lets a failed write
    // report its cause at once.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        setError(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + m_file.errorString());
        return false;
    }
    m_stream = newStream();
    if (!m_stream) {
        setError(QStringLiteral("out of memory"));
        return false;
    }
    m_out.resize(kOutBytes);
    try {
        // The thread uses this object, so it must be joined before the members go away. Both
        // finish() and the destructor join it.
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        // No thread to be had: write() compresses on the caller's thread.
    }
    return true;
}

bool DeflateToFile::write(QByteArray chunk)
{
    // m_failed is atomic, so this early check needs no lock.
    if (m_failed)
        return false;
    if (!m_thread.joinable())
        return deflateChunk(chunk, false);
    {
        std::unique_lock<std::mutex> locked(m_lock);
        // This is back-pressure. With four chunks of about 1 MiB already queued, the fifth write
        // blocks until the worker takes one. It also returns when the worker fails.
        m_changed.wait(locked, [&] { return m_queue.size() < kChunksAhead || m_failed; });
        if (m_failed)
            return false;
        m_queue.push_back(std::move(chunk));
    }
    m_changed.notify_all();
    return true;
}

void DeflateToFile::run()
{
    std::unique_lock<std::mutex> locked(m_lock);
    for (;;) {
        // Chunks still queued when m_closing is set are compressed before the thread returns.
        // finish() relies on this so that no handed-over bytes are lost.
        m_changed.wait(locked, [&] { return m_closing || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        const QByteArray chunk = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is released while compressing, so write() can queue the next chunk meanwhile.
        // The notification wakes a writer waiting for room.
        locked.unlock();
        m_changed.notify_all();
        bool ok = false;
        // deflateChunk can throw, for example when allocation fails inside Crc32 or QFile.
        try {   // nothing may leave a thread (it would end the program)
            ok = deflateChunk(chunk, false);
        } catch (...) {
            setError(QStringLiteral("out of memory"));
        }
        locked.lock();
        // After a failure, queued chunks are dropped. Writers then see m_failed and stop handing
        // bytes over.
        if (!ok) {
            m_queue.clear();
            return;
        }
    }
}

bool DeflateToFile::deflateChunk(const QByteArray &chunk, bool end)
{
    auto *z = static_cast<z_stream *>(m_stream);
    // The checksum and the raw size are taken over the uncompressed bytes, which is what the zip
    // entry's header needs.
    m_crc = Crc32(chunk.constData(), chunk.size(), m_crc);
    m_rawSize += chunk.size();
    z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData()));
    z->avail_in = uInt(chunk.size());
    do {
        z->next_out = reinterpret_cast<Bytef *>(m_out.data());
        z->avail_out = uInt(m_out.size());
        // Z_NO_FLUSH lets zlib carry input and matches across chunks. The final empty call
        // sync-flushes, ending the file on a byte boundary without a final block, so a later piece
        // can follow it in the entry.
        const int rc = deflate(z, end ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            setError(QStringLiteral("cannot compress the rows"));
            return false;
        }
        const qint64 have = qint64(m_out.size()) - z->avail_out;
        if (have > 0 && m_file.write(m_out.data(), have) != have) {
            setError(QStringLiteral("cannot write the rows (disk full?)"));
            return false;
        }
        m_packedSize += have;
    } while (z->avail_out == 0);
    return true;
}

bool DeflateToFile::finish()
{
    // The thread is joined first so that every queued chunk is compressed before the flush. The
    // flush then runs on this thread, and the worker no longer touches the stream.
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> locked(m_lock);
            m_closing = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // A failed stream is not flushed. Its file is still closed below.
    if (!m_failed && m_stream)
        deflateChunk({}, true);
    freeStream(m_stream);
    m_stream = nullptr;
    if (m_file.isOpen()) {
        m_file.close();
        // Closing can reveal a write error. It is reported only if nothing failed earlier, so the
        // first cause stays in error().
        if (m_file.error() != QFileDevice::NoError && !m_failed)
            setError(QStringLiteral("cannot write the rows: ") + m_file.errorString());
    }
    return !m_failed;
}

// ---- ZipWriter -------------------------------------------------------------------------

bool ZipWriter::fail(const QString &what)
{
    // Returns false so callers can write `return fail(...)`. Only the first message is kept.
    if (m_error.isEmpty())
        m_error = what;
    return false;
}

bool ZipWriter::open(const QString &path)
{
    m_file.setFileName(path);
    // Unbuffered: the parts go out in a few large writes, and a write that fails says why.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + m_file.errorString());
    return true;
}

bool ZipWriter::put(const QByteArray &bytes)
{
    if (m_file.write(bytes) != bytes.size())
        return fail(QStringLiteral("cannot write the workbook (disk full?)"));
    // m_offset always equals the number of bytes written so far. The next local header starts
    // there, and the central directory records it.
    m_offset += quint64(bytes.size());
    return true;
}

bool ZipWriter::writeLocalHeader(const Entry &e)
{
    // A local header with a zip64 field holds both sizes there.
    const bool zip64 = e.raw >= kMax32 || e.packed >= kMax32;
    QByteArray h;
    le32(h, 0x04034b50);
    le16(h, zip64 ? kVersionZip64 : kVersion);
    le16(h, 0);                  // flags
    le16(h, Z_DEFLATED);
    le16(h, 0);                  // time 00:00
    le16(h, kDosDate1980);
    le32(h, e.crc);
    // In zip64 form both 32-bit size fields hold 0xFFFFFFFF, and the real sizes go in the extra
    // field. The uncompressed size comes first there, as the zip64 format requires.
    le32(h, zip64 ? kMax32 : quint32(e.packed));
    le32(h, zip64 ? kMax32 : quint32(e.raw));
    le16(h, quint16(e.name.size()));
    // The extra field takes 20 bytes: a 4-byte tag and length, followed by two 8-byte sizes.
    le16(h, zip64 ? 20 : 0);
    h += e.name;
    if (zip64) {
        le16(h, 0x0001);
        le16(h, 16);
        le64(h, e.raw);
        le64(h, e.packed);
    }
    return put(h);
}

bool ZipWriter::add(const QByteArray &name, const QByteArray &data)
{
    const QByteArray packed = DeflatePiece(data, true);
    // Deflating even an empty part with Z_FINISH yields a few bytes, so an empty result can only
    // mean failure.
    if (packed.isEmpty())
        return fail(QStringLiteral("cannot compress ") + QString::fromUtf8(name));
    return addPieces(name, {Piece{packed, {}}}, data.size(), Crc32(data.constData(), data.size()));
}

bool ZipWriter::addPieces(const QByteArray &name, const std::vector<Piece> &pieces, qint64 rawSize, quint32 crc)
{
    // Once anything has failed, nothing more is written, so the archive is never completed past an
    // error.
    if (!m_error.isEmpty())
        return false;
    Entry e;
    e.name = name;
    e.crc = crc;
    e.raw = quint64(rawSize);
    e.offset = m_offset;
    // The local header comes before the data, so the compressed size is summed first. File pieces
    // are measured on disk.
    for (const Piece &p : pieces)
        e.packed += quint64(p.file.isEmpty() ? p.bytes.size() : QFileInfo(p.file).size());
    if (!writeLocalHeader(e))
        return false;
    const quint64 dataStart = m_offset;
    for (const Piece &p : pieces) {
        if (p.file.isEmpty()) {
            if (!put(p.bytes))
                return false;
            continue;
        }
        QFile in(p.file);
        if (!in.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + p.file + QStringLiteral(": ") + in.errorString());
        for (;;) {
            const QByteArray block = in.read(kCopyBytes);
            if (block.isEmpty())
                break;
            if (!put(block))
                return false;
        }
        if (in.error() != QFileDevice::NoError)
            return fail(QStringLiteral("cannot read ") + p.file + QStringLiteral(": ") + in.errorString());
    }
    // This is checked against the size declared in the header. If a piece file grew or shrank
    // between measuring and copying, the header would be wrong, so the entry is rejected.
    if (m_offset - dataStart != e.packed)
        return fail(QStringLiteral("the compressed rows changed while the workbook was written"));
    m_entries.push_back(e);
    return true;
}

bool ZipWriter::finish()
{
    if (!m_error.isEmpty()) {
        m_file.close();
        return false;
    }
    const quint64 directoryOffset = m_offset;
    QByteArray d;
    for (const Entry &e : m_entries) {
        // Each entry gets zip64 fields only for the values that overflow, in the format's order:
        // raw size, packed size, then offset. For example, an entry at offset 5 GiB with small
        // sizes gets an extra field of 8 bytes.
        const bool sizes64 = e.raw >= kMax32 || e.packed >= kMax32;
        const bool offset64 = e.offset >= kMax32;
        QByteArray extra;
        if (sizes64 || offset64) {
            QByteArray fields;
            if (sizes64) {
                le64(fields, e.raw);
                le64(fields, e.packed);
            }
            if (offset64)
                le64(fields, e.offset);
            le16(extra, 0x0001);
            le16(extra, quint16(fields.size()));
            extra += fields;
        }
        const bool zip64 = !extra.isEmpty();
        le32(d, 0x02014b50);
        // When zip64 is not needed, "made by" is 0.
        le16(d, zip64 ? kVersionZip64 : 0);   // made by: MS-DOS attributes, as Excel's own files
        le16(d, zip64 ? kVersionZip64 : kVersion);
        le16(d, 0);
        le16(d, Z_DEFLATED);
        le16(d, 0);
        le16(d, kDosDate1980);
        le32(d, e.crc);
        le32(d, sizes64 ? kMax32 : quint32(e.packed));
        le32(d, sizes64 ? kMax32 : quint32(e.raw));
        le16(d, quint16(e.name.size()));
        le16(d, quint16(extra.size()));
        le16(d, 0);                  // comment
        le16(d, 0);                  // disk
        le16(d, 0);                  // internal attributes
        le32(d, 0);                  // external attributes
        le32(d, offset64 ? kMax32 : quint32(e.offset));
        d += e.name;
        d += extra;
    }
    const quint64 directorySize = quint64(d.size());
    const quint64 count = m_entries.size();
    // 0xFFFF and 0xFFFFFFFF are the saturated values of the 16- and 32-bit end-record fields.
    // Reaching either means a zip64 end record and locator must precede the classic end record.
    if (count >= 0xFFFF || directoryOffset >= kMax32 || directorySize >= kMax32) {
        // The zip64 end record starts right after the central directory. The locator points to it
        // by this offset.
        const quint64 recordOffset = directoryOffset + directorySize;
        le32(d, 0x06064b50);
        // 44 is the sum of the fields that follow: two 2-byte versions, two 4-byte disk numbers
        // and four 8-byte values.
        le64(d, 44);                 // the record's size after this field
        le16(d, kVersionZip64);
        le16(d, kVersionZip64);
        le32(d, 0);
        le32(d, 0);
        le64(d, count);
        le64(d, count);
        le64(d, directorySize);
        le64(d, directoryOffset);
        le32(d, 0x07064b50);
        le32(d, 0);
        le64(d, recordOffset);
        le32(d, 1);
    }
    le32(d, 0x06054b50);
    le16(d, 0);
    le16(d, 0);
    // Counts and offsets are clamped to their field's maximum, which tells readers to use the
    // zip64 record. For example, 70000 entries are written here as 0xFFFF.
    le16(d, quint16(std::min<quint64>(count, 0xFFFF)));
    le16(d, quint16(std::min<quint64>(count, 0xFFFF)));
    le32(d, quint32(std::min<quint64>(directorySize, kMax32)));
    le32(d, quint32(std::min<quint64>(directoryOffset, kMax32)));
    le16(d, 0);
    // put() has already recorded the error. The file is closed either way.
    if (!put(d)) {
        m_file.close();
        return false;
    }
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot write the workbook: ") + m_file.errorString());
    return true;
}

} // namespace xlsxzip
