// The program's message boxes, driven by a timer that presses their buttons.
#include "common/MessageBoxes.h"
#include "support/BridgeWait.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

namespace {
// Runs `action` on the message box once it is open (polling the event loop).
void WhenBoxOpens(std::function<void(MsgBoxForm *)> action)
{
    // Polls every 10 ms because the show call does not return until a button closes the box. The
    // timer deletes itself after the first match, so the action runs only once.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<MsgBoxForm *>(w);
            // Only a visible box counts, so a box still being built or already hidden is skipped.
            if (box && box->isVisible()) {
                timer->stop();
                timer->deleteLater();
                action(box);
                return;
            }
        }
    });
    timer->start();
}

void Press(MsgBoxForm *box, const char *name)
{
    // Buttons are found by their object name.
    box->findChild<QPushButton *>(QLatin1String(name))->click();
}
}

TEST(MessageBoxes, ConfirmIsTrueOnlyForTheOkButton)
{
    struct Case {
        const char *name;
        std::function<void(MsgBoxForm *)> act;
        bool expected;
    };
    // Only the button named MlSkinButton2 gives true; the other button, the title-bar close and
    // Escape all give false.
    const Case cases[] = {
        { "okButton", [](MsgBoxForm *b) { Press(b, "MlSkinButton2"); }, true },
        { "cancelButton", [](MsgBoxForm *b) { Press(b, "MlSkinButton3"); }, false },
        { "titleBarClose", [](MsgBoxForm *b) { Press(b, "CloseButton"); }, false },
        { "escapeKey", [](MsgBoxForm *b) {
              QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
              QApplication::sendEvent(b, &esc);
          }, false },
    };
    // A shown owner gives the box a parent window to open over.
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxResult = c.expected ? 0 : 1;   // the opposite of what must come out
        WhenBoxOpens(c.act);
        const bool answer = ShowConfirmBox(QStringLiteral("删除"), QStringLiteral("确定删除该归档吗？"),
                                           QStringLiteral("删除"), &owner, MsgYellow, QStringLiteral("不删除"));
        EXPECT_EQ(answer, c.expected);
        // BoxResult ends as 1 after the OK button and 0 otherwise, whatever it held before.
        EXPECT_EQ(BoxResult, c.expected ? 1 : 0);
    }
}

TEST(MessageBoxes, InfoBoxReturnsWhenItsButtonIsPressed)
{
    QString caption;
    WhenBoxOpens([&](MsgBoxForm *b) {
        // This runs while the box is open. The single-button info box shows its caption on
        // MlSkinButton1 and keeps bPanel2 hidden.
        caption = b->findChild<QPushButton *>(QStringLiteral("MlSkinButton1"))->text();
        EXPECT_FALSE(b->findChild<QWidget *>(QStringLiteral("bPanel2"))->isVisible());
        Press(b, "MlSkinButton1");
    });
    ShowInfoBox(QStringLiteral("错误!"), QStringLiteral("以下为错误信息，您可以截图进行反馈："), QStringLiteral("知道了"), nullptr, MsgRed);
    EXPECT_EQ(caption, QStringLiteral("知道了"));
}

TEST(MessageBoxes, StyleSetsTitleColourButtonPictureAndCaptions)
{
    struct Case {
        int style;
        QColor title;
        const char *okPicture;
        const char *ok;
        const char *cancel;
    };
    // Windows colour values (red in the low byte) as colours.
    const Case cases[] = {
        { MsgBlue, QColor(0x5C, 0xC0, 0xDE), "bluebtn", "好", "算了" },
        { MsgRed, QColor(0xEA, 0x4B, 0x37), "redbtn", "好", "算了" },
        { MsgGreen, QColor(0x44, 0xCD, 0x6F), "grenbtn", "好", "算了" },
        { MsgYellow, QColor(0xFA, 0xC6, 0x04), "yellowbtn", "好", "算了" },
        // Unknown style: the window keeps its design and its own captions.
        { 7, QColor(0xED, 0x67, 0x58), "dbluebtn", "确定", "取消" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        MsgBoxForm box(nullptr, true);
        box.ApplyStyle(c.style, QStringLiteral("好"), QStringLiteral("算了"));
        // Each known style sets the title colour and the OK button's picture, and the given
        // captions replace both button texts. The cancel button's picture stays nomalbtn for every
        // style.
        EXPECT_EQ(box.TitleColor(), c.title);
        auto *ok = box.findChild<QPushButton *>(QStringLiteral("MlSkinButton2"));
        auto *cancel = box.findChild<QPushButton *>(QStringLiteral("MlSkinButton3"));
        EXPECT_EQ(ok->property("picture").toString(), QLatin1String(c.okPicture));
        EXPECT_EQ(cancel->property("picture").toString(), QStringLiteral("nomalbtn"));
        EXPECT_EQ(ok->text(), QString::fromUtf8(c.ok));
        EXPECT_EQ(cancel->text(), QString::fromUtf8(c.cancel));
    }
}

TEST(MessageBoxes, BoxGrowsByTheHeightOfEachFurtherLine)
{
    auto heightFor = [](const QString &text) {
        // A fresh box for each text, so no height carries over from the last one.
        MsgBoxForm box(nullptr, false);
        box.SetText(text);
        return box.height();
    };
    const int one = heightFor(QStringLiteral("操作成功"));
    const int two = heightFor(QStringLiteral("第一行\n第二行"));
    const int three = heightFor(QStringLiteral("第一行\n第二行\n第三行"));
    // One line gives the base height, and each added line adds the same step, so three minus two
    // equals two minus one.
    EXPECT_EQ(one, MsgBoxForm::BaseHeight);
    EXPECT_GT(two, one);
    EXPECT_EQ(three - two, two - one);

    MsgBoxForm wrapped(nullptr, false);
    // 200 copies of one wide character make a single line that can only grow through word
    // wrapping.
    wrapped.SetText(QString(200, QChar(0x5B57)));   // long enough to wrap at the label's width
    EXPECT_GE(wrapped.height(), three);
    // The buttons stay at the bottom.
    auto *bar = wrapped.findChild<QWidget *>(QStringLiteral("bPanel1"));
    // Qt's bottom() is height - 1 for an inclusive rectangle, so this means the bar reaches the
    // box's bottom edge.
    EXPECT_EQ(bar->geometry().bottom(), wrapped.height() - 1);
}
