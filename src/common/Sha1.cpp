/*
 * Computes SHA-1 digests incrementally. update collects bytes into 64-byte blocks and feeds each
 * whole block to processBlock, which mixes it into the five state words. final appends the padding
 * and bit length through update itself, reads the state out big-endian and resets the object for
 * reuse. hash, SHA1HexBytes and SHA1Hex wrap a one-shot run; SHA1Hex hashes the text's ANSI bytes
 * from ToAnsi.
 */
#include "common/Sha1.h"

#include "common/TextUtils.h"

#include <cstring>

namespace {
// Called only with shifts of 1, 5 and 30.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}

void Sha1::reset()
{
    m_h[0] = 0x67452301u;
    m_h[1] = 0xEFCDAB89u;
    m_h[2] = 0x98BADCFEu;
    m_h[3] = 0x10325476u;
    m_h[4] = 0xC3D2E1F0u;
    m_length = 0;
    m_used = 0;
}

void Sha1::processBlock(const std::uint8_t *block)
{
    std::uint32_t w[80];
    // The 64 bytes are read as 16 big-endian words, and the other 64 schedule words are derived
    // from them.
    for (int t = 0; t < 16; ++t)
        w[t] = (std::uint32_t(block[4 * t]) << 24) | (std::uint32_t(block[4 * t + 1]) << 16)
             | (std::uint32_t(block[4 * t + 2]) << 8) | std::uint32_t(block[4 * t + 3]);
    for (int t = 16; t < 80; ++t)
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    std::uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
}

void Sha1::update(const void *data, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(data);
    m_length += size;
    // Bytes left over from an earlier call are topped up to a full block first. If this call does
    // not fill the block, they keep waiting.
    if (m_used > 0) {
        const std::size_t take = std::min(size, sizeof m_buffer - m_used);
        std::memcpy(m_buffer + m_used, p, take);
        m_used += take;
        p += take;
        size -= take;
        if (m_used < sizeof m_buffer)
            return;
        processBlock(m_buffer);
        m_used = 0;
    }
    // Whole blocks are processed straight from the input without copying. A tail shorter than 64
    // bytes is kept for the next call.
    for (; size >= 64; p += 64, size -= 64)
        processBlock(p);
    if (size > 0) {
        std::memcpy(m_buffer, p, size);
        m_used = size;
    }
}

Sha1::Digest Sha1::final()
{
    // Taken before padding, because the padding passes through update and adds to m_length.
    const std::uint64_t bitLength = m_length * 8;
    // A single 1 bit, zeros up to 56 mod 64, then the bit length big-endian.
    static const std::uint8_t pad[64] = {0x80};
    // With m_used 10, 46 pad bytes reach 56 and the 8 length bytes end the block at 64. With
    // m_used 60, 60 pad bytes reach 120 and the length ends a second block at 128.
    const std::size_t padLength = (m_used < 56) ? 56 - m_used : 120 - m_used;
    update(pad, padLength);
    std::uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = std::uint8_t(bitLength >> (56 - 8 * i));
    update(lengthBytes, 8);

    Digest digest;
    // Each state word is written most significant byte first.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = std::uint8_t(m_h[i] >> (24 - 8 * j));
    reset();
    return digest;
}

Sha1::Digest Sha1::hash(const QByteArray &bytes)
{
    Sha1 s;
    s.update(bytes);
    return s.final();
}

QString SHA1HexBytes(const QByteArray &bytes)
{
    const Sha1::Digest digest = Sha1::hash(bytes);
    // toHex gives two lowercase digits per byte, 40 in all.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size())).toHex());
}

QString SHA1Hex(const QString &ansiText)
{
    // ToAnsi turns characters the ANSI code page cannot hold into "?", so texts that differ only
    // in such characters hash alike.
    return SHA1HexBytes(ToAnsi(ansiText));
}
