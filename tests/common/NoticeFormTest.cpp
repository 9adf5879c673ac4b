// The notice window: reuse of the open window, the user's choice reaching its caller,
// and the archive-size job.
#include "common/Jobs.h"
#include "common/NoticeForm.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>

namespace {
// Runs `action` once the notice window is open and showing panel `panel`.
void WhenNoticeShows(int panel, std::function<void(NoticeForm *)> action)
{
    // Polls every 10 ms for the current notice window with xPanel<panel> visible, then stops and
    // runs the action once. Meanwhile the call that showed the window keeps the event loop
    // running.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, panel, action] {
        NoticeForm *f = NoticeForm::Current();
        auto *p = f ? f->findChild<QWidget *>(QStringLiteral("xPanel%1").arg(panel)) : nullptr;
        // Panel visibility is checked as well, because a reused window switches panels while it
        // stays open.
        if (f && f->isVisible() && p && p->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(f);
        }
    });
    timer->start();
}

void Press(NoticeForm *f, const char *name)
{
    f->findChild<QPushButton *>(QLatin1String(name))->click();
}

QString Label(NoticeForm *f, const char *name)
{
    return f->findChild<QLabel *>(QLatin1String(name))->text();
}

struct ProviderReset {
    // Clears the size provider when the test ends, even after a failed assertion, so later tests
    // get the default size job.
    ~ProviderReset() { SetArchiveSizeProvider({}); }
};
}

TEST(NoticeForm, ReusedWindowDeliversTheLaterChoiceToItsCaller)
{
    ProviderReset reset;
    // A fixed size result, so the expected label text is known.
    SetArchiveSizeProvider([](const QString &) { return QStringLiteral("1.50K"); });
    QWidget owner;
    owner.setGeometry(100, 100, 1004, 700);
    owner.show();

    // The start values differ from the expected ones, so a reply that never comes shows up as a
    // failure.
    NoticeChoice firstReply = NoticeChoice::Rescan, secondReply = NoticeChoice::None;
    int firstReplies = 0, secondReplies = 0;
    NoticeChoice reuseReturned = NoticeChoice::Rescan;
    QSize sizeAfterReuse;
    QPoint posAfterReuse;
    int ppid = -1;
    bool panel1Hidden = false;

    // Runs while the first call's window shows panel 1. Inside it, a second call switches that
    // same window to panel 2 and returns at once.
    WhenNoticeShows(1, [&](NoticeForm *f) {
        EXPECT_EQ(f->size(), QSize(747, 497));
        // The device page finds an archive while panel 1 is still open.
        reuseReturned = ShowNoticeEx(&owner, 2, 642, true, QStringLiteral("/home/u/zvPhoneBackData/abc123/Info.plist"),
                                     QStringLiteral("2024-01-02 03:04:05"), QString(), 336,
                                     [&](NoticeChoice c) { secondReply = c; ++secondReplies; });
        EXPECT_EQ(NoticeForm::Current(), f);   // the same window
    });
    // Fires once the reused window shows panel 2. It records the size, position and ppid, waits
    // for the size job's label, then presses btn2Panel2.
    WhenNoticeShows(2, [&](NoticeForm *f) {
        sizeAfterReuse = f->size();
        posAfterReuse = f->pos();
        // ppid still reads 1 after the switch to panel 2.
        ppid = f->ppid;
        panel1Hidden = !f->findChild<QWidget *>(QStringLiteral("xPanel1"))->isVisible();
        EXPECT_EQ(Label(f, "Label8"), QStringLiteral("上次扫描时间：2024-01-02 03:04:05"));
        // The size runs as a job, so the label changes some time after the panel shows; up to 5000
        // ms is allowed.
        WaitUntil([&] { return Label(f, "Label10") == QStringLiteral("归档大小：1.50K"); }, 5000);
        EXPECT_EQ(Label(f, "Label10"), QStringLiteral("归档大小：1.50K"));
        Press(f, "btn2Panel2");
    });
    // Does not return until the window closes, so both watchers fire inside this call.
    const NoticeChoice first = ShowNotice(&owner, 1, 747, true, 497, [&](NoticeChoice c) { firstReply = c; ++firstReplies; });
    Settle();

    EXPECT_EQ(reuseReturned, NoticeChoice::None);       // the reusing call returns at once
    EXPECT_EQ(first, NoticeChoice::None);               // the choice was not the first caller's
    EXPECT_EQ(firstReplies, 1);
    EXPECT_EQ(firstReply, NoticeChoice::None);
    EXPECT_EQ(secondReplies, 1);
    EXPECT_EQ(secondReply, NoticeChoice::ReadArchive);  // "直接读取" reaches the later caller
    EXPECT_EQ(sizeAfterReuse, QSize(642, 336));
    EXPECT_EQ(ppid, 1);
    EXPECT_TRUE(panel1Hidden);
    // Centred again on the owner.
    const QRect og = owner.frameGeometry();
    // With an owner frame 1004 wide, for example, x is left + (1004 - 642) / 2 = left + 181.
    EXPECT_EQ(posAfterReuse.x(), og.left() + (og.width() - 642) / 2);
    EXPECT_EQ(posAfterReuse.y(), og.top() + (og.height() - 336) / 2);
    // Once the window is closed no window is current, so the next call opens a new one.
    EXPECT_EQ(NoticeForm::Current(), nullptr);
}

TEST(NoticeForm, ChoiceOnANewWindowIsReturnedToTheCaller)
{
    ProviderReset reset;
    SetArchiveSizeProvider([](const QString &) { return QStringLiteral("3.00G"); });
    struct Case {
        const char *button;
        NoticeChoice expected;
    };
    // The two panel buttons and the window's own close button, which gives None.
    const Case cases[] = {
        { "btn1Panel2", NoticeChoice::Rescan },
        { "btn2Panel2", NoticeChoice::ReadArchive },
        { "sysClose", NoticeChoice::None },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        WhenNoticeShows(2, [&](NoticeForm *f) { Press(f, c.button); });
        NoticeChoice replied = NoticeChoice::Rescan;
        const NoticeChoice got = ShowNoticeEx(nullptr, 2, 642, true, QStringLiteral("/data/archive/Info.plist"),
                                              QStringLiteral("2024-05-06 07:08:09"), QString(), 336,
                                              [&](NoticeChoice ch) { replied = ch; });
        Settle(20);
        // On a new window the returned value and the reply callback carry the same choice.
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(replied, c.expected);
    }
}

TEST(NoticeForm, ShortArchiveFolderLeavesTheSizeLabelCalculating)
{
    ProviderReset reset;
    std::atomic<int> calls { 0 };
    // Counts calls so the test can show the provider is never reached.
    SetArchiveSizeProvider([&](const QString &) { ++calls; return QStringLiteral("9K"); });
    QString label;
    WhenNoticeShows(2, [&](NoticeForm *f) {
        Settle(100);
        label = Label(f, "Label10");
        f->close();
    });
    // The folder of /ab/Info.plist is too short for the size job, so the job never starts. The
    // label keeps its calculating text even after 100 ms.
    ShowNoticeEx(nullptr, 2, 642, true, QStringLiteral("/ab/Info.plist"), QStringLiteral("t"), QString(), 336);
    EXPECT_EQ(label, QStringLiteral("归档大小：计算中..."));
    EXPECT_EQ(calls.load(), 0);
}

TEST(NoticeForm, SizeResultArrivingAfterItsWindowClosedIsDropped)
{
    ProviderReset reset;
    QSemaphore release;
    std::atomic<bool> slowStarted { false };
    // For folders containing "slow" the provider blocks on the semaphore, so that job outlives its
    // window; other folders get an answer at once.
    SetArchiveSizeProvider([&](const QString &folder) {
        if (folder.contains(QStringLiteral("slow"))) {
            slowStarted = true;
            release.acquire();
            return QStringLiteral("OLD");
        }
        return QStringLiteral("NEW");
    });
    // First window: its size job is still running when the window closes.
    WhenNoticeShows(2, [&](NoticeForm *f) {
        // Closing only after the slow job has started makes sure its result arrives after the
        // window is gone.
        WaitUntil([&] { return slowStarted.load(); }, 5000);
        f->close();
    });
    ShowNoticeEx(nullptr, 2, 642, true, QStringLiteral("/data/slow/Info.plist"), QStringLiteral("t"), QString(), 336);

    // Second window: its own job finishes, then the first one's late result comes in.
    QString label;
    WhenNoticeShows(2, [&](NoticeForm *f) {
        WaitUntil([&] { return Label(f, "Label10") == QStringLiteral("归档大小：NEW"); }, 5000);
        // Lets the first job finish, then waits for the worker pool and the event loop, giving its
        // OLD result every chance to reach a label.
        release.release();
        WorkerPool()->waitForDone(5000);
        Settle(100);
        label = Label(f, "Label10");
        f->close();
    });
    ShowNoticeEx(nullptr, 2, 642, true, QStringLiteral("/data/fast/Info.plist"), QStringLiteral("t"), QString(), 336);
    // The label keeps NEW: the late OLD result belongs to a closed window and is dropped.
    EXPECT_EQ(label, QStringLiteral("归档大小：NEW"));
}

TEST(NoticeForm, DefaultSizeAddsUpEveryFileBelowTheArchiveFolder)
{
    const QString dir = testenv::makeTempDir() + QStringLiteral("/archive1/");
    // A subfolder with a hidden folder below it, so the total shows that the default job descends
    // into subfolders and counts hidden ones.
    QDir().mkpath(dir + QStringLiteral("sub/.hidden"));
    auto write = [](const QString &path, int bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    };
    // Three files of 512 bytes make 1536 bytes, and 1536 / 1024 gives 1.50K.
    write(dir + QStringLiteral("Info.plist"), 512);
    write(dir + QStringLiteral("sub/a.bin"), 512);
    write(dir + QStringLiteral("sub/.hidden/b.bin"), 512);
    QString label;
    WhenNoticeShows(2, [&](NoticeForm *f) {
        // Waits until the default job replaces the calculating text.
        WaitUntil([&] { return Label(f, "Label10") != QStringLiteral("归档大小：计算中..."); }, 5000);
        label = Label(f, "Label10");
        f->close();
    });
    ShowNoticeEx(nullptr, 2, 642, true, dir + QStringLiteral("Info.plist"), QStringLiteral("t"), QString(), 336);
    EXPECT_EQ(label, QStringLiteral("归档大小：1.50K"));
}
