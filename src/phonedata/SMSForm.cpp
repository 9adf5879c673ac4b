/*
 * Builds the SMS window's header, filter tip and paging bar, fills the conversation list from a
 * worker thread, and shows one conversation page by page. Loader runs first: it reads the list
 * with address-book names, then hands the lookup to the user-interface thread as m_book. After
 * that, ShowItem stores the chosen item in m_frdpushmsg. Every later page, search, filter or
 * export works from that item. A call to CreatChatMessage with recount true reopens m_pages and
 * resets m_totalpages, and paging calls with recount false read from that same SmsPages.
 * m_fiteTime carries the active filter ("0" or "2" + keyword) into every paging call.
 */
#include "phonedata/SMSForm.h"

#include "common/Branding.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "export/WexportForm.h"
#include "phonedata/SmsExport.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

// Set by the constructor. The destructor and CloseConnections clear it only while it still points
// at that window.
QPointer<TSMSForm> SMSForm;

namespace {

// The SMS settings handed to PhoneDataForm: the window's name, its page command, the list and chat
// pages, the script run when there is no data, and the search placeholder.
const PhoneDataForm::Kind kSmsKind{QStringLiteral("SMS"),
                                   PageCmdMsg::Sms,
                                   QStringLiteral("sms_list.html"),
                                   QStringLiteral("smschat.html"),
                                   9,
                                   QStringLiteral("nosms()"),
                                   QStringLiteral("查找姓名、手机号"),
                                   QString()};

// The Tag property is read back in BuildHeader's connect loop, and pagefirstbMouseUp uses it to
// pick the step.
QPushButton *pageButton(QWidget *parent, const QString &name, const QString &text, int tag)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty("Tag", tag);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Keeps the module picker disabled while a page query runs and enables it again on
// every way out.
class PickerDisabled
{
public:
    // A null picker is allowed; then neither the constructor nor the destructor does anything.
    explicit PickerDisabled(QWidget *picker) : m_picker(picker)
    {
        if (m_picker)
            m_picker->setEnabled(false);
    }
    ~PickerDisabled()
    {
        if (m_picker)
            m_picker->setEnabled(true);
    }
    // Not copyable, so only one object re-enables the picker.
    PickerDisabled(const PickerDisabled &) = delete;
    PickerDisabled &operator=(const PickerDisabled &) = delete;

private:
    // A QPointer, so the destructor skips a picker deleted while the query ran.
    QPointer<QWidget> m_picker;
};

} // namespace

// BuildHeader runs after the base is constructed, because it needs SerPanelWidget and RightLayout
// from it.
TSMSForm::TSMSForm(QWidget *owner, const QString &backpath, TDM *dm, BridgeFactory bridges)
    : PhoneDataForm(kSmsKind, owner, backpath, dm, std::move(bridges))
{
    setObjectName(QStringLiteral("SMSForm"));
    SMSForm = this;
    // The default opener builds an SMS export request with RunSmsExport as its job; tests can
    // replace openExport.
    openExport = [](QWidget *owner, int tag, const QString &namelist, const QString &bp, int kind) {
        WexportOpenArgs args;
        args.Tag = tag;
        args.x_type = WexportSms;
        args.namelist = namelist;
        args.w_backpath = bp;
        args.w_ManifestMode = kind;
        args.smsJob = RunSmsExport;
        OpenWexportForm(owner, args);
    };
    BuildHeader();
}

TSMSForm::~TSMSForm()
{
    if (SMSForm == this)
        SMSForm = nullptr;
}

void TSMSForm::BuildHeader()
{
    QFrame *ser = SerPanelWidget();
    ser->setFixedHeight(67);
    auto *layout = static_cast<QHBoxLayout *>(ser->layout());
    // The picker's window buttons lie over the top right corner.
    layout->setContentsMargins(20, 26, 16, 4);
    m_nameLabel = new QLabel(ser);
    m_nameLabel->setObjectName(QStringLiteral("Label1"));
    // Plain text, because the name comes from the page's item (Rname) and must not be read as
    // markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_Image1 = new QLabel(QStringLiteral("帮助"), ser);
    m_Image1->setObjectName(QStringLiteral("Image1"));
    m_Image1->setCursor(Qt::PointingHandCursor);
    // Clicks on the help label are caught in eventFilter.
    m_Image1->installEventFilter(this);
    m_MlSkinButton4 = new QPushButton(QStringLiteral("导出"), ser);
    m_MlSkinButton4->setObjectName(QStringLiteral("MlSkinButton4"));
    m_MlSkinButton4->setCursor(Qt::PointingHandCursor);
    m_SerPanelChild = new QWidget(ser);
    m_SerPanelChild->setObjectName(QStringLiteral("SerPanelChild"));
    auto *child = new QHBoxLayout(m_SerPanelChild);
    child->setContentsMargins(0, 0, 0, 0);
    m_ViewSearchE = new QLineEdit(m_SerPanelChild);
    m_ViewSearchE->setObjectName(QStringLiteral("ViewSearchE"));
    m_ViewSearchE->setPlaceholderText(QStringLiteral("搜索内容"));
    m_ViewSearchE->setFixedWidth(220);
    m_searchItem = m_ViewSearchE->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                            QLineEdit::TrailingPosition);
    m_searchItem->setObjectName(QStringLiteral("ViewSearchEGo"));
    m_clearItem = m_ViewSearchE->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                           QLineEdit::TrailingPosition);
    m_clearItem->setObjectName(QStringLiteral("ViewSearchEClear"));
    // Shown only while a keyword search is in force; ViewSearchClicked and the clear paths swap
    // the two actions.
    m_clearItem->setVisible(false);
    child->addWidget(m_ViewSearchE);
    layout->addWidget(m_nameLabel, 1);
    layout->addWidget(m_SerPanelChild);
    layout->addWidget(m_MlSkinButton4);
    layout->addWidget(m_Image1);

    m_FitTimeTipPanel = new QFrame(this);
    m_FitTimeTipPanel->setObjectName(QStringLiteral("FitTimeTipPanel"));
    m_FitTimeTipPanel->setFixedHeight(33);
    m_FitTimeTipPanel->setStyleSheet(QStringLiteral("#FitTimeTipPanel { background: %1; }").arg(PhoneWinColor(14940412)));
    // Shown only by a recount with a "2" filter.
    m_FitTimeTipPanel->hide();
    auto *tip = new QHBoxLayout(m_FitTimeTipPanel);
    tip->setContentsMargins(16, 0, 8, 0);
    m_MsgTipLabel = new QLabel(m_FitTimeTipPanel);
    m_MsgTipLabel->setObjectName(QStringLiteral("MsgTipLabel"));
    m_MsgTipLabel->setTextFormat(Qt::PlainText);
    m_MlSkinButton1 = new QPushButton(QStringLiteral("X"), m_FitTimeTipPanel);
    m_MlSkinButton1->setObjectName(QStringLiteral("MlSkinButton1"));
    m_MlSkinButton1->setCursor(Qt::PointingHandCursor);
    tip->addWidget(m_MsgTipLabel, 1);
    tip->addWidget(m_MlSkinButton1);

    m_PagePanel = new QFrame(this);
    m_PagePanel->setObjectName(QStringLiteral("PagePanel"));
    m_PagePanel->setFixedHeight(43);
    // Shown only when a conversation has two or more pages.
    m_PagePanel->hide();
    auto *pages = new QHBoxLayout(m_PagePanel);
    m_pagefirstb = pageButton(m_PagePanel, QStringLiteral("pagefirstb"), QStringLiteral("首页"), 1);
    m_pagepreb = pageButton(m_PagePanel, QStringLiteral("pagepreb"), QStringLiteral("上一页"), 2);
    m_numlabel = new QLabel(QStringLiteral("0 / 0"), m_PagePanel);
    m_numlabel->setObjectName(QStringLiteral("numlabel"));
    m_numlabel->setAlignment(Qt::AlignCenter);
    m_numlabel->setMinimumWidth(80);
    m_pagenextb = pageButton(m_PagePanel, QStringLiteral("pagenextb"), QStringLiteral("下一页"), 3);
    m_pagelastb = pageButton(m_PagePanel, QStringLiteral("pagelastb"), QStringLiteral("末页"), 4);
    // The bar starts at "0 / 0"; SetPagingButtons sets all four buttons once a conversation needs
    // paging.
    m_pagefirstb->setEnabled(false);
    m_pagepreb->setEnabled(false);
    pages->addStretch(1);
    for (QWidget *w : {static_cast<QWidget *>(m_pagefirstb), static_cast<QWidget *>(m_pagepreb),
                       static_cast<QWidget *>(m_numlabel), static_cast<QWidget *>(m_pagenextb),
                       static_cast<QWidget *>(m_pagelastb)})
        pages->addWidget(w);
    pages->addStretch(1);

    // Under the header: the filter tip; under the page: the paging bar.
    RightLayout()->insertWidget(1, m_FitTimeTipPanel);
    RightLayout()->addWidget(m_PagePanel);

    for (QPushButton *b : {m_pagefirstb, m_pagepreb, m_pagenextb, m_pagelastb}) {
        // The tag is captured by value, so each button keeps its own step.
        const int tag = b->property("Tag").toInt();
        connect(b, &QPushButton::clicked, this, [this, tag] { pagefirstbMouseUp(tag); });
    }
    connect(m_searchItem, &QAction::triggered, this, &TSMSForm::ViewSearchClicked);
    connect(m_ViewSearchE, &QLineEdit::returnPressed, this, &TSMSForm::ViewSearchClicked);
    connect(m_clearItem, &QAction::triggered, this, &TSMSForm::ViewSearchCleared);
    connect(m_MlSkinButton1, &QPushButton::clicked, this, &TSMSForm::CloseFilterTip);
    // Does nothing until ShowItem has stored a conversation; tag 1 exports that one item.
    connect(m_MlSkinButton4, &QPushButton::clicked, this, [this] {
        if (!m_frdpushmsg.isEmpty())
            openExport(PickerWindow(), 1, m_frdpushmsg, Backpath(), Paths().kind);
    });
    BindDragArea(m_SerPanelChild);
}

// ---- Loader ------------------------------------------------------------------------------

void TSMSForm::Loader()
{
    const PhoneDbPaths paths = Paths();
    TDM &dm = Dm();
    // No SMS database, or no connection to it, leaves the list page in its empty state.
    if (paths.sms.isEmpty() || !dm.DBConnect(dm.UniSMS, paths.sms)) {
        NoData();
        return;
    }
    auto book = std::make_shared<AddressBookLookup>();
    // Must come before ReadSmsList: it reads names from the address book on UniphoneAddr and
    // attaches the pictures database to UniSMS, where the list query reads them.
    book->load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    QStringList rows;
    QStringList calls;
    // Each row's JSON becomes one CreatSMSlist call, quoted by JsString.
    if (ReadSmsList(dm, dm.UniSMS, *book, rows)) {
        calls.reserve(rows.size());
        for (const QString &json : std::as_const(rows))
            calls << QStringLiteral("CreatSMSlist(") + JsString(json) + QStringLiteral(",1)");
    }
    // Both connections are closed whether reading worked or not, before anything reaches the page.
    dm.UniSMS.close();
    dm.UniphoneAddr.close();
    // A failed read and a backup with no conversations end the same way.
    if (calls.isEmpty()) {
        NoData();
        return;
    }
    // CreatChatMessage reads m_book on the user-interface thread, so it is set there. Waiting
    // keeps the captured reference to the local `book` valid.
    RunOnUiThreadAndWait([this, &book] { m_book = book; });
    SendListCalls(calls);
}

// ---- A conversation ------------------------------------------------------------------------

void TSMSForm::ShowItem(const QString &item)
{
    const QString wid = ItemValue(item, QStringLiteral("Wid"));
    // An item whose Wid does not parse is refused; only its first 40 characters are logged.
    if (!SmsThread::parse(wid)) {
        WriteLog(LogWarning, QStringLiteral("[SMS][ShowItem]refused conversation: ") + wid.left(40));
        return;
    }
    // A new conversation starts without the keyword of the last one.
    m_ViewSearchE->clear();
    m_searchItem->setVisible(true);
    m_clearItem->setVisible(false);
    // Stored for paging, search and the export button.
    m_frdpushmsg = item;
    CreatChatMessage(item, 1, true, QStringLiteral("0"));
}

void TSMSForm::CreatChatMessage(const QString &item, int page, bool recount, const QString &filter)
{
    // The header stays hidden while a recount runs and is shown again when the page has been
    // drawn.
    if (recount)
        SetHeaderShown(false);
    const QString wid = ItemValue(item, QStringLiteral("Wid"));
    const std::optional<SmsThread> thread = SmsThread::parse(wid);
    if (!thread) {
        WriteLog(LogWarning, QStringLiteral("[SMS][CreatChatMessage]refused conversation: ") + wid.left(40));
        return;
    }
    PageBridge *content = Chromium2();
    // Cleared before connecting, so a failed connection leaves an empty page.
    content->RunJS(QStringLiteral("clear()"));
    TDM &dm = Dm();
    const QString smsdb = Paths().sms;
    if (smsdb.isEmpty() || !dm.DBConnect(dm.UniSMS, smsdb))
        return;

    if (recount) {
        QString keyword;
        // Example: filter "2hello" gives keyword "hello". m_fiteTime keeps "2hello", so paging
        // reapplies it. Any other filter counts as none and is stored as "0".
        if (filter.startsWith(QLatin1Char('2'))) {
            m_fiteTime = filter;
            keyword = filter.mid(1);
            m_MsgTipLabel->setText(QStringLiteral("以下为包含关键字 \"") + keyword
                                   + QStringLiteral("\" 的短信记录，取消筛选请点击右侧 X"));
            m_FitTimeTipPanel->show();
        } else {
            m_fiteTime = QStringLiteral("0");
            m_FitTimeTipPanel->hide();
        }
        // Runs the query and reads the order of its messages; later pages of this conversation
        // depend on it.
        if (!m_pages.open(dm, dm.UniSMS, SmsMessageQuery(*thread, keyword))) {
            WriteLog(LogError, QStringLiteral("[WeChat][CreatChatMessage][msgcount]Fail"));
            dm.UniSMS.close();
            return;
        }
        m_totalpages = SmsPageCount(m_pages.count());
        m_nameLabel->setText(ItemValue(item, QStringLiteral("Rname")));
    }

    content->RunJS(QStringLiteral("showloading()"));
    // The picker stays disabled from here until the function returns by any path.
    const PickerDisabled pickerOff(PickerWindow());
    // With a single page, m_focindex is left as it was and the bar is hidden.
    if (m_totalpages < 2) {
        m_PagePanel->hide();
    } else {
        m_focindex = page;
        SetPagingButtons(page);
        m_PagePanel->show();
    }

    QList<SmsMessage> messages;
    // Reads the page's messages by the ROWIDs that m_pages holds; a failure shows "nochat()".
    if (!m_pages.read(dm, dm.UniSMS, page, messages)) {
        content->RunJS(QStringLiteral("nochat()"));
        dm.UniSMS.close();
        content->RunJS(QStringLiteral("removeloading()"));
        return;
    }
    QStringList calls;
    calls.reserve(messages.size());
    for (const SmsMessage &m : std::as_const(messages)) {
        // Sender names appear only after the loader has handed over m_book; before that the name
        // is empty.
        const QString senderName = m_book ? SmsSenderName(*m_book, m.sender) : QString();
        calls << JsCall(QStringLiteral("CreatSMSChat"), SmsMessageJson(m, senderName));
    }
    dm.UniSMS.close();
    // All messages of the page go to the page in one script, joined by ";".
    if (!calls.isEmpty())
        content->RunJS(calls.join(QLatin1Char(';')));
    content->RunJS(QStringLiteral("removeloading()"));
    if (recount)
        SetHeaderShown(true);
}

// Example: page 1 of 3 shows "1 / 3"; first and previous are disabled, next and last are enabled.
void TSMSForm::SetPagingButtons(int page)
{
    m_numlabel->setText(QStringLiteral("%1 / %2").arg(page).arg(m_totalpages));
    m_pagefirstb->setEnabled(page > 1);
    m_pagepreb->setEnabled(page > 1);
    m_pagenextb->setEnabled(page < m_totalpages);
    m_pagelastb->setEnabled(page < m_totalpages);
}

void TSMSForm::pagefirstbMouseUp(int tag)
{
    // Ignored until a conversation is shown.
    if (m_frdpushmsg.isEmpty())
        return;
    // Example: on page 2 of 3, tag 3 moves to page 3; tag 4 on page 3 returns without a reload.
    // Unknown tags return too.
    int page = m_focindex;
    switch (tag) {
    case 1:
        if (m_focindex == 1)
            return;
        page = 1;
        break;
    case 2:
        if (m_focindex < 2)
            return;
        page = m_focindex - 1;
        break;
    case 3:
        if (m_focindex + 1 > m_totalpages)
            return;
        page = m_focindex + 1;
        break;
    case 4:
        if (m_totalpages == m_focindex)
            return;
        page = m_totalpages;
        break;
    default:
        return;
    }
    m_focindex = page;
    SetPagingButtons(page);
    // Not a recount: it reuses m_pages and the filter in m_fiteTime.
    CreatChatMessage(m_frdpushmsg, page, false, m_fiteTime);
}

// ---- Search ------------------------------------------------------------------------------

void TSMSForm::ViewSearchClicked()
{
    const QString text = m_ViewSearchE->text().trimmed();
    // Blank text, or no conversation shown, does nothing.
    if (text.isEmpty() || m_frdpushmsg.isEmpty())
        return;
    m_searchItem->setVisible(false);
    m_clearItem->setVisible(true);
    // The "2" prefix marks a keyword filter; the search restarts at page 1 with a recount.
    CreatChatMessage(m_frdpushmsg, 1, true, QLatin1Char('2') + text);
}

void TSMSForm::ViewSearchCleared()
{
    m_ViewSearchE->clear();
    m_searchItem->setVisible(true);
    m_clearItem->setVisible(false);
    // Reloads only when a keyword filter is active; otherwise it just resets the box.
    if (m_fiteTime.startsWith(QLatin1Char('2')))
        CreatChatMessage(m_frdpushmsg, 1, true, QStringLiteral("0"));
}

void TSMSForm::CloseFilterTip()
{
    // Unlike ViewSearchCleared, this always drops the filter. It reloads without a filter whenever
    // a conversation is shown.
    m_fiteTime = QStringLiteral("0");
    m_ViewSearchE->clear();
    m_searchItem->setVisible(true);
    m_clearItem->setVisible(false);
    if (!m_frdpushmsg.isEmpty())
        CreatChatMessage(m_frdpushmsg, 1, true, QStringLiteral("0"));
    m_FitTimeTipPanel->hide();
}

// ---- Export and closing ----------------------------------------------------------------

void TSMSForm::ExportItems(const QString &list)
{
    // Tag 2: the ticked items, split at field boundaries so commas inside data URLs survive, with
    // empty items dropped and the rest joined again by ",".
    openExport(PickerWindow(), 2, SplitItems(list).join(QLatin1Char(',')), Backpath(), Paths().kind);
}

bool TSMSForm::eventFilter(QObject *watched, QEvent *e)
{
    // A release on the help label opens the problem URL and consumes the event; every other event
    // goes to the base.
    if (watched == m_Image1 && e->type() == QEvent::MouseButtonRelease) {
        OpenDataLink(QUrl(AppBranding().ProblemUrl));
        return true;
    }
    return PhoneDataForm::eventFilter(watched, e);
}

void TSMSForm::CloseConnections()
{
    // The same guard as the destructor, then both connections the loader and pages use are closed.
    if (SMSForm == this)
        SMSForm = nullptr;
    Dm().UniSMS.close();
    Dm().UniphoneAddr.close();
}
