#pragma once
// The two pop-ups of the main window's title bar, which behave like menus (a click
// outside closes them): the service pop-up (panel 1: the support address and, when the
// server asks for it, the QR code of the service link) under the service button, and the
// menu pop-up (panel 2: about, help, error report, debug information) under the menu
// button. The menu's actions open the about window, the help page, the diagnostics packer
// and the debug-information window.
// User-interface thread only.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// Pop-up sizes by panel and ServiceQrMode: panel 1 is 202 wide, 182 high without the QR
// part (mode 0 or less) and 458 with it; panel 2 is 160 x (4 buttons x 40 + 1).
QSize TipsPopupSize(int panel, int serviceQrMode);

// Where a pop-up of width w opens: horizontally at the button's left edge (screen
// coordinates) - w / 2 + offset (25 for the service button, 13 for the menu button),
// moved left so that it ends at the screen's right edge when it would pass it; vertically
// at the button's top + 22.
QPoint TipsPopupPosition(const QPoint &buttonTopLeft, int w, int offset, int screenRight);

class TTipsForm : public QWidget
{
    Q_OBJECT
public:
    // What the menu's buttons open (each closes the pop-up first); empty members do nothing.
    struct Actions {
        std::function<void()> about;
        std::function<void()> help;
        std::function<void()> bugReport;
        std::function<void()> debugInfo;
    };

    TTipsForm(QWidget *owner, int panel, const QString &pcData, int serviceQrMode, const QString &supportEmail,
              Actions actions = {});
    ~TTipsForm() override;

    int xpid = 0;
    QString pc_data;

    QWidget *Panel1 = nullptr;
    QWidget *emailPanel = nullptr;
    QLineEdit *emailEdit = nullptr;
    QWidget *wxPanel = nullptr;
    QLabel *wximg = nullptr;
    QLabel *gzhimg = nullptr;
    QWidget *MlSkinLine2 = nullptr;
    QLabel *qcodeimg1 = nullptr;
    QWidget *Panel2 = nullptr;
    QPushButton *aboutbtn = nullptr;
    QPushButton *helpbtn = nullptr;
    QPushButton *bug_btn = nullptr;
    QPushButton *debugbtn = nullptr;

    void ShowPanel(int pid);

private:
    void buildServicePanel(int serviceQrMode, const QString &supportEmail);
    void buildMenuPanel();
    void menuAction(const std::function<void()> &action);

    Actions m_actions;
};

// The open pop-up, or null.
extern QPointer<TTipsForm> TipsForm;

// kfbtnClick / morebtnClick: closes an open pop-up and stops; otherwise opens the pop-up of
// panel (1 service, 2 menu) under button, a title-bar button of the main window.
void OpenTipsForm(QWidget *mainWindow, QWidget *button, int panel, TTipsForm::Actions actions = {});
