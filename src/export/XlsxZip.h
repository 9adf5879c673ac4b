#pragma once
// The zip container of a workbook and the deflate streams that go into it.
//
// A part is deflated in pieces that are joined afterwards: every piece but the last
// ends on a byte boundary without closing the stream (zlib's sync flush), so a sheet's
// rows can be compressed while they are written and its head (which names the last
// cell, known only at the end) compressed later and put before them. The entry's
// checksum is the pieces' checksums combined.
//
// ZipWriter writes an archive front to back into a new file; each entry's sizes and
// checksum are known before it is written (no data descriptors). Zip64 records are
// added only where a size or an offset does not fit 32 bits.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace xlsxzip {

// The level of every deflate stream of a workbook (zlib's default, as libxlsxwriter's).
inline constexpr int kLevel = -1;

// One raw deflate piece of `raw`: the stream's end when last, else a sync-flushed piece.
// Empty on failure (zlib out of memory).
QByteArray DeflatePiece(const QByteArray &raw, bool last);
// The CRC-32 of data.
quint32 Crc32(const char *data, qint64 size, quint32 crc = 0);
// The CRC-32 of a followed by b, from their own (b being lengthB bytes).
quint32 Crc32Combine(quint32 crcA, quint32 crcB, qint64 lengthB);

// Deflates the bytes it is handed into a new file, as one sync-flushed piece, on a
// thread of its own so that the caller's thread only makes the bytes (it compresses on
// the caller's thread instead when no thread can be started). The calls are made from
// one thread at a time.
class DeflateToFile
{
public:
    DeflateToFile() = default;
    ~DeflateToFile();
    DeflateToFile(const DeflateToFile &) = delete;
    DeflateToFile &operator=(const DeflateToFile &) = delete;

    // Creates the file (never an existing name). False with error().
    bool open(const QString &path);
    // Hands bytes over; waits while a few chunks are still waiting. False once anything
    // failed.
    bool write(QByteArray chunk);
    // Ends the piece and closes the file. False with error().
    bool finish();

    QString error() const;
    QString path() const { return m_path; }
    // After finish(): the bytes handed over, their CRC-32 and the file's size.
    qint64 rawSize() const { return m_rawSize; }
    quint32 crc() const { return m_crc; }
    qint64 packedSize() const { return m_packedSize; }

private:
    void run();
    bool deflateChunk(const QByteArray &chunk, bool end);
    void setError(const QString &error);

    QString m_path;
    QFile m_file;
    void *m_stream = nullptr;   // z_stream, owned
    std::vector<char> m_out;
    qint64 m_rawSize = 0;
    quint32 m_crc = 0;
    qint64 m_packedSize = 0;

    std::thread m_thread;       // empty: compressing on the caller's thread
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    bool m_closing = false;
    std::atomic<bool> m_failed {false};
    QString m_error;            // guarded by m_lock
};

// An archive written front to back into a new file.
class ZipWriter
{
public:
    // Creates the file (never an existing name). False with error().
    bool open(const QString &path);
    // One entry of bytes in memory, deflated here.
    bool add(const QByteArray &name, const QByteArray &data);
    // One entry of deflate pieces, in order: a piece in memory, or the whole of a file
    // (a DeflateToFile's). rawSize and crc are the whole entry's, uncompressed.
    struct Piece
    {
        QByteArray bytes;
        QString file;
    };
    bool addPieces(const QByteArray &name, const std::vector<Piece> &pieces, qint64 rawSize, quint32 crc);
    // Writes the central directory and closes the file. False with error().
    bool finish();
    QString error() const { return m_error; }

private:
    struct Entry
    {
        QByteArray name;
        quint32 crc = 0;
        quint64 packed = 0;
        quint64 raw = 0;
        quint64 offset = 0;
    };
    bool writeLocalHeader(const Entry &e);
    bool put(const QByteArray &bytes);
    bool fail(const QString &what);

    QFile m_file;
    quint64 m_offset = 0;
    std::vector<Entry> m_entries;
    QString m_error;
};

} // namespace xlsxzip
