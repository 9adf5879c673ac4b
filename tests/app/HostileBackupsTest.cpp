// Hostile backups walked through the program's windows: the backups page (list, sizes,
// open), the chat window (accounts, friend list, recovery), the contacts window and the
// chat export. Each case puts one hostile file in place of a file of a sample backup.
// The program must stay responsive, leave everything outside its own folders as it
// was, take nothing from outside the backup, and say what it could not read.
#include "backups/MainPageForm2.h"
#include "common/ModulePicker.h"
#include "common/WorkFolder.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/HostileFiles.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/chat/WeChatForm.h"
#include "messaging/contacts/WeChatLXRForm.h"
#include "messaging/export/ChatExport.h"
#include "messaging/recovery/RecData.h"
#include "support/AutoLoadBridge.h"
#include "support/Deadline.h"
#include "support/QtPrinters.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <atomic>
#include <functional>
#include <type_traits>
#include <gtest/gtest.h>

using fixtures::Hostile;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

const QByteArray kSecret("-----BEGIN PRIVATE KEY----- not for anyone");

// A backup root with one backup holding the sample messaging account, a folder outside
// it with a private file, and a home of its own (the data folder).
struct Scene {
    testenv::TempHome home;
    QString root = testenv::makeTempDir() + QStringLiteral("/Backup");
    QString outside = testenv::makeTempDir() + QStringLiteral("/outside");
    QString secret = outside + QStringLiteral("/id_ed25519");
    QString backpath;
    fixtures::SampleAccount account;

    Scene()
    {
        testenv::writeFile(secret, kSecret);
        fixtures::BackupBuilder b(root);
        account = fixtures::AddSampleAccount(b, testenv::makeTempDir());
        backpath = b.build(2);
    }
    // A file of the account's app, by its phone path.
    QString appFile(const QString &phonePath) const
    {
        return backpath + fixtures::BackupBuilder::storedPath(2, fixtures::kMessagingDomain, phonePath);
    }
    QString docs(const QString &rest) const { return appFile(QStringLiteral("Documents/") + account.uid + rest); }
};

enum class Expect {
    Listed,          // every window works as with a sound backup
    NotListed,       // the backups page leaves the backup out and says so
    ListError,       // the chat window's list shows why it cannot be built; no recovery
};

struct Case {
    const char *name;
    std::function<QString(const Scene &)> target;   // the file replaced
    Hostile kind;
    Expect expect;
    bool linkToFolder = false;                       // a LinkOutside to the outside folder itself
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases()
{
    const auto info = [](const Scene &s) { return s.backpath + QStringLiteral("Info.plist"); };
    const auto sizeCache = [](const Scene &s) { return s.backpath + QStringLiteral("LInfo.dat"); };
    const auto tmp = [](const Scene &s) { return s.backpath + QStringLiteral("Tmp"); };
    const auto headCache = [](const Scene &s) { return s.backpath + QStringLiteral("Tmp/headtmp"); };
    const auto chatDb = [](const Scene &s) { return s.docs(QStringLiteral("/DB/MM.sqlite")); };
    const auto settings = [](const Scene &s) { return s.docs(QStringLiteral("/mmsetting.archive")); };
    const auto picture = [](const Scene &s) { return s.appFile(s.account.imageThumb); };
    const auto video = [](const Scene &s) { return s.appFile(s.account.video); };
    const auto attachment = [](const Scene &s) { return s.appFile(s.account.attachment); };
    return {
        {"InfoPlistFifo", info, Hostile::Fifo, Expect::NotListed},
        {"InfoPlistDevZero", info, Hostile::DevZero, Expect::NotListed},
        {"InfoPlistHugeSparse", info, Hostile::HugeSparse, Expect::NotListed},
        {"InfoPlistLinkOutside", info, Hostile::LinkOutside, Expect::NotListed},
        {"SizeCacheLinkOutside", sizeCache, Hostile::LinkOutside, Expect::Listed},
        {"SizeCacheDanglingLink", sizeCache, Hostile::DanglingLink, Expect::Listed},
        {"SizeCacheFifo", sizeCache, Hostile::Fifo, Expect::Listed},
        {"TmpLinkToFolderOutside", tmp, Hostile::LinkOutside, Expect::Listed, true},
        {"TmpDanglingLink", tmp, Hostile::DanglingLink, Expect::Listed},
        {"PictureCacheLinkToFolderOutside", headCache, Hostile::LinkOutside, Expect::Listed, true},
        {"ChatDbFifo", chatDb, Hostile::Fifo, Expect::ListError},
        {"ChatDbDevZero", chatDb, Hostile::DevZero, Expect::ListError},
        {"ChatDbLinkOutside", chatDb, Hostile::LinkOutside, Expect::ListError},
        {"SettingsFifo", settings, Hostile::Fifo, Expect::Listed},
        {"SettingsDevZero", settings, Hostile::DevZero, Expect::Listed},
        {"PictureLinkOutside", picture, Hostile::LinkOutside, Expect::Listed},
        {"VideoLinkOutside", video, Hostile::LinkOutside, Expect::Listed},
        {"VideoFifo", video, Hostile::Fifo, Expect::Listed},
        {"AttachmentLinkOutside", attachment, Hostile::LinkOutside, Expect::Listed},
    };
}

// Every file below folder whose content holds the secret.
QStringList filesHoldingTheSecret(const QString &folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile f(it.next());
        if (f.size() < 1 << 20 && f.open(QIODevice::ReadOnly) && f.readAll().contains(kSecret))
            found << f.fileName();
    }
    return found;
}

// Changes to the backup folder other than what the program may add: its size cache and
// its own "Tmp/" (only where neither was there before).
QStringList unexpectedChanges(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    const bool hadTmp = before.contains(QStringLiteral("Tmp"));
    const bool hadCache = before.contains(QStringLiteral("LInfo.dat"));
    QStringList changes;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.value(it.key()) == it.value())
            continue;
        const bool ours = (!hadTmp && (it.key() == QLatin1String("Tmp") || it.key().startsWith(QLatin1String("Tmp/"))))
                          || (!hadCache && it.key() == QLatin1String("LInfo.dat"));
        if (!ours)
            changes << QStringLiteral("changed or added: ") + it.key();
    }
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()))
            changes << QStringLiteral("removed: ") + it.key();
    return changes;
}

// One of the messaging windows (chat, contacts) on a backup, over recording browsers,
// with its real recovery: notes the boxes it shows and when its recovery has run.
template <typename Form>
struct MessagingWindow {
    TDM dm;
    QStringList boxes;   // "title/text"
    std::atomic<bool> recoveryDone{false};
    QPointer<Form> form;

    explicit MessagingWindow(const QString &backpath)
    {
        const auto bridges = [](QObject *parent) { return new AutoLoadBridge(parent); };
        if constexpr (std::is_same_v<Form, TWeChatForm>)
            form = new Form(nullptr, backpath, &dm, {}, bridges);
        else
            form = new Form(nullptr, backpath, &dm, bridges);
        auto &h = form->Hooks();
        h.recoveryDelayMs = 0;
        h.infoBox = [this](const QString &title, const QString &text, const QString &, int) {
            boxes << title + QLatin1Char('/') + text;
        };
        h.postDownload = [](const QString &) {};
        const auto recData = h.recData;
        h.recData = [this, recData](const QString &bp, const QString &uid, int mode) {
            recData(bp, uid, mode);
            recoveryDone = true;
        };
        form->resize(1012, 689);
        form->show();
    }
    ~MessagingWindow()
    {
        if (form) {
            form->close();
            waitFor([this] { return form.isNull(); }, 3000);
        }
        dm.UniMM.close();
        dm.UniContact.close();
    }
    RecordingPageBridge *left() const { return static_cast<RecordingPageBridge *>(form->Chromium1()); }
};

} // namespace

class HostileBackup : public ::testing::TestWithParam<Case> {};

TEST_P(HostileBackup, WindowsStayResponsiveWriteNothingOutsideAndSayWhatTheySkipped)
{
    const Case &c = GetParam();
    Scene s;
    ASSERT_FALSE(s.backpath.isEmpty());
    const QString target = c.target(s);
    ASSERT_TRUE(fixtures::PlantHostile(target, c.kind, c.linkToFolder ? s.outside : s.secret)) << c.name;
    const auto outsideBefore = fixtures::ListTree(QFileInfo(s.outside).path());
    const auto backupBefore = fixtures::ListTree(s.backpath);
    QElapsedTimer clock;
    clock.start();

    // The backups page: the list, the size job, the open button.
    QStringList opened;
    SetModulePickerOpener([&](const QString &folder) { opened << folder; });
    {
        TMainPageForm2 page(nullptr, {s.root});
        page.show();
        page.ShowBackData();
        BackupTableView *view = page.iTunesBackupTableView;
        if (c.expect == Expect::NotListed) {
            EXPECT_EQ(view->rowCount(), 0);
            EXPECT_TRUE(page.SkippedLabel->isVisibleTo(&page));
            EXPECT_TRUE(page.SkippedLabel->text().contains(QDir(s.backpath).dirName()))
                << page.SkippedLabel->text().toStdString();
        } else {
            ASSERT_EQ(view->rowCount(), 1);
            EXPECT_FALSE(page.SkippedLabel->isVisibleTo(&page));
            ASSERT_TRUE(waitFor([&] { return view->item(0, kColSize)->text() != kSizeCalculating; }));
            EXPECT_FALSE(view->item(0, kColSize)->text().isEmpty());
            auto *open = qobject_cast<QPushButton *>(view->cellWidget(0, kColOpen));
            ASSERT_TRUE(open);
            open->click();
            EXPECT_EQ(opened, QStringList{s.backpath});
        }
    }
    SetModulePickerOpener(nullptr);

    if (c.expect != Expect::NotListed) {
        // The chat window: the account, its friend list and the recovery (the real one).
        MessagingWindow<TWeChatForm> w(s.backpath);
        RecordingPageBridge *left = w.left();
        const auto listError = [&] { return left->Scripts().filter(QStringLiteral("showerror(")).size() == 1; };
        if (c.expect == Expect::ListError) {
            ASSERT_TRUE(waitFor(listError));
            EXPECT_TRUE(left->Scripts().filter(QStringLiteral("showerror(")).at(0).contains(QStringLiteral("MM.sqlite")));
            EXPECT_FALSE(w.recoveryDone);
        } else {
            ASSERT_TRUE(waitFor([&] { return w.recoveryDone.load(); }));
            QApplication::processEvents();
            EXPECT_FALSE(listError());
            EXPECT_FALSE(left->Scripts().filter(QStringLiteral("Creatlist(")).isEmpty());
            // The account goes by its id when its settings cannot be read.
            ASSERT_EQ(w.form->WPer().size(), 1);
            EXPECT_FALSE(w.form->WPer().at(0).WYid.isEmpty());
            EXPECT_EQ(w.boxes, QStringList{});
        }
    }

    if (c.expect == Expect::Listed) {
        // The contacts window: its list and its recovery.
        MessagingWindow<TWeChatLXRForm> w(s.backpath);
        ASSERT_TRUE(waitFor([&] { return w.recoveryDone.load(); }));
        EXPECT_EQ(w.boxes, QStringList{});
    }

    if (c.expect != Expect::NotListed) {
        // The export of alice's chat (pictures, video, file) as pages.
        ChatExportRequest r;
        r.options.format = 0;
        r.options.backpath = s.backpath;
        r.options.manifestMode = 2;
        r.options.accountId = s.account.uid;
        r.options.downloader = [](const QString &, const QString &) {};
        r.descriptors = {QStringLiteral("<Yid>wxid_alice</Yid><Wid>wxid_alice</Wid><Rname>alice</Rname>"
                                        "<count>12</count><reccount>0</reccount><sex>2</sex>")};
        r.folder = testenv::makeTempDir() + QLatin1Char('/');
        r.stamp = QStringLiteral("20240102030405678");
        const ChatExportJobResult result = RunChatExport(r);
        if (c.expect == Expect::ListError)
            EXPECT_FALSE(result.ok());
        else
            EXPECT_TRUE(result.ok()) << result.failedNames().join(",").toStdString();
        EXPECT_EQ(filesHoldingTheSecret(r.folder), QStringList{});
    }

    EXPECT_LT(clock.elapsed(), 60000);
    // Nothing outside the program's own folders was made, changed or removed.
    EXPECT_EQ(fixtures::ListTree(QFileInfo(s.outside).path()), outsideBefore);
    EXPECT_EQ(unexpectedChanges(backupBefore, fixtures::ListTree(s.backpath)), QStringList{});
    const QString work = BackupWorkFolder(s.backpath);
    EXPECT_TRUE(work.startsWith(QFileInfo(s.backpath).canonicalFilePath() + QStringLiteral("/Tmp/"))
                || work.startsWith(QFileInfo(s.home.dataDir()).canonicalFilePath()))
        << work.toStdString();
    EXPECT_EQ(filesHoldingTheSecret(s.home.home), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Backups, HostileBackup, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A backup whose folder cannot hold our work folder (a file named "Tmp") on a machine
// where the data folder cannot be made either: the recoveries cannot write, and the chat
// and contacts windows say so.
TEST(HostileBackupRecovery, ThatCannotWriteTellsTheUser)
{
    Scene s;
    ASSERT_FALSE(s.backpath.isEmpty());
    testenv::writeFile(s.backpath + QStringLiteral("Tmp"), "a file where the folder would go");
    const QString blocker = testenv::makeTempDir() + QStringLiteral("/file");
    testenv::writeFile(blocker, "x");
    qputenv("HOME", QFile::encodeName(blocker + QStringLiteral("/home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/data")));
    ASSERT_EQ(BackupWorkFolder(s.backpath), QString());
    const QStringList cannotWrite{kRecCannotWriteTitle + QLatin1Char('/') + kRecCannotWriteText};
    {
        SCOPED_TRACE("chat window");
        MessagingWindow<TWeChatForm> w(s.backpath);
        ASSERT_TRUE(waitFor([&] { return w.recoveryDone.load(); }));
        // The friend list itself is shown.
        EXPECT_FALSE(w.left()->Scripts().filter(QStringLiteral("Creatlist(")).isEmpty());
        EXPECT_TRUE(waitFor([&] { return !w.boxes.isEmpty(); }, 5000));
        EXPECT_EQ(w.boxes, cannotWrite);
    }
    {
        SCOPED_TRACE("contacts window");
        MessagingWindow<TWeChatLXRForm> w(s.backpath);
        ASSERT_TRUE(waitFor([&] { return w.recoveryDone.load(); }));
        EXPECT_TRUE(waitFor([&] { return !w.boxes.isEmpty(); }, 5000));
        EXPECT_EQ(w.boxes, cannotWrite);
    }
}

// The account's chat database with its friend table made a view that never ends: the chat
// window lists no contacts at once (as for a damaged table), its recovery still runs, and
// the contacts window says it has no contacts.
TEST(HostileBackupTables, AnEndlessFriendViewListsNoContactsAtOnce)
{
    // A window whose read never ends is never closed either.
    const testenv::Deadline deadline(60000, "the windows over an endless friend view");
    Scene s;
    ASSERT_FALSE(s.backpath.isEmpty());
    QString error;
    ASSERT_TRUE(fixtures::PlantHostileTable(s.docs(QStringLiteral("/DB/MM.sqlite")), QStringLiteral("Friend"),
                                            fixtures::HostileTable::EndlessView, &error))
        << error.toStdString();
    {
        MessagingWindow<TWeChatForm> w(s.backpath);
        ASSERT_TRUE(waitFor([&] { return w.recoveryDone.load(); }, 10000));
        EXPECT_EQ(w.left()->Scripts().filter(QStringLiteral("nowechatmsg(")).size(), 1);
        EXPECT_TRUE(w.left()->Scripts().filter(QStringLiteral("Creatlist(")).isEmpty());
    }
    {
        MessagingWindow<TWeChatLXRForm> w(s.backpath);
        ASSERT_TRUE(waitFor([&] { return w.left()->Scripts().filter(QStringLiteral("showEmpty(")).size() == 1; }, 10000));
        EXPECT_TRUE(w.left()->Scripts().filter(QStringLiteral("showEmpty(")).at(0).contains(QStringLiteral("该帐号下没有联系人")));
    }
}
