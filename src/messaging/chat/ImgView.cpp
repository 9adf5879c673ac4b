/*
 * Picks, sizes, loads and saves the picture shown by the image viewer. ImgViewCandidates lists the
 * files to try, and LoadImgViewPicture takes the first regular file among them that decodes, using
 * LoadUprightPicture. ImgViewWindowSize turns the picture's size and the work area into a window
 * size. JpegSaveName and SaveAsJpeg write the picture out as a JPEG.
 */
#include "messaging/chat/ImgView.h"

#include "common/Images.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "data/BackupNaming.h"
#include "messaging/accounts/Accounts.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <cmath>

namespace {

// Nearest integer, halves to even (the default rounding mode).
int roundEven(double v)
{
    // nearbyint follows the current rounding mode, so 2.5 becomes 2 and 3.5 becomes 4 under the
    // default mode.
    return int(std::nearbyint(v));
}

} // namespace

QSize ImgViewWindowSize(QSize picture, int workBottom, int workRight)
{
    const double W = picture.width(), H = picture.height();
    const double B = workBottom, R = workRight;
    // Zero or negative sizes, or a work area no taller than the chrome, would make the scaling
    // divisions meaningless, so they get the smallest window.
    if (W < 1 || H < 1 || B <= kImgViewChrome || R < 1)
        return {kImgViewMinWidth, kImgViewMinHeight};
    if (H + kImgViewChrome <= B && W <= R) {
        if (H < 400 && W < 400)
            return {kImgViewMinWidth, kImgViewMinHeight};
        return {int(W), int(H) + kImgViewChrome};
    }
    const double areaHeight = B - kImgViewChrome;
    // For example, a 3000x1000 picture on a work area with bottom 1040 and right 1920 is wide. h =
    // round(1000/(3000/1920)) = 640, and 640+86 fits, giving 1920x726.
    if (H + kImgViewChrome < W) {   // wide
        const int h = roundEven(H / (W / R));
        if (h + kImgViewChrome > B)
            return {roundEven(W / (H / areaHeight)), int(B)};
        return {int(R), h + kImgViewChrome};
    }
    // For example, 1000x3000 with the same area: areaHeight = 954, w = round(1000/(3000/954)) =
    // 318, which is within 1920, giving 318x1040.
    const int w = roundEven(W / (H / areaHeight));   // tall
    if (w > R)
        return {int(R), roundEven(H / (W / R)) + kImgViewChrome};
    return {w, int(B)};
}

QStringList ImgViewCandidates(const ChatAccountContext &account, const QString &umd5, const QString &uid,
                              const QString &templateFolder)
{
    QStringList out;
    // The ids become folder and file names, so they are checked before any path is built.
    if (IsSafePiece(uid, PieceForm::Digits) && IsSafePiece(umd5, PieceForm::Hex32)
        && IsSafePiece(account.wuid, PieceForm::Hex32)) {
        const QString base = QStringLiteral("Documents/") + account.wuid + QStringLiteral("/Img/") + umd5
            + QLatin1Char('/') + uid;
        for (const char *ext : {".pic", ".pic_thum"}) {
            const QString path = BackupFilePath(account.backpath, kMessagingDomain, base + QLatin1String(ext),
                                                account.manifestMode);
            // A file the manifest does not list gives "" and is left out rather than tried.
            if (!path.isEmpty())
                out << path;
        }
    } else {
        WriteLog(LogWarning, QStringLiteral("[MainPage1][imgView]refused ids: ") + uid.left(40) + QLatin1Char('|')
                                 + umd5.left(40));
    }
    // The failure picture is appended in every case, so the list never ends empty.
    out << templateFolder + QStringLiteral("img/failimg.png");
    return out;
}

QImage LoadUprightPicture(const QString &file, QString *error)
{
    QImageReader reader(file);
    // Backup pictures end in ".pic", so the format is read from the content rather than the name.
    reader.setDecideFormatFromContent(true);
    // Only JPEG photos are turned by their EXIF orientation.
    reader.setAutoTransform(GetImageType(file) == ImageJpeg);
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = reader.errorString();
    return image;
}

ImgViewPicture LoadImgViewPicture(const QStringList &candidates)
{
    for (const QString &file : candidates) {
        // Only a regular file, reached by no link that leaves its folder.
        if (!CheckBackupFile(file, ReadCap::kPicture))
            continue;
        QString error;
        QImage image = LoadUprightPicture(file, &error);
        if (!image.isNull())
            return {image, file};
        WriteLog(LogWarning, QStringLiteral("[MainPage1][imgView]") + error + QStringLiteral(": ") + file);
    }
    return {};
}

QString JpegSaveName(const QString &chosen)
{
    const int slash = chosen.lastIndexOf(QLatin1Char('/'));
    const int dot = chosen.lastIndexOf(QLatin1Char('.'));
    // dot > slash limits the replacement to the file name: "a.b/c" gives "a.b/c.jpg", and
    // "x/p.png" gives "x/p.jpg".
    return (dot > slash ? chosen.left(dot) : chosen) + QStringLiteral(".jpg");
}

bool SaveAsJpeg(const QImage &image, const QString &path, QString *error)
{
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("no picture");
        return false;
    }
    // JPEG has no transparency: transparent parts become white, not black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The painter is scoped so that it ends before the image is saved.
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any existing file as it was.
    if (!out.open(QIODevice::WriteOnly) || !flat.save(&out, "JPEG", 95) || !out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}
