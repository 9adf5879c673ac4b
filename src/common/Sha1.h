#pragma once
// SHA-1 (FIPS 180-1), our own implementation: it names the files inside iTunes backups.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

class Sha1
{
public:
    using Digest = std::array<std::uint8_t, 20>;

    Sha1() { reset(); }
    void reset();
    // Adds bytes to the message; may be called any number of times.
    void update(const void *data, std::size_t size);
    void update(const QByteArray &bytes) { update(bytes.constData(), std::size_t(bytes.size())); }
    // Pads and returns the digest; the object is reset afterwards.
    Digest final();

    static Digest hash(const QByteArray &bytes);

private:
    void processBlock(const std::uint8_t *block);

    std::uint32_t m_h[5];
    std::uint64_t m_length; // message length so far, in bytes
    std::uint8_t m_buffer[64];
    std::size_t m_used;     // bytes waiting in m_buffer
};

// 40 lowercase hex digits of the SHA-1 of the text's CP936 bytes.
QString SHA1Hex(const QString &ansiText);
// 40 lowercase hex digits of the SHA-1 of the bytes.
QString SHA1HexBytes(const QByteArray &bytes);
