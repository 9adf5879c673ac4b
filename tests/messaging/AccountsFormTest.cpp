// What the chat window and the contacts window share through their frame (AccountsForm),
// checked on both windows alike: the left panel's search edit as the user types in it.

#include "messaging/chat/WeChatForm.h"
#include "messaging/contacts/WeChatLXRForm.h"

#include "common/JsArg.h"
#include "data/TDM.h"
#include "support/AutoLoadBridge.h"
#include "support/BridgeWait.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct WindowCase
{
    const char *name;
    // A window on no source folder, with browsers that record what reaches them.
    std::function<AccountsForm *(TDM *dm)> make;
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

PageBridge *recording(QObject *parent)
{
    return new AutoLoadBridge(parent);
}

const WindowCase kWindows[] = {
    {"chat", [](TDM *dm) -> AccountsForm * { return new TWeChatForm(nullptr, {}, dm, {}, recording); }},
    {"contacts", [](TDM *dm) -> AccountsForm * { return new TWeChatLXRForm(nullptr, {}, dm, recording); }},
};

class AccountsFormWindows : public ::testing::TestWithParam<WindowCase>
{
};

// Every change of the search text is sent to the list page as a search (trimmed); the
// clear button shows only while there is text, and a click on it empties the edit and the
// search.
TEST_P(AccountsFormWindows, TheSearchClearButtonShowsOnlyWhileThereIsText)
{
    TDM dm;
    QPointer<AccountsForm> form = GetParam().make(&dm);
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->Chromium1() != nullptr; }));
    auto *left = static_cast<RecordingPageBridge *>(form->Chromium1());
    auto *edit = form->findChild<QLineEdit *>(QStringLiteral("MlSkinSearchEdit1"));
    auto *clear = form->findChild<QAction *>(QStringLiteral("MlSkinSearchEdit1Clear"));
    ASSERT_TRUE(edit && clear);
    const auto lastSearch = [left] {
        const QStringList searches = left->Scripts().filter(QStringLiteral("ser("));
        return searches.isEmpty() ? QString() : searches.last();
    };
    EXPECT_FALSE(clear->isVisible());

    QTest::keyClicks(edit, QStringLiteral(" ab"));
    EXPECT_TRUE(clear->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return lastSearch() == JsCall(QStringLiteral("ser"), QStringLiteral("ab")); }))
        << lastSearch().toStdString();

    // Deleted back to nothing: no text, no clear button, no search.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_FALSE(clear->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return lastSearch() == JsCall(QStringLiteral("ser"), QString()); }))
        << lastSearch().toStdString();

    QTest::keyClicks(edit, QStringLiteral("zhao"));
    ASSERT_TRUE(WaitUntil([&] { return lastSearch() == JsCall(QStringLiteral("ser"), QStringLiteral("zhao")); }));
    clear->trigger();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return lastSearch() == JsCall(QStringLiteral("ser"), QString()); }))
        << lastSearch().toStdString();

    form->close();
    WaitUntil([&] { return form.isNull(); }, 5000);
}

INSTANTIATE_TEST_SUITE_P(BothWindows, AccountsFormWindows, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

} // namespace
