// The four phone-data windows over recording browsers: what their loaders send, the
// empty states, the list and content commands, the SMS pages with paging and keyword,
// the cards and notes, and the exports read back.
#include "phonedata/CallHisForm.h"
#include "phonedata/MemoForm.h"
#include "phonedata/PhoneAddrForm.h"
#include "phonedata/PhoneFixture.h"
#include "phonedata/SMSForm.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "fixtures/HostileFiles.h"
#include "support/BridgeWait.h"
#include "support/XlsxRead.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <csignal>
#include <sys/resource.h>

using namespace phonefixture;

namespace {

// Each hook the window installs appends to these lists in call order, so a test can compare a
// whole list at once; for example, a warning box becomes one entry such as "警告|请在左侧勾选！|3".
struct Recorded
{
    QStringList boxes;      // "title|text|style"
    QStringList clipboard;
    QStringList exports;    // SMS: "tag|namelist|kind"
};

// One window, embedded in a stand-in for the module picker, on a backup.
template <class Form>
struct Window
{
    // The form is given &dm. dm is declared first, so it is destroyed last, after picker has
    // deleted the form as its child. The SMS test checks that UniSMS is no longer connected once
    // loading has ended.
    TDM dm;
    // The form's parent widget, named "IndexMainForm" and given a fixed 1100x700 size before it is
    // shown. The SMS test checks that it is enabled again after a conversation has loaded.
    QWidget picker;
    // A QPointer turns null once the form has been deleted, so the destructor can wait for that,
    // and a form that is already gone is not closed twice.
    QPointer<Form> form;
    Recorded rec;
    // A fresh temporary folder for each window. The chooseFolder hook always returns it, so every
    // export lands here and a test can list it by name pattern.
    QString exportFolder = testenv::makeTempDir();

    // Builds the form, installs the recording hooks, shows the picker and then waits for loading,
    // so the hooks are in place before any page command can reach them.
    explicit Window(const QString &backpath)
    {
        picker.setObjectName(QStringLiteral("IndexMainForm"));
        picker.resize(1100, 700);
        auto *layout = new QVBoxLayout(&picker);
        // The factory gives each browser a bridge parented to the object the form passes in.
        // list() and content() static_cast the browsers to RecordingPageBridge, so they rely on
        // this factory being the one used.
        form = new Form(&picker, backpath, &dm, [](QObject *parent) { return new AutoLoadBridge(parent); });
        PhoneDataHooks &h = form->Hooks();
        // These lambdas capture this, so a Window must stay at one address for the whole life of
        // its form; it is neither copied nor moved here.
        h.infoBox = [this](const QString &t, const QString &x, const QString &, int style) {
            rec.boxes << t + QLatin1Char('|') + x + QLatin1Char('|') + QString::number(style);
        };
        // Both the parent widget and the string argument are ignored; every folder prompt answers
        // with exportFolder.
        h.chooseFolder = [this](QWidget *, const QString &) { return exportFolder; };
        h.setClipboard = [this](const QString &text) { rec.clipboard << text; };
        layout->addWidget(form);
        picker.show();
        // A load that times out is only recorded as a failure: the constructor still returns, and
        // later checks then run against the half-loaded window.
        EXPECT_TRUE(WaitUntil([this] { return loaded(); }));
    }
    ~Window()
    {
        // If close does not delete the form within 3000, the wait's result is ignored, and picker
        // still deletes its child form when the Window is destroyed.
        if (form) {
            form->close();
            WaitUntil([this] { return form.isNull(); }, 3000);
        }
    }
    // Loaded means both browsers exist, the form is no longer busy, and each bridge has recorded
    // at least one page load.
    bool loaded() const
    {
        return form && form->Chromium1()->IsCreated() && form->Chromium2()->IsCreated() && !form->Busy()
               && !list()->Loads().isEmpty() && !content()->Loads().isEmpty();
    }
    // Chromium1 is the list browser on the left and Chromium2 the content browser.
    RecordingPageBridge *list() const { return static_cast<RecordingPageBridge *>(form->Chromium1()); }
    RecordingPageBridge *content() const { return static_cast<RecordingPageBridge *>(form->Chromium2()); }
    // The page calls of a script list, one per entry ("a;b" scripts split).
    static QStringList calls(const QStringList &scripts, const QString &function)
    {
        // For each script, every occurrence of "function(" adds the text from that point to the
        // end of the script. So "a(1);a(2)" gives "a(1);a(2)" and "a(2)", and the count equals the
        // number of calls.
        QStringList out;
        for (const QString &s : scripts)
            for (qsizetype at = s.indexOf(function + QLatin1Char('(')); at >= 0; at = s.indexOf(function + QLatin1Char('('), at + 1))
                out << s.mid(at);
        return out;
    }
    // This acts as the page sending a command. Browser 1 is the list, and any other value means
    // the content browser. Settle(30) then lets the queued work run before the test checks the
    // result.
    void page(int browser, const QString &command)
    {
        (browser == 1 ? list() : content())->PageAlert(command);
        Settle(30);
    }
    // findChild searches the form's whole tree by object name and gives nullptr when no such child
    // exists. The template keyword is needed because Form is a template parameter.
    QWidget *child(const char *name) const { return form->template findChild<QWidget *>(QLatin1String(name)); }
};

// The JSON argument of one recorded call f("{...}"...): its first string literal.
QJsonObject argOf(const QString &call)
{
    // The scan starts at the first double quote and stops at the next quote that is not preceded
    // by a backslash; the character after each backslash is skipped, so \" does not end the
    // literal.
    const qsizetype start = call.indexOf(QLatin1Char('"'));
    qsizetype end = start + 1;
    while (end < call.size() && call.at(end) != QLatin1Char('"'))
        end += call.at(end) == QLatin1Char('\\') ? 2 : 1;
    // Wrapping the literal in [ ] and parsing it as a JSON array undoes the string escaping. The
    // second parse then reads the unescaped text as an object. For f("{\"a\":1}") this yields
    // {"a":1}. Text that does not parse, or is not an object, gives an empty object.
    const QJsonDocument d = QJsonDocument::fromJson(("[" + call.mid(start, end - start + 1) + "]").toUtf8());
    return QJsonDocument::fromJson(d.array().at(0).toString().toUtf8()).object();
}

// Builds the list item text that pages send, in the form <name>value</name> for each field in
// order. Only the value is URL-encoded; the tag name is used as given.
QString item(std::initializer_list<std::pair<const char *, QString>> fields)
{
    QString s;
    for (const auto &f : fields)
        s += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(f.first), UrlEncode(f.second));
    return s;
}

// The four windows, each opened on `backpath` (the notes window on `memoBackpath`): each
// finishes loading and shows its empty state (the list panel hidden, the empty-state call
// the page's only script).
void expectEveryWindowEmpty(const QString &backpath, const QString &memoBackpath)
{
    // A generic lambda so that one check serves all four form types.
    const auto expectEmpty = [](auto &w, const QString &call) {
        EXPECT_TRUE(w.loaded());
        EXPECT_FALSE(w.child("LeftPanel")->isVisible());
        EXPECT_EQ(w.content()->Scripts(), QStringList{call});
    };
    {
        // Each window lives in its own block, so it is closed and destroyed before the next one
        // opens on the same backup.
        Window<TSMSForm> w(backpath);
        expectEmpty(w, QStringLiteral("nosms()"));
    }
    {
        Window<TphoneAddrForm> w(backpath);
        expectEmpty(w, QStringLiteral("noaddr()"));
    }
    {
        Window<TCallHisForm> w(backpath);
        expectEmpty(w, QStringLiteral("nocall()"));
    }
    {
        Window<TcMemoForm> w(memoBackpath);
        expectEmpty(w, QStringLiteral("nomemo()"));
    }
}

} // namespace

TEST(PhoneForms, EachWindowListsItsRowsOnItsPages)
{
    // This uses a kind-1 backup, which the SMS window must report through BackupKind().
    const QString backpath = SampleBackup(1);
    struct Expect { QString list, content, call; int rows; };
    {
        Window<TSMSForm> w(backpath);
        EXPECT_EQ(w.list()->Loads(), QStringList{TemplatePath() + QStringLiteral("sms_list.html")});
        EXPECT_EQ(w.content()->Loads(), QStringList{TemplatePath() + QStringLiteral("smschat.html")});
        EXPECT_EQ(w.calls(w.list()->Scripts(), QStringLiteral("CreatSMSlist")).size(), 9);
        EXPECT_EQ(w.form->BackupKind(), 1);
        EXPECT_TRUE(w.child("LeftPanel")->isVisible());
        EXPECT_FALSE(w.child("SerPanel")->isVisible());
        // After loading, the loader leaves neither data-module connection open.
        EXPECT_FALSE(w.dm.UniSMS.connected());
        EXPECT_FALSE(w.dm.UniphoneAddr.connected());
    }
    {
        Window<TphoneAddrForm> w(backpath);
        EXPECT_EQ(w.calls(w.list()->Scripts(), QStringLiteral("CreatAddrlist")).size(), fixtures::SamplePhone::kPersons);
        EXPECT_EQ(w.content()->Loads(), QStringList{TemplatePath() + QStringLiteral("adrcon.html")});
    }
    {
        Window<TCallHisForm> w(backpath);
        EXPECT_EQ(w.calls(w.list()->Scripts(), QStringLiteral("CreatCallHislist")).size(), fixtures::SamplePhone::kCalls + 1);
    }
    {
        Window<TcMemoForm> w(backpath);
        const QStringList notes = w.calls(w.list()->Scripts(), QStringLiteral("CreatMemolist"));
        // ASSERT rather than EXPECT, so the title loop below only runs when every note from both
        // databases is listed.
        ASSERT_EQ(notes.size(), fixtures::SamplePhone::kOldNotes + fixtures::SamplePhone::kNewNotes);
        // Older notes first, each database newest first; titles cut; the locked note marked.
        QStringList titles;
        // Each entry is mtype, then the decoded WName, then WType. "2银行密码1" is a kind-2 note with
        // WType 1, and the second entry is a 12-character title cut and ended with "...".
        for (const QString &n : notes)
            titles << QString::number(argOf(n).value(QStringLiteral("mtype")).toInt())
                          + UrlDecode(argOf(n).value(QStringLiteral("WName")).toString())
                          + QString::number(argOf(n).value(QStringLiteral("WType")).toInt());
        EXPECT_EQ(titles, (QStringList{"1购物清单0", "1" + QString(12, QChar(0x5907)) + "...0", "1旧的 😀0", "2会议记录0",
                                       "2银行密码1", "2No text field0", "2截断0", "2Emoji 👨‍👩‍👧 family0"}));
    }
}

TEST(PhoneForms, NoDataStatesAlsoAfterAnotherBackup)
{
    const QString plain = testenv::makeTempDir();   // neither Manifest.db nor Manifest.mbdb
    testenv::writeFile(plain + QStringLiteral("/LocalInfo.lst"), "x");
    // notes=false leaves out the older notes database and noteStore=false the newer store. The
    // counts below confirm this: onlyNew lists kNewNotes and onlyOld lists kOldNotes.
    fixtures::SamplePhoneOptions onlyNew;
    onlyNew.notes = false;
    fixtures::SamplePhoneOptions onlyOld;
    onlyOld.noteStore = false;
    fixtures::SamplePhoneOptions none;
    none.notes = none.noteStore = false;
    {
        // A window first loads a full backup and closes, so the empty states below are checked
        // after data has already been shown once.
        Window<TSMSForm> first(SampleBackup());
    }
    // The notes window gets a sample backup with neither notes database, while the other three get
    // a folder with no manifest at all.
    expectEveryWindowEmpty(plain, SampleBackup(2, none));
    {
        Window<TcMemoForm> w(SampleBackup(2, onlyNew));
        EXPECT_EQ(w.calls(w.list()->Scripts(), QStringLiteral("CreatMemolist")).size(), fixtures::SamplePhone::kNewNotes);
    }
    {
        Window<TcMemoForm> w(SampleBackup(2, onlyOld));
        EXPECT_EQ(w.calls(w.list()->Scripts(), QStringLiteral("CreatMemolist")).size(), fixtures::SamplePhone::kOldNotes);
    }
}

TEST(PhoneForms, ListAndContentCommands)
{
    Window<TCallHisForm> w(SampleBackup());
    // List command 1 (export) with no ticked items only raises a warning box of style 3.
    w.page(1, QStringLiteral("1"));
    EXPECT_EQ(w.rec.boxes, QStringList{QStringLiteral("警告|请在左侧勾选！|3")});
    // Content commands <t>1</t> copy the text after the tag, and the tag is matched in either
    // case. <t>2</t> and list command 9 copy nothing, so the clipboard holds exactly two texts.
    w.page(2, QStringLiteral("<t>1</t>abc"));
    w.page(2, QStringLiteral("<T>1</T>+86 138"));
    w.page(2, QStringLiteral("<t>2</t>nothing"));
    w.page(1, QStringLiteral("9whatever"));
    EXPECT_EQ(w.rec.clipboard, (QStringList{"abc", "+86 138"}));

    // The call card reads the item only; an item without <WType> gets the green badge.
    w.page(1, QStringLiteral("0") + item({{"Rname", QStringLiteral("张伟")}, {"YWid", "+8613800138000"},
                                           {"logo", "abcd"}, {"WTypeHint", "呼出"}, {"Ms", "75"}, {"dates", "2024-03-01 08:00:00"}}));
    // One card command puts exactly one clearHisCall into the content scripts.
    const QStringList cards = w.calls(w.content()->Scripts(), QStringLiteral("clearHisCall"));
    ASSERT_EQ(cards.size(), 1);
    const QJsonObject card = argOf(cards.first());
    EXPECT_EQ(card.keys().size(), 7);
    // The logo "abcd" from the item is not used; the card carries kPersonPicture instead.
    EXPECT_EQ(card.value(QStringLiteral("logos")).toString(), kPersonPicture);
    // Ms 75 is 75 seconds: 0 h, 1 min and 15 s, shown as 00:01:15.
    EXPECT_EQ(card.value(QStringLiteral("secs")).toString(), QStringLiteral("00:01:15"));
    EXPECT_EQ(card.value(QStringLiteral("bagec")).toString(), QStringLiteral("bages_green"));
    EXPECT_EQ(UrlDecode(card.value(QStringLiteral("rname")).toString()), QStringLiteral("张伟"));
    EXPECT_TRUE(w.content()->Scripts().last().endsWith(QStringLiteral(";ChangeStyleAddrCon(1);")));
    EXPECT_TRUE(w.child("SerPanel")->isVisible());
    // An unknown kind shows no badge.
    w.page(1, QStringLiteral("0") + item({{"WType", "-1"}, {"Ms", "x"}}));
    const QJsonObject unknown = argOf(w.calls(w.content()->Scripts(), QStringLiteral("clearHisCall")).last());
    // The item's Ms "x" is not a number and counts as 0 seconds.
    EXPECT_EQ(unknown.value(QStringLiteral("bagec")).toString(), QString());
    EXPECT_EQ(unknown.value(QStringLiteral("secs")).toString(), QStringLiteral("00:00:00"));
}

TEST(PhoneForms, SmsPagesPagingAndKeyword)
{
    Window<TSMSForm> w(SampleBackup());
    auto *pages = w.child("PagePanel");
    auto *num = static_cast<QLabel *>(w.child("numlabel"));
    // count 351 is passed on the item itself. The page checks below show that 351 messages take
    // two pages.
    const QString zhang = item({{"Wid", "1"}, {"Yid", "+8613800138000"}, {"Rname", QStringLiteral("张伟")}, {"count", "351"}});
    w.page(1, QStringLiteral("0") + zhang);
    QStringList scripts = w.content()->Scripts();
    ASSERT_GE(scripts.size(), 4);
    // The content page is first cleared and shows a loading mark, which is removed by the last
    // script.
    EXPECT_EQ(scripts.mid(0, 2), (QStringList{"clear()", "showloading()"}));
    // The first page holds 350 messages, so 351 messages give 2 pages and the label reads "1 / 2".
    EXPECT_EQ(w.calls(scripts, QStringLiteral("CreatSMSChat")).size(), 350);
    EXPECT_EQ(scripts.last(), QStringLiteral("removeloading()"));
    EXPECT_TRUE(pages->isVisible());
    EXPECT_EQ(num->text(), QStringLiteral("1 / 2"));
    EXPECT_TRUE(w.picker.isEnabled());
    EXPECT_TRUE(w.child("SerPanel")->isVisible());
    EXPECT_FALSE(w.dm.UniSMS.connected());

    // This moves to the last page, 2 of 2, where the next button is disabled.
    w.form->pagefirstbMouseUp(3);
    scripts = w.content()->Scripts();
    EXPECT_EQ(num->text(), QStringLiteral("2 / 2"));
    EXPECT_FALSE(static_cast<QPushButton *>(w.child("pagenextb"))->isEnabled());
    EXPECT_EQ(UrlDecode(argOf(w.calls(scripts, QStringLiteral("CreatSMSChat")).last()).value(QStringLiteral("Message")).toString()),
              QStringLiteral("第350条短信"));

    // A keyword keeps to the open conversation; paging keeps the keyword.
    w.form->CreatChatMessage(w.form->frdpushmsg(), 1, true, QStringLiteral("2第3"));
    // The keyword is kept as it was passed, with its leading "2". The tip label shows it without
    // that first character, as "第3".
    EXPECT_EQ(w.form->fiteTime(), QStringLiteral("2第3"));
    EXPECT_TRUE(w.child("FitTimeTipPanel")->isVisible());
    EXPECT_EQ(static_cast<QLabel *>(w.child("MsgTipLabel"))->text(),
              QStringLiteral("以下为包含关键字 \"第3\" 的短信记录，取消筛选请点击右侧 X"));
    EXPECT_EQ(w.form->totalpages(), 1);   // 第3x条 and 第3xx条 of this conversation: 56 messages
    // A single page hides the paging bar.
    EXPECT_FALSE(pages->isVisible());

    // Anna: exactly 350 messages, one page, no paging bar.
    w.page(1, QStringLiteral("0") + item({{"Wid", "2"}}));
    // 350 messages divide into exactly one page, so there is no second page and no bar.
    EXPECT_EQ(w.form->totalpages(), 1);
    EXPECT_FALSE(pages->isVisible());
    // Opening another conversation clears the keyword back to "0" and hides the keyword tip.
    EXPECT_EQ(w.form->fiteTime(), QStringLiteral("0"));
    EXPECT_FALSE(w.child("FitTimeTipPanel")->isVisible());

    // A conversation id that is not one is refused before any SQL.
    const int before = int(w.content()->Scripts().size());
    // An id that is not a plain number adds no script at all, not even the clear() that an
    // accepted conversation starts with.
    w.page(1, QStringLiteral("0") + item({{"Wid", "1 or 1=1"}}));
    EXPECT_EQ(w.content()->Scripts().size(), before);

    // Exports go to the export window: the shown conversation (tag 1) or the ticked ones (tag 2).
    QStringList opened;
    // Replaces the export window with a recorder of tag, names and kind.
    w.form->openExport = [&opened](QWidget *, int tag, const QString &names, const QString &, int kind) {
        opened << QString::number(tag) + QLatin1Char('|') + names + QLatin1Char('|') + QString::number(kind);
    };
    // The button exports the conversation now shown, Anna's. Its names are exactly the item text
    // that opened it, and it uses tag 1.
    static_cast<QPushButton *>(w.child("MlSkinButton4"))->click();
    // List command 1 passes the ticked items through unchanged, with tag 2.
    w.page(1, QStringLiteral("1") + zhang + QLatin1Char(',') + item({{"Wid", "chat10"}}));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(0), QStringLiteral("1|") + item({{"Wid", "2"}}) + QStringLiteral("|2"));
    EXPECT_EQ(opened.at(1), QStringLiteral("2|") + zhang + QLatin1Char(',') + item({{"Wid", "chat10"}}) + QStringLiteral("|2"));
}

TEST(PhoneForms, AddressCardAndExport)
{
    Window<TphoneAddrForm> w(SampleBackup());
    const QString zhang = item({{"Wid", "1"}, {"Rname", QStringLiteral("张伟")}, {"Organization", QStringLiteral("某&公司")},
                                {"logo", "data:image/png;base64,iVBORw0KGgo="}});
    w.page(1, QStringLiteral("0") + zhang);
    const QStringList scripts = w.content()->Scripts();
    ASSERT_EQ(scripts.size(), 2);
    // The header joins name and organization with <br/> and URL-encodes them together. A
    // data:image logo is passed through as it was sent.
    EXPECT_EQ(scripts.at(0), QStringLiteral("clearaddr(") + JsString(UrlEncode(QStringLiteral("张伟<br/>某&公司"))) + QLatin1Char(',')
                                 + JsString(QStringLiteral("data:image/png;base64,iVBORw0KGgo=")) + QLatin1Char(')'));
    EXPECT_TRUE(scripts.at(1).startsWith(QStringLiteral("ChangeStyleAddrCon(1);")));
    // The three entries match the three numbers and the address in the export row below.
    EXPECT_EQ(w.calls(scripts, QStringLiteral("CreatAddrCon")).size(), 3);
    w.page(1, QStringLiteral("0") + item({{"Wid", "8"}, {"logo", "img"}}));
    EXPECT_TRUE(w.content()->Scripts().last().startsWith(QStringLiteral("ChangeStyleAddrCon(8);")));
    // The first card produced scripts 0 and 1, so index 2 is the second card's clearaddr. Its logo
    // "img" is not a data:image URL and is replaced by kPersonPicture.
    EXPECT_TRUE(w.content()->Scripts().at(2).endsWith(JsString(kPersonPicture) + QLatin1Char(')')));

    // The export: one row per item in order; a person that no longer exists keeps its name.
    w.page(1, QStringLiteral("1") + zhang + QLatin1Char(',') + item({{"Wid", "9"}, {"Rname", QStringLiteral("值八")}})
                  + QLatin1Char(',') + item({{"Wid", "404"}, {"Rname", QStringLiteral("已删除")}}));
    const QStringList files = QDir(w.exportFolder).entryList({QStringLiteral("ZvMuexportAddr_*.xlsx")});
    ASSERT_EQ(files.size(), 1);
    const QList<QStringList> rows = testxlsx::readWorkbook(w.exportFolder + QLatin1Char('/') + files.first());
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(0), (QStringList{"姓名", "公司", "号码"}));
    // Each value is followed by " ; ", so the column ends with a trailing separator.
    EXPECT_EQ(rows.at(1), (QStringList{"张伟", "某&公司", "+86 138 0013 8000 ; 010-88886666 ; zhangwei@example.com ; "}));
    EXPECT_EQ(rows.at(2), (QStringList{"值八", "", "1 ; 2 ; 3 ; 4 ; 5 ; 6 ; 7 ; 8 ; "}));
    // Id 404 matches no person, so the row keeps the item's name and leaves the number column
    // empty.
    EXPECT_EQ(rows.at(3).value(0), QStringLiteral("已删除"));
    EXPECT_EQ(rows.at(3).value(2), QString());
    // A complete export raises no box.
    EXPECT_TRUE(w.rec.boxes.isEmpty());
}

TEST(PhoneForms, CallExportRowsFromTheItems)
{
    Window<TCallHisForm> w(SampleBackup());
    w.page(1, QStringLiteral("1") + item({{"Rname", QStringLiteral("张伟")}, {"YWid", "+8613800138000"},
                                          {"WTypeHint", "呼出"}, {"Ms", "90061"}, {"dates", "2024-03-01 08:00:00"},
                                          {"logo", "data:image/png;base64,AA,BB"}}));
    const QStringList files = QDir(w.exportFolder).entryList({QStringLiteral("ZvMuexportCallHis_*.xlsx")});
    ASSERT_EQ(files.size(), 1);
    const QList<QStringList> rows = testxlsx::readWorkbook(w.exportFolder + QLatin1Char('/') + files.first());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0), (QStringList{"姓名", "号码", "类型", "通话时长", "时间"}));
    // Ms 90061 is 25 h (90000 s) plus 61 s, giving 25:01:01; hours do not wrap at 24.
    EXPECT_EQ(rows.at(1), (QStringList{"张伟", "+8613800138000", "呼出", "25:01:01", "2024-03-01 08:00:00"}));
}

TEST(PhoneForms, NotesShownAndExported)
{
    Window<TcMemoForm> w(SampleBackup());
    // Returns the argument of the card call, or, when the last script is something else, an object
    // whose "call" holds that script.
    const auto shown = [&w](const QString &it) {
        w.page(1, QStringLiteral("0") + it);
        const QString last = w.content()->Scripts().last();
        return last.startsWith(QStringLiteral("clearMemoCon(")) ? argOf(last) : QJsonObject{{QStringLiteral("call"), last}};
    };
    QJsonObject o = shown(item({{"Wid", "7"}, {"mode", "1"}, {"wtype", "0"}}));
    EXPECT_EQ(UrlDecode(o.value(QStringLiteral("msg")).toString()), QStringLiteral("a\r\nb\r\ncd"));
    o = shown(item({{"Wid", "12"}, {"mode", "2"}, {"wtype", "0"}}));
    EXPECT_EQ(UrlDecode(o.value(QStringLiteral("msg")).toString()), QStringLiteral("会议记录\n1. 预算\n2. 排期 🗓️\n<b>不是标记</b>"));
    o = shown(item({{"Wid", "13"}, {"mode", "2"}, {"wtype", "1"}}));   // locked: never decoded
    EXPECT_EQ(o.value(QStringLiteral("msg")).toString(), QString());
    EXPECT_EQ(o.value(QStringLiteral("wtype")).toInt(), 1);
    o = shown(item({{"Wid", "15"}, {"mode", "2"}, {"wtype", "0"}}));   // cut short: shown empty
    EXPECT_EQ(o.value(QStringLiteral("msg")).toString(), QString());
    // An id that is not a number, or a mode other than 1 or 2, shows the empty notes state instead
    // of a card.
    EXPECT_EQ(shown(item({{"Wid", "7 or 1=1"}, {"mode", "1"}})).value(QStringLiteral("call")).toString(), QStringLiteral("nomemo()"));
    EXPECT_EQ(shown(item({{"Wid", "7"}, {"mode", "3"}})).value(QStringLiteral("call")).toString(), QStringLiteral("nomemo()"));

    // Export: kinds 1 and 2 by id; the locked one is not written; a mode 0 ends it.
    w.page(1, QStringLiteral("1") + item({{"Wid", "7"}, {"mode", "1"}, {"wtype", "0"}, {"title", "购物清单"}}) + ","
                  + item({{"Wid", "12"}, {"mode", "2"}, {"wtype", "0"}, {"title", "会议记录"}}) + ","
                  + item({{"Wid", "13"}, {"mode", "2"}, {"wtype", "1"}, {"title", "银行密码"}}) + ","
                  + item({{"Wid", "../../x"}, {"mode", "2"}, {"title", "坏的"}}) + ","
                  + item({{"Wid", "16"}, {"mode", "0"}, {"title", "中止"}}) + ","
                  + item({{"Wid", "17"}, {"mode", "2"}, {"title", "之后"}}));
    const QStringList folders = QDir(w.exportFolder).entryList({QStringLiteral("ZvMuexportMemo_*")}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1);
    const QDir out(w.exportFolder + QLatin1Char('/') + folders.first());
    // Files are named id_mode.txt. Sorted by name, "12_2.txt" comes before "7_1.txt", and only
    // those two are written.
    EXPECT_EQ(out.entryList(QDir::Files, QDir::Name), (QStringList{"12_2.txt", "7_1.txt"}));
    bool bom = false;
    EXPECT_EQ(ReadText(out.filePath(QStringLiteral("7_1.txt")), &bom), QStringLiteral("a\r\nb\r\ncd"));
    // The file begins with the UTF-8 signature, which ReadText strips before comparing.
    EXPECT_TRUE(bom);
    // All skipped notes are reported in one box: the locked one with its mark, the bad id, the
    // mode-0 note and every note after it.
    ASSERT_EQ(w.rec.boxes.size(), 1);
    const QString box = w.rec.boxes.first();
    EXPECT_TRUE(box.startsWith(QStringLiteral("部分失败|")));
    for (const char *name : {"银行密码（已加密）", "坏的", "中止", "之后"})
        EXPECT_TRUE(box.contains(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(box.contains(QStringLiteral("密文")));
    EXPECT_FALSE(box.contains(QStringLiteral("购物清单")));
    // The export folder holds only the export's own directory; nothing was written beside it.
    EXPECT_TRUE(QDir(w.exportFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() == 1);   // nothing left the folder
}

// The notes export is written into its folder under the in-progress name, which takes the
// export's own name only when every note was written: an export cut short by a full disk
// says so.
TEST(PhoneForms, NotesExportCutShortKeepsTheInProgressName)
{
    Window<TcMemoForm> w(SampleBackup());
    // With the clock fixed, the export's own name is the time as yyyyMMddhhmmsszzz: 2024-01-02
    // 03:04:05.678 gives 20240102030405678.
    w.form->Hooks().now = [] { return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678)); };
    const QString notes = item({{"Wid", "7"}, {"mode", "1"}, {"wtype", "0"}, {"title", "购物清单"}}) + ","
                          + item({{"Wid", "12"}, {"mode", "2"}, {"wtype", "0"}, {"title", "会议记录"}});
    const QString own = QStringLiteral("ZvMuexportMemo_20240102030405678");
    {
        // No file may grow past one byte: the disk is full.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit in force is saved first so it can be put back right after the export.
        rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit full = before;
        // Only the soft limit changes, so setting it back up to the unchanged hard limit is
        // allowed. With SIGXFSZ ignored, a write past one byte fails instead of ending the
        // process.
        full.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &full);
        w.page(1, QStringLiteral("1") + notes);
        setrlimit(RLIMIT_FSIZE, &before);
    }
    // The cut-short export keeps the in-progress name, made of its own name followed by "（未完成）".
    EXPECT_EQ(QDir(w.exportFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{own + QStringLiteral("（未完成）")});
    ASSERT_EQ(w.rec.boxes.size(), 1);
    EXPECT_TRUE(w.rec.boxes.first().startsWith(QStringLiteral("失败了!|"))) << w.rec.boxes.first().toStdString();

    // Whole, the next one has its own name (beside the one cut short).
    w.form->Hooks().now = [] { return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6, 0)); };
    w.page(1, QStringLiteral("1") + notes);
    // Sorted by name, the two names first differ at the second digit of the seconds, 5 against 6,
    // so the cut-short folder comes first.
    EXPECT_EQ(QDir(w.exportFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{own + QStringLiteral("（未完成）"), QStringLiteral("ZvMuexportMemo_20240102030406000")}));
    EXPECT_EQ(QDir(w.exportFolder + QStringLiteral("/ZvMuexportMemo_20240102030406000")).entryList(QDir::Files, QDir::Name),
              (QStringList{"12_2.txt", "7_1.txt"}));
}

// Phone databases that are pipes, /dev/zero or links to a file outside the backup: each
// window still finishes loading, lists nothing from them and leaves the outside alone.
TEST(PhoneForms, HostileDatabasesAreNeitherWaitedForNorRead)
{
    using fixtures::Hostile;
    const QString outside = testenv::makeTempDir();
    // The copy lies outside every backup. Its file listing is compared before and after, so any
    // write through a link would show up.
    const QString secret = outside + QStringLiteral("/other.db");
    // The link's target is a real SMS database: read through the link, it would list.
    ASSERT_TRUE(QFile::copy(SampleBackup() + fixtures::BackupBuilder::storedPath(2, fixtures::kHomeDomain, fixtures::kSmsDbPath),
                            secret));
    // Each kind of hostile file is planted in a fresh backup, so one kind cannot leave damage
    // behind for the next.
    for (const Hostile kind : {Hostile::Fifo, Hostile::DevZero, Hostile::LinkOutside}) {
        SCOPED_TRACE(fixtures::HostileName(kind));
        const QString backpath = SampleBackup();
        // Every home-domain database that the four windows open is replaced, and the note store in
        // the group domain as well.
        for (const QString &db : {fixtures::kSmsDbPath, fixtures::kAddressBookPath, fixtures::kCallHistoryPath,
                                  fixtures::kNotesPath})
            ASSERT_TRUE(fixtures::PlantHostile(
                backpath + fixtures::BackupBuilder::storedPath(2, fixtures::kHomeDomain, db), kind, secret));
        ASSERT_TRUE(fixtures::PlantHostile(
            backpath + fixtures::BackupBuilder::storedPath(2, fixtures::kNotesGroupDomain, fixtures::kNoteStorePath),
            kind, secret));
        // This snapshot of the outside folder is compared once all four windows have closed.
        const auto before = fixtures::ListTree(outside);
        {
            Window<TSMSForm> w(backpath);
            EXPECT_TRUE(w.loaded());
            EXPECT_TRUE(w.calls(w.list()->Scripts(), QStringLiteral("CreatSMSlist")).isEmpty());
        }
        {
            Window<TphoneAddrForm> w(backpath);
            EXPECT_TRUE(w.loaded());
            EXPECT_TRUE(w.calls(w.list()->Scripts(), QStringLiteral("CreatAddrlist")).isEmpty());
        }
        {
            Window<TCallHisForm> w(backpath);
            EXPECT_TRUE(w.loaded());
            EXPECT_TRUE(w.calls(w.list()->Scripts(), QStringLiteral("CreatCallHislist")).isEmpty());
        }
        {
            Window<TcMemoForm> w(backpath);
            EXPECT_TRUE(w.loaded());
            EXPECT_TRUE(w.calls(w.list()->Scripts(), QStringLiteral("CreatMemolist")).isEmpty());
        }
        EXPECT_EQ(fixtures::ListTree(outside), before);
    }
}

// Phone databases whose tables were made views that never end (or yield rows without
// end): each window finishes loading at once and shows its empty state, as for a damaged
// database.
TEST(PhoneForms, TablesMadeEndlessViewsShowTheEmptyStateAtOnce)
{
    using fixtures::HostileTable;
    const QString backpath = SampleBackup();
    const auto plant = [&](const QString &domain, const QString &db, const char *table, HostileTable kind) {
        QString error;
        EXPECT_TRUE(fixtures::PlantHostileTable(backpath + fixtures::BackupBuilder::storedPath(2, domain, db),
                                                QLatin1String(table), kind, &error))
            << error.toStdString();
    };
    // The SMS table and the older notes table become views that never end, and the three others
    // become views whose rows never end.
    plant(fixtures::kHomeDomain, fixtures::kSmsDbPath, "message", HostileTable::EndlessView);
    plant(fixtures::kHomeDomain, fixtures::kAddressBookPath, "ABPerson", HostileTable::EndlessRowsView);
    plant(fixtures::kHomeDomain, fixtures::kCallHistoryPath, "ZCALLRECORD", HostileTable::EndlessRowsView);
    plant(fixtures::kHomeDomain, fixtures::kNotesPath, "ZNOTE", HostileTable::EndlessView);
    plant(fixtures::kNotesGroupDomain, fixtures::kNoteStorePath, "ZICCLOUDSYNCINGOBJECT", HostileTable::EndlessRowsView);
    // All four windows, the notes window included, open the same damaged backup.
    expectEveryWindowEmpty(backpath, backpath);
}
