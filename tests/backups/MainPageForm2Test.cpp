// The iTunes backups page over a fixture root: the list and its sizes, open (with the
// encrypted-backup refusal), choosing a folder, delete, reveal and the empty state.
#include "backups/MainPageForm2.h"
#include "common/AppState.h"
#include "common/MessageBoxes.h"
#include "common/ModulePicker.h"
#include "fixtures/BackupBuilder.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

// Events are pumped until done returns true or ms milliseconds pass. A timeout is not reported
// here; the caller's later checks show it.
void waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Answers the program's message boxes while a test runs: notes each box's title and text
// and presses the named button.
class BoxAnswerer
{
public:
    // The button is named by its object name on the box. The delete test passes MlSkinButton3 to
    // cancel and MlSkinButton2 to confirm.
    explicit BoxAnswerer(const char *button = "MlSkinButton1")
        : m_button(QString::fromLatin1(button))
    {
        // A 10 ms timer looks for a modal box on each tick, and m_seen keeps a box that is still
        // closing from being noted and clicked twice.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Only MsgBoxForm boxes are answered, and any other modal widget is ignored.
            auto *box = qobject_cast<MsgBoxForm *>(QApplication::activeModalWidget());
            if (!box || m_seen.contains(box))
                return;
            m_seen.append(box);
            // Each entry is the box title, a slash, and the message.
            texts << box->findChild<QLabel *>(QStringLiteral("MlSkinNCLabel1"))->text() + QLatin1Char('/')
                         + box->findChild<QLabel *>(QStringLiteral("MSGLabel"))->text();
            box->findChild<QPushButton *>(m_button)->click();
        });
        m_timer.start(10);
    }
    QStringList texts;

private:
    QString m_button;
    QTimer m_timer;
    // QPointer entries become null when their box is deleted, so a later box at the same address
    // is not taken for one already seen.
    QList<QPointer<MsgBoxForm>> m_seen;
};

class MainPageForm2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own backup root under a new temporary folder.
        root = testenv::makeTempDir() + QStringLiteral("/Backup");
        QDir().mkpath(root);
        // Opening a backup calls this opener, so tests record the folder instead of showing the
        // module picker.
        SetModulePickerOpener([this](const QString &folder) { opened << folder; });
    }
    // The opener is unhooked so that no later test calls into a fixture that is gone.
    void TearDown() override { SetModulePickerOpener(nullptr); }

    // Builds a backup with the given last-backup date and a 4000-byte sms.db. The returned folder
    // ends with a slash, which the + "Tmp" and chopped(1) uses rely on.
    QString addBackup(const char *udid, const QDateTime &when, bool encrypted = false)
    {
        fixtures::BackupBuilder b(root);
        b.setUdid(QString::fromLatin1(udid)).setEncrypted(encrypted).setInfo(QStringLiteral("Last Backup Date"), when);
        b.addFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), QByteArray(4000, 's'));
        const QString folder = b.build(2);
        EXPECT_FALSE(folder.isEmpty()) << b.errorString().toStdString();
        return folder;
    }

    // Finds a row by the hidden path column and returns -1 when no row has that path.
    int rowOf(TMainPageForm2 &page, const QString &path)
    {
        for (int r = 0; r < page.iTunesBackupTableView->rowCount(); ++r)
            if (page.iTunesBackupTableView->item(r, kColPath)->text() == path)
                return r;
        return -1;
    }

    QString root;
    QStringList opened;
};

QDateTime utc(int y, int m, int d)
{
    // Noon UTC, so the date stays the same in any zone.
    return QDateTime(QDate(y, m, d), QTime(12, 0), QTimeZone::utc());
}

} // namespace

TEST_F(MainPageForm2Test, NoBackupRootShowsTheEmptyState)
{
    // Neither root exists, so the list is empty and the empty-state panel shows instead of the
    // grid.
    TMainPageForm2 page(nullptr, {root + "/missing-a", root + "/missing-b"});
    page.show();
    page.ShowBackData();
    // isVisibleTo is checked against the page, so the result does not depend on the window system
    // having mapped it.
    EXPECT_TRUE(page.NoDataPanel->isVisibleTo(&page));
    EXPECT_FALSE(page.GridPanel->isVisibleTo(&page));
}

TEST_F(MainPageForm2Test, ListsNewestFirstAndFillsInSizesAfterTheList)
{
    const QString older = addBackup("1111111111111111111111111111111111111111", utc(2018, 1, 1));
    const QString newest = addBackup("2222222222222222222222222222222222222222", utc(2020, 6, 1), true);
    const QString middle = addBackup("3333333333333333333333333333333333333333", utc(2019, 3, 1));
    // The middle backup already holds a stored size, which must be shown as it is rather than
    // measured.
    QFile cached(middle + "LInfo.dat");
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    cached.write(kBom + "{Size:\"9.99G\"}");
    cached.close();

    // The missing second root adds no rows and does not stop the listing.
    TMainPageForm2 page(nullptr, {root, root + "/missing"});
    page.show();
    page.ShowBackData();
    BackupTableView *view = page.iTunesBackupTableView;
    EXPECT_TRUE(page.GridPanel->isVisibleTo(&page));
    EXPECT_EQ(view->columnCount(), 9);
    EXPECT_TRUE(view->isColumnHidden(kColPath));
    EXPECT_EQ(view->horizontalHeaderItem(kColTime)->text(), QStringLiteral("  备份时间"));
    EXPECT_EQ(view->horizontalHeaderItem(kColOpen)->text(), QStringLiteral("操作"));
    ASSERT_EQ(view->rowCount(), 3);
    // Rows are sorted by backup time, newest first, whatever order they were built in, and the
    // encrypted backup is listed with lock data 1.
    EXPECT_EQ(view->item(0, kColPath)->text(), newest);
    EXPECT_EQ(view->item(1, kColPath)->text(), middle);
    EXPECT_EQ(view->item(2, kColPath)->text(), older);
    EXPECT_EQ(view->currentRow(), 0);
    EXPECT_EQ(view->item(0, kColLock)->data(Qt::UserRole).toInt(), 1);
    EXPECT_EQ(view->item(1, kColLock)->data(Qt::UserRole).toInt(), 0);
    // Every row, down to the last, has an open button widget in the operation column.
    EXPECT_TRUE(view->cellWidget(2, kColOpen));
    // The rows are there before any size is.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(view->item(r, kColSize)->text(), kSizeCalculating);

    // Sizes arrive later from background jobs, so the wait lasts until no row still shows the
    // calculating text.
    waitUntil([&] {
        for (int r = 0; r < 3; ++r)
            if (view->item(r, kColSize)->text() == kSizeCalculating)
                return false;
        return true;
    });
    EXPECT_EQ(view->item(1, kColSize)->text(), QStringLiteral("9.99G"));   // the stored size, unchanged
    // The measured folder holds the 4000-byte database and the builder's other files, and its size
    // is shown in K.
    EXPECT_TRUE(view->item(0, kColSize)->text().endsWith(u'K')) << view->item(0, kColSize)->text().toStdString();

    // A refresh lists the same rows again.
    page.refreshBtnClick();
    // A refresh rebuilds the list rather than appending to it, so the count stays at 3.
    EXPECT_EQ(view->rowCount(), 3);
}

TEST_F(MainPageForm2Test, EncryptedBackupIsRefusedAndOthersOpenThePickerWithAFingerprint)
{
    const QString plain = addBackup("1111111111111111111111111111111111111111", utc(2018, 1, 1));
    const QString locked = addBackup("2222222222222222222222222222222222222222", utc(2020, 6, 1), true);
    TMainPageForm2 page(nullptr, {root});
    page.show();
    page.ShowBackData();

    BoxAnswerer boxes;
    // Select the locked row, then press the toolbar open button.
    page.iTunesBackupTableView->setCurrentCell(rowOf(page, locked), kColName);
    page.OpenBtnClick();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("失败了!/该备份为加密备份，请通过 itunes 备份时取消加密选项")});
    EXPECT_TRUE(opened.isEmpty());
    // A refused open leaves no work folder behind.
    EXPECT_FALSE(QFileInfo::exists(locked + "Tmp"));

    // The row's own button opens that row.
    auto *button = qobject_cast<QPushButton *>(page.iTunesBackupTableView->cellWidget(rowOf(page, plain), kColOpen));
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(opened, QStringList{plain});
    EXPECT_EQ(boxes.texts.size(), 1);
    // A successful open writes the fingerprint into the backup's Tmp folder and shows no second
    // box.
    EXPECT_TRUE(QFileInfo::exists(plain + "Tmp/xmd5"));
}

TEST_F(MainPageForm2Test, ChosenFolderMustHoldAManifestAndIsRefusedWhenEncrypted)
{
    const QString plain = addBackup("1111111111111111111111111111111111111111", utc(2018, 1, 1));
    const QString locked = addBackup("2222222222222222222222222222222222222222", utc(2020, 6, 1), true);
    TMainPageForm2 page(nullptr, {root});
    BoxAnswerer boxes;

    // The chosen path has no trailing slash, but the opener records the slashed form seen for
    // plain below.
    page.OpenChosenFolder(locked.chopped(1));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("失败了!/该备份为加密备份，请通过 itunes 备份时取消加密选项")});
    EXPECT_FALSE(QFileInfo::exists(locked + "Tmp"));

    page.OpenChosenFolder(plain.chopped(1));
    EXPECT_EQ(opened, QStringList{plain});

    const QString other = testenv::makeTempDir();
    // A folder with no manifest gets the notice below, and the picker is not called.
    page.OpenChosenFolder(other);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(boxes.texts.last(), QStringLiteral("请注意!/这个目录不是 itunes 备份目录，请重新选择！"));
}

TEST_F(MainPageForm2Test, DeleteAsksFirstThenRemovesTheBackupAndItsRow)
{
    const QString keep = addBackup("1111111111111111111111111111111111111111", utc(2018, 1, 1));
    const QString gone = addBackup("2222222222222222222222222222222222222222", utc(2020, 6, 1));
    TMainPageForm2 page(nullptr, {root});
    page.show();
    page.ShowBackData();
    page.iTunesBackupTableView->setCurrentCell(rowOf(page, gone), kColName);
    {
        // MlSkinButton3 cancels the confirmation, so the backup stays.
        BoxAnswerer cancel("MlSkinButton3");
        page.DelBtnClick();
        EXPECT_EQ(cancel.texts, QStringList{QStringLiteral("请确认！/确定要删除吗？这将删除这一条历史的全部数据！")});
    }
    EXPECT_TRUE(QFileInfo::exists(gone));
    {
        // MlSkinButton2 confirms; the folder is removed, and only its row leaves the table.
        BoxAnswerer ok("MlSkinButton2");
        page.DelBtnClick();
        EXPECT_EQ(ok.texts.size(), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(keep));
    ASSERT_EQ(page.iTunesBackupTableView->rowCount(), 1);
    EXPECT_EQ(page.iTunesBackupTableView->item(0, kColPath)->text(), keep);
}

TEST_F(MainPageForm2Test, RevealAndDeleteNeedAFocusedRow)
{
    const QString only = addBackup("1111111111111111111111111111111111111111", utc(2018, 1, 1));
    TMainPageForm2 page(nullptr, {root});
    QList<QUrl> urls;
    // URLs are recorded rather than opened.
    page.setUrlOpener([&](const QUrl &u) { urls << u; });
    page.show();
    page.ShowBackData();
    // After ShowBackData the first row is current, so reveal opens that backup's folder.
    page.RevealBtnClick();
    EXPECT_EQ(urls, QList<QUrl>{QUrl::fromLocalFile(only)});

    // With no current cell, both actions show the select-first notice and do nothing else.
    page.iTunesBackupTableView->setCurrentCell(-1, -1);
    BoxAnswerer boxes;
    page.RevealBtnClick();
    page.DelBtnClick();
    const QString notice = QStringLiteral("请注意!/请先选择一个！");
    EXPECT_EQ(boxes.texts, (QStringList{notice, notice}));
    EXPECT_EQ(urls.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(only));
}

TEST(SetFsize, SetsTheSizeOfTheRowWithThatPathOnly)
{
    // SetFsize text is path|size|list kind. The last two bar-separated fields are split off, so a
    // bar inside the path itself still matches.
    BackupTableView view{QString()};
    view.setColumnCount(9);
    BackupRow a;
    a.path = QStringLiteral("/b/one|with bar/");
    a.size = kSizeCalculating;
    BackupRow b = a;
    b.path = QStringLiteral("/b/two/");
    // Each slv call adds one row for the given list kind, so a and b become rows 0 and 1.
    slv(&view, a, kItunesList);
    slv(&view, b, kItunesList);
    SetFsize(&view, QStringLiteral("/b/one|with bar/|1.00M|1"));
    // A path that no row has changes nothing.
    SetFsize(&view, QStringLiteral("/b/gone/|2.00M|1"));
    SetFsize(&view, QStringLiteral("/b/two/|3.00M|2"));   // another list's reply
    EXPECT_EQ(view.item(0, kColSize)->text(), QStringLiteral("1.00M"));
    // Row 1 keeps the calculating text because the only reply naming it was for list 2.
    EXPECT_EQ(view.item(1, kColSize)->text(), kSizeCalculating);

    // The archives list: path in column 6, size in column 5, no lock column.
    BackupTableView archives{QString()};
    archives.setColumnCount(7);
    b.deviceName = QStringLiteral("iPhone");
    slv(&archives, b, kArchiveList);
    // Archive rows show the device name after four leading spaces.
    EXPECT_EQ(archives.item(0, 0)->text(), QStringLiteral("    iPhone"));
    SetFsize(&archives, QStringLiteral("/b/two/|3.00M|2"));
    // The list-2 reply applies to the archive view and writes column 5.
    EXPECT_EQ(archives.item(0, 5)->text(), QStringLiteral("3.00M"));
}
