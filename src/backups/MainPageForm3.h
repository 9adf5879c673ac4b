#pragma once
// The archives page, third source page of the main window: the device archives the device
// page made (one folder per phone under "zvPhoneBackData" at the root of every archive
// volume, the same volumes the device page chooses from), with open, delete, reveal,
// refresh, a new scan, and the old-edition archives window. It shares the list routines,
// size jobs and size cache of the iTunes backups page (MakeBakList, kind 2), and that
// page's frame (BackupListPage).
// User-interface thread only; the size jobs run on the worker pool.

#include "backups/MainPageForm2.h"

#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

// Columns of the archives list.
enum ArchiveColumn {
    kArcName = 0,
    kArcModel = 1,
    kArcSerial = 2,
    kArcVersion = 3,
    kArcTime = 4,
    kArcSize = 5,
    kArcPath = 6,
    kArcOpen = 7,
};

class TMainPageForm3 : public BackupListPage
{
    Q_OBJECT
public:
    // The "zvPhoneBackData" folders to list, asked again on every listing (volumes come and
    // go); ArchiveFolders() in the program.
    using FolderSource = std::function<QStringList()>;
    // What the page opens outside itself; an empty member takes the program's default.
    struct Services {
        FolderSource folders;
        std::function<void(const QUrl &)> openUrl;   // folders, with the desktop
        std::function<void(QWidget *owner)> oldEditionWindow;  // ThisDirForm, modal
    };

    explicit TMainPageForm3(QWidget *parent = nullptr, Services services = {});
    ~TMainPageForm3() override;

public slots:
    void OpenBtnClick() override;
    void DelBtnClick();
    void RevealBtnClick();
    void ThisDirBtnClick();

signals:
    // "开始扫描": the main window shows the device page.
    void startScan();

protected:
    // Every archive folder's rows; clears archivestale.
    int listFolders(QStringList &skipped) override;

private:
    void buildTipPanel();
    QString rowPath(int row) const;

    Services m_services;
};
