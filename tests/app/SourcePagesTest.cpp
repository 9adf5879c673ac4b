// The road from the main window's iTunes page button to the module picker on a backup.
#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "app/SourcePages.h"
#include "backups/MainPageForm2.h"
#include "common/AppState.h"
#include "common/ModulePicker.h"
#include "fixtures/BackupBuilder.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs action once the module picker is open (opening may first wait on other work).
void whenPickerOpen(QTimer &timer, const std::function<void(TIndexMainForm *)> &action)
{
    // Each 10 ms tick checks whether the global IndexMainForm holds a visible picker; the cast
    // result can be null, so nothing runs until then. The timer is captured by reference and must
    // outlive the wait, and it is stopped before action so action runs only once.
    QObject::connect(&timer, &QTimer::timeout, [&timer, action] {
        auto *picker = qobject_cast<TIndexMainForm *>(IndexMainForm.data());
        if (!picker || !picker->isVisible())
            return;
        timer.stop();
        action(picker);
    });
    // This is started before the call that opens the picker. The checks after that call rely on it
    // running an event loop until the picker is closed, which is when these ticks fire.
    timer.start(10);
}

class SourcePagesTest : public ::testing::Test
{
protected:
    // HOME and both XDG folders point into a fresh temporary home, so the backup roots the page
    // searches lie under it and no real user data is read.
    void SetUp() override
    {
        home = testenv::makeTempDir();
        // The old values are saved before being overwritten. qgetenv gives a null array for an
        // unset variable, which TearDown uses to unset it again rather than set it empty.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            saved.append({name, qgetenv(name)});
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    }
    void TearDown() override
    {
        // Clears the module-picker opener hook, so a later test does not inherit it.
        SetModulePickerOpener(nullptr);
        for (const auto &[name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    QString home;
    QList<QPair<const char *, QByteArray>> saved;
};

} // namespace

TEST_F(SourcePagesTest, ItunesButtonListsBothBackupRootsAndOpeningABackupOpensThePickerOnIt)
{
    const QString rootA = home + "/.local/share/Apple Computer/MobileSync/Backup";
    const QString rootB = home + "/Apple/MobileSync/Backup";
    QDir().mkpath(rootA);
    QDir().mkpath(rootB);
    const QString first = fixtures::BackupBuilder(rootA).build(2);
    const QString second = fixtures::BackupBuilder(rootB).build(1);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());

    TMainForm form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    InstallSourcePages(&form);
    form.show();
    const QString appTitle = form.windowTitle();
    // The backups may be listed after the click returns, so the loop below processes events for up
    // to 5 s until both rows appear.
    form.itunesbtnClick();
    auto *page = qobject_cast<TMainPageForm2 *>(form.page(SourcePage::ItunesBackups));
    ASSERT_TRUE(page);
    QElapsedTimer t;
    t.start();
    while (page->iTunesBackupTableView->rowCount() < 2 && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(page->iTunesBackupTableView->rowCount(), 2);

    // The two roots can be listed in either order, so the row is picked by its path column.
    const int row = page->iTunesBackupTableView->item(0, kColPath)->text() == first ? 0 : 1;
    page->iTunesBackupTableView->setCurrentCell(row, kColName);
    QString seenPath, seenTitle;
    QWidget *seenParent = nullptr;
    QTimer poll;
    // State is recorded while the picker is open: the global backpath, the main window's title and
    // the picker's parent. Closing the picker is what lets the opening call return.
    whenPickerOpen(poll, [&](TIndexMainForm *picker) {
        seenPath = backpath;
        seenTitle = form.windowTitle();
        seenParent = picker->parentWidget();
        picker->close();
    });
    page->OpenBtnClick();
    EXPECT_EQ(seenPath, first);
    EXPECT_EQ(seenTitle, QStringLiteral("请选择模块"));
    EXPECT_EQ(seenParent, &form);
    // Once the picker is closed, the global pointer, backpath and the window title are all back to
    // how they were before opening.
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(backpath.isEmpty());
    EXPECT_EQ(form.windowTitle(), appTitle);
    EXPECT_TRUE(QFileInfo::exists(first + "Tmp/xmd5"));
    form.close();
}

TEST_F(SourcePagesTest, ScreenshotsOfTheBackupsPageAndThePicker)
{
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    // One backup with a set device name and one encrypted backup, so the screenshot shows both
    // kinds of row.
    fixtures::BackupBuilder(root).setInfo("Device Name", QStringLiteral("小明的 iPhone")).build(2);
    fixtures::BackupBuilder(root).setEncrypted(true).build(1);
    TMainForm form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    InstallSourcePages(&form);
    form.show();
    form.itunesbtnClick();
    auto *page = qobject_cast<TMainPageForm2 *>(form.page(SourcePage::ItunesBackups));
    ASSERT_TRUE(page);
    QElapsedTimer t;
    t.start();
    while (page->iTunesBackupTableView->rowCount() < 2 && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(page->iTunesBackupTableView->rowCount(), 2);
    QApplication::processEvents();
    // Screenshots go to a folder beside the test executable's folder.
    const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(form.grab().toImage().save(dir + "/itunes-page.png"));

    QTimer poll;
    whenPickerOpen(poll, [&](TIndexMainForm *picker) {
        QApplication::processEvents();
        EXPECT_TRUE(picker->grab().toImage().save(dir + "/module-picker.png"));
        picker->close();
    });
    // Opens the picker directly on the first listed path, with no row selected, and uses the same
    // polling to grab it.
    OpenModulePicker(page->iTunesBackupTableView->item(0, kColPath)->text());
    EXPECT_TRUE(IndexMainForm.isNull());
    form.close();
}
