// The archives page over fake volumes with the shared archive-volume rule, and the
// old-edition archives window over a fixture Documents folder.
#include "backups/MainPageForm3.h"
#include "backups/ThisDirForm.h"
#include "common/AppState.h"
#include "common/Files.h"
#include "common/ModulePicker.h"
#include "fixtures/BackupBuilder.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using platform::Volume;
using platform::VolumeKind;

// An archive made by the device page: an iTunes-format backup in <volume>/zvPhoneBackData/<udid>.
QString addArchive(const QString &volumeRoot, const char *udid, const QDateTime &when, const char *name)
{
    // Archives sit in a kArchiveFolderName folder at the volume root, one folder per device udid,
    // matching the layout the device page writes.
    const QString folder = volumeRoot + QLatin1Char('/') + kArchiveFolderName;
    QDir().mkpath(folder);
    fixtures::BackupBuilder b(folder);
    b.setUdid(QString::fromLatin1(udid))
        .setInfo(QStringLiteral("Last Backup Date"), when)
        .setInfo(QStringLiteral("Device Name"), QString::fromUtf8(name));
    b.addFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), QByteArray(5000, 's'));
    const QString made = b.build(2);
    // An empty path from build means the fixture failed, and errorString says why; the test still
    // goes on so its later checks also report.
    EXPECT_FALSE(made.isEmpty()) << b.errorString().toStdString();
    return made;
}

// Rows without an item in column c give an empty string, so the returned list stays aligned with
// the row numbers.
QStringList column(const QTableWidget *view, int c)
{
    QStringList out;
    for (int r = 0; r < view->rowCount(); ++r)
        out << (view->item(r, c) ? view->item(r, c)->text() : QString());
    return out;
}

class MainPageForm3Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Open on the page then only records the folder it would hand to the module picker;
        // archivestale is set so a test can tell when a listing has run, because listing clears
        // it.
        SetModulePickerOpener([this](const QString &folder) { opened << folder; });
        archivestale = true;
    }
    // Removing the opener stops later code from calling a lambda that captures this fixture after
    // it is destroyed.
    void TearDown() override { SetModulePickerOpener(nullptr); }

    TMainPageForm3 *makePage(const QList<Volume> &volumes)
    {
        TMainPageForm3::Services s;
        // The page gets its folders from ArchiveFolders, the same rule the device page's
        // ChooseWorkDrive is checked against below; volumes is captured by value so the list
        // outlives this call.
        s.folders = [volumes] { return ArchiveFolders(volumes); };
        s.openUrl = [this](const QUrl &u) { revealed << u.toLocalFile(); };
        auto *page = new TMainPageForm3(nullptr, s);
        page->resize(1004, 540);
        // The page must be shown, because isVisible on GridPanel or NoDataPanel is true only when
        // every ancestor is visible too.
        page->show();
        return page;
    }

    QStringList opened, revealed;
};

TEST_F(MainPageForm3Test, ListsArchivesOfEveryArchiveVolumeNewestFirstWithTheirSizes)
{
    const QString fixed = testenv::makeTempDir(), removable = testenv::makeTempDir(), network = testenv::makeTempDir();
    // The network share has kind Other, so its archive is expected to be left out: only 3 of the 4
    // archives below are listed, even though it is the newest.
    const QList<Volume> volumes = {{fixed, VolumeKind::Fixed, 1000}, {network, VolumeKind::Other, 9000},
                                   {removable, VolumeKind::Removable, 5000}};
    const QDateTime t0(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    // Dates are t0, t0+3 days, t0+1 day and t0+9 days, so newest first among listed volumes gives
    // removable, then the second fixed archive, then the first.
    addArchive(fixed, "00008101-000A11112222001E", t0, "老手机");
    addArchive(removable, "00008101-000B33334444002E", t0.addDays(3), "新手机 📱");
    addArchive(fixed, "00008101-000C55556666003E", t0.addDays(1), "中间");
    addArchive(network, "00008101-000D77778888004E", t0.addDays(9), "network share");

    // Where the device page would put a new archive is one of the listed folders.
    const QString chosen = ChooseWorkDrive(volumes, kArchiveFolderName, QStringLiteral("00008101-NEW"));
    // The folder picked for a new archive must be one the archives page lists, or a fresh archive
    // would never appear there.
    EXPECT_TRUE(ArchiveFolders(volumes).contains(chosen)) << chosen.toStdString();

    std::unique_ptr<TMainPageForm3> page(makePage(volumes));
    // Listing runs asynchronously, so the test polls for the row count rather than reading it
    // right after construction.
    ASSERT_TRUE(WaitUntil([&] { return page->iTunesBackupTableView->rowCount() == 3; }));
    EXPECT_FALSE(archivestale) << "listing clears the flag";
    EXPECT_TRUE(page->GridPanel->isVisible());
    EXPECT_FALSE(page->NoDataPanel->isVisible());
    const QTableWidget *view = page->iTunesBackupTableView;
    // Names are shown indented by four spaces and follow the date order traced above: +3 days, +1
    // day, t0.
    EXPECT_EQ(column(view, kArcName), (QStringList{QStringLiteral("    新手机 📱"), QStringLiteral("    中间"),
                                                   QStringLiteral("    老手机")}));
    const QStringList paths = column(view, kArcPath);
    // Row 0 is the newest listed archive, which lives on the removable volume.
    EXPECT_TRUE(paths[0].startsWith(removable + QLatin1Char('/') + kArchiveFolderName)) << paths[0].toStdString();
    for (const QString &p : paths)
        EXPECT_TRUE(p.endsWith(QLatin1Char('/')));
    // The path column stays in the table as data for the buttons but is hidden from view.
    EXPECT_TRUE(view->isColumnHidden(kArcPath));
    // Each size arrives from its own job.
    ASSERT_TRUE(WaitUntil([&] { return !column(view, kArcSize).contains(kSizeCalculating); }));
    for (const QString &size : column(view, kArcSize))
        EXPECT_FALSE(size.isEmpty());

    // Open: the picker on the row's archive; no lock or cache check.
    page->iTunesBackupTableView->setCurrentCell(1, kArcName);
    // Open acts on the current row (row 1) and goes straight to the picker with that row's path.
    page->OpenBtnClick();
    EXPECT_EQ(opened, QStringList{paths[1]});
    // Reveal passes the same folder through openUrl as a local-file URL.
    page->RevealBtnClick();
    EXPECT_EQ(revealed, QStringList{paths[1]});
}

TEST_F(MainPageForm3Test, WithoutArchivesTheEmptyStateOffersAScanAndANewScanShowsAfterRefresh)
{
    const QString fixed = testenv::makeTempDir();
    // A single fixed volume with no archive folder at all.
    std::unique_ptr<TMainPageForm3> page(makePage({{fixed, VolumeKind::Fixed, 1}}));
    // With no rows to wait for, the cleared flag is the only sign that the listing has finished.
    ASSERT_TRUE(WaitUntil([&] { return !archivestale; }));
    EXPECT_TRUE(page->NoDataPanel->isVisible());
    EXPECT_FALSE(page->GridPanel->isVisible());
    int scans = 0;
    // The empty-state button does not scan itself; it emits startScan once for the owner to
    // handle.
    QObject::connect(page.get(), &TMainPageForm3::startScan, [&scans] { ++scans; });
    page->findChild<QPushButton *>(QStringLiteral("StartScanBtn"))->click();
    EXPECT_EQ(scans, 1);

    // A scan finished: the main window has the page rebuild its list.
    addArchive(fixed, "00008101-000A11112222001E", QDateTime::currentDateTimeUtc(), "iPhone");
    // The flag is raised again so the check after refresh proves that refresh relisted.
    archivestale = true;
    page->refreshBtnClick();
    // The row count is read right after refreshBtnClick, so the rebuild of the list has to finish
    // within that call.
    EXPECT_EQ(page->iTunesBackupTableView->rowCount(), 1);
    EXPECT_TRUE(page->GridPanel->isVisible());
    EXPECT_FALSE(archivestale);
}

TEST_F(MainPageForm3Test, ArchivesThatCannotBeReadAreNamedAboveTheListAndTheNoticeGoesWithThem)
{
    const QString fixed = testenv::makeTempDir(), removable = testenv::makeTempDir();
    const QList<Volume> volumes = {{fixed, VolumeKind::Fixed, 1000}, {removable, VolumeKind::Removable, 5000}};
    // An archive folder whose "Info.plist" holds no backup date, on the second volume.
    const QString broken = removable + QLatin1Char('/') + kArchiveFolderName + QStringLiteral("/00008101-BROKEN");
    ASSERT_TRUE(QDir().mkpath(broken));
    QFile plist(broken + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<plist><dict><key>Device Name</key><string>x</string></dict></plist>");
    plist.close();

    std::unique_ptr<TMainPageForm3> page(makePage(volumes));
    ASSERT_TRUE(WaitUntil([&] { return !archivestale; }));
    // Nothing listed, and the user is told which folder was left out.
    EXPECT_TRUE(page->NoDataPanel->isVisible());
    // The skipped-folder notice is shown even while the empty state is up.
    EXPECT_TRUE(page->SkippedLabel->isVisible());
    EXPECT_TRUE(page->SkippedLabel->text().contains(QStringLiteral("00008101-BROKEN")))
        << page->SkippedLabel->text().toStdString();
    // The notice also contains the Chinese word for archive, not only the folder name.
    EXPECT_TRUE(page->SkippedLabel->text().contains(QStringLiteral("归档")));

    // A good archive beside it is listed; once the broken one is gone the notice goes too.
    addArchive(fixed, "00008101-000A11112222001E", QDateTime::currentDateTimeUtc(), "iPhone");
    page->refreshBtnClick();
    EXPECT_EQ(page->iTunesBackupTableView->rowCount(), 1);
    // A good archive beside the broken one does not hide the notice; only relisting without the
    // broken folder does.
    EXPECT_TRUE(page->SkippedLabel->isVisible());
    ASSERT_TRUE(QDir(broken).removeRecursively());
    page->refreshBtnClick();
    EXPECT_EQ(page->iTunesBackupTableView->rowCount(), 1);
    // Removing the folder and refreshing hides the label, so the notice is rebuilt on every
    // refresh rather than only added to.
    EXPECT_FALSE(page->SkippedLabel->isVisible());
}

// The cases show that an exact-case file named Ksid or LocalInfo.lst is required; a folder of that
// name, another case or another file name is refused.
TEST(ThisDirForm, OldEditionFolderNeedsKsidOrLocalInfoFile)
{
    const QString root = testenv::makeTempDir();
    struct Case {
        const char *name;
        QList<QPair<QString, bool>> entries; // name, is a file
        bool accepted;
    };
    const Case cases[] = {
        {"Ksid file", {{"Ksid", true}}, true},
        {"LocalInfo.lst file", {{"LocalInfo.lst", true}, {"DB", false}}, true},
        {"both", {{"Ksid", true}, {"LocalInfo.lst", true}}, true},
        {"empty folder", {}, false},
        {"other files only", {{"MM.sqlite", true}, {"ksid.bak", true}}, false},
        {"Ksid as a folder", {{"Ksid", false}}, false},
        {"name in other case", {{"localinfo.LST", true}}, false},
    };
    // The counter gives each case its own folder so entries from one case cannot leak into
    // another.
    int i = 0;
    for (const Case &c : cases) {
        // Failures inside the loop are tagged with the case name.
        SCOPED_TRACE(c.name);
        const QString folder = root + QStringLiteral("/case%1").arg(i++);
        QDir().mkpath(folder);
        for (const auto &[name, isFile] : c.entries) {
            if (isFile)
                testenv::writeFile(folder + QLatin1Char('/') + name, "x");
            else
                QDir().mkpath(folder + QLatin1Char('/') + name);
        }
        EXPECT_EQ(IsOldEditionFolder(folder), c.accepted);
        // The same answer is expected with or without a trailing '/'.
        EXPECT_EQ(IsOldEditionFolder(folder + QLatin1Char('/')), c.accepted);
    }
}

TEST(ThisDirForm, ListsEveryFolderOpensOnlyDataFoldersAndRemembersTheChosenFolder)
{
    const QString docs = testenv::makeTempDir();
    const QString root = docs + QStringLiteral("/WxRecList");
    // "good" holds a Ksid file; "broken" holds only a DB folder, so it is listed but must not
    // open.
    testenv::writeFile(root + QStringLiteral("/good/Ksid"), "k");
    QDir().mkpath(root + QStringLiteral("/broken/DB"));
    const QString custom = testenv::makeTempDir() + QStringLiteral("/Documents");
    // The custom folder qualifies through LocalInfo.lst rather than Ksid.
    testenv::writeFile(custom + QStringLiteral("/LocalInfo.lst"), "l");

    // AppIni is swapped for a throwaway ini so that the remembered RecentOldPath is written there;
    // it is reset at the end of the test.
    AppIni = std::make_unique<IniFile>(testenv::makeTempDir() + QStringLiteral("/Vexorin.Dat"));
    QStringList notices, pickers, starts;
    // answer is what the folder dialog "returns"; it is changed later to send a refused folder.
    QString answer = custom;
    ThisDirForm::Services s;
    s.root = [root] { return root; };
    s.openPicker = [&](const QString &f) { pickers << f; };
    s.notice = [&](const QString &, const QString &text) { notices << text; };
    // The dialog double checks its title and records every starting folder, so the test can see
    // which folder was remembered.
    s.chooseFolder = [&](QWidget *, const QString &title, const QString &start) {
        EXPECT_EQ(title, QStringLiteral("请选择自定义归档目录"));
        starts << start;
        return answer;
    };
    ThisDirForm form(nullptr, s);
    QStringList names;
    for (int r = 0; r < form.hisBackupTableView->rowCount(); ++r)
        names << form.hisBackupTableView->item(r, 0)->text();
    // Sorted because only the set of names, not their order, is checked; every subfolder is listed
    // with two leading spaces.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("  broken"), QStringLiteral("  good")}));

    // Only "good" reaches the picker, with a trailing '/', and "broken" produces one refusal
    // notice.
    for (int r = 0; r < form.hisBackupTableView->rowCount(); ++r)
        form.OpenBtnClick(r);
    EXPECT_EQ(pickers, QStringList{root + QStringLiteral("/good/")});
    EXPECT_EQ(notices, QStringList{QStringLiteral("这个目录不是微信备份目录或者文件不完整，请重新选择！")});

    // The chosen folder is offered the next time, even when it was refused.
    form.CustomDirBtnClick();
    EXPECT_EQ(pickers.last(), custom + QLatin1Char('/'));
    // docs holds only the WxRecList folder and neither marker file, so this choice is refused with
    // a second notice.
    answer = docs;
    form.CustomDirBtnClick();
    EXPECT_EQ(notices.size(), 2);
    // The third dialog starts at docs/ even though docs was refused, because the chosen folder is
    // stored either way.
    form.CustomDirBtnClick();
    EXPECT_EQ(starts, (QStringList{GetDocDir(), custom + QLatin1Char('/'), docs + QLatin1Char('/')}));
    EXPECT_EQ(AppIni->readString(kIniSection, QStringLiteral("RecentOldPath"), {}), docs + QLatin1Char('/'));
    // Resetting the global keeps later tests from writing into this test's ini.
    AppIni.reset();
}

TEST(ThisDirForm, EmptyOrMissingRootListsNothing)
{
    ThisDirForm::Services s;
    // The root points at a folder that was never created.
    s.root = [] { return testenv::makeTempDir() + QStringLiteral("/WxRecList"); };
    ThisDirForm form(nullptr, s);
    EXPECT_EQ(form.hisBackupTableView->rowCount(), 0);
}

} // namespace
