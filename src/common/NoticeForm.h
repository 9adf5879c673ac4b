#pragma once
// The notice window: a larger modal window with fixed content panels chosen by number.
//   panel 1: no device found (what to try);
//   panel 2: an archive of the device exists: read it, or scan again.
// At most one notice window exists; a second call while it is open reuses it (new
// panel, size and position, brought to the front) and returns at once.
//
// The user's choice on panel 2 reaches whoever asked for that panel: the call that
// opened the window returns it, and a call that reused the open window gets it through
// its `reply` (the opening call then returns NoticeChoice::None). Each reply is called
// exactly once, from the event loop: with the choice, or with None when the window
// closed without one or a later call took the window over.
//
// User-interface thread only (the archive-size job runs on the worker pool and reports
// back through a posted call).

#include "common/TitleDrag.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

enum class NoticeChoice {
    None = 0,
    Rescan = 1,        // "重新扫描" (the device page's goon flag)
    ReadArchive = 2,   // "直接读取" (the device page's goondq flag)
};
using NoticeReply = std::function<void(NoticeChoice)>;

// Shows notice panel `panel` (owner: the window to centre on, usually the main window).
NoticeChoice ShowNotice(QWidget *owner, int panel, int width, bool closeVisible, int height, NoticeReply reply = {});
// The same with the panel's texts (panel 2: Hint_txt = the archive's "Info.plist" path,
// Con_txt = its last backup time).
NoticeChoice ShowNoticeEx(QWidget *owner, int panel, int width, bool closeVisible, const QString &hintTxt,
                          const QString &conTxt, const QString &headTxt, int height, NoticeReply reply = {});

// Turns a folder into its size text, on a worker thread. The default is
// SizeText(GetDirSize(folder)).
using ArchiveSizeProvider = std::function<QString(const QString &folder)>;
void SetArchiveSizeProvider(ArchiveSizeProvider provider);   // empty restores the default

class NoticeForm : public QDialog
{
    Q_OBJECT
public:
    explicit NoticeForm(QWidget *owner);
    ~NoticeForm() override;

    // The open notice window, or nullptr.
    static NoticeForm *Current();

    quint8 xpid = 0;    // panel to show
    quint8 ppid = 0;    // panel shown before (set when a later call reused the window)
    int W = 0;
    int H = 0;
    QString Hint_txt;
    QString Con_txt;
    QString Head_txt;

    // Shows panel n, sizes and places the window, fills the panel.
    void ShowPanel(int n);
    void SetCloseVisible(bool visible);

    // The request the window now answers; the previous one ends with None.
    struct Request;
    void TakeRequest(std::shared_ptr<Request> request);

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    QWidget *BuildPanel1();
    QWidget *BuildPanel2();
    void Choose(NoticeChoice choice);
    void PlaceWindow();
    void StartArchiveSizeJob();
    void ArchiveSizeDone(int job, const QString &sizeText);

    QWidget *m_owner;
    QPushButton *m_sysClose;
    QLabel *m_label8 = nullptr;
    QLabel *m_label10 = nullptr;
    std::shared_ptr<Request> m_request;
    NoticeChoice m_choice = NoticeChoice::None;
    int m_sizeJob = 0;
    bool m_firstShow = true;
    TitleDrag m_drag;
};
