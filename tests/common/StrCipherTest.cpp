/*
 * Pins AESEncryptStr and AESDecryptStr to fixed cipher texts and to round trips. The text is
 * trimmed and zero-padded to whole 16-byte blocks with ZeroPadStr. It is then enciphered with a
 * key zero-padded to the size its length selects. The Base64 result uses @, * and ! in place of /,
 * + and =. Decryption reverses each step and, on foreign input, returns empty or garbled text
 * instead of failing; Base64ToUrlSafe and UrlSafeToBase64 convert between the two alphabets.
 */
#include "common/StrCipher.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {
// The three key lengths, 16, 17 and 25 characters, select AES-128, AES-192 and AES-256 in the
// fixed cases below.
const QString kKey16 = QStringLiteral("Rpw#K8ncXzue7Lg5");
const QString kKey17 = QStringLiteral("Qa7tVx2mPk9sHn4RX");
const QString kKey25 = QStringLiteral("Qa7tVx2mPk9sHn4RXyz123456");
}

// Expected values made with `openssl enc -aes-N-cbc -nopad`, the key bytes zero-padded as
// the key-size rule says and the plain text zero-padded to whole blocks.
TEST(StrCipher, MatchesFixedCipherTexts)
{
    struct Case { const char *name; QString plain; QString key; const char *cipher; };
    const Case cases[] = {
        {"empty text is one zero block, AES-128", QString(), kKey16, "7KGxWmL3c1S31ODaGb@bjA!!"},
        {"13 bytes padded with zeros", QString::fromUtf8("Hello, 世界"), kKey16, "IWxC6YUJQBYx5INLbQWO7A!!"},
        {"17-character key is AES-192 with 7 zero bytes", QStringLiteral("{\"Resp\":\"ok\"}"), kKey17,
         "FM05WFQPpiLmMZRbf*LOxQ!!"},
        {"25-character key is AES-256 with 7 zero bytes, 16 bytes get no padding",
         QStringLiteral("abcdefghijklmnop"), kKey25, "FiHJ7timsWWKExc26Yd1jw!!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked both ways: the text must encipher to exactly this cipher text, and
        // the cipher text must decipher back to the text.
        EXPECT_EQ(AESEncryptStr(c.plain, c.key), QString::fromLatin1(c.cipher));
        EXPECT_EQ(AESDecryptStr(QString::fromLatin1(c.cipher), c.key), c.plain);
    }
}

TEST(StrCipher, RoundTripsTextsOfEveryLengthAndKeySize)
{
    const QString texts[] = {
        QStringLiteral("a"), QStringLiteral("0123456789abcde"), QStringLiteral("0123456789abcdef"),
        QStringLiteral("0123456789abcdefg"), QString::fromUtf8("<begin><tid>中文名称</tid></end>"),
        QString::fromUtf8("{\"Resp\":1,\"j_1\":\"x y\"}").repeated(20), QString::fromUtf8("inner  space\tkept"),
    };
    // Besides the three sizes, a one-character key and a 50-character key must still round-trip
    // every text.
    for (const QString &key : {kKey16, kKey17, kKey25, QStringLiteral("k"), QString(kKey25).repeated(2)}) {
        for (const QString &text : texts) {
            SCOPED_TRACE((key + QStringLiteral(" / ") + text).toStdString());
            const QString cipher = AESEncryptStr(text, key);
            EXPECT_EQ(AESDecryptStr(cipher, key), text);
            // None of the standard Base64 characters /, + or = may survive into the cipher text.
            EXPECT_FALSE(cipher.contains(QLatin1Char('/')) || cipher.contains(QLatin1Char('+'))
                         || cipher.contains(QLatin1Char('=')));
        }
    }
    const QString chinese = QString::fromUtf8("代理商名称");
    // With false as the third argument the text still round-trips when the same flag is used to
    // decipher, yet its cipher text differs from the one made with true.
    EXPECT_EQ(AESDecryptStr(AESEncryptStr(chinese, kKey16, false), kKey16, false), chinese);
    EXPECT_NE(AESEncryptStr(chinese, kKey16, false), AESEncryptStr(chinese, kKey16, true));
}

TEST(StrCipher, CipherTextUsesOnlyTheUrlSafeAlphabet)
{
    QRandomGenerator rng(42);
    for (int i = 0; i < 200; ++i) {
        QString text;
        // Lengths run from 1 to 60 characters, so shorter-than-block, whole-block and multi-block
        // texts all occur over the 200 rounds.
        const int n = 1 + int(rng.bounded(60));
        for (int j = 0; j < n; ++j)
            text += QChar(char16_t(0x21 + rng.bounded(0x5D)));
        const QString cipher = AESEncryptStr(text, kKey16);
        ASSERT_FALSE(cipher.contains(QLatin1Char('/')) || cipher.contains(QLatin1Char('+'))
                     || cipher.contains(QLatin1Char('=')))
            << cipher.toStdString();
        ASSERT_EQ(AESDecryptStr(cipher, kKey16), text);
    }
}

TEST(StrCipher, TrimsTheTextBeforeEnciphering)
{
    EXPECT_EQ(AESDecryptStr(AESEncryptStr(QStringLiteral("  padded\r\n"), kKey16), kKey16), QStringLiteral("padded"));
    // A text of only blanks trims to nothing and so enciphers exactly as the empty text does.
    EXPECT_EQ(AESEncryptStr(QStringLiteral(" \t "), kKey16), AESEncryptStr(QString(), kKey16));
}

TEST(StrCipher, ForeignCipherTextsGiveUnusableTextWithoutFailing)
{
    const QString cipher = AESEncryptStr(QStringLiteral("<begin>x</end>"), kKey16);
    // Deciphering with the wrong key yields text without the original markup, and no error is
    // reported.
    EXPECT_FALSE(AESDecryptStr(cipher, kKey17).contains(QStringLiteral("<begin>")));
    EXPECT_EQ(AESDecryptStr(QString(), kKey16), QString());
    EXPECT_EQ(AESDecryptStr(QStringLiteral("abc"), kKey16), QString()); // shorter than a block
    AESDecryptStr(QStringLiteral("%%%% not base64 ####"), kKey16); // must simply not fail
    // A whole block followed by stray bytes: the whole block still deciphers.
    QByteArray block = QByteArray::fromBase64("7KGxWmL3c1S31ODaGb/bjA==") + QByteArray("xyz");
    // 16 whole bytes plus 3 stray ones make 19 bytes; after the alphabet swap, the stray tail must
    // be dropped and only the first block deciphered.
    const QString strayTail = Base64ToUrlSafe(QString::fromLatin1(block.toBase64()));
    // That block is the empty text's cipher from the fixed cases, written in the standard
    // alphabet, so the result is empty.
    EXPECT_EQ(AESDecryptStr(strayTail, kKey16), QString());
    // The cipher of the 13-byte text from the fixed cases, with the same stray tail, still gives
    // its full text back.
    block = QByteArray::fromBase64("IWxC6YUJQBYx5INLbQWO7A==") + QByteArray("xyz");
    EXPECT_EQ(AESDecryptStr(Base64ToUrlSafe(QString::fromLatin1(block.toBase64())), kKey16),
              QString::fromUtf8("Hello, 世界"));
}

TEST(StrCipher, UrlSafeAlphabetAndZeroPadding)
{
    // Each of /, + and = maps to exactly one other character, so the two functions are inverses of
    // each other.
    EXPECT_EQ(Base64ToUrlSafe(QStringLiteral("a/b+c==")), QStringLiteral("a@b*c!!"));
    EXPECT_EQ(UrlSafeToBase64(QStringLiteral("a@b*c!!")), QStringLiteral("a/b+c=="));

    struct Case { QByteArray in; int n; QByteArray out; };
    // ZeroPadStr pads up to the next multiple of n: 3 bytes become 16, 17 become 32, and 5 become
    // 32 with n = 32. A whole multiple is left as it is, yet empty input still gets one full block
    // of n zeros.
    const Case cases[] = {
        {QByteArray(), 16, QByteArray(16, '\0')},
        {QByteArray("abc"), 16, QByteArray("abc") + QByteArray(13, '\0')},
        {QByteArray(16, 'x'), 16, QByteArray(16, 'x')},
        {QByteArray(17, 'x'), 16, QByteArray(17, 'x') + QByteArray(15, '\0')},
        {QByteArray(5, 'k'), 32, QByteArray(5, 'k') + QByteArray(27, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.size());
        EXPECT_EQ(ZeroPadStr(c.in, c.n), c.out);
    }
}
