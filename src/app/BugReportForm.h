#pragma once
// The diagnostics packer window: one button packs the logs and the hosts file (mode 1,
// from the menu pop-up) or, in mode 2 (from the chat window), also the messaging
// account's databases, into a ".debug" ZIP archive on the desktop, with a progress bar,
// and shows the archive in the file manager. Before mode 2 packs chat databases the user
// is told what the archive will hold and may decline. A missing file is told and leaves
// no archive. User-interface thread only; the archive is written on a worker.

#include "app/BugReport.h"
#include "common/SkinDialog.h"

#include <QPointer>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class TbugReportForm : public SkinDialog
{
    Q_OBJECT
public:
    static constexpr int kClientWidth = 481;
    static constexpr int kClientHeight = 291;
    static constexpr int kTitleHeight = 36;

    // What the window reaches outside itself; an empty member takes the program's default.
    struct Services {
        std::function<QString()> desktop;          // GetDesktopDir
        std::function<QString()> hostsFile;        // "/etc/hosts"
        std::function<QString()> logsFolder;       // DataPath + "logs"
        std::function<bool(const QString &file)> reveal;   // platform::revealInFileManager
        std::function<bool(const QString &title, const QString &text)> confirm;  // yellow confirmation
        std::function<void(const QString &title, const QString &text)> failure;  // red box
    };

    explicit TbugReportForm(QWidget *owner, Services services = {});
    ~TbugReportForm() override;

    // Set by the opener before the window is shown.
    int Tag = 0;               // 1 main program, 2 messaging module
    QString w_wperid;
    QString w_backpath;
    int w_ManifestMode = 0;

    QLabel *MlSkinNCLabel1() const { return caption(); }
    QPushButton *up_btn = nullptr;
    QProgressBar *probar1 = nullptr;
    QLabel *resultLabel = nullptr;   // where the last archive went

    // The archive of the last run that succeeded ("" before).
    QString lastArchive() const { return m_lastArchive; }
    bool packing() const { return m_packing; }

public slots:
    void up_btnClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    Services m_services;
    QString m_lastArchive;
    bool m_packing = false;
    bool m_closeWanted = false;
    std::atomic_bool m_cancel{false};
};

// The open packer, or null.
extern QPointer<TbugReportForm> bugReportForm;

// The menu's "提交错误报告" (mode 1, title "主程序错误报告"): brings an open packer to the
// front, else shows a new one modally, owned by the debug-information window when one is
// open, else by mainWindow.
void menu_bugClick(QWidget *mainWindow, TbugReportForm::Services services = {});
// The chat window's error report (mode 2, title "微信模块错误报告").
void OpenMessagingBugReport(QWidget *owner, const QString &wperid, const QString &backpath, int manifestMode,
                            TbugReportForm::Services services = {});
