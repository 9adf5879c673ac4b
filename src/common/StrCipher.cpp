#include "common/StrCipher.h"

#include "common/TextUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int kBlockSize = 16;

// Leading and trailing characters up to U+0020 (blanks and control characters) removed.
QString trimBlanks(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

// Base64's three marks and the characters that stand for them in the cipher's texts, in the
// same order; neither set holds a character of the other.
const QLatin1String kBase64Marks("/=+");
const QLatin1String kUrlSafeMarks("@!*");

// text with each character of from replaced by the character at its place in to.
QString swapMarks(const QString &text, QLatin1String from, QLatin1String to)
{
    QString t = text;
    for (qsizetype i = 0; i < from.size(); ++i)
        t.replace(from[i], to[i]);
    return t;
}

// The key buffer: the key's CP936 bytes zero-padded to a multiple of 32 bytes. It is wiped
// when it goes out of scope.
class KeyBuffer
{
public:
    explicit KeyBuffer(const QString &key) : m_bytes(ZeroPadStr(ToAnsi(key), 32)) {}
    ~KeyBuffer() { OPENSSL_cleanse(m_bytes.data(), size_t(m_bytes.size())); }
    KeyBuffer(const KeyBuffer &) = delete;
    KeyBuffer &operator=(const KeyBuffer &) = delete;
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(m_bytes.constData()); }

private:
    QByteArray m_bytes;
};

// The key size follows the key's length in characters.
const EVP_CIPHER *cipherFor(const QString &key)
{
    if (key.size() <= 16)
        return EVP_aes_128_cbc();
    if (key.size() <= 24)
        return EVP_aes_192_cbc();
    return EVP_aes_256_cbc();
}

// CBC over whole blocks, no padding of OpenSSL's own. Bytes past the last whole block are
// not processed (only a cipher text that was not made here has them). "" on failure.
QByteArray runCbc(const QByteArray &input, const QString &key, bool encrypt)
{
    const qsizetype length = input.size() - input.size() % kBlockSize;
    if (length <= 0)
        return QByteArray();
    KeyBuffer keyBuffer(key);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return QByteArray();
    const auto *iv = reinterpret_cast<const unsigned char *>(kCipherIv);
    if (EVP_CipherInit_ex(ctx.get(), cipherFor(key), nullptr, keyBuffer.data(), iv, encrypt ? 1 : 0) != 1)
        return QByteArray();
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    QByteArray out(length + kBlockSize, '\0');
    int outLength = 0, finalLength = 0;
    auto *outPtr = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(ctx.get(), outPtr, &outLength, reinterpret_cast<const unsigned char *>(input.constData()),
                         int(length)) != 1
        || EVP_CipherFinal_ex(ctx.get(), outPtr + outLength, &finalLength) != 1)
        return QByteArray();
    out.resize(outLength + finalLength);
    return out;
}

} // namespace

QString AESEncryptStr(const QString &text, const QString &key, bool utf8)
{
    const QString trimmed = trimBlanks(text);
    const QByteArray plain = ZeroPadStr(utf8 ? trimmed.toUtf8() : ToAnsi(trimmed), kBlockSize);
    const QByteArray cipher = runCbc(plain, key, true);
    return Base64ToUrlSafe(QString::fromLatin1(cipher.toBase64()));
}

QString AESDecryptStr(const QString &cipherText, const QString &key, bool utf8)
{
    const QByteArray cipher = QByteArray::fromBase64(ToAnsi(UrlSafeToBase64(cipherText)));
    const QByteArray plain = runCbc(cipher, key, false);
    return trimBlanks(utf8 ? QString::fromUtf8(plain) : FromAnsi(plain));
}

QString Base64ToUrlSafe(const QString &text)
{
    return swapMarks(text, kBase64Marks, kUrlSafeMarks);
}

QString UrlSafeToBase64(const QString &text)
{
    return swapMarks(text, kUrlSafeMarks, kBase64Marks);
}

QByteArray ZeroPadStr(const QByteArray &bytes, int n)
{
    if (n <= 0)
        return bytes;
    if (bytes.isEmpty())
        return QByteArray(n, '\0');
    const qsizetype rest = bytes.size() % n;
    return rest == 0 ? bytes : bytes + QByteArray(n - rest, '\0');
}
