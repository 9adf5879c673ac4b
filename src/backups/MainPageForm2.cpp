/*
 * Builds the iTunes backups page and the list routines both list pages call. MakeBakList fills a
 * grid through slv for each folder ListBackups reports, sorts it by time text descending, then
 * CalFsize posts one worker job per row; each answer returns through PostToUiThread as a
 * "path|size|kind" text that SetFsize matches to a row by its path. The page's handlers read the
 * focused row's lock and path cells: encrypted rows are refused, others go through ClearHisF and
 * then the module picker, after which CalPendingFsize asks again for sizes still pending. Listing
 * and the picker hold a QPointer and stop if the page or grid was deleted meanwhile.
 */
#include "backups/MainPageForm2.h"

#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/ModulePicker.h"
#include "common/WorkFolder.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>

namespace {

const QString kNotice = QStringLiteral("请注意!");
const QString kKnown = QStringLiteral("知道了");

} // namespace

// One pending row is enough: CalFsize then reposts jobs for every row, not only the pending ones,
// so the loop returns after the first call.
void CalPendingFsize(QTableWidget *view, int wtype)
{
    const int column = SizeColumn(wtype);
    for (int r = 0; r < view->rowCount(); ++r) {
        const QTableWidgetItem *size = view->item(r, column);
        if (size && size->text() == kSizeCalculating) {
            CalFsize(view, wtype);
            return;
        }
    }
}

// --- list routines shared with the archives page ------------------------------------

int PathColumn(int wtype)
{
    // Kind 1 gives kColPath (7); kind 2 has no lock column, so 7 - 1 = 6. Any other kind gives -1,
    // which callers test before reading cells.
    return wtype == kItunesList ? kColPath : wtype == kArchiveList ? kColPath - 1 : -1;
}

int SizeColumn(int wtype)
{
    // The same shift applies to the size: 6 for the iTunes list, 5 for the archives list.
    return wtype == kItunesList ? kColSize : wtype == kArchiveList ? kColSize - 1 : -1;
}

void slv(QTableWidget *view, const BackupRow &row, int wtype)
{
    // The row is appended at the bottom; MakeBakList sorts the whole grid once the folder has been
    // listed.
    const int r = view->rowCount();
    view->insertRow(r);
    if (wtype == kItunesList) {
        auto *lock = BackupTextItem(QString());
        // The lock flag is kept in UserRole because the cell's text is empty; openRow tests it
        // there. The picture is set only when the skin has it.
        lock->setData(Qt::UserRole, row.lock);
        const QPixmap pm = BackupSkinPicture(row.lock == 1 ? QStringLiteral("bak_lock") : QStringLiteral("bak_open"));
        if (!pm.isNull())
            lock->setData(Qt::DecorationRole, pm);
        lock->setToolTip(row.lock == 1 ? QStringLiteral("加密备份") : QString());
        view->setItem(r, kColLock, lock);
        view->setItem(r, kColName, BackupTextItem(row.deviceName));
        view->setItem(r, kColModel, BackupTextItem(row.model));
        view->setItem(r, kColSerial, BackupTextItem(row.serial));
        view->setItem(r, kColVersion, BackupTextItem(row.version));
        view->setItem(r, kColTime, BackupTextItem(row.time));
        view->setItem(r, kColSize, BackupTextItem(row.size));
        view->setItem(r, kColPath, BackupTextItem(row.path));
    } else {
        // Archive rows fill columns 0 to 6, which are the ItunesColumn values less one; the name
        // is padded with four spaces.
        view->setItem(r, 0, BackupTextItem(QStringLiteral("    ") + row.deviceName));
        view->setItem(r, 1, BackupTextItem(row.model));
        view->setItem(r, 2, BackupTextItem(row.serial));
        view->setItem(r, 3, BackupTextItem(row.version));
        view->setItem(r, 4, BackupTextItem(row.time));
        view->setItem(r, 5, BackupTextItem(row.size));
        view->setItem(r, 6, BackupTextItem(row.path));
    }
}

int MakeBakList(QTableWidget *view, const QString &root, int wtype, QStringList *skipped)
{
    // A root that is not a folder adds no rows and starts no size jobs.
    if (!QFileInfo(root).isDir())
        return 0;
    // processEvents, run inside ListBackups, can run a handler that deletes the grid. The guard
    // then turns null, later rows are dropped, and the function returns before sorting.
    QPointer<QTableWidget> guard(view);
    const auto pump = [] { QCoreApplication::processEvents(); };
    // ListBackups gets three callbacks: one per row, the pump run between entries, and one per
    // folder it could not read. That last one ignores its second argument, the reason.
    const int added = ListBackups(root, wtype, [guard, wtype](const BackupRow &row) {
        if (guard)
            slv(guard, row, wtype);
    }, pump, [skipped](const QString &folder, const QString &) {
        if (skipped)
            skipped->append(folder);
    });
    if (!guard)
        return added;
    // Newest first: the time texts sort as they read.
    const int timeColumn = wtype == kItunesList ? kColTime : kColTime - 1;
    // Sorting covers every row of the grid, so rows from earlier roots are re-sorted together with
    // these. For the archives kind the time column is 5 - 1 = 4.
    view->sortItems(timeColumn, Qt::DescendingOrder);
    if (view->rowCount() > 0)
        view->setCurrentCell(0, wtype == kItunesList ? kColName : 0);
    // CalFsize covers every row, so a page that calls this once per root reposts jobs for the rows
    // of earlier roots too.
    CalFsize(view, wtype);
    return added;
}

void CalFsize(QTableWidget *view, int wtype)
{
    const int column = PathColumn(wtype);
    QPointer<QTableWidget> guard(view);
    // Jobs are posted in row order. A row without a path cell, or a kind with no path column,
    // posts an empty path.
    for (int r = 0; r < view->rowCount(); ++r) {
        const QTableWidgetItem *item = column >= 0 ? view->item(r, column) : nullptr;
        const QString path = item ? item->text() : QString();
        PostJob(QStringLiteral("CalFsize"), [guard, wtype](const QString &folder) {
            const QString size = BackupSizeText(folder);
            // An empty size text sends no reply, so the row keeps kSizeCalculating, which
            // CalPendingFsize later looks for.
            if (size.isEmpty())
                return;
            // The reply carries the kind so SetFsize can choose the columns without being told
            // which grid it belongs to.
            const QString reply = JoinJobArg({folder, size, QString::number(wtype)});
            // The grid is touched on the user-interface thread only, and only if it still exists.
            PostToUiThread([guard, reply] {
                if (guard)
                    SetFsize(guard, reply);
            });
        }, path);
    }
}

void SetFsize(QTableWidget *view, const QString &text)
{
    // path "|" size "|" kind: the size and the kind hold no "|", a folder name might.
    const qsizetype kindBar = text.lastIndexOf(QLatin1Char('|'));
    const qsizetype sizeBar = kindBar > 0 ? text.lastIndexOf(QLatin1Char('|'), kindBar - 1) : -1;
    // With no bar, or only one, sizeBar is -1 and the reply is dropped, as it is for a null view.
    if (!view || sizeBar < 0)
        return;
    const QString path = text.left(sizeBar);
    const QString size = text.mid(sizeBar + 1, kindBar - sizeBar - 1);
    const int wtype = text.mid(kindBar + 1).toInt();
    const int pathColumn = PathColumn(wtype), sizeColumn = SizeColumn(wtype);
    // A kind digit other than 1 or 2 gives -1, and the reply changes nothing.
    if (pathColumn < 0)
        return;
    // Only the first row with a matching path gets the size; a later duplicate keeps its old text.
    for (int r = 0; r < view->rowCount(); ++r) {
        const QTableWidgetItem *item = view->item(r, pathColumn);
        if (item && item->text() == path) {
            if (QTableWidgetItem *sizeItem = view->item(r, sizeColumn))
                sizeItem->setText(size);
            return;
        }
    }
}

// --- the page ----------------------------------------------------------------------

TMainPageForm2::TMainPageForm2(QWidget *parent, const QStringList &roots)
    : BackupListPage(parent, QStringLiteral("MainPageForm2"))
    , m_roots(roots)
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    // The build steps run in the order BackupListPage requires: tool bar, table, row menu, empty
    // state, then finishPage.
    buildToolBar({{QStringLiteral("SelDirBtn"), QStringLiteral("选择备份目录"), QStringLiteral("bak_folder"),
                   [this] { SelDirBtnClick(); }}},
                 {{QStringLiteral("RefreshBtn"), QStringLiteral("刷新"), QStringLiteral("bak_refresh"),
                   [this] { refreshBtnClick(); }},
                  {QStringLiteral("DelBtn"), QStringLiteral("删除"), QStringLiteral("bak_delete"),
                   [this] { DelBtnClick(); }}});
    // The first header is empty, over the lock column, and "操作" heads the open column that gets
    // the row buttons. Widths are given for every column except the name (it stretches) and the
    // path (it is hidden).
    buildTable(QStringLiteral("没有发现 iTunes 的备份数据！"),
               {QString(), QStringLiteral("  设备名"), QStringLiteral("  设备类型"), QStringLiteral("  序列号"),
                QStringLiteral("  系统版本"), QStringLiteral("  备份时间"), QStringLiteral("  大小"), QStringLiteral("  路径"),
                QStringLiteral("操作")},
               kColName, kColPath, kColOpen,
               {{kColLock, 40}, {kColModel, 110}, {kColSerial, 130}, {kColVersion, 80}, {kColTime, 150}, {kColSize, 90},
                {kColOpen, 130}});
    buildRowMenu({{QStringLiteral("删除"), [this] { DelBtnClick(); }},
                  {QStringLiteral("刷新"), [this] { refreshBtnClick(); }},
                  {QStringLiteral("打开文件位置"), [this] { RevealBtnClick(); }}});
    // A double-click opens the row that was clicked, not the focused one, and goes through the
    // same lock and listing checks as the open button.
    connect(iTunesBackupTableView, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    buildNoDataPanel(QStringLiteral("没有发现 iTunes 的备份数据！"),
                     {{QStringLiteral("SelDirBtn2"), QStringLiteral("选择备份目录"), QStringLiteral("bak_folder"),
                       [this] { SelDirBtnClick(); }},
                      {QStringLiteral("RefreshBtn2"), QStringLiteral("刷新"), QStringLiteral("bak_refresh"),
                       [this] { refreshBtnClick(); }},
                      {QStringLiteral("HelpBtn"), QStringLiteral("查看教程"), QStringLiteral("bak_help"),
                       [this] { HelpBtnClick(); }}});
    finishPage(QStringLiteral("备份"), QStringLiteral("[MainPage2][Create]sucess"));
}

TMainPageForm2::~TMainPageForm2() = default;

void TMainPageForm2::setUrlOpener(std::function<void(const QUrl &)> opener)
{
    // An empty function makes reveal and help do nothing, since both test m_openUrl before calling
    // it.
    m_openUrl = std::move(opener);
}

int TMainPageForm2::listFolders(QStringList &skipped)
{
    // Row counts are summed over the roots. If the page is deleted while MakeBakList pumps events,
    // listing stops at once and m_roots is not touched again.
    QPointer<TMainPageForm2> self(this);
    int n = 0;
    for (const QString &root : m_roots) {
        n += MakeBakList(iTunesBackupTableView, root, kItunesList, &skipped);
        if (!self)
            return n;
    }
    return n;
}

void TMainPageForm2::OpenBtnClick()
{
    openRow(iTunesBackupTableView->focusedRow());
}

void TMainPageForm2::openRow(int row)
{
    // Clicks that arrive while the list is being built are ignored, as is a missing row.
    if (row < 0 || m_listing)
        return;
    const QTableWidgetItem *lock = iTunesBackupTableView->item(row, kColLock);
    // A lock flag of 1, set by slv, marks an encrypted backup, which opens only the red refusal
    // box.
    if (lock && lock->data(Qt::UserRole).toInt() == 1) {
        refuseEncrypted();
        return;
    }
    const QTableWidgetItem *path = iTunesBackupTableView->item(row, kColPath);
    if (!path)
        return;
    ClearHisF(path->text(), window());   // a failed check does not keep the picker shut
    openPicker(path->text());
}

void TMainPageForm2::refuseEncrypted()
{
    ShowInfoBox(QStringLiteral("失败了!"), QStringLiteral("该备份为加密备份，请通过 itunes 备份时取消加密选项"), kKnown,
                window(), MsgRed);
}

void TMainPageForm2::openPicker(const QString &path)
{
    QPointer<TMainPageForm2> self(this);
    // OpenModulePicker can outlive the page, so the guard is checked before the grid is touched.
    OpenModulePicker(path);
    if (!self)
        return;
    // Closing the picker drops size jobs that had not started, so rows still showing
    // kSizeCalculating are asked again.
    CalPendingFsize(iTunesBackupTableView, kItunesList);
}

void TMainPageForm2::DelBtnClick()
{
    if (m_listing)
        return;
    // With no focused row the user gets a notice; a missing or empty path cell ends silently.
    const int row = iTunesBackupTableView->focusedRow();
    if (row < 0) {
        ShowInfoBox(kNotice, QStringLiteral("请先选择一个！"), kKnown, window(), MsgYellow);
        return;
    }
    const QTableWidgetItem *path = iTunesBackupTableView->item(row, kColPath);
    if (!path || path->text().isEmpty())
        return;
    const QString folder = path->text();
    if (!ShowConfirmBox(QStringLiteral("请确认！"), QStringLiteral("确定要删除吗？这将删除这一条历史的全部数据！"),
                        QStringLiteral("确定"), window(), MsgYellow, QStringLiteral("取消")))
        return;
    // The owner window is guarded so HideBusy is not given a deleted window after the deletion and
    // refresh.
    QPointer<QWidget> owner(window());
    ShowBusy(owner, 2);
    // The work folder of ours under the data folder goes with the backup.
    const QString dataWork = DataWorkFolderFor(folder);
    DeleteBackupFolder(folder);
    // The work folder is removed only when IsOurWorkFolder accepts it; the backup folder itself is
    // removed in either case.
    if (IsOurWorkFolder(dataWork))
        WDeleteDir(dataWork);
    // Refreshing rebuilds the list, so the deleted row disappears and the remaining sizes are
    // posted again.
    refreshBtnClick();
    HideBusy(owner, 2);
}

void TMainPageForm2::RevealBtnClick()
{
    const int row = iTunesBackupTableView->focusedRow();
    if (row < 0) {
        ShowInfoBox(kNotice, QStringLiteral("请先选择一个！"), kKnown, window(), MsgYellow);
        return;
    }
    if (const QTableWidgetItem *path = iTunesBackupTableView->item(row, kColPath); path && m_openUrl)
        m_openUrl(QUrl::fromLocalFile(path->text()));
}

void TMainPageForm2::SelDirBtnClick()
{
    QString folder;
    if (!SelectDir(QStringLiteral("请选择备份目录"), QString(), folder, window()))
        return;
    OpenChosenFolder(folder);
}

void TMainPageForm2::OpenChosenFolder(const QString &folder)
{
    QString base = folder;
    // Trailing slashes are trimmed but one character is always kept: "D:/bak//" becomes "D:/bak",
    // and "/" stays "/".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // A folder counts as a backup only if it holds Manifest.db or Manifest.mbdb.
    if (!QFileInfo::exists(base + QStringLiteral("/Manifest.db")) && !QFileInfo::exists(base + QStringLiteral("/Manifest.mbdb"))) {
        ShowInfoBox(kNotice, QStringLiteral("这个目录不是 itunes 备份目录，请重新选择！"), kKnown, window(), MsgYellow);
        return;
    }
    // The lock check of the listed backups: without its key an encrypted backup only
    // yields garbage.
    if (ReadLockState(base + QLatin1Char('/')) == 1) {
        refuseEncrypted();
        return;
    }
    // From here on the path carries exactly one trailing slash, both for the cache check and for
    // the picker.
    ClearHisF(base + QLatin1Char('/'), window());
    openPicker(base + QLatin1Char('/'));
}

void TMainPageForm2::HelpBtnClick()
{
    // Nothing happens until setHelpUrl has given a link.
    if (!m_helpUrl.isEmpty() && m_openUrl)
        m_openUrl(QUrl(m_helpUrl));
}
