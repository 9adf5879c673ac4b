#pragma once
// The voice-note player TAudViewForm ("语音播放"): converts one voice note of a chat
// to a temporary WAV file (common/VoiceConvert), plays it (common/VoicePlayback),
// draws the level of every 20 ms with a moving position line (VoiceWave.h), pauses
// and resumes, saves the WAV file, and closes itself after playing when the switch
// "播放后自动关闭" (setting PlayOverC) is on. The WAV file is removed when the window
// closes.
//
// One player at a time (AudViewForm). The chat window opens it modally, owned by the
// module picker, through OpenAudViewForm. User-interface thread only; the conversion
// runs on a worker while this thread keeps painting.

#include "common/VoicePlayback.h"
#include "messaging/chat/ChatPageSource.h"
#include "messaging/chat/VoiceWave.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class ExportSwitch;
class QLabel;
class QPushButton;
class VoiceWaveBox;

class TAudViewForm : public QDialog
{
    Q_OBJECT
public:
    // account: the chat window's open account. playback: the player's output
    // (CreateVoicePlayback() when null).
    TAudViewForm(QWidget *owner, const ChatAccountContext &account, std::unique_ptr<VoicePlayback> playback = {});
    ~TAudViewForm() override;

    // Set by the opener before the window is shown.
    QString umd5;   // the chat's key (MD5 of its user name), the media folder
    QString uid;    // the message's local id, the file name

    // Services, replaceable in tests.
    struct Services {
        // Voice note file -> WAV path or status code (default VoiceNoteToWav). Runs on a worker.
        std::function<QString(const QString &voiceFile)> convert;
        // The save dialog ("" when cancelled); it asks itself before replacing a file.
        std::function<QString(QWidget *owner, const QString &startName)> chooseSaveFile;
        // A message box (title, text, style 0 blue .. 3 yellow) owned by owner.
        std::function<void(QWidget *owner, const QString &title, const QString &text, int style)> infoBox;
    };
    Services &services() { return m_services; }

    // Finds, converts and starts playing the note (see the header comment).
    void LoadAud(const QString &umd5, const QString &uid);
    // Plays or resumes when the button shows "play_ico", else pauses.
    void playpasebtnClick();
    // Saves the WAV file under a name the user chooses (nothing after a failed conversion).
    void downbtnClick();

    // State, for tests.
    QString resultText() const { return m_result; }
    const QList<VoiceLevel> &levels() const { return m_levels; }
    QImage wave() const { return m_wave; }
    VoicePlayback *playback() const { return m_playback.get(); }
    bool autoClose() const;
    void setAutoClose(bool on);

    // Controls (objectName = member name without "m_"), for tests.
    QPushButton *playButton() const { return m_playpasebtn; }
    QPushButton *saveButton() const { return m_downbtn; }
    QWidget *positionLine() const { return m_Shape1; }
    QWidget *waveBox() const;
    QLabel *lostImage() const { return m_lostImage; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;

private:
    void BuildLayout();
    void ShowFailure(const QString &message);
    void SetPlayPicture(const QString &picture);
    void Timer1Timer();
    void PlayEnded();
    // Stops playing, keeps the switch in PlayOverC and removes the WAV file (once).
    void FormClose();

    ChatAccountContext m_account;
    std::unique_ptr<VoicePlayback> m_playback;
    Services m_services;
    QString m_result;            // the conversion's result: a WAV path or a status code
    QList<VoiceLevel> m_levels;
    QImage m_wave;
    bool m_shown = false;
    bool m_converting = false;
    bool m_closePending = false; // closing was asked for while converting
    bool m_closed = false;

    QTimer m_Timer1;             // moves the position line
    QTimer m_Timer2;             // closes the window after a failure

    QFrame *m_upperPanel = nullptr;
    VoiceWaveBox *m_PaintBox1 = nullptr;
    QFrame *m_Shape1 = nullptr;
    QLabel *m_lostImage = nullptr;
    QFrame *m_lowerPanel = nullptr;
    QPushButton *m_playpasebtn = nullptr;
    ExportSwitch *m_MlSkinSwitchButton1 = nullptr;
    QPushButton *m_downbtn = nullptr;
};

// The open player (cleared when it closes).
extern QPointer<TAudViewForm> AudViewForm;

// Brings the open player to the front and returns; else creates it owned by owner,
// sets uid and umd5 and shows it modally, returning when it closes.
void OpenAudViewForm(QWidget *owner, const ChatAccountContext &account, const QString &uid, const QString &umd5);
