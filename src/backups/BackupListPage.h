#pragma once
// What the backup and archive lists share, whatever window holds them: the grid with its
// row buttons and empty-state note, the notice of folders a list left out, and the lists'
// look (style sheet, tool buttons, skin pictures, empty-state column).
// User-interface thread only.

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>
#include <functional>

class QMenu;
class QVBoxLayout;
class QPushButton;

// The grid of a backup list: 40-pixel rows and a note drawn over it while it is empty.
class BackupTableView : public QTableWidget
{
    Q_OBJECT
public:
    explicit BackupTableView(const QString &emptyText, QWidget *parent = nullptr);

    // The focused row, or -1.
    int focusedRow() const;
    // Puts a button with text into column of every row that has none. A click focuses the
    // row the button stands in then (sorting may have moved it), in nameColumn, and runs
    // onClick.
    void addRowButtons(int column, int nameColumn, const QString &text, const std::function<void()> &onClick);
    // Removes the rows from the last, handling pending events after each; false when the
    // view was deleted meanwhile (the caller must not touch it or its owner then).
    bool removeRowsSlowly();
    // Pops menu up on a right click, the row under the mouse focused first (in nameColumn).
    void setRowMenu(QMenu *menu, int nameColumn);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_emptyText;
};

// A cell of a backup list: its text, selectable, not editable.
QTableWidgetItem *BackupTextItem(const QString &text);

// Above a backup list: the folders the list left out because their "Info.plist" could not
// be read (the log says why); hidden while there are none. what names the list's items
// ("备份", "归档").
class SkippedFoldersLabel : public QLabel
{
    Q_OBJECT
public:
    SkippedFoldersLabel(const QString &what, QWidget *parent = nullptr);
    void setFolders(const QStringList &skipped);

private:
    QString m_what;
};

// The look both backup lists share: their pages' style sheet (pageName: the page's
// objectName), their toolbar buttons and their skin pictures (null in programs without
// the resources).
QString BackupPageStyleSheet(const QString &pageName);
QPushButton *BackupToolButton(QWidget *parent, const QString &name, const QString &text, const QString &picture);
QPixmap BackupSkinPicture(const QString &name);
// The empty-state column of a list page: its picture and text; the caller adds its buttons.
QVBoxLayout *BackupNoDataColumn(QWidget *panel, const QString &text);
