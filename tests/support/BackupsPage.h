#pragma once
// The main window's iTunes backups page, as the user reaches it after the start.

#include "app/MainForm.h"
#include "backups/MainPageForm2.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

// Shows the main window (it does not end the application when it closes) and its
// iTunes page; the page, or nullptr.
inline TMainPageForm2 *ShowItunesPage(TMainForm &main)
{
    main.setAttribute(Qt::WA_QuitOnClose, false);
    main.show();
    main.itunesbtnClick();
    return qobject_cast<TMainPageForm2 *>(main.page(SourcePage::ItunesBackups));
}

// ShowItunesPage, then waits (at most `ms`) until the page lists exactly one backup; that
// row's open button, or nullptr.
inline QPushButton *ShowOnlyBackupRow(TMainForm &main, int ms = 10000)
{
    TMainPageForm2 *page = ShowItunesPage(main);
    if (!page)
        return nullptr;
    QElapsedTimer t;
    t.start();
    while (page->iTunesBackupTableView->rowCount() < 1 && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (page->iTunesBackupTableView->rowCount() != 1)
        return nullptr;
    return qobject_cast<QPushButton *>(page->iTunesBackupTableView->cellWidget(0, kColOpen));
}
