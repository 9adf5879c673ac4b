#pragma once
// What the backup and archive lists share: the grid with its row buttons and empty-state
// note, the notice of folders a list left out, the lists' look (style sheet, tool buttons,
// skin pictures, empty-state column), and the frame of the two list pages of the main
// window (BackupListPage: their tool bar, grid, row menu, empty state and listing).
// User-interface thread only.

#include <QLabel>
#include <QList>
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

// A page of the main window that lists backups: a tool bar (with the hidden "开始读取数据"
// button) over the grid in GridPanel, or, while the list is empty, NoDataPanel; the
// folders the list left out are named above both. The list is filled once the page has
// first shown, and again on refresh. Each page builds its own parts with the build steps
// below, in the order they appear, from its constructor.
class BackupListPage : public QWidget
{
    Q_OBJECT
public:
    BackupTableView *iTunesBackupTableView = nullptr;
    QWidget *GridPanel = nullptr;
    QWidget *NoDataPanel = nullptr;
    // Above the list: the folders left out because they could not be read.
    SkippedFoldersLabel *SkippedLabel = nullptr;

    // Fills the list from the page's folders and shows the grid or the empty state.
    void ShowBackData();

public slots:
    // Empties the list and fills it again.
    void refreshBtnClick();
    // The row button and the hidden "开始读取数据" button: opens the focused row.
    virtual void OpenBtnClick() = 0;

protected:
    // A button of the tool bar or of the empty state: objectName, text, skin picture, what
    // a click runs, and the hint it shows (none when empty).
    struct ToolButton {
        ToolButton() = default;
        ToolButton(const QString &name, const QString &text, const QString &picture, std::function<void()> onClick,
                   const QString &hint = QString())
            : name(name), text(text), picture(picture), onClick(std::move(onClick)), hint(hint)
        {
        }
        QString name;
        QString text;
        QString picture;
        std::function<void()> onClick;
        QString hint;
    };
    // A column's width in pixels.
    struct ColumnWidth {
        int column;
        int width;
    };
    // A line of the row menu.
    struct MenuItem {
        QString text;
        std::function<void()> onClick;
    };

    // name: the page's objectName; style: what the page adds to the lists' style sheet.
    BackupListPage(QWidget *parent, const QString &name, const QString &style = QString());

    // GridPanel with its tool bar: the hidden open button, left, a stretch, right.
    void buildToolBar(const QList<ToolButton> &left, const QList<ToolButton> &right);
    // The grid under what GridPanel holds so far: the name column stretches, the path
    // column is hidden, the open column gets the row buttons.
    void buildTable(const QString &emptyText, const QStringList &headers, int nameColumn, int pathColumn,
                    int openColumn, const QList<ColumnWidth> &widths);
    // The right-click menu of the grid's rows.
    void buildRowMenu(const QList<MenuItem> &items);
    // NoDataPanel: the empty-state picture and text, a centred row of buttons, and under
    // it below (when it has a name) a button of its own.
    void buildNoDataPanel(const QString &text, const QList<ToolButton> &buttons, const ToolButton &below = {});
    // SkippedLabel (what names the list's items: "备份", "归档"), the panels into the page,
    // and the page's log line.
    void finishPage(const QString &what, const QString &logLine);

    // Adds the rows of the page's folders to the grid (MakeBakList); skipped gets the
    // folders that could not be read. Returns the number of rows added; when the page was
    // deleted meanwhile it returns at once, touching nothing.
    virtual int listFolders(QStringList &skipped) = 0;

    void showEvent(QShowEvent *event) override;

    // GridPanel's column, for what a page puts between its tool bar and the grid.
    QVBoxLayout *m_gridColumn = nullptr;
    bool m_listing = false;   // the list is being built: refresh waits for the next click

private:
    QPushButton *addButton(QWidget *parent, const ToolButton &button);

    QVBoxLayout *m_pageColumn = nullptr;
    QMenu *m_menu = nullptr;
    bool m_listed = false;
    int m_nameColumn = 0;
    int m_openColumn = 0;
};
