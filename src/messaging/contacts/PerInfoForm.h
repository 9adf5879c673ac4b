#pragma once
// The contact details pop-up: a small modal window with the read-only fields of one person
// of a chat (name, remark, user name, the id shown as 微信号, region, signature). The person
// is the account itself ("_me#" + account index), a contact known only from recovered
// messages ("decon#" + user name), or a live contact (any other text: its user name).
//
// The pop-up reads the sources of the window that opened it (its accounts, its contact
// source and its recovered-message database), never a process-wide value that another
// window could change meanwhile.
//
// Threads: user-interface thread only; the lookups run while the pop-up is being shown.

#include "messaging/accounts/Accounts.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QLineEdit;
class TDM;

// Where the details of a person are looked up: the opener's values.
struct PerInfoSource
{
    QList<TWeChatPerson> accounts; // the opener's accounts (WPer)
    QString contactDbMark;         // "1|" + WCDB_Contact.sqlite path or "0|" + MM.sqlite path
    QString chatRecPath;           // the opener's recovered-message database
};

// What the pop-up shows: the six edits and the three captions that change for the account.
struct PerInfoView
{
    QString nickname, remark, yid, alias, region, signature;
    QString remarkCaption = QStringLiteral("备注");
    QString regionCaption = QStringLiteral("地区");
    QString signatureCaption = QStringLiteral("签名");
};

// The details of `yid` (see the top of this file). Values are bound, never part of a
// statement's text; a source that cannot be opened leaves everything empty.
PerInfoView ReadPerInfo(TDM &dm, const PerInfoSource &source, const QString &yid);

class TperInfoForm : public QDialog
{
    Q_OBJECT
public:
    TperInfoForm(QWidget *owner, const QString &yid, const PerInfoSource &source, TDM *dm = nullptr);
    ~TperInfoForm() override;

    int xpid = 1;
    QString yid;

    // The panel of xpid is shown and filled (only panel 1 exists).
    void ShowPanel(int panel);

protected:
    void showEvent(QShowEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    void ShowPerInfo(int panel);

    PerInfoSource m_source;
    TDM *m_dm;
    bool m_filled = false;
    bool m_dragging = false;
    QPoint m_dragOffset;

    QWidget *m_Panel1 = nullptr;
    QLabel *m_Label8 = nullptr, *m_Label4 = nullptr, *m_Label7 = nullptr;
    QLineEdit *m_nicknameEdit = nullptr, *m_RmekEdit = nullptr, *m_YIDEdit = nullptr, *m_alisIDEdit = nullptr,
              *m_dqEdit = nullptr, *m_signEdit = nullptr;
};

// The open pop-up (nothing when none); cleared when it closes.
extern QPointer<TperInfoForm> perInfoForm;

// Opens the pop-up for `yid` modally with `owner` (the module picker) as owner; when one is
// open already it is brought to the front and keeps its content. Returns when it closed
// (or at once in the second case).
void OpenPerInfoForm(QWidget *owner, const QString &yid, const PerInfoSource &source, TDM *dm = nullptr);
