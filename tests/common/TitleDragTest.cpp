// Frameless windows moved by their title strip, as the user drags them: the message box
// and the notice window follow the mouse from a press in the strip, and a press below the
// strip moves nothing.
#include "common/MessageBoxes.h"
#include "common/NoticeForm.h"

#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

struct DragCase {
    const char *name;
    std::function<QWidget *()> make;
};

QWidget *makeNotice()
{
    auto *f = new NoticeForm(nullptr);
    f->xpid = 1;
    f->W = 747;
    f->H = 497;
    return f;
}

} // namespace

TEST(TitleDrag, WindowFollowsAPressInItsTitleStripAndNotOneBelowIt)
{
    const DragCase cases[] = {
        {"MessageBox", [] { return new MsgBoxForm(nullptr, false); }},
        {"Notice", makeNotice},
    };
    for (const DragCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> w(c.make());
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        const QPoint start = w->pos();

        // In the title strip, clear of the close button.
        QTest::mousePress(w.get(), Qt::LeftButton, {}, QPoint(100, 8));
        QTest::mouseMove(w.get(), QPoint(150, 38));
        QTest::mouseRelease(w.get(), Qt::LeftButton, {}, QPoint(150, 38));
        EXPECT_EQ(w->pos(), start + QPoint(50, 30));

        // Below the strip: the window stays where it is.
        const QPoint moved = w->pos();
        QTest::mousePress(w.get(), Qt::LeftButton, {}, QPoint(100, 120));
        QTest::mouseMove(w.get(), QPoint(160, 170));
        QTest::mouseRelease(w.get(), Qt::LeftButton, {}, QPoint(160, 170));
        EXPECT_EQ(w->pos(), moved);
    }
}
