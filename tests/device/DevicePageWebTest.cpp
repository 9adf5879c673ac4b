// The device page on its real page (Qt WebEngine, offscreen): the states, the rows as text
// and the commands its buttons and links send.
#include "common/Branding.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/WebPageBridge.h"
#include "device/DeviceInfo.h"
#include "device/MainPageForm1.h"
#include "device/RecordingLauncher.h"
#include "device/ScriptedDevice.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
const QString U1 = QStringLiteral("00008030-001A2D8E3C38802E");

QVariant js(PageBridge *b, const QString &script)
{
    return b->RunJSWait(script);
}

// The id of the one state section shown, or "list".
QString shownState(PageBridge *b)
{
    return js(b, QStringLiteral("(Array.from(document.querySelectorAll('section.state')).find(s => !s.hidden) || "
                                "{id: document.getElementById('list').hidden ? '' : 'list'}).id"))
        .toString();
}
} // namespace

TEST(DevicePageWeb, RowsShowDeviceTextsAndTheButtonsSendTheirCommands)
{
    auto script = std::make_shared<ScriptedPhones>();
    script->daemon = DaemonState::NotRunning;
    HelperRuns runs;
    QStringList opened;
    TMainPageForm1::Services services;
    services.device = ScriptedDevice::factory(script);
    services.launcher = [&runs] { return std::make_unique<RecordingLauncher>(&runs); };
    services.openUrl = [&opened](const QUrl &url) { opened << url.toString(); };
    services.archiveRoot = [](const QString &) { return testenv::makeTempDir() + "/zvPhoneBackData"; };
    services.infoBox = [](int, const QString &, const QString &, const QString &) {};

    QWidget main;
    main.resize(1004, 540);
    auto *layout = new QVBoxLayout(&main);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new TMainPageForm1(&main, services);
    page->checkdeviceTimer->setInterval(10);
    layout->addWidget(page);
    main.show();
    PageBridge *b = page->Chromium1();
    ASSERT_TRUE(WaitUntil([&] { return b->LoadFlag() == PageBridge::FlagLoaded && shownState(b) == "noitunes"; }, 30000));

    // The solution link sends its address back as a command.
    js(b, "document.getElementById('noitunesLink').click()");
    ASSERT_TRUE(WaitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList({AppBranding().ItunesErrorUrl}));

    // The daemon comes; an untrusted phone, then trust.
    ScriptedPhone phone;
    phone.paired = false;
    phone.pairResults = {DeviceOk};
    phone.values = {{"DeviceName", "Tom"}, {"PhoneNumber", "<img src=x onerror=alert('ba<zvsp>9')>"},
                    {"SerialNumber", "\"F2L\" & 'X' \\ </div>"}, {"UniqueDeviceID", U1}};
    {
        QMutexLocker l(&script->lock);
        script->phones.insert(U1, phone);
        script->daemon = DaemonState::Ready;
    }
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "nodevice"; }));
    page->PairTimer->setInterval(300);
    script->attach(U1);
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "nopaired"; }));
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "list"; }));
    ASSERT_TRUE(WaitUntil([&] { return js(b, "document.querySelectorAll('.ui.own.message').length").toInt() == 14; }));

    const QStringList rows = js(b, "Array.from(document.querySelectorAll('.ui.own.message')).map(e => e.textContent)")
                                 .toStringList();
    EXPECT_EQ(rows[0], QStringLiteral("\u00a0SIM卡号：<img src=x onerror=alert('ba<zvsp>9')>"));
    EXPECT_EQ(rows[2], QStringLiteral("\u00a0\u00a0\u00a0\u00a0序列号：\"F2L\" & 'X' \\ </div>"));
    EXPECT_EQ(rows[5], QStringLiteral("CPU架构：无"));
    EXPECT_EQ(rows[13], "UDID:" + U1);
    EXPECT_EQ(js(b, "document.querySelectorAll('#list img').length").toInt(), 0);

    // The two buttons.
    js(b, "document.querySelectorAll('.ui.button')[1].click()"); // 开始扫描
    ASSERT_TRUE(WaitUntil([&] { return runs.runs.size() == 1; }));
    EXPECT_EQ(runs.runs[0].args.mid(0, 1), QStringList({"zvbackup"}));
    runs.runs[0].running = false;
    page->CheckProcessTimer->stop();
    HideBusy(&main, 1);
    js(b, "document.querySelectorAll('.ui.button')[0].click()"); // 数据安全
    ASSERT_TRUE(WaitUntil([&] { return runs.runs.size() == 2; }));
    EXPECT_EQ(runs.runs[1].args, QStringList({"zvencryption", "test", "-u", U1}));
    runs.runs[1].running = false;
    page->CheckProcessTimer->stop();
    HideBusy(&main, 16);

    script->detach(U1);
    ASSERT_TRUE(WaitUntil([&] { return shownState(b) == "nodevice"; }));
    delete page;
    Settle();
}
