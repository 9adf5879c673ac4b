#pragma once
// The export window TWexportForm ("恢复与备份"): the user picks the format (HTML
// pages or XLSX workbooks), the page style, how media files are copied and a date
// range, then the target folder; the window names the output, runs the export as a
// job group under the busy window (kind 8, bars 3 and 4 showing the progress) and
// asks at the end whether to open what it wrote. It serves the chat window (x_type
// 1); the SMS window's threads (x_type 2) come through the same window. The window
// reads no conversation itself: each opener hands it the job of its kind.
//
// One window at a time (WexportForm()); it is modal, owned by the module picker, and
// stays open after an export. User-interface thread only; the export itself runs on a
// worker of the job group while this thread waits pumping events.

#include "export/ExportJob.h"
#include "export/WexportLogic.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class ExportStyleFrame;
class ExportStylePicture;
class ExportSwitch;
class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;

class TWexportForm : public QDialog
{
    Q_OBJECT
public:
    explicit TWexportForm(QWidget *owner);
    ~TWexportForm() override;

    // Set by the opener before the window is shown.
    QString namelist;                 // Tag 1: one descriptor; Tag 2: several joined by ","
    int x_type = WexportChats;        // WexportKind
    QString w_backpath;               // the backup folder, ending in "/"
    int w_ManifestMode = 2;           // backup kind 1, 2 or 3
    QString w_wperid;                 // the account (32 hex digits); chats only
    int Tag = 1;                      // 1 one conversation, 2 several

    // The window's choices, kept between exports of one window.
    int ExportStyleNo = 20;           // style number (20, 21, 22, 24 ... 40)
    int ExportFormat = 0;             // 0 HTML pages, 1 XLSX workbook
    int ExportCopyMode = 1;           // 1 quick, 2 compatible
    QStringList ExportList;           // namelist split (batch)

    // Controls (objectName as the field name).
    QWidget *topPanel = nullptr;
    QLabel *muLabel = nullptr;
    QWidget *datePanel = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label9 = nullptr;
    ExportSwitch *startswbtn = nullptr;
    QDateEdit *startdp = nullptr;
    QLabel *Label10 = nullptr;
    ExportSwitch *stopswbtn = nullptr;
    QDateEdit *stopdp = nullptr;
    QLabel *Label12 = nullptr;
    QRadioButton *htmlrb = nullptr;
    QRadioButton *excelrb = nullptr;
    QLabel *Label1 = nullptr;
    QList<ExportStylePicture *> img;  // img1 .. img12, in that order
    ExportStyleFrame *imgborder = nullptr;
    QWidget *exbtnPanel = nullptr;
    QRadioButton *sradio = nullptr;   // "快速模式"
    QRadioButton *qradio = nullptr;   // "兼容模式"
    QPushButton *MlSkinButton1 = nullptr;

    // Shows or hides the date and copy-mode panels and sets the height, as the
    // opener of this kind of conversation wants (chats: both shown, 583; SMS
    // threads: both hidden, 465).
    void ArrangeFor(int xType);

    // The export of chats (x_type 1), supplied by the chat window that opens this one;
    // without a job, chats are not exported.
    void setChatExport(ChatExportSide side);
    // The export of SMS threads (x_type 2): the same request and result, with
    // options.chatDbPath naming sms.db. Supplied by the SMS window that opens this one
    // (the SMS side reads sms.db itself); without one, SMS threads are not exported.
    void setSmsExportJob(ChatExportJob job);
    // The folder dialog: returns the chosen existing folder, "" when cancelled.
    using FolderPicker = std::function<QString(QWidget *owner, const QString &startFolder)>;
    void setFolderPicker(FolderPicker picker);
    // Opens the output after the closing question (select: show the file in its folder).
    using ResultOpener = std::function<void(const QString &path, bool select)>;
    void setResultOpener(ResultOpener opener);

    // Handlers.
    void img1Click(ExportStylePicture *picture);
    void startswbtnChanged();
    void stopswbtnChanged();
    void MlSkinButton1Click();

    // True while an export runs.
    bool IsExporting() const { return m_exporting; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void FormCreate();
    void FormShow();
    void buildDatePanel();
    void buildFormatPanel(QWidget *panel);
    void buildCopyPanel();
    void Wechat_Export();
    void SMS_Export();
    bool openDatabase(const QString &connection, const QString &path, const QString &failureLog);
    QString chooseFolder();
    ChatExportRequest newRequest(const QString &folder, const QString &dbPath) const;
    ChatExportJobResult runExportGroup(const ChatExportJob &job, const ChatExportRequest &request);
    void askToOpen(const ChatExportJobResult &result, const QStringList &names, const ExportOpenTarget &target);

    ChatExportSide m_chat;
    ChatExportJob m_smsJob;
    FolderPicker m_folderPicker;
    ResultOpener m_opener;
    std::atomic<bool> m_cancel {false};
    bool m_exporting = false;
};

// The open export window, or null.
TWexportForm *WexportForm();

// What an opener hands the export window.
struct WexportOpenArgs
{
    int Tag = 1;
    int x_type = WexportChats;
    QString namelist;
    QString w_backpath;
    int w_ManifestMode = 2;
    QString w_wperid;
    ChatExportJob smsJob = {};   // x_type 2: the SMS export job
    ChatExportSide chats = {};   // x_type 1: the chat export
};
// Brings the open export window to the front and returns; else creates it owned by
// owner (the module picker), sets it up and shows it modally, returning when it closes.
void OpenWexportForm(QWidget *owner, const WexportOpenArgs &args);

// The export folder dialog ("FileOpenDialog1": folders only, OK button "导出备份到这个文件夹"),
// opened at startFolder (the Documents folder when that does not exist); "" when cancelled.
QString PickExportFolder(QWidget *owner, const QString &startFolder);
