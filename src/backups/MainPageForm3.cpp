#include "backups/MainPageForm3.h"

#include "backups/ThisDirForm.h"
#include "common/AppState.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/ModulePicker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kOpenText = QStringLiteral("开始读取数据");
const QString kNotice = QStringLiteral("请注意!");
const QString kKnown = QStringLiteral("知道了");
const QString kChooseFirst = QStringLiteral("请先选择一个！");
const QString kThisDirText = QStringLiteral("旧版软件归档");
const QString kThisDirHint = QStringLiteral("可以打开自行备份的微信 Documents 目录");
const QString kEmptyText = QStringLiteral("还没有历史存档，这里显示的是您曾经成功通过手机扫描过的记录！");

TMainPageForm3::Services withDefaults(TMainPageForm3::Services s)
{
    if (!s.folders)
        s.folders = [] { return ArchiveFolders(); };
    if (!s.openUrl)
        s.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    if (!s.oldEditionWindow)
        s.oldEditionWindow = [](QWidget *owner) { OpenThisDirForm(owner); };
    return s;
}

} // namespace

TMainPageForm3::TMainPageForm3(QWidget *parent, Services services)
    : QWidget(parent)
    , m_services(withDefaults(std::move(services)))
{
    setObjectName(QStringLiteral("MainPageForm3"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(BackupPageStyleSheet(objectName()) +
                  QStringLiteral("#TipPanel { background: #F7F9FC; border-bottom: 1px solid #E1E5EC; }"
                                 "#TipPanel QLabel { color: #666666; }"
                                 "#StartScanBtn { background: #007ACC; color: #FFFFFF; font-size: 14px;"
                                 " padding: 8px 28px; }"
                                 "#StartScanBtn:hover { background: #1C97EA; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildGridPanel();
    buildNoDataPanel();
    SkippedLabel = new SkippedFoldersLabel(QStringLiteral("归档"), this);
    column->addWidget(SkippedLabel);
    column->addWidget(GridPanel);
    column->addWidget(NoDataPanel);
    NoDataPanel->hide();
    WriteLog(LogHint, QStringLiteral("[MainPage3][Create]sucess"));
}

TMainPageForm3::~TMainPageForm3() = default;

void TMainPageForm3::buildGridPanel()
{
    GridPanel = new QWidget(this);
    GridPanel->setObjectName(QStringLiteral("GridPanel"));
    auto *column = new QVBoxLayout(GridPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(GridPanel);
    bar->setObjectName(QStringLiteral("ToolPanel"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto *openBtn = BackupToolButton(bar, QStringLiteral("OpenBtn"), kOpenText, QString());
    openBtn->hide();
    auto *thisDir = BackupToolButton(bar, QStringLiteral("ThisDirBtn"), kThisDirText, QStringLiteral("bak_folder"));
    thisDir->setToolTip(kThisDirHint);
    auto *reveal = BackupToolButton(bar, QStringLiteral("RevealBtn"), QStringLiteral("打开归档文件位置"), QStringLiteral("bak_open"));
    auto *refresh = BackupToolButton(bar, QStringLiteral("RefreshBtn"), QStringLiteral("刷新"), QStringLiteral("bak_refresh"));
    auto *del = BackupToolButton(bar, QStringLiteral("DelBtn"), QStringLiteral("删除"), QStringLiteral("bak_delete"));
    row->addWidget(openBtn);
    row->addWidget(thisDir);
    row->addStretch(1);
    row->addWidget(reveal);
    row->addWidget(refresh);
    row->addWidget(del);
    connect(openBtn, &QPushButton::clicked, this, &TMainPageForm3::OpenBtnClick);
    connect(thisDir, &QPushButton::clicked, this, &TMainPageForm3::ThisDirBtnClick);
    connect(reveal, &QPushButton::clicked, this, &TMainPageForm3::RevealBtnClick);
    connect(refresh, &QPushButton::clicked, this, &TMainPageForm3::refreshBtnClick);
    connect(del, &QPushButton::clicked, this, &TMainPageForm3::DelBtnClick);
    column->addWidget(bar);

    // The line under the toolbar; its icon opens the old-edition archives.
    auto *tip = new QWidget(GridPanel);
    tip->setObjectName(QStringLiteral("TipPanel"));
    tip->setAttribute(Qt::WA_StyledBackground);
    auto *tipRow = new QHBoxLayout(tip);
    tipRow->setContentsMargins(12, 6, 12, 6);
    tipRow->setSpacing(6);
    auto *tipIcon = new QPushButton(tip);
    tipIcon->setObjectName(QStringLiteral("TipIcon"));
    tipIcon->setIcon(QIcon(BackupSkinPicture(QStringLiteral("bak_help"))));
    tipIcon->setIconSize(QSize(16, 16));
    tipIcon->setFlat(true);
    tipIcon->setCursor(Qt::PointingHandCursor);
    tipIcon->setFocusPolicy(Qt::NoFocus);
    tipIcon->setStyleSheet(QStringLiteral("border: none; padding: 0; background: transparent;"));
    tipIcon->setToolTip(QStringLiteral("如果您使用过旧版软件保存过数据，点击这里查看"));
    connect(tipIcon, &QPushButton::clicked, this, &TMainPageForm3::ThisDirBtnClick);
    auto *tipText = new QLabel(QStringLiteral("连接手机恢复的记录将会保存，您可以在下方列表中再次读取，无需再次扫描"
                                              "（如有新数据请再次连接手机扫描）"),
                               tip);
    tipText->setObjectName(QStringLiteral("TipLabel"));
    tipRow->addWidget(tipIcon);
    tipRow->addWidget(tipText, 1);
    column->addWidget(tip);

    iTunesBackupTableView = new BackupTableView(kEmptyText, GridPanel);
    iTunesBackupTableView->setObjectName(QStringLiteral("iTunesBackupTableView"));
    iTunesBackupTableView->setColumnCount(8);
    iTunesBackupTableView->setHorizontalHeaderLabels({QStringLiteral("  设备名"), QStringLiteral("  设备类型代码"),
                                                      QStringLiteral("  序列号"), QStringLiteral("  系统版本"),
                                                      QStringLiteral("  扫描时间"), QStringLiteral("  大小"),
                                                      QStringLiteral("  路径"), QString()});
    QHeaderView *header = iTunesBackupTableView->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(kArcName, QHeaderView::Stretch);
    iTunesBackupTableView->setColumnWidth(kArcModel, 120);
    iTunesBackupTableView->setColumnWidth(kArcSerial, 130);
    iTunesBackupTableView->setColumnWidth(kArcVersion, 80);
    iTunesBackupTableView->setColumnWidth(kArcTime, 150);
    iTunesBackupTableView->setColumnWidth(kArcSize, 90);
    iTunesBackupTableView->setColumnWidth(kArcOpen, 130);
    iTunesBackupTableView->setColumnHidden(kArcPath, true);
    column->addWidget(iTunesBackupTableView, 1);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("PopupMenu"));
    m_menu->addAction(QStringLiteral("刷新"), this, &TMainPageForm3::refreshBtnClick);
    m_menu->addAction(QStringLiteral("删除"), this, &TMainPageForm3::DelBtnClick);
    m_menu->addAction(QStringLiteral("打开归档文件位置"), this, &TMainPageForm3::RevealBtnClick);
    iTunesBackupTableView->setRowMenu(m_menu, kArcName);
    connect(iTunesBackupTableView, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        iTunesBackupTableView->setCurrentCell(row, kArcName);
        OpenBtnClick();
    });
}

void TMainPageForm3::buildNoDataPanel()
{
    NoDataPanel = new QWidget(this);
    NoDataPanel->setObjectName(QStringLiteral("NoDataPanel"));
    QVBoxLayout *column = BackupNoDataColumn(NoDataPanel, kEmptyText);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    auto *thisDir = BackupToolButton(NoDataPanel, QStringLiteral("ThisDirBtn2"), kThisDirText, QStringLiteral("bak_folder"));
    thisDir->setToolTip(kThisDirHint);
    auto *refresh = BackupToolButton(NoDataPanel, QStringLiteral("RefreshBtn2"), QStringLiteral("刷新"),
                                     QStringLiteral("bak_refresh"));
    row->addWidget(thisDir);
    row->addWidget(refresh);
    row->addStretch(1);
    column->addLayout(row);
    auto *scan = BackupToolButton(NoDataPanel, QStringLiteral("StartScanBtn"), QStringLiteral("开始扫描"), QString());
    column->addWidget(scan, 0, Qt::AlignHCenter);
    column->addStretch(2);
    connect(thisDir, &QPushButton::clicked, this, &TMainPageForm3::ThisDirBtnClick);
    connect(refresh, &QPushButton::clicked, this, &TMainPageForm3::refreshBtnClick);
    connect(scan, &QPushButton::clicked, this, &TMainPageForm3::startScan);
}

void TMainPageForm3::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_listed)
        return;
    m_listed = true;
    // After the page has painted once: the list fills in while the user watches.
    QTimer::singleShot(0, this, &TMainPageForm3::ShowBackData);
}

void TMainPageForm3::ShowBackData()
{
    if (m_listing)
        return;
    m_listing = true;
    m_listed = true;
    archivestale = false;
    QPointer<TMainPageForm3> self(this);
    int n = 0;
    QStringList skipped;
    for (const QString &folder : m_services.folders()) {
        // A volume that cannot be listed adds nothing; the others still do.
        QCoreApplication::processEvents();
        if (!self)
            return;
        n += MakeBakList(iTunesBackupTableView, folder, kArchiveList, &skipped);
        if (!self)
            return;
    }
    SkippedLabel->setFolders(skipped);
    iTunesBackupTableView->addRowButtons(kArcOpen, kArcName, kOpenText, [this] { OpenBtnClick(); });
    GridPanel->setVisible(n > 0);
    NoDataPanel->setVisible(n <= 0);
    m_listing = false;
}

void TMainPageForm3::refreshBtnClick()
{
    if (m_listing)
        return;
    m_listing = true;
    if (!iTunesBackupTableView->removeRowsSlowly())
        return;
    m_listing = false;
    ShowBackData();
}

QString TMainPageForm3::rowPath(int row) const
{
    const QTableWidgetItem *path = row >= 0 ? iTunesBackupTableView->item(row, kArcPath) : nullptr;
    return path ? path->text() : QString();
}

void TMainPageForm3::OpenBtnClick()
{
    const QString path = rowPath(iTunesBackupTableView->focusedRow());
    if (path.isEmpty() || m_listing)
        return;
    // An archive is the program's own: no lock check and no cache check.
    QPointer<TMainPageForm3> self(this);
    OpenModulePicker(path);
    if (self)
        CalPendingFsize(iTunesBackupTableView, kArchiveList);
}

void TMainPageForm3::DelBtnClick()
{
    if (m_listing)
        return;
    const QString folder = rowPath(iTunesBackupTableView->focusedRow());
    if (folder.isEmpty()) {
        ShowInfoBox(kNotice, kChooseFirst, kKnown, window(), MsgYellow);
        return;
    }
    if (!ShowConfirmBox(QStringLiteral("请确认！"), QStringLiteral("确定要删除吗？这将删除这一条归档的全部数据！"),
                        QStringLiteral("确定"), window(), MsgYellow, QStringLiteral("取消")))
        return;
    QPointer<QWidget> owner(window());
    QPointer<TMainPageForm3> self(this);
    ShowBusy(owner, 2);
    WDeleteDir(folder);
    if (self)
        refreshBtnClick();
    HideBusy(owner, 2);
}

void TMainPageForm3::RevealBtnClick()
{
    const QString folder = rowPath(iTunesBackupTableView->focusedRow());
    if (folder.isEmpty()) {
        ShowInfoBox(kNotice, kChooseFirst, kKnown, window(), MsgYellow);
        return;
    }
    m_services.openUrl(QUrl::fromLocalFile(folder));
}

void TMainPageForm3::ThisDirBtnClick()
{
    m_services.oldEditionWindow(window());
}
