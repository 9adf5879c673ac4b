// The exported folder opened in Qt WebEngine (offscreen), as a user opens it:
// every message of the chat is on exactly one page, the pictures load from the
// folder, the page assets work, and the voice note is a valid WAV file.
#include "messaging/export/ChatExportFixture.h"

#include "support/PageBrowser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace exportfixture;

namespace {


// What a page holds: its message blocks' texts and the media its blocks point to.
const QString kInventory = QStringLiteral(R"((function () {
  var blocks = document.querySelectorAll('.chatItem, .sysbox');
  var texts = [];
  for (var i = 0; i < blocks.length; i++) texts.push(blocks[i].innerText);
  var media = [];
  document.querySelectorAll('a.pirobox_gall').forEach(function (a) { media.push(a.getAttribute('href')); });
  document.querySelectorAll('audio[data-src]').forEach(function (a) { media.push(a.getAttribute('data-src')); });
  document.querySelectorAll('img[id^="pid_"]').forEach(function (a) { media.push(a.getAttribute('data-src')); });
  document.querySelectorAll('.viedolayer').forEach(function (v) { media.push(v.previousElementSibling.getAttribute('src')); });
  return JSON.stringify({ blocks: blocks.length, texts: texts, media: media,
    styled: getComputedStyle(document.querySelector('.PCD_header')).display,
    scripts: typeof Blazy + ' ' + typeof $ + ' ' + typeof window.bLazy });
})())");

// Loads every lazy picture at once, then reports those of the folder that are done.
const QString kLoadPictures = QStringLiteral("window.bLazy.load(document.querySelectorAll('img.b-lazy')); 'ok'");
// Skips images whose src is empty or a data: URI (placeholders the lazy loader has not swapped
// yet). Unfinished images count as pending. A finished image with naturalWidth 0 failed to load,
// so it goes to broken.
const QString kPictureState = QStringLiteral(R"((function () {
  var local = [], pending = 0, broken = [];
  document.querySelectorAll('img').forEach(function (img) {
    var src = img.getAttribute('src') || '';
    if (src.indexOf('data:') === 0 || src === '') return;
    if (!img.complete) { pending++; return; }
    if (img.naturalWidth > 0) local.push(src); else broken.push(src);
  });
  return JSON.stringify({ pending: pending, loaded: local, broken: broken });
})())");

// Filled by readWav. On any open or header failure it stays invalid with zero rate and samples.
struct Wav
{
    bool valid = false;
    int rate = 0;
    qint64 samples = 0;
};

// Accepts only the canonical 44-byte PCM header with "fmt " right after WAVE and "data" at offset
// 36. Example: 16 000 data bytes in mono give 16000/(2*1) = 8000 samples, which is one second at
// 8000 Hz.
Wav readWav(const QString &path)
{
    QFile f(path);
    Wav w;
    if (!f.open(QIODevice::ReadOnly))
        return w;
    const QByteArray b = f.readAll();
    // The 44-byte minimum keeps every u16/u32 read below, up to offset 43, inside the buffer.
    if (b.size() < 44 || !b.startsWith("RIFF") || b.mid(8, 8) != "WAVEfmt ")
        return w;
    const auto u16 = [&b](int at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    const auto u32 = [&b](int at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    // Format code 1 at offset 20 means PCM, and offset 34 must hold 16 bits per sample, so the
    // sample count below divides by 2 bytes per channel.
    const bool pcm = u16(20) == 1 && u16(34) == 16 && b.mid(36, 4) == "data";
    // Both sizes must agree with the file: the RIFF size excludes its first 8 bytes, and the data
    // chunk must end exactly at the end of the file.
    w.valid = pcm && u32(4) == quint32(b.size() - 8) && 44 + qint64(u32(40)) == b.size();
    w.rate = int(u32(24));
    w.samples = u32(40) / (2 * u16(22));
    return w;
}

} // namespace

TEST(ChatExportPages, EveryMessageIsOnExactlyOnePageAndItsMediaLoad)
{
    // 1205 live rows plus 2 recovered rows exceed 1000 per page, so the export has exactly two
    // pages.
    const Fixture f = Build(1205);
    const ChatExportJobResult r =
        RunChatExport(f.request({Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 1205, 2)}));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.chats.at(0).pages, 2);

    PageBrowser b;
    ASSERT_TRUE(b.create());
    // A count above 1 means the same message or media link appeared twice, on one page or across
    // both.
    QMap<QString, int> seen;   // marker or media link -> times seen
    int blocks = 0;
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(b.open(r.outputPath + QStringLiteral("%1.html").arg(page)));
        const QJsonObject inv = b.json(kInventory).object();
        // Display "flex" on the header proves the stylesheet in assets applied. The scripts string
        // proves Blazy and $ are functions and window.bLazy exists.
        EXPECT_EQ(inv.value(QLatin1String("styled")).toString(), QStringLiteral("flex"));
        EXPECT_EQ(inv.value(QLatin1String("scripts")).toString(), QStringLiteral("function function object"));
        blocks += inv.value(QLatin1String("blocks")).toInt();
        // Matches markers such as "m12." or "r2." at a word start. The whole match is the key
        // counted.
        static const QRegularExpression marker(QStringLiteral("\\b[mr]\\d+\\."));
        for (const QJsonValue &t : inv.value(QLatin1String("texts")).toArray()) {
            auto it = marker.globalMatch(t.toString());
            while (it.hasNext())
                ++seen[it.next().captured()];
        }
        for (const QJsonValue &m : inv.value(QLatin1String("media")).toArray())
            ++seen[m.toString()];

        // Every picture of the folder loads: avatars, thumbnails, the sticker, the
        // video's thumbnail, and the default pictures of the page assets.
        b.bridge->RunJSWait(kLoadPictures);
        QJsonObject pics;
        // Polls the picture state, with a limit of 30000, until no image of the folder is still
        // pending.
        ASSERT_TRUE(WaitUntil([&] {
            pics = b.json(kPictureState).object();
            return pics.value(QLatin1String("pending")).toInt() == 0;
        }, 30000));
        EXPECT_TRUE(pics.value(QLatin1String("broken")).toArray().isEmpty())
            << QJsonDocument(pics.value(QLatin1String("broken")).toArray()).toJson().toStdString();
        QSet<QString> loaded;
        for (const QJsonValue &v : pics.value(QLatin1String("loaded")).toArray())
            loaded.insert(v.toString().section(QLatin1Char('/'), 0, 0));
        EXPECT_TRUE(loaded.contains(QStringLiteral("ext")));
        // Page 1 must show pictures from pic and video. Every page must show pictures from ext.
        if (page == 1) {
            for (const char *folder : {"pic", "video"})
                EXPECT_TRUE(loaded.contains(QLatin1String(folder))) << folder;
        }
    }

    // One block per live message plus the two recovered ones.
    EXPECT_EQ(blocks, 1205 + 2);
    QStringList expected {QStringLiteral("r1."), QStringLiteral("r2."), QStringLiteral("pic/5.jpg"),
                          QStringLiteral("wav/6.wav"), QStringLiteral("video/7.video_thum"), QStringLiteral("pic/8.gif")};
    // Ids from pictureId through stickerId are checked by the media links listed above. Every
    // other id must show its "m<id>." marker once.
    for (int id = 1; id <= 1205; ++id)
        if (id < f.pictureId || id > f.stickerId)
            expected << QStringLiteral("m%1.").arg(id);
    for (const QString &e : expected)
        EXPECT_EQ(seen.value(e), 1) << e.toStdString();
    // Equal sizes mean nothing beyond the expected markers and links was seen.
    EXPECT_EQ(seen.size(), expected.size());

    // The full-size picture behind the gallery link loads too.
    ASSERT_TRUE(b.open(r.outputPath + QStringLiteral("1.html")));
    // A new Image in the page resolves the link relative to the page's folder, as the gallery link
    // would.
    b.bridge->RunJSWait(QStringLiteral("window.full = new Image(); window.full.src = 'pic/5.jpg'; 1"));
    int width = 0;
    ASSERT_TRUE(WaitUntil([&] {
        // -1 keeps polling while loading. A broken image finishes with width 0 and fails the check
        // below.
        width = b.bridge->RunJSWait(QStringLiteral("window.full.complete ? window.full.naturalWidth : -1")).toInt();
        return width >= 0;
    }));
    EXPECT_EQ(width, 640);

    // The voice note must be valid PCM at 8000 Hz with 8000 samples, one second of sound.
    const Wav wav = readWav(r.outputPath + QStringLiteral("wav/6.wav"));
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.rate, 8000);
    EXPECT_EQ(wav.samples, 8000);
}
