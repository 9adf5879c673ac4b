#pragma once
// The iTunes backups page: the list of the backups iTunes keeps on this computer (device,
// model, serial number, system version, backup time, size, lock state), with open, delete,
// reveal, refresh, choose-a-folder and help. It also owns the list routines that the
// archives page shares (MakeBakList, slv, CalFsize, SetFsize).
// User-interface thread only; the size jobs run on the worker pool.

#include "backups/BackupList.h"
#include "backups/BackupListPage.h"

#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QUrl>
#include <QWidget>
#include <functional>

// Columns of the iTunes list (kind 1). The archives list (kind 2) has no lock column, so
// its columns are these less one, from the device name on.
enum ItunesColumn {
    kColLock = 0,
    kColName = 1,
    kColModel = 2,
    kColSerial = 3,
    kColVersion = 4,
    kColTime = 5,
    kColSize = 6,
    kColPath = 7,
    kColOpen = 8,
};

// Appends one row to a list of the given kind (column layout by wtype).
void slv(QTableWidget *view, const BackupRow &row, int wtype);
// Appends a row per backup folder under root to view, sorted newest first, focuses the
// first row and starts the size jobs. Handles pending events after each folder entry.
// Returns the number of rows added.
// skipped (when given) gets the folders whose "Info.plist" could not be read.
int MakeBakList(QTableWidget *view, const QString &root, int wtype, QStringList *skipped = nullptr);
// Posts one size job per row of view (every row, not only new ones).
void CalFsize(QTableWidget *view, int wtype);
// The user-interface end of a size job: text is path "|" size text "|" kind digit. Sets
// the size of the row of view with that path; a row or view that is gone changes nothing.
void SetFsize(QTableWidget *view, const QString &text);
// Column of the path / size in a list of the given kind (-1 for another kind).
int PathColumn(int wtype);
int SizeColumn(int wtype);
// Closing the module picker drops the worker jobs that had not started, size jobs among
// them: asks again for the sizes of view still showing kSizeCalculating (cached sizes
// answer at once). Nothing when every size is there.
void CalPendingFsize(QTableWidget *view, int wtype);

class TMainPageForm2 : public BackupListPage
{
    Q_OBJECT
public:
    // roots: the folders searched for backups (ItunesBackupRoots() in the program).
    explicit TMainPageForm2(QWidget *parent = nullptr, const QStringList &roots = ItunesBackupRoots());
    ~TMainPageForm2() override;

    // Opens links and folders (QDesktopServices by default; tests replace it).
    void setUrlOpener(std::function<void(const QUrl &)> opener);
    // The how-to page of the help button.
    void setHelpUrl(const QString &url) { m_helpUrl = url; }

public slots:
    // The row button and the hidden "开始读取数据" button: opens the focused row's backup.
    void OpenBtnClick() override;
    void DelBtnClick();
    void RevealBtnClick();
    void SelDirBtnClick();
    void HelpBtnClick();

public:
    // Opens the module picker on a folder the user chose (steps after the folder picker).
    void OpenChosenFolder(const QString &folder);

protected:
    int listFolders(QStringList &skipped) override;

private:
    void openRow(int row);
    void openPicker(const QString &path);
    void refuseEncrypted();   // the red box of an encrypted backup

    QStringList m_roots;
    QString m_helpUrl;
    std::function<void(const QUrl &)> m_openUrl;
};
