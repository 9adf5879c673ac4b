#include "backups/BackupListPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

QTableWidgetItem *BackupTextItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The skin picture "name" of the program's resources, drawn at twice its size.
QPixmap BackupSkinPicture(const QString &name)
{
    QPixmap pm(QStringLiteral(":/img/%1@2x.png").arg(name));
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
    return row >= 0 && row < rowCount() ? row : -1;
}

void BackupTableView::addRowButtons(int column, int nameColumn, const QString &text,
                                    const std::function<void()> &onClick)
{
    for (int r = 0; r < rowCount(); ++r) {
        if (cellWidget(r, column))
            continue;
        auto *b = new QPushButton(text);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        setCellWidget(r, column, b);
        connect(b, &QPushButton::clicked, this, [this, b, nameColumn, onClick] {
            const QModelIndex index = indexAt(b->geometry().center());
            if (!index.isValid())
                return;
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
        QCoreApplication::processEvents();
        if (!self)
            return false;
    }
    return true;
}

void BackupTableView::setRowMenu(QMenu *menu, int nameColumn)
{
    setContextMenuPolicy(Qt::CustomContextMenu);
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
    for (const QString &folder : skipped)
        names << QDir(folder).dirName();
    setText(QStringLiteral("有 %1 个%2无法读取（Info.plist 损坏或不是普通文件），未列出：").arg(skipped.size()).arg(m_what)
            + names.mid(0, 5).join(QStringLiteral("、")) + (names.size() > 5 ? QStringLiteral(" 等") : QString()));
    setVisible(!skipped.isEmpty());
}
