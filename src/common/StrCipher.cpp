// Stub bodies: filled in by the next commits.
#include "common/StrCipher.h"

QString AESEncryptStr(const QString &text, const QString &key, bool utf8) { return {}; }
QString AESDecryptStr(const QString &cipherText, const QString &key, bool utf8) { return {}; }
QString Base64ToUrlSafe(const QString &text) { return {}; }
QString UrlSafeToBase64(const QString &text) { return {}; }
QByteArray ZeroPadStr(const QByteArray &bytes, int n) { return {}; }
