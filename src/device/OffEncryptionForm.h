#pragma once
// The backup password dialog: enter the phone's backup password (panel 1), change it
// (panel 2) or set one (panel 3). Its buttons check what was typed and post a command to
// the device page; passwords go into the command's argument list as typed, never into a
// joined command text. User-interface thread only.

#include "device/DeviceCommands.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The device page's password values that the dialog and the busy window share.
struct BackupPasswordState {
    QString backpsw;        // the password typed in panel 1 (as typed); "" otherwise
    bool reencrypt = false; // switch encryption on again after the scan
    int pswmode = 0;        // password operation under way: 1 off, 2 device test, 3 change
};

class ToffencryptionForm : public QDialog
{
    Q_OBJECT
public:
    using CommandPoster = std::function<void(const DeviceCommand &)>;

    ToffencryptionForm(QWidget *owner, BackupPasswordState *state, CommandPoster post);
    ~ToffencryptionForm() override;

    // The open dialog, or null.
    static ToffencryptionForm *Current();

    int xpid = 1;

    // Shows panel "Panel" + xpid and hides the others.
    void ShowPanel(int panel);
    // Panel 2's pictures: 1 shows the "safe" picture, 2 the "error" one.
    void ShowPicture(int picture);

    QLineEdit *ipswEdit = nullptr;
    QCheckBox *itunesradio = nullptr;
    QLineEdit *cpswEdit0 = nullptr, *cpswEdit1 = nullptr, *cpswEdit2 = nullptr;
    QLineEdit *psw1Edit = nullptr, *psw2Edit = nullptr;
    QLabel *safeimg = nullptr, *errorimg = nullptr;
    QPushButton *okButton = nullptr, *changeButton = nullptr, *addButton = nullptr;

    // The button handlers (public for the tests).
    void OkButtonClick();        // panel 1 "确定"
    void ChangeButtonClick();    // panel 2 "修改密码"
    void AddButtonClick();       // panel 3 "添加密码"
    void ForgetLinkClick();      // panel 1 "忘记密码？"

    // Opens links (OpenDataLink by default) and shows the yellow warnings owned by the
    // dialog (ShowInfoBox by default); tests replace them.
    std::function<void(const QString &url)> openUrl;
    std::function<void(const QString &text)> warnBox;

protected:
    void mousePressEvent(QMouseEvent *e) override;

private:
    QWidget *buildPanel1();
    QWidget *buildPanel2();
    QWidget *buildPanel3();
    // Yellow box owned by the dialog, then focus on field.
    void warn(const QString &text, QLineEdit *field);
    // Closes the dialog, then posts the command.
    void finish(const DeviceCommand &command);

    BackupPasswordState *m_state;
    CommandPoster m_post;
    QStackedWidget *m_panels = nullptr;
};

// Shows the dialog on panel at width x height over owner, modally; an open dialog is
// only brought to the front. picture as ShowPicture (0: neither).
void ShowPasswordDialog(QWidget *owner, BackupPasswordState *state, ToffencryptionForm::CommandPoster post, int panel,
                        int width, int height, int picture);
