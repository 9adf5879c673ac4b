#pragma once
// What the image viewer decides without a window: which file shows a picture
// message, how it is loaded upright, how big the window becomes, and how the
// picture is saved. Plain functions, any thread.

#include "messaging/chat/ChatPageSource.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// The window is this much higher than its picture area: a 26-pixel title bar, the
// 59-pixel button bar and a 1-pixel line.
inline constexpr int kImgViewChrome = 86;
// The smallest window, for a picture smaller than 400 x 400.
inline constexpr int kImgViewMinWidth = 400;
inline constexpr int kImgViewMinHeight = 486;

// The window size for a picture of that size on a work area whose right and bottom
// edges are workRight and workBottom:
//  - a picture that fits (height + chrome <= bottom, width <= right) gets its own
//    size plus the chrome, at least 400 x 486 when both sides are below 400;
//  - a wider one (height + chrome < width) is scaled to the work area's width, or,
//    when that is still too high, to its height;
//  - a taller one is scaled to the work area's height, or, when that is still too
//    wide, to its width.
// Scaled sides are rounded to the nearest integer, halves to even. A work area too
// small to hold the chrome gives the smallest window.
QSize ImgViewWindowSize(QSize picture, int workBottom, int workRight);

// The files that may show the picture of message uid in the chat with key umd5, in
// the order they are tried: the full picture ".pic", the thumbnail ".pic_thum" (both
// in the account's "Img/<umd5>/" folder of the backup), then the template folder's
// failure picture "img/failimg.png". Ids of the wrong form (uid digits, umd5 and the
// account 32 hex digits) leave only the failure picture (logged).
QStringList ImgViewCandidates(const ChatAccountContext &account, const QString &umd5, const QString &uid,
                              const QString &templateFolder);

// Loads a picture in any format Qt reads. A JPEG is turned upright by its EXIF
// orientation (all eight, the mirrored ones included); unreadable EXIF data leaves
// it as stored. A null image, with the reader's reason in *error, when it cannot be
// read.
QImage LoadUprightPicture(const QString &file, QString *error = nullptr);

struct ImgViewPicture
{
    QImage image;   // null when no candidate could be shown
    QString file;   // the candidate shown
};
// The first candidate that exists and loads; a candidate that exists but cannot be
// loaded is logged ("[MainPage1][imgView]" + the reason, level 4) and skipped.
ImgViewPicture LoadImgViewPicture(const QStringList &candidates);

// The name a picture is saved under: the chosen name with its extension (the part
// after the last "." of the file name) replaced by ".jpg", or ".jpg" added.
QString JpegSaveName(const QString &chosen);
// Writes the picture as a JPEG file (through a temporary file renamed into place).
bool SaveAsJpeg(const QImage &image, const QString &path, QString *error = nullptr);
