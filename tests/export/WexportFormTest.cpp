// The export window: options taken from and written to the settings file, the date
// filter, and the job group that runs the export under the busy window.
#include "export/WexportFormTestSupport.h"

#include "common/Files.h"
#include "fixtures/PhoneData.h"
#include "export/WexportWidgets.h"

#include <QDateEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>

using namespace wexporttest;

namespace {

// Returns the settings file's raw text, or an empty string if it can't be opened, so that tests
// can match whole "key=value\r\n" lines, line ending included.
QString ReadIniText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// Each case starts from a settings file holding only its own keys. It opens a window of the given
// kind and checks which format and copy-mode buttons are ticked, which panels are visible, and the
// window height.
TEST_F(WexportFormTest, ShowTakesFormatAndCopyModeFromTheSettingsFile)
{
    struct Case
    {
        const char *name;
        int xType;
        QList<QPair<QString, QString>> settings;
        bool excel;
        bool quick; // only for chats, whose copy-mode panel is shown
    };
    // Only "1" selects the workbook format; "2" falls back to pages. Only "2" selects the copy
    // mode whose radio is not `sradio`, and a non-number stays on `sradio`. The SMS window reads
    // SMSexport and ignores Wexport: in "smsReadsItsOwnKey", Wexport=1 still shows pages.
    const Case cases[] = {
        {"chatsWithoutSettings", WexportChats, {}, false, true},
        {"chatsWorkbook", WexportChats, {{"Wexport", "1"}}, true, true},
        {"chatsOtherFormatValueIsHtml", WexportChats, {{"Wexport", "2"}}, false, true},
        {"chatsCompatibleCopies", WexportChats, {{"Wexport_mode", "2"}}, false, false},
        {"chatsCopyModeNotANumberIsQuick", WexportChats, {{"Wexport_mode", "x"}}, false, true},
        {"smsReadsItsOwnKey", WexportSms, {{"Wexport", "1"}, {"SMSexport", "0"}}, false, true},
        {"smsWorkbook", WexportSms, {{"Wexport", "0"}, {"SMSexport", "1"}}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the file and building a new `IniFile` keeps keys from the previous case from
        // carrying over.
        QFile::remove(iniPath);
        AppIni = std::make_unique<IniFile>(iniPath);
        for (const auto &[key, value] : c.settings)
            AppIni->writeString(kIniSection, key, value);
        TWexportForm *f = OpenForm(1, Descriptor("wxid_alice", "alice", "Alice"), dir + "/", c.xType);
        EXPECT_EQ(f->excelrb->isChecked(), c.excel);
        EXPECT_EQ(f->htmlrb->isChecked(), !c.excel);
        EXPECT_EQ(f->datePanel->isVisible(), c.xType == WexportChats);
        EXPECT_EQ(f->exbtnPanel->isVisible(), c.xType == WexportChats);
        if (c.xType == WexportChats) {
            EXPECT_EQ(f->sradio->isChecked(), c.quick);
        }
        // The height depends only on the window kind, and the chat window is the taller of the
        // two.
        EXPECT_EQ(f->height(), c.xType == WexportChats ? 583 : 465);
    }
}

TEST_F(WexportFormTest, EachShowChoosesTheFirstStyleAndBatchesShowTheirCount)
{
    // The ",," leaves an empty item between B and C.
    const QString list = Descriptor("wxid_a", "a", "A") + "," + Descriptor("wxid_b", "b", "B") + ",,"
                         + Descriptor("wxid_c", "c", "C");
    TWexportForm *f = OpenForm(2, list, dir + "/");
    EXPECT_EQ(f->ExportStyleNo, 20);
    ASSERT_EQ(f->img.size(), 12);
    // Picking an image changes the style number and moves the border to that image.
    f->img1Click(f->img.at(7)); // img8
    EXPECT_EQ(f->ExportStyleNo, 32);
    // The border sits 2 pixels up and to the left of the picked image.
    EXPECT_EQ(f->imgborder->pos(), f->img.at(7)->pos() - QPoint(2, 2));
    f->hide();
    f->show();
    // Showing the window again resets the choice to the first style and its border position.
    EXPECT_EQ(f->ExportStyleNo, 20);
    EXPECT_EQ(f->imgborder->pos(), QPoint(41, 124));

    EXPECT_EQ(f->ExportList.size(), 3); // the empty item names no chat
    EXPECT_TRUE(f->topPanel->isVisible());
    // The batch window (tag 2) shows the top panel with the count of named chats: 3, not the 4
    // items in the list.
    EXPECT_EQ(f->muLabel->text(), QStringLiteral("准备批量恢复备份 3 个对话内容..."));

    // A tag 1 window over one chat hides the panel. `OpenForm` replaces the window it owns, so the
    // check reads the new one through `form`.
    OpenForm(1, Descriptor("wxid_a", "a", "A"), dir + "/");
    EXPECT_FALSE(form->topPanel->isVisible());
}

TEST_F(WexportFormTest, ExportStartWritesFormatAndCopyModeAndTheChosenFolder)
{
    const QString backup = MakeBackup();
    TWexportForm *f = OpenForm(1, Descriptor("wxid_alice", "alice", "Alice"), backup);

    // Cancelled folder dialog: format and copy mode are kept, nothing else happens.
    f->excelrb->setChecked(true);
    f->qradio->setChecked(true);
    // An empty answer makes the test's folder picker act as a cancelled dialog.
    pickerAnswer.clear();
    f->MlSkinButton1Click();
    // With no folder stored yet, the dialog starts in the documents folder.
    EXPECT_EQ(pickerStarts, QStringList {GetDocDir()});
    EXPECT_EQ(job.calls, 0);
    QString ini = ReadIniText(iniPath);
    // Format and copy mode are written before the dialog, so they are stored even though it was
    // cancelled. `qradio` is stored as Wexport_mode=2 and `sradio` as 1, as the two checks further
    // down show.
    EXPECT_TRUE(ini.contains(QStringLiteral("Wexport=1\r\n"))) << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("Wexport_mode=2\r\n"))) << ini.toStdString();
    // No folder was chosen, so none is remembered.
    EXPECT_FALSE(ini.contains(QStringLiteral("RecentExportPath")));

    // A chosen folder is remembered with its separator and offered next time.
    f->htmlrb->setChecked(true);
    f->sradio->setChecked(true);
    pickerAnswer = outFolder;
    BoxSeen box;
    // Cancel on the closing question keeps the opener from running.
    WhenBoxOpens(&box, QStringLiteral("MlSkinButton3"));
    f->MlSkinButton1Click();
    EXPECT_EQ(job.calls, 1);
    ini = ReadIniText(iniPath);
    EXPECT_TRUE(ini.contains(QStringLiteral("Wexport=0\r\n"))) << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("Wexport_mode=1\r\n"))) << ini.toStdString();
    EXPECT_EQ(Setting(QStringLiteral("RecentExportPath")), outFolder + "/");

    // The second start passes the remembered folder, with its trailing "/", back to the dialog.
    WhenBoxOpens(&box, QStringLiteral("MlSkinButton3"));
    f->MlSkinButton1Click();
    EXPECT_EQ(pickerStarts.last(), outFolder + "/");
}

TEST_F(WexportFormTest, SmsExportStartWritesItsOwnFormatAndNoCopyMode)
{
    const QString dir2 = testenv::makeTempDir();
    fixtures::BackupBuilder builder(dir2);
    QString error;
    // The sample phone goes into a backup in its own temporary folder, built as kind 2 like the
    // chat backups.
    ASSERT_TRUE(fixtures::AddSamplePhone(builder, dir2 + QStringLiteral("/work"), {}, &error)) << error.toStdString();
    const QString backup = builder.build(2);
    ASSERT_FALSE(backup.isEmpty());
    // An SMS descriptor carries only a `<Wid>`.
    TWexportForm *f = OpenForm(1, QStringLiteral("<Wid>2</Wid>"), backup, WexportSms);

    // Cancelled folder dialog: only the SMS format is kept.
    f->excelrb->setChecked(true);
    pickerAnswer.clear();
    f->MlSkinButton1Click();
    EXPECT_EQ(job.calls, 0);
    EXPECT_EQ(Setting(QStringLiteral("SMSexport")), QStringLiteral("1"));
    // The chat keys stay absent because the SMS window writes neither the chat format nor a copy
    // mode.
    EXPECT_FALSE(AppIni->valueExists(kIniSection, QStringLiteral("Wexport")));
    EXPECT_FALSE(AppIni->valueExists(kIniSection, QStringLiteral("Wexport_mode")));
    EXPECT_FALSE(AppIni->valueExists(kIniSection, QStringLiteral("RecentExportPath")));

    // A chosen folder: the SMS job reads sms.db and the folder is remembered.
    f->htmlrb->setChecked(true);
    pickerAnswer = outFolder;
    BoxSeen box;
    WhenBoxOpens(&box, QStringLiteral("MlSkinButton3"));
    f->MlSkinButton1Click();
    ASSERT_EQ(job.calls, 1);
    // The SMS job gets its database through the same `chatDbPath` field that the chat job uses.
    EXPECT_TRUE(job.request.options.chatDbPath.endsWith(QStringLiteral("3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28")))
        << job.request.options.chatDbPath.toStdString();
    EXPECT_EQ(job.request.folder, outFolder + "/");
    // Choosing pages on this start overwrites the earlier "1" with "0".
    EXPECT_EQ(Setting(QStringLiteral("SMSexport")), QStringLiteral("0"));
    EXPECT_EQ(Setting(QStringLiteral("RecentExportPath")), outFolder + "/");
    EXPECT_FALSE(AppIni->valueExists(kIniSection, QStringLiteral("Wexport_mode")));
}

TEST_F(WexportFormTest, DateSwitchesGiveTheFilterOfTheExport)
{
    // 2021-03-01 and 2021-03-05 at 00:00 China Standard Time.
    const QDate first(2021, 3, 1);
    const QDate fifth(2021, 3, 5);
    constexpr qint64 kFirst = 1614528000;
    constexpr qint64 kFifth = 1614873600;
    struct Case
    {
        const char *name;
        bool startOn, stopOn;
        // A bound is empty when its switch is off.
        std::optional<qint64> after, before;
    };
    const Case cases[] = {
        {"noSwitch", false, false, {}, {}},
        {"startOnly", true, false, kFirst, {}},
        {"stopOnly", false, true, {}, kFifth},
        {"both", true, true, kFirst, kFifth},
    };
    const QString backup = MakeBackup();
    pickerAnswer = outFolder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TWexportForm *f = OpenForm(1, Descriptor("wxid_alice", "alice", "Alice"), backup);
        f->startswbtn->setChecked(c.startOn);
        f->stopswbtn->setChecked(c.stopOn);
        // Each switch enables its own date box.
        EXPECT_EQ(f->startdp->isEnabled(), c.startOn);
        EXPECT_EQ(f->stopdp->isEnabled(), c.stopOn);
        // Both dates are set in every case, so only the switches decide whether a bound reaches
        // the request.
        f->startdp->setDate(first);
        f->stopdp->setDate(fifth);
        BoxSeen box;
        WhenBoxOpens(&box, QStringLiteral("MlSkinButton3"));
        f->MlSkinButton1Click();
        // The start date becomes `after` at midnight of that day and the stop date becomes
        // `before` at midnight of its own day: kFifth is kFirst plus four days of 86400 seconds,
        // 1614528000 + 345600 = 1614873600.
        EXPECT_EQ(job.request.options.after, c.after);
        EXPECT_EQ(job.request.options.before, c.before);
    }
}

// A date range that is not increasing, or a backup without the chat database, stops the export
// before the folder dialog, the job or any settings write.
TEST_F(WexportFormTest, NothingIsAskedOrWrittenWhenTheExportCannotStart)
{
    struct Case
    {
        const char *name;
        bool chatDb;
        QDate start, stop;
        QString boxText; // the box shown ("" none)
    };
    const Case cases[] = {
        {"equalDates", true, QDate(2021, 3, 1), QDate(2021, 3, 1), QStringLiteral("起始日期必须小于结束日期！")},
        {"startAfterEnd", true, QDate(2021, 3, 2), QDate(2021, 3, 1), QStringLiteral("起始日期必须小于结束日期！")},
        {"noChatDatabase", false, QDate(2021, 3, 1), QDate(2021, 3, 2), {}},
    };
    pickerAnswer = outFolder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(iniPath);
        AppIni = std::make_unique<IniFile>(iniPath);
        pickerStarts.clear();
        // `MakeBackup(false)` builds a backup that has no MM.sqlite.
        TWexportForm *f = OpenForm(1, Descriptor("wxid_alice", "alice", "Alice"), MakeBackup(c.chatDb));
        f->startswbtn->setChecked(true);
        f->stopswbtn->setChecked(true);
        f->startdp->setDate(c.start);
        f->stopdp->setDate(c.stop);
        BoxSeen box;
        // The driver is armed only when a box is expected; otherwise `box` keeps its defaults and
        // its empty text matches the empty `boxText`.
        if (!c.boxText.isEmpty())
            WhenBoxOpens(&box, QStringLiteral("MlSkinButton1"));
        f->MlSkinButton1Click();
        EXPECT_EQ(box.text, c.boxText);
        if (box.shown) {
            EXPECT_EQ(box.title, QStringLiteral("有问题"));
            EXPECT_EQ(box.okText, QStringLiteral("知道了"));
        }
        // `pickerStarts` is cleared for each case, so an empty list shows the folder dialog never
        // opened.
        EXPECT_TRUE(pickerStarts.isEmpty());
        EXPECT_EQ(job.calls, 0);
        // The settings file is recreated for each case, so a missing Wexport shows the format was
        // not written.
        EXPECT_FALSE(AppIni->valueExists(kIniSection, QStringLiteral("Wexport")));
    }
}

TEST_F(WexportFormTest, OneChatRunsUnderTheBusyWindowWithTheWindowsChoices)
{
    const QString backup = MakeBackup();
    TWexportForm *f = OpenForm(1, Descriptor("wxid_alice", "alice", "Alice"), backup);
    f->img1Click(f->img.at(4)); // img5: style 26
    f->qradio->setChecked(true);
    pickerAnswer = outFolder;

    // The job records the window state it sees. The defaults of -1 and true make any value never
    // recorded fail its check.
    struct Seen
    {
        int kind = -1;
        bool formEnabled = true;
        int bar3 = -1, bar4 = -1;
        int bar3Max = -1, bar3Value = -1;
    } seen;
    // The job runs off the UI thread, so each read of the busy window runs on the UI thread and is
    // waited for.
    jobBody = [&](const ChatExportRequest &r, const ChatExportProgressFn &progress, const std::atomic<bool> *) {
        RunOnUiThreadAndWait([&] {
            TMsgForm *busy = BusyForm();
            ASSERT_TRUE(busy);
            seen.kind = busy->Tag;
            seen.formEnabled = form->isEnabled();
            seen.bar3 = busy->MlSkinProgressBar3->value();
            seen.bar4 = busy->MlSkinProgressBar4->value();
        });
        // Two progress reports for one chat of 2500 messages; the bar values read after them are
        // checked below.
        progress({1, 1, 0, 2500, QStringLiteral("Alice")});
        progress({1, 1, 2000, 2500, QStringLiteral("Alice")});
        RunOnUiThreadAndWait([&] {
            seen.bar3Max = BusyForm()->MlSkinProgressBar3->maximum();
            seen.bar3Value = BusyForm()->MlSkinProgressBar3->value();
        });
        return OkResult(r);
    };
    BoxSeen box;
    WhenBoxOpens(&box, QStringLiteral("MlSkinButton2"));
    f->MlSkinButton1Click();

    ASSERT_EQ(job.calls, 1);
    const ChatExportRequest &r = job.request;
    EXPECT_FALSE(r.batch);
    EXPECT_EQ(r.descriptors, QStringList {f->namelist});
    EXPECT_EQ(r.folder, outFolder + "/");
    // The stamp is exactly 17 digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{17}$")).match(r.stamp).hasMatch()) << r.stamp.toStdString();
    // No format key is stored, so pages are used (0); `qradio` gives copy mode 2, as in the
    // settings test.
    EXPECT_EQ(r.options.format, 0);
    EXPECT_EQ(r.options.styleNo, 26);
    EXPECT_EQ(r.options.copyMode, 2);
    EXPECT_EQ(r.options.backpath, backup);
    EXPECT_EQ(r.options.accountId, kAccount);
    EXPECT_EQ(r.options.chatDbPath, ChatDbPath(backup));

    EXPECT_EQ(seen.kind, 8);
    EXPECT_FALSE(seen.formEnabled);
    EXPECT_EQ(seen.bar3, 0);
    EXPECT_EQ(seen.bar4, 0);
    EXPECT_EQ(seen.bar3Max, 3);   // 2500 messages: three pages
    EXPECT_EQ(seen.bar3Value, 2); // 2000 written: two pages
    // After the job the busy window is gone and the export window is enabled again.
    EXPECT_FALSE(BusyForm());
    EXPECT_TRUE(f->isEnabled());
    EXPECT_TRUE(f->isVisible()); // the window stays open for another export

    // The yes of the question opens the chat's folder.
    EXPECT_EQ(opened, QStringList {outFolder + "/Alice_" + r.stamp + "/|0"});
}

TEST_F(WexportFormTest, BatchShowsEachChatOnTheBusyWindow)
{
    struct Case
    {
        const char *name;
        bool excel;
        QStringList labels;
    };
    // For pages, each chat's label names the chat and its place in the batch; for workbooks every
    // label is the same waiting text.
    const Case cases[] = {
        {"html",
         false,
         {QStringLiteral("正在恢复备份 A 的记录 (1/3)，请耐心等待..."), QStringLiteral("正在恢复备份 b 的记录 (2/3)，请耐心等待..."),
          QStringLiteral("正在恢复备份 C 的记录 (3/3)，请耐心等待...")}},
        {"workbooks",
         true,
         {QStringLiteral("正在恢复备份，请耐心等候..."), QStringLiteral("正在恢复备份，请耐心等候..."),
          QStringLiteral("正在恢复备份，请耐心等候...")}},
    };
    const QString backup = MakeBackup();
    pickerAnswer = outFolder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second chat's name cleans to nothing, so it goes by its <Wid>.
        const QString list = Descriptor("wxid_a", "a", "A") + "," + Descriptor("wxid_b", "b", "<?>") + ","
                             + Descriptor("wxid_c", "c", "C");
        TWexportForm *f = OpenForm(2, list, backup);
        (c.excel ? f->excelrb : f->htmlrb)->setChecked(true);
        QStringList labels;
        QList<QPair<int, int>> bar4;
        jobBody = [&](const ChatExportRequest &r, const ChatExportProgressFn &progress, const std::atomic<bool> *) {
            // `bar4` is read once before any progress and again after each chat, so the expected
            // values run from 0 of 3 up to 3 of 3.
            RunOnUiThreadAndWait([&] { bar4 << qMakePair(BusyForm()->MlSkinProgressBar4->value(),
                                                         BusyForm()->MlSkinProgressBar4->maximum()); });
            const ChatExportTargets t = Outputs(r);
            for (int k = 1; k <= 3; ++k) {
                // The names come from `Outputs`, so the second chat is reported as "b", its
                // `<Wid>`, which is what its label shows.
                progress({k, 3, 0, 10, t.names.at(k - 1)});
                RunOnUiThreadAndWait([&] {
                    labels << BusyForm()->MlSkinLabel2->text();
                    bar4 << qMakePair(BusyForm()->MlSkinProgressBar4->value(), BusyForm()->MlSkinProgressBar4->maximum());
                });
            }
            return OkResult(r);
        };
        BoxSeen box;
        WhenBoxOpens(&box, QStringLiteral("MlSkinButton2"));
        f->MlSkinButton1Click();

        EXPECT_TRUE(job.request.batch);
        // The descriptors reach the job unchanged and in order, the empty-named one included.
        EXPECT_EQ(job.request.descriptors, list.split(','));
        EXPECT_EQ(labels, c.labels);
        const QList<QPair<int, int>> expectedBar4 {{0, 3}, {1, 3}, {2, 3}, {3, 3}};
        EXPECT_EQ(bar4, expectedBar4);
        // The batch folder is opened, for pages and workbooks alike.
        EXPECT_EQ(opened.last(), outFolder + "/ZvMuexport_" + job.request.stamp + "/|0");
    }
}
