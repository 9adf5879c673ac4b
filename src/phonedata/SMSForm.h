#pragma once
// The SMS window: the phone's text-message conversations (sms.db) in the list page
// "sms_list.html", with names and pictures from the address book; the messages of the
// chosen conversation in "smschat.html", 350 a page, newest first, with paging and a
// keyword filter over that conversation (SmsPages: the order of its messages is read
// when it opens, each page fetched by its messages' ROWIDs); and the export of one or
// several conversations through the export window.
//
// Threads: the loader runs on a worker of the frame's job group; showing a page,
// paging, search and export run on the user-interface thread.

#include "phonedata/PhoneDataForm.h"
#include "phonedata/SmsData.h"

#include <QPointer>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

class TSMSForm : public PhoneDataForm
{
    Q_OBJECT
public:
    explicit TSMSForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr, BridgeFactory bridges = {});
    ~TSMSForm() override;

    // Opens the export window: tag 1 (the conversation shown) or 2 (ticked ones), the
    // descriptors, the backup folder and its kind. Default: the export window.
    std::function<void(QWidget *owner, int tag, const QString &namelist, const QString &backpath, int kind)> openExport;

    // One page of the conversation of `item` (user-interface thread). filter: "0" none,
    // "2" + keyword.
    void CreatChatMessage(const QString &item, int page, bool recount, const QString &filter);
    // Page buttons by Tag: 1 first, 2 previous, 3 next, 4 last.
    void pagefirstbMouseUp(int tag);

    // State, for tests.
    const QString &frdpushmsg() const { return m_frdpushmsg; }
    const QString &fiteTime() const { return m_fiteTime; }
    int focindex() const { return m_focindex; }
    int totalpages() const { return m_totalpages; }
    int BackupKind() const { return Paths().kind; }

protected:
    void Loader() override;
    void ShowItem(const QString &item) override;
    void ExportItems(const QString &list) override;
    void CloseConnections() override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void BuildHeader();
    void SetPagingButtons(int page);
    void ViewSearchClicked();
    void ViewSearchCleared();
    void CloseFilterTip();

    QString m_frdpushmsg;
    QString m_fiteTime;
    int m_focindex = 0;
    int m_totalpages = 0;
    SmsPages m_pages;                                 // of the last recount
    std::shared_ptr<const AddressBookLookup> m_book;  // names of chat senders

    QLabel *m_nameLabel = nullptr;
    QLabel *m_Image1 = nullptr;
    QPushButton *m_MlSkinButton4 = nullptr;
    QWidget *m_SerPanelChild = nullptr;
    QLineEdit *m_ViewSearchE = nullptr;
    QAction *m_searchItem = nullptr;   // item 0
    QAction *m_clearItem = nullptr;    // item 1
    QFrame *m_FitTimeTipPanel = nullptr;
    QLabel *m_MsgTipLabel = nullptr;
    QPushButton *m_MlSkinButton1 = nullptr;
    QFrame *m_PagePanel = nullptr;
    QPushButton *m_pagefirstb = nullptr;
    QPushButton *m_pagepreb = nullptr;
    QPushButton *m_pagenextb = nullptr;
    QPushButton *m_pagelastb = nullptr;
    QLabel *m_numlabel = nullptr;
};

// The one open SMS window (cleared when it closes).
extern QPointer<TSMSForm> SMSForm;
