// Exports without a network: thousands of stickers whose only copy is on a host that
// cannot be reached neither freeze the interface nor hold up the jobs after them.
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/WebFetch.h"
#include "messaging/export/ChatExportFixture.h"
#include "support/BridgeWait.h"
#include "support/Unresponsive.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace exportfixture;

namespace {

constexpr int kStickers = 3000;

// A backup whose chat "wxid_stickers" holds kStickers stickers, each only on `host`,
// and whose chat "wxid_text" holds a few texts.
QString StickerBackup(const UnreachableHost &host)
{
    using namespace fixtures;
    QList<ChatMessageRow> stickers;
    for (int i = 1; i <= kStickers; ++i) {
        const QString key = md5(QString::number(i));
        stickers << ChatMessageRow {i, 0, kT0 + i,
                                    QStringLiteral("<msg><emoji md5=\"%1\" cdnurl=\"%2\"/></msg>")
                                        .arg(key, host.url(QStringLiteral("/e/") + key)),
                                    0, 0, 47, 1};
    }
    QList<ChatMessageRow> texts;
    for (int i = 1; i <= 20; ++i)
        texts << ChatMessageRow {i, 0, kT0 + i, QStringLiteral("t%1.").arg(i), 0, 0, 1, i % 2};
    MmDbBuilder mm;
    mm.addChat(QStringLiteral("wxid_stickers"), stickers);
    mm.addChat(QStringLiteral("wxid_text"), texts);
    const QString mmPath = testenv::makeTempDir() + QStringLiteral("/MM.sqlite");
    mm.write(mmPath);
    BackupBuilder backup(testenv::makeTempDir());
    backup.addFileFromPath(fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/MM.sqlite").arg(kAcc), mmPath);
    return backup.build(2);
}

ChatExportRequest Request(const QString &backpath, const QString &descriptor, int format)
{
    ChatExportRequest r;
    r.options.format = format;
    r.options.backpath = backpath;
    r.options.manifestMode = 2;
    r.options.accountId = kAcc;
    r.options.appName = QStringLiteral("测试程序");
    r.options.appUrl = QStringLiteral("https://app.example/");
    // No downloader given: the program's own (blocking jobs running XDFiles).
    r.descriptors = {descriptor};
    r.folder = testenv::makeTempDir();
    r.stamp = QStringLiteral("20240102030405678");
    return r;
}

// Runs the export as the export window does: a job group waited for on this thread.
ChatExportJobResult RunAsGroup(const ChatExportRequest &request, qint64 *ms)
{
    ChatExportJobResult result;
    QElapsedTimer clock;
    clock.start();
    JobGroup group;
    group.onWorker([&](const QString &) { result = RunChatExport(request); });
    group.run();
    *ms = clock.elapsed();
    return result;
}

} // namespace

TEST(ChatExportOffline, StickersFromAnUnreachableHostNeitherFreezeTheWindowNorHoldUpLaterJobs)
{
    UnreachableHost host;
    ASSERT_TRUE(host.ok());
    DownloadPolicy policy;
    policy.connectMs = 500;  // each try at the host costs this long
    SetDownloadPolicy(policy);
    const QString backpath = StickerBackup(host);
    SetLogSink([](int, const QString &) {});  // a line per spared download at debug level
    FrameMeter frames;

    qint64 stickerMs = 0;
    const ChatExportJobResult html =
        RunAsGroup(Request(backpath, Descriptor(QStringLiteral("wxid_stickers"), QStringLiteral("表情"), kStickers), 0),
                   &stickerMs);
    ASSERT_TRUE(html.ok());
    EXPECT_EQ(html.stickersMissing, kStickers);

    // A small workbook export right after it does not wait behind the downloads.
    qint64 workbookMs = 0;
    const ChatExportJobResult xlsx =
        RunAsGroup(Request(backpath, Descriptor(QStringLiteral("wxid_text"), QStringLiteral("文字"), 20), 1), &workbookMs);
    ASSERT_TRUE(xlsx.ok());
    EXPECT_LT(workbookMs, 5000);

    // Every download is over soon: one time-out, then the host is left alone.
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(WaitUntil([] { return BlockingPool()->waitForDone(0); }, 30000));
    const qint64 drainMs = clock.elapsed();
    EXPECT_LT(drainMs, 10000);

    std::printf("sticker export %lld ms, workbook %lld ms, downloads over %lld ms later; frames: median %lld ms, "
                "longest %lld ms (%d frames), longest paint %lld ms\n",
                static_cast<long long>(stickerMs), static_cast<long long>(workbookMs), static_cast<long long>(drainMs),
                static_cast<long long>(frames.medianGapMs()), static_cast<long long>(frames.longestGapMs()),
                frames.ticks(), static_cast<long long>(frames.longestPaintMs()));
    // On an idle machine the median is one frame and the longest gap a few; the bounds
    // leave room for a machine loaded many times over, far below a frozen window.
    EXPECT_LE(frames.medianGapMs(), 100);
    EXPECT_LT(frames.longestPaintMs(), 1000) << "a paint waited for the downloads";
    EXPECT_LT(frames.longestGapMs(), 2000) << "the window stopped answering while the downloads ran";
    SetLogSink(nullptr);
    SetDownloadPolicy(DownloadPolicy {});
}
