// The voice-note player: the conversion's messages, the levels and the wave picture
// drawn from a WAV file, and the window over the silent playback.

#include "messaging/chat/AudViewForm.h"
#include "messaging/chat/VoiceWave.h"

#include "common/AppState.h"
#include "common/VoiceConvert.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/MediaFixture.h"
#include "messaging/accounts/Accounts.h"
#include "support/BridgeWait.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// ---- Messages and the kind test -------------------------------------------------------------

TEST(VoiceResultMessage, NamesEachConversionCode)
{
    // Each conversion result code maps to one fixed message. Codes outside the table, here "9" and
    // the empty string, give an empty text, which the player treats as nothing to report.
    const struct { const char *code, *message; } cases[] = {
        {"0", "解码失败!未检测到生成文件！"},
        {"1", "解码失败! Code:0093"},
        {"2", "解码失败! Code:0086"},
        {"3", "语音时长超过 3 分钟，不是正常的语音消息，无法播放！"},
        {"6", "装载Aud.dll失败! Code:00066"},
        {"7", "获取Aud.dll位址失败! Code:0077"},
        {"-2", "Aud.dll 文件丢失！ Code:0001"},
        {"-1", "Silkwav.dll 文件丢失！ Code:0001"},
        {"9", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(VoiceResultMessage(QString::fromUtf8(c.code)), QString::fromUtf8(c.message));
    }
}

TEST(IsSilkVoiceNote, WantsTheHeaderAfterExactlyOneByte)
{
    // The header must start at offset 1, after one byte of any value. At offset 0, or cut short,
    // it is not recognised. Explicit lengths keep the embedded zero bytes.
    const struct { const char *name; QByteArray head; bool silk; } cases[] = {
        {"app's form", QByteArray("\x02#!SILK_V3\x0c\x00", 12), true},
        {"any first byte", QByteArray("\x00#!SILK_V3", 10), true},
        {"header at the start", QByteArray("#!SILK_V3\x0c"), false},
        {"cut short", QByteArray("\x02#!SILK_V"), false},
        {"AMR", QByteArray("\x3c\x48\xf5\x1f\x96\x66\x79\xe1\xe0\x01"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSilkVoiceNote(c.head), c.silk);
    }
}

// ---- Levels and the wave ----------------------------------------------------------------------

QByteArray pcm16(const std::vector<int> &samples)
{
    // Packs each sample as 16-bit little-endian two's complement, low byte first. Example: -200 is
    // 0xFF38, giving bytes 0x38 then 0xFF.
    QByteArray b;
    for (int s : samples) {
        b.append(char(s & 0xFF));
        b.append(char((s >> 8) & 0xFF));
    }
    return b;
}

WavAudio parse(const QByteArray &wav)
{
    WavAudio a;
    QString error;
    // A parse failure records a non-fatal failure with ParseWav's error text. The returned value
    // is whatever ParseWav left in it.
    EXPECT_TRUE(ParseWav(wav, &a, &error)) << error.toStdString();
    return a;
}

TEST(VoiceLevels, OnePeakPer20MillisecondsPlusOne)
{
    // 3.5 s at 8 kHz: block i (160 samples) peaks at i x 100, negative in odd blocks;
    // block 10 holds the lowest sample of all.
    std::vector<int> samples(28000, 0);
    // 175 blocks of 160 samples make the 28000 samples. Block i peaks mid-block at index i*160+80;
    // for example, i=7 puts 700 at index 1200.
    for (int i = 0; i < 175; ++i)
        samples[size_t(i) * 160 + 80] = (i % 2 ? -1 : 1) * i * 100;
    // -32768 in block 10 outweighs that block's mid-block 1000, so its level is kVoiceLevelMax.
    samples[10 * 160 + 3] = -32768;
    const QList<VoiceLevel> levels = VoiceLevels(parse(fixtures::WavBytes(8000, 1, 16, pcm16(samples))));
    // 3500 ms over 20 ms gives 175 levels, plus the one extra level.
    ASSERT_EQ(levels.size(), 176);
    EXPECT_EQ(levels[0].left, 0);
    EXPECT_EQ(levels[7].left, 700);
    EXPECT_EQ(levels[7].right, 700);          // mono: both sides alike
    EXPECT_EQ(levels[10].left, kVoiceLevelMax);
    EXPECT_EQ(levels[174].left, 17400);
    EXPECT_EQ(levels[175].left, 0);            // past the end of the samples
    EXPECT_EQ(levels[175].right, 0);
}

TEST(VoiceLevels, StereoAndEightBitAndEmptyFiles)
{
    {
        SCOPED_TRACE("16-bit stereo keeps the channels apart");
        // The frames are interleaved as (1000, -32768) and (-200, 300). Left peak is max(1000,
        // 200) = 1000; right is -32768, giving kVoiceLevelMax. Two frames are under one block, so
        // there is a single level.
        const WavAudio a = parse(fixtures::WavBytes(8000, 2, 16, pcm16({1000, -32768, -200, 300})));
        const QList<VoiceLevel> l = VoiceLevels(a);
        ASSERT_EQ(l.size(), 1);
        EXPECT_EQ(l[0].left, 1000);
        EXPECT_EQ(l[0].right, kVoiceLevelMax);
    }
    {
        SCOPED_TRACE("8-bit samples are scaled to the same range");
        // 8-bit samples are unsigned around 0x80. 0x00 is the full negative swing, which scales to
        // kVoiceLevelMax.
        const WavAudio a = parse(fixtures::WavBytes(8000, 1, 8, QByteArray("\x80\x00\xff", 3)));
        const QList<VoiceLevel> l = VoiceLevels(a);
        ASSERT_EQ(l.size(), 1);
        EXPECT_EQ(l[0].left, kVoiceLevelMax);
    }
    {
        SCOPED_TRACE("an empty note has one silent level");
        // A data chunk with no samples parses with duration 0, yet still yields one silent level.
        const WavAudio a = parse(fixtures::WavBytes(8000, 1, 16, {}));
        EXPECT_EQ(a.durationMs(), 0);
        const QList<VoiceLevel> l = VoiceLevels(a);
        ASSERT_EQ(l.size(), 1);
        EXPECT_EQ(l[0].left, 0);
    }
}

TEST(ParseWav, RefusesWhatItCannotPlayAndCutsShortData)
{
    // Four 16-bit mono samples make 8 data bytes.
    const QByteArray good = fixtures::WavBytes(8000, 1, 16, pcm16({1, 2, 3, 4}));
    {
        SCOPED_TRACE("a data chunk longer than the file is cut to whole frames");
        WavAudio a;
        // Dropping the last three bytes leaves 5 data bytes. They are cut to 4, two whole frames,
        // instead of the parse being refused.
        ASSERT_TRUE(ParseWav(good.left(good.size() - 3), &a));
        EXPECT_EQ(a.pcm.size(), 4);
    }
    // Bytes 20–21 of a canonical WAV header hold the format tag, and 3 marks IEEE float. The first
    // 36 bytes end just before the data chunk.
    const struct { const char *name; QByteArray bytes; } bad[] = {
        {"not RIFF", QByteArray("RIFX") + good.mid(4)},
        {"24-bit", fixtures::WavBytes(8000, 1, 24, QByteArray(6, '\0'))},
        {"three channels", fixtures::WavBytes(8000, 3, 16, QByteArray(6, '\0'))},
        {"float samples", QByteArray(good).replace(20, 2, QByteArray("\x03\x00", 2))},
        {"no data chunk", good.left(36)},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        WavAudio a;
        EXPECT_FALSE(ParseWav(c.bytes, &a));
    }
}

TEST(DrawVoiceWave, FullLevelsReachTheEdges)
{
    const QRgb ink = qRgb(0x36, 0x38, 0x40), paper = qRgb(0xF5, 0xF5, 0xF5);
    // Four levels give four columns, 86 rows high. Column 0 is left full, column 1 right full,
    // column 2 silent and column 3 half on both sides.
    const QImage wave = DrawVoiceWave({{kVoiceLevelMax, 0}, {0, kVoiceLevelMax}, {0, 0}, {16384, 16384}}, 86);
    ASSERT_EQ(wave.size(), QSize(4, 86));
    const auto at = [&](int x, int y) { return wave.pixel(x, y) & 0xFFFFFF; };
    // The midline is row 43 (86/2). The left channel is drawn upward from it and the right channel
    // downward.
    EXPECT_EQ(at(0, 0), ink & 0xFFFFFF);    // left channel up to the top edge
    EXPECT_EQ(at(0, 43), ink & 0xFFFFFF);
    EXPECT_EQ(at(0, 44), paper & 0xFFFFFF);
    EXPECT_EQ(at(1, 42), paper & 0xFFFFFF);
    EXPECT_EQ(at(1, 85), ink & 0xFFFFFF);   // right channel down to the bottom edge
    EXPECT_EQ(at(2, 43), ink & 0xFFFFFF);   // silence: the middle only
    EXPECT_EQ(at(2, 42), paper & 0xFFFFFF);
    // 16384 is half of full scale: 43*16384/32768 = 21.5, truncated to 21, so ink spans rows 22 to
    // 64.
    EXPECT_EQ(at(3, 22), ink & 0xFFFFFF);   // half: from 43 - 21 to 43 + 21
    EXPECT_EQ(at(3, 21), paper & 0xFFFFFF);
    EXPECT_EQ(at(3, 64), ink & 0xFFFFFF);
    EXPECT_EQ(at(3, 65), paper & 0xFFFFFF);
}

TEST(VoicePositionX, ScalesThePositionToTheBox)
{
    // x = position * width / duration: 500*556/1000 = 278 and 999*556/1000 = 555.4, giving 555.
    // Positions past the end are clamped to 556, and zero duration gives 0.
    EXPECT_EQ(VoicePositionX(500, 1000, 556), 278);
    EXPECT_EQ(VoicePositionX(999, 1000, 556), 555);
    EXPECT_EQ(VoicePositionX(2000, 1000, 556), 556);
    EXPECT_EQ(VoicePositionX(5, 0, 556), 0);    // an empty note
}

// ---- The player window ---------------------------------------------------------------------------

const QString kChat = QStringLiteral("0123456789abcdef0123456789abcdef");

// Each test gets a fresh settings file and a kind-2 backup with notes for one chat. Note 1 is AMR,
// note 2 carries a silk header, note 4 is oversized, and note 3 is absent.
struct PlayerFixture : ::testing::Test {
    ChatAccountContext account;
    // infoBox is replaced so each message box is recorded as text instead of being shown.
    QStringList boxes;   // "title|text|style|owner is the parent"
    QWidget owner;
    int conversions = 0;

    void SetUp() override
    {
        // AppIni points at a temp settings file so the stored auto-close switch cannot carry over
        // between tests. TearDown drops it.
        AppIni = std::make_unique<IniFile>(testenv::makeTempDir() + QStringLiteral("/settings.Dat"));
        account.wuid = QStringLiteral("fedcba9876543210fedcba9876543210");
        account.manifestMode = 2;
        const QString audio = QStringLiteral("Documents/") + account.wuid + QStringLiteral("/Audio/") + kChat + QLatin1Char('/');
        fixtures::BackupBuilder b;
        // A 600 ms AMR note, the length the level count below is worked from.
        b.addFile(kMessagingDomain, audio + QStringLiteral("1.aud"), fixtures::AmrVoiceNote(600));
        // Only the silk header followed by arbitrary bytes, so it can be played only through a
        // stubbed conversion.
        b.addFile(kMessagingDomain, audio + QStringLiteral("2.aud"), QByteArray("\x02#!SILK_V3 whatever"));
        // 2 MiB of empty AMR frames: over eleven hours of samples.
        b.addFile(kMessagingDomain, audio + QStringLiteral("4.aud"), QByteArray(2 * 1024 * 1024, '\x7C'));
        account.backpath = b.build(2);
    }
    void TearDown() override { AppIni.reset(); }

    // A player over the silent playback; convert replaces the real conversion when given.
    std::unique_ptr<TAudViewForm> player(const QString &uid, std::function<QString(const QString &)> convert = {})
    {
        // Silent playback advances position and state without audio output, so playing can be
        // timed and checked.
        auto form = std::make_unique<TAudViewForm>(&owner, account, CreateSilentVoicePlayback());
        form->uid = uid;
        form->umd5 = kChat;
        auto &s = form->services();
        if (convert)
            s.convert = [this, convert](const QString &f) { ++conversions; return convert(f); };
        // Boxes are tagged "picker" when their owner is the form's parent widget, the fixture's
        // owner widget.
        s.infoBox = [this, f = form.get()](QWidget *o, const QString &title, const QString &text, int style) {
            boxes << title + QLatin1Char('|') + text + QLatin1Char('|') + QString::number(style)
                     + (o == f->parentWidget() ? QStringLiteral("|picker") : QStringLiteral("|other"));
        };
        return form;
    }
};

TEST_F(PlayerFixture, PlaysTheNoteToTheEndAndWaits)
{
    // show() starts the conversion. Once playing, resultText holds the converted WAV's path under
    // VoiceTempDir.
    auto form = player(QStringLiteral("1"));
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->playback()->isPlaying(); }));
    const QString wav = form->resultText();
    EXPECT_TRUE(wav.startsWith(VoiceTempDir())) << wav.toStdString();
    EXPECT_TRUE(QFileInfo(wav).isFile());
    // 600 ms of AMR: 30 frames of 20 ms -> 31 levels, one column each.
    EXPECT_EQ(form->levels().size(), 31);
    EXPECT_EQ(form->wave().size(), QSize(31, form->waveBox()->height()));
    EXPECT_EQ(form->playButton()->property("picture").toString(), QStringLiteral("pase_ico"));

    // The position line moves right while playing.
    ASSERT_TRUE(WaitUntil([&] { return form->positionLine()->x() > 0; }, 2000));
    ASSERT_TRUE(WaitUntil([&] { return !form->playback()->isPlaying(); }, 3000));
    Settle(150);
    EXPECT_TRUE(form->isVisible());
    // After the end, the line is parked at -2, outside the box, and the window stays open because
    // auto-close is off by default.
    EXPECT_EQ(form->positionLine()->x(), -2);
    EXPECT_EQ(form->playButton()->property("picture").toString(), QStringLiteral("play_ico"));
    EXPECT_TRUE(boxes.isEmpty());

    // Closing deletes the temp WAV and stores the switch, which is false here, under PlayOverC.
    form->close();
    EXPECT_FALSE(QFileInfo::exists(wav));
    EXPECT_FALSE(AppIni->readBool(kIniSection, QStringLiteral("PlayOverC"), true));
}

TEST_F(PlayerFixture, ClosesItselfAfterPlayingWhenTheSwitchIsOn)
{
    // wav is captured inside the block because the form is destroyed at the block's end, after
    // which the file must be gone.
    QString wav;
    {
        auto form = player(QStringLiteral("1"));
        EXPECT_FALSE(form->autoClose());
        form->setAutoClose(true);
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->playback()->isPlaying(); }));
        wav = form->resultText();
        // With the switch on, the window hides itself at the end of playback.
        ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 3000));
    }
    EXPECT_FALSE(QFileInfo::exists(wav));
    // The switch is written as PlayOverC and becomes the next player's default.
    EXPECT_TRUE(AppIni->readBool(kIniSection, QStringLiteral("PlayOverC"), false));
    EXPECT_TRUE(player(QStringLiteral("1"))->autoClose());   // remembered for the next player
}

TEST_F(PlayerFixture, PauseKeepsThePlaceAndPlayResumesThere)
{
    auto form = player(QStringLiteral("1"));
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->playback()->isPlaying(); }));
    // Playback is let advance first, so the paused position is above 0.
    Settle(150);
    form->playpasebtnClick();
    EXPECT_FALSE(form->playback()->isPlaying());
    EXPECT_EQ(form->playButton()->property("picture").toString(), QStringLiteral("play_ico"));
    const qint64 paused = form->playback()->positionMs();
    EXPECT_GT(paused, 0);
    Settle(200);
    // The silent playback's position must not move while paused.
    EXPECT_EQ(form->playback()->positionMs(), paused);
    form->playpasebtnClick();
    EXPECT_TRUE(form->playback()->isPlaying());
    EXPECT_GE(form->playback()->positionMs(), paused);
    // Resuming continues within 100 ms of the paused place instead of restarting from zero.
    EXPECT_LT(form->playback()->positionMs(), paused + 100);
    form->close();
}

TEST_F(PlayerFixture, MissingFileShowsTheLostPictureWithoutConverting)
{
    // Note 3 has no file in the backup. The stub conversion must never be called, and the lost
    // picture replaces the controls.
    auto form = player(QStringLiteral("3"), [](const QString &) { return QStringLiteral("0"); });
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->lostImage()->isVisible(); }, 2000));
    EXPECT_FALSE(form->playButton()->isEnabled());
    EXPECT_FALSE(form->saveButton()->isEnabled());
    EXPECT_EQ(conversions, 0);
    EXPECT_TRUE(boxes.isEmpty());
    form->close();
}

TEST_F(PlayerFixture, ConversionCodesAreReportedAndClose)
{
    // Listed codes show an error box of style 1 owned by the picker, and the player closes. An
    // unlisted code shows nothing and the player stays open.
    const struct { const char *name; QString result; QString box; bool closes; } cases[] = {
        {"listed code", QStringLiteral("1"), QStringLiteral("错误!|解码失败! Code:0093|1|picker"), true},
        {"decoder missing", QStringLiteral("-1"), QStringLiteral("错误!|Silkwav.dll 文件丢失！ Code:0001|1|picker"), true},
        {"unlisted code", QStringLiteral("9"), QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        const QString result = c.result;
        auto form = player(QStringLiteral("2"), [result](const QString &) { return result; });
        bool asked = false;
        // After a failed conversion there is no WAV, so saving must not even open the file dialog.
        form->services().chooseSaveFile = [&asked](QWidget *, const QString &) {
            asked = true;
            return QString();
        };
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->resultText() == result; }, 2000));
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box});
        form->downbtnClick();
        EXPECT_FALSE(asked);   // nothing to save
        if (c.closes) {
            EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 2000));
        } else {
            // Time is given for any delayed close before checking that the window stayed.
            Settle(250);
            EXPECT_TRUE(form->isVisible());
            form->close();
        }
    }
}

// A note far longer than any real one is not decoded: the player says so at once and
// closes, and no WAV is written.
TEST_F(PlayerFixture, ANoteLongerThanAnyRealOneIsReportedAtOnceWithoutAWav)
{
    // The temp dir's files are listed first, so the test can show that no new WAV appears.
    const QStringList wavsBefore = QDir(VoiceTempDir()).entryList(QDir::Files);
    auto form = player(QStringLiteral("4"));
    QElapsedTimer t;
    t.start();
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.isEmpty(); }, 5000));
    // The report must come within 3 s rather than after decoding more than eleven hours of frames.
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("错误!|语音时长超过 3 分钟，不是正常的语音消息，无法播放！|1|picker")});
    EXPECT_EQ(form->resultText(), QString::fromLatin1(kVoiceTooLong));
    EXPECT_FALSE(form->playback()->isPlaying());
    EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 2000));
    EXPECT_EQ(QDir(VoiceTempDir()).entryList(QDir::Files), wavsBefore);
}

TEST_F(PlayerFixture, AWavThatCannotBePlayedIsReportedAndRemoved)
{
    // The file has the RIFF and WAVE marks but no valid chunks, so ParseWav refuses it. The player
    // reports Code:0002 and deletes the file.
    const QString junk = testenv::writeTempFile(QStringLiteral("junk.wav"), "RIFF....WAVEnot audio");
    auto form = player(QStringLiteral("1"), [junk](const QString &) { return junk; });
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.isEmpty(); }, 2000));
    EXPECT_EQ(boxes.constFirst(), QStringLiteral("错误!|解码失败! Code:0002|1|picker"));
    EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 2000));
    EXPECT_FALSE(QFileInfo::exists(junk));
}

TEST_F(PlayerFixture, SavesTheWavReplacingAnExistingFile)
{
    const QString target = testenv::makeTempDir() + QStringLiteral("/note.wav");
    // The target already holds "old", which the save must overwrite with the WAV's bytes.
    ASSERT_TRUE(testenv::writeFile(target, "old"));
    auto form = player(QStringLiteral("1"));
    form->services().chooseSaveFile = [target](QWidget *, const QString &) { return target; };
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->playback()->isPlaying(); }));
    form->downbtnClick();
    EXPECT_EQ(testenv::readFile(target), testenv::readFile(form->resultText()));
    form->close();
}

} // namespace
