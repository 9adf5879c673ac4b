#pragma once
// Playing one decoded voice note: start, pause, resume, the position, and a signal
// at the start and at the end. Two implementations: one over Qt Multimedia's audio
// output, and a silent one that only keeps time (for tests, and for machines
// without an audio output, where the player still shows its wave and position).
//
// User-interface thread only: the signals are emitted on the thread that owns the
// object.

#include "common/WavFile.h"

#include <QObject>
#include <QString>

#include <memory>

class VoicePlayback : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes the note to play, positioned at its start; false (with errorText())
    // when it cannot be played. Any note opened before is stopped and dropped.
    virtual bool open(const WavAudio &audio) = 0;
    // Plays from the current position; after the end, from the start again.
    virtual void play() = 0;
    // Stops at the current position; play() resumes there.
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    // Milliseconds played, 0 .. durationMs().
    virtual qint64 positionMs() const = 0;
    virtual qint64 durationMs() const = 0;
    // Stops and drops the note (also done by the destructor).
    virtual void close() = 0;

    QString errorText() const { return m_error; }

signals:
    // Playing began at the start of the note.
    void started();
    // Playing reached the end of the note.
    void finished();

protected:
    QString m_error;
};

// The audio output when the machine has one, else the silent stand-in (logged once).
std::unique_ptr<VoicePlayback> CreateVoicePlayback();
std::unique_ptr<VoicePlayback> CreateSilentVoicePlayback();
