/*
 * Tells image types from their first bytes, loads the common ones, plays GIF data in a label and
 * draws QR codes. GetImageTypeStream peeks at the header and walks the signature table.
 * LoadGraphicStream hands the sniffed type to QImageReader as a fixed format, so decoding never
 * second-guesses it. PlayGifData puts a QMovie over an in-memory buffer into a label and gives the
 * label ownership. QRCodeImage renders a libqrencode symbol into pixels.
 */
#include "common/Images.h"

#include "common/Log.h"
#include "common/SafeFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPixmap>

#include <qrencode.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// One row of the sniffing table: the first len bytes, where -1 stands for
// "either byte of alt".
struct Signature {
    // One of the ImageType values, returned when this row matches.
    int type;
    int len;
    // Only the first len entries are compared; the rest are ignored.
    std::array<int, 8> bytes;
    std::array<int, 2> alt = {-1, -1};
};

// Tested in this order; the first match wins.
constexpr Signature kSignatures[] = {
    {ImageJpeg, 2, {0xFF, 0xD8}},
    {ImagePng, 8, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},
    {ImageBitmap, 2, {0x42, 0x4D}},
    {ImageGif, 6, {0x47, 0x49, 0x46, 0x38, -1, 0x61}, {0x37, 0x39}},
    {ImageMetafile, 4, {0x01, 0x00, 0x00, 0x00}},
    {ImageMetafile, 6, {0x01, 0x00, 0x09, 0x00, 0x00, 0x03}},
    {ImageTarga, 5, {0x00, 0x00, -1, 0x00, 0x00}, {0x02, 0x10}},
    {ImagePcx, 1, {0x0A}},
    {ImageTiff, 2, {0x4D, 0x4D}},
    {ImageTiff, 2, {0x49, 0x49}},
    {ImageIcon, 8, {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x20, 0x20}},
    {ImageCursor, 8, {0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x20, 0x20}},
    {ImageIff, 4, {0x46, 0x4F, 0x52, 0x4D}},
    {ImageRiff, 4, {0x52, 0x49, 0x46, 0x46}},
};

// A -1 in bytes accepts either alt value at that position. For example, with alt {a, b}, a byte of
// a or b passes and any other byte fails.
bool matches(const Signature &sig, const std::array<unsigned char, 8> &head)
{
    for (int i = 0; i < sig.len; ++i) {
        const int want = sig.bytes[i];
        const int got = head[i];
        if (want >= 0 ? got != want : (got != sig.alt[0] && got != sig.alt[1]))
            return false;
    }
    return true;
}

// Only these four types have a Qt reader name; any other type makes LoadGraphicStream give up
// before decoding.
const char *readerFormat(int type)
{
    switch (type) {
    case ImageBitmap: return "bmp";
    case ImageJpeg: return "jpeg";
    case ImagePng: return "png";
    case ImageGif: return "gif";
    default: return nullptr;
    }
}

} // namespace

int GetImageTypeStream(QIODevice *stream)
{
    if (!stream || !stream->isOpen() || !stream->isReadable())
        return ImageUnknown;
    // peek() leaves the position alone, on sequential devices too.
    const QByteArray got = stream->peek(8);
    // The header starts zero-filled, so a stream shorter than 8 bytes is matched as if it were
    // padded with zeros.
    std::array<unsigned char, 8> head{};
    for (int i = 0; i < got.size() && i < 8; ++i)
        head[i] = static_cast<unsigned char>(got[i]);
    // Rows are tested in table order and the first full match decides, so an earlier row shadows
    // any later row that shares its leading bytes.
    for (const Signature &sig : kSignatures) {
        if (matches(sig, head))
            return sig.type;
    }
    return ImageUnknown;
}

int GetImageType(const QString &file)
{
    // Pictures come from backups: a regular file only, never a FIFO or device.
    QFile f;
    if (!OpenBackupFile(file, ReadCap::kPicture, f))
        return ImageUnknown;
    return GetImageTypeStream(&f);
}

QImage LoadGraphicStream(QIODevice *stream)
{
    const char *format = readerFormat(GetImageTypeStream(stream));
    if (!format)
        return {};
    QImageReader reader(stream, format);
    // The reader uses the sniffed format instead of guessing again. Since peek did not move the
    // stream, it starts on the same bytes that were sniffed.
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

QImage LoadGraphic(const QString &file)
{
    QFile f;
    if (!OpenBackupFile(file, ReadCap::kPicture, f))
        return {};
    return LoadGraphicStream(&f);
}

bool PlayGifData(QLabel *image, const QByteArray &gif, bool loop)
{
    if (!image)
        return false;
    // The label owns the movie and the movie owns the buffer, so deleting the movie also frees the
    // buffer and its data.
    auto *movie = new QMovie(image);
    auto *buffer = new QBuffer(movie);
    buffer->setData(gif);
    buffer->open(QIODevice::ReadOnly);
    movie->setDevice(buffer);
    movie->setFormat("gif");
    // An invalid movie is deleted together with its buffer before the label is touched, so the
    // label keeps whatever movie it had.
    if (!movie->isValid()) {
        delete movie;
        return false;
    }
    if (loop) {
        // A GIF without a loop extension plays once; start it over each time.
        QObject::connect(movie, &QMovie::finished, movie, [movie] { movie->start(); });
    } else {
        // A GIF that loops by itself is stopped once its last frame shows.
        QObject::connect(movie, &QMovie::frameChanged, movie, [movie](int frame) {
            // A movie that reports a frame count of 0 is never stopped here.
            if (movie->frameCount() > 0 && frame >= movie->frameCount() - 1)
                movie->stop();
        });
    }
    // A previous movie is freed only when the label owned it. deleteLater is used because that
    // movie may still be delivering signals.
    QMovie *old = image->movie();
    image->setMovie(movie);
    if (old && old->parent() == image)
        old->deleteLater();
    movie->start();
    return true;
}

void LoadGifRes(QLabel *image, const QString &resName, int resType, int loop)
{
    QFile res(QString::fromLatin1(kGifResourcePrefix) + resName);
    if (!image || !res.open(QIODevice::ReadOnly))
        return;
    PlayGifData(image, res.readAll(), loop == 1);
}

QImage QRCodeImage(const QString &text)
{
    constexpr int kQuietZone = 2;
    // Byte mode with automatic splitting into numeric/alphanumeric runs; the
    // kanji mode is off since the text is UTF-8, not Shift-JIS.
    QRcode *code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) {
        // errno is saved first because the logging call could change it.
        const int err = errno;
        WriteLog(LogError, QStringLiteral("[COMM][QRCode]") + QString::fromLocal8Bit(std::strerror(err)));
        code = QRcode_encodeString("QRCode text error", 0, QR_ECLEVEL_L, QR_MODE_8, 1);
        if (!code)
            return {};
    }
    // For example, a 21-module symbol gives a 25-pixel square, with the modules drawn at pixels 2
    // through 22.
    const int side = code->width + 2 * kQuietZone;
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module byte marks a dark module; the other bits are ignored.
            if (code->data[y * code->width + x] & 1)
                img.setPixel(x + kQuietZone, y + kQuietZone, qRgb(0, 0, 0));
        }
    }
    QRcode_free(code);
    return img;
}

void QRCode(QLabel *image, const QString &text)
{
    if (!image)
        return;
    // A null image from QRCodeImage shows as an empty pixmap.
    image->setPixmap(QPixmap::fromImage(QRCodeImage(text)));
}
