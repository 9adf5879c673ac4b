/*
 * Implements the voice-note player dialog. After the window first shows, LoadAud locates the note,
 * converts it to a WAV file on a worker, opens it in the playback object and draws its wave.
 * Timer1 moves the position line while playing, and the playback's started and finished signals
 * switch the button picture and may close the window. Every close goes through closeEvent or done;
 * both defer while a conversion runs and otherwise call FormClose once, which stops playback,
 * stores the switch and deletes the WAV file. The global AudViewForm pointer keeps a single player
 * open.
 */
#include "messaging/chat/AudViewForm.h"

#include "common/AppState.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/VoiceConvert.h"
#include "common/WinColor.h"
#include "export/WexportWidgets.h"
#include "messaging/chat/ImgViewForm.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>

// A guarded pointer, so it reads null once the form is deleted; the destructor also clears it
// explicitly.
QPointer<TAudViewForm> AudViewForm;

namespace {

constexpr int kClientWidth = 556;
constexpr int kWaveHeight = 86;
constexpr int kButtonBarHeight = 59;
constexpr int kPanelColor = 16119285;   // F5F5F5
constexpr int kLineColor = 4208694;     // 363840
constexpr int kTimerMs = 100;

const QString kPlayPicture = QStringLiteral("play_ico");
const QString kPausePicture = QStringLiteral("pase_ico");
const QString kPlayOverC = QStringLiteral("PlayOverC");

// Copies from to to, replacing to only once the copy is complete.
bool copyReplacing(const QString &from, const QString &to, QString *error)
{
    QFile in(from);
    // QSaveFile writes to a temporary file, and only commit() replaces the target, so a failed
    // read or a short write (detected against in.size()) leaves an existing file untouched.
    QSaveFile out(to);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    if (!out.open(QIODevice::WriteOnly) || out.write(in.readAll()) != in.size() || !out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace

// The wave picture stretched over the whole box.
class VoiceWaveBox : public QWidget
{
public:
    using QWidget::QWidget;

    // Stores the image and schedules a repaint; paintEvent scales the image to the box, so its
    // size need not match.
    void setWave(const QImage &wave)
    {
        m_wave = wave;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), WinColor(kPanelColor));
        if (m_wave.isNull())
            return;
        // A long note has more levels than the box has pixels: blend them rather than drop some.
        p.setRenderHint(QPainter::SmoothPixmapTransform, m_wave.width() > width());
        p.drawImage(rect(), m_wave);
    }

private:
    QImage m_wave;
};

// A null playback argument falls back to CreateVoicePlayback(). The default services are set here;
// tests replace them through services() before the window is shown.
TAudViewForm::TAudViewForm(QWidget *owner, const ChatAccountContext &account, std::unique_ptr<VoicePlayback> playback)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
    , m_account(account)
    , m_playback(playback ? std::move(playback) : CreateVoicePlayback())
{
    setObjectName(QStringLiteral("AudViewForm"));
    setWindowTitle(QStringLiteral("语音播放"));
    m_services.convert = VoiceNoteToWav;
    m_services.chooseSaveFile = [](QWidget *o, const QString &start) {
        return ViewerSaveFileName(o, QStringLiteral("保存语音"), start, QStringLiteral("WAV (*.wav)"), QStringLiteral("wav"));
    };
    m_services.infoBox = [](QWidget *o, const QString &title, const QString &text, int style) {
        ShowInfoBox(title, text, QStringLiteral("知道了"), o, style);
    };
    BuildLayout();
    // BuildLayout must run before this line, because setAutoClose reads the switch it creates.
    // Without AppIni the switch starts off.
    setAutoClose(AppIni && AppIni->readBool(kIniSection, kPlayOverC, false));

    m_Timer1.setInterval(kTimerMs);
    connect(&m_Timer1, &QTimer::timeout, this, &TAudViewForm::Timer1Timer);
    m_Timer2.setInterval(kTimerMs);
    // Timer2 fires once, 100 ms after ShowFailure starts it, to close the window.
    m_Timer2.setSingleShot(true);
    connect(&m_Timer2, &QTimer::timeout, this, &QWidget::close);
    // The button switches to the pause picture whenever playback reports started, both on the
    // first play and on a resume.
    connect(m_playback.get(), &VoicePlayback::started, this, [this] { SetPlayPicture(kPausePicture); });
    connect(m_playback.get(), &VoicePlayback::finished, this, &TAudViewForm::PlayEnded);
}

TAudViewForm::~TAudViewForm()
{
    if (AudViewForm == this)
        AudViewForm = nullptr;
}

void TAudViewForm::BuildLayout()
{
    // The dialog is fixed at 556 × 145 pixels: 86 for the wave and 59 for the button bar. Both
    // panels are placed with absolute geometry.
    setFixedSize(kClientWidth, kWaveHeight + kButtonBarHeight);
    setStyleSheet(QStringLiteral(
        "#AudViewForm { background: %1; font-family: \"微软雅黑\", \"Noto Sans CJK SC\"; font-size: 12px; }"
        "#lowerPanel { background: %1; border-top: 1px solid #E1E5EC; }"
        "#autoCloseLabel { color: #666a73; }"
        "#lowerPanel QPushButton { border: none; border-radius: 4px; }"
        "#lowerPanel QPushButton:hover { background: #E6E8EC; }")
        .arg(WinColor(kPanelColor).name()));

    m_upperPanel = new QFrame(this);
    m_upperPanel->setObjectName(QStringLiteral("upperPanel"));
    m_upperPanel->setGeometry(0, 0, kClientWidth, kWaveHeight);
    m_PaintBox1 = new VoiceWaveBox(m_upperPanel);
    m_PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    m_PaintBox1->setGeometry(0, 0, kClientWidth, kWaveHeight);
    // The position line: 2 wide, one pixel taller than the wave, just left of it until playing.
    m_Shape1 = new QFrame(m_upperPanel);
    m_Shape1->setObjectName(QStringLiteral("Shape1"));
    m_Shape1->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(WinColor(kLineColor).name()));
    m_Shape1->setGeometry(m_PaintBox1->x() - 1, m_PaintBox1->y() + 1, 2, m_PaintBox1->height() + 1);
    m_lostImage = new QLabel(m_upperPanel);
    m_lostImage->setObjectName(QStringLiteral("lostImage"));
    m_lostImage->setAlignment(Qt::AlignCenter);
    m_lostImage->setGeometry(m_PaintBox1->geometry());
    // The @2x image is given device pixel ratio 2, so it shows at half its pixel size. If the
    // resource cannot be loaded, a text label is shown instead.
    QPixmap lost(QStringLiteral(":/img/voice_lost@2x.png"));
    lost.setDevicePixelRatio(2);
    if (lost.isNull())
        m_lostImage->setText(QStringLiteral("语音文件不存在"));
    else
        m_lostImage->setPixmap(lost);
    m_lostImage->hide();

    m_lowerPanel = new QFrame(this);
    m_lowerPanel->setObjectName(QStringLiteral("lowerPanel"));
    m_lowerPanel->setGeometry(0, kWaveHeight, kClientWidth, kButtonBarHeight);
    auto *bar = new QHBoxLayout(m_lowerPanel);
    bar->setContentsMargins(16, 0, 16, 0);
    bar->setSpacing(8);
    m_playpasebtn = ViewerIconButton(m_lowerPanel, QStringLiteral("playpasebtn"), kPlayPicture,
                                     QStringLiteral("播放 / 暂停"));
    m_MlSkinSwitchButton1 = new ExportSwitch(m_lowerPanel);
    m_MlSkinSwitchButton1->setObjectName(QStringLiteral("MlSkinSwitchButton1"));
    m_MlSkinSwitchButton1->setToolTip(QStringLiteral("播放后自动关闭"));
    auto *switchLabel = new QLabel(QStringLiteral("播放后自动关闭"), m_lowerPanel);
    switchLabel->setObjectName(QStringLiteral("autoCloseLabel"));
    m_downbtn = ViewerIconButton(m_lowerPanel, QStringLiteral("downbtn"), QStringLiteral("down_bigico"),
                                 QStringLiteral("保存语音"));
    bar->addWidget(m_playpasebtn);
    bar->addStretch(1);
    bar->addWidget(m_MlSkinSwitchButton1);
    bar->addWidget(switchLabel);
    bar->addStretch(1);
    bar->addWidget(m_downbtn);
    connect(m_playpasebtn, &QPushButton::clicked, this, &TAudViewForm::playpasebtnClick);
    connect(m_downbtn, &QPushButton::clicked, this, &TAudViewForm::downbtnClick);
}

QWidget *TAudViewForm::waveBox() const
{
    return m_PaintBox1;
}

bool TAudViewForm::autoClose() const
{
    return m_MlSkinSwitchButton1->isChecked();
}

void TAudViewForm::setAutoClose(bool on)
{
    m_MlSkinSwitchButton1->setChecked(on);
}

void TAudViewForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Loading starts only on the first show. The deferred call checks m_closed in case the window
    // closed before the zero-delay timer fired.
    if (m_shown)
        return;
    m_shown = true;
    // Loading waits for a worker: let the window appear first.
    QTimer::singleShot(0, this, [this] {
        if (!m_closed)
            LoadAud(umd5, uid);
    });
}

void TAudViewForm::LoadAud(const QString &umd5Key, const QString &uidKey)
{
    const QString file = VoiceNotePath(m_account, umd5Key, uidKey);
    // A missing note disables both buttons and shows the lost picture; no conversion runs and
    // m_result is left unchanged.
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        m_playpasebtn->setEnabled(false);
        m_downbtn->setEnabled(false);
        m_lostImage->show();
        return;
    }
    m_lostImage->hide();
    m_result = QStringLiteral("0");

    // The conversion may start a decoder process: it runs on a worker while the window
    // keeps painting. Closing meanwhile waits for it (closeEvent).
    m_playpasebtn->setEnabled(false);
    m_downbtn->setEnabled(false);
    m_converting = true;
    QString result;
    // The conversion function is copied so the worker never reads m_services. result is captured
    // by reference and read right after run(), so this relies on run() returning only once the
    // worker is done. Meanwhile, close requests only set m_closePending.
    const auto convert = m_services.convert;
    JobGroup().onWorker([&result, convert, file](const QString &) { result = convert(file); }).run();
    m_converting = false;
    m_result = result.isEmpty() ? QStringLiteral("0") : result;
    m_playpasebtn->setEnabled(true);
    m_downbtn->setEnabled(true);
    // A close asked for during the conversion is carried out now. m_converting has already been
    // cleared, so closeEvent and done no longer defer it.
    if (m_closePending) {
        close();
        return;
    }

    // Status codes are logged. Only codes that have a message show a failure box and schedule the
    // close; other codes leave the window open with its buttons enabled.
    if (IsVoiceResultCode(m_result)) {
        WriteLog(LogHint, QStringLiteral("[AudView]conversion code %1: %2").arg(m_result, file));
        const QString message = VoiceResultMessage(m_result);
        if (!message.isEmpty())
            ShowFailure(message);
        return;
    }
    WavAudio audio;
    QString error;
    // Either failure is logged with the WAV reader's error when it gave one, and with the player's
    // error text otherwise.
    if (!ReadWav(m_result, &audio, &error) || !m_playback->open(audio)) {
        WriteLog(LogWarning, QStringLiteral("[AudView]cannot play: ")
                                 + (error.isEmpty() ? m_playback->errorText() : error) + QStringLiteral(": ") + m_result);
        ShowFailure(QStringLiteral("解码失败! Code:0002"));
        return;
    }
    m_levels = VoiceLevels(audio);
    // The wave is drawn at the box's height. Its width follows the level count and is stretched to
    // the box when painted.
    m_wave = DrawVoiceWave(m_levels, m_PaintBox1->height());
    m_PaintBox1->setWave(m_wave);
    m_playback->play();
    SetPlayPicture(kPausePicture);
    m_Timer1.start();
}

void TAudViewForm::ShowFailure(const QString &message)
{
    m_services.infoBox(parentWidget(), QStringLiteral("错误!"), message, 1);
    m_Timer2.start();
}

void TAudViewForm::SetPlayPicture(const QString &picture)
{
    SetViewerButtonPicture(m_playpasebtn, picture);
}

void TAudViewForm::Timer1Timer()
{
    // Polled every 100 ms. The line moves only while playing, so a pause leaves it where it is.
    if (!m_playback->isPlaying())
        return;
    const int x = VoicePositionX(m_playback->positionMs(), m_playback->durationMs(), m_PaintBox1->width());
    m_Shape1->move(m_PaintBox1->x() + x, m_Shape1->y());
}

void TAudViewForm::PlayEnded()
{
    // At the end the 2-pixel line moves back to just left of the wave, as before playing.
    m_Shape1->move(m_PaintBox1->x() - 2, m_Shape1->y());
    SetPlayPicture(kPlayPicture);
    if (autoClose())
        close();
}

void TAudViewForm::playpasebtnClick()
{
    // The play state is read from the button's "picture" property rather than asked of the
    // playback: "play_ico" means paused or stopped.
    if (m_playpasebtn->property("picture").toString() == kPlayPicture) {
        m_playback->play();
        SetPlayPicture(kPausePicture);
        m_Timer1.start();
    } else {
        m_playback->pause();
        SetPlayPicture(kPlayPicture);
        m_Timer1.stop();
    }
}

void TAudViewForm::downbtnClick()
{
    // Any result of at most two characters, such as "0", is treated as a status code rather than a
    // path.
    if (m_result.size() <= 2)
        return;   // no WAV file: the conversion failed
    // The suggested file is the message id plus ".wav" in the documents folder; an empty target
    // means the user cancelled.
    const QString target = m_services.chooseSaveFile(this, GetDocDir() + uid + QStringLiteral(".wav"));
    if (target.isEmpty())
        return;
    QString error;
    if (!copyReplacing(m_result, target, &error)) {
        WriteLog(LogError, QStringLiteral("[AudView][save]") + error + QStringLiteral(": ") + target);
        m_services.infoBox(this, QStringLiteral("错误!"), QStringLiteral("语音保存失败！"), 1);
    }
}

void TAudViewForm::closeEvent(QCloseEvent *event)
{
    // While converting, the close is ignored and remembered; LoadAud performs it once the worker
    // finishes.
    if (m_converting) {
        m_closePending = true;
        event->ignore();
        return;
    }
    FormClose();
    QDialog::closeEvent(event);
}

void TAudViewForm::done(int result)
{
    // Escape and the dialog's own closing come here, not always through closeEvent.
    if (m_converting) {
        m_closePending = true;
        return;
    }
    // FormClose guards itself with m_closed, so a window closed through both done and closeEvent
    // cleans up only once.
    FormClose();
    QDialog::done(result);
}

void TAudViewForm::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    m_Timer1.stop();
    m_Timer2.stop();
    m_playback->close();
    // The switch is stored only when AppIni exists, matching the read in the constructor.
    if (AppIni)
        AppIni->writeBool(kIniSection, kPlayOverC, autoClose());
    // The WAV file is ours; the conversion's own temporary files are its business.
    if (!IsVoiceResultCode(m_result) && QFile::exists(m_result) && !QFile::remove(m_result))
        WriteLog(LogWarning, QStringLiteral("[AudView]cannot remove ") + m_result);
}

void OpenAudViewForm(QWidget *owner, const ChatAccountContext &account, const QString &uid, const QString &umd5)
{
    if (AudViewForm) {
        AudViewForm->raise();
        AudViewForm->activateWindow();
        return;
    }
    // The form deletes itself on close, which clears AudViewForm. uid and umd5 are set before
    // exec, so the deferred LoadAud in showEvent sees them. exec returns only when the dialog
    // closes.
    auto *form = new TAudViewForm(owner, account);
    form->setAttribute(Qt::WA_DeleteOnClose);
    AudViewForm = form;
    form->uid = uid;
    form->umd5 = umd5;
    form->exec();
}
