/*
 * Holds the voice-note player's window-free helpers. VoiceNotePath checks the ids and builds the
 * note's backup path, VoiceResultMessage maps a conversion code to its text, and VoiceLevels
 * reduces decoded PCM to one peak per 20 ms per channel. DrawVoiceWave paints those peaks as
 * columns, and VoicePositionX turns a playback time into a column. The functions share no state;
 * VoiceLevels' output is DrawVoiceWave's input.
 */
#include "messaging/chat/VoiceWave.h"

#include "common/Log.h"
#include "common/SafePath.h"
#include "common/WinColor.h"
#include "data/BackupNaming.h"
#include "messaging/accounts/Accounts.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kWaveBackground = 16119285;   // F5F5F5
constexpr int kWaveLine = 4208694;          // 363840

// Eight-bit samples are unsigned around 128 and are scaled by 256 into the 16-bit range, so 0
// becomes -32768 and 255 becomes 32512. Any other depth is read as a little-endian signed 16-bit
// value, so bytes 00 80 give -32768.
int sampleAt(const uchar *p, int bits)
{
    if (bits == 8)
        return (int(p[0]) - 128) * 256;
    return int(qint16(quint16(p[0] | p[1] << 8)));
}

quint16 clampLevel(int v)
{
    // abs(-32768) is 32768, exactly kVoiceLevelMax, which still fits in quint16.
    return quint16(std::clamp(v, 0, kVoiceLevelMax));
}

} // namespace

QString VoiceNotePath(const ChatAccountContext &account, const QString &umd5, const QString &uid)
{
    // Refuses unless uid is digits and both umd5 and the account's wuid are 32 hex digits. Only
    // the first 40 characters of each id are logged.
    if (!IsSafePiece(uid, PieceForm::Digits) || !IsSafePiece(umd5, PieceForm::Hex32)
        || !IsSafePiece(account.wuid, PieceForm::Hex32)) {
        WriteLog(LogWarning, QStringLiteral("[AudView]refused ids: ") + uid.left(40) + QLatin1Char('|') + umd5.left(40));
        return {};
    }
    return BackupFilePath(account.backpath, kMessagingDomain,
                          QStringLiteral("Documents/") + account.wuid + QStringLiteral("/Audio/") + umd5
                              + QLatin1Char('/') + uid + QStringLiteral(".aud"),
                          account.manifestMode);
}

QString VoiceResultMessage(const QString &code)
{
    static const struct { const char *code; const char *message; } kMessages[] = {
        {"0", "解码失败!未检测到生成文件！"},
        {"1", "解码失败! Code:0093"},
        {"2", "解码失败! Code:0086"},
        {"3", "语音时长超过 3 分钟，不是正常的语音消息，无法播放！"},
        {"6", "装载Aud.dll失败! Code:00066"},
        {"7", "获取Aud.dll位址失败! Code:0077"},
        {"-2", "Aud.dll 文件丢失！ Code:0001"},
        {"-1", "Silkwav.dll 文件丢失！ Code:0001"},
    };
    // Linear search; a code not in the table yields an empty string.
    for (const auto &m : kMessages)
        if (code == QLatin1String(m.code))
            return QString::fromUtf8(m.message);
    return {};
}

QList<VoiceLevel> VoiceLevels(const WavAudio &audio)
{
    const qint64 frames = audio.frames();
    const int rate = audio.sampleRate;
    const int frameBytes = audio.bytesPerFrame();
    if (rate <= 0 || frameBytes <= 0)
        return {};
    // trunc(seconds x 50 + 1), counted in whole frames so that an exact 20 ms multiple
    // is not lost to rounding.
    const qint64 count = frames * 50 / rate + 1;
    QList<VoiceLevel> levels(count);
    const auto *pcm = reinterpret_cast<const uchar *>(audio.pcm.constData());
    const int sampleBytes = audio.bitsPerSample / 8;
    for (qint64 i = 0; i < count; ++i) {
        // Level i covers frames [i*rate/50, (i+1)*rate/50), which is 160 frames at 8000 Hz. In the
        // example, level 75 starts at frame 12000 and is cut to nothing, so it stays 0.
        const qint64 from = i * rate / 50;
        const qint64 to = std::min(frames, (i + 1) * rate / 50);
        int peak[2] = {0, 0};
        for (qint64 f = from; f < to; ++f) {
            const uchar *frame = pcm + f * frameBytes;
            for (int c = 0; c < audio.channels; ++c)
                peak[c] = std::max(peak[c], std::abs(sampleAt(frame + c * sampleBytes, audio.bitsPerSample)));
        }
        levels[i].left = clampLevel(peak[0]);
        // A mono note repeats its only peak as the right level.
        levels[i].right = clampLevel(audio.channels == 2 ? peak[1] : peak[0]);
    }
    return levels;
}

QImage DrawVoiceWave(const QList<VoiceLevel> &levels, int height)
{
    // At least one column, so an empty list still gives a valid image.
    const int width = std::max<qsizetype>(levels.size(), 1);
    height = std::max(height, 1);
    QImage wave(width, height, QImage::Format_RGB32);
    wave.fill(WinColor(kWaveBackground));
    const QRgb ink = WinColor(kWaveLine).rgb();
    const int mid = height / 2;
    for (int x = 0; x < levels.size(); ++x) {
        // With height 100 the middle is 50. A left level of 16384 gives top 25, and a right level
        // of 32768 gives bottom 100, which the loop clips to row 99.
        const int top = mid - int(double(levels[x].left) / kVoiceLevelMax * mid);
        const int bottom = mid + int(double(levels[x].right) / kVoiceLevelMax * mid);
        for (int y = std::max(top, 0); y <= std::min(bottom, height - 1); ++y)
            reinterpret_cast<QRgb *>(wave.scanLine(y))[x] = ink;
    }
    return wave;
}

int VoicePositionX(qint64 positionMs, qint64 durationMs, int width)
{
    if (durationMs <= 0 || positionMs <= 0 || width <= 0)
        return 0;
    // min keeps a position past the end at the right edge, and the product is computed in 64 bits.
    // Position 1500 of 3000 ms in a 400-pixel box gives 200.
    return int(std::min<qint64>(positionMs, durationMs) * width / durationMs);
}
