// The contacts window's logic over recording browsers: account loading, the list sent to
// the left page, the page commands of both pages as tables, the account switch, and the
// right page's calls while its browser is still being created. Also the account picker.

#include "messaging/contacts/WeChatLXRForm.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/HostileFiles.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/contacts/AccountPicker.h"
#include "messaging/contacts/ContactsFixture.h"
#include "support/AutoLoadBridge.h"
#include "support/BridgeWait.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct Recorded
{
    QStringList calls; // "hook:args"
    QStringList boxes; // "title/text/style"
};

struct Window
{
    TDM dm;
    Recorded rec;
    // A QPointer, so it turns null once the closed form is deleted; the destructor waits on
    // exactly that.
    QPointer<TWeChatLXRForm> form;
    contactstest::Backup backup;
    QString folder;          // what the export folder dialog answers
    // Value handed to RefuseCreate on the second bridge the factory makes, which the
    // delayed-browser test treats as the right page's; 0 leaves that bridge alone.
    int refuseRightBrowser = 0;

    // Both casts assume the form's browsers are the bridges made by the factory in open(), so they
    // are only valid after open() has run.
    RecordingPageBridge *left() const { return static_cast<RecordingPageBridge *>(form->Chromium1()); }
    RecordingPageBridge *right() const { return static_cast<RecordingPageBridge *>(form->Chromium2()); }

    // plant: changes the backup before the window opens it.
    void open(bool twoAccounts = false, const std::function<void(const contactstest::Backup &)> &plant = {})
    {
        // The fixture backup holds one account, or two when twoAccounts is set; a non-empty error
        // stops the test before a form is built on a broken backup.
        backup = contactstest::MakeBackup(2, {}, twoAccounts);
        ASSERT_TRUE(backup.error.isEmpty());
        // plant runs after the backup exists but before the form is constructed, so the form reads
        // the changed files from the start.
        if (plant)
            plant(backup);
        // refuse is copied into the factory, so changing refuseRightBrowser after open() has no
        // effect on this window.
        int refuse = refuseRightBrowser;
        int created = 0;
        form = new TWeChatLXRForm(nullptr, backup.backpath, &dm, [refuse, &created](QObject *parent) {
            auto *b = new AutoLoadBridge(parent);
            // Only the second bridge created gets RefuseCreate; the first is left to be created
            // normally.
            if (++created == 2)
                b->RefuseCreate(refuse);
            return b;
        });
        // Every hook is replaced after construction and before show(), so the recordings start
        // empty when the window first runs.
        WeChatLXRFormHooks &h = form->Hooks();
        Recorded *r = &rec;
        // A zero delay keeps the recovery inside the default WaitUntil time of waitRecovery.
        h.recoveryDelayMs = 0;
        h.appEnName = QStringLiteral("Vexorin");
        // Recorded as "recdata:path,uid,mode"; the one-account test expects mode 2 and the
        // account's uid.
        h.recData = [r](const QString &bp, const QString &uid, int mode) {
            r->calls << QStringLiteral("recdata:%1,%2,%3").arg(bp, uid).arg(mode);
        };
        // Jobs are kept whole; the first test tells the two kinds apart by "|1" or "|2" inside the
        // job text.
        h.postDownload = [r](const QString &job) { r->calls << "download:" + job; };
        // The third argument is dropped; tests compare "title/text/style" either whole or by
        // prefix when a path follows the text.
        h.infoBox = [r](const QString &title, const QString &text, const QString &, int style) {
            r->boxes << QStringLiteral("%1/%2/%3").arg(title, text).arg(style);
        };
        // Captures this rather than r because it must read folder at call time; an empty folder
        // stands for a cancelled dialog.
        h.chooseFolder = [this](QWidget *, const QString &) {
            rec.calls << QStringLiteral("folder");
            return folder;
        };
        // Returning null means no real picker window opens; the record "picker:tag,nowIndex,count"
        // is all the switch test checks.
        h.openAccountPicker = [r](const AccountPickerOpener &o) -> QWidget * {
            r->calls << QStringLiteral("picker:%1,%2,%3").arg(o.tag).arg(o.nowIndex).arg(o.accounts().size());
            return nullptr;
        };
        // The form must be shown, or isVisible() on its child panels would be false whatever the
        // form decides.
        form->resize(976, 631);
        form->show();
    }

    // True once at least count recovery calls have been recorded, or false when WaitUntil times
    // out.
    bool waitRecovery(int count = 1)
    {
        return WaitUntil([this, count] { return rec.calls.filter(QStringLiteral("recdata:")).size() >= count; });
    }

    // The form is closed and awaited for up to 3000 ms here, in the destructor body, so it is gone
    // before dm, backup and rec are destroyed.
    ~Window()
    {
        if (form) {
            form->close();
            WaitUntil([this] { return form.isNull(); }, 3000);
        }
    }
};

// The CreatTXLlist entries of the left page's scripts (an entry or an array of entries
// per call), in the order sent.
QList<QJsonObject> listEntries(const QStringList &scripts)
{
    // Each script may hold several calls. Cutting on ",1);" leaves pieces like
    // CreatTXLlist("{\"WYid\":\"a\"}" that still carry their opening quote.
    QList<QJsonObject> out;
    for (const QString &s : scripts) {
        for (const QString &call : s.split(QStringLiteral(",1);"))) {
            // Pieces without CreatTXLlist(" (clear() and other calls) are skipped; at + 14 then
            // steps over those 14 characters.
            const int at = call.indexOf(QStringLiteral("CreatTXLlist(\""));
            if (at < 0)
                continue;
            QString arg = call.mid(at + 14);
            // A last call with no trailing semicolon was not cut by the split and still ends in
            // ",1), so 4 characters go; otherwise only the closing quote goes.
            arg.chop(arg.endsWith(QStringLiteral("\",1)")) ? 4 : 1);
            // The JavaScript string escaping is undone before the text is parsed as JSON; text
            // that fails to parse adds an empty object.
            arg.replace(QStringLiteral("\\\""), QStringLiteral("\""));
            arg.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            const QJsonDocument doc = QJsonDocument::fromJson(arg.toUtf8());
            if (doc.isArray()) {
                for (const QJsonValue &v : doc.array())
                    out << v.toObject();
            } else {
                out << doc.object();
            }
        }
    }
    return out;
}

// Builds an item in the tagged form the left page sends; fields left out give empty tags.
QString itemOf(const QString &yid, const QString &uin = {}, const QString &rname = {}, const QString &wid = {})
{
    return QStringLiteral("<Yid>%1</Yid><uin>%2</uin><Rname>%3</Rname><Wid>%4</Wid>").arg(yid, uin, rname, wid);
}

} // namespace

TEST(WeChatLXRForm, OneAccountListsItsContactsAndStartsTheRecovery)
{
    Window w;
    // The shared data manager gets a mark before the window opens, so the end of the test can show
    // the window never overwrites it.
    w.dm.SetContactDbMark(QStringLiteral("0|chat window's own"));
    w.open();
    ASSERT_TRUE(w.waitRecovery());

    // The left page loads a single template. The right page loads two, in this order, and gets
    // only the selchat() script.
    EXPECT_EQ(w.left()->Loads(), QStringList{TemplatePath() + QStringLiteral("frdlist_txl.html")});
    EXPECT_EQ(w.right()->Loads(), (QStringList{TemplatePath() + QStringLiteral("wechat.html"),
                                               TemplatePath() + QStringLiteral("txlcon.html")}));
    EXPECT_EQ(w.right()->Scripts(), QStringList{QStringLiteral("selchat()")});
    EXPECT_EQ(w.left()->Scripts().value(0), QStringLiteral("clear()"));

    // List entries must follow liveInOrder one for one: same count and the same WYid at each
    // position.
    const QList<QJsonObject> entries = listEntries(w.left()->Scripts());
    const QList<fixtures::SampleContact> expected = w.backup.account.liveInOrder();
    ASSERT_EQ(entries.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(entries.at(i).value(QLatin1String("WYid")).toString(), expected.at(i).userName);

    const QString uid = w.backup.account.uid;
    // Exactly one recovery is started, with mode 2, for the single account.
    EXPECT_EQ(w.rec.calls.filter(QStringLiteral("recdata:")),
              QStringList{QStringLiteral("recdata:%1,%2,2").arg(w.backup.backpath, uid)});
    EXPECT_TRUE(w.form->LxrRecPath().endsWith(QStringLiteral("_Wechat_lxr_") + uid + QStringLiteral("_v8.enc")));
    // The form's own contact source is marked with a leading "1|", unlike the "0|" left on dm.
    EXPECT_TRUE(w.form->ContactDbMark().startsWith(QStringLiteral("1|")));
    // The window keeps its contact source to itself.
    EXPECT_EQ(w.dm.ContactDbMark(), QStringLiteral("0|chat window's own"));
    // Picture jobs only for contacts with an address and no local picture, plus the account's.
    EXPECT_EQ(w.rec.calls.filter(QStringLiteral("download:")).filter(QStringLiteral("|1")).size(), 3);
    EXPECT_EQ(w.rec.calls.filter(QStringLiteral("download:")).filter(QStringLiteral("|2")).size(), 1);
    // With one account the list panel shows at once; with several it stays hidden until a choice
    // is made.
    EXPECT_TRUE(w.form->findChild<QWidget *>(QStringLiteral("leftPanel"))->isVisible());
    EXPECT_FALSE(w.form->findChild<QWidget *>(QStringLiteral("movePanel"))->isVisible());
    EXPECT_EQ(w.form->findChild<QLabel *>(QStringLiteral("PerNameLabel"))->text(), QStringLiteral("林小满"));
}

TEST(WeChatLXRForm, TheRightPageKeepsItsOrderWhileItsBrowserIsBeingCreated)
{
    Window w;
    w.refuseRightBrowser = 4; // created about a second later than the list browser
    w.open();
    ASSERT_TRUE(w.waitRecovery());
    // The right page's loads may arrive after recovery has started, so the test waits for both.
    // They must still be in order with a single script, which means calls made before the browser
    // existed are kept and replayed in order.
    ASSERT_TRUE(WaitUntil([&] { return w.right()->Loads().size() == 2; }));
    EXPECT_EQ(w.right()->Loads(), (QStringList{TemplatePath() + QStringLiteral("wechat.html"),
                                               TemplatePath() + QStringLiteral("txlcon.html")}));
    EXPECT_EQ(w.right()->Scripts(), QStringList{QStringLiteral("selchat()")});
}

TEST(WeChatLXRForm, SeveralAccountsWaitForAChoiceOnTheRightPage)
{
    Window w;
    w.open(true);
    // With two accounts the right page gets exactly one script: a CreatUidFirst call whose
    // argument is a JSON array in a string, closed by ",2)".
    ASSERT_TRUE(WaitUntil([&] { return w.right()->Scripts().size() == 1; }));
    const QString chooser = w.right()->Scripts().at(0);
    EXPECT_TRUE(chooser.startsWith(QStringLiteral("CreatUidFirst(\"[{"))) << qPrintable(chooser);
    EXPECT_TRUE(chooser.endsWith(QStringLiteral("]\",2)")));
    EXPECT_FALSE(w.form->findChild<QWidget *>(QStringLiteral("leftPanel"))->isVisible());
    ASSERT_EQ(w.form->WPer().size(), 2);

    struct Case
    {
        const char *name;
        QString command;
        int index; // -1: nothing happens
    };
    // "80|n" picks account n. A non-number or a missing index falls back to account 0. An index
    // past the list, another code, or no code starts nothing.
    const Case cases[] = {
        {"Second", QStringLiteral("80|1"), 1},
        {"NotANumber", QStringLiteral("80|x"), 0},
        {"NoIndex", QStringLiteral("80"), 0},
        {"OutsideTheList", QStringLiteral("80|7"), -1},
        {"OtherCode", QStringLiteral("81|1"), -1},
        {"NoCode", QStringLiteral("abc"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls are cleared per case, so the recovery filter sees only the calls this command
        // caused.
        w.rec.calls.clear();
        w.form->HandleContactsPageCommand(c.command);
        if (c.index < 0) {
            // For the cases that must do nothing, a short settle gives a wrongly started recovery
            // time to show up before the check.
            Settle(100);
            EXPECT_TRUE(w.rec.calls.filter(QStringLiteral("recdata:")).isEmpty());
            continue;
        }
        ASSERT_TRUE(w.waitRecovery());
        EXPECT_EQ(w.form->WPerIndex(), c.index);
        // The started recovery carries the WUid of the chosen account.
        EXPECT_TRUE(w.rec.calls.filter(QStringLiteral("recdata:")).at(0).contains(w.form->WPer().at(c.index).WUid));
    }
}

TEST(WeChatLXRForm, ListPageCommandsShowTheCardAndExport)
{
    Window w;
    // A fresh temporary folder, so the file count at the end counts only what this test exported.
    w.folder = testenv::makeTempDir();
    w.open();
    ASSERT_TRUE(w.waitRecovery());
    // A 32-character value used as the uin of the recovered item.
    const QString key32(32, QLatin1Char('b'));
    struct Case
    {
        const char *name;
        QString command;
        QStringList cardHas;   // texts of the ShowTxlCon argument ("" none sent)
        QStringList calls;
        QStringList boxes;
    };
    // The first character picks the action: "0" shows a card and "1" exports. The live item has
    // only a Yid; the recovered one also carries uin, URL-encoded Rname and Wid.
    const QString live = QStringLiteral("0") + itemOf(QStringLiteral("wxid_zhangsan"));
    const QString recovered = QStringLiteral("0")
        + itemOf(QStringLiteral("wxid_stranger1"), key32, UrlEncode(QStringLiteral("陌生人小赵")), QStringLiteral("zhao_x"));
    // Card fragments are written with escaped quotes because ShowTxlCon's argument is a JSON
    // object inside a JavaScript string. ExportTwo joins its items with a comma, and its box is
    // compared by prefix because the folder path follows.
    const Case cases[] = {
        {"LiveCard", live,
         {QStringLiteral("\\\"rname\\\":\\\"") + UrlEncode(QStringLiteral("张三")),
          QStringLiteral("\\\"alis\\\":\\\"zs_1988\\\""), QStringLiteral("\\\"dq\\\":\\\"")
                                                              + UrlEncode(QStringLiteral("中国 广东 深圳"))},
         {},
         {}},
        {"RecoveredCard", recovered,
         {QStringLiteral("\\\"rname\\\":\\\"") + UrlEncode(QStringLiteral("陌生人小赵")),
          QStringLiteral("\\\"yid\\\":\\\"wxid_stranger1\\\""), QStringLiteral("\\\"alis\\\":\\\"zhao_x\\\"")},
         {},
         {}},
        {"ExportNothingTicked", QStringLiteral("1"), {}, {}, {QStringLiteral("警告/请在左侧勾选！/3")}},
        {"ExportTwo", QStringLiteral("1") + itemOf(QStringLiteral("wxid_a")) + QLatin1Char(',') + itemOf(QStringLiteral("wxid_b")),
         {}, {QStringLiteral("folder")},
         {QStringLiteral("成功！/已经导出 2 个联系人到：\n")}},
        {"OtherFirstCharacter", QStringLiteral("9anything"), {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the right page's scripts sent after this point belong to the current case.
        const int scriptsBefore = w.right()->Scripts().size();
        w.rec.calls.clear();
        w.rec.boxes.clear();
        // Stands in for the left page reporting a command.
        w.left()->PageAlert(c.command);
        Settle(150);
        const QStringList sent = w.right()->Scripts().mid(scriptsBefore);
        if (c.cardHas.isEmpty()) {
            EXPECT_TRUE(sent.isEmpty()) << qPrintable(sent.join('\n'));
        } else {
            // A card is exactly two scripts, ShowTxlCon and then ChangeStyleAddrCon(1);, and it
            // makes SerPanel visible.
            ASSERT_EQ(sent.size(), 2);
            EXPECT_TRUE(sent.at(0).startsWith(QStringLiteral("ShowTxlCon(\"{")));
            for (const QString &part : c.cardHas)
                EXPECT_TRUE(sent.at(0).contains(part)) << qPrintable(sent.at(0)) << " lacks " << qPrintable(part);
            EXPECT_EQ(sent.at(1), QStringLiteral("ChangeStyleAddrCon(1);"));
            EXPECT_TRUE(w.form->findChild<QWidget *>(QStringLiteral("SerPanel"))->isVisible());
        }
        // Only ExportTwo asks for a folder. An export with nothing ticked warns without opening
        // the dialog.
        EXPECT_EQ(w.rec.calls.filter(QStringLiteral("folder")), c.calls);
        ASSERT_EQ(w.rec.boxes.size(), c.boxes.size()) << qPrintable(w.rec.boxes.join('\n'));
        for (int i = 0; i < c.boxes.size(); ++i)
            EXPECT_TRUE(w.rec.boxes.at(i).startsWith(c.boxes.at(i))) << qPrintable(w.rec.boxes.at(i));
    }
    // Of all the cases, only ExportTwo wrote a file, so the folder holds exactly one.
    EXPECT_EQ(QDir(w.folder).entryList(QDir::Files).size(), 1);

    // A cancelled folder choice exports nothing.
    w.folder.clear();
    w.rec.boxes.clear();
    // chooseFolder now answers empty, which must give neither a box nor a file.
    w.left()->PageAlert(QStringLiteral("1") + itemOf(QStringLiteral("wxid_a")));
    Settle(100);
    EXPECT_TRUE(w.rec.boxes.isEmpty());
}

TEST(WeChatLXRForm, TheSwitchPictureOpensThePickerOnlyForSeveralAccounts)
{
    // Only a release event is sent, since the switch picture reacts to the release; (5, 5) lies
    // inside the widget.
    auto click = [](QWidget *w) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    };
    {
        // With one account, the switch shows a box with style 0 and never asks for the picker.
        Window one;
        one.open();
        ASSERT_TRUE(one.waitRecovery());
        click(one.form->findChild<QWidget *>(QStringLiteral("qhyh_img")));
        EXPECT_EQ(one.rec.boxes, QStringList{QStringLiteral("有问题/当前只有 1 个帐号！/0")});
        EXPECT_TRUE(one.rec.calls.filter(QStringLiteral("picker:")).isEmpty());
    }
    Window two;
    two.open(true);
    // The second account is chosen first, so the picker must be opened with nowIndex 1, tag 2 and
    // two accounts.
    ASSERT_TRUE(WaitUntil([&] { return two.form->WPer().size() == 2; }));
    two.form->HandleContactsPageCommand(QStringLiteral("80|1"));
    ASSERT_TRUE(two.waitRecovery());
    click(two.form->findChild<QWidget *>(QStringLiteral("qhyh_img")));
    EXPECT_EQ(two.rec.calls.filter(QStringLiteral("picker:")), QStringList{QStringLiteral("picker:2,1,2")});
    EXPECT_TRUE(two.rec.boxes.isEmpty());
}

// ---- account picker ---------------------------------------------------------------------------

TEST(AccountPicker, ListsTheAccountsAndSizesItself)
{
    // The three accounts differ in their pictures: a cached file URL, an http address not yet
    // fetched, and the default picture.
    QList<TWeChatPerson> accounts(3);
    accounts[0].WName = QStringLiteral("林小满");
    accounts[0].WYid = QStringLiteral("wxid_a");
    accounts[0].WSlogo_s = QStringLiteral("file:///b/Tmp/headtmp/a_s");
    accounts[1].WName = QStringLiteral("B \"q\"");
    accounts[1].WSlogo_s = QStringLiteral("http://wx.qlogo.cn/x/132"); // not fetched yet
    accounts[2].WSlogo_s = QStringLiteral("img/dpic.png");
    // Index 1 is passed as the current account, so only entry 1 gets topHead "active_on".
    const QJsonDocument doc = QJsonDocument::fromJson(AccountPickerJson(accounts, 1).toUtf8());
    ASSERT_TRUE(doc.isArray());
    ASSERT_EQ(doc.array().size(), 3);
    const QStringList keys{QStringLiteral("PID"), QStringLiteral("topHead"), QStringLiteral("WName"),
                           QStringLiteral("WYid"), QStringLiteral("WUid"), QStringLiteral("WSlogo_s")};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = doc.array().at(i).toObject();
        // Every entry has exactly the six keys listed, with PID set to its index as a string.
        EXPECT_EQ(o.keys().size(), keys.size());
        EXPECT_EQ(o.value(QLatin1String("PID")).toString(), QString::number(i));
        EXPECT_EQ(o.value(QLatin1String("topHead")).toString(), i == 1 ? QStringLiteral("active_on") : QString());
    }
    EXPECT_EQ(doc.array().at(0).toObject().value(QLatin1String("WSlogo_s")).toString(), accounts[0].WSlogo_s);
    // The unfetched http picture is replaced by img/dpic.png, while the file URL passes through
    // unchanged.
    EXPECT_EQ(doc.array().at(1).toObject().value(QLatin1String("WSlogo_s")).toString(), QStringLiteral("img/dpic.png"));
    // Names are URL-encoded, so the quotes in account 1's name cannot break the JSON or the
    // script.
    EXPECT_EQ(doc.array().at(1).toObject().value(QLatin1String("WName")).toString(), UrlEncode(accounts[1].WName));

    // The expected heights fit 2 + 60 per account (3 accounts give 182, 7 give 422), capped at 450
    // from 8 accounts on.
    const std::pair<int, int> heights[] = {{1, 62}, {3, 182}, {7, 422}, {8, 450}, {20, 450}};
    for (const auto &[count, height] : heights)
        EXPECT_EQ(AccountPickerHeight(count), height) << count << " accounts";

    // The index is read between PID tags with spaces trimmed. A non-number or a missing tag gives
    // 0, and <PID>65537</PID> is expected to give 1.
    const std::pair<const char *, int> commands[] = {
        {"<PID>2</PID>", 2}, {"<PID> 5 </PID>", 5}, {"<PID>x</PID>", 0}, {"none", 0}, {"<PID>65537</PID>", 1}};
    for (const auto &[command, index] : commands)
        EXPECT_EQ(PickedAccountIndex(QString::fromLatin1(command)), index) << command;
}

TEST(AccountPicker, HandsTheChoiceToALiveOpenerOnly)
{
    // picker turns null when the picker is deleted. bridge is set by the factory while the picker
    // is being constructed.
    struct Opened
    {
        QPointer<TuidlistForm> picker;
        RecordingPageBridge *bridge = nullptr;
    };
    QList<int> chosen;
    // Every picker opened here uses tag 2 and lists two default accounts; choose appends the
    // chosen index to chosen.
    auto open = [&chosen](QWidget *opener, int nowIndex) {
        AccountPickerOpener o;
        o.window = opener;
        o.tag = 2;
        o.nowIndex = nowIndex;
        o.accounts = [] { return QList<TWeChatPerson>(2); };
        o.choose = [&chosen](int i) { chosen << i; };
        Opened out;
        out.picker = new TuidlistForm(o, [&out](QObject *parent) {
            out.bridge = new AutoLoadBridge(parent);
            return out.bridge;
        });
        // Showing registers the picker in uidlistForm, which must be cleared again once a choice
        // is made.
        ShowAccountPicker(out.picker, opener, 2);
        return out;
    };

    auto opener = std::make_unique<QWidget>();
    opener->show();
    Opened p = open(opener.get(), 1);
    EXPECT_EQ(uidlistForm, p.picker);
    // 340 by 122 matches AccountPickerHeight(2): 2 + 60 × 2.
    EXPECT_EQ(p.picker->size(), QSize(340, 122));
    ASSERT_TRUE(WaitUntil([&] { return p.bridge->Scripts().size() == 1; }));
    EXPECT_EQ(p.bridge->Loads(), QStringList{TemplatePath() + QStringLiteral("uidlist.html")});
    EXPECT_TRUE(p.bridge->Scripts().at(0).startsWith(QStringLiteral("CreatUidlist(\"[{")));
    EXPECT_TRUE(p.bridge->Scripts().at(0).contains(QStringLiteral("active_on")));
    // Choosing <PID>1</PID> must both reach choose with 1 and delete the picker.
    p.bridge->PageAlert(QStringLiteral("<PID>1</PID>"));
    ASSERT_TRUE(WaitUntil([&] { return !chosen.isEmpty() && !p.picker; }));
    EXPECT_EQ(chosen, QList<int>{1});
    EXPECT_FALSE(uidlistForm);

    // The opener goes while its picker is open: the choice reaches nobody.
    chosen.clear();
    Opened q = open(opener.get(), 0);
    ASSERT_TRUE(WaitUntil([&] { return q.bridge->Scripts().size() == 1; }));
    QPointer<TuidlistForm> orphan = q.picker;
    orphan->setParent(nullptr); // the picker outlives its opener here
    // Deleting the opener while the picker lives on, parentless, is the case under test.
    opener.reset();
    // If the picker closed along with its opener, there is nothing to send a choice to. Otherwise
    // a choice is sent and the test waits for the picker to go.
    if (orphan) {
        q.bridge->PageAlert(QStringLiteral("<PID>0</PID>"));
        WaitUntil([&] { return !orphan; }, 3000);
    }
    // The settle gives a late choice time to arrive; none may reach choose.
    Settle(100);
    EXPECT_TRUE(chosen.isEmpty());
}

// A contact's picture in the backup, or in the picture cache, that is a link leaving its
// folder (or no plain file at all) shows the default picture, in the list and on the card.
TEST(WeChatLXRForm, PicturesThatAreNoPlainFilesOfTheirFolderShowTheDefaultPicture)
{
    using fixtures::Hostile;
    const QString inBackup = QStringLiteral("wxid_zhangsan");   // its picture lies in the backup
    const QString cached = QStringLiteral("wxid_lisi");         // its picture was fetched before
    const QString dpic = QStringLiteral("img/dpic.png");
    // Each kind of planted entry gets a fresh backup and window. outside is a real picture in
    // another folder, so a link there would work if it were followed.
    for (const Hostile kind : {Hostile::LinkOutside, Hostile::DanglingLink, Hostile::Fifo}) {
        SCOPED_TRACE(fixtures::HostileName(kind));
        const QString outside = testenv::makeTempDir() + QStringLiteral("/picture.png");
        ASSERT_TRUE(testenv::writeFile(outside, fixtures::SamplePng()));
        Window w;
        // One contact's picture in the backup and another contact's cached picture are replaced by
        // the planted entry before the window reads them.
        w.open(false, [&](const contactstest::Backup &b) {
            const QString copy = ContactPictureInBackup(b.backpath, 2, b.account.uid, fixtures::Md5OfName(inBackup));
            // The copy must exist as a plain file first, so the planting really replaces a picture
            // the window would otherwise show.
            ASSERT_TRUE(QFileInfo(copy).isFile());
            ASSERT_TRUE(fixtures::PlantHostile(copy, kind, outside));
            ASSERT_TRUE(fixtures::PlantHostile(contactstest::CacheFile(b, cached), kind, outside));
        });
        ASSERT_TRUE(w.waitRecovery());

        // seen must reach 2, so the test also fails if either contact is missing from the list.
        int seen = 0;
        for (const QJsonObject &e : listEntries(w.left()->Scripts())) {
            const QString user = e.value(QLatin1String("WYid")).toString();
            if (user != inBackup && user != cached)
                continue;
            ++seen;
            EXPECT_EQ(e.value(QLatin1String("WSlogo_s")).toString(), dpic) << qPrintable(user);
        }
        EXPECT_EQ(seen, 2);

        for (const QString &user : {inBackup, cached}) {
            SCOPED_TRACE(user.toStdString());
            const int before = w.right()->Scripts().size();
            w.left()->PageAlert(QStringLiteral("0") + itemOf(user));
            // A card is two scripts; the first one, ShowTxlCon, is the one checked.
            ASSERT_TRUE(WaitUntil([&] { return w.right()->Scripts().size() >= before + 2; }));
            const QString card = w.right()->Scripts().at(before);
            ASSERT_TRUE(card.startsWith(QStringLiteral("ShowTxlCon(")));
            EXPECT_TRUE(card.contains(QStringLiteral("\\\"logos\\\":\\\"") + UrlEncode(dpic) + QStringLiteral("\\\"")))
                << qPrintable(card);
            // No trace of a file path or file URL may reach the card.
            EXPECT_FALSE(card.contains(QStringLiteral("file")));
        }
    }
}
