// The chat window paging through a chat of several pages in Qt WebEngine (offscreen)
// while the order of the chat's rows is read on a worker: the paging buttons
// clicked before that read started, after it arrived, and the window closed while it
// runs. What the page shows is read from its document.

#include "messaging/chat/ChatPages.h"
#include "messaging/chat/WeChatForm.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "support/BridgeWait.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr int kLongChat = 1000; // pages of 350, 350 and 300 rows

// The messages "第first条消息" .. "第last条消息".
QStringList Numbered(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("第%1条消息").arg(i);
    return out;
}

struct Window
{
    TDM dm;
    QList<std::function<void()>> jobs; // the row-order reads the pages posted, held
    QPointer<TWeChatForm> form;
    bool recovery = false;

    void open()
    {
        const QString dir = testenv::makeTempDir();
        fixtures::BackupBuilder b(dir);
        fixtures::SampleAccountOptions o;
        o.longChatMessages = kLongChat;
        fixtures::AddSampleAccount(b, dir + QStringLiteral("/w"), o);
        const QString backpath = b.build(2);
        ASSERT_FALSE(backpath.isEmpty());
        auto pages = std::make_unique<ChatPages>(&dm, [this](std::function<void()> job) { jobs << std::move(job); });
        form = new TWeChatForm(nullptr, backpath, &dm, std::move(pages));
        form->Hooks().recoveryDelayMs = 0;
        form->Hooks().postDownload = [](const QString &) {};
        form->Hooks().recData = [this](const QString &, const QString &, int) { recovery = true; };
        form->resize(1012, 689);
        form->show();
        ASSERT_TRUE(WaitUntil([this] { return recovery; }, 60000));
    }

    // Opens the long chat as a click on its row of the friend list does: the left page
    // sends its descriptor.
    void openLongChat()
    {
        const QString command = QStringLiteral("0<Yid>wxid_long</Yid><Wid></Wid><Rname>%1</Rname><count>%2</count>"
                                               "<reccount>0</reccount><sex>1</sex>")
                                    .arg(UrlEncode(QStringLiteral("长聊天")))
                                    .arg(kLongChat);
        form->Chromium1()->RunJS(QStringLiteral("alert(%1)").arg(JsString(command)));
    }

    // The message texts of the chat page, in document order.
    QStringList shown()
    {
        return form->Chromium2()
            ->RunJSWait(QStringLiteral("Array.from(document.querySelectorAll('#chatPane .wcc-msg .wcc-text'))"
                                       ".map(e => e.textContent)"))
            .toStringList();
    }

    // Waits until the chat page shows exactly these messages.
    bool shows(const QStringList &expected)
    {
        return WaitUntil([&] { return shown() == expected; });
    }

    void click(const char *button)
    {
        auto *b = form->findChild<QPushButton *>(QString::fromLatin1(button));
        ASSERT_TRUE(b) << button;
        ASSERT_TRUE(b->isEnabled()) << button;
        b->click();
    }

    ~Window()
    {
        if (form) {
            form->close();
            WaitUntil([this] { return form.isNull(); }, 5000);
        }
    }
};

} // namespace

TEST(ChatWindowPaging, PagesShowEveryRowOnceWheneverTheRowOrderArrives)
{
    Window w;
    w.open();
    if (HasFatalFailure())
        return;

    // Next page clicked before the read of the order started: the page reads it itself.
    w.openLongChat();
    ASSERT_TRUE(w.shows(Numbered(1, 350))) << w.shown().size();
    ASSERT_EQ(w.jobs.size(), 1);
    w.click("pagenextb");
    EXPECT_TRUE(w.shows(Numbered(351, 700)));
    // The read, starting late, leaves the order in use alone.
    std::thread(w.jobs.takeFirst()).join();
    QCoreApplication::processEvents();
    w.click("pagenextb");
    EXPECT_TRUE(w.shows(Numbered(701, 1000)));
    w.click("pagefirstb");
    EXPECT_TRUE(w.shows(Numbered(1, 350)));

    // The chat opened again: its order is read on a worker and has arrived when the
    // last page is asked; then back through the pages.
    w.openLongChat();
    ASSERT_TRUE(WaitUntil([&] { return w.jobs.size() == 1; }));
    ASSERT_TRUE(w.shows(Numbered(1, 350)));
    std::thread(w.jobs.takeFirst()).join();
    QCoreApplication::processEvents();
    w.click("pagelastb");
    EXPECT_TRUE(w.shows(Numbered(701, 1000)));
    w.click("pagepreb");
    EXPECT_TRUE(w.shows(Numbered(351, 700)));
    w.click("pagepreb");
    EXPECT_TRUE(w.shows(Numbered(1, 350)));
}

TEST(ChatWindowPaging, WindowClosedWhileTheRowOrderIsReadEndsCleanly)
{
    Window w;
    w.open();
    if (HasFatalFailure())
        return;
    w.openLongChat();
    ASSERT_TRUE(WaitUntil([&] { return w.jobs.size() == 1; }));
    ASSERT_TRUE(w.shows(Numbered(1, 350)));

    std::thread reading(w.jobs.takeFirst());
    w.form->close();
    EXPECT_TRUE(WaitUntil([&] { return w.form.isNull(); }, 5000));
    reading.join();
    QCoreApplication::processEvents();

    // The database module serves the next window.
    Window again;
    again.open();
    if (HasFatalFailure())
        return;
    again.openLongChat();
    EXPECT_TRUE(again.shows(Numbered(1, 350)));
}
