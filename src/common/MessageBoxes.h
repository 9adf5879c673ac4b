#pragma once
// The program's own message boxes (instead of the platform's dialogs): a modal box
// with one button (ShowInfoBox) or two (ShowConfirmBox), in one of four colour styles.
// Callers pass red with failures and errors, yellow with warnings and the confirmations
// of deletions, green with successes, blue with the remaining notes.
//
// User-interface thread only.

#include "common/TitleDrag.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

enum MsgBoxStyle { MsgBlue = 0, MsgRed = 1, MsgGreen = 2, MsgYellow = 3 };

// Answer of the last box: 1 after a confirmation's OK button, 0 after its cancel button
// or when a box (of either kind) was closed any other way.
extern quint8 BoxResult;

// A modal box with one button; returns when it closes. `owner` may be nullptr.
void ShowInfoBox(const QString &title, const QString &text, const QString &buttonText, QWidget *owner, int style);

// A modal box with two buttons; true only when the user pressed the OK button.
bool ShowConfirmBox(const QString &title, const QString &text, const QString &okText, QWidget *owner, int style,
                    const QString &cancelText = QStringLiteral("取消"));

// The box window (objectName "MsgBoxForm"). Its controls carry the names
// MlSkinNCLabel1 (title), MSGLabel, bPanel1/MlSkinButton1, bPanel2/MlSkinButton2/
// MlSkinButton3 and CloseButton; each button's "picture" property names its skin picture.
class MsgBoxForm : public QDialog
{
    Q_OBJECT
public:
    static constexpr int BaseHeight = 184;
    static constexpr int TitleHeight = 45;
    static constexpr int LabelWidth = 369;

    // `twoButtons`: the confirmation bar; otherwise the single button.
    MsgBoxForm(QWidget *owner, bool twoButtons);

    // Title-bar colour, button picture and captions for the style; a style outside
    // 0..3 keeps the window's design (and its captions).
    void ApplyStyle(int style, const QString &okText, const QString &cancelText);
    void SetTitle(const QString &title);
    void SetText(const QString &text);

    bool Answered() const { return m_answered; }
    QColor TitleColor() const;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    void Answer(quint8 result);
    void SetButtonPicture(QPushButton *button, const QString &picture);
    void FitToText();

    QWidget *m_titleBar;
    QLabel *m_title;
    QLabel *m_label;
    QWidget *m_bar1;
    QWidget *m_bar2;
    QPushButton *m_button1;
    QPushButton *m_button2;
    QPushButton *m_button3;
    bool m_twoButtons;
    bool m_answered = false;
    bool m_fitted = false;
    TitleDrag m_drag;
};
