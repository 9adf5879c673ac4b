/*
 * Reads a PCM WAV into WavAudio. ReadWav checks the file and the size cap, then ParseWav walks the
 * RIFF chunks after the 12-byte header. It takes the format from the "fmt " chunk and the samples
 * from the first "data" chunk after it. Fields are little-endian and read with u16At and u32At.
 * Every failure returns false and, when error is non-null, a short reason through fail().
 */
#include "common/WavFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The caller must ensure four bytes exist at the given offset; ParseWav checks this before each
// read.
quint32 u32At(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 u16At(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

bool fail(QString *error, const char *why)
{
    if (error)
        *error = QLatin1String(why);
    return false;
}

} // namespace

bool ParseWav(const QByteArray &bytes, WavAudio *out, QString *error)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return fail(error, "not a RIFF/WAVE file");
    WavAudio wav;
    bool haveFormat = false;
    qsizetype pos = 12;
    // Only a complete 8-byte chunk header is read; trailing bytes shorter than that end the walk.
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const qint64 size = u32At(bytes, pos + 4);
        const qsizetype body = pos + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                return fail(error, "format chunk too short");
            if (u16At(bytes, body) != 1)
                return fail(error, "not PCM samples");
            // Offsets within the format chunk: tag at 0, channels at 2, rate at 4, bits per sample
            // at 14.
            wav.channels = u16At(bytes, body + 2);
            wav.sampleRate = int(u32At(bytes, body + 4));
            wav.bitsPerSample = u16At(bytes, body + 14);
            if (wav.channels < 1 || wav.channels > 2)
                return fail(error, "only mono and stereo are played");
            if (wav.bitsPerSample != 8 && wav.bitsPerSample != 16)
                return fail(error, "only 8- and 16-bit samples are played");
            if (wav.sampleRate < 1000 || wav.sampleRate > 384000)
                return fail(error, "sample rate out of range");
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return fail(error, "data before format");
            // A data size larger than the bytes present is trimmed to what exists, then cut to
            // whole frames: with bytesPerFrame() 4 and 1001 bytes left, 1000 are kept.
            const qint64 available = std::min<qint64>(size, bytes.size() - body);
            wav.pcm = bytes.mid(body, qsizetype(available - available % wav.bytesPerFrame()));
            *out = wav;
            return true;
        }
        // A chunk of size 7 at position 12 puts the next one at 12 + 8 + 7 + 1 = 28. A size past
        // the end ends the loop.
        pos = body + qsizetype(size) + (size & 1); // chunks are padded to even sizes
    }
    return fail(error, haveFormat ? "no data chunk" : "no format chunk");
}

bool ReadWav(const QString &path, WavAudio *out, QString *error)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(error, "no such file");
    if (info.size() > kMaxWavBytes)
        return fail(error, "file too large");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(error, "cannot be opened");
    // The read is capped too, so a file that grew after the size check still yields at most
    // kMaxWavBytes.
    return ParseWav(f.read(kMaxWavBytes), out, error);
}
