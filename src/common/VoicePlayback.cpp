/*
 * Plays a decoded note in one of two ways, picked by CreateVoicePlayback. One way feeds the
 * samples from an in-memory QBuffer to a QAudioSink on the default output. The other only runs a
 * clock and a single-shot timer. Callers open() a WavAudio before play(), and a play() after
 * pause() resumes where it stopped. The position comes from the sink's processed microseconds or
 * from the elapsed clock. Both emit started() when playing begins at the note's start and
 * finished() at its end; after finished() the position reads as the duration until the next play()
 * starts again from zero.
 */
#include "common/VoicePlayback.h"

#include "common/Log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

// Qt Multimedia's audio output, pulling the samples from memory.
class AudioSinkPlayback final : public VoicePlayback
{
public:
    explicit AudioSinkPlayback(const QAudioDevice &device) : m_device(device) {}
    ~AudioSinkPlayback() override { close(); }

    bool open(const WavAudio &audio) override
    {
        // Closing first stops and disconnects any earlier sink before its buffer is replaced.
        close();
        QAudioFormat format;
        format.setSampleRate(audio.sampleRate);
        format.setChannelCount(audio.channels);
        format.setSampleFormat(audio.bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        // A format the device refuses leaves the object closed with m_error set, so a later play()
        // does nothing because no sink exists.
        if (!format.isValid() || !m_device.isFormatSupported(format)) {
            m_error = QStringLiteral("the audio output does not take %1 Hz, %2 channel(s), %3 bit")
                          .arg(audio.sampleRate).arg(audio.channels).arg(audio.bitsPerSample);
            return false;
        }
        m_buffer.setData(audio.pcm);
        m_buffer.open(QIODevice::ReadOnly);
        m_durationMs = audio.durationMs();
        m_ended = false;
        m_sink = std::make_unique<QAudioSink>(m_device, format);
        // State changes are the only way the end of the note is noticed (see onState).
        connect(m_sink.get(), &QAudioSink::stateChanged, this, [this](QAudio::State s) { onState(s); });
        return true;
    }

    void play() override
    {
        if (!m_sink)
            return;
        // Only a stopped sink, one never started or stopped at the end, starts over from the first
        // sample; a suspended one resumes where pause() left it.
        switch (m_sink->state()) {
        case QAudio::SuspendedState:
            m_sink->resume();
            return;
        case QAudio::ActiveState:
        case QAudio::IdleState:
            return;
        case QAudio::StoppedState:
            break;
        }
        m_buffer.seek(0);
        m_ended = false;
        m_sink->start(&m_buffer);
        // start() can fail at once and leave the sink stopped; started() is then not emitted and
        // the error is logged.
        if (m_sink->state() == QAudio::StoppedState) {
            m_error = QStringLiteral("the audio output did not start (error %1)").arg(int(m_sink->error()));
            WriteLog(LogWarning, QStringLiteral("[COMM][VoicePlayback]") + m_error);
            return;
        }
        emit started();
    }

    void pause() override
    {
        // Idle counts as playing here, since an underrun waits for samples in the idle state.
        if (m_sink && (m_sink->state() == QAudio::ActiveState || m_sink->state() == QAudio::IdleState))
            m_sink->suspend();
    }

    bool isPlaying() const override
    {
        return m_sink && (m_sink->state() == QAudio::ActiveState || m_sink->state() == QAudio::IdleState);
    }

    qint64 positionMs() const override
    {
        if (!m_sink)
            return 0;
        // After the end the sink is stopped, so m_ended keeps the position at the duration rather
        // than letting it fall back to 0.
        if (m_ended)
            return m_durationMs;
        if (m_sink->state() == QAudio::StoppedState)
            return 0;
        // The sink's count can run slightly past the samples: 5003 ms processed of a 5000 ms note
        // reads as 5000.
        return std::clamp<qint64>(m_sink->processedUSecs() / 1000, 0, m_durationMs);
    }

    qint64 durationMs() const override { return m_durationMs; }

    void close() override
    {
        if (m_sink) {
            // Disconnecting before stop() keeps the stop's state change away from onState.
            m_sink->disconnect(this);
            m_sink->stop();
            m_sink.reset();
        }
        m_buffer.close();
        m_buffer.setData(QByteArray());
        m_durationMs = 0;
        m_ended = false;
    }

private:
    void onState(QAudio::State state)
    {
        // Idle with samples left is an underrun; idle at the end of the samples is the end.
        if (state != QAudio::IdleState || !m_buffer.atEnd())
            return;
        // The sink is left stopped, so the next play() rewinds the buffer and starts afresh.
        m_ended = true;
        m_sink->stop();
        emit finished();
    }

    QAudioDevice m_device;
    std::unique_ptr<QAudioSink> m_sink;
    QBuffer m_buffer;
    qint64 m_durationMs = 0;
    bool m_ended = false;
};

// Keeps time as if the note were playing.
class SilentPlayback final : public VoicePlayback
{
public:
    SilentPlayback()
    {
        // The timer's timeout stands for the end of the note and moves the position to the full
        // duration.
        m_end.setSingleShot(true);
        connect(&m_end, &QTimer::timeout, this, [this] {
            m_playing = false;
            m_offsetMs = m_durationMs;
            emit finished();
        });
    }

    bool open(const WavAudio &audio) override
    {
        close();
        m_durationMs = audio.durationMs();
        m_open = true;
        return true;
    }

    void play() override
    {
        if (!m_open || m_playing)
            return;
        // Playing after the end starts from the beginning.
        if (m_offsetMs >= m_durationMs)
            m_offsetMs = 0;
        m_playing = true;
        m_clock.start();
        // The timer covers the time still to play: a 5000 ms note paused at 2000 ms ends 3000 ms
        // after resuming. The value is capped because QTimer takes an int.
        m_end.start(int(std::min<qint64>(m_durationMs - m_offsetMs, INT_MAX)));
        // A resume after pause() does not emit started().
        if (m_offsetMs == 0)
            emit started();
    }

    void pause() override
    {
        if (!m_playing)
            return;
        m_end.stop();
        // Each pause adds the time since the last play(): 2000 ms plus 1500 ms elapsed gives an
        // offset of 3500.
        m_offsetMs = std::min(m_offsetMs + m_clock.elapsed(), m_durationMs);
        m_playing = false;
    }

    bool isPlaying() const override { return m_playing; }

    qint64 positionMs() const override
    {
        return m_playing ? std::min(m_offsetMs + m_clock.elapsed(), m_durationMs) : m_offsetMs;
    }

    qint64 durationMs() const override { return m_durationMs; }

    void close() override
    {
        m_end.stop();
        m_open = m_playing = false;
        m_offsetMs = m_durationMs = 0;
    }

private:
    QTimer m_end;
    QElapsedTimer m_clock;
    qint64 m_offsetMs = 0;   // position when the clock started
    qint64 m_durationMs = 0;
    bool m_open = false;
    bool m_playing = false;
};

} // namespace

std::unique_ptr<VoicePlayback> CreateSilentVoicePlayback()
{
    return std::make_unique<SilentPlayback>();
}

std::unique_ptr<VoicePlayback> CreateVoicePlayback()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!device.isNull())
        return std::make_unique<AudioSinkPlayback>(device);
    // A function-static flag, so the hint is logged once however many players are made.
    static bool logged = false;
    if (!logged) {
        logged = true;
        WriteLog(LogHint, QStringLiteral("[COMM][VoicePlayback]no audio output: voice notes play silently"));
    }
    return CreateSilentVoicePlayback();
}
