/*
 * Tests the title-bar pop-ups and the about box. TipsPopupSize and TipsPopupPosition are checked
 * as pure functions, and a shown TTipsForm is checked for the panels and caption images each QR
 * mode reveals. OpenTipsForm is driven through the global TipsForm pointer, which each round waits
 * to become null after its pop-up closes. TaboutForm is built with an injected URL opener, then
 * rebuilt under a replaced branding and log sink, both of which are restored before the captured
 * log line is asserted.
 */
#include "app/AboutForm.h"
#include "app/TipsForm.h"
#include "common/Branding.h"
#include "common/Log.h"
#include "common/ServerSettings.h"
#include "support/BridgeWait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

TEST(TipsForm, ServicePopupSizeAndPartsByQrMode)
{
    // One QR mode with the size and visibility it should produce: wx covers the QR panel, its
    // separator line and the 176-pixel QR image, while the two caption flags pick which caption
    // image shows.
    struct Case {
        const char *name;
        int qrMode;
        QSize size;
        bool wx, wxCaption, gzhCaption;
    };
    // Modes below 1 give the address-only pop-up of 202x182, and any mode of 2 or more is treated
    // like 2, as mode 7 shows. A QR adds 276 pixels of height (458 - 182).
    const Case cases[] = {
        {"negative: address only", -1, {202, 182}, false, false, false},
        {"0: address only", 0, {202, 182}, false, false, false},
        {"1: QR under the contact caption", 1, {202, 458}, true, true, false},
        {"2: QR under the subscription caption", 2, {202, 458}, true, false, true},
        {"7: like 2", 7, {202, 458}, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pure size function must agree with the size the shown form takes, so the layout and
        // the helper cannot drift apart.
        EXPECT_EQ(TipsPopupSize(1, c.qrMode), c.size);
        TTipsForm form(nullptr, 1, QStringLiteral("https://work.weixin.example/kf/abc"), c.qrMode,
                       QStringLiteral("support@vexorin.example"));
        form.show();
        EXPECT_EQ(form.size(), c.size);
        // Kind 1 uses Panel1, while Panel2 holds the kind-2 menu that the menu-button test checks.
        EXPECT_TRUE(form.Panel1->isVisible());
        EXPECT_FALSE(form.Panel2->isVisible());
        EXPECT_EQ(form.emailEdit->text(), QStringLiteral("support@vexorin.example"));
        EXPECT_TRUE(form.emailEdit->isReadOnly());
        EXPECT_EQ(form.wxPanel->isVisible(), c.wx);
        EXPECT_EQ(form.MlSkinLine2->isVisible(), c.wx);
        EXPECT_EQ(form.wximg->isVisible(), c.wxCaption);
        EXPECT_EQ(form.gzhimg->isVisible(), c.gzhCaption);
        // Without a QR panel no pixmap is loaded at all, so the image is not merely hidden.
        EXPECT_EQ(form.qcodeimg1->pixmap().isNull(), !c.wx);
        if (c.wx) {
            EXPECT_EQ(form.qcodeimg1->pixmap().size(), QSize(176, 176));
        }
        form.close();
    }
    // Kind 2 is the menu pop-up, and with mode 0 it has its own smaller size.
    EXPECT_EQ(TipsPopupSize(2, 0), QSize(160, 161));
}

TEST(TipsForm, PopupOpensUnderItsButtonAndStaysOnTheScreen)
{
    struct Case {
        const char *name;
        QPoint button;
        int width, offset;
        QPoint expected;
    };
    // Expected x is the button's x minus half the pop-up width plus the offset: 900 - 101 + 25 =
    // 824 and 940 - 80 + 13 = 873. Expected y is the button's y plus 22. Near the edge, 1880 - 101
    // + 25 = 1804 would put the right side at 2006, past 1920, so x is clamped to 1920 - 202 =
    // 1718.
    const Case cases[] = {
        {"service button", {900, 100}, 202, 25, {900 - 101 + 25, 122}},
        {"menu button", {940, 100}, 160, 13, {940 - 80 + 13, 122}},
        {"near the right edge", {1880, 40}, 202, 25, {1920 - 202, 62}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TipsPopupPosition(c.button, c.width, c.offset, 1920), c.expected);
    }
}

TEST(TipsForm, MenuButtonsCloseThePopupThenAct)
{
    // A 1004-wide main window with the button at x 924 gives the pop-up a parent and an anchor
    // near the right side.
    QWidget main;
    main.resize(1004, 667);
    auto *button = new QToolButton(&main);
    button->move(924, 0);
    main.show();
    QStringList acted;
    TTipsForm::Actions actions;
    actions.about = [&] { acted << QStringLiteral("about"); };
    actions.help = [&] { acted << QStringLiteral("help"); };
    actions.bugReport = [&] { acted << QStringLiteral("bug"); };
    actions.debugInfo = [&] { acted << QStringLiteral("debug"); };
    const char *buttons[] = {"aboutbtn", "helpbtn", "bug_btn", "debugbtn"};
    for (const char *name : buttons) {
        SCOPED_TRACE(name);
        // Each round opens a fresh menu pop-up, and OpenTipsForm sets the global guarded TipsForm
        // pointer to it.
        OpenTipsForm(&main, button, 2, actions);
        ASSERT_TRUE(TipsForm);
        EXPECT_EQ(TipsForm->size(), QSize(160, 161));
        EXPECT_TRUE(TipsForm->Panel2->isVisible());
        // This local QPointer keeps watching this pop-up even after the global pointer is cleared.
        QPointer<TTipsForm> popup = TipsForm;
        popup->findChild<QPushButton *>(QLatin1String(name))->click();
        // The pop-up must already be gone or hidden right after the click.
        EXPECT_TRUE(popup.isNull() || !popup->isVisible());
        // Waiting for the global pointer to clear lets the pop-up's deletion finish before the
        // next round opens another one.
        WaitUntil([&] { return TipsForm.isNull(); }, 2000);
    }
    // Each of the four buttons ran its own action exactly once, in button order.
    EXPECT_EQ(acted, (QStringList{"about", "help", "bug", "debug"}));

    // A press on a title-bar button while a pop-up is open only closes it.
    OpenTipsForm(&main, button, 1);
    QPointer<TTipsForm> first = TipsForm;
    ASSERT_TRUE(first);
    // A second open while the first pop-up exists closes the first and opens nothing new, so
    // TipsForm ends null.
    OpenTipsForm(&main, button, 2);
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    WaitUntil([&] { return TipsForm.isNull(); }, 2000);
    EXPECT_TRUE(TipsForm.isNull());
}

TEST(AboutForm, VersionLinkAndResellerLogo)
{
    QList<QUrl> opened;
    {
        // The opener lambda records URLs instead of launching a browser.
        TaboutForm about(nullptr, [&](const QUrl &u) { opened << u; });
        // The form's height is its content height plus the title-bar height that TaboutForm
        // declares.
        EXPECT_EQ(about.size(), QSize(437, 381 + TaboutForm::kTitleHeight));
        EXPECT_EQ(about.verLabel->text(), QStringLiteral("当前版本：1.20.7303.1"));
        EXPECT_EQ(about.urlLabel->text(), QStringLiteral("官网：") + AppBranding().AppUrl);
        EXPECT_FALSE(about.logoImg->pixmap().isNull());
        // Clicking the site link opens the branding URL with ?about appended.
        about.urlLabelClick();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0].toString(), AppBranding().AppUrl + QStringLiteral("?about"));
    }
    // A reseller logo that cannot be read is logged; the built-in logo stays.
    const Branding saved = AppBranding();
    // A non-zero agent number with a logo path that cannot be read makes the form try the reseller
    // logo. The saved copy is put back afterwards so later tests see the original branding.
    Branding rebranded = saved;
    rebranded.AgentNo = 20001;
    rebranded.AboutLogo = QStringLiteral("/nonexistent/aboutlogo.png");
    SetAppBranding(rebranded);
    QStringList lines;
    // Each log line is recorded as its level number followed by its text.
    SetLogSink([&](int level, const QString &t) { lines << QString::number(level) + t; });
    {
        TaboutForm about(nullptr);
        EXPECT_FALSE(about.logoImg->pixmap().isNull());
    }
    // The sink and branding are restored before the ASSERT below, which could otherwise return
    // early and leave them replaced.
    SetLogSink(nullptr);
    SetAppBranding(saved);
    ASSERT_EQ(lines.size(), 1);
    // Exactly one level-3 line, tagged with the agent number, is expected.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("3[about][LoadLogo][agent-20001]"))) << lines[0].toStdString();
}

} // namespace
