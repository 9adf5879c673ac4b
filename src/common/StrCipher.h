#pragma once
// String cipher: a text -> short printable cipher text and back. AES in CBC mode (OpenSSL
// EVP) with a fixed 16-byte initialisation vector, the plain text zero-padded to whole
// blocks by ZeroPadStr (no PKCS padding), and Base64 output with "/", "=", "+" written as
// "@", "!", "*" so it travels in URL queries and JSON values unescaped.
//
// The key is always the caller's: this module holds no key. Key bytes are the key's CP936
// bytes zero-padded to a multiple of 32; the key size follows the key's length in
// characters: up to 16 -> AES-128, 17..24 -> AES-192, more -> AES-256 (leading bytes used).
//
// No error is reported: a cipher text made with another key deciphers to an unusable text,
// which callers recognise by the tags or keys they expect in it. Stateless, any thread.

#include <QByteArray>
#include <QString>

// The fixed initialisation vector (not secret; the same for both directions).
inline constexpr char kCipherIv[] = "Wm3pZr8uLc1dNe6T";

// Trims the text, takes its UTF-8 (utf8) or CP936 bytes, pads them with ZeroPadStr to a
// multiple of 16 and enciphers; the result is URL-safe Base64.
QString AESEncryptStr(const QString &text, const QString &key, bool utf8 = true);
// Reverses AESEncryptStr; the result is trimmed, which also drops the padding's zeros.
QString AESDecryptStr(const QString &cipherText, const QString &key, bool utf8 = true);

// "/" -> "@", "=" -> "!", "+" -> "*".
QString Base64ToUrlSafe(const QString &text);
// "@" -> "/", "!" -> "=", "*" -> "+".
QString UrlSafeToBase64(const QString &text);
// Appends zero bytes up to the next multiple of n (n > 0); a multiple of n is left as it is;
// an empty input becomes n zero bytes.
QByteArray ZeroPadStr(const QByteArray &bytes, int n);
