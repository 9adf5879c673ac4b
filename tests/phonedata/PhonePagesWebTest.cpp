// The four phone-data windows on their real pages (Qt WebEngine, offscreen) over the
// sample phone: what the lists, cards and notes show (data as text only), and the road
// back: a click in a page, the window's answer in the other page, ticked rows exported.
#include "phonedata/CallHisForm.h"
#include "phonedata/MemoForm.h"
#include "phonedata/PhoneAddrForm.h"
#include "phonedata/PhoneFixture.h"
#include "phonedata/SMSForm.h"
#include "phonedata/SmsData.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "common/WebPageBridge.h"
#include "data/TDM.h"
#include "fixtures/SqliteFixture.h"
#include "support/BridgeWait.h"
#include "support/QtPrinters.h"
#include "support/XlsxRead.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace phonefixture;

namespace {

template <class Form>
struct RealWindow
{
    TDM dm;
    // Top-level parent of the form and the window actually shown; the form is laid out inside it,
    // so both web pages get a real size to render at.
    QWidget picker;
    // Declared before picker so it is destroyed after it: the form, a child of picker, is handed
    // &dm and may still be alive when picker goes.
    QPointer<Form> form;
    // Each info box the form raises, recorded as "title|text"; the third and the integer arguments
    // are dropped.
    QStringList boxes;
    // Texts the form would put on the system clipboard, in call order, so a test can wait for
    // exactly one entry.
    QStringList clipboard;
    // A fresh temporary folder, handed back whenever the form asks for an export folder, so a test
    // can list the files written there.
    QString exportFolder = testenv::makeTempDir();

    // Builds the form with a page-bridge factory, replaces its dialogs with recorders, shows it,
    // then waits up to 60 s until both pages have loaded and the form is no longer busy. Only then
    // may a test run scripts on the pages.
    explicit RealWindow(const QString &backpath)
    {
        picker.resize(1100, 700);
        auto *layout = new QVBoxLayout(&picker);
        form = new Form(&picker, backpath, &dm, [](QObject *parent) { return new WebPageBridge(parent); });
        form->Hooks().infoBox = [this](const QString &t, const QString &x, const QString &, int) { boxes << t + QLatin1Char('|') + x; };
        form->Hooks().setClipboard = [this](const QString &text) { clipboard << text; };
        form->Hooks().chooseFolder = [this](QWidget *, const QString &) { return exportFolder; };
        layout->addWidget(form);
        picker.show();
        // EXPECT rather than ASSERT: a constructor cannot stop the test, so a timeout is recorded
        // and the later waits fail instead.
        EXPECT_TRUE(WaitUntil([this] {
            return form->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                   && form->Chromium2()->LoadFlag() == PageBridge::FlagLoaded && !form->Busy();
        }, 60000));
    }
    // Closes the form first and waits up to 5 s for it to be deleted. If it is still alive after
    // that, picker's destruction deletes it as a Qt child.
    ~RealWindow()
    {
        if (form) {
            form->close();
            WaitUntil([this] { return form.isNull(); }, 5000);
        }
    }
    // Browser 1 is the list page; any other number means the content page. RunJSWait returns the
    // script's value as a QVariant.
    QVariant js(int browser, const QString &script) { return (browser == 1 ? form->Chromium1() : form->Chromium2())->RunJSWait(script); }
    // The texts of the visible elements matching a selector.
    QStringList texts(int browser, const QString &selector)
    {
        // JsString quotes the selector as a JavaScript string literal. closest() also tests the
        // element itself, so hidden elements and those inside a hidden ancestor are both dropped.
        // textContent keeps line breaks, e.g. "第一行\n第二行".
        return js(browser, QStringLiteral("Array.from(document.querySelectorAll(%1)).filter(e => !e.closest('[hidden]'))"
                                          ".map(e => e.textContent)")
                               .arg(JsString(selector)))
            .toStringList();
    }
    // Clicks the n-th list row whose name is `name` and waits until the content page changed.
    void open(const QString &name, const std::function<bool()> &done)
    {
        // Clicks the first row whose .name text equals name exactly. If no row matches, find()
        // yields undefined and the click throws inside the page, so the page does not change and
        // the wait below fails with the name attached.
        js(1, QStringLiteral("Array.from(document.querySelectorAll('.row')).find(r => r.querySelector('.name')"
                             ".textContent === %1).click()")
                  .arg(JsString(name)));
        // done is polled for up to 20 s; on a timeout the row's name is added to the failure
        // message.
        EXPECT_TRUE(WaitUntil(done, 20000)) << name.toStdString();
    }
};

} // namespace

// Checks the SMS window end to end: list order and badges, address-book pictures, message bubbles
// as plain text, paging, group senders, a search with no hits, and export of every ticked
// conversation.
TEST(PhonePages, SmsListAndMessagesAsTextWithPagingAndGroups)
{
    RealWindow<TSMSForm> w(SampleBackup());
    // The list fills asynchronously after the page has loaded, so the test waits for all nine rows
    // before reading anything.
    ASSERT_TRUE(WaitUntil([&] { return w.texts(1, QStringLiteral(".row .name")).size() == 9; }));
    EXPECT_EQ(w.texts(1, QStringLiteral(".row .name")).mid(0, 3), (QStringList{"周末聚餐", "LiAnna", "张伟"}));
    // Exactly two rows carry this badge text.
    EXPECT_EQ(w.texts(1, QStringLiteral(".row .badge")).count(QStringLiteral("会话")), 2);
    // A correspondent of the address book shows the picture it keeps for him, drawn at its
    // own size (24 pixels); one without a picture shows the default.
    const auto picture = [&](const QString &name, const QString &what) {
        // Finds the row named name and evaluates what, which is spliced in unquoted as JavaScript,
        // against its img i. It yields null when there is no such row or the row has no picture.
        return w.js(1, QStringLiteral("(() => { const r = Array.from(document.querySelectorAll('.row')).find(r => "
                                      "r.querySelector('.name').textContent === %1); const i = r && r.querySelector('img');"
                                      " return i ? %2 : null; })()")
                           .arg(JsString(name), what));
    };
    // The expected src is built from the same stored bytes, base64 in a data URL, so the page must
    // show the thumbnail byte for byte.
    const QByteArray zhangPicture = StoredThumbnail(w.form->Backpath(), 1);
    ASSERT_FALSE(zhangPicture.isEmpty());
    EXPECT_EQ(picture(QStringLiteral("张伟"), QStringLiteral("i.getAttribute('src')")).toString(),
              QStringLiteral("data:image/png;base64,") + QString::fromLatin1(zhangPicture.toBase64()));
    // complete && naturalWidth is falsy until the image has decoded, so the test polls for up to 5
    // s until it reads 24.
    EXPECT_TRUE(WaitUntil([&] {
        return picture(QStringLiteral("张伟"), QStringLiteral("i.complete && i.naturalWidth")).toInt() == 24;
    }, 5000));
    EXPECT_EQ(picture(QStringLiteral("LiAnna"), QStringLiteral("i.getAttribute('src')")).toString(), kNoPicture);

    // Opening this thread must render all 350 of its messages on the content page before the
    // checks below.
    w.open(QStringLiteral("张伟"), [&] { return w.js(2, QStringLiteral("document.querySelectorAll('.msg').length")).toInt() == 350; });
    const QStringList bubbles = w.texts(2, QStringLiteral(".bubble"));
    EXPECT_EQ(bubbles.at(0), QStringLiteral("九点，地铁站"));
    EXPECT_EQ(bubbles.at(1), QStringLiteral("第一行\n第二行"));
    // Markup, entities and emoji come back verbatim through textContent. Together with the next
    // line, which finds no <b> element, this shows message text is inserted as text, not parsed as
    // HTML.
    EXPECT_EQ(bubbles.at(5), QStringLiteral("<b>价格</b> 5 < 6 & \"引号\" 😀🎉"));
    EXPECT_EQ(w.js(2, QStringLiteral("document.querySelectorAll('.bubble b').length")).toInt(), 0);
    EXPECT_EQ(w.js(2, QStringLiteral("document.querySelectorAll('.msg.placeholder').length")).toInt(), 2);
    EXPECT_EQ(w.js(2, QStringLiteral("document.querySelectorAll('.msg.me').length")).toInt() > 0, true);
    // A one-to-one thread labels no senders; the group thread opened below labels two.
    EXPECT_TRUE(w.texts(2, QStringLiteral(".msg-sender")).isEmpty());

    // Drives the paging control directly with page 4; afterwards the page holds one message, the
    // 350th.
    w.form->pagefirstbMouseUp(4);
    ASSERT_TRUE(WaitUntil([&] { return w.js(2, QStringLiteral("document.querySelectorAll('.msg').length")).toInt() == 1; }));
    EXPECT_EQ(w.texts(2, QStringLiteral(".bubble")), QStringList{QStringLiteral("第350条短信")});

    w.open(QStringLiteral("周末聚餐"), [&] { return w.js(2, QStringLiteral("document.querySelectorAll('.msg').length")).toInt() == 4; });
    EXPECT_EQ(w.texts(2, QStringLiteral(".msg-sender")), (QStringList{"LiAnna", "张伟"}));

    // A keyword that is nowhere says so.
    w.form->CreatChatMessage(w.form->frdpushmsg(), 1, true, QStringLiteral("2不存在的词"));
    // Waits for the "no messages" element, which appears only when the keyword matches nothing.
    ASSERT_TRUE(WaitUntil([&] { return !w.texts(2, QStringLiteral(".msgs-none")).isEmpty(); }));

    // Search, tick all and export: every conversation, each item naming its conversation.
    w.js(1, QStringLiteral("ser('139')"));
    // ser() filters the list rows by text; '139' leaves these two. ser('') then restores all nine
    // rows before the export.
    EXPECT_EQ(w.texts(1, QStringLiteral(".row .name")), (QStringList{"王芳", "王芳(工作)"}));
    w.js(1, QStringLiteral("ser('')"));
    QStringList opened;
    // Replaces the export opener so the call is recorded as "tag|names" instead of opening
    // anything.
    w.form->openExport = [&opened](QWidget *, int tag, const QString &names, const QString &, int) {
        opened << QString::number(tag) + QLatin1Char('|') + names;
    };
    w.form->template findChild<QCheckBox *>(QStringLiteral("AllCheckBox"))->setChecked(true);
    w.form->template findChild<QPushButton *>(QStringLiteral("muExportBtn"))->click();
    ASSERT_TRUE(WaitUntil([&] { return opened.size() == 1; }));
    // mid(2) drops the tag and its '|', e.g. "3|a;b" gives "a;b"; this holds only while the tag is
    // one digit.
    const QStringList items = SplitItems(opened.first().mid(2));
    ASSERT_EQ(items.size(), 9);
    QStringList wids;
    for (const QString &i : items) {
        // Every exported item's Wid must parse as a thread id. The list that follows keeps list
        // order and contains "4" twice.
        EXPECT_TRUE(SmsThread::parse(ItemValue(i, QStringLiteral("Wid")))) << i.toStdString();
        wids << ItemValue(i, QStringLiteral("Wid"));
    }
    EXPECT_EQ(wids, (QStringList{"chat10", "2", "1", "3", "4", "4", "chat11", "5", "0"}));
    // The third item belongs to the address-book contact, and its Yid holds the number in
    // international form.
    EXPECT_EQ(ItemValue(items.at(2), QStringLiteral("Rname")), QStringLiteral("张伟"));
    EXPECT_EQ(ItemValue(items.at(2), QStringLiteral("Yid")), QStringLiteral("+8613800138000"));
}

// Checks the address-book window: list pictures, the card fields and copy button, a compact card
// for many lines, and an Excel export of every ticked person.
TEST(PhonePages, AddressCardsCopyAndExportOfItemsWithPictures)
{
    RealWindow<TphoneAddrForm> w(SampleBackup());
    ASSERT_TRUE(WaitUntil([&] { return w.texts(1, QStringLiteral(".row .name")).size() == 9; }));
    // Only three rows show a stored picture as a data: URL; the rest use another src.
    EXPECT_EQ(w.js(1, QStringLiteral("document.querySelectorAll('.row img[src^=\"data:\"]').length")).toInt(), 3);

    w.open(QStringLiteral("张伟"), [&] { return w.texts(2, QStringLiteral(".card-label")).size() == 3; });
    EXPECT_EQ(w.texts(2, QStringLiteral("#cardName")), QStringList{QStringLiteral("张伟")});
    EXPECT_EQ(w.texts(2, QStringLiteral(".card-label")), (QStringList{"Work", "Home", "Mobile"}));
    EXPECT_TRUE(w.js(2, QStringLiteral("document.getElementById('cardPic').src")).toString().startsWith(QStringLiteral("data:image/png")));
    // The third copy button belongs to the third card line, Mobile. Its clipboard text keeps the
    // spacing shown on the card.
    w.js(2, QStringLiteral("document.querySelectorAll('.copy')[2].click()"));
    ASSERT_TRUE(WaitUntil([&] { return w.clipboard.size() == 1; }));
    EXPECT_EQ(w.clipboard.first(), QStringLiteral("+86 138 0013 8000"));

    w.open(QStringLiteral("LiAnna"), [&] { return w.texts(2, QStringLiteral("#cardOrg")) == QStringList{QStringLiteral("Acme Inc.")}; });
    // A card with nine lines switches the lines container to its compact class.
    w.open(QStringLiteral("Zoë 😀"), [&] { return w.texts(2, QStringLiteral(".card-label")).size() == 9; });
    EXPECT_TRUE(w.js(2, QStringLiteral("document.getElementById('lines').classList.contains('compact')")).toBool());

    // Ticked persons with data-URL pictures reach the export whole, one row each.
    w.form->template findChild<QCheckBox *>(QStringLiteral("AllCheckBox"))->setChecked(true);
    w.form->template findChild<QPushButton *>(QStringLiteral("muExportBtn"))->click();
    // The export is done only when a file exists and the form has stopped being busy; the file can
    // appear before the form is idle.
    ASSERT_TRUE(WaitUntil([&] { return !QDir(w.exportFolder).entryList(QDir::Files).isEmpty() && !w.form->Busy(); }));
    const QStringList files = QDir(w.exportFolder).entryList(QDir::Files);
    QStringList names;
    // Collects the first cell of each workbook row; the first row is the header.
    for (const QStringList &row : testxlsx::readWorkbook(w.exportFolder + QLatin1Char('/') + files.first()))
        names << row.value(0);
    // (The person without name, organisation or value has a row of empty cells, which a
    // workbook does not store.)
    EXPECT_EQ(names, (QStringList{"姓名", "中国移动", "张伟", "LiAnna", "ghost@example.com", "王芳", "王芳(工作)", "Zoë 😀", "值八"}));
}

// Checks the call-history list badges, in list order, and the call card's values and badge.
TEST(PhonePages, CallCardsAndBadges)
{
    RealWindow<TCallHisForm> w(SampleBackup());
    ASSERT_TRUE(WaitUntil([&] { return w.texts(1, QStringLiteral(".row .name")).size() == 11; }));
    EXPECT_EQ(w.texts(1, QStringLiteral(".row .badge")),
              (QStringList{"呼出", "呼出未接通", "呼入", "未接来电", "未接来电", "未知", "呼出", "呼入", "呼入", "呼出", "呼入"}));
    w.open(QStringLiteral("4001234567"), [&] { return !w.texts(2, QStringLiteral(".card-value")).isEmpty(); });
    // The card shows number, direction, time as formatted by PhoneTimeText and duration; an hour
    // count above 24 stays in the hour field (25:01:01).
    EXPECT_EQ(w.texts(2, QStringLiteral(".card-value")), (QStringList{"4001234567", "呼入", PhoneTimeText(1709210000), "25:01:01"}));
    EXPECT_TRUE(w.texts(2, QStringLiteral("#badge")).value(0).isEmpty());   // an answered incoming call has no badge
    w.open(QStringLiteral("LiAnna"), [&] { return w.texts(2, QStringLiteral("#badge")) == QStringList{QStringLiteral("呼出未接通")}; });
    // This badge is drawn in the bages_orange class.
    EXPECT_TRUE(w.js(2, QStringLiteral("document.getElementById('badge').classList.contains('bages_orange')")).toBool());
}

// One person's thumbnail of 2 MiB (Zhang Wei, with 128 calls more): the lists come at
// once and show the default picture for that person, as does the card.
TEST(PhonePages, AHugeThumbnailShowsTheDefaultPictureWithoutHoldingUpTheLists)
{
    // The backup databases are altered inside a scope so both SQLite handles are closed before any
    // window reads them.
    const QString backpath = SampleBackup();
    {
        fixtures::SqliteFile images(backpath + fixtures::BackupBuilder::storedPath(2, fixtures::kHomeDomain,
                                                                                   fixtures::kAddressBookImagesPath));
        // The stored thumbnail becomes 4 header bytes followed by 2 MiB of filler.
        ASSERT_TRUE(images.exec(QStringLiteral("update ABThumbnailImage set data = ? where record_id = 1 and format = 0"),
                                {QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(2 * 1024 * 1024, '\x7F')}))
            << images.error().toStdString();
        fixtures::SqliteFile calls(backpath + fixtures::BackupBuilder::storedPath(2, fixtures::kHomeDomain,
                                                                                  fixtures::kCallHistoryPath));
        // 128 extra calls to the contact's number, dated one minute apart after the sample's
        // calls, so they sort to the top of the list.
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE(calls.exec(QStringLiteral("insert into ZCALLRECORD (Z_PK, Z_ENT, Z_OPT, ZANSWERED, ZORIGINATED, ZDATE, "
                                                  "ZDURATION, ZADDRESS) values (?, 2, 1, 1, 1, ?, 30, '+8613800138000')"),
                                   {1000 + i, double(fixtures::AppleSeconds(1800000000 + i * 60))}))
                << calls.error().toStdString();
    }
    // Gives "name|src" for each row not hidden; generic, so it serves all three window types.
    const auto shownPictures = [](auto &w) {
        return w.js(1, QStringLiteral("Array.from(document.querySelectorAll('.row')).filter(r => !r.hidden)"
                                      ".map(r => r.querySelector('.name').textContent + '|' + r.querySelector('img').getAttribute('src'))"))
            .toStringList();
    };
    // A single timer spans all three windows: 30 s for the call list, 60 s in total.
    QElapsedTimer t;
    t.start();
    RealWindow<TCallHisForm> calls(backpath);
    // phoneListCount() counts every list entry, not just the rows in the document: 11 sample calls
    // plus 128 added.
    ASSERT_TRUE(WaitUntil([&] { return calls.js(1, QStringLiteral("phoneListCount()")).toInt() == 11 + 128; }, 30000));
    EXPECT_LT(t.elapsed(), 30000);
    const QStringList rows = shownPictures(calls);
    ASSERT_FALSE(rows.isEmpty());
    // Every visible row is one of the added calls and shows the list's default picture in place of
    // the oversized thumbnail.
    for (const QString &row : rows)
        EXPECT_EQ(row, QStringLiteral("张伟|img/none.png"));   // the newest calls are his
    calls.open(QStringLiteral("张伟"), [&] { return !calls.texts(2, QStringLiteral(".card-value")).isEmpty(); });
    // On the card, the same person gets kPersonPicture, which differs from the list default.
    EXPECT_EQ(calls.js(2, QStringLiteral("document.getElementById('cardPic').getAttribute('src')")).toString(),
              kPersonPicture);

    RealWindow<TphoneAddrForm> book(backpath);
    ASSERT_TRUE(WaitUntil([&] { return book.texts(1, QStringLiteral(".row .name")).size() == 9; }, 30000));
    EXPECT_TRUE(shownPictures(book).contains(QStringLiteral("张伟|img/none.png")));
    RealWindow<TSMSForm> sms(backpath);
    ASSERT_TRUE(WaitUntil([&] { return sms.texts(1, QStringLiteral(".row .name")).size() == 9; }, 30000));
    EXPECT_TRUE(shownPictures(sms).contains(QStringLiteral("张伟|img/none.png")));
    EXPECT_LT(t.elapsed(), 60000);
}

// Checks the notes window: plain text with line breaks, copy, the locked state, emoji text, and
// the state shown when the backup holds no notes.
TEST(PhonePages, NotesTextLockedAndEmptyStates)
{
    RealWindow<TcMemoForm> w(SampleBackup());
    ASSERT_TRUE(WaitUntil([&] { return w.texts(1, QStringLiteral(".row .name")).size() == 8; }));
    w.open(QStringLiteral("购物清单"), [&] { return !w.texts(2, QStringLiteral("#noteText")).value(0).isEmpty(); });
    EXPECT_EQ(w.texts(2, QStringLiteral("#noteText")), QStringList{QStringLiteral("a\nb\ncd")});
    // The page's copy button reaches the clipboard hook with the note text unchanged.
    w.js(2, QStringLiteral("document.getElementById('copy').click()"));
    ASSERT_TRUE(WaitUntil([&] { return w.clipboard.size() == 1; }));
    EXPECT_EQ(w.clipboard.first(), QStringLiteral("a\nb\ncd"));
    // A locked note shows a state title instead of its text.
    w.open(QStringLiteral("银行密码"), [&] { return w.texts(2, QStringLiteral(".state-title")) == QStringList{QStringLiteral("这条备忘录已加密")}; });
    w.open(QStringLiteral("Emoji 👨‍👩‍👧 family"), [&] { return w.texts(2, QStringLiteral("#noteText")).value(0).startsWith(QStringLiteral("Emoji")); });
    EXPECT_EQ(w.texts(2, QStringLiteral("#noteText")), QStringList{QStringLiteral("Emoji 👨‍👩‍👧 family\n♥️")});

    // An empty folder as the backup path leaves no notes; page 2 shows a state title.
    RealWindow<TcMemoForm> none(testenv::makeTempDir());
    ASSERT_TRUE(WaitUntil([&] { return !none.texts(2, QStringLiteral(".state-title")).isEmpty(); }));
    EXPECT_EQ(none.texts(2, QStringLiteral(".state-title")), QStringList{QStringLiteral("没有找到备忘录")});
}

// A note whose text fits the page shows no scroll bar; a long one scrolls and opens at
// its top, even when the note before it was scrolled down.
TEST(PhonePages, AShortNoteFitsItsPageAndALongOneScrolls)
{
    const QString backup = SampleBackup();
    // Builds 200 lines from a template with %1, e.g. "会议 1" through "会议 200", joined with '\n' and
    // with no trailing newline.
    const auto longText = [](const QString &line) {
        QStringList lines;
        for (int i = 1; i <= 200; ++i)
            lines << line.arg(i);
        return lines.join(QLatin1Char('\n'));
    };
    {
        // The notes 会议记录 and "Emoji 👨‍👩‍👧 family" made long.
        fixtures::SqliteFile store(LocatePhoneDbs(backup).noteStore);
        // Rows 12 and 16 are the two notes named in the comment above; NoteStoreBody encodes the
        // text as a note body.
        for (const auto &[pk, text] : {std::pair{12, longText(QStringLiteral("会议 %1"))},
                                       std::pair{16, longText(QStringLiteral("Emoji %1"))}})
            ASSERT_TRUE(store.exec(QStringLiteral("update ZICNOTEDATA set ZDATA = ? where Z_PK = ?"),
                                   {fixtures::NoteStoreBody(text), pk}))
                << store.error().toStdString();
    }
    RealWindow<TcMemoForm> w(backup);
    ASSERT_TRUE(WaitUntil([&] { return w.texts(1, QStringLiteral(".row .name")).size() == 8; }));
    // How far the note page scrolls, and how far it is scrolled.
    const auto overflow = [&] {
        // scrollHeight minus clientHeight: zero or less means the page has nothing to scroll.
        return w.js(2, QStringLiteral("(() => { const d = document.scrollingElement;"
                                      " return d.scrollHeight - d.clientHeight; })()"))
            .toInt();
    };
    const auto scrolled = [&] { return w.js(2, QStringLiteral("window.scrollY")).toInt(); };
    // start is captured by value because the returned predicate is polled after shows has
    // returned; w is captured by reference.
    const auto shows = [&w](const QString &start) {
        return [&w, start] { return w.texts(2, QStringLiteral("#noteText")).value(0).startsWith(start); };
    };

    w.open(QStringLiteral("购物清单"), shows(QStringLiteral("a\nb\ncd")));
    EXPECT_LE(overflow(), 0);
    w.open(QStringLiteral("会议记录"), shows(QStringLiteral("会议 1\n")));
    EXPECT_GT(overflow(), 0);
    EXPECT_EQ(scrolled(), 0);
    // Scrolls far past the end, which leaves the long note at its bottom. The next note opened
    // must still start at the top.
    w.js(2, QStringLiteral("window.scrollTo(0, 1e9)"));
    ASSERT_GT(scrolled(), 0);
    w.open(QStringLiteral("Emoji 👨‍👩‍👧 family"), shows(QStringLiteral("Emoji 1\n")));
    EXPECT_EQ(scrolled(), 0);
}

// A note whose record is laid out otherwise than the phone's usual one (fields before the
// document, attribute runs before the text): the window shows its text and the export
// writes it, never control characters; a note without a text field is shown empty.
TEST(PhonePages, NotesOfAnotherLayoutShowTheirTextAndExportIt)
{
    const QString backup = SampleBackup();
    const QString text = QStringLiteral("会议记录\n1. 预算\n2. 排期");
    {
        fixtures::SqliteFile store(LocatePhoneDbs(backup).noteStore);
        // Row 12 gets a compressed record in the other layout with a three-line text.
        ASSERT_TRUE(store.exec(QStringLiteral("update ZICNOTEDATA set ZDATA = ? where Z_PK = 12"),
                               {fixtures::Gzip(fixtures::NoteStoreRecordOtherLayout(text))}))
            << store.error().toStdString();
    }
    RealWindow<TcMemoForm> w(backup);
    ASSERT_TRUE(WaitUntil([&] { return w.texts(1, QStringLiteral(".row .name")).size() == 8; }));
    w.open(QStringLiteral("会议记录"), [&] { return !w.texts(2, QStringLiteral("#noteText")).value(0).isEmpty(); });
    EXPECT_EQ(w.texts(2, QStringLiteral("#noteText")), QStringList{text});
    // A note with no text field still has one #noteText element, holding an empty string.
    w.open(QStringLiteral("No text field"), [&] { return w.texts(2, QStringLiteral("#noteText")).value(0).isEmpty(); });
    EXPECT_EQ(w.texts(2, QStringLiteral("#noteText")), QStringList{QString()});

    w.form->template findChild<QCheckBox *>(QStringLiteral("AllCheckBox"))->setChecked(true);
    w.form->template findChild<QPushButton *>(QStringLiteral("muExportBtn"))->click();
    QString written;
    ASSERT_TRUE(WaitUntil([&] {
        // Export writes into a folder matching ZvMuexportMemo_*. The wait ends only when the
        // folder's name no longer contains "未完成" and the form is idle.
        const QStringList folders = QDir(w.exportFolder).entryList({QStringLiteral("ZvMuexportMemo_*")}, QDir::Dirs);
        written = folders.isEmpty() ? QString() : w.exportFolder + QLatin1Char('/') + folders.first();
        return !written.isEmpty() && !written.contains(QStringLiteral("未完成")) && !w.form->Busy();
    }, 30000));
    // The export holds note 12's text exactly, with no control characters; note 14's file is
    // empty.
    EXPECT_EQ(ReadText(written + QStringLiteral("/12_2.txt")), text);
    EXPECT_EQ(ReadText(written + QStringLiteral("/14_2.txt")), QString());
}

// Loads the list page alone and feeds it 5000 rows. It checks that only a screenful of rows lives
// in the document while scrolling, search, ticking and export still reach every row.
TEST(PhonePages, ThousandsOfRowsKeepAScreenfulInTheDocument)
{
    QWidget host;
    host.resize(321, 600);
    host.show();
    auto *page = new WebPageBridge(&host);
    QStringList commands;
    // Records each command the page sends back; getcheckvalue() later answers through this
    // channel.
    QObject::connect(page, &PageBridge::alertCommand, [&](const QString &c) { commands << c; });
    page->CreateBrowser(&host);
    page->LoadPage(TemplatePath() + QStringLiteral("sms_list.html"));
    ASSERT_TRUE(WaitUntil([&] { return page->LoadFlag() == PageBridge::FlagLoaded; }));
    QStringList calls;
    // One CreatSMSlist call per row, with the name URL-encoded and Wid set to the row number.
    for (int i = 1; i <= 5000; ++i)
        calls << QStringLiteral("CreatSMSlist(") + JsString(JsonRow().text("WName", UrlEncode(QStringLiteral("联系人 %1").arg(i)))
                                                          .text("Wid", QString::number(i)).text("WYid", QStringLiteral("+86%1").arg(i))
                                                          .text("WSlogo_s", kNoPicture).text("cTime", "10:00").text("cCount", "1").str())
                     + QStringLiteral(",1)");
    // Sends the calls without waiting, in batches of 500 joined by ';', so ten scripts in all.
    for (int i = 0; i < calls.size(); i += 500)
        page->RunJS(calls.mid(i, 500).join(QLatin1Char(';')));
    ASSERT_TRUE(WaitUntil([&] { return page->RunJSWait(QStringLiteral("phoneListCount()")).toInt() == 5000; }));
    const auto visibleNames = [&] {
        return page->RunJSWait(QStringLiteral("Array.from(document.querySelectorAll('.row')).filter(r => !r.hidden)"
                                              ".map(r => r.querySelector('.name').textContent)")).toStringList();
    };
    ASSERT_TRUE(WaitUntil([&] { return !visibleNames().isEmpty(); }));
    // Fewer than 60 row elements exist even though 5000 entries were added.
    EXPECT_LT(page->RunJSWait(QStringLiteral("document.querySelectorAll('.row').length")).toInt(), 60);
    EXPECT_EQ(visibleNames().first(), QStringLiteral("联系人 1"));
    // Scrolls the list's scroller to its end, so the rendered rows must become the last ones.
    page->RunJSWait(QStringLiteral("document.getElementById('scroller').scrollTop = 1e9"));
    ASSERT_TRUE(WaitUntil([&] { return visibleNames().value(visibleNames().size() - 1) == QStringLiteral("联系人 5000"); }));

    // Ticks made on rows out of view are kept; search reaches every row.
    page->RunJSWait(QStringLiteral("document.querySelector('.row:not([hidden]) .check').click()"));
    page->RunJSWait(QStringLiteral("ser('联系人 4999')"));
    EXPECT_EQ(page->RunJSWait(QStringLiteral("phoneListCount()")).toInt(), 1);
    page->RunJSWait(QStringLiteral("ser('')"));
    page->RunJSWait(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 1; }));
    // mid(1) drops the command's first character, which comes before the item list.
    const QStringList ticked = SplitItems(commands.first().mid(1));
    ASSERT_EQ(ticked.size(), 1);
    // The ticked row was shown after scrolling to the end, so its Wid is above 4900.
    EXPECT_TRUE(ItemValue(ticked.first(), QStringLiteral("Wid")).toInt() > 4900);
    // multiexpAll(true) ticks every entry, including the rows not in the document, so the export
    // lists all 5000.
    page->RunJSWait(QStringLiteral("multiexpAll(true)"));
    page->RunJSWait(QStringLiteral("getcheckvalue()"));
    ASSERT_TRUE(WaitUntil([&] { return commands.size() == 2; }));
    EXPECT_EQ(SplitItems(commands.at(1).mid(1)).size(), 5000);
}
