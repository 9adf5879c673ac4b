// The chat window's own recovery: after the friend list it runs the recovery of the open
// account under the busy window, which shows its progress texts, and the friend list
// hears of the recovered conversations.

#include "messaging/recovery/RecDataFixture.h"

#include "common/BusyForm.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/RecordingPageBridge.h"
#include "data/TDM.h"
#include "messaging/recovery/RecData.h"
#include "messaging/chat/WeChatForm.h"
#include "support/AutoLoadBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

using namespace recfixture;

namespace {

struct BusyWindowGuard
{
    BusyWindowGuard() { InstallBusyWindow(); }
    ~BusyWindowGuard() { SetBusyHooks({}); }
};

} // namespace

TEST(RecDataForm, FriendListIsFollowedByTheRecoveryOfTheOpenAccount)
{
    QString error;
    const Account a = MakeAccount(2, 1, false, &error);
    ASSERT_FALSE(a.backpath.isEmpty()) << error.toStdString();

    BusyWindowGuard busy;
    TDM dm;
    QPointer<TWeChatForm> form =
        new TWeChatForm(nullptr, a.backpath, &dm, nullptr, [](QObject *parent) { return new AutoLoadBridge(parent); });
    WeChatFormHooks &h = form->Hooks();
    h.recoveryDelayMs = 0;
    h.appEnName = kAppEnName;
    QStringList downloads;
    h.postDownload = [&downloads](const QString &job) { downloads << job; };
    h.infoBox = [](const QString &, const QString &, const QString &, int) {};

    // The busy window's label, sampled while the job groups run (they wait in event loops
    // of their own, so only timers see the window meanwhile).
    QStringList labels;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&labels] {
        if (TMsgForm *f = BusyForm()) {
            const QString t = f->MlSkinLabel2->text();
            if (labels.isEmpty() || labels.last() != t)
                labels << t;
        }
    });
    sampler.start(1);

    form->resize(1012, 689);
    form->show();
    auto *left = static_cast<RecordingPageBridge *>(form->Chromium1());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && left->Scripts().filter(QStringLiteral("addUnknown(")).isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    sampler.stop();

    ASSERT_EQ(left->Scripts().filter(QStringLiteral("addUnknown(")).size(), 1);
    EXPECT_EQ(left->Scripts().filter(QStringLiteral("addlast( ") + JsString(kBob)).size(), 1);
    EXPECT_EQ(form->ChatRecPath(), a.recPath());
    EXPECT_TRUE(QFileInfo::exists(a.recPath()));
    EXPECT_FALSE(QFileInfo::exists(RecDataPartPath(a.recPath())));
    EXPECT_FALSE(downloads.filter(kBob + QStringLiteral("|1")).isEmpty());
    // The recovery used connections of its own.
    EXPECT_FALSE(dm.UniRec.connected());
    EXPECT_FALSE(dm.UniFSDB.connected());
    // The recovery's texts reached the busy window (the samples catch some of them).
    const QStringList recoveryTexts = labels.filter(QStringLiteral("删除数据，请耐心等候..."));
    EXPECT_FALSE(recoveryTexts.isEmpty()) << labels.join(QLatin1String(" ; ")).toStdString();
    for (const QString &t : recoveryTexts)
        EXPECT_TRUE(t.startsWith(QLatin1Char('(')) && t.mid(2, 3) == QLatin1String("/4)")) << t.toStdString();

    // The busy window is gone and the window closes normally afterwards.
    EXPECT_EQ(BusyForm(), nullptr);
    form->close();
    for (int i = 0; i < 300 && form; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(form.isNull());
}
