/*
 * Builds the contact details pop-up and fills it from the opener's sources. OpenPerInfoForm allows
 * one form at a time, tracked by perInfoForm. showEvent centres the form on its owner and calls
 * ShowPanel, which fills the edits once from ReadPerInfo. ReadPerInfo picks the lookup by the
 * prefix of yid: an account index, the recovered database, or the live contact source.
 */
#include "messaging/contacts/PerInfoForm.h"

#include "common/WinColor.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "messaging/contacts/ContactCard.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor; WA_DeleteOnClose makes closing delete the
// form, so this pointer goes null on close.
QPointer<TperInfoForm> perInfoForm;

namespace {

constexpr int kTitleHeight = 25;

// Aggregates all RecDatas rows with this uname: max() skips NULLs and ranks empty text lowest, so
// the filled name and id win over carved rows that hold none.
PerInfoView recoveredContact(TDM &dm, const QString &recPath, const QString &name)
{
    PerInfoView v;
    // Only a database that exists is read; nothing is created by looking.
    if (recPath.isEmpty() || !QFileInfo(recPath).isFile())
        return v;
    DbConnection rec(QStringLiteral("UniRec"), DbConnection::Access::Evidence);
    if (!dm.DBConnect(rec, recPath))
        return v;
    // Name and id come from the rows that hold them (the conversation's session row), as in
    // the friend list; the carved rows of the same person hold none.
    DataSet ds;
    // An aggregate without GROUP BY returns one row even when nothing matches; then yid still gets
    // the name while the other fields come back empty.
    if (dm.GetDs(rec,
                 QStringLiteral("select count(id)as tt,max(UName) as UName,max(wid) as wid,max(sname) as sname "
                                "from recdatas where uname=?"),
                 {name}, ds)) {
        v.nickname = ds.text(0, QStringLiteral("sname"));
        v.yid = name;
        v.alias = ds.text(0, QStringLiteral("wid"));
    }
    rec.close();
    return v;
}

} // namespace

PerInfoView ReadPerInfo(TDM &dm, const PerInfoSource &source, const QString &yid)
{
    PerInfoView v;
    if (yid.isEmpty())
        return v;
    // "_me#2" selects account 2. An index that is not a number reads as 0, so "_me#x" shows
    // account 0; an index outside the list gives an empty view.
    const bool hasMark = yid.contains(QLatin1Char('#'));
    const QString head = yid.section(QLatin1Char('#'), 0, 0);
    if (hasMark && head == QLatin1String("_me")) {
        bool ok = false;
        int i = yid.section(QLatin1Char('#'), 1, 1).toInt(&ok);
        if (!ok)
            i = 0;
        if (i < 0 || i >= source.accounts.size())
            return v;
        const TWeChatPerson &p = source.accounts.at(i);
        v.nickname = p.WName;
        // For the account, the remark, region and signature slots show the Uin, phone and mail
        // under changed captions.
        v.remarkCaption = QStringLiteral("Uin");
        v.remark = p.WUin;
        v.yid = p.WYid;
        v.alias = QStringLiteral("无");
        v.regionCaption = QStringLiteral("电话");
        v.region = p.WPhone;
        v.signatureCaption = QStringLiteral("邮箱");
        v.signature = p.WMail;
        return v;
    }
    // Only the text between the first and second "#" is used as the name.
    if (hasMark && head == QLatin1String("decon"))
        return recoveredContact(dm, source.chatRecPath, yid.section(QLatin1Char('#'), 1, 1));

    // Any other yid, including one with "#" but another head, is looked up as a live contact.
    const LiveContact c = LookUpContact(dm, source.contactDbMark, yid);
    if (!c.opened)
        return v;
    v.nickname = c.nickname;
    v.remark = c.remark;
    v.yid = yid;
    // An alias shorter than two characters is replaced by the yid.
    v.alias = c.alias.size() < 2 ? yid : c.alias;
    v.region = c.profile.region();
    v.signature = c.profile.signature;
    return v;
}

// The dialog is owned by the owner's top-level window and is frameless; the global DM is used when
// no module is given.
TperInfoForm::TperInfoForm(QWidget *owner, const QString &id, const PerInfoSource &source, TDM *dm)
    : QDialog(owner ? owner->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , yid(id)
    , m_source(source)
    , m_dm(dm ? dm : DM)
{
    setObjectName(QStringLiteral("perInfoForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    // The 428 by 353 content plus the title bar and the one-pixel side and bottom margins set
    // below.
    setFixedSize(428 + 2, 353 + kTitleHeight + 1);
    setStyleSheet(QStringLiteral(
        "#perInfoForm { background: #ffffff; border: 1px solid %1; }"
        "#perInfoForm QLabel { color: #999999; font-family: \"微软雅黑\", \"Noto Sans CJK SC\"; font-size: 12px; }"
        "#perInfoForm QLineEdit { border: 1px solid #e3e3e3; border-radius: 2px; padding: 0 8px; background: #fafafa;"
        "  font-family: \"微软雅黑\", \"Noto Sans CJK SC\"; font-size: 13px; color: #000000; }"
        "#perInfoForm QLineEdit#YIDEdit, #perInfoForm QLineEdit#alisIDEdit { color: #e02020; }"
        "#CloseButton { border: none; background: transparent; color: #666666; font-size: 18px; }"
        "#CloseButton:hover { background: #e81123; color: #ffffff; }")
                      .arg(WinColor(13750737).name()));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(1, 0, 1, 1);
    root->setSpacing(0);
    auto *title = new QWidget(this);
    title->setObjectName(QStringLiteral("TitleBar"));
    title->setFixedHeight(kTitleHeight);
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addStretch(1);
    auto *closeButton = new QPushButton(QStringLiteral("×"), title);
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    closeButton->setFixedSize(34, kTitleHeight);
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setAutoDefault(false);
    titleRow->addWidget(closeButton);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    root->addWidget(title);

    m_Panel1 = new QWidget(this);
    m_Panel1->setObjectName(QStringLiteral("Panel1"));
    auto *grid = new QGridLayout(m_Panel1);
    grid->setContentsMargins(40, 14, 40, 20);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(14);
    struct Row
    {
        const char *label;
        QString caption;
        const char *edit;
        QString hint;
        QLabel **labelOut;
        QLineEdit **editOut;
    };
    // Rows whose caption never changes write their label here; only Label8, Label4 and Label7 are
    // kept, because ShowPerInfo resets their captions.
    QLabel *unused = nullptr;
    const Row rows[] = {
        {"Label1", QStringLiteral("名称"), "nicknameEdit", QStringLiteral("无"), &unused, &m_nicknameEdit},
        {"Label8", QStringLiteral("备注"), "RmekEdit", QStringLiteral("无"), &m_Label8, &m_RmekEdit},
        {"Label2", QStringLiteral("WXID"), "YIDEdit", QStringLiteral("无"), &unused, &m_YIDEdit},
        {"Label3", QStringLiteral("当前微信号"), "alisIDEdit", QStringLiteral("为空则微信号为上面“原始微信号”"), &unused,
         &m_alisIDEdit},
        {"Label4", QStringLiteral("地区"), "dqEdit", QStringLiteral("无"), &m_Label4, &m_dqEdit},
        {"Label7", QStringLiteral("签名"), "signEdit", QStringLiteral("无"), &m_Label7, &m_signEdit},
    };
    int r = 0;
    for (const Row &row : rows) {
        auto *l = new QLabel(row.caption, m_Panel1);
        l->setObjectName(QLatin1String(row.label));
        auto *e = new QLineEdit(m_Panel1);
        e->setObjectName(QLatin1String(row.edit));
        e->setReadOnly(true);
        e->setPlaceholderText(row.hint);
        e->setFixedSize(232, 35);
        grid->addWidget(l, r, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(e, r, 1);
        *row.labelOut = l;
        *row.editOut = e;
        ++r;
    }
    root->addWidget(m_Panel1, 1);
    perInfoForm = this;
}

TperInfoForm::~TperInfoForm()
{
    if (perInfoForm == this)
        perInfoForm = nullptr;
}

void TperInfoForm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (QWidget *owner = parentWidget())
        move(owner->frameGeometry().center() - rect().center());
    ShowPanel(xpid);
}

void TperInfoForm::ShowPanel(int panel)
{
    m_Panel1->setVisible(panel == 1);
    ShowPerInfo(panel);
}

void TperInfoForm::ShowPerInfo(int panel)
{
    // Fills once per form: m_filled blocks refills on later shows, and a missing module leaves
    // every field empty.
    if (panel != 1 || m_filled || !m_dm)
        return;
    m_filled = true;
    const PerInfoView v = ReadPerInfo(*m_dm, m_source, yid);
    m_nicknameEdit->setText(v.nickname);
    m_RmekEdit->setText(v.remark);
    m_YIDEdit->setText(v.yid);
    m_alisIDEdit->setText(v.alias);
    m_dqEdit->setText(v.region);
    m_signEdit->setText(v.signature);
    m_Label8->setText(v.remarkCaption);
    m_Label4->setText(v.regionCaption);
    m_Label7->setText(v.signatureCaption);
    // Moves the cursor to 0 so long values show their beginning.
    for (QLineEdit *edit : {m_nicknameEdit, m_RmekEdit, m_YIDEdit, m_alisIDEdit, m_dqEdit, m_signEdit})
        edit->setCursorPosition(0);
}

// The title row drags the pop-up.
void TperInfoForm::mousePressEvent(QMouseEvent *e)
{
    // Only a left press within the top kTitleHeight pixels starts a drag. The stored offset from
    // the frame's corner keeps the window from jumping to the cursor.
    m_dragging = e->button() == Qt::LeftButton && e->position().y() < kTitleHeight;
    if (m_dragging)
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(e);
}

void TperInfoForm::mouseMoveEvent(QMouseEvent *e)
{
    if (m_dragging && (e->buttons() & Qt::LeftButton))
        move(e->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(e);
}

// While a form is open, a new request only raises it, even for another yid. Otherwise exec blocks
// until the form closes, and WA_DeleteOnClose then deletes it.
void OpenPerInfoForm(QWidget *owner, const QString &yid, const PerInfoSource &source, TDM *dm)
{
    if (perInfoForm) {
        perInfoForm->raise();
        perInfoForm->activateWindow();
        return;
    }
    auto *form = new TperInfoForm(owner, yid, source, dm);
    form->xpid = 1;
    form->exec();
}
