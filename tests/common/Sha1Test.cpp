/*
 * Checks the SHA-1 helpers against fixed digests and against QCryptographicHash. SHA1HexBytes
 * hashes a byte array in one call, and SHA1Hex hashes a QString's code-page bytes. A Sha1 object
 * takes data over any number of update calls, and final then returns the 20-byte digest. Chunk
 * sizes and message lengths sit around the 64-byte block, so both buffering across block edges and
 * padding at them are exercised.
 */
#include "common/Sha1.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <gtest/gtest.h>

TEST(Sha1, StandardVectors)
{
    struct Case { const char *name; QByteArray message; const char *digest; };
    const Case cases[] = {
        {"empty", QByteArray(), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", QByteArray("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448 bits", QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"one million a", QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SHA1HexBytes(c.message), QString::fromLatin1(c.digest));
    }
    // A null QString gives the same digest as the empty message above, so SHA1Hex hashes no bytes
    // for it.
    EXPECT_EQ(SHA1Hex(QString()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

TEST(Sha1, MatchesQtOnOneMegabyteFedInUnevenPieces)
{
    QByteArray data(1 << 20, '\0');
    // A fixed seed makes the megabyte, and so any failure, the same on every run.
    QRandomGenerator rng(7);
    for (char &c : data)
        c = char(rng.bounded(256));
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();

    EXPECT_EQ(SHA1HexBytes(data), QString::fromLatin1(expected));
    // Piece sizes sit around the 64-byte block: 1 byte forces buffering on every call, 55, 63, 64
    // and 65 leave the buffer just short of, at or past a block edge, and 4099 spans many blocks,
    // e.g. 1048576 bytes are fed as 255 pieces of 4099 and a last one of 3331.
    for (std::size_t piece : {std::size_t(1), std::size_t(55), std::size_t(63), std::size_t(64), std::size_t(65), std::size_t(4099)}) {
        SCOPED_TRACE(piece);
        Sha1 sha;
        // std::min clamps the last piece to what is left, so no read goes past the end of the
        // data.
        for (std::size_t at = 0; at < std::size_t(data.size()); at += piece)
            sha.update(data.constData() + at, std::min(piece, std::size_t(data.size()) - at));
        const Sha1::Digest d = sha.final();
        // The raw 20-byte digest from final is turned to hex here, so the streaming path is
        // checked without going through the hex helper.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(d.data()), 20).toHex(), expected);
    }
}

TEST(Sha1, PaddingBoundaryLengthsMatchQt)
{
    // 55 bytes are the most that fit in one block together with the 0x80 byte and the 8-byte
    // length (55 + 1 + 8 = 64); 56 pushes the padding into a second block, and 119 and 120 repeat
    // that edge one block later.
    for (int n : {55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        SCOPED_TRACE(n);
        const QByteArray data(n, 'q');
        EXPECT_EQ(SHA1HexBytes(data), QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()));
    }
}

TEST(Sha1, HexOfTextHashesItsAnsiBytes)
{
    // The phone's own file ids.
    EXPECT_EQ(SHA1Hex(QStringLiteral("HomeDomain-Library/SMS/sms.db")), QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    EXPECT_EQ(SHA1Hex(QStringLiteral("AppDomainGroup-group.com.apple.notes-NoteStore.sqlite")),
              QStringLiteral("4f98687d8ab0d6d1a371110e6b7300f6e465bef2"));
    // The text is hashed as its code page 936 bytes, which for this character are D6 D0, not as
    // its UTF-8 bytes.
    EXPECT_EQ(SHA1Hex(QString::fromUtf8("中")), SHA1HexBytes(QByteArray("\xD6\xD0")));
}
