// The image viewer: the window-size rule, pictures turned upright by their EXIF
// orientation, the file chosen for a message, rotation, and saving as JPEG.

#include "messaging/chat/ImgView.h"
#include "messaging/chat/ImgViewForm.h"

#include "common/Images.h"
#include "common/PageBridge.h"
#include "data/BackupNaming.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/MediaFixture.h"
#include "messaging/accounts/Accounts.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// ---- Window size ---------------------------------------------------------------------------

struct SizeCase {
    // Each case gives the picture's size, the work area's bottom and right edges passed to
    // ImgViewWindowSize, and the window size expected; the name only labels a failing case.
    const char *name;
    QSize picture;
    int bottom, right;
    QSize window;
};

TEST(ImgViewWindowSize, FollowsTheSizingRule)
{
    // The expected sizes follow a fixed 86-pixel addition to the picture's height and a floor of
    // 400 x 400 for the picture area. For example, 300 x 200 gives 400 x 486. For 4000 x 1000, the
    // width is set to 1920, so the height is 1000 * 1920 / 4000 = 480, plus 86, giving 566. For
    // 4000 x 2000, fitting the width would give 1046, more than 1040, so the height is set to 954
    // and the width becomes 1908. For 5 x 1908, the height 954 makes the width 2.5, which rounds
    // to 2; 7 gives 3.5, which rounds to 4. A bottom of 80 leaves no room for the 86 pixels, yet
    // the result stays at the minimum.
    const SizeCase cases[] = {
        {"both sides below 400: the smallest window", {300, 200}, 1040, 1920, {400, 486}},
        {"one side of 400 or more keeps the picture's size", {300, 500}, 1040, 1920, {300, 586}},
        {"a picture that just fits", {1920, 954}, 1040, 1920, {1920, 1040}},
        {"wide: scaled to the work area's width", {4000, 1000}, 1040, 1920, {1920, 566}},
        {"wide but still too high: scaled to the height", {4000, 2000}, 1040, 1920, {1908, 1040}},
        {"tall: scaled to the work area's height", {1000, 3000}, 1040, 1920, {318, 1040}},
        {"tall but then too wide: scaled to the width", {1000, 1000}, 1040, 800, {800, 886}},
        {"a half rounds down to even", {5, 1908}, 1040, 1920, {2, 1040}},
        {"a half rounds up to even", {7, 1908}, 1040, 1920, {4, 1040}},
        {"no room for the window's bars", {300, 200}, 80, 1920, {400, 486}},
    };
    // Every case is checked even after a failure; SCOPED_TRACE adds the case's name to each
    // failure message.
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImgViewWindowSize(c.picture, c.bottom, c.right), c.window);
    }
}

// ---- EXIF orientation ------------------------------------------------------------------------

// The upright picture: 40 x 20, four coloured quarters.
const QColor kTopLeft(220, 30, 30), kTopRight(30, 200, 40), kBottomLeft(30, 40, 220), kBottomRight(240, 220, 30);

// The quarters are 20 x 10 each. The test points (5,3), (34,3), (5,16) and (34,16) each lie at
// least three pixels inside their quarter, away from the edges where JPEG blurs colours together.
QImage uprightPicture()
{
    QImage p(40, 20, QImage::Format_RGB32);
    QPainter g(&p);
    g.fillRect(0, 0, 20, 10, kTopLeft);
    g.fillRect(20, 0, 20, 10, kTopRight);
    g.fillRect(0, 10, 20, 10, kBottomLeft);
    g.fillRect(20, 10, 20, 10, kBottomRight);
    return p;
}

// The picture as a camera stores it when it writes orientation o: shown through the
// orientation's transform, it gives `upright` back.
QImage storedFor(const QImage &upright, int o)
{
    // Orientations 5 to 8 swap the axes, so for the 40 x 20 picture the stored image is 20 x 40.
    const int w = upright.width(), h = upright.height();
    const bool swapped = o >= 5 && o <= 8;
    QImage s(swapped ? h : w, swapped ? w : h, QImage::Format_RGB32);
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
            QPoint from(x, y);
            // Each case maps a stored pixel (x,y) back to the upright pixel shown there. For
            // example, with o = 6 the stored pixel (0,0) takes upright (39,0), the top-right
            // corner, which a clockwise quarter turn puts back in place. Orientation 1 and any
            // other value leave the picture as it is.
            switch (o) {
            case 2: from = {w - 1 - x, y}; break;
            case 3: from = {w - 1 - x, h - 1 - y}; break;
            case 4: from = {x, h - 1 - y}; break;
            case 5: from = {y, x}; break;
            case 6: from = {w - 1 - y, x}; break;
            case 7: from = {w - 1 - y, h - 1 - x}; break;
            case 8: from = {y, h - 1 - x}; break;
            default: break;
            }
            s.setPixel(x, y, upright.pixel(from));
        }
    }
    return s;
}

// JPEG is lossy, so a colour counts as a match when each channel is within 40 of the expected one.
bool near(QRgb a, const QColor &b)
{
    return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 && std::abs(qBlue(a) - b.blue()) < 40;
}

class ExifOrientation : public ::testing::TestWithParam<int> {};

// The file holds the pixels as stored for orientation o together with that EXIF tag.
// LoadUprightPicture must undo the tag and return the 40 x 20 upright layout.
TEST_P(ExifOrientation, JpegIsShownUpright)
{
    const int o = GetParam();
    const QImage upright = uprightPicture();
    const QString file = testenv::writeTempFile(QStringLiteral("o%1.pic").arg(o),
                                                fixtures::JpegWithOrientation(storedFor(upright, o), o));
    QString error;
    // When loading fails, the error text is written through the pointer and added to the
    // assertion's message.
    const QImage shown = LoadUprightPicture(file, &error);
    ASSERT_FALSE(shown.isNull()) << error.toStdString();
    EXPECT_EQ(shown.size(), upright.size());
    EXPECT_TRUE(near(shown.pixel(5, 3), kTopLeft));
    EXPECT_TRUE(near(shown.pixel(34, 3), kTopRight));
    EXPECT_TRUE(near(shown.pixel(5, 16), kBottomLeft));
    EXPECT_TRUE(near(shown.pixel(34, 16), kBottomRight));
}

// Range(1, 9) stops before 9, so the eight cases are orientations 1 to 8, each named orientation_N
// in the output.
INSTANTIATE_TEST_SUITE_P(AllEight, ExifOrientation, ::testing::Range(1, 9),
                         [](const ::testing::TestParamInfo<int> &i) { return "orientation_" + std::to_string(i.param); });

TEST(ExifOrientationOutOfRange, LeavesThePictureAsStored)
{
    // These tags lie outside 1 to 8. The picture is written already upright, so ignoring the tag
    // is the only way to get 40 x 20 with red at the top left.
    for (int o : {0, 9, 300}) {
        SCOPED_TRACE(o);
        const QString file = testenv::writeTempFile(QStringLiteral("odd%1.pic").arg(o),
                                                    fixtures::JpegWithOrientation(uprightPicture(), o));
        const QImage shown = LoadUprightPicture(file);
        ASSERT_EQ(shown.size(), QSize(40, 20));
        EXPECT_TRUE(near(shown.pixel(5, 3), kTopLeft));
    }
}

// ---- The viewer window over a backup -----------------------------------------------------------

QByteArray pngBytes(const QImage &image)
{
    // The picture is encoded into memory through a QBuffer. PNG keeps the alpha channel, which the
    // transparent picture 5 needs.
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// Builds a backup whose pictures sit under Documents/<wuid>/Img/<chat>/, one file name per message
// id. The chat key is 32 hex digits, which the failure cases of the viewer test depend on.
struct ViewerBackup {
    ChatAccountContext account;
    QString chat = QStringLiteral("0123456789abcdef0123456789abcdef");

    ViewerBackup()
    {
        account.wuid = QStringLiteral("fedcba9876543210fedcba9876543210");
        // Mode 2 matches build(2) and the mode passed to BackupFilePath when the test works out
        // the expected path.
        account.manifestMode = 2;
        const QString img = QStringLiteral("Documents/") + account.wuid + QStringLiteral("/Img/") + chat + QLatin1Char('/');
        fixtures::BackupBuilder b;
        // 1: full picture and thumbnail; 2: thumbnail only; 3: nothing; 4: an unreadable
        // full picture beside a thumbnail; 5: a transparent PNG; 6: the upright test picture.
        b.addFile(kMessagingDomain, img + QStringLiteral("1.pic"), fixtures::JpegPicture(500, 400, Qt::red));
        b.addFile(kMessagingDomain, img + QStringLiteral("1.pic_thum"), fixtures::JpegPicture(50, 40, Qt::green));
        b.addFile(kMessagingDomain, img + QStringLiteral("2.pic_thum"), fixtures::JpegPicture(60, 30, Qt::green));
        // The 20 bytes begin with a JPEG start marker but cannot be decoded, so message 4 has to
        // fall back to its thumbnail.
        b.addFile(kMessagingDomain, img + QStringLiteral("4.pic"), QByteArray("\xFF\xD8 not really a jpeg", 20));
        b.addFile(kMessagingDomain, img + QStringLiteral("4.pic_thum"), fixtures::JpegPicture(70, 30, Qt::green));
        QImage clear(30, 20, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        b.addFile(kMessagingDomain, img + QStringLiteral("5.pic"), pngBytes(clear));
        b.addFile(kMessagingDomain, img + QStringLiteral("6.pic"), pngBytes(uprightPicture()));
        // build returns the backup's folder, which the viewer later uses to resolve every picture
        // path.
        account.backpath = b.build(2);
    }
};

// Replaces the form's dialogs and screen query with recorders, so every test runs without a real
// dialog and can check what was asked.
struct Viewer {
    TimgViewForm form;
    QStringList asked;        // save dialog start names
    QStringList answers;      // names the save dialog returns, in order
    QStringList questions;    // confirmations asked
    bool confirmAnswer = false;
    QStringList boxes;

    explicit Viewer(const ChatAccountContext &account) : form(nullptr, account)
    {
        auto &s = form.services();
        // The edges 1920 x 1040 match the sizing cases, and the window is expected to be centred
        // within them.
        s.workAreaEdges = [] { return QPoint(1920, 1040); };
        // Records each start name and returns the queued answers in order; once they run out it
        // returns an empty string.
        s.chooseSaveFile = [this](QWidget *, const QString &start) {
            asked << start;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
        // Records the question's text and returns whatever confirmAnswer holds at that moment.
        s.confirm = [this](QWidget *, const QString &, const QString &text, int) {
            questions << text;
            return confirmAnswer;
        };
        s.infoBox = [this](QWidget *, const QString &title, const QString &text, int) { boxes << title + text; };
    }
    void open(const QString &chat, const QString &uid) { form.LoadImg(chat, uid); }
};

TEST(TimgViewForm, ShowsTheFirstPictureThatExistsAndLoads)
{
    const ViewerBackup backup;
    const QString failure = TemplatePath() + QStringLiteral("img/failimg.png");
    // Checked first, so the failure-picture cases cannot pass merely because both paths are
    // missing.
    ASSERT_TRUE(QFileInfo(failure).isFile()) << failure.toStdString();
    const struct {
        const char *name;
        QString uid, chat, file;
        // The failure cases leave the size invalid, and the size and position checks are skipped
        // for them.
        QSize window;
    } cases[] = {
        {"full picture", QStringLiteral("1"), backup.chat, QStringLiteral("1.pic"), {500, 486}},
        {"thumbnail when the full picture is missing", QStringLiteral("2"), backup.chat, QStringLiteral("2.pic_thum"),
         {400, 486}},
        {"failure picture when both are missing", QStringLiteral("3"), backup.chat, QStringLiteral("failimg.png"), {}},
        {"thumbnail when the full picture cannot be read", QStringLiteral("4"), backup.chat,
         QStringLiteral("4.pic_thum"), {400, 486}},
        {"failure picture for a message id that is not a number", QStringLiteral("../1"), backup.chat,
         QStringLiteral("failimg.png"), {}},
        {"failure picture for a chat key that is not 32 hex digits", QStringLiteral("1"), QStringLiteral("../x"),
         QStringLiteral("failimg.png"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Viewer v(backup.account);
        v.open(c.chat, c.uid);
        const QString expected = c.file.startsWith(QLatin1String("fail"))
            ? failure
            : BackupFilePath(backup.account.backpath, kMessagingDomain,
                             QStringLiteral("Documents/") + backup.account.wuid + QStringLiteral("/Img/") + backup.chat
                                 + QLatin1Char('/') + c.file,
                             2);
        EXPECT_EQ(v.form.shownFile(), expected);
        EXPECT_FALSE(v.form.shownPicture().isNull());
        if (c.window.isValid()) {
            EXPECT_EQ(v.form.size(), c.window);
            // A window of 500 x 486 is placed at ((1920 - 500) / 2, (1040 - 486) / 2) = (710,
            // 277).
            EXPECT_EQ(v.form.pos(), QPoint((1920 - c.window.width()) / 2, (1040 - c.window.height()) / 2));
        }
    }
}

TEST(TimgViewForm, RotatesAQuarterToTheRightKeepingTheWindowSize)
{
    const ViewerBackup backup;
    Viewer v(backup.account);
    v.open(backup.chat, QStringLiteral("6"));
    ASSERT_EQ(v.form.shownPicture().size(), QSize(40, 20));
    const QSize window = v.form.size();
    v.form.rotorbtnClick();
    const QImage turned = v.form.shownPicture();
    // A quarter turn swaps width and height, taking 40 x 20 to 20 x 40.
    ASSERT_EQ(turned.size(), QSize(20, 40));
    // Turned clockwise, the bottom-left quarter comes to the top left.
    EXPECT_TRUE(near(turned.pixel(3, 5), kBottomLeft));
    // In the turned picture the top-left quarter moves to the top right, which covers x from 10 to
    // 19.
    EXPECT_TRUE(near(turned.pixel(16, 5), kTopLeft));
    // The window keeps the size it had before the turn; it is not sized again for the new shape.
    EXPECT_EQ(v.form.size(), window);
}

TEST(TimgViewForm, SavesARealJpegUnderTheJpgName)
{
    const ViewerBackup backup;
    const QString dir = testenv::makeTempDir();
    Viewer v(backup.account);
    // The transparent PNG shows that the saved file is encoded again as JPEG and not copied byte
    // for byte.
    v.open(backup.chat, QStringLiteral("5"));   // a transparent PNG
    v.answers << dir + QStringLiteral("/saved.png");
    v.form.downbtnClick();
    // The name chosen ends in .png, but the file is written under the .jpg name and no .png
    // appears.
    const QString saved = dir + QStringLiteral("/saved.jpg");
    EXPECT_EQ(GetImageType(saved), ImageJpeg);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/saved.png")));
    const QImage back(saved);
    ASSERT_EQ(back.size(), QSize(30, 20));
    EXPECT_TRUE(near(back.pixel(15, 10), Qt::white));   // transparency becomes white
    // saved.jpg did not exist, so no confirmation is asked.
    EXPECT_TRUE(v.questions.isEmpty());
}

TEST(TimgViewForm, AsksAgainWhenTheJpgNameAlreadyExists)
{
    const ViewerBackup backup;
    const QString dir = testenv::makeTempDir();
    const QString existing = dir + QStringLiteral("/photo.jpg");
    ASSERT_TRUE(testenv::writeFile(existing, "keep me"));

    {
        SCOPED_TRACE("declined: the dialog comes back and another name is used");
        Viewer v(backup.account);
        v.open(backup.chat, QStringLiteral("1"));
        // photo.bmp becomes photo.jpg, which already exists. Declining the question reopens the
        // dialog with that name, and the second answer, other.png, is saved as other.jpg.
        v.answers << dir + QStringLiteral("/photo.bmp") << dir + QStringLiteral("/other.png");
        v.form.downbtnClick();
        EXPECT_EQ(v.questions.size(), 1);
        ASSERT_EQ(v.asked.size(), 2);
        // The second dialog starts from the .jpg name that was turned down.
        EXPECT_EQ(v.asked.at(1), existing);
        EXPECT_EQ(testenv::readFile(existing), QByteArray("keep me"));
        EXPECT_EQ(GetImageType(dir + QStringLiteral("/other.jpg")), ImageJpeg);
    }
    {
        SCOPED_TRACE("accepted: the file is replaced");
        Viewer v(backup.account);
        v.open(backup.chat, QStringLiteral("1"));
        v.confirmAnswer = true;
        v.answers << dir + QStringLiteral("/photo.bmp");
        v.form.downbtnClick();
        EXPECT_EQ(v.questions.size(), 1);
        // Once the question is accepted, the text file is replaced by a real JPEG.
        EXPECT_EQ(GetImageType(existing), ImageJpeg);
    }
    {
        SCOPED_TRACE("a .jpg name was already confirmed by the dialog itself");
        Viewer v(backup.account);
        v.open(backup.chat, QStringLiteral("1"));
        v.answers << existing;
        v.form.downbtnClick();
        // When the chosen name is itself .jpg, no question is asked on top of the dialog's own.
        EXPECT_TRUE(v.questions.isEmpty());
    }
}

TEST(JpegSaveName, ReplacesOnlyTheLastExtensionOfTheFileName)
{
    // Only the file name's last suffix becomes .jpg. A dot in a folder name is left alone, a name
    // without a suffix gets .jpg added, and a .jpg name stays as it is.
    const struct { const char *chosen, *saved; } cases[] = {
        {"/tmp/a.png", "/tmp/a.jpg"},
        {"/tmp/a.b.gif", "/tmp/a.b.jpg"},
        {"/tmp/name", "/tmp/name.jpg"},
        {"/tmp/dir.x/name", "/tmp/dir.x/name.jpg"},
        {"/tmp/a.jpg", "/tmp/a.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(JpegSaveName(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.saved));
    }
}

} // namespace
