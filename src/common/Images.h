#pragma once
// Image sniffing and loading, animated GIFs from the program's resources, QR codes.
// GetImageType*/LoadGraphic* are plain functions (any thread); LoadGifRes and QRCode
// fill widgets and run on the user-interface thread.

#include <QImage>
#include <QString>

class QIODevice;
class QLabel;

// Image types told by the first 8 bytes of a file (GetImageTypeStream).
enum ImageType {
    ImageUnknown = 0,
    ImageBitmap = 1,   // "BM"
    ImageJpeg = 2,     // FF D8
    ImagePng = 3,      // 89 "PNG" 0D 0A 1A 0A
    ImageGif = 4,      // "GIF87a" / "GIF89a"
    ImageMetafile = 5, // EMF / WMF
    ImageTarga = 6,    // 00 00 02|10 00 00
    ImagePcx = 7,      // 0A
    ImageTiff = 8,     // "MM" / "II"
    ImageIcon = 9,     // one 32x32 icon
    ImageCursor = 10,  // one 32x32 cursor
    ImageIff = 11,     // "FORM"
    ImageRiff = 12,    // "RIFF"
};

// The type of the stream's next 8 bytes (missing bytes read as 0). The stream's
// position is left where it was. A null or closed stream gives ImageUnknown.
int GetImageTypeStream(QIODevice *stream);
// GetImageTypeStream on the file; ImageUnknown when it cannot be opened.
int GetImageType(const QString &file);

// Loads a bitmap, JPEG, PNG or GIF (its first frame) from the stream's current
// position. Returns a null image for other types (metafiles included: Qt has no
// reader for them) and when decoding fails.
QImage LoadGraphicStream(QIODevice *stream);
QImage LoadGraphic(const QString &file);

// Qt resources have no types; a resource name is looked up under this prefix.
inline constexpr char kGifResourcePrefix[] = ":/res/";

// Plays the GIF resource kGifResourcePrefix + resName in the label (the label owns
// the movie). loop 1 repeats the animation forever, any other value plays it once
// and stops on its last frame. resType is accepted for the callers' sake and not
// used. Every error (missing resource, bad data, null label) is ignored.
void LoadGifRes(QLabel *image, const QString &resName, int resType, int loop);
// The part of LoadGifRes after the resource was read; returns false when the data
// is not a playable GIF (the label is then left as it was).
bool PlayGifData(QLabel *image, const QByteArray &gif, bool loop);

// The QR code of text, one pixel per module with a 2-module quiet zone, black on
// white. A text the encoder refuses gives the code of "QRCode text error" (logged).
QImage QRCodeImage(const QString &text);
// QRCodeImage(text) shown in the label.
void QRCode(QLabel *image, const QString &text);
