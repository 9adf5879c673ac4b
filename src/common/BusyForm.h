#pragma once
// The busy window: the one progress window of the program. Long work shows it over a
// disabled owner (ShowBusy of common/Jobs.h, which calls OpenBusyWindow once
// InstallBusyWindow ran) and closes it when done (HideBusy); its kind number tells
// what runs and which text it shows. During a device scan (kinds 1 and 14 to 17) it
// carries the caption "zemravoiosMsgForm", listens for the backup helper's reports
// (platform/HelperChannel.h) and reacts to them (common/BusyReports.h). While it is open
// the computer is kept awake. User-interface thread only.

#include "common/BusyReports.h"
#include "platform/HelperChannel.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QTimer;
class SleepInhibitor;

// The busy window's animated picture: a turning ring of dots, painted.
class BusyAnimation : public QWidget
{
public:
    explicit BusyAnimation(QWidget *parent = nullptr);
    void start();
    void stop();
    bool isRunning() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer *m_timer;
    int m_step = 0;
};

// Caption under which the backup helper cannot find the busy window (kHelperCaption,
// platform/HelperChannel.h, is the one it finds).
inline const QString kPlainBusyCaption = QStringLiteral("_MsgForm");

// One row of the busy kinds table.
struct BusyKindInfo {
    QString caption;
    int height = 143;
    int page = 2;
    QString text; // the status line (page 1) or the label (page 2)
};
BusyKindInfo BusyKind(int kind);

class TMsgForm : public QWidget
{
    Q_OBJECT
public:
    TMsgForm(int kind, QWidget *owner);
    ~TMsgForm() override;

    int Tag = 0;                             // the busy kind; 0 once closing
    QString clearDir = QStringLiteral("0");  // folder deleted before the window may close; "0": none
    QString dpath0;                          // archive folder of the running scan

    // Page 1 (device scan).
    QProgressBar *MlSkinProgressBar1 = nullptr; // thin bar along the top edge
    BusyAnimation *MlSkinAnimation1 = nullptr;
    QProgressBar *MlSkinProgressBar2 = nullptr; // main bar with its percentage
    QLabel *MlSkinLabel1 = nullptr;             // status line
    QLabel *MlSkinLabel3 = nullptr;             // fixed tip
    // Page 2 (every other kind); callers set the label and bars 3 and 4 while they work.
    BusyAnimation *MlSkinAnimation2 = nullptr;
    QLabel *MlSkinLabel2 = nullptr;
    QProgressBar *MlSkinProgressBar3 = nullptr; // along the top edge
    QProgressBar *MlSkinProgressBar4 = nullptr; // along the bottom edge

    // Sets the caption; the helper's report channel is open exactly while the caption
    // is kHelperCaption.
    void setCaption(const QString &caption);
    bool isClosing() const { return m_closing; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void buildPage1();
    void buildPage2();
    void FormShow(int kind);
    void endHelpersOnce();

    QStackedWidget *m_pages = nullptr;
    QTimer *m_timer1 = nullptr;
    SleepInhibitor *m_inhibitor = nullptr;
    bool m_closing = false;
    bool m_closed = false;
    bool m_helpersEnded = false;
};

// Makes ShowBusy / HideBusy (common/Jobs.h) open and close this window. The main window
// calls it when it is created.
void InstallBusyWindow();

// Opens the busy window of this kind over owner (default: disabled's window) and disables
// disabled. When a busy window is open already, only disables disabled: the open window
// keeps its kind and texts, and stays open until the matching close of every open.
void OpenBusyWindow(QWidget *disabled, int kind, QWidget *owner = nullptr);
// Enables disabled and closes the busy window when this ends the outermost open.
void CloseBusyWindow(QWidget *disabled);
// The open busy window, or null (a closing window no longer counts).
TMsgForm *BusyForm();

// What the busy window's reactions reach outside the common library. The device page and
// the module picker register their parts; a part left empty is skipped, except the message
// box (ShowInfoBox over the main window), the folder deletion (WDeleteDir) and the end of
// the helpers (the registered helper processes, EndHelperProcesses).
struct BusyWindowHooks {
    std::function<void()> stopWatch;                         // the device page's helper watch timer
    std::function<void(const QString &command)> postDeviceCommand; // a posted page command
    // The backup password dialog: bring it to the front if open, else open the panel
    // modally at width x height; picture 1 shows "safe", 2 shows "error".
    std::function<void(int panel, int width, int height, int picture)> showPasswordDialog;
    // Raise the module picker if open, else set the current source folder and open it modally.
    std::function<void(const QString &folder)> openModulePicker;
    // A message box owned by the main window (style 0 blue, 1 red, 2 green, 3 yellow).
    std::function<void(int style, const QString &title, const QString &text, const QString &button)> showInfoBox;
    // Deletes a folder with its contents; waits while the event loop runs.
    std::function<void(const QString &folder)> deleteDir;
    // The device page's password values (pswmode, backpsw, reencrypt).
    std::function<void(BusyScanState &state)> readPasswordState;
    // Ends the running backup helper processes; called before the busy window deletes
    // its clean-up folder, and when it closes.
    std::function<void()> endHelpers;
};
void SetBusyWindowHooks(BusyWindowHooks hooks);

// The main window: owner of the boxes, and the window that a report's close enables.
void SetBusyMainWindow(QWidget *mainWindow);

// Colours of the busy window (Windows colour values): background and status labels.
void SetBusyColors(quint32 background, quint32 label);

// Hands one report text to the open busy window as if it came over the channel (the
// channel calls it; tests drive the window with it).
void DeliverHelperReport(const QString &report);

// The reactions' state shared by every scan window (PrepareWaitCount).
const BusyReportReactions &BusyReactions();
