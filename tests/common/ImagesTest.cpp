/*
 * Tests the image helpers against inputs built in memory. GetImageTypeStream tells a type from a
 * stream's leading bytes and leaves the stream where it found it. LoadGraphic decodes files by
 * content rather than by name, QRCodeImage and QRCode draw codes, and PlayGifData and LoadGifRes
 * attach animations to labels. The helpers below build the fixtures: encoded renders a small image
 * in a given format, twoFrameGif builds a tiny animation, and writeFile puts bytes on disk so
 * loading goes through real files.
 */
#include "common/Images.h"
#include "common/Log.h"
#include "support/TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Turns hex text into bytes, so each signature in the tables can be spelled out compactly.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// One row of the sniffing table: a label shown by SCOPED_TRACE, the whole content of the stream,
// and the type GetImageTypeStream must report for it.
struct SniffCase {
    const char *name;
    QByteArray head;
    int type;
};

// A 1x1 GIF of two frames (20 ms each); with infiniteLoop it carries the
// NETSCAPE2.0 extension asking to repeat forever, without it plays once.
QByteArray twoFrameGif(bool infiniteLoop)
{
    QByteArray gif = hex("474946383961" "0100" "0100" "80" "00" "00" "000000" "FFFFFF");
    if (infiniteLoop)
        gif += hex("21FF0B") + QByteArray("NETSCAPE2.0") + hex("03010000" "00");
    const QByteArray frameHead = hex("21F904" "00" "0200" "00" "00") + hex("2C" "0000" "0000" "0100" "0100" "00");
    gif += frameHead + hex("02" "02" "4401" "00"); // pixel of colour 0
    gif += frameHead + hex("02" "02" "4C01" "00"); // pixel of colour 1
    gif += hex("3B");
    return gif;
}

// Runs a local event loop for ms milliseconds, so QMovie's frame timers fire while the test waits;
// a plain sleep would deliver no timer events.
void spinEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Writes data to dir/name and returns the path. The open and write results are not checked, so a
// failed write only shows up as a file that does not load.
QString writeFile(const QString &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// Encodes a 7x5 red image with Qt's writer for format; the loading test later compares the decoded
// size against these 7x5 pixels.
QByteArray encoded(const char *format)
{
    QImage img(7, 5, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return data;
}

} // namespace

TEST(ImageSniffing, TellsTypeFromFirstEightBytesInTableOrder)
{
    // Each head is the entire stream, so rows shorter than eight bytes check short input. The
    // cut-short PNG signature shows that a partial match is not enough.
    const SniffCase cases[] = {
        {"jpeg", hex("FFD8FFE0"), ImageJpeg},
        {"png", hex("89504E470D0A1A0A"), ImagePng},
        {"png signature cut short", hex("89504E470D0A1A"), ImageUnknown},
        {"bitmap of two bytes", hex("424D"), ImageBitmap},
        {"gif87a", QByteArray("GIF87a"), ImageGif},
        {"gif89a", QByteArray("GIF89a"), ImageGif},
        {"gif with other version digit", QByteArray("GIF88a"), ImageUnknown},
        {"gif89 without a", QByteArray("GIF89b"), ImageUnknown},
        {"emf", hex("01000000"), ImageMetafile},
        {"wmf", hex("010009000003"), ImageMetafile},
        {"targa uncompressed", hex("0000020000"), ImageTarga},
        {"targa rle", hex("0000100000"), ImageTarga},
        {"targa other kind", hex("0000030000"), ImageUnknown},
        {"pcx", hex("0A05"), ImagePcx},
        {"tiff big endian", QByteArray("MM\x00*"), ImageTiff},
        {"tiff little endian", QByteArray("II*\x00"), ImageTiff},
        {"icon", hex("0000010001002020"), ImageIcon},
        {"cursor", hex("0000020001002020"), ImageCursor},
        {"icon of another size", hex("0000010001001010"), ImageUnknown},
        {"iff", QByteArray("FORM"), ImageIff},
        {"riff", QByteArray("RIFF\x10\x00\x00\x00WEBP"), ImageRiff},
        {"empty", QByteArray(), ImageUnknown},
        {"text", QByteArray("hello"), ImageUnknown},
    };
    for (const SniffCase &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray data = c.head;
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        EXPECT_EQ(GetImageTypeStream(&buf), c.type);
        // The position must be back at 0 after sniffing, so a caller can go on to decode from the
        // same device.
        EXPECT_EQ(buf.pos(), 0);
    }
}

TEST(ImageSniffing, ReadsFromCurrentPositionAndLeavesItThere)
{
    QByteArray data = QByteArray("xyz") + hex("424D");
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    // Sniffing starts at the current position 3, where the bitmap bytes begin, and the position is
    // restored to 3 rather than to the start.
    buf.seek(3);
    EXPECT_EQ(GetImageTypeStream(&buf), ImageBitmap);
    EXPECT_EQ(buf.pos(), 3);
    // A null device and a file that cannot be opened both yield ImageUnknown rather than failing.
    EXPECT_EQ(GetImageTypeStream(nullptr), ImageUnknown);
    EXPECT_EQ(GetImageType(QStringLiteral("/nonexistent/picture.jpg")), ImageUnknown);
}

TEST(ImageLoading, LoadsByContentAndRefusesWhatItCannotShow)
{
    const QString dir = testenv::makeTempDir();
    QByteArray png = encoded("PNG");
    struct Case {
        const char *name;
        QString file;
        bool loads;
    } cases[] = {
        {"png", writeFile(dir, "a.png", png), true},
        {"jpeg under a png name", writeFile(dir, "b.png", encoded("JPEG")), true},
        {"bitmap", writeFile(dir, "c.bmp", encoded("BMP")), true},
        {"gif", writeFile(dir, "d.gif", twoFrameGif(false)), true},
        {"gif of unknown version", writeFile(dir, "e.gif", twoFrameGif(false).replace(4, 1, "0")), false},
        {"truncated png", writeFile(dir, "f.png", png.left(png.size() / 2)), false},
        {"metafile", writeFile(dir, "g.emf", hex("0100000058000000")), false},
        {"missing", dir + "/none.png", false},
    };
    // Only content decides: a JPEG saved under b.png loads, while a truncated PNG, a metafile, a
    // GIF with a rewritten version byte and a missing file all give a null image.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage img = LoadGraphic(c.file);
        EXPECT_EQ(!img.isNull(), c.loads);
    }
    // a.png holds the image from encoded, so a 7x5 result shows the pixels really came from that
    // file.
    EXPECT_EQ(LoadGraphic(dir + "/a.png").size(), QSize(7, 5));
}

TEST(QRCodeImage, DrawsOnePixelPerModuleWithTwoModuleQuietZone)
{
    const QImage img = QRCodeImage(QStringLiteral("hello"));
    // Version 1 is 21 modules a side, and a two-module quiet zone on every side adds 4, giving
    // 25x25 pixels at one pixel per module.
    ASSERT_EQ(img.size(), QSize(21 + 4, 21 + 4)); // version 1 is 21 modules
    // Pixels 0 and 1 fall inside the quiet zone, so both are white.
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 255));
    // The top-left finder pattern: dark border, light ring, dark centre.
    EXPECT_EQ(img.pixel(2, 2), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(3, 3), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(5, 5), qRgb(0, 0, 0));
    // The last pixel, (24,24), lies in the quiet zone at the bottom-right corner.
    EXPECT_EQ(img.pixel(24, 24), qRgb(255, 255, 255));
    // Longer texts need larger versions.
    EXPECT_GT(QRCodeImage(QString(200, QLatin1Char('x'))).width(), img.width());
}

TEST(QRCodeImage, TextTooLongForAnyVersionDrawsTheErrorTextAndLogs)
{
    QStringList lines;
    SetLogSink([&](int level, const QString &text) { if (level == LogError) lines << text; });
    // No version can hold text this long, so the result must be the code drawn for the fixed error
    // text, plus exactly one logged error line.
    const QImage img = QRCodeImage(QString(5000, QChar(0x4E2D)));
    SetLogSink(nullptr);
    EXPECT_EQ(img, QRCodeImage(QStringLiteral("QRCode text error")));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[COMM][QRCode]")));

    QLabel label;
    // QRCode puts the same image on the label as a pixmap, so its size matches QRCodeImage for the
    // same text.
    QRCode(&label, QStringLiteral("abc"));
    EXPECT_EQ(label.pixmap().size(), QRCodeImage(QStringLiteral("abc")).size());
}

TEST(GifPlayback, LoopFlagOverridesTheFilesOwnLoopSetting)
{
    QLabel repeats;
    // The loop flag wins over the file: a file without the repeat extension is told to repeat,
    // while the one with it (next label) is told to play once.
    ASSERT_TRUE(PlayGifData(&repeats, twoFrameGif(false), true));
    QLabel once;
    ASSERT_TRUE(PlayGifData(&once, twoFrameGif(true), false));
    spinEvents(400); // 20 ms frames: both files have ended many times over
    ASSERT_NE(repeats.movie(), nullptr);
    EXPECT_EQ(repeats.movie()->state(), QMovie::Running);
    ASSERT_NE(once.movie(), nullptr);
    EXPECT_EQ(once.movie()->state(), QMovie::NotRunning);
    // A movie played once stops on its last frame, and with two frames that is frame 1.
    EXPECT_EQ(once.movie()->currentFrameNumber(), 1);
}

TEST(GifPlayback, BadDataOrMissingResourceLeavesLabelAlone)
{
    QLabel label;
    // Data that is not a GIF makes PlayGifData return false and sets no movie on the label.
    EXPECT_FALSE(PlayGifData(&label, QByteArray("not a gif"), true));
    EXPECT_EQ(label.movie(), nullptr);
    // An unknown resource name leaves the label without a movie; the null-label call below only
    // has to return.
    LoadGifRes(&label, QStringLiteral("GIF_NO_SUCH_RESOURCE"), 10, 1);
    EXPECT_EQ(label.movie(), nullptr);
    LoadGifRes(nullptr, QStringLiteral("GIF_GEAR_2"), 10, 1);
}
