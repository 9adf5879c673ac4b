#pragma once
// The update and debug-information window. In its update modes (1 to 4) it tells the
// user that a newer version exists and either sends the user to the update page or
// downloads the installer and hands it to the system's package installer; modes 2 and 4
// may be forced, and refusing a forced update ends the program. In its debug mode (7) it
// shows the machine information with a button that copies it.
//
// The installer is fetched only over https with its certificate checked, must arrive
// whole with the size the reply announced, is written to a private folder, and is only
// ever opened through the desktop's default handler, never run. The download runs on the
// blocking pool; closing the window cancels it and leaves nothing behind.
// User-interface thread only.

#include "common/SkinDialog.h"
#include "common/WebFetch.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
struct UpdateReply;

// The window's modes (its Tag).
enum InfoMsgMode { UpGoPage = 1, UpGoPageForcible = 2, UpDownload = 3, UpDownloadForcible = 4, DebugInfo = 7 };

// What a button does.
enum class InfoMsgAction { None, Close, OpenPage, OpenPageAndEnd, Download, CloseAndEnd, Copy };

// Captions, title picture and actions of a mode. ext is the exemption list: the update is
// forced in modes 2 and 4 unless ext holds this build's version code enclosed in "|".
struct InfoMsgModeView {
    QString upCaption;      // up_btn (btn1 in the debug mode)
    QString cancelCaption;  // "" in the debug mode
    QString titlePicture;
    InfoMsgAction upAction = InfoMsgAction::None;
    InfoMsgAction cancelAction = InfoMsgAction::None;
    bool debugPanel = false;
};
InfoMsgModeView InfoMsgModeFor(int mode, const QString &ext);

// The download's elapsed text: milliseconds below 5000 ("4999 毫秒"), else whole seconds ("5 秒").
QString ElapsedText(qint64 ms);
// The installer's file: folder + appEnName + the time "yyyyMMddhhmmsszzz" + "." + the
// address's package suffix ("deb" or "rpm"; "deb" for any other).
QString UpdateFileNameFor(const QString &folder, const QString &appEnName, const QDateTime &time, const QString &url);
// The Chinese reason shown for a failed download.
QString DownloadFailureText(const VerifiedDownload &result);

// An opaque text describing this computer and this build (shown in the debug mode and
// logged with every diagnostics archive): version, agent, machine id, system, language.
QString MachineInfoText();

// The path of the last downloaded installer.
extern QString UpdateFileName;

class TInfoMsgForm : public SkinDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 350;
    static constexpr int kTitleHeight = 65;
    static constexpr int kGrowBy = 30;

    // What the window reaches outside itself; an empty member takes the program's default.
    struct Services {
        std::function<void(const QUrl &)> openUrl;          // OpenDataLink
        std::function<bool(const QString &file)> openFile;  // the desktop's default handler
        std::function<void()> endProgram;                   // closes the main window
        // Runs on a blocking-pool thread.
        std::function<VerifiedDownload(const QString &url, const QString &file, const DownloadProgress &)> download;
        std::function<QString()> downloadFolder;            // a private folder, ends in "/"
        std::function<void(const QString &title, const QString &text, const QString &button, int style)> infoBox;
    };

    explicit TInfoMsgForm(QWidget *owner, Services services = {});
    ~TInfoMsgForm() override;

    // Openers' settings (see ApplyMode).
    QString upurl;
    QString upexe;
    QString ext;
    bool is_plus_height = false;
    int Tag = 0;

    // Sets the memo text and shows the panel, captions and title picture of Tag.
    void ApplyMode(const QString &text);

    QLabel *tit_img() const;
    QPushButton *sysClose() const { return closeButton(); }
    QPlainTextEdit *tip_memo = nullptr;
    QWidget *up_panel = nullptr;
    QPushButton *up_btn = nullptr;
    QPushButton *cancel_btn = nullptr;
    QProgressBar *MlSkinProgressBar1 = nullptr;
    QLabel *perlabel = nullptr;
    QWidget *tip_Panel = nullptr;
    QPushButton *btn1 = nullptr;

    bool downloading() const { return static_cast<bool>(m_cancel); }

public slots:
    void up_btnClick();
    void cancel_btnClick();
    void btn1Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void run(InfoMsgAction action);
    void DFile();
    void downloadProgress(qint64 received, qint64 total);
    void downloadFinished(const VerifiedDownload &result, qint64 elapsedMs);
    void setButtonsEnabled(bool on);

    Services m_services;
    std::shared_ptr<std::atomic_bool> m_cancel; // set while a download runs
};

// The one open window (null when none).
extern QPointer<TInfoMsgForm> InfoMsgForm;

// Openers: an open window is brought to the front instead. Both show the window modally
// over owner and return when it closed.
void OpenUpdateWindow(QWidget *owner, const UpdateReply &reply, TInfoMsgForm::Services services = {});
void OpenDebugWindow(QWidget *owner, TInfoMsgForm::Services services = {});
