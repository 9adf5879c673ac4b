/*
 * Builds the archives page, which lists the program's own archive folders and adds a tip line
 * between the tool bar and the grid; its actions are open, delete, reveal, refresh, old-edition
 * and start-scan. The folder source, the URL opener and the old-edition window come in through
 * Services, and withDefaults fills any that were left empty. Listing goes through the shared
 * MakeBakList with the archive kind, which lays rows out without a lock column. The handlers read
 * the focused row's path through rowPath. Opening and deleting hold a QPointer because the page
 * may be deleted while they run.
 */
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
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

const QString kNotice = QStringLiteral("请注意!");
const QString kKnown = QStringLiteral("知道了");
const QString kChooseFirst = QStringLiteral("请先选择一个！");
const QString kThisDirText = QStringLiteral("旧版软件归档");
const QString kThisDirHint = QStringLiteral("可以打开自行备份的微信 Documents 目录");
const QString kEmptyText = QStringLiteral("还没有历史存档，这里显示的是您曾经成功通过手机扫描过的记录！");

TMainPageForm3::Services withDefaults(TMainPageForm3::Services s)
{
    // Each empty member is filled separately, so a caller may replace any one service and keep the
    // defaults for the rest.
    if (!s.folders)
        s.folders = [] { return ArchiveFolders(); };
    if (!s.openUrl)
        s.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    if (!s.oldEditionWindow)
        s.oldEditionWindow = [](QWidget *owner) { OpenThisDirForm(owner); };
    return s;
}

} // namespace

// The extra style sheet covers only this page's tip panel and StartScanBtn; it is added to the
// lists' shared sheet.
TMainPageForm3::TMainPageForm3(QWidget *parent, Services services)
    : BackupListPage(parent, QStringLiteral("MainPageForm3"),
                     QStringLiteral("#TipPanel { background: #F7F9FC; border-bottom: 1px solid #E1E5EC; }"
                                    "#TipPanel QLabel { color: #666666; }"
                                    "#StartScanBtn { background: #007ACC; color: #FFFFFF; font-size: 14px;"
                                    " padding: 8px 28px; }"
                                    "#StartScanBtn:hover { background: #1C97EA; }"))
    , m_services(withDefaults(std::move(services)))
{
    buildToolBar({{QStringLiteral("ThisDirBtn"), kThisDirText, QStringLiteral("bak_folder"), [this] { ThisDirBtnClick(); },
                   kThisDirHint}},
                 {{QStringLiteral("RevealBtn"), QStringLiteral("打开归档文件位置"), QStringLiteral("bak_open"),
                   [this] { RevealBtnClick(); }},
                  {QStringLiteral("RefreshBtn"), QStringLiteral("刷新"), QStringLiteral("bak_refresh"),
                   [this] { refreshBtnClick(); }},
                  {QStringLiteral("DelBtn"), QStringLiteral("删除"), QStringLiteral("bak_delete"), [this] { DelBtnClick(); }}});
    // The tip panel must be built after the tool bar and before buildTable, which puts the grid
    // under whatever GridPanel holds so far.
    buildTipPanel();
    // The last header is empty, over the open column that gets the row buttons.
    buildTable(kEmptyText,
               {QStringLiteral("  设备名"), QStringLiteral("  设备类型代码"), QStringLiteral("  序列号"),
                QStringLiteral("  系统版本"), QStringLiteral("  扫描时间"), QStringLiteral("  大小"), QStringLiteral("  路径"),
                QString()},
               kArcName, kArcPath, kArcOpen,
               {{kArcModel, 120}, {kArcSerial, 130}, {kArcVersion, 80}, {kArcTime, 150}, {kArcSize, 90}, {kArcOpen, 130}});
    buildRowMenu({{QStringLiteral("刷新"), [this] { refreshBtnClick(); }},
                  {QStringLiteral("删除"), [this] { DelBtnClick(); }},
                  {QStringLiteral("打开归档文件位置"), [this] { RevealBtnClick(); }}});
    connect(iTunesBackupTableView, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // The clicked row is made current first, because OpenBtnClick reads the focused row.
        iTunesBackupTableView->setCurrentCell(row, kArcName);
        OpenBtnClick();
    });
    buildNoDataPanel(kEmptyText,
                     {{QStringLiteral("ThisDirBtn2"), kThisDirText, QStringLiteral("bak_folder"),
                       [this] { ThisDirBtnClick(); }, kThisDirHint},
                      {QStringLiteral("RefreshBtn2"), QStringLiteral("刷新"), QStringLiteral("bak_refresh"),
                       [this] { refreshBtnClick(); }}},
                     {QStringLiteral("StartScanBtn"), QStringLiteral("开始扫描"), QString(), [this] { emit startScan(); }});
    finishPage(QStringLiteral("归档"), QStringLiteral("[MainPage3][Create]sucess"));
}

TMainPageForm3::~TMainPageForm3() = default;

// The line under the toolbar; its icon opens the old-edition archives.
void TMainPageForm3::buildTipPanel()
{
    // The panel relies on m_gridColumn having been set by buildToolBar.
    auto *tip = new QWidget(GridPanel);
    tip->setObjectName(QStringLiteral("TipPanel"));
    // WA_StyledBackground lets the #TipPanel background from the style sheet paint on a plain
    // QWidget.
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
    // The icon runs the same handler as the old-edition buttons.
    connect(tipIcon, &QPushButton::clicked, this, &TMainPageForm3::ThisDirBtnClick);
    auto *tipText = new QLabel(QStringLiteral("连接手机恢复的记录将会保存，您可以在下方列表中再次读取，无需再次扫描"
                                              "（如有新数据请再次连接手机扫描）"),
                               tip);
    tipText->setObjectName(QStringLiteral("TipLabel"));
    tipRow->addWidget(tipIcon);
    tipRow->addWidget(tipText, 1);
    m_gridColumn->addWidget(tip);
}

int TMainPageForm3::listFolders(QStringList &skipped)
{
    // archivestale is cleared before the folders are listed.
    archivestale = false;
    QPointer<TMainPageForm3> self(this);
    int n = 0;
    // Events are handled before each folder as well as inside MakeBakList, so the guard is checked
    // after both.
    for (const QString &folder : m_services.folders()) {
        // A volume that cannot be listed adds nothing; the others still do.
        QCoreApplication::processEvents();
        if (!self)
            return n;
        n += MakeBakList(iTunesBackupTableView, folder, kArchiveList, &skipped);
        if (!self)
            return n;
    }
    return n;
}

QString TMainPageForm3::rowPath(int row) const
{
    // A row of -1, or a missing path cell, gives an empty path, which every handler treats as no
    // selection.
    const QTableWidgetItem *path = row >= 0 ? iTunesBackupTableView->item(row, kArcPath) : nullptr;
    return path ? path->text() : QString();
}

void TMainPageForm3::OpenBtnClick()
{
    const QString path = rowPath(iTunesBackupTableView->focusedRow());
    // An empty path and clicks during listing are ignored without a notice.
    if (path.isEmpty() || m_listing)
        return;
    // An archive is the program's own: no lock check and no cache check.
    QPointer<TMainPageForm3> self(this);
    // Archives are opened directly: no lock check and no ClearHisF.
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
    // The folder is deleted first; the list is rebuilt only if the page survived, and HideBusy is
    // given the guarded owner.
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
    // withDefaults guarantees openUrl is set, so it is called without a check.
    m_services.openUrl(QUrl::fromLocalFile(folder));
}

void TMainPageForm3::ThisDirBtnClick()
{
    m_services.oldEditionWindow(window());
}
