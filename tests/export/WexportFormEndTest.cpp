// The export window's closing question: success, some chats failed (named), all failed.
#include "export/WexportFormTestSupport.h"

using namespace wexporttest;

// Each case opens a new window over `c.chats` chats and has the job mark the chats in `c.failed`
// as failed. It then checks the closing box's title, text, button label and button count, and
// whether pressing `c.button` opened the result. For example, "someFailed" fails C0 and C2 of
// three chats, so the box names "C0、C2" and still asks whether to open the result.
TEST_F(WexportFormTest, ClosingQuestionSaysWhichChatsFailed)
{
    struct Case
    {
        const char *name;
        int chats;
        QList<int> failed;       // 0-based numbers of the failed chats
        const char *button;      // pressed on the box
        QString title, text, okText;
        // `twoButtons` says whether the box offers a yes/no choice, and `opens` whether pressing
        // `button` led to one opener call.
        bool twoButtons;
        bool opens;
        int stickersMissing = 0; // stickers shown as the failure picture
    };
    // "manyFailed" shows how long lists are cut: with 12 of 13 chats failed, the box names C0 to
    // C9 and then gives the total of 12. "allFailed" gets a single-button box, so MlSkinButton1 is
    // pressed and nothing is opened.
    const Case cases[] = {
        {"allWritten", 3, {}, "MlSkinButton2", QStringLiteral("成功！"), QStringLiteral("已经成功恢复备份，要打开吗？"),
         QStringLiteral("确定"), true, true},
        {"allWrittenAnsweredNo", 3, {}, "MlSkinButton3", QStringLiteral("成功！"),
         QStringLiteral("已经成功恢复备份，要打开吗？"), QStringLiteral("确定"), true, false},
        {"someFailed", 3, {0, 2}, "MlSkinButton2", QStringLiteral("部分失败"),
         QStringLiteral("以下对话恢复备份失败：C0、C2\n其余对话已经成功恢复备份，要打开吗？"), QStringLiteral("确定"), true,
         true},
        {"allFailed", 2, {0, 1}, "MlSkinButton1", QStringLiteral("失败了!"),
         QStringLiteral("以下对话恢复备份失败：C0、C1\n失败原因已写入日志。"), QStringLiteral("知道了"), false, false},
        {"manyFailed", 13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "MlSkinButton3", QStringLiteral("部分失败"),
         QStringLiteral("以下对话恢复备份失败：C0、C1、C2、C3、C4、C5、C6、C7、C8、C9 等 12 个对话\n"
                        "其余对话已经成功恢复备份，要打开吗？"),
         QStringLiteral("确定"), true, false},
        {"stickersNotInTheBackup", 2, {}, "MlSkinButton3", QStringLiteral("成功！"),
         QStringLiteral("有 3000 个表情图片不在备份里（需联网下载），页面中以占位图显示。\n已经成功恢复备份，要打开吗？"),
         QStringLiteral("确定"), true, false, 3000},
    };
    // One backup serves every case; only the window and the job body change per case.
    const QString backup = MakeBackup();
    // The folder dialog answers `outFolder`, so the click goes past the dialog and starts the job.
    pickerAnswer = outFolder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList items;
        // Chat i is named "C" followed by its 0-based index, which is why the expected failure
        // lists read C0, C2 and so on.
        for (int i = 0; i < c.chats; ++i)
            items << Descriptor(QStringLiteral("wxid_%1").arg(i), QString::number(i), QStringLiteral("C%1").arg(i));
        TWexportForm *f = OpenForm(2, items.join(','), backup);
        // The job starts from a result in which every chat was written and then marks the chosen
        // chats failed. Each index in `c.failed` must be below `c.chats`, or `chats[i]` is out of
        // range.
        jobBody = [&c](const ChatExportRequest &r, const ChatExportProgressFn &, const std::atomic<bool> *) {
            ChatExportJobResult result = OkResult(r);
            // A nonzero count puts the placeholder sentence before the question, as in the last
            // case with 3000.
            result.stickersMissing = c.stickersMissing;
            for (int i : c.failed) {
                result.chats[i].ok = false;
                result.chats[i].error = QStringLiteral("disk full");
            }
            return result;
        };
        // `opened` collects calls across the whole loop, so it is cleared here to count only this
        // case's calls.
        opened.clear();
        BoxSeen box;
        // The driver is armed before the click so that its timer finds and answers the box the
        // click shows.
        WhenBoxOpens(&box, QLatin1String(c.button));
        f->MlSkinButton1Click();
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.okText, c.okText);
        EXPECT_EQ(box.twoButtons, c.twoButtons);
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
    }
}

// A result that lists fewer chats than were requested counts the missing ones as failed.
TEST_F(WexportFormTest, ChatsTheJobNeverReachedCountAsFailed)
{
    const QString backup = MakeBackup();
    pickerAnswer = outFolder;
    const QString list = Descriptor("wxid_a", "a", "A") + "," + Descriptor("wxid_b", "b", "B");
    TWexportForm *f = OpenForm(2, list, backup);
    jobBody = [](const ChatExportRequest &r, const ChatExportProgressFn &, const std::atomic<bool> *) {
        ChatExportJobResult result = OkResult(r);
        // `OkResult` lists chats in request order, so `removeLast` drops B and keeps A.
        result.chats.removeLast(); // the job stopped after the first chat
        return result;
    };
    BoxSeen box;
    // Cancel is pressed so that nothing is opened after the box.
    WhenBoxOpens(&box, QStringLiteral("MlSkinButton3"));
    f->MlSkinButton1Click();
    EXPECT_EQ(box.title, QStringLiteral("部分失败"));
    // Only the start is checked, since the first test already covers the question that follows the
    // list.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("以下对话恢复备份失败：B\n"))) << box.text.toStdString();
}

TEST_F(WexportFormTest, ClosingTheWindowDuringAnExportStopsTheJobAndAsksNothing)
{
    const QString backup = MakeBackup();
    pickerAnswer = outFolder;
    TWexportForm *f = OpenForm(1, Descriptor("wxid_a", "a", "A"), backup);
    bool cancelSeen = false;
    bool stayedOpen = false;
    // The job runs off the UI thread, so the close is posted to the UI thread and waited for.
    // `stayedOpen` is read there while the export is still running.
    jobBody = [&](const ChatExportRequest &r, const ChatExportProgressFn &, const std::atomic<bool> *cancel) {
        RunOnUiThreadAndWait([&] {
            form->close();
            stayedOpen = form && form->isVisible();
        });
        // `cancel` may be null. The flag is read only after the close has returned, so it shows
        // whether the close set it.
        cancelSeen = cancel && cancel->load();
        ChatExportJobResult result = OkResult(r);
        // The result passes the cancel back to the window, and the test expects no closing box
        // after it.
        result.cancelled = cancelSeen;
        return result;
    };
    BoxSeen box;
    const QPointer<QTimer> driver = WhenBoxOpens(&box, QStringLiteral("MlSkinButton3")); // only if one wrongly opens
    f->MlSkinButton1Click();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(cancelSeen);
    EXPECT_FALSE(box.shown);
    // If no box opened, the driver never fired and is still alive, so it is deleted here; the
    // `QPointer` is null if the driver has already gone.
    delete driver.data();
    EXPECT_TRUE(opened.isEmpty());
    // Once the export ended the window closes as usual.
    f->close();
    EXPECT_FALSE(f->isVisible());
}
