#pragma once
// The account picker: a small pop-up under the account picture of the chat window or the
// contacts window that lists the opener's messaging accounts on the page "uidlist.html",
// marks the one shown now and hands the chosen index back to the opener. It closes without
// a switch as soon as the user clicks anywhere else, presses Escape or turns to another
// window, and it closes once an account was chosen.
//
// The picker never calls into an opener that has gone: it reaches the opener only through
// the functions of AccountPickerOpener, called while the opener still exists, and the
// choice is handed over after the picker's own page command has returned.
//
// Threads: user-interface thread only.

#include "common/BrowserForm.h"
#include "messaging/accounts/Accounts.h"

#include <QList>
#include <QPointer>
#include <functional>

class LoadingSpinner;

// What the picker needs of its opener.
struct AccountPickerOpener
{
    QPointer<QWidget> window;   // the opener; nothing of it is called once it is gone
    int tag = 1;                // 1 the chat window, 2 the contacts window
    int nowIndex = 0;           // the opener's account shown now
    std::function<QList<TWeChatPerson>()> accounts;  // the opener's accounts (WPer)
    std::function<void(int index)> choose;           // the opener's UIDListCreatFrdList
};

// The argument of CreatUidlist: a JSON array with one object per account, in order,
// string values, keys in order:
//   PID      the account's index
//   topHead  "active_on" for the account shown now, else ""
//   WName    UrlEncode(nickname)
//   WYid     user name
//   WUid     account folder id
//   WSlogo_s the account's picture when it is a file URL, else "img/dpic.png"
QString AccountPickerJson(const QList<TWeChatPerson> &accounts, int nowIndex);

// The picker's height for a number of accounts: 60 per account + 2 below 8 accounts,
// 450 from 8 on. Its width is always kAccountPickerWidth.
int AccountPickerHeight(int count);
inline constexpr int kAccountPickerWidth = 340;

// The index a page command "<PID>index</PID>" chooses: 0 when the tags or the number are
// missing; kept to 16 bits as the openers store it.
int PickedAccountIndex(const QString &command);

class TuidlistForm : public BrowserForm
{
    Q_OBJECT
public:
    // Created with the opener's window as owner, not yet shown (see ShowAccountPicker).
    explicit TuidlistForm(const AccountPickerOpener &opener, BridgeFactory bridges = {});
    ~TuidlistForm() override;

    int Tag() const { return m_opener.tag; }
    int nowIndex() const { return m_opener.nowIndex; }

protected:
    void BrowserCreatedMsg(int browser) override;
    void BrowserLoaded(int browser, bool ok) override;
    void JsDialogMsg(int browser, const QString &command) override;
    void FormClose() override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    AccountPickerOpener m_opener;
    LoadingSpinner *m_RegDcefLoadGif = nullptr;
    QObject *m_dismisser = nullptr;   // watches the program's keys and presses while shown
    bool m_chosen = false;
};

// The open picker (nothing when none); cleared when it closes.
extern QPointer<TuidlistForm> uidlistForm;

// Sizes the picker for its accounts, centres and starts its loading animation, places it
// below `anchor` (3 pixels under its bottom-left corner, moved left when it would pass the
// screen's right edge) and shows it without waiting.
void ShowAccountPicker(QWidget *picker, QWidget *anchor, int accountCount);
