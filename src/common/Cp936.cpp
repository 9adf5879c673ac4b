#include "common/Cp936.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

// Runs iconv over in, calling onBad(inPos) when an input unit cannot be converted;
// onBad appends its stand-in to out and returns how many input bytes to skip.
template <typename OnBad>
QByteArray convert(const char *to, const char *from, const QByteArray &in, OnBad onBad)
{
    QByteArray out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    QByteArray chunk(4096, Qt::Uninitialized);
    while (srcLeft > 0) {
        char *dst = chunk.data();
        size_t dstLeft = static_cast<size_t>(chunk.size());
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk.constData(), chunk.size() - static_cast<qsizetype>(dstLeft));
        if (rc != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut short at the end): replace and go on.
        const size_t skip = std::min(srcLeft, static_cast<size_t>(onBad(out)));
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace

QString Cp936ToString(const QByteArray &bytes)
{
    const QByteArray utf16 = convert("UTF-16LE", "CP936", bytes, [](QByteArray &out) {
        out.append("\xFD\xFF", 2); // U+FFFD little-endian
        return 1;
    });
    return QString(reinterpret_cast<const QChar *>(utf16.constData()), utf16.size() / 2);
}

QByteArray StringToCp936(const QString &text)
{
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return convert("CP936", "UTF-16LE", utf16, [](QByteArray &out) {
        out.append('?');
        return 2; // one UTF-16 unit (a lone surrogate half counts alone)
    });
}
