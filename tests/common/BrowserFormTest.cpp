// The browser-hosting window frame: created/page-command/destroy events, page loading,
// the two-phase close, the copy menu and the order of queued page work.
#include "common/BrowserForm.h"
#include "common/RecordingPageBridge.h"
#include "support/BridgeWait.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {
// One page command as the window received it: the number of the browser it came from (1 or 2) and
// its text. The == operator lets EXPECT_EQ compare whole lists of them.
struct Command {
    int browser;
    QString text;
    bool operator==(const Command &o) const { return browser == o.browser && text == o.text; }
};

// A window as the data windows build theirs; it reports what happened to it into
// `journal`, which outlives it.
class TestForm : public BrowserForm
{
public:
    // Puts the browser host widgets in a vertical layout. The second one is added only when
    // CEFWindowParent2 returns a widget, so a setup with one browser still builds.
    TestForm(const Setup &setup, QStringList *journal, QList<Command> *commands, BridgeFactory factory = {})
        : BrowserForm(setup, nullptr, std::move(factory))
        , m_journal(journal)
        , m_commands(commands)
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(CEFWindowParent1());
        if (CEFWindowParent2())
            layout->addWidget(CEFWindowParent2());
        resize(500, 400);
    }
    // FormCloseQuery returns this value. A test sets it to false so that a close request is
    // refused.
    bool allowClose = true;
    // Counts the BrowserLoaded calls. The tests with real pages wait for it to reach 2, one for
    // each page.
    int loaded = 0;

protected:
    // Records the event, then still calls the base handler, so the window's own handling of a
    // created browser runs as usual.
    void BrowserCreatedMsg(int browser) override
    {
        m_journal->append(QStringLiteral("created%1").arg(browser));
        BrowserForm::BrowserCreatedMsg(browser);
    }
    // Unlike the other overrides, this one does not call the base class. It only counts and
    // records.
    void BrowserLoaded(int browser, bool) override
    {
        ++loaded;
        m_journal->append(QStringLiteral("loaded%1").arg(browser));
    }
    // Every page command the window accepts ends up here, tagged with its browser, so tests can
    // compare what arrived from each page.
    void JsDialogMsg(int browser, const QString &command) override { m_commands->append({ browser, command }); }
    // The journal entry comes before the base call. The close test relies on "destroy" appearing
    // before "formclose".
    void BrowserDestroyMsg() override
    {
        m_journal->append(QStringLiteral("destroy"));
        BrowserForm::BrowserDestroyMsg();
    }
    bool FormCloseQuery() override { return allowClose; }
    void FormClose() override { m_journal->append(QStringLiteral("formclose")); }

private:
    QStringList *m_journal;
    QList<Command> *m_commands;
};

// Both browsers load the same test page. pageCmd sets the page-command number this window answers
// to, and events posted under any other number must be ignored.
BrowserForm::Setup twoPages(int pageCmd = PageCmdMsg::Notes)
{
    BrowserForm::Setup s;
    s.tag = QStringLiteral("Test");
    s.pageCmdMsg = pageCmd;
    s.browsers = 2;
    s.page1 = QStringLiteral("bridgetest.html");
    s.page2 = QStringLiteral("bridgetest.html");
    return s;
}

// A factory for recording bridges that refuse the first `refusals` creation requests. For example,
// recording(2) leads to 3 requests: two refused and one accepted.
BridgeFactory recording(int refusals = 0)
{
    return [refusals](QObject *parent) {
        auto *b = new RecordingPageBridge(parent);
        b->RefuseCreate(refusals);
        return b;
    };
}

// This static_cast is valid only for a form built with recording(). Forms built with the default
// factory must not be passed here.
RecordingPageBridge *rec(PageBridge *b)
{
    return static_cast<RecordingPageBridge *>(b);
}
}

// Pages from both browsers send commands at once. The order between the two browsers is not fixed,
// so the commands are split by browser before comparing. Within one browser, the order of sending
// must hold.
TEST(BrowserForm, TwoAlertsArriveInOrderAsPageCommandsOfTheirBrowser)
{
    QStringList journal;
    QList<Command> commands;
    auto *form = new TestForm(twoPages(PageCmdMsg::Notes), &journal, &commands);
    // The test never deletes the form, so the guard turns null only when closing deletes the
    // window itself.
    QPointer<BrowserForm> guard(form);
    form->show();
    // The CEF window parents are checked only after both pages have loaded.
    ASSERT_TRUE(WaitUntil([&] { return form->loaded == 2; }));
    EXPECT_TRUE(form->CEFWindowParent1()->isVisible());
    EXPECT_TRUE(form->CEFWindowParent2()->isVisible());

    form->Chromium1()->RunJS(QStringLiteral("sendCommands('openchat|wxid_1', '第二条')"));
    form->Chromium2()->RunJS(QStringLiteral("sendCommands('right')"));
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 3; }));
    QList<Command> fromLeft, fromRight;
    for (const Command &c : commands)
        (c.browser == 1 ? fromLeft : fromRight).append(c);
    EXPECT_EQ(fromLeft, (QList<Command> { { 1, QStringLiteral("openchat|wxid_1") }, { 1, QStringLiteral("第二条") } }));
    EXPECT_EQ(fromRight, (QList<Command> { { 2, QStringLiteral("right") } }));

    // Closing must end with the form deleting itself. Otherwise the wait below fails and the form
    // leaks.
    form->close();
    ASSERT_TRUE(WaitUntil([&] { return guard.isNull(); }));
}

TEST(BrowserForm, CloseFreesTheBrowsersFirstThenTheWindow)
{
    QStringList journal;
    QList<Command> commands;
    auto *form = new TestForm(twoPages(), &journal, &commands);
    QPointer<BrowserForm> guard(form);
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->loaded == 2; }));
    QPointer<QWidget> parent1 = form->CEFWindowParent1();

    // The first close only hides the window, sets FClosing and ignores the close while the
    // browsers are freed. The object stays alive until that finishes.
    EXPECT_FALSE(form->close());   // the first request only starts the sequence
    EXPECT_TRUE(form->FClosing());
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(guard.isNull());
    ASSERT_TRUE(WaitUntil([&] { return guard.isNull(); }));
    // The host widget of browser 1 is deleted together with the window.
    EXPECT_TRUE(parent1.isNull());
    // Takes the journal from "destroy" onward. The only entries that may follow it are
    // "formclose", so FormClose runs after the browsers are destroyed.
    const QStringList tail = journal.mid(journal.indexOf(QStringLiteral("destroy")));
    EXPECT_EQ(tail, (QStringList { QStringLiteral("destroy"), QStringLiteral("formclose") }));
}

TEST(BrowserForm, RefusedBrowserCreationIsRetriedUntilAcceptedThenThePageLoads)
{
    QStringList journal;
    QList<Command> commands;
    // Two refused requests before one is accepted. The wait below allows up to 5000 ms for the
    // retries.
    auto *form = new TestForm(twoPages(), &journal, &commands, recording(2));
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return journal.contains(QStringLiteral("created1")); }, 5000));
    // 3 is the two refused requests plus the accepted one.
    EXPECT_EQ(rec(form->Chromium1())->CreateRequests(), 3);
    // The page is loaded from TemplatePath() joined with page1 of the setup.
    EXPECT_EQ(rec(form->Chromium1())->Loads(), QStringList { TemplatePath() + QStringLiteral("bridgetest.html") });
    // The host stays hidden while its page is loading and is shown as soon as FinishLoad reports
    // the load complete.
    EXPECT_FALSE(form->CEFWindowParent1()->isVisible());   // not seen before its page is complete
    rec(form->Chromium1())->FinishLoad();
    EXPECT_TRUE(form->CEFWindowParent1()->isVisible());
    // Deleting directly skips the two-phase close, so the journal gets no "formclose" here.
    delete form;
}

TEST(BrowserForm, WindowThatRefusesToCloseStaysOpenUntilItAllows)
{
    QStringList journal;
    QList<Command> commands;
    auto *form = new TestForm(twoPages(), &journal, &commands, recording());
    QPointer<BrowserForm> guard(form);
    form->show();
    form->allowClose = false;
    // FormCloseQuery answers false, so this request must change nothing. Settle lets any queued
    // close work run before the checks.
    form->close();
    Settle();
    EXPECT_FALSE(guard.isNull());
    EXPECT_FALSE(form->FClosing());
    EXPECT_TRUE(form->isVisible());
    form->allowClose = true;
    form->close();
    ASSERT_TRUE(WaitUntil([&] { return guard.isNull(); }, 5000));
    // Exactly one "formclose" shows that the refused attempt never reached FormClose.
    EXPECT_EQ(journal.filter(QStringLiteral("formclose")).size(), 1);
}

TEST(BrowserForm, PageCommandsOfAnotherNumberAreNotTakenForThisWindows)
{
    QStringList journal;
    QList<Command> commands;
    // The window answers to CallHistory, so the event posted under Chat for browser 1 must be
    // dropped. The alert from browser 1's own bridge arrives.
    auto *form = new TestForm(twoPages(PageCmdMsg::CallHistory), &journal, &commands, recording());
    QCoreApplication::postEvent(form, new BrowserEvent(PageCmdMsg::Chat, 1, QStringLiteral("not mine")));
    rec(form->Chromium1())->PageAlert(QStringLiteral("mine"));
    Settle();
    EXPECT_EQ(commands, (QList<Command> { { 1, QStringLiteral("mine") } }));
    delete form;
}

TEST(BrowserForm, CopyMenuOffersCopyOnlyWithASelection)
{
    QStringList journal;
    QList<Command> commands;
    auto *form = new TestForm(twoPages(), &journal, &commands, recording());
    auto *left = rec(form->Chromium1());
    auto *right = rec(form->Chromium2());
    left->SetSelection(QStringLiteral("left text"));
    // Browser 1 offers no menu, even with a selection.
    EXPECT_EQ(left->BuildContextMenu(form), nullptr);    // browser 1: no menu at all
    EXPECT_EQ(right->BuildContextMenu(form), nullptr);   // nothing selected: no menu
    right->SetSelection(QStringLiteral("选中的文字"));
    // Browser 2 builds its menu only once there is a selection. Its single action copies that
    // text.
    QMenu *menu = right->BuildContextMenu(form);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("复制"));
    menu->actions().first()->trigger();
    // Triggering the action puts the selected text on the system clipboard.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("选中的文字"));
    delete form;
}

TEST(PageBridgeQueue, LoadsAndScriptsReachTheBrowserInTheOrderIssued)
{
    RecordingPageBridge b;
    QWidget host;
    // A script issued before any browser exists is held rather than dropped.
    b.RunJS(QStringLiteral("s0"));                       // before the browser exists
    ASSERT_TRUE(b.CreateBrowser(&host));
    ASSERT_TRUE(WaitUntil([&] { return b.IsCreated(); }));
    // Creating the browser sends nothing on its own. Queued scripts wait for the first page load.
    EXPECT_TRUE(b.Calls().isEmpty());                    // held for the first page
    b.LoadPage(QStringLiteral("/t/a.html"));
    b.RunJS(QStringLiteral("s1"));
    // A load issued while another is running is queued behind it, not sent at once.
    b.LoadPage(QStringLiteral("/t/b.html"));              // a second load while loading
    b.RunJS(QStringLiteral("s2"));
    EXPECT_EQ(b.Loads(), QStringList { QStringLiteral("/t/a.html") });
    EXPECT_TRUE(b.Scripts().isEmpty());
    // Finishing a.html sends the queued s0, s1 and the b.html load. Because b.html is now loading,
    // the flag stays Loading.
    b.FinishLoad();
    EXPECT_EQ(b.LoadFlag(), PageBridge::FlagLoading);
    b.FinishLoad();
    // With b.html finished, s2 has been sent and the flag is Loaded, so s3 goes straight to the
    // browser.
    b.RunJS(QStringLiteral("s3"));                       // page loaded: runs at once
    QStringList order;
    for (const auto &c : b.Calls())
        order << (c.load ? QStringLiteral("load ") : QString()) + c.text;
    // s0 was issued before any load but runs after a.html. Each script runs after the load that
    // preceded it in the queue.
    EXPECT_EQ(order, (QStringList { QStringLiteral("load /t/a.html"), QStringLiteral("s0"), QStringLiteral("s1"),
                                    QStringLiteral("load /t/b.html"), QStringLiteral("s2"), QStringLiteral("s3") }));
    EXPECT_EQ(b.LoadFlag(), PageBridge::FlagLoaded);
}

TEST(PageBridgeQueue, LoadsIssuedBeforeTheBrowserExistsRunInTurnAndQueuedWorkRunsBeforeLoadingEnded)
{
    RecordingPageBridge b;
    QWidget host;
    // Each loadingEnded signal records a snapshot of the calls so far. This shows which work was
    // sent before the signal came.
    QList<QStringList> seenAtLoadingEnded; // what had reached the browser when loadingEnded came
    QObject::connect(&b, &PageBridge::loadingEnded, &b, [&](bool) {
        QStringList order;
        for (const auto &c : b.Calls())
            order << (c.load ? QStringLiteral("load ") : QString()) + c.text;
        seenAtLoadingEnded << order;
    });
    b.RunJS(QStringLiteral("s0"));
    b.LoadPage(QStringLiteral("/t/a.html"));
    b.RunJS(QStringLiteral("s1"));
    b.LoadPage(QStringLiteral("/t/b.html"));
    b.RunJS(QStringLiteral("s2"));
    ASSERT_TRUE(b.CreateBrowser(&host));
    ASSERT_TRUE(WaitUntil([&] { return b.IsCreated(); }));
    // Of the two loads queued before creation, only the first is sent at creation. The second
    // waits in turn.
    EXPECT_EQ(b.Loads(), QStringList { QStringLiteral("/t/a.html") });
    b.FinishLoad();
    b.FinishLoad();
    // The first signal already sees s0, s1 and the b.html load, so queued work is sent before
    // loadingEnded is emitted. The second signal adds s2.
    ASSERT_EQ(seenAtLoadingEnded.size(), 2);
    EXPECT_EQ(seenAtLoadingEnded.at(0), (QStringList { QStringLiteral("load /t/a.html"), QStringLiteral("s0"),
                                                       QStringLiteral("s1"), QStringLiteral("load /t/b.html") }));
    EXPECT_EQ(seenAtLoadingEnded.at(1), seenAtLoadingEnded.at(0) + QStringList { QStringLiteral("s2") });
}

TEST(PageBridgePieces, BrokenPiecesAreDroppedAndTheCommandsAroundThemArrive)
{
    const QString m = QString::fromUtf16(PageCommandPieces::kPieceMark);
    // Builds one piece as kPieceMark, then "serial|index|count|", then the text. In the "joined"
    // case, "ab", "|c" and "d" join to "ab|cd", because everything after the third bar is text,
    // bars included.
    const auto piece = [&m](const char *serial, int index, int count, const QString &text) {
        return m + QStringLiteral("%1|%2|%3|").arg(QLatin1String(serial)).arg(index).arg(count) + text;
    };
    struct Case {
        const char *name;
        QStringList alerts;
        QStringList commands;
    } cases[] = {
        {"joined", {piece("1", 0, 3, "ab"), piece("1", 1, 3, "|c"), piece("1", 2, 3, "d")}, {"ab|cd"}},
        {"piece missing", {piece("2", 0, 3, "a"), piece("2", 2, 3, "c"), "next"}, {"next"}},
        {"command between pieces", {piece("3", 0, 2, "a"), "between", piece("3", 1, 2, "b")}, {"between"}},
        {"new command before the last ended", {piece("4", 0, 2, "a"), piece("5", 0, 1, "whole")}, {"whole"}},
        {"other serial", {piece("6", 0, 2, "a"), piece("7", 1, 2, "b"), "after"}, {"after"}},
        {"broken headers", {m + "x", m + "8|0|0|a", m + "8|2|1|a", m + "|0|1|a", "after"}, {"after"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPageBridge b;
        QStringList got;
        // The connection has no context object. It is safe here only because b and got both live
        // for one loop pass.
        QObject::connect(&b, &PageBridge::alertCommand, [&](const QString &t) { got << t; });
        for (const QString &a : c.alerts)
            b.PageAlert(a);
        EXPECT_EQ(got, c.commands);
    }
}

// A command joined from pieces may not grow past its cap (a page sending pieces for
// ever would fill the memory): one that would is dropped whole, and the next arrives.
TEST(PageBridgePieces, ACommandLongerThanTheCapIsDroppedAndTheNextArrives)
{
    using PageCommandPieces::kMaxCommandChars;
    const QString m = QString::fromUtf16(PageCommandPieces::kPieceMark);
    // One alert() of a piece: header, then `chars` characters.
    const auto piece = [&m](int index, qsizetype chars) {
        QString text = m + QStringLiteral("1|%1|2|").arg(index);
        text.resize(text.size() + chars, QLatin1Char(index == 0 ? 'a' : 'b'));
        return text;
    };
    struct Case {
        const char *name;
        qsizetype first;    // characters of the first piece
        qsizetype second;   // and of the second
        bool arrives;
    } cases[] = {
        {"two pieces one character past the cap together", kMaxCommandChars / 2, kMaxCommandChars / 2 + 1, false},
        {"two small pieces", 2, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPageBridge b;
        QStringList got;
        QObject::connect(&b, &PageBridge::alertCommand, [&](const QString &t) { got << t; });
        b.PageAlert(piece(0, c.first));
        b.PageAlert(piece(1, c.second));
        b.PageAlert(QStringLiteral("after"));
        // A dropped command leaves only "after". An accepted one arrives first, followed by
        // "after".
        ASSERT_EQ(got.size(), c.arrives ? 2 : 1);
        if (c.arrives) {
            EXPECT_EQ(got.first(), QString(c.first, QLatin1Char('a')) + QString(c.second, QLatin1Char('b')));
        }
        EXPECT_EQ(got.last(), QStringLiteral("after"));
    }
}

TEST(PageBridgeQueue, WorkerCallsKeepTheirOrderBehindTheLoad)
{
    RecordingPageBridge b;
    QWidget host;
    // The fake browser answers each script with its text in upper case, so "last" returns "LAST".
    b.SetScriptResult([](const QString &s) { return QVariant(s.toUpper()); });
    b.CreateBrowser(&host);
    b.LoadPage(QStringLiteral("/t/list.html"));
    std::atomic<bool> done { false };
    QVariant value;
    // The worker issues 20 scripts, then blocks in RunJSWait until "last" has run and returned its
    // result.
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            b.RunJS(QStringLiteral("row%1").arg(i));
        value = b.RunJSWait(QStringLiteral("last"));
        done = true;
    });
    Settle(100);
    // After 100 ms the load is still pending, so RunJSWait must not have returned yet.
    EXPECT_FALSE(done.load());                           // still loading: the worker waits
    b.FinishLoad();
    const bool finished = WaitUntil([&] { return done.load(); }, 5000);
    // The join comes before the ASSERT, so a failed assert never destroys a joinable std::thread,
    // which would call std::terminate.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(value.toString(), QStringLiteral("LAST"));
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QStringLiteral("row%1").arg(i);
    expected << QStringLiteral("last");
    // The worker's scripts reach the browser in the order they were issued, and the waited call
    // comes last.
    EXPECT_EQ(b.Scripts(), expected);
}

// Once the program ends no caller waits for a page any longer: a worker waiting for a page
// still loading returns at once, and so does a later wait on the interface thread. Run in
// a child process, since the end cannot be undone.
TEST(PageBridgeQueue, WaitsEndWhenTheProgramEnds)
{
    // The threadsafe style runs the test in a freshly started child process, which is the advised
    // style once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each exit code marks a failed step: 1 if the worker returned before EndWaits, 2 if it did
    // not return within 2000 ms after it, 3 if the later wait blocks for 2000 ms, and 4 if any
    // script reached the browser. Only 0 passes.
    EXPECT_EXIT(
        {
            RecordingPageBridge b;
            QWidget host;
            b.CreateBrowser(&host);
            b.LoadPage(QStringLiteral("/t/list.html"));   // never finishes loading
            std::atomic<bool> done { false };
            std::thread worker([&] {
                // The page never finishes loading, so only EndWaits can release this call.
                b.RunJSWait(QStringLiteral("waiting"));
                done = true;
            });
            Settle(100);
            if (done.load())
                ::_exit(1);
            PageBridge::EndWaits();
            if (!WaitUntil([&] { return done.load(); }, 2000))
                ::_exit(2);
            worker.join();
            QTimer::singleShot(2000, [] { ::_exit(3); });
            b.RunJSWait(QStringLiteral("later"));
            ::_exit(b.Scripts().isEmpty() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// Calling EmbedForm again with the same QPointer returns the existing form instead of making a new
// one. The form becomes a child of the panel, not a top-level window.
TEST(EmbedForm, CreatesOnceAndFillsThePanel)
{
    QWidget owner;
    auto *panel = new QWidget(&owner);
    owner.resize(300, 200);
    panel->setGeometry(0, 0, 300, 200);
    // Starts empty. EmbedForm fills it on the first call and reuses it on the second.
    QPointer<QWidget> form;
    QWidget *first = EmbedForm(&owner, form, panel);
    QWidget *second = EmbedForm(&owner, form, panel);
    EXPECT_EQ(first, second);
    EXPECT_EQ(form->parentWidget(), panel);
    EXPECT_FALSE(form->isWindow());
    owner.show();
    Settle();
    // Once shown and settled, the embedded form covers the whole panel.
    EXPECT_EQ(form->geometry(), panel->rect());
}
