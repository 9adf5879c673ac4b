// The whole road in one process, as a user walks it: the main window wired as the
// program starts it, the iTunes page lists a sample backup, its row button opens the
// module picker, the chat button opens the chat window, whose real pages (Qt WebEngine)
// show the friend list; a click on a chat in the page shows its messages. Screenshots
// of each stop go to build/screenshots/. The account picker's test runs the program on an
// X server of its own (Xvfb, with and without the openbox window manager), driven through
// the X server (xdotool).
#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "app/Startup.h"
#include "backups/MainPageForm2.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/BrowserForm.h"
#include "common/BusyForm.h"
#include "common/JsArg.h"
#include "common/ModulePicker.h"
#include "common/WebPageBridge.h"
#include "data/TDM.h"
#include "export/WexportForm.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/ContactsAccount.h"
#include "fixtures/PhoneData.h"
#include "fixtures/ScaleAccount.h"
#include "messaging/chat/WeChatForm.h"
#include "messaging/contacts/AccountPicker.h"
#include "messaging/contacts/WeChatLXRForm.h"
#include "messaging/recovery/RecDataFixture.h"
#include "support/BackupsPage.h"
#include "support/ListPage.h"
#include "support/TestEnv.h"
#include "support/UiDrive.h"
#include "support/Walk.h"
#include "support/XServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

namespace {

QString screenshotDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    return dir;
}

// Lets the browsers paint what their pages changed (for the pictures only; no check
// depends on it).
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QFileDialog *visibleFileDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

void shot(QWidget *w, const QString &name)
{
    settle(300);
    // On a real display (xcb, e.g. under Xvfb) the whole screen too: every window as the
    // user sees them, busy window and boxes included.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        if (QScreen *screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(screenshotDir() + QStringLiteral("/screen-") + name);
    EXPECT_TRUE(w->grab().toImage().save(screenshotDir() + QLatin1Char('/') + name)) << name.toStdString();
}

// The controls of a data window's header that come within `room` pixels of the picker's
// window buttons (minimise, maximise, close), with where they stand in the picker; none
// when all keep clear of them.
QStringList controlsCrowdingTheWindowButtons(QWidget *picker, QWidget *header, int room = 6)
{
    const QWidget *buttons = picker->findChild<QWidget *>(QStringLiteral("syspanel"));
    if (!buttons)
        return {QStringLiteral("no window buttons")};
    const QRect taken(buttons->mapTo(picker, QPoint(0, 0)), buttons->size());
    QStringList crowding;
    for (QWidget *w : header->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QRect r(w->mapTo(picker, QPoint(0, 0)), w->size());
        if (w->isVisible() && r.adjusted(-room, -room, room, room).intersects(taken))
            crowding << QStringLiteral("%1 at %2,%3 %4x%5 near %6,%7 %8x%9")
                            .arg(w->objectName())
                            .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                            .arg(taken.x()).arg(taken.y()).arg(taken.width()).arg(taken.height());
    }
    return crowding;
}

// The value of a script in a browser of the chat window (waits for it).
QVariant js(PageBridge *bridge, const QString &script)
{
    return bridge ? bridge->RunJSWait(script) : QVariant();
}

// The sample account and a second one, "第二个帐号", added to `builder`.
struct TwoAccounts
{
    fixtures::SampleAccount first;
    fixtures::SampleAccount second;
};
TwoAccounts addTwoSampleAccounts(fixtures::BackupBuilder &builder)
{
    TwoAccounts accounts;
    accounts.first = fixtures::AddSampleAccount(builder, testenv::makeTempDir());
    fixtures::SampleAccountOptions second;
    second.userName = QStringLiteral("wxid_second02");
    second.nickname = QStringLiteral("第二个帐号");
    accounts.second = fixtures::AddSampleAccount(builder, testenv::makeTempDir(), second);
    return accounts;
}

// The walk's first stops on a backup of two messaging accounts: the module picker's chat
// button, then the chat window offering both accounts on its right page, where the one
// whose name holds `name` is clicked (after `first`, when given). chat: the window.
void addChatWindowChoosingAccount(Walk &walk, QPointer<TWeChatForm> &chat, const QString &name,
                                  std::function<void()> first = {})
{
    walk.add(QStringLiteral("module picker shown"), [] { return IndexMainForm && IndexMainForm->isVisible(); },
             [] { qobject_cast<TIndexMainForm *>(IndexMainForm.data())->moduleButton(0)->click(); });
    walk.add(QStringLiteral("both accounts offered"),
             [&chat] {
                 chat = WeChatForm;
                 if (!chat || BusyForm() || chat->Chromium2()->LoadFlag() != PageBridge::FlagLoaded)
                     return false;
                 return js(chat->Chromium2(), QStringLiteral("document.querySelectorAll('#accountList .account').length"))
                            .toInt()
                        == 2;
             },
             [&chat, name, first] {
                 if (first)
                     first();
                 js(chat->Chromium2(), QStringLiteral("Array.from(document.querySelectorAll('#accountList .account'))"
                                                      ".find(e => e.textContent.indexOf(%1) >= 0).click()")
                                           .arg(JsString(name)));
             });
}

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = testenv::makeTempDir();
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            saved.append({name, qgetenv(name)});
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
        // As the program's start-up does, once per process.
        static const bool chinese = InstallChineseQtTexts(QCoreApplication::instance());
        EXPECT_TRUE(chinese);
    }
    void TearDown() override
    {
        // The program's log tells what went wrong along the road.
        if (HasFailure() || qEnvironmentVariableIsSet("E2E_PRINT_LOG")) {
            QFile log(home + QStringLiteral("/.local/share/ZemravoData/logs/log.dat"));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "--- program log ---\n%s\n", log.readAll().constData());
        }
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

TEST_F(EndToEndTest, BackupRowOpensPickerChatWindowFriendListAndAChat)
{
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    fixtures::BackupBuilder builder(root);
    builder.setInfo(QStringLiteral("Device Name"), QStringLiteral("林小满的 iPhone"));
    const fixtures::SampleAccount account = fixtures::AddSampleAccount(builder, testenv::makeTempDir());
    const QString backup = builder.build(2);
    ASSERT_FALSE(backup.isEmpty()) << builder.errorString().toStdString();
    const int listed = fixtures::ListedInOrder(account).size();
    ASSERT_GT(listed, 0);

    const std::unique_ptr<AppWindows> app = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *app->mainWindow;
    main.setAttribute(Qt::WA_QuitOnClose, false);
    main.show();
    shot(&main, QStringLiteral("e2e-1-main.png"));

    main.itunesbtnClick();
    auto *page = qobject_cast<TMainPageForm2 *>(main.page(SourcePage::ItunesBackups));
    ASSERT_TRUE(page);
    QElapsedTimer t;
    t.start();
    int row = -1;
    while (row < 0 && t.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int r = 0; r < page->iTunesBackupTableView->rowCount(); ++r)
            if (const QTableWidgetItem *item = page->iTunesBackupTableView->item(r, kColPath); item && item->text() == backup)
                row = r;
    }
    ASSERT_GE(row, 0);
    auto *openButton = qobject_cast<QPushButton *>(page->iTunesBackupTableView->cellWidget(row, kColOpen));
    ASSERT_TRUE(openButton);
    shot(&main, QStringLiteral("e2e-2-itunes.png"));

    const QString exportDir = testenv::makeTempDir();
    QString opened;
    QPointer<TWeChatForm> chat;
    QString pickerFolder;
    Walk walk(90000);
    walk.add(QStringLiteral("module picker shown"),
             [] { return IndexMainForm && IndexMainForm->isVisible(); },
             [&] {
                 pickerFolder = backpath;
                 shot(IndexMainForm, QStringLiteral("e2e-3-picker.png"));
                 auto *picker = qobject_cast<TIndexMainForm *>(IndexMainForm.data());
                 ASSERT_TRUE(picker);
                 picker->moduleButton(0)->click();
             });
    walk.add(QStringLiteral("chat window with its friend list"),
             [&] {
                 chat = WeChatForm;
                 if (!chat || !chat->Chromium1() || chat->Chromium1()->LoadFlag() != PageBridge::FlagLoaded)
                     return false;
                 return js(chat->Chromium1(), QStringLiteral("listCount()")).toInt() >= listed;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-4-friendlist.png"));
                 // The list is shown while the account's job group still runs under the busy window.
                 if (TMsgForm *busy = BusyForm())
                     shot(busy, QStringLiteral("e2e-4-busy.png"));
             });
    // The busy window keeps the picker disabled until the friend list and the recovery
    // are done; the user clicks a chat after that.
    walk.add(QStringLiteral("busy window gone and the chat page asks for a chat"),
             [&] {
                 return chat && !BusyForm() && IndexMainForm->isEnabled()
                        && chat->Chromium2()->LoadFlag() == PageBridge::FlagLoaded
                        && !js(chat->Chromium2(), QStringLiteral("document.getElementById('statePane').hidden"))
                                .toBool();
             },
             [&] {
                 // A click on the newest chat, as the user makes it in the page.
                 js(chat->Chromium1(), QStringLiteral("document.querySelector('#list .row').click()"));
             });
    walk.add(QStringLiteral("messages of the chat shown"),
             [&] {
                 return chat
                        && js(chat->Chromium2(), QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg').length"))
                                   .toInt()
                               > 0;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-5-chat.png"));
                 // The chat header's export button, help and filters stand clear of the
                 // picker's window buttons.
                 const QStringList crowding =
                     controlsCrowdingTheWindowButtons(IndexMainForm, chat->findChild<QWidget *>(QStringLiteral("SerPanel")));
                 EXPECT_TRUE(crowding.isEmpty()) << crowding.join(QStringLiteral("; ")).toStdString();
                 // The header's export button: the export window of the chat shown.
                 chat->findChild<QPushButton *>(QStringLiteral("MlSkinButton4"))->click();
             });
    walk.add(QStringLiteral("export window shown"),
             [] { return WexportForm() && WexportForm()->isVisible(); },
             [&] {
                 TWexportForm *form = WexportForm();
                 shot(form, QStringLiteral("e2e-6-export.png"));
                 form->setResultOpener([&](const QString &path, bool) { opened = path; });
                 form->htmlrb->setChecked(true);
                 form->MlSkinButton1->click();
             });
    walk.add(QStringLiteral("folder dialog shown"),
             [] { return VisibleTopLevel(QStringLiteral("FileOpenDialog1")); },
             [&] {
                 auto *dialog = qobject_cast<QFileDialog *>(VisibleTopLevel(QStringLiteral("FileOpenDialog1")));
                 ASSERT_TRUE(dialog);
                 shot(dialog, QStringLiteral("e2e-7-folder.png"));
                 // Qt's own dialog speaks Chinese like the rest.
                 const auto *buttons = dialog->findChild<QDialogButtonBox *>();
                 ASSERT_TRUE(buttons);
                 EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
                 EXPECT_TRUE(ChooseFolder(dialog, exportDir));
             });
    walk.add(QStringLiteral("question after the export"),
             [] { return VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [&] {
                 QWidget *box = VisibleTopLevel(QStringLiteral("MsgBoxForm"));
                 shot(box, QStringLiteral("e2e-8-done.png"));
                 if (auto *ok = box->findChild<QPushButton *>(QStringLiteral("MlSkinButton2")); ok && ok->isVisible())
                     ok->click();
                 else
                     box->close();
             });
    walk.add(QStringLiteral("export window idle again"),
             [] { return WexportForm() && !WexportForm()->IsExporting() && !VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [] { WexportForm()->close(); });
    walk.add(QStringLiteral("export window closed"),
             [] { return !WexportForm(); },
             [&] { chat->close(); });
    walk.start();
    openButton->click();   // returns once the picker has closed

    EXPECT_TRUE(walk.failure().isEmpty()) << walk.failure().toStdString();
    EXPECT_TRUE(walk.done());
    EXPECT_EQ(pickerFolder, backup);
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(backpath.isEmpty());

    // The export wrote pages into the chosen folder and offered to open them.
    QStringList pages;
    for (QDirIterator it(exportDir, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        pages << it.next();
    pages.sort();
    ASSERT_FALSE(pages.isEmpty()) << "opened: " << opened.toStdString() << " chosen: " << exportDir.toStdString();
    EXPECT_TRUE(opened.startsWith(exportDir)) << opened.toStdString();
    QWebEngineView view;
    view.resize(900, 700);
    view.show();
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view.load(QUrl::fromLocalFile(pages.first()));
    t.restart();
    while (!loaded && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(loaded) << pages.first().toStdString();
    settle(800);
    shot(&view, QStringLiteral("e2e-9-exported-page.png"));
    main.close();
}

// The other way in: no backup in the iTunes folders, the user chooses a backup folder;
// the chat window's recovery then adds the deleted conversations to the friend list, and
// one of them opens with its recovered messages. The picker's close button ends it.
TEST_F(EndToEndTest, ChosenFolderOpensAccountWhoseRecoveredChatsShowInTheLists)
{
    QString error;
    const recfixture::Account account = recfixture::MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(account.backpath.isEmpty()) << error.toStdString();

    const std::unique_ptr<AppWindows> app = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *app->mainWindow;
    TMainPageForm2 *page = ShowItunesPage(main);
    ASSERT_TRUE(page);
    QElapsedTimer t;
    t.start();
    while (!page->NoDataPanel->isVisible() && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(page->NoDataPanel->isVisible());
    shot(&main, QStringLiteral("e2e-r1-nobackup.png"));

    QPointer<TWeChatForm> chat;
    Walk walk(90000);
    walk.add(QStringLiteral("folder dialog shown"), [] { return visibleFileDialog(); },
             [&] {
                 EXPECT_TRUE(ChooseFolder(visibleFileDialog(), account.backpath));
             });
    walk.add(QStringLiteral("module picker shown"), [] { return IndexMainForm && IndexMainForm->isVisible(); },
             [] { qobject_cast<TIndexMainForm *>(IndexMainForm.data())->moduleButton(0)->click(); });
    walk.add(QStringLiteral("recovery done and the recovered chats listed"),
             [&] {
                 chat = WeChatForm;
                 if (!chat || BusyForm() || !IndexMainForm->isEnabled()
                     || chat->Chromium1()->LoadFlag() != PageBridge::FlagLoaded)
                     return false;
                 return js(chat->Chromium1(), QStringLiteral("listRows().filter(r => r.recovered).length")).toInt() > 0;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-r2-recovered-list.png"));
                 // The unknown group, which only the recovery knows.
                 EXPECT_TRUE(ClickListRow(chat->Chromium1(), QStringLiteral("r.name.indexOf('未知联系人') === 0")));
             });
    walk.add(QStringLiteral("recovered messages shown"),
             [&] {
                 return chat
                        && js(chat->Chromium2(), QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg.wcc-rec').length"))
                                   .toInt()
                               > 0;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-r3-recovered-chat.png"));
                 IndexMainForm->findChild<QToolButton *>(QStringLiteral("closebtn"))->click();
             });
    walk.start();
    QTimer::singleShot(0, page->NoDataPanel->findChild<QPushButton *>(QStringLiteral("SelDirBtn2")), &QPushButton::click);
    t.restart();
    while (!walk.done() && t.elapsed() < 100000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    t.restart();
    while ((IndexMainForm || chat) && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    EXPECT_TRUE(walk.failure().isEmpty()) << walk.failure().toStdString();
    EXPECT_TRUE(walk.done());
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(chat.isNull());
    EXPECT_TRUE(backpath.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(account.recPath()));

    // Opened again: a fresh chat window shows the stored recovery at once.
    Walk again(90000);
    again.add(QStringLiteral("folder dialog shown again"), [] { return visibleFileDialog(); },
              [&] { EXPECT_TRUE(ChooseFolder(visibleFileDialog(), account.backpath)); });
    again.add(QStringLiteral("module picker shown again"), [] { return IndexMainForm && IndexMainForm->isVisible(); },
              [] { qobject_cast<TIndexMainForm *>(IndexMainForm.data())->moduleButton(0)->click(); });
    again.add(QStringLiteral("recovered chats listed again"),
              [&] {
                  chat = WeChatForm;
                  if (!chat || BusyForm() || !IndexMainForm->isEnabled()
                      || chat->Chromium1()->LoadFlag() != PageBridge::FlagLoaded)
                      return false;
                  return js(chat->Chromium1(), QStringLiteral("listRows().filter(r => r.recovered).length")).toInt() > 0;
              },
              [] { IndexMainForm->findChild<QToolButton *>(QStringLiteral("closebtn"))->click(); });
    again.start();
    QTimer::singleShot(0, page->NoDataPanel->findChild<QPushButton *>(QStringLiteral("SelDirBtn2")), &QPushButton::click);
    t.restart();
    while (!again.done() && t.elapsed() < 100000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    t.restart();
    while ((IndexMainForm || chat) && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(again.failure().isEmpty()) << again.failure().toStdString();
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(backpath.isEmpty());
    main.close();
}

// A generated account in an older-style backup ("Manifest.mbdb"), as the sample-backup
// script makes one: its largest chat needs three pages of 350 messages, and the paging
// bar walks them.
TEST_F(EndToEndTest, LargestChatOfGeneratedBackupPagesThroughItsMessages)
{
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    fixtures::ScaleAccountSpec spec;
    spec.kind = 1;
    spec.chats = 30;
    spec.messages = 3000;
    spec.largest = 1000;
    spec.friendsWithoutChat = 20;
    const fixtures::ScaleAccountResult made = fixtures::generateScaleAccount(spec, root);
    ASSERT_FALSE(made.folder.isEmpty()) << made.error.toStdString();

    const std::unique_ptr<AppWindows> app = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *app->mainWindow;
    QPushButton *openButton = ShowOnlyBackupRow(main);
    ASSERT_TRUE(openButton);

    QPointer<TWeChatForm> chat;
    QLabel *pages = nullptr;
    QString firstOfPage1;
    const QString firstText = QStringLiteral("(document.querySelector('#chatPane .wcc-msg .wcc-bubble') || {}).textContent");
    Walk walk(90000);
    walk.add(QStringLiteral("module picker shown"), [] { return IndexMainForm && IndexMainForm->isVisible(); },
             [] { qobject_cast<TIndexMainForm *>(IndexMainForm.data())->moduleButton(0)->click(); });
    walk.add(QStringLiteral("friend list of every chat, busy window gone"),
             [&] {
                 chat = WeChatForm;
                 if (!chat || BusyForm() || !IndexMainForm->isEnabled()
                     || chat->Chromium1()->LoadFlag() != PageBridge::FlagLoaded)
                     return false;
                 return js(chat->Chromium1(), QStringLiteral("listCount()")).toInt() >= spec.chats;
             },
             [&] {
                 pages = chat->findChild<QLabel *>(QStringLiteral("numlabel"));
                 // The chat with the most messages.
                 EXPECT_TRUE(ClickListRow(chat->Chromium1(),
                                          QStringLiteral("r.count === Math.max.apply(null, listRows().map(x => x.count))")));
             });
    walk.add(QStringLiteral("page 1 of 3"),
             [&] {
                 return pages && pages->text() == QStringLiteral("1 / 3")
                        && js(chat->Chromium2(), QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg').length"))
                                   .toInt()
                               > 0;
             },
             [&] {
                 firstOfPage1 = js(chat->Chromium2(), firstText).toString();
                 chat->findChild<QPushButton *>(QStringLiteral("pagenextb"))->click();
             });
    walk.add(QStringLiteral("page 2 of 3 with other messages"),
             [&] {
                 return pages->text() == QStringLiteral("2 / 3")
                        && js(chat->Chromium2(), QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg').length"))
                                   .toInt()
                               > 0
                        && js(chat->Chromium2(), firstText).toString() != firstOfPage1;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-p1-page2.png"));
                 // A keyword typed into the header's search box, then Enter.
                 auto *search = chat->findChild<QLineEdit *>(QStringLiteral("ViewSearchE"));
                 search->setText(QStringLiteral("周末"));
                 QMetaObject::invokeMethod(search, "returnPressed");
             });
    walk.add(QStringLiteral("messages with the keyword only, under the filter tip"),
             [&] {
                 const auto *tip = chat->findChild<QWidget *>(QStringLiteral("FitTimeTipPanel"));
                 if (!tip || !tip->isVisible())
                     return false;
                 const QStringList texts =
                     js(chat->Chromium2(), QStringLiteral("Array.from(document.querySelectorAll('#chatPane .wcc-msg "
                                                          ".wcc-bubble')).map(e => e.textContent)"))
                         .toStringList();
                 return !texts.isEmpty()
                        && std::all_of(texts.begin(), texts.end(),
                                       [](const QString &m) { return m.contains(QStringLiteral("周末")); });
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-p2-keyword.png"));
                 IndexMainForm->findChild<QToolButton *>(QStringLiteral("closebtn"))->click();
             });
    walk.start();
    openButton->click();   // returns once the picker has closed

    EXPECT_TRUE(walk.failure().isEmpty()) << walk.failure().toStdString();
    EXPECT_TRUE(walk.done());
    EXPECT_FALSE(firstOfPage1.isEmpty());
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(backpath.isEmpty());
    main.close();
}

// A backup with two accounts: the chat page offers both, the user picks the second, then
// checks every chat of its list and exports them as workbooks.
TEST_F(EndToEndTest, SecondAccountChosenInTheChatPageAndItsCheckedChatsExportedAsWorkbooks)
{
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    fixtures::BackupBuilder builder(root);
    const fixtures::SampleAccount account = addTwoSampleAccounts(builder).second;
    ASSERT_FALSE(builder.build(2).isEmpty()) << builder.errorString().toStdString();
    const int listed = fixtures::ListedInOrder(account).size();

    const std::unique_ptr<AppWindows> app = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *app->mainWindow;
    QPushButton *openButton = ShowOnlyBackupRow(main);
    ASSERT_TRUE(openButton);

    const QString exportDir = testenv::makeTempDir();
    QPointer<TWeChatForm> chat;
    Walk walk(90000);
    addChatWindowChoosingAccount(walk, chat, QStringLiteral("第二个帐号"),
                                 [] { shot(IndexMainForm, QStringLiteral("e2e-a1-accounts.png")); });
    walk.add(QStringLiteral("second account's friend list, busy window gone"),
             [&] {
                 if (!chat || BusyForm() || !IndexMainForm->isEnabled())
                     return false;
                 const auto *name = chat->findChild<QLabel *>(QStringLiteral("PerNameLabel"));
                 return name && name->text() == QStringLiteral("第二个帐号")
                        && js(chat->Chromium1(), QStringLiteral("listCount()")).toInt() >= listed;
             },
             [&] {
                 chat->findChild<QCheckBox *>(QStringLiteral("AllCheckBox"))->click();
                 chat->findChild<QPushButton *>(QStringLiteral("muExportBtn"))->click();
             });
    walk.add(QStringLiteral("export window of the checked chats"),
             [] { return WexportForm() && WexportForm()->isVisible(); },
             [&] {
                 TWexportForm *form = WexportForm();
                 EXPECT_EQ(form->Tag, 2);
                 form->setResultOpener([](const QString &, bool) {});
                 form->excelrb->click();
                 form->MlSkinButton1->click();
             });
    walk.add(QStringLiteral("folder dialog shown"), [] { return VisibleTopLevel(QStringLiteral("FileOpenDialog1")); },
             [&] { EXPECT_TRUE(ChooseFolder(qobject_cast<QFileDialog *>(VisibleTopLevel(QStringLiteral("FileOpenDialog1"))), exportDir)); });
    walk.add(QStringLiteral("question after the export"), [] { return VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [] {
                 QWidget *box = VisibleTopLevel(QStringLiteral("MsgBoxForm"));
                 shot(box, QStringLiteral("e2e-a2-done.png"));
                 box->close();
             });
    walk.add(QStringLiteral("export window idle again"),
             [] { return WexportForm() && !WexportForm()->IsExporting() && !VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [] { WexportForm()->close(); });
    walk.add(QStringLiteral("export window closed"), [] { return !WexportForm(); },
             [] { IndexMainForm->findChild<QToolButton *>(QStringLiteral("closebtn"))->click(); });
    walk.start();
    openButton->click();   // returns once the picker has closed

    EXPECT_TRUE(walk.failure().isEmpty()) << walk.failure().toStdString();
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(backpath.isEmpty());
    QStringList books;
    for (QDirIterator it(exportDir, {QStringLiteral("*.xlsx")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        books << it.next();
    EXPECT_EQ(books.size(), listed) << books.join(QLatin1Char(' ')).toStdString();
    main.close();
}

// The contacts button of the picker on a backup of two accounts: the account chosen on the
// right page, its live, deleted and stranger contacts, a card, the switch to the other account
// through the account picker, and every contact ticked and exported to a workbook.
TEST_F(EndToEndTest, ContactsButtonShowsLiveDeletedAndStrangerContactsAndExportsThem)
{
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    fixtures::BackupBuilder builder(root);
    const fixtures::ContactsAccount first = fixtures::AddContactsAccount(builder, testenv::makeTempDir());
    fixtures::ContactsAccountOptions o;
    o.userName = QStringLiteral("wxid_second88");
    o.nickname = QStringLiteral("第二个帐号");
    o.withContactDb = false;
    fixtures::AddContactsAccount(builder, testenv::makeTempDir(), o);
    ASSERT_FALSE(builder.build(2).isEmpty()) << builder.errorString().toStdString();
    const int live = first.liveInOrder().size();
    const int recovered = 8;

    const std::unique_ptr<AppWindows> app = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *app->mainWindow;
    QPushButton *openButton = ShowOnlyBackupRow(main);
    ASSERT_TRUE(openButton);

    const QString exportDir = testenv::makeTempDir();
    QPointer<TWeChatLXRForm> contacts;
    auto rows = [&](const char *list) {
        return js(contacts->Chromium1(), QStringLiteral("listRows().filter(r => r.section === '%1').length").arg(QLatin1String(list)))
            .toInt();
    };
    auto idle = [&] { return contacts && !BusyForm() && IndexMainForm->isEnabled(); };
    auto nameShown = [&](const QString &name) {
        const auto *label = contacts->findChild<QLabel *>(QStringLiteral("PerNameLabel"));
        return label && label->text() == name;
    };
    Walk walk(120000);
    walk.add(QStringLiteral("module picker shown"), [] { return IndexMainForm && IndexMainForm->isVisible(); },
             [] {
                 auto *picker = qobject_cast<TIndexMainForm *>(IndexMainForm.data());
                 ASSERT_TRUE(picker);
                 EXPECT_EQ(picker->moduleButton(1)->objectName(), QStringLiteral("wechat_lxr_btn"));
                 picker->moduleButton(1)->click();
             });
    walk.add(QStringLiteral("both accounts offered on the right page"),
             [&] {
                 contacts = WeChatLXRForm;
                 if (!idle() || contacts->Chromium2()->LoadFlag() != PageBridge::FlagLoaded)
                     return false;
                 return js(contacts->Chromium2(), QStringLiteral("document.querySelectorAll('#accountList .account').length"))
                            .toInt()
                        == 2;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-c1-accounts.png"));
                 js(contacts->Chromium2(), QStringLiteral("Array.from(document.querySelectorAll('#accountList .account'))"
                                                          ".find(e => e.textContent.indexOf('林小满') >= 0).click()"));
             });
    walk.add(QStringLiteral("live, deleted and stranger contacts listed"),
             [&] {
                 return idle() && nameShown(QStringLiteral("林小满")) && rows("live") == live
                        && rows("rec") == recovered;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-c2-list.png"));
                 EXPECT_TRUE(ClickListRow(contacts->Chromium1(), QStringLiteral("r.name === '老同学张三'")));
             });
    walk.add(QStringLiteral("card of a live contact"),
             [&] {
                 return js(contacts->Chromium2(), QStringLiteral("document.getElementById('fRegion').textContent"))
                            .toString()
                        == QStringLiteral("中国 广东 深圳");
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-c3-card.png"));
                 EXPECT_TRUE(ClickListRow(contacts->Chromium1(), QStringLiteral("r.recovered")));
             });
    walk.add(QStringLiteral("card of a stranger"),
             [&] {
                 return js(contacts->Chromium2(), QStringLiteral("document.getElementById('fYid').textContent")).toString()
                        == QStringLiteral("wxid_stranger2");
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-c4-stranger.png"));
                 // The switch picture over the account's picture opens the account picker.
                 QWidget *overlay = contacts->findChild<QWidget *>(QStringLiteral("qhyh_img"));
                 QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), overlay->mapToGlobal(QPointF(5, 5)),
                                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                 QCoreApplication::sendEvent(overlay, &release);
             });
    walk.add(QStringLiteral("account picker lists both accounts"),
             [&] {
                 return uidlistForm && uidlistForm->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                        && js(uidlistForm->Chromium1(), QStringLiteral("document.querySelectorAll('.account').length")).toInt()
                               == 2;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-c5-picker.png"));
                 shot(uidlistForm, QStringLiteral("e2e-c5-picker-popup.png"));
                 js(uidlistForm->Chromium1(), QStringLiteral("document.querySelectorAll('.account')[1].click()"));
             });
    walk.add(QStringLiteral("second account's contacts (from its chat database) listed"),
             [&] {
                 return !uidlistForm && idle() && nameShown(QStringLiteral("第二个帐号")) && rows("live") == live
                        && rows("rec") == recovered;
             },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-c6-second.png"));
                 contacts->findChild<QCheckBox *>(QStringLiteral("AllCheckBox"))->click();
                 contacts->findChild<QPushButton *>(QStringLiteral("muExportBtn"))->click();
             });
    walk.add(QStringLiteral("folder dialog shown"), [] { return VisibleTopLevel(QStringLiteral("FileOpenDialog1")); },
             [&] { EXPECT_TRUE(ChooseFolder(qobject_cast<QFileDialog *>(VisibleTopLevel(QStringLiteral("FileOpenDialog1"))), exportDir)); });
    walk.add(QStringLiteral("box after the export"), [] { return VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [] {
                 QWidget *box = VisibleTopLevel(QStringLiteral("MsgBoxForm"));
                 shot(box, QStringLiteral("e2e-c7-exported.png"));
                 box->close();
             });
    walk.add(QStringLiteral("box closed"), [&] { return idle() && !VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [] { IndexMainForm->findChild<QToolButton *>(QStringLiteral("closebtn"))->click(); });
    walk.start();
    openButton->click();   // returns once the picker has closed

    EXPECT_TRUE(walk.failure().isEmpty()) << walk.failure().toStdString();
    EXPECT_TRUE(IndexMainForm.isNull());
    const QStringList books = QDir(exportDir).entryList({QStringLiteral("ZvMuexportAddr_*.xlsx")}, QDir::Files);
    EXPECT_EQ(books.size(), 1);
    main.close();
}

// The phone's own data: the backup row opens the picker; its SMS button shows the
// conversations, a click shows the messages and the header's export button writes the
// conversation's pages; the address-book, call-history and notes buttons show their lists
// and a card or a note each.
TEST_F(EndToEndTest, PhoneDataButtonsOpenTheirWindowsAndTheSmsExport)
{
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    fixtures::BackupBuilder builder(root);
    builder.setInfo(QStringLiteral("Device Name"), QStringLiteral("张伟的 iPhone"));
    QString error;
    ASSERT_TRUE(fixtures::AddSamplePhone(builder, testenv::makeTempDir(), {}, &error)) << error.toStdString();
    const QString backup = builder.build(2);
    ASSERT_FALSE(backup.isEmpty()) << builder.errorString().toStdString();

    const std::unique_ptr<AppWindows> app = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *app->mainWindow;
    QPushButton *openButton = ShowOnlyBackupRow(main);
    ASSERT_TRUE(openButton);

    const QString exportDir = testenv::makeTempDir();
    const auto picker = [] { return qobject_cast<TIndexMainForm *>(IndexMainForm.data()); };
    // The data window of a module once its list page shows `rows` rows.
    const auto listed = [&](const char *name, int rows) {
        auto *w = picker() ? qobject_cast<BrowserForm *>(picker()->dataWindow(QLatin1String(name))) : nullptr;
        return w && !BusyForm() && w->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
               && js(w->Chromium1(), QStringLiteral("phoneListCount()")).toInt() == rows;
    };
    const auto window = [&](const char *name) { return qobject_cast<BrowserForm *>(picker()->dataWindow(QLatin1String(name))); };
    const auto clickRow = [&](const char *name, int n) {
        js(window(name)->Chromium1(), QStringLiteral("document.querySelectorAll('#list .row')[%1].click()").arg(n));
    };
    const auto contentCount = [&](const char *name, const char *selector) {
        return js(window(name)->Chromium2(), QStringLiteral("document.querySelectorAll('%1').length").arg(QLatin1String(selector))).toInt();
    };

    Walk walk(120000);
    walk.add(QStringLiteral("module picker shown"), [&] { return picker() && picker()->isVisible(); },
             [&] { picker()->moduleButton(3)->click(); });
    walk.add(QStringLiteral("SMS conversations listed"), [&] { return listed("SMSForm", 9); },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-p1-sms-list.png"));
                 clickRow("SMSForm", 2);   // 张伟
             });
    walk.add(QStringLiteral("a page of messages"), [&] { return contentCount("SMSForm", ".msg") == 350; },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-p2-sms-messages.png"));
                 window("SMSForm")->findChild<QPushButton *>(QStringLiteral("MlSkinButton4"))->click();
             });
    walk.add(QStringLiteral("export window for the conversation"), [] { return WexportForm() && WexportForm()->isVisible(); },
             [&] {
                 TWexportForm *form = WexportForm();
                 EXPECT_FALSE(form->datePanel->isVisible());
                 EXPECT_EQ(form->height(), 465);
                 shot(form, QStringLiteral("e2e-p3-sms-export.png"));
                 form->htmlrb->setChecked(true);
                 form->MlSkinButton1->click();
             });
    walk.add(QStringLiteral("folder dialog shown"), [] { return VisibleTopLevel(QStringLiteral("FileOpenDialog1")); },
             [&] { EXPECT_TRUE(ChooseFolder(qobject_cast<QFileDialog *>(VisibleTopLevel(QStringLiteral("FileOpenDialog1"))), exportDir)); });
    walk.add(QStringLiteral("question after the export"), [] { return VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [&] {
                 QWidget *box = VisibleTopLevel(QStringLiteral("MsgBoxForm"));
                 shot(box, QStringLiteral("e2e-p4-sms-done.png"));
                 if (auto *cancel = box->findChild<QPushButton *>(QStringLiteral("MlSkinButton3")); cancel && cancel->isVisible())
                     cancel->click();
                 else
                     box->close();
             });
    walk.add(QStringLiteral("export window idle"), [] { return WexportForm() && !WexportForm()->IsExporting() && !VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [&] {
                 WexportForm()->close();
                 picker()->moduleButton(4)->click();
             });
    walk.add(QStringLiteral("address book listed"), [&] { return !WexportForm() && listed("phoneAddrForm", 9); },
             [&] { clickRow("phoneAddrForm", 1); });
    walk.add(QStringLiteral("a person's card"), [&] { return contentCount("phoneAddrForm", ".card-line") == 3; },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-p5-address.png"));
                 picker()->moduleButton(5)->click();
             });
    walk.add(QStringLiteral("calls listed"), [&] { return listed("CallHisForm", 11); }, [&] { clickRow("CallHisForm", 3); });
    walk.add(QStringLiteral("a call's card"), [&] { return contentCount("CallHisForm", ".card-line") == 4; },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-p6-calls.png"));
                 picker()->moduleButton(6)->click();
             });
    walk.add(QStringLiteral("notes listed"), [&] { return listed("cMemoForm", 8); }, [&] { clickRow("cMemoForm", 3); });
    walk.add(QStringLiteral("a note's text"),
             [&] { return js(window("cMemoForm")->Chromium2(), QStringLiteral("document.getElementById('noteText').textContent")).toString().startsWith(QStringLiteral("会议记录")); },
             [&] {
                 shot(IndexMainForm, QStringLiteral("e2e-p7-notes.png"));
                 IndexMainForm->close();
             });
    walk.start();
    openButton->click();   // returns once the picker has closed

    EXPECT_TRUE(walk.failure().isEmpty()) << walk.failure().toStdString();
    EXPECT_TRUE(walk.done());
    QStringList pages;
    for (QDirIterator it(exportDir, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        pages << it.next();
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages.first().contains(QStringLiteral("/1_"))) << pages.first().toStdString();
    QFile f(pages.first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).count(QStringLiteral("<div class=\"chatItem ")), 351);
    QWebEngineView view;
    view.resize(900, 700);
    view.show();
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    view.load(QUrl::fromLocalFile(pages.first()));
    QElapsedTimer t;
    t.start();
    while (!loaded && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(loaded);
    shot(&view, QStringLiteral("e2e-p8-sms-exported-page.png"));
    main.close();
}

// ---- The account picker on a real display ------------------------------------------------

namespace {

// How another of the program's windows is made active through the X server: as a window
// manager's Alt+Tab or task bar does (openbox runs), or, with no window manager, by giving
// it the keyboard focus straight away.
enum class Activation { ByWindowManager, FocusOnly };

// Set in the environment of the test's second run, inside the X server that the first run
// started ("wm" or "bare", for the screenshots' names).
constexpr char kOwnDisplay[] = "ZV_TEST_OWN_DISPLAY";

// The environment variables with which the program's start-up chooses software drawing
// (ChooseSoftwareDrawing), as it sets them; this process's own stay as they were.
QProcessEnvironment withProgramDrawing(QProcessEnvironment env)
{
    const char *names[] = {"QT_QUICK_BACKEND", "QT_XCB_GL_INTEGRATION", "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"};
    QList<QPair<const char *, QByteArray>> saved;
    for (const char *name : names)
        saved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    ChooseSoftwareDrawing();
    for (const auto &[name, value] : saved) {
        env.insert(QString::fromLatin1(name), QString::fromLocal8Bit(qgetenv(name)));
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    return env;
}

// Runs an X client program (xdotool) on this process's display; false when it failed.
bool runX(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class AccountPickerOnX11 : public EndToEndTest, public ::testing::WithParamInterface<Activation>
{
protected:
    // This test once more, in a process of its own on an X server of its own (with openbox
    // when the window manager activates), drawing as the program draws.
    void runOnOwnDisplay()
    {
        const bool withWm = GetParam() == Activation::ByWindowManager;
        QStringList missing = XServer::missingPrograms(withWm);
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            missing << QStringLiteral("xdotool");
        ASSERT_TRUE(missing.isEmpty()) << "this test drives the program on an X server of its own and needs "
                                       << missing.join(QStringLiteral(", ")).toStdString()
                                       << " (scripts/install-deps.sh installs them)";
        XServer x;
        QString error;
        ASSERT_TRUE(x.start(withWm, &error)) << error.toStdString();
        QProcessEnvironment env = x.clientEnvironment(withProgramDrawing(QProcessEnvironment::systemEnvironment()));
        env.insert(QString::fromLatin1(kOwnDisplay), withWm ? QStringLiteral("wm") : QStringLiteral("bare"));
        const ::testing::TestInfo *me = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(me->test_suite_name()), QLatin1String(me->name()))});
        const bool ended = run.waitForFinished(240000);
        if (!ended)
            run.kill();
        run.waitForFinished();
        const QByteArray out = run.readAll();
        std::fprintf(stderr, "--- the test on %s ---\n%s--- end ---\n", qPrintable(x.display()), out.constData());
        ASSERT_TRUE(ended) << "the test on the X server did not end in 4 minutes";
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << "the test did not run there";
    }
};

} // namespace

// The chat window's account picker, opened by a click on its switch picture, closes without
// a switch when the program's main window (under the modal module picker that holds the
// chat window) is activated through the X server. Drawn in software, the picker stays Qt's
// pop-up, which holds the keyboard and the pointer: the window manager activates the modal
// module picker instead, which had the focus already, and without one Qt hands the main
// window's focus on to the module picker; Qt reports neither. Under the window manager the
// click itself must not start a window move either (whose grab closed the picker at once).
TEST_P(AccountPickerOnX11, ClosesWhenTheMainWindowIsActivated)
{
    const QByteArray inside = qgetenv(kOwnDisplay);
    if (inside.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb")) {
        runOnOwnDisplay();
        return;
    }
    const QString root = home + "/.local/share/Apple Computer/MobileSync/Backup";
    QDir().mkpath(root);
    fixtures::BackupBuilder builder(root);
    const fixtures::SampleAccount first = addTwoSampleAccounts(builder).first;
    ASSERT_FALSE(builder.build(2).isEmpty()) << builder.errorString().toStdString();
    const int listed = fixtures::ListedInOrder(first).size();

    const std::unique_ptr<AppWindows> app = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *app->mainWindow;
    QPushButton *openButton = ShowOnlyBackupRow(main);
    ASSERT_TRUE(openButton);

    QPointer<TWeChatForm> chat;
    QPointer<TuidlistForm> picker;
    QElapsedTimer sinceActivation;
    const QString mode = QString::fromLatin1(inside);
    auto child = [&](const char *name) { return chat ? chat->findChild<QWidget *>(QLatin1String(name)) : nullptr; };
    auto nameShown = [&] {
        const auto *label = qobject_cast<QLabel *>(child("PerNameLabel"));
        return label ? label->text() : QString();
    };
    Walk walk(120000);
    addChatWindowChoosingAccount(walk, chat, QStringLiteral("林小满"));
    walk.add(QStringLiteral("first account's friend list, busy window gone"),
             [&] {
                 return chat && !BusyForm() && IndexMainForm->isEnabled()
                        && nameShown() == QStringLiteral("林小满")
                        && js(chat->Chromium1(), QStringLiteral("listCount()")).toInt() >= listed;
             },
             [&] {
                 // The pointer onto the account picture, through the X server (within its
                 // window, wherever the window manager put that): the switch picture shows.
                 QWidget *picture = child("PerHeadImage");
                 const QPoint at = picture->mapTo(picture->window(), picture->rect().center());
                 EXPECT_TRUE(runX({QStringLiteral("mousemove"), QStringLiteral("--window"),
                                   QString::number(picture->window()->winId()), QString::number(at.x()),
                                   QString::number(at.y())}));
             });
    walk.add(QStringLiteral("switch picture shown"), [&] { return child("qhyh_img")->isVisible(); },
             [&] {
                 // A click as a hand makes it: the button held down for a tenth of a second.
                 EXPECT_TRUE(runX({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                                   QStringLiteral("0.1"), QStringLiteral("mouseup"), QStringLiteral("1")}));
             });
    walk.add(QStringLiteral("account picker lists both accounts"),
             [&] {
                 picker = uidlistForm;
                 return picker && picker->isVisible() && picker->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                        && js(picker->Chromium1(), QStringLiteral("document.querySelectorAll('.account').length")).toInt() == 2;
             },
             [&] {
                 // It is Qt's pop-up: it holds the keyboard and the pointer.
                 EXPECT_EQ(QApplication::activePopupWidget(), picker.data());
                 shot(IndexMainForm, QStringLiteral("x11-picker-open-%1.png").arg(mode));
                 const QString mainWindow = QString::number(main.winId());
                 sinceActivation.start();
                 if (GetParam() == Activation::ByWindowManager)
                     EXPECT_TRUE(runX({QStringLiteral("windowactivate"), mainWindow}));
                 else
                     EXPECT_TRUE(runX({QStringLiteral("windowfocus"), mainWindow}));
             });
    walk.add(QStringLiteral("picker closed, or 5 seconds gone"),
             [&] { return !picker || !picker->isVisible() || sinceActivation.elapsed() > 5000; },
             [&] {
                 shot(IndexMainForm, QStringLiteral("x11-picker-closed-%1.png").arg(mode));
                 EXPECT_TRUE(!picker || !picker->isVisible()) << "the picker is still open";
                 if (picker && picker->isVisible())
                     picker->close();   // so that the walk goes on
             });
    walk.add(QStringLiteral("picker gone"), [&] { return !picker; },
             [&] {
                 // Nothing chosen: the account shown is still the first one.
                 settle(300);
                 EXPECT_EQ(nameShown(), QStringLiteral("林小满"));
                 EXPECT_FALSE(BusyForm());
                 IndexMainForm->findChild<QToolButton *>(QStringLiteral("closebtn"))->click();
             });
    walk.start();
    openButton->click();   // returns once the module picker has closed

    EXPECT_TRUE(walk.failure().isEmpty()) << walk.failure().toStdString();
    EXPECT_TRUE(walk.done());
    main.close();
}

INSTANTIATE_TEST_SUITE_P(OwnXServer, AccountPickerOnX11,
                         ::testing::Values(Activation::ByWindowManager, Activation::FocusOnly),
                         [](const ::testing::TestParamInfo<Activation> &info) {
                             return info.param == Activation::ByWindowManager ? "WithWindowManager" : "WithoutWindowManager";
                         });
