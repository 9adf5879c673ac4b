#pragma once
// What the voice-note player decides without a window: where a voice note lies, the
// message for a conversion code, the level of every 20 ms of the decoded note, the
// wave picture drawn from those levels, and the place of the position line.
// Plain functions, any thread.

#include "common/WavFile.h"
#include "messaging/chat/ChatPageSource.h"

#include <QImage>
#include <QList>
#include <QString>

// The peak of one channel over 20 ms, 0 .. kVoiceLevelMax.
struct VoiceLevel
{
    quint16 left = 0;
    quint16 right = 0;   // the same as left for a mono note
};
inline constexpr int kVoiceLevelMax = 32768;

// The voice note of message uid in the chat with key umd5: the account's
// "Audio/<umd5>/<uid>.aud" in the backup. "" (logged) when an id has the wrong form
// (uid digits, umd5 and the account 32 hex digits).
QString VoiceNotePath(const ChatAccountContext &account, const QString &umd5, const QString &uid);

// True when a conversion result is a status code rather than a WAV path.
inline bool IsVoiceResultCode(const QString &result) { return result.size() <= 5; }
// The message shown for a status code of the voice conversion; "" for a code that has
// none (the player then stays open).
QString VoiceResultMessage(const QString &code);

// One level per 20 ms over the whole note: trunc(seconds x 50 + 1) levels, the last
// ones past the end of the samples being 0. Each is the channel's highest absolute
// sample in its 20 ms, scaled to 0 .. kVoiceLevelMax.
QList<VoiceLevel> VoiceLevels(const WavAudio &audio);

// The wave picture: one column per level (at least one), height pixels high, the panel
// colour behind; each column is a line from the middle up by the left level and down
// by the right level (a full level reaches the edge).
QImage DrawVoiceWave(const QList<VoiceLevel> &levels, int height);

// The position line's left edge in a wave box of that width: trunc(position /
// duration x width), 0 when the duration is 0, never past width.
int VoicePositionX(qint64 positionMs, qint64 durationMs, int width);
