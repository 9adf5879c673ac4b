#pragma once
// The image viewer TimgViewForm ("图片查看器"): one picture of a chat message, upright,
// in a window fitted to the screen's work area (ImgView.h), turned by quarter turns on
// request and saved as a JPEG file.
//
// One viewer at a time (imgViewForm). The chat window opens it modally, owned by the
// module picker, through OpenImgViewForm. User-interface thread only.

#include "messaging/chat/ChatPageSource.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QAction;
class ImgViewPictureBox;

class TimgViewForm : public QDialog
{
    Q_OBJECT
public:
    // account: the chat window's open account (backup folder, kind, account id).
    TimgViewForm(QWidget *owner, const ChatAccountContext &account);
    ~TimgViewForm() override;

    // Set by the opener before the window is shown.
    QString umd5;   // the chat's key (MD5 of its user name), the media folder
    QString uid;    // the message's local id, the picture's file name

    // Services, replaceable in tests.
    struct Services {
        // The work area's right and bottom edges.
        std::function<QPoint()> workAreaEdges;
        // The save dialog ("" when cancelled); it asks itself before replacing the name chosen.
        std::function<QString(QWidget *owner, const QString &startName)> chooseSaveFile;
        // A yes/no question (style 0 blue .. 3 yellow).
        std::function<bool(QWidget *owner, const QString &title, const QString &text, int style)> confirm;
        std::function<void(QWidget *owner, const QString &title, const QString &text, int style)> infoBox;
    };
    Services &services() { return m_services; }

    // Chooses, loads and shows the picture, then sizes and centres the window.
    void LoadImg(const QString &umd5, const QString &uid);
    // Turns the shown picture a quarter to the right; the window keeps its size.
    void rotorbtnClick();
    // Asks for a file name and saves the shown picture there as a JPEG.
    void downbtnClick();

    // What the window shows (null / "" when empty).
    QImage shownPicture() const { return m_picture; }
    QString shownFile() const { return m_file; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildLayout();
    void CentreInWorkArea();

    ChatAccountContext m_account;
    Services m_services;
    QImage m_picture;
    QString m_file;
    bool m_shown = false;

    // Controls (objectName = member name without "m_").
    QFrame *m_titleBar = nullptr;
    QLabel *m_caption = nullptr;
    QPushButton *m_closeButton = nullptr;
    ImgViewPictureBox *m_Image1 = nullptr;
    QFrame *m_bottomPanel = nullptr;
    QFrame *m_btnPanel = nullptr;
    QPushButton *m_rotorbtn = nullptr;
    QPushButton *m_downbtn = nullptr;
    QAction *m_N1 = nullptr;
};

// The viewers' save dialog (filter and default suffix given); it asks itself before
// replacing the name chosen. "" when cancelled.
QString ViewerSaveFileName(QWidget *owner, const QString &title, const QString &startName, const QString &filter,
                           const QString &suffix);
// A flat 44 x 44 button of the viewers' button bars showing the skin picture
// ":/img/<picture>@2x.png"; its "picture" property names the picture shown.
QPushButton *ViewerIconButton(QWidget *parent, const QString &name, const QString &picture, const QString &hint);
void SetViewerButtonPicture(QPushButton *button, const QString &picture);

// The open viewer (cleared when it closes).
extern QPointer<TimgViewForm> imgViewForm;

// Brings the open viewer to the front and returns; else creates it owned by owner,
// sets uid and umd5 and shows it modally, returning when it closes.
void OpenImgViewForm(QWidget *owner, const ChatAccountContext &account, const QString &uid, const QString &umd5);
