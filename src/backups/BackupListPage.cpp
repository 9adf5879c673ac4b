/*
 * Shared widgets for the backup-list pages: a grid with per-row open buttons, a row menu, a
 * no-data panel and a label naming unreadable folders. A page is built in order: buildToolBar
 * makes GridPanel and m_gridColumn, buildTable adds the grid to that column, buildRowMenu attaches
 * to the grid, buildNoDataPanel makes the empty panel, and finishPage stacks them all. On first
 * show ShowBackData runs once; it calls listFolders for the row count and skipped folders, adds
 * open buttons, and shows the grid or the no-data panel. m_listing stops listing and refreshing
 * from overlapping, and QPointer checks stop work after the page was deleted during event
 * processing.
 */
#include "backups/BackupListPage.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Label of the hidden toolbar open button and of every row's open button.
const QString kOpenText = QStringLiteral("开始读取数据");

} // namespace

QTableWidgetItem *BackupTextItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    // Without ItemIsEditable the cells cannot be edited, even if edit triggers are later enabled.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The skin picture "name" of the program's resources, drawn at twice its size.
QPixmap BackupSkinPicture(const QString &name)
{
    QPixmap pm(QStringLiteral(":/img/%1@2x.png").arg(name));
    // Pixel ratio 2: a 64×64 picture lays out as 32×32.
    pm.setDevicePixelRatio(2.0);
    return pm;
}

QPushButton *BackupToolButton(QWidget *parent, const QString &name, const QString &text, const QString &picture)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    const QPixmap pm = BackupSkinPicture(picture);
    if (!pm.isNull()) {
        b->setIcon(QIcon(pm));
        // The icon takes the picture's laid-out size, so a 40×40 file gives a 20×20 icon. A
        // missing picture leaves a text-only button.
        b->setIconSize(pm.deviceIndependentSize().toSize());
    }
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QVBoxLayout *BackupNoDataColumn(QWidget *panel, const QString &text)
{
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(16);
    // The stretch above is 1 and buildNoDataPanel adds 2 below, so the content sits above the
    // vertical centre.
    column->addStretch(1);
    auto *picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("NoDataImage"));
    picture->setPixmap(BackupSkinPicture(QStringLiteral("bak_nodata")));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    auto *label = new QLabel(text, panel);
    label->setObjectName(QStringLiteral("NoDataLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #666666; font-size: 14px;"));
    column->addWidget(label);
    return column;
}

QString BackupPageStyleSheet(const QString &pageName)
{
    // "#%1" becomes the page's object name, so the white background applies to the page itself
    // only.
    return QStringLiteral(
        "#%1 { background: #FFFFFF; }"
        "#GridPanel QPushButton, #NoDataPanel QPushButton { border: 1px solid #007ACC; border-radius: 3px;"
        " color: #007ACC; background: #FFFFFF; padding: 4px 12px; }"
        "#GridPanel QPushButton:hover, #NoDataPanel QPushButton:hover { background: #E5F1FB; }"
        "QTableWidget QPushButton { border: none; border-radius: 3px; color: #FFFFFF; background: #007ACC;"
        " margin: 7px 6px; padding: 0 8px; }"
        "QTableWidget QPushButton:hover { background: #1C97EA; }"
        "QTableWidget { border: none; selection-background-color: #C9DEF5; selection-color: #1E1E1E; }"
        "QHeaderView::section { background: #F5F5F5; border: none; border-bottom: 1px solid #E1E5EC;"
        " height: 32px; color: #666666; }").arg(pageName);
}

// --- the grid ------------------------------------------------------------------------

BackupTableView::BackupTableView(const QString &emptyText, QWidget *parent)
    : QTableWidget(parent)
    , m_emptyText(emptyText)
{
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(40);
    // Rows are a fixed 40 pixels and cannot be resized by the user.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setWordWrap(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

int BackupTableView::focusedRow() const
{
    const int row = currentRow();
    // currentRow may be -1 or point past the last row after removals; both give -1.
    return row >= 0 && row < rowCount() ? row : -1;
}

void BackupTableView::addRowButtons(int column, int nameColumn, const QString &text,
                                    const std::function<void()> &onClick)
{
    for (int r = 0; r < rowCount(); ++r) {
        // Cells that already hold a widget are skipped, so a second call after new rows adds
        // buttons to those rows only.
        if (cellWidget(r, column))
            continue;
        auto *b = new QPushButton(text);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        // The button is created without a parent; setCellWidget gives it to the table.
        setCellWidget(r, column, b);
        connect(b, &QPushButton::clicked, this, [this, b, nameColumn, onClick] {
            // The row is found from the button's position at click time, not a captured index,
            // because removed rows shift the buttons up. Cell widgets live in the viewport, which
            // matches indexAt's coordinates.
            const QModelIndex index = indexAt(b->geometry().center());
            if (!index.isValid())
                return;
            // The clicked row becomes current on the name column before onClick, so handlers can
            // read it through focusedRow.
            setCurrentCell(index.row(), nameColumn);
            onClick();
        });
    }
}

bool BackupTableView::removeRowsSlowly()
{
    QPointer<BackupTableView> self(this);
    while (rowCount() > 0) {
        removeRow(rowCount() - 1);
        // Events are handled after each removal so the window stays responsive; they may delete
        // the table, which the QPointer detects.
        QCoreApplication::processEvents();
        if (!self)
            return false;
    }
    return true;
}

void BackupTableView::setRowMenu(QMenu *menu, int nameColumn)
{
    setContextMenuPolicy(Qt::CustomContextMenu);
    // menu is the context object, so the connection ends with the menu. A right-click on empty
    // space keeps the current row and still opens the menu.
    connect(this, &QWidget::customContextMenuRequested, menu, [this, menu, nameColumn](const QPoint &pos) {
        const QModelIndex index = indexAt(pos);
        if (index.isValid())
            setCurrentCell(index.row(), nameColumn);
        menu->popup(viewport()->mapToGlobal(pos));
    });
}

void BackupTableView::paintEvent(QPaintEvent *event)
{
    QTableWidget::paintEvent(event);
    // The placeholder is drawn only on an empty grid, on the viewport after the normal painting.
    if (rowCount() > 0)
        return;
    QPainter p(viewport());
    p.setPen(QColor(0x99, 0x99, 0x99));
    p.drawText(viewport()->rect(), Qt::AlignCenter, m_emptyText);
}

SkippedFoldersLabel::SkippedFoldersLabel(const QString &what, QWidget *parent)
    : QLabel(parent)
    , m_what(what)
{
    setObjectName(QStringLiteral("SkippedLabel"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("color: #B25000; background: #FFF4E5; padding: 6px 12px;"));
    hide();
}

void SkippedFoldersLabel::setFolders(const QStringList &skipped)
{
    QStringList names;
    // QDir cleans the trailing "/", so "…/abc/" gives "abc".
    for (const QString &folder : skipped)
        names << QDir(folder).dirName();
    // At most five names are shown, then " 等" when there are more: seven skipped folders give the
    // count 7, five names and the marker.
    setText(QStringLiteral("有 %1 个%2无法读取（Info.plist 损坏或不是普通文件），未列出：").arg(skipped.size()).arg(m_what)
            + names.mid(0, 5).join(QStringLiteral("、")) + (names.size() > 5 ? QStringLiteral(" 等") : QString()));
    setVisible(!skipped.isEmpty());
}

// --- the page ----------------------------------------------------------------------

BackupListPage::BackupListPage(QWidget *parent, const QString &name, const QString &style)
    : QWidget(parent)
{
    setObjectName(name);
    // Lets the stylesheet background paint on this plain QWidget subclass.
    setAttribute(Qt::WA_StyledBackground);
    // The page's own rules come after the shared ones.
    setStyleSheet(BackupPageStyleSheet(objectName()) + style);
    m_pageColumn = new QVBoxLayout(this);
    m_pageColumn->setContentsMargins(0, 0, 0, 0);
    m_pageColumn->setSpacing(0);
}

QPushButton *BackupListPage::addButton(QWidget *parent, const ToolButton &button)
{
    auto *b = BackupToolButton(parent, button.name, button.text, button.picture);
    if (!button.hint.isEmpty())
        b->setToolTip(button.hint);
    // The page is the context object, so the click handler stops with the page.
    connect(b, &QPushButton::clicked, this, button.onClick);
    return b;
}

void BackupListPage::buildToolBar(const QList<ToolButton> &left, const QList<ToolButton> &right)
{
    // buildTable needs m_gridColumn and finishPage needs GridPanel, so this must run first.
    GridPanel = new QWidget(this);
    GridPanel->setObjectName(QStringLiteral("GridPanel"));
    auto *column = new QVBoxLayout(GridPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_gridColumn = column;

    auto *bar = new QWidget(GridPanel);
    bar->setObjectName(QStringLiteral("ToolPanel"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto *openBtn = BackupToolButton(bar, QStringLiteral("OpenBtn"), kOpenText, QString());
    // Hidden, but clicking it would run the same OpenBtnClick as the row buttons.
    openBtn->hide();
    row->addWidget(openBtn);
    connect(openBtn, &QPushButton::clicked, this, &BackupListPage::OpenBtnClick);
    for (const ToolButton &b : left)
        row->addWidget(addButton(bar, b));
    // The stretch pushes the right group to the far edge.
    row->addStretch(1);
    for (const ToolButton &b : right)
        row->addWidget(addButton(bar, b));
    column->addWidget(bar);
}

void BackupListPage::buildTable(const QString &emptyText, const QStringList &headers, int nameColumn, int pathColumn,
                                int openColumn, const QList<ColumnWidth> &widths)
{
    m_nameColumn = nameColumn;
    m_openColumn = openColumn;
    iTunesBackupTableView = new BackupTableView(emptyText, GridPanel);
    iTunesBackupTableView->setObjectName(QStringLiteral("iTunesBackupTableView"));
    iTunesBackupTableView->setColumnCount(headers.size());
    iTunesBackupTableView->setHorizontalHeaderLabels(headers);
    QHeaderView *header = iTunesBackupTableView->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The name column takes the leftover width; the others keep the given widths and can be
    // dragged.
    header->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    for (const ColumnWidth &w : widths)
        iTunesBackupTableView->setColumnWidth(w.column, w.width);
    // The path column stays in the grid but hidden, where handlers can still read it.
    iTunesBackupTableView->setColumnHidden(pathColumn, true);
    m_gridColumn->addWidget(iTunesBackupTableView, 1);
}

void BackupListPage::buildRowMenu(const QList<MenuItem> &items)
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("PopupMenu"));
    for (const MenuItem &item : items)
        m_menu->addAction(item.text, this, item.onClick);
    // Needs the grid from buildTable and its m_nameColumn.
    iTunesBackupTableView->setRowMenu(m_menu, m_nameColumn);
}

void BackupListPage::buildNoDataPanel(const QString &text, const QList<ToolButton> &buttons, const ToolButton &below)
{
    NoDataPanel = new QWidget(this);
    NoDataPanel->setObjectName(QStringLiteral("NoDataPanel"));
    QVBoxLayout *column = BackupNoDataColumn(NoDataPanel, text);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    for (const ToolButton &b : buttons)
        row->addWidget(addButton(NoDataPanel, b));
    row->addStretch(1);
    column->addLayout(row);
    // An empty name means no button below the row.
    if (!below.name.isEmpty())
        column->addWidget(addButton(NoDataPanel, below), 0, Qt::AlignHCenter);
    column->addStretch(2);
}

void BackupListPage::finishPage(const QString &what, const QString &logLine)
{
    SkippedLabel = new SkippedFoldersLabel(what, this);
    m_pageColumn->addWidget(SkippedLabel);
    m_pageColumn->addWidget(GridPanel);
    m_pageColumn->addWidget(NoDataPanel);
    // Final stacking order is skipped label, grid, no-data panel; the panel stays hidden until
    // ShowBackData chooses.
    NoDataPanel->hide();
    WriteLog(LogHint, logLine);
}

void BackupListPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show lists; later shows keep the rows as they are.
    if (m_listed)
        return;
    m_listed = true;
    // After the page has painted once: the list fills in while the user watches.
    QTimer::singleShot(0, this, &BackupListPage::ShowBackData);
}

void BackupListPage::ShowBackData()
{
    if (m_listing)
        return;
    m_listing = true;
    // Also set here, so a direct call before the first show stops that show from listing again.
    m_listed = true;
    QPointer<BackupListPage> self(this);
    QStringList skipped;
    const int n = listFolders(skipped);
    // listFolders may handle events that delete the page, so no member is touched after that.
    if (!self)
        return;
    SkippedLabel->setFolders(skipped);
    iTunesBackupTableView->addRowButtons(m_openColumn, m_nameColumn, kOpenText, [this] { OpenBtnClick(); });
    // Exactly one of the two panels is visible after listing.
    GridPanel->setVisible(n > 0);
    NoDataPanel->setVisible(n <= 0);
    m_listing = false;
}

void BackupListPage::refreshBtnClick()
{
    if (m_listing)
        return;
    // m_listing stays set during the slow removal, so clicks during its event processing are
    // ignored; if the page is deleted, it returns without touching members.
    m_listing = true;
    if (!iTunesBackupTableView->removeRowsSlowly())
        return;
    // Cleared first, because ShowBackData returns at once while it is set.
    m_listing = false;
    ShowBackData();
}
