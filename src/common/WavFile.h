#pragma once
// Reading PCM WAV files (the voice conversion's output and files like it): the
// format and the sample bytes, ready for playing and for measuring levels.
// Plain functions, any thread.

#include <QByteArray>
#include <QString>

struct WavAudio
{
    int sampleRate = 0;      // frames per second
    int channels = 0;        // 1 or 2
    int bitsPerSample = 0;   // 8 (unsigned) or 16 (signed, little-endian)
    QByteArray pcm;          // interleaved frames; whole frames only

    int bytesPerFrame() const { return channels * bitsPerSample / 8; }
    qint64 frames() const { return bytesPerFrame() > 0 ? pcm.size() / bytesPerFrame() : 0; }
    // Length in seconds and in whole milliseconds; 0 for an empty file.
    double seconds() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0.0; }
    qint64 durationMs() const { return sampleRate > 0 ? frames() * 1000 / sampleRate : 0; }
};

// Files larger than this are refused (an hour of 48 kHz stereo is ~660 MB; voice
// notes are a few MB).
inline constexpr qint64 kMaxWavBytes = 256LL * 1024 * 1024;

// Parses a RIFF/WAVE file of PCM samples (format 1), 8 or 16 bits, 1 or 2 channels.
// A data chunk that claims more bytes than the file holds is cut to what is there.
// False, with a short English reason in *error, for anything else.
bool ParseWav(const QByteArray &bytes, WavAudio *out, QString *error = nullptr);
// ParseWav over a regular file of at most kMaxWavBytes.
bool ReadWav(const QString &path, WavAudio *out, QString *error = nullptr);
