#include "phonedata/SmsBody.h"

QString AttributedBodyText(const QByteArray &body)
{
    // The archive (a "streamtyped" stream) names the class NSString (or NSMutableString),
    // then, after a few bytes of type codes, "+" and the string's length: one byte below
    // 0x80, or 0x81 and two bytes, or 0x82 and four bytes (little-endian); then its UTF-8 bytes.
    const auto *b = reinterpret_cast<const unsigned char *>(body.constData());
    const qsizetype n = body.size();
    qsizetype at = body.indexOf("NSString");
    const qsizetype mutableAt = body.indexOf("NSMutableString");
    if (at < 0 || (mutableAt >= 0 && mutableAt < at))
        at = mutableAt < 0 ? -1 : mutableAt + 15;
    else
        at += 8;
    if (at < 0)
        return {};
    qsizetype plus = -1;
    for (qsizetype i = at; i < n && i < at + 16; ++i) {
        if (b[i] == '+') {
            plus = i;
            break;
        }
    }
    if (plus < 0 || plus + 1 >= n)
        return {};
    qsizetype p = plus + 1;
    quint64 length = 0;
    if (b[p] < 0x80) {
        length = b[p];
        p += 1;
    } else if (b[p] == 0x81 && p + 2 < n) {
        length = quint64(b[p + 1]) | (quint64(b[p + 2]) << 8);
        p += 3;
    } else if (b[p] == 0x82 && p + 4 < n) {
        length = quint64(b[p + 1]) | (quint64(b[p + 2]) << 8) | (quint64(b[p + 3]) << 16) | (quint64(b[p + 4]) << 24);
        p += 5;
    } else {
        return {};
    }
    if (length == 0 || length > quint64(n - p))
        return {};
    return QString::fromUtf8(body.constData() + p, qsizetype(length));
}
