// The module picker: buttons by module switch, what each button shows, stretching, and
// the close cascade over its data windows (with stand-in data windows that close the way
// the real ones do: hide, finish a step later, count themselves out, post a close back).
#include "app/IndexMainForm.h"
#include "app/Modules.h"
#include "common/AppState.h"
#include "common/BrowserForm.h"
#include "common/RecordingPageBridge.h"
#include "common/ModulePicker.h"
#include "common/ServerSettings.h"
#include "common/System.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Title the main window has before the picker opens; the tests expect it back once the picker has
// closed.
const QString kAppName = QStringLiteral("岚栖数据恢复专家-苹果专版");

// A data window as the picker sees one: the first close request hides it and finishes a
// moment later (as a browser closes), the second frees it and asks the picker to close.
class FakeDataWindow : public QWidget
{
public:
    // WA_DeleteOnClose makes the accepted second close free the window, which the tests observe
    // through their QPointers turning null.
    explicit FakeDataWindow(QWidget *owner, bool refuse = false)
        : QWidget(owner)
        , m_refuse(refuse)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        auto *search = new QWidget(this);
        search->setObjectName(QStringLiteral("SerPanel"));
    }
    // When true, every close request is ignored while the window stays visible; one test clears it
    // later to let the close go through.
    bool m_refuse;

protected:
    // A first request is ignored: the window hides and retries 5 ms later with m_canClose set, and
    // that retry calls ClosePickerAfterDataWindow and accepts, so the window deletes itself.
    // Requests arriving while m_closing is set are ignored, so only one retry is queued. The timer
    // has this as its context, so the retry never runs on a window already destroyed.
    void closeEvent(QCloseEvent *e) override
    {
        if (m_canClose) {
            ClosePickerAfterDataWindow();
            e->accept();
            return;
        }
        e->ignore();
        if (m_refuse || m_closing)
            return;
        m_closing = true;
        hide();
        QTimer::singleShot(5, this, [this] {
            m_canClose = true;
            close();
        });
    }

private:
    bool m_closing = false;
    bool m_canClose = false;
};

// Counts and keeps every data window its factories build; the QPointer entries turn null when a
// window is deleted, which is how the tests see that closing finished.
struct Factories {
    int created = 0;
    QList<QPointer<FakeDataWindow>> windows;
    bool refuse = false;

    // Builds one factory per window name. Each factory reads refuse when it runs, not when the
    // table is built, so setting refuse before the picker opens a window is enough.
    DataWindowFactories table(const QStringList &names)
    {
        DataWindowFactories t;
        for (const QString &name : names) {
            t.insert(name, [this, name](QWidget *owner) -> QWidget * {
                ++created;
                auto *w = new FakeDataWindow(owner, refuse);
                w->setObjectName(name);
                windows.append(w);
                return w;
            });
        }
        return t;
    }
};

class IndexMainFormTest : public ::testing::Test
{
protected:
    // Picker state lives in globals (backpath, DataFormCc, IndexMainForm, server settings), so
    // each test resets them before opening a picker.
    void SetUp() override
    {
        main.setWindowTitle(kAppName);
        main.resize(1004, 667);
        main.show();
        backpath.clear();
        DataFormCc = 0;
        SetServerSettings(DefaultServerSettings(QStringLiteral("https://www.vexorin.example/")));
    }
    void TearDown() override
    {
        // Frees a picker that a failed test left open; deleting a null pointer does nothing.
        delete IndexMainForm.data();
        backpath.clear();
        DataFormCc = 0;
    }

    // Opens the picker on a folder and runs script inside its modal loop; returns after the
    // picker closed. A picker still open after 10 s is freed and the test fails.
    void runPicker(DataWindowFactories factories, const std::function<void(TIndexMainForm *)> &script)
    {
        // The script is posted with a zero timer because OpenIndexMainForm blocks in the picker's
        // modal loop; ran shows that the posted call actually ran there.
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            script(qobject_cast<TIndexMainForm *>(IndexMainForm.data()));
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            ADD_FAILURE() << "the picker did not close";
            // Deleting the picker ends its modal wait, so a stuck test fails instead of hanging.
            delete IndexMainForm.data();
        });
        guard.start(10000);
        OpenIndexMainForm(&main, QStringLiteral("/backups/abc/"), std::move(factories));
        EXPECT_TRUE(ran);
    }

    QWidget main;
};

// Processes events in slices of at most 10 ms until done() holds or ms have passed. It does not
// report which happened, so callers check their own condition afterwards.
void waitUntil(const std::function<bool()> &done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// Character i of the switch sets button i: '6' enabled, '1' disabled but shown, '0' hidden, and
// any other character keeps the default. Tracing "x1 9-6": 'x' keeps E, '1' gives D, ' ' keeps H,
// '9' keeps E, '-' keeps E and '6' gives E. Only ten characters are read.
TEST(ModuleSwitch, ButtonStatesByDigit)
{
    using S = ModuleButtonState;
    const S E = S::Enabled, D = S::Disabled, H = S::Hidden;
    struct Case {
        const char *name;
        QString text;
        std::array<S, kModuleCount> states;
    };
    const Case cases[] = {
        {"none: the six modules with windows", QString(), {E, E, H, E, E, E, E, H, H, H}},
        {"6016: contacts hidden, attachments shown disabled", QStringLiteral("6016"), {E, H, D, E, E, E, E, H, H, H}},
        {"all six", QStringLiteral("6666666666"), {E, E, E, E, E, E, E, E, E, E}},
        {"all zero", QStringLiteral("0000000000"), {H, H, H, H, H, H, H, H, H, H}},
        {"other characters keep defaults", QStringLiteral("x1 9-6"), {E, D, H, E, E, E, E, H, H, H}},
        {"digits past ten are ignored", QStringLiteral("11111111116"), {D, D, D, D, D, D, D, D, D, D}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModuleButtonStates(c.text), c.states);
    }
}

// Tags 2 and 7 give no action whatever notesSearch says, tag 6 changes only its panel colour with
// notesSearch, and tags 3, 8 and 9 share SMSForm. The last check shows that ModuleDefs is indexed
// by tag.
TEST(ModuleSwitch, ClickActionsByTag)
{
    struct Case {
        int tag;
        bool notesSearch;
        const char *title;   // nullptr: nothing happens
        int color;
        const char *window;
    };
    const Case cases[] = {
        {0, false, "微信", 16119285, "WeChatForm"},       {1, false, "微信通讯录", 16119285, "WeChatLXRForm"},
        {2, false, nullptr, 0, nullptr},                   {3, false, "短信", 16119285, "SMSForm"},
        {4, false, "通讯录", 16119285, "phoneAddrForm"},   {5, false, "通话记录", 16119285, "CallHisForm"},
        {6, false, "备忘录", 15661050, "cMemoForm"},       {6, true, "备忘录", 14871792, "cMemoForm"},
        {7, true, nullptr, 0, nullptr},                    {8, false, "QQ", 16119285, "SMSForm"},
        {9, false, "陌陌", 16119285, "SMSForm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const auto action = ModuleClickAction(c.tag, c.notesSearch);
        ASSERT_EQ(action.has_value(), c.title != nullptr);
        if (!action)
            continue;
        EXPECT_EQ(action->title, QString::fromUtf8(c.title));
        EXPECT_EQ(action->sysPanelColor, c.color);
        EXPECT_EQ(action->window, QString::fromUtf8(c.window));
        EXPECT_EQ(ModuleDefs()[c.tag].tag, c.tag);
    }
}

TEST_F(IndexMainFormTest, ButtonsFollowTheServerModuleSwitch)
{
    ServerSettings s = CurrentServerSettings();
    s.ModuleSwitch = QStringLiteral("6016");
    SetServerSettings(s);
    // An empty factory table is enough here, because only the buttons are inspected and no module
    // is opened.
    runPicker({}, [](TIndexMainForm *picker) {
        ASSERT_TRUE(picker);
        auto shown = [&](int tag) { return picker->moduleButton(tag)->isVisibleTo(picker); };
        EXPECT_TRUE(shown(0) && picker->moduleButton(0)->isEnabled());
        // Button 1 is hidden by the '0' and button 2 is shown but disabled by the '1'; buttons 7
        // and 9 keep their hidden default because the switch has only four digits.
        EXPECT_FALSE(shown(1));
        EXPECT_TRUE(shown(2));
        EXPECT_FALSE(picker->moduleButton(2)->isEnabled());
        EXPECT_TRUE(shown(3) && picker->moduleButton(3)->isEnabled());
        EXPECT_FALSE(shown(7));
        EXPECT_FALSE(shown(9));
        // Hidden buttons take no room: the SMS button sits right below the attachments one.
        EXPECT_EQ(picker->moduleButton(3)->y(), picker->moduleButton(2)->y() + TIndexMainForm::kButtonHeight);
        picker->close();
    });
}

TEST_F(IndexMainFormTest, SmsQqAndMomoShareOneWindowUnderTheirOwnTitles)
{
    Factories f;
    runPicker(f.table({QStringLiteral("SMSForm")}), [&](TIndexMainForm *picker) {
        ASSERT_TRUE(picker);
        // While open, the picker puts its prompt in the main window's title and publishes the
        // folder in backpath.
        EXPECT_EQ(main.windowTitle(), QStringLiteral("请选择模块"));
        EXPECT_EQ(backpath, QStringLiteral("/backups/abc/"));
        picker->ShowModule(8);
        EXPECT_EQ(main.windowTitle(), QStringLiteral("QQ"));
        picker->ShowModule(9);
        EXPECT_EQ(main.windowTitle(), QStringLiteral("陌陌"));
        picker->ShowModule(3);
        EXPECT_EQ(main.windowTitle(), QStringLiteral("短信"));
        // Attachments and photos do nothing, a module without a window shows nothing.
        picker->ShowModule(2);
        picker->ShowModule(7);
        picker->ShowModule(0);
        EXPECT_EQ(main.windowTitle(), QStringLiteral("短信"));
        // One window serves tags 3, 8 and 9: the factory ran once, and later clicks only show that
        // window again under a new title.
        EXPECT_EQ(f.created, 1);
        QWidget *sms = picker->dataWindow(QStringLiteral("SMSForm"));
        ASSERT_TRUE(sms);
        // Data windows are children of MainPanel and are sized to fill it.
        EXPECT_EQ(sms->parentWidget(), picker->MainPanel);
        EXPECT_TRUE(sms->isVisible());
        EXPECT_EQ(sms->size(), picker->MainPanel->size());
        picker->close();
    });
    EXPECT_EQ(main.windowTitle(), kAppName);
}

TEST_F(IndexMainFormTest, ClosingClosesEveryDataWindowFirstThenClearsTheSourceFolder)
{
    Factories f;
    int countWhenLastWindowWent = -1;
    QString backpathWhenLastWindowWent;
    runPicker(f.table({QStringLiteral("WeChatForm"), QStringLiteral("SMSForm"), QStringLiteral("CallHisForm")}),
              [&](TIndexMainForm *picker) {
                  ASSERT_TRUE(picker);
                  picker->ShowModule(0);
                  picker->ShowModule(3);
                  picker->ShowModule(5);
                  EXPECT_EQ(DataFormCc, 3);
                  EXPECT_EQ(main.windowTitle(), QStringLiteral("通话记录"));
                  for (const auto &w : f.windows) {
                      // Each destruction records the count and the folder at that moment;
                      // whichever runs last leaves the values checked after the picker returns.
                      QObject::connect(w, &QObject::destroyed, [&] {
                          countWhenLastWindowWent = DataFormCc;
                          backpathWhenLastWindowWent = backpath;
                      });
                  }
                  // runPicker returns only once the picker is gone, so the checks after it see the
                  // end state of this cascade.
                  picker->closebtnClick();
                  // The picker hides at once while its windows close.
                  EXPECT_FALSE(picker->isVisible());
              });
    EXPECT_EQ(f.created, 3);
    for (const auto &w : f.windows)
        EXPECT_TRUE(w.isNull());
    // The count had reached 0 by the time the last window was destroyed.
    EXPECT_EQ(countWhenLastWindowWent, 0);
    EXPECT_EQ(backpathWhenLastWindowWent, QStringLiteral("/backups/abc/"));   // cleared only after
    EXPECT_EQ(DataFormCc, 0);
    EXPECT_TRUE(backpath.isEmpty());
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_EQ(main.windowTitle(), kAppName);
    // Nothing modal is left behind: the main window takes input again.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(IndexMainFormTest, ClosingOneDataWindowClosesThePickerAndTheOthers)
{
    Factories f;
    runPicker(f.table({QStringLiteral("WeChatForm"), QStringLiteral("phoneAddrForm")}), [&](TIndexMainForm *picker) {
        picker->ShowModule(0);
        picker->ShowModule(4);
        // Closing one data window reaches ClosePickerAfterDataWindow, which closes the picker and
        // takes the other window with it.
        f.windows.first()->close();
    });
    EXPECT_TRUE(f.windows[0].isNull());
    EXPECT_TRUE(f.windows[1].isNull());
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(IndexMainFormTest, DataWindowThatStaysOpenBringsThePickerBackInsteadOfLeavingItHidden)
{
    Factories f;
    f.refuse = true;
    runPicker(f.table({QStringLiteral("SMSForm")}), [&](TIndexMainForm *picker) {
        // Shortens how long the picker waits for its windows, so waitUntil below, which gives up
        // after 3 s, sees the picker come back.
        picker->setCloseWait(50);
        picker->ShowModule(3);
        picker->close();
        EXPECT_FALSE(picker->isVisible());
        waitUntil([&] { return picker->isVisible(); });
        // Shown and modal again, still on its module: the user can see and retry.
        EXPECT_TRUE(picker->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), picker);
        EXPECT_EQ(main.windowTitle(), QStringLiteral("短信"));
        EXPECT_EQ(backpath, QStringLiteral("/backups/abc/"));
        // Once the window lets itself close, closing the picker works.
        f.windows.first()->m_refuse = false;
        picker->close();
    });
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(f.windows.first().isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(IndexMainFormTest, CountedWindowsThatNoLongerExistDoNotHoldTheCloseUp)
{
    runPicker({}, [&](TIndexMainForm *picker) {
        // A count with no windows behind it: the close still completes and sets the count back to
        // 0.
        DataFormCc = 2;
        picker->close();
    });
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_EQ(DataFormCc, 0);
    EXPECT_TRUE(backpath.isEmpty());
}

TEST_F(IndexMainFormTest, SecondOpenWhileOpenKeepsTheFirstPickerAndItsFolder)
{
    runPicker({}, [&](TIndexMainForm *picker) {
        OpenModulePicker(QStringLiteral("/other"));   // no opener installed: logged only
        // With a picker already open, this call returns at once without opening a second picker or
        // changing the folder.
        OpenIndexMainForm(&main, QStringLiteral("/other/"));
        EXPECT_EQ(IndexMainForm.data(), picker);
        EXPECT_EQ(backpath, QStringLiteral("/backups/abc/"));
        picker->close();
    });
}

TEST_F(IndexMainFormTest, StretchFillsTheWorkAreaHeightAndRestoresKeepingTheWidth)
{
    runPicker({}, [&](TIndexMainForm *picker) {
        picker->move(100, 40);
        const QRect before = picker->geometry();
        // Stretching keeps x and width and extends the bottom to the work area; QRect::bottom() is
        // inclusive, hence the + 1.
        picker->maxbtnClick();
        EXPECT_TRUE(picker->stretched());
        EXPECT_TRUE(IsModulePickerStretched());
        EXPECT_EQ(picker->geometry().bottom() + 1, GetWorkAreaBottom());
        EXPECT_EQ(picker->width(), before.width());
        EXPECT_EQ(picker->x(), before.x());
        auto *maxbtn = picker->findChild<QToolButton *>(QStringLiteral("maxbtn"));
        EXPECT_EQ(maxbtn->property("picture").toString(), QStringLiteral("restore_s"));
        picker->maxbtnClick();
        EXPECT_FALSE(picker->stretched());
        // The second click restores the exact geometry saved before stretching.
        EXPECT_EQ(picker->geometry(), before);
        EXPECT_EQ(maxbtn->property("picture").toString(), QStringLiteral("max_s"));
        // The system buttons sit in the top right corner.
        EXPECT_EQ(picker->syspanel->geometry(), QRect(picker->width() - 103, 1, 102, 26));
        picker->close();
    });
}

TEST_F(IndexMainFormTest, BrowserWindowsCloseThroughTheirOwnSequenceBeforeThePicker)
{
    // Browser-hosting data windows that post nothing back themselves: the picker goes on
    // when they are gone.
    QList<QPointer<QWidget>> windows;
    DataWindowFactories factories;
    for (const QString &name : {QStringLiteral("CallHisForm"), QStringLiteral("cMemoForm")}) {
        factories.insert(name, [&windows](QWidget *owner) -> QWidget * {
            BrowserForm::Setup setup;
            setup.tag = QStringLiteral("Test");
            // Each window builds its page bridge through this factory, which returns a
            // RecordingPageBridge parented to the window.
            auto *w = new BrowserForm(setup, owner, [](QObject *parent) { return new RecordingPageBridge(parent); });
            windows.append(w);
            return w;
        });
    }
    runPicker(factories, [&](TIndexMainForm *picker) {
        picker->ShowModule(5);
        picker->ShowModule(6);
        // Both BrowserForm windows counted themselves in, so the close has to wait for two
        // count-outs.
        EXPECT_EQ(DataFormCc, 2);
        picker->close();
    });
    ASSERT_EQ(windows.size(), 2);
    EXPECT_TRUE(windows[0].isNull());
    EXPECT_TRUE(windows[1].isNull());
    EXPECT_EQ(DataFormCc, 0);
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(IndexMainFormOwner, FreedWithItsOwnerWhileOpenLeavesNoSourceFolderBehind)
{
    auto *main = new QWidget;
    main->show();
    Factories f;
    // Runs inside the modal loop of OpenIndexMainForm below, which returns once the picker dies
    // with main.
    QTimer::singleShot(0, [&] {
        auto *picker = qobject_cast<TIndexMainForm *>(IndexMainForm.data());
        ASSERT_TRUE(picker);
        picker->ShowModule(3);
        delete main;   // the picker goes with its owner, its modal wait ends
    });
    OpenIndexMainForm(main, QStringLiteral("/backups/abc/"), f.table({QStringLiteral("SMSForm")}));
    // Destruction through the owner leaves the same end state as a normal close: no picker, no
    // window, no folder and a count of 0.
    EXPECT_TRUE(IndexMainForm.isNull());
    EXPECT_TRUE(f.windows.first().isNull());
    EXPECT_TRUE(backpath.isEmpty());
    EXPECT_EQ(DataFormCc, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
