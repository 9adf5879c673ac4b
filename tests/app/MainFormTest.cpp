/*
 * Tests of TMainForm, each run on a fresh home whose environment is set before the window is built
 * and put back afterwards. The window's effects are read through process-wide state it fills or
 * frees: DataPath, AppIni, MachineId, archivestale, the log file and the busy window. Hooks set
 * after construction (page factories, archives refresh, sibling edition, URL opener, update
 * requester) stand in for the real actions, so each test can count calls. Several tests show the
 * window and turn off quit-on-close so that closing it leaves the application running for the
 * later tests.
 */
#include "app/MainForm.h"
#include "app/UpdateRequest.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/StrCipher.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>

namespace {
// Gives "<missing>" rather than an empty array when the file can't be opened, so an equality check
// against expected contents fails with a readable value.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A fresh home folder for one test: HOME and the XDG folders point into it.
class MainFormTest : public ::testing::Test
{
protected:
    // The four variables are saved before any is changed; XDG_DOCUMENTS_DIR is unset so only the
    // presence of home/Documents decides where the data folder goes, as the first two tests check.
    void SetUp() override
    {
        home = testenv::makeTempDir();
        // qgetenv gives a null array for an unset variable, which TearDown uses to tell unset
        // apart from set-to-empty.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"})
            saved.append({name, qgetenv(name)});
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
        qunsetenv("XDG_DOCUMENTS_DIR");
        WriteKeptEarlyLog();   // lines kept by earlier tests of this process go to stderr now
    }
    void TearDown() override
    {
        // The log sink is cleared so the next test starts with none, as the branding test also
        // does before making its second window.
        SetLogSink(nullptr);
        for (const auto &[name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    // Pumps events in 20 ms slices until done() holds or ms pass; it never fails by itself, so
    // callers check the condition again afterwards. With a predicate that is always false it just
    // runs the event loop for a fixed time.
    void waitUntil(const std::function<bool()> &done, int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    QString home;
    QList<QPair<const char *, QByteArray>> saved;
};

// Finds a tool button by object name; it gives null if none matches, and callers dereference it at
// once, so a renamed button crashes the test instead of failing it.
QToolButton *button(QWidget *w, const char *name)
{
    return w->findChild<QToolButton *>(QString::fromLatin1(name));
}
}

// With home/Documents present the data folder goes there; the settings file holds only the debug
// flag with CRLF line ends, and the log has exactly two lines: the start line with the version and
// a run of 40 dashes, then the agent line naming the English app name.
TEST_F(MainFormTest, FirstStartCreatesDataFolderWithSettingsHoldingOnlyDebugAndTheLog)
{
    QDir(home).mkpath("Documents");
    TMainForm form;
    const QString data = home + "/Documents/ZemravoData/";
    EXPECT_EQ(DataPath, data);
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"Vexorin.Dat", "logs"}));
    EXPECT_EQ(readAll(data + "Vexorin.Dat"), QByteArray("[Go]\r\ndebug=1\r\n"));
    EXPECT_EQ(QDir(data + "logs").entryList(QDir::Files), QStringList({"log.dat"}));
    const QStringList lines = QString::fromUtf8(readAll(data + "logs/log.dat")).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Prefix every log line starts with: four-digit year, time with milliseconds, then one space.
    const QString ts = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    EXPECT_TRUE(QRegularExpression(ts + R"(\[HINT\] \[Main\]\[Create\]\[1\.20\.7303\.1\]start-{40}$)")
                    .match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(ts + R"(\[HINT\] \[Main\]\[Create\]\[Agent\]Vexorin$)")
                    .match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_FALSE(MachineId.isEmpty());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("岚栖数据恢复专家-苹果专版"));
    EXPECT_EQ(form.findChild<QLabel *>("mlncver")->text(), QStringLiteral("版本号: 1.20.7303.1"));
    ASSERT_TRUE(AppIni);
    EXPECT_TRUE(AppIni->readBool("Go", "debug", false));
}

// Without a Documents folder the data folder falls back to XDG_DATA_HOME; the branding's English
// name names both the settings file and the agent log line.
TEST_F(MainFormTest, WithoutDocumentsFolderTheDataFolderGoesToTheUserDataFolder)
{
    MainFormBranding b;
    b.appEnName = "Acme";
    TMainForm form(b);
    const QString data = home + "/.local/share/ZemravoData/";
    EXPECT_EQ(DataPath, data);
    EXPECT_EQ(readAll(data + "Acme.Dat"), QByteArray("[Go]\r\ndebug=1\r\n"));
    EXPECT_TRUE(readAll(data + "logs/log.dat").contains("[Main][Create][Agent]Acme\n"));
}

// A folder under the settings file's name makes the write fail; the window logs an ERROR line
// tagged IniFile and still opens on the device page.
TEST_F(MainFormTest, UnwritableSettingsFileIsLoggedAndTheWindowStillOpens)
{
    QDir(home).mkpath("Documents/ZemravoData/Vexorin.Dat"); // a folder where the file should be
    TMainForm form;
    const QByteArray log = readAll(home + "/Documents/ZemravoData/logs/log.dat");
    EXPECT_TRUE(log.contains("[ERROR] [Main][Create][IniFile]")) << log.toStdString();
    EXPECT_EQ(form.currentPage(), SourcePage::Device);
}

// Worked case: with hisbtn checked the buttons sit at 351, 443, 535 (steps of 92); with itunesbtn
// checked hisbtn moves to 663, so the button after the checked one is pushed 128 further. The tip
// always sits 54 right of the checked button (535 + 54 = 589) and 27 below its top.
TEST_F(MainFormTest, PageButtonsPlaceTitleBarAndShowTheirPage)
{
    struct Case {
        const char *button;
        int phone, itunes, his, tipX;
        SourcePage page;
    } cases[] = {
        {"hisbtn", 351, 443, 535, 589, SourcePage::Archives},
        {"itunesbtn", 351, 443, 663, 497, SourcePage::ItunesBackups},
        {"phonebtn", 351, 571, 663, 405, SourcePage::Device},
    };
    TMainForm form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    form.show();
    // Indexed by the enum's integer value; the checks below assume Device, ItunesBackups and
    // Archives convert to 0, 1 and 2.
    int made[3] = {0, 0, 0};
    for (SourcePage p : {SourcePage::Device, SourcePage::ItunesBackups, SourcePage::Archives}) {
        form.setPageFactory(p, [&made, p](TMainForm *) {
            ++made[static_cast<int>(p)];
            return new QLabel("page");
        });
    }
    // The second round runs against pages that already exist, so the counts below show they are
    // reused rather than remade.
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.button);
            button(&form, c.button)->click();
            EXPECT_TRUE(button(&form, c.button)->isChecked());
            EXPECT_EQ(button(&form, "phonebtn")->x(), c.phone);
            EXPECT_EQ(button(&form, "itunesbtn")->x(), c.itunes);
            EXPECT_EQ(button(&form, "hisbtn")->x(), c.his);
            const QLabel *tip = form.findChild<QLabel *>("tit_tip_img");
            EXPECT_EQ(tip->pos(), QPoint(c.tipX, button(&form, c.button)->y() + 27));
            EXPECT_FALSE(tip->pixmap().isNull());
            EXPECT_EQ(form.currentPage(), c.page);
            ASSERT_TRUE(form.page(c.page));
            EXPECT_EQ(form.page(c.page)->parentWidget(), form.MainPanel);
            EXPECT_TRUE(form.page(c.page)->isVisible());
            EXPECT_EQ(form.page(c.page)->geometry(), form.MainPanel->rect());
        }
    }
    // The device page was made at creation by its placeholder, the others once each.
    EXPECT_EQ(made[0], 0);
    EXPECT_EQ(made[1], 1);
    EXPECT_EQ(made[2], 1);
    // The device page keeps the name given by its built-in maker, since the factory for it was set
    // after construction.
    EXPECT_EQ(form.page(SourcePage::Device)->objectName(), QStringLiteral("MainPageForm1"));
}

// The refresh hook clears archivestale as a real listing would. Trace: first show makes the page
// (0 refreshes); a clean flag gives none; a set flag gives one and clears it, so the next click
// gives none.
TEST_F(MainFormTest, ArchivesPageIsRebuiltOnlyWhenAScanFinishedSinceItsListing)
{
    TMainForm form;
    int rebuilt = 0;
    form.setArchivesRefresh([&rebuilt](QWidget *) {
        ++rebuilt;
        archivestale = false; // listing clears the flag
    });
    archivestale = true;
    form.hisbtnClick(); // first show: the page is made, it lists by itself
    EXPECT_EQ(rebuilt, 0);
    archivestale = false;
    form.phonebtnClick();
    form.hisbtnClick();
    EXPECT_EQ(rebuilt, 0);
    archivestale = true; // a scan finished
    form.phonebtnClick();
    form.hisbtnClick();
    EXPECT_EQ(rebuilt, 1);
    form.hisbtnClick();
    EXPECT_EQ(rebuilt, 1);
}

namespace {
// Stands in for the device page: counts itself in, and when closed counts itself out
// and posts a close request back to the main window.
class CountedPage : public QWidget
{
public:
    // Each CountedPage raises MainRegFormCc on construction and lowers it when closed. The close
    // of the main window is queued, so it runs after the current close has returned, which is the
    // order the close test depends on.
    explicit CountedPage(TMainForm *owner) : m_owner(owner) { ++m_owner->MainRegFormCc; }
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *e) override
    {
        ++closes;
        --m_owner->MainRegFormCc;
        QMetaObject::invokeMethod(m_owner, "close", Qt::QueuedConnection);
        e->accept();
    }

private:
    TMainForm *m_owner;
};
}

// First close returns false: the window hides and closes its pages once, but AppIni stays until
// the queued close runs with MainRegFormCc at 0. That second close frees AppIni without closing
// the device page again.
TEST_F(MainFormTest, CloseWaitsForTheDevicePageThenFreesTheSettingsFile)
{
    CountedPage *device = nullptr;
    TMainForm::PageFactories pages;
    // Slot 0 holds the device page's factory; it keeps the page pointer so the test can read its
    // close count.
    pages[0] = [&device](TMainForm *owner) { return device = new CountedPage(owner); };
    TMainForm form({}, pages);
    form.setAttribute(Qt::WA_QuitOnClose, false);
    form.show();
    ASSERT_TRUE(device);
    ASSERT_EQ(form.MainRegFormCc, 1);
    ASSERT_TRUE(AppIni);
    // The window hides, asks its pages to close and waits for the device page's request.
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(device->closes, 1);
    EXPECT_TRUE(AppIni); // not freed yet
    waitUntil([] { return !AppIni; });
    EXPECT_FALSE(AppIni);
    EXPECT_EQ(form.MainRegFormCc, 0);
    EXPECT_EQ(device->closes, 1);
}

// With the built-in device page, close succeeds at once and frees AppIni in the same call.
TEST_F(MainFormTest, CloseWithoutDevicePageFreesTheSettingsFileAtOnce)
{
    TMainForm form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(AppIni);
}

// The script only touches a marker file, so its start is seen from outside. The marker is never
// removed between cases, so the one case that starts the script has to come last.
TEST_F(MainFormTest, SiblingButtonStartsInstalledEditionElseOpensInstaller)
{
    TMainForm form;
    const QString dir = testenv::makeTempDir();
    const QString marker = dir + "/started";
    {
        QFile exe(dir + "/sibling.sh");
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        // The script has no extension or interpreter setting of its own; the shebang line and the
        // owner-exec bit are what make it runnable.
        exe.write(QByteArray("#!/bin/sh\ntouch '") + marker.toUtf8() + "'\n");
        exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
    }
    struct Case { const char *name; QString location, exe; bool starts; } cases[] = {
        {"not installed", QString(), "sibling.sh", false},
        {"missing file", dir, "other.sh", false},
        {"name leaving the folder", dir + "/sub", "../sibling.sh", false},
        {"installed", dir, "sibling.sh", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int installerShown = 0;
        // The three hooks give the install folder, the executable name and the installer opener;
        // they capture c by reference, which stays valid for this loop pass only.
        form.setSiblingEdition({[&] { return c.location; }, [&] { return c.exe; },
                                [&](TMainForm *owner) { ++installerShown; EXPECT_EQ(owner, &form); }});
        button(&form, "apple_btn")->click();
        EXPECT_EQ(installerShown, c.starts ? 0 : 1);
        if (c.starts)
            waitUntil([&] { return QFile::exists(marker); });
        EXPECT_EQ(QFile::exists(marker), c.starts);
    }
}

// Items are '@'-separated: text, a number, a colour value and a link. The colour 255 shows as
// #ff0000 in the style sheet. A single item without '|' is shown once and the 500 ms timer stops.
TEST_F(MainFormTest, TickerShowsItemsAndOpensOnlyWebLinks)
{
    TMainForm form;
    QList<QUrl> opened;
    form.setUrlOpener([&opened](const QUrl &u) { opened << u; });
    auto *label = form.findChild<QLabel *>("HotInfoLabel");
    // Press and release are sent straight to the label at local point (2, 2), so no real pointer
    // or focus is needed.
    auto click = [label] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(label, &press);
        QApplication::sendEvent(label, &release);
    };
    auto *timer = form.findChild<QTimer *>("HotInfoTimer");
    form.StartHotInfo(QStringLiteral("新品上线@5@255@https://news.example.com/a"));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);
    waitUntil([&] { return !label->text().isEmpty(); });
    EXPECT_EQ(label->text(), QStringLiteral("新品上线"));
    EXPECT_TRUE(label->styleSheet().contains("#ff0000"));
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(timer->isActive()); // one item without "|": shown once
    click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl("https://news.example.com/a"));

    // A file URL that merely contains "http" later on gets the arrow cursor, and clicking it opens
    // nothing: opened still holds one URL.
    form.StartHotInfo(QStringLiteral("本地@5@0@file:///etc/passwd?http"));
    waitUntil([&] { return label->text() == QStringLiteral("本地"); });
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
    click();
    EXPECT_EQ(opened.size(), 1);
}

// The update request starts when the main window is first shown. Once its reply has been
// applied (here: a newer version, which opens the update window), showing the window again
// (a restore after minimising) asks nothing more and opens no second update window.
TEST_F(MainFormTest, UpdateRequestIsMadeOnceAndNotAgainWhenTheWindowIsShownAgain)
{
    const QString key = QStringLiteral("Rpw#K8ncXzue7Lg5");
    // Kept atomic so the count can be read here whatever thread calls get.
    std::atomic<int> requests{0};
    UpdateRequestConfig config;
    config.addresses = {QStringLiteral("https://update.test/")};
    config.key = key;
    // The fake server answers every address with Resp "1" and the version field encrypted with the
    // same key the requester uses.
    config.get = [&requests, key](const QString &) {
        ++requests;
        QJsonObject o{{QStringLiteral("Resp"), QStringLiteral("1")},
                      {QStringLiteral("j_1"), AESEncryptStr(QStringLiteral("12073032"), key, true)}};
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    TMainForm form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    auto *requester = new UpdateRequester(config);
    int updateWindows = 0;
    requester->onNewerVersion = [&updateWindows](const UpdateReply &) { ++updateWindows; };
    form.setUpdateRequester(requester);
    form.show();
    // Up to 10 s for the reply to be fetched and applied.
    waitUntil([&] { return updateWindows > 0; }, 10000);
    ASSERT_EQ(updateWindows, 1);
    EXPECT_EQ(requests.load(), 1);
    for (int i = 0; i < 3; ++i) {
        form.showMinimized();
        QApplication::processEvents();
        form.showNormal();
        form.hide();   // what a window manager does when it unmaps and maps a window again
        form.show();
        // A predicate that is always false makes this a plain 150 ms event pump, long enough for a
        // repeated request to show up.
        waitUntil([] { return false; }, 150);
    }
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(updateWindows, 1);
    // Once the reply has been applied, the requester's timer is stopped.
    EXPECT_FALSE(requester->timer()->isActive());
}

// The scan's busy window sends the user to the archives page by the word on its button.
TEST_F(MainFormTest, ScanTipNamesTheArchivesButtonByItsWord)
{
    TMainForm form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    form.show();
    // The tooltip is the word the busy window's tip must quote between curly quotes.
    const QString word = button(&form, "hisbtn")->toolTip();
    ASSERT_FALSE(word.isEmpty());
    // ShowBusy and HideBusy are paired with the same id, 1.
    ShowBusy(&form, 1);
    ASSERT_TRUE(BusyForm());
    const QString tip = BusyForm()->MlSkinLabel3->text();
    EXPECT_TRUE(tip.contains(QStringLiteral("“") + word + QStringLiteral("”"))) << tip.toStdString();
    HideBusy(&form, 1);
}

// Start-up reads the reseller file before the log exists: what it refuses there reaches the
// log file once the main window has opened it, after the start line.
TEST_F(MainFormTest, RefusedResellerFieldsAreWrittenToTheLogOnceItExists)
{
    QDir(home).mkpath("Documents");
    const auto field = [](const char *tag, const QString &plain) {
        return QStringLiteral("<%1>").arg(QLatin1String(tag)) + AESEncryptStr(plain, QStringLiteral("Qa7tVx2mPk9sHn4R"))
               + QStringLiteral("</%1>").arg(QLatin1String(tag));
    };
    // With no log sink yet, the branding warnings are held back until the window opens the log, so
    // they land right after the start line.
    SetLogSink(nullptr);
    const Branding b = BrandingFromRebrandText(QStringLiteral("<begin>") + field("tid", QStringLiteral("7"))
                                                   + field("AppEnName", QStringLiteral("../x"))
                                                   + field("applogo", QStringLiteral("../../etc/passwd"))
                                                   + QStringLiteral("</end>"),
                                               home + QStringLiteral("/aui/"));
    // The name "../x" is refused and the built-in English name is kept; the applogo path is
    // refused too.
    EXPECT_EQ(b.AppEnName, QStringLiteral("Vexorin"));
    TMainForm form;
    const QStringList lines = QString::fromUtf8(readAll(home + "/Documents/ZemravoData/logs/log.dat")).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("[Main][Create]["))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[WARNING] [Start][Branding]refused English name"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("[WARNING] [Start][Branding]refused picture of field applogo"))) << lines[2].toStdString();
    // Written once: a second window of the run does not repeat them.
    const int count = lines.filter(QStringLiteral("[Start][Branding]")).size();
    // A second window with a fresh sink must not write the held warnings again.
    SetLogSink(nullptr);
    TMainForm again;
    const QString log = QString::fromUtf8(readAll(home + "/Documents/ZemravoData/logs/log.dat"));
    EXPECT_EQ(log.count(QStringLiteral("[Start][Branding]")), count);
}

TEST_F(MainFormTest, ScreenshotOfTheMainWindow)
{
    QDir(home).mkpath("Documents");
    TMainForm form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    form.show();
    // The height is 92 for the title area plus 575 for the panels; with a 35-pixel bottom panel
    // the main panel gets 540.
    EXPECT_EQ(form.size(), QSize(1004, 92 + 575));
    EXPECT_EQ(form.MainPanel->height() + form.MainBottomPanel->height(), 575);
    EXPECT_EQ(form.MainBottomPanel->height(), 35);
    EXPECT_EQ(form.MainPanel->geometry().top(), 92);
    form.findChild<QLabel *>("HotInfoLabel")->setText(QStringLiteral("新版本 1.20 已发布：支持 iOS 17 备份读取"));
    QApplication::processEvents();
    // Screenshots go to a folder beside the test binary's folder.
    const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(dir);
    const QImage shot = form.grab().toImage();
    EXPECT_TRUE(shot.save(dir + "/mainform.png"));
    // The title bar carries the branding colour 4208694 (#363840) where nothing is drawn.
    EXPECT_EQ(shot.pixelColor(QPoint(250 * shot.devicePixelRatio(), 4)).name(), QStringLiteral("#363840"));
    // A second shot with the iTunes page shown.
    form.itunesbtnClick();
    QApplication::processEvents();
    EXPECT_TRUE(form.grab().toImage().save(dir + "/mainform-itunes.png"));
}
