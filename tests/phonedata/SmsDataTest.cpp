// The SMS side over the sample phone: the conversations of the list (handles, chats
// of handle-less messages, the rest), one page of messages with and without a keyword,
// the texts newer phones keep only in attributedBody, the page JSON, and the export
// read back (HTML pages and workbooks).
#include "phonedata/PhoneFixture.h"
#include "phonedata/SmsData.h"
#include "phonedata/SmsExport.h"

#include "common/TextUtils.h"
#include "data/TDM.h"
#include "export/ExportPages.h"
#include "fixtures/SqliteFixture.h"
#include "support/XlsxRead.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace phonefixture;

namespace {

struct Sms
{
    TDM dm;
    QString folder = SampleBackup();
    PhoneDbPaths paths = LocatePhoneDbs(folder);
    Sms() { EXPECT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms)); }

    // The messages of a conversation page (texts, newest first).
    QStringList page(const SmsThread &t, const QString &keyword = {}, int offset = 0, qint64 *count = nullptr)
    {
        const SqlQuery q = SmsMessageQuery(t, keyword);
        DataSet ds;
        if (count) {
            EXPECT_TRUE(dm.GetDs(dm.UniSMS, QStringLiteral("select count(*) as n from (") + q.sql + QLatin1Char(')'),
                                 q.params, ds));
            *count = ds.value(0, QStringLiteral("n")).toLongLong();
        }
        EXPECT_TRUE(dm.GetDs(dm.UniSMS, q.sql + QStringLiteral(" limit 350 offset %1").arg(offset), q.params, ds));
        QStringList texts;
        for (int r = 0; r < ds.recordCount(); ++r)
            texts << ReadSmsMessage(ds, r).text;
        return texts;
    }
};

QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Whether texts are those of a thread of `messages` messages "短信1".."短信<messages>",
// newest first, each once; if not, where they part.
::testing::AssertionResult NewestFirst(const QStringList &texts, int messages)
{
    for (qsizetype i = 0; i < std::max<qsizetype>(texts.size(), messages); ++i) {
        const QString wanted = i < messages ? QStringLiteral("短信%1").arg(messages - i) : QStringLiteral("(none)");
        if (texts.value(i, QStringLiteral("(none)")) != wanted)
            return ::testing::AssertionFailure() << texts.size() << " texts; text " << i << " is "
                                                 << texts.value(i, QStringLiteral("(none)")).toStdString() << ", not "
                                                 << wanted.toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(SmsThreads, OnePerHandleAndPerChatOfHandlelessMessagesNoneLost)
{
    Sms s;
    QList<SmsThreadRow> rows;
    ASSERT_TRUE(ReadSmsThreads(s.dm, s.dm.UniSMS, rows));
    QStringList order;
    qint64 total = 0;
    for (const SmsThreadRow &r : rows) {
        order << r.thread.wid() + QLatin1Char(':') + QString::number(r.count);
        if (r.thread.kind != SmsThread::Chat)
            total += r.count;
    }
    // Newest first; handles 1 and 2 also hold their messages in the group.
    EXPECT_EQ(order, (QStringList{"chat10:4", "2:350", "1:351", "3:1", "4:1", "chat11:1", "5:1", "0:1"}));
    // Every message of sms.db is in exactly one handle or in the rest; the chat threads add
    // the owner's group messages, which have no handle.
    DataSet all;
    ASSERT_TRUE(s.dm.GetDs(s.dm.UniSMS, QStringLiteral("select count(*) as n from message where handle_id <> 0"), {}, all));
    EXPECT_EQ(total - 1, all.value(0, QStringLiteral("n")).toLongLong());
    EXPECT_EQ(rows.at(0).chatName, QStringLiteral("周末聚餐"));
    EXPECT_TRUE(rows.at(0).group);
    EXPECT_EQ(rows.at(1).stime, 1709370120);   // Anna's newest message is in the group

    // Wid texts from a page: only these forms name a conversation.
    EXPECT_EQ(SmsThread::parse(QStringLiteral("chat10"))->kind, SmsThread::Chat);
    EXPECT_EQ(SmsThread::parse(QStringLiteral("0"))->kind, SmsThread::Orphans);
    for (const char *bad : {"", "-1", "chat", "chat0", "1;drop table message", "chat1 ", "handle1"})
        EXPECT_FALSE(SmsThread::parse(QString::fromLatin1(bad))) << bad;
}

// The list as the window reads it (ReadSmsList): a correspondent of the address book shows
// that person's name and the picture the address book keeps for him.
TEST(SmsThreads, ListRowsCarryNamesPicturesAndOneRowPerMatchingPerson)
{
    Sms s;
    AddressBookLookup book;
    book.load(s.dm, s.dm.UniphoneAddr, s.dm.UniSMS, s.paths);
    QStringList list;
    ASSERT_TRUE(ReadSmsList(s.dm, s.dm.UniSMS, book, list));
    QStringList names;
    for (const QString &row : list)
        names << UrlDecode(json(row).value(QStringLiteral("WName")).toString());
    EXPECT_EQ(names, (QStringList{"周末聚餐", "LiAnna", "张伟", "中国移动", "王芳", "王芳(工作)", "群聊 chat777000222",
                                  "friend@icloud.com", "未归入会话的短信"}));
    const QJsonObject zhang = json(list.at(2));
    EXPECT_EQ(zhang.keys().size(), 6);
    EXPECT_TRUE(list.at(2).startsWith(QStringLiteral("{\"WName\":")));
    EXPECT_TRUE(list.at(2).contains(QStringLiteral("\"cTime\":\"2024-03-02\",\"cCount\":\"351\"}")));
    EXPECT_EQ(zhang.value(QStringLiteral("Wid")).toString(), QStringLiteral("1"));
    EXPECT_EQ(zhang.value(QStringLiteral("WYid")).toString(), QStringLiteral("+8613800138000"));
    // Zhang Wei's row, and the rows of the two persons who share one number, each with its own picture.
    for (const auto &[row, person] : {std::pair(2, 1), std::pair(4, 6), std::pair(5, 7)}) {
        SCOPED_TRACE(row);
        const QByteArray picture = StoredThumbnail(s.folder, person);
        ASSERT_FALSE(picture.isEmpty());
        EXPECT_EQ(json(list.at(row)).value(QStringLiteral("WSlogo_s")).toString(),
                  QStringLiteral("data:image/png;base64,") + QString::fromLatin1(picture.toBase64()));
    }
    EXPECT_EQ(json(list.at(1)).value(QStringLiteral("WSlogo_s")).toString(), kNoPicture);   // Anna has no thumbnail
}

// A chat without a name is a group when the phone marks it as one (style 43) or when more
// than one other person takes part in it; a chat with one person is that person's.
TEST(SmsThreads, UnnamedChatsOfTwoOrMoreMembersAreGroups)
{
    const QString backup = SampleBackup();
    const PhoneDbPaths paths = LocatePhoneDbs(backup);
    {
        fixtures::SqliteFile db(paths.sms);
        struct Chat { int id; int style; const char *identifier; QList<int> members; };
        const Chat chats[] = {
            {12, 45, "chat888000333", {1, 2}},       // two members, not marked
            {13, 45, "+8613800138000", {1}},         // one member
            {14, 43, "chat999000444", {2}},          // one member, marked as a group
        };
        int message = 9000;
        for (const Chat &c : chats) {
            db.exec(QStringLiteral("insert into chat (ROWID, guid, style, state, chat_identifier, service_name) "
                                   "values (?, ?, ?, 3, ?, 'iMessage')"),
                    {c.id, QStringLiteral("guid-%1").arg(c.id), c.style, QString::fromLatin1(c.identifier)});
            for (int h : c.members)
                db.exec(QStringLiteral("insert into chat_handle_join (chat_id, handle_id) values (?, ?)"), {c.id, h});
            ++message;
            db.exec(QStringLiteral("insert into message (ROWID, guid, text, handle_id, date, is_from_me) values (?, ?, 'hi', 0, ?, 1)"),
                    {message, QStringLiteral("m-%1").arg(message), qint64(700000000) + message});
            db.exec(QStringLiteral("insert into chat_message_join (chat_id, message_id, message_date) values (?, ?, 0)"),
                    {c.id, message});
        }
        ASSERT_TRUE(db.ok()) << db.error().toStdString();
    }
    TDM dm;
    ASSERT_TRUE(dm.DBConnect(dm.UniSMS, paths.sms));
    QList<SmsThreadRow> rows;
    ASSERT_TRUE(ReadSmsThreads(dm, dm.UniSMS, rows));
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    QHash<QString, bool> group;
    QList<SmsThreadRow> added;
    for (const SmsThreadRow &r : rows) {
        group.insert(r.thread.wid(), r.group);
        if (r.thread.kind == SmsThread::Chat && r.thread.id >= 12)
            added << r;
    }
    EXPECT_TRUE(group.value(QStringLiteral("chat12")));
    EXPECT_FALSE(group.value(QStringLiteral("chat13"), true));
    EXPECT_TRUE(group.value(QStringLiteral("chat14")));
    QStringList names;
    for (const QString &row : SmsListJson(added, book, {}))
        names << UrlDecode(json(row).value(QStringLiteral("WName")).toString());
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("张伟"), QStringLiteral("群聊 chat888000333"), QStringLiteral("群聊 chat999000444")}));
    dm.UniSMS.close();
}

TEST(SmsPages, PagingKeywordAndTextsNewestFirst)
{
    Sms s;
    qint64 zhang = 0, anna = 0;
    const QStringList first = s.page({SmsThread::Handle, 1}, {}, 0, &zhang);
    s.page({SmsThread::Handle, 2}, {}, 0, &anna);
    EXPECT_EQ(anna, 350);
    EXPECT_EQ(SmsPageCount(anna), 1);
    EXPECT_EQ(SmsPageCount(350), 1);
    EXPECT_EQ(SmsPageCount(351), 2);
    EXPECT_EQ(SmsPageCount(0), 0);
    EXPECT_EQ(zhang, 351);
    EXPECT_EQ(SmsPageCount(zhang), 2);
    ASSERT_EQ(first.size(), 350);
    EXPECT_EQ(first.at(0), QStringLiteral("九点，地铁站"));
    EXPECT_EQ(first.at(1), QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(first.at(2), kSmsNoText);                       // neither text nor attributedBody
    EXPECT_EQ(first.at(3), kSmsUnreadableText);               // an attributedBody that holds no string
    EXPECT_EQ(first.at(4), QStringLiteral("新系统的短信：正文只在 attributedBody 里 👍"));
    EXPECT_EQ(s.page({SmsThread::Handle, 1}, {}, 350), QStringList{QStringLiteral("第350条短信")});

    // The keyword looks in the open conversation only, also inside attributedBody.
    EXPECT_EQ(s.page({SmsThread::Handle, 1}, QStringLiteral("周末")), QStringList{QStringLiteral("周末去爬山吗？")});
    EXPECT_EQ(s.page({SmsThread::Handle, 2}, QStringLiteral("周末")), QStringList{QStringLiteral("Weekend hike? 周末")});
    EXPECT_EQ(s.page({SmsThread::Handle, 1}, QStringLiteral("attributedBody")).size(), 1);
    EXPECT_TRUE(s.page({SmsThread::Handle, 1}, QStringLiteral("' or 1=1 --")).isEmpty());

    // A chat shows all its messages; the handle-less rest holds the one message of no chat.
    EXPECT_EQ(s.page({SmsThread::Chat, 10}), (QStringList{"好的", "OK 👌", "九点，地铁站", "大家周六几点集合？"}));
    EXPECT_EQ(s.page({SmsThread::Orphans, 0}), QStringList{QStringLiteral("草稿")});
}

// The pages the SMS window reads by their messages' ROWIDs (the order read once) hold
// exactly what the ordered query gives each page with limit and offset: in every kind of
// conversation, with and without a keyword, where times tie or are missing, and where a
// damaged join table lists a message twice in its chat, across a page boundary.
TEST(SmsPages, PagesByRowidHoldWhatOffsetPagesHold)
{
    const auto expectSamePages = [](TDM &dm, DbConnection &sms, const SmsThread &thread, const QString &keyword) {
        SCOPED_TRACE((thread.wid() + QLatin1Char('/') + keyword).toStdString());
        const SqlQuery query = SmsMessageQuery(thread, keyword);
        qint64 count = 0;
        ASSERT_TRUE(CountSmsMessages(dm, sms, query, count));
        SmsPages pages;
        ASSERT_TRUE(pages.open(dm, sms, query));
        EXPECT_EQ(pages.count(), count);
        for (int page = 0; page <= SmsPageCount(count) + 1; ++page) {
            QList<SmsMessage> byOffset, byRowid;
            ASSERT_TRUE(ReadSmsPage(dm, sms, query, page, byOffset));
            ASSERT_TRUE(pages.read(dm, sms, page, byRowid));
            QStringList want, got;
            for (const SmsMessage &m : std::as_const(byOffset))
                want << SmsMessageJson(m);
            for (const SmsMessage &m : std::as_const(byRowid))
                got << SmsMessageJson(m);
            EXPECT_EQ(got, want) << "page " << page;
        }
    };

    Sms s;
    for (const SmsThread &t : {SmsThread{SmsThread::Handle, 1}, SmsThread{SmsThread::Handle, 2},
                               SmsThread{SmsThread::Chat, 10}, SmsThread{SmsThread::Chat, 11},
                               SmsThread{SmsThread::Orphans, 0}})
        for (const QString &keyword : {QString(), QStringLiteral("第3"), QStringLiteral("周末"), QStringLiteral("attributedBody")})
            expectSamePages(s.dm, s.dm.UniSMS, t, keyword);
    s.dm.UniSMS.close();

    // 800 messages of handle 1, all in chat 1, newest first by ROWID, in seconds and in
    // nanoseconds; past the first 400, times that tie, none or text. Message 350 is joined
    // to the chat twice, so it is the last message of page 1 and the first of page 2.
    const QString db = testenv::makeTempDir() + QStringLiteral("/sms.db");
    {
        fixtures::SqliteFile sms(db);
        sms.exec(QStringLiteral(
            "create table handle (ROWID integer primary key, id text, service text);"
            "create table message (ROWID integer primary key, guid text, text text, handle_id integer, "
            "attributedBody blob, date, is_from_me integer);"
            "create table chat_message_join (chat_id integer, message_id integer);"
            "insert into handle values (1, '10086', 'SMS');"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 800) "
            "insert into message (ROWID, guid, text, handle_id, date, is_from_me) select i, 'G' || i, 'm' || i, 1, "
            "case when i > 400 and i % 97 = 0 then null when i > 400 and i % 89 = 0 then 'noon' "
            "when i % 2 = 0 then 700000000 - (case when i > 400 then 30000 + i / 8 * 60 else i * 60 end) "
            "else (700000000 - (case when i > 400 then 30000 + i / 8 * 60 else i * 60 end)) * 1000000000 end, i % 2 from n;"
            "insert into chat_message_join select 1, ROWID from message;"
            "insert into chat_message_join values (1, 350);"));
        ASSERT_TRUE(s.dm.DBConnect(s.dm.UniSMS, db)) << sms.error().toStdString();
    }
    for (const SmsThread &t : {SmsThread{SmsThread::Handle, 1}, SmsThread{SmsThread::Chat, 1}})
        for (const QString &keyword : {QString(), QStringLiteral("m3")})
            expectSamePages(s.dm, s.dm.UniSMS, t, keyword);
    QList<SmsMessage> first, second;
    SmsPages chat;
    ASSERT_TRUE(chat.open(s.dm, s.dm.UniSMS, SmsMessageQuery({SmsThread::Chat, 1}, {})));
    ASSERT_TRUE(chat.read(s.dm, s.dm.UniSMS, 1, first) && chat.read(s.dm, s.dm.UniSMS, 2, second));
    ASSERT_EQ(first.size(), 350);
    EXPECT_EQ(first.last().text, QStringLiteral("m350"));
    EXPECT_EQ(second.first().text, QStringLiteral("m350"));
    s.dm.UniSMS.close();
}

TEST(SmsPages, MessageJsonEscapesAndConvertsTimes)
{
    Sms s;
    const SqlQuery q = SmsMessageQuery({SmsThread::Handle, 1}, {});
    DataSet ds;
    ASSERT_TRUE(s.dm.GetDs(s.dm.UniSMS, q.sql + QStringLiteral(" limit 10"), q.params, ds));
    // Row 5 holds markup, quotes, "&" and emoji; its date was stored in seconds, the next row's in nanoseconds.
    const SmsMessage m = ReadSmsMessage(ds, 5);
    EXPECT_EQ(m.text, QStringLiteral("<b>价格</b> 5 < 6 & \"引号\" 😀🎉"));
    EXPECT_EQ(m.stime, 1709287200 - 4 * 60);
    EXPECT_EQ(ReadSmsMessage(ds, 6).stime, 1709287200 - 5 * 60);
    const QString j = SmsMessageJson(m);
    const QJsonObject o = json(j);
    EXPECT_EQ(o.value(QStringLiteral("Message")).toString(), UrlEncode(HtmlEncode(m.text)));
    EXPECT_TRUE(UrlDecode(o.value(QStringLiteral("Message")).toString()).startsWith(QStringLiteral("&lt;b&gt;价格&lt;/b&gt; 5 &lt; 6 &amp;")));
    EXPECT_EQ(o.value(QStringLiteral("Des")).toInt(), 1);
    EXPECT_TRUE(j.contains(QStringLiteral("\"Des\":1,")));
    EXPECT_TRUE(j.startsWith(QStringLiteral("{\"MesLocalID\":\"1\",\"CreateTime\":")));
    EXPECT_EQ(o.value(QStringLiteral("quns")).toString(), QString());   // no sender in a handle's conversation
}

TEST(SmsPages, AttributedBodyIsReadInsideItsBytesOnly)
{
    const QString text = QStringLiteral("长的正文 ").repeated(40);   // > 127 bytes: a two-byte length
    EXPECT_EQ(AttributedBodyText(fixtures::AttributedBody(text)), text);
    EXPECT_EQ(AttributedBodyText(fixtures::AttributedBody(QStringLiteral("hi"))), QStringLiteral("hi"));
    QByteArray cut = fixtures::AttributedBody(text);
    cut.truncate(cut.indexOf("NSString") + 30);   // the length says more than is there
    EXPECT_EQ(AttributedBodyText(cut), QString());
    EXPECT_EQ(AttributedBodyText(QByteArray("NSString+")), QString());
    EXPECT_EQ(AttributedBodyText(QByteArray("no archive")), QString());
    EXPECT_EQ(SmsText(QVariant(), cut), kSmsUnreadableText);
    // Lengths that lie, up to the largest the archive can state, read nothing outside the
    // bytes; one that fits exactly reads them.
    struct Case { const char *name; QByteArray length; const char *tail; QString text; };
    const Case cases[] = {
        {"four-byte length of 2^32 - 1", QByteArray::fromHex("82ffffffff"), "abc", QString()},
        {"four-byte length with the top bit set", QByteArray::fromHex("8204000080"), "abcd", QString()},
        {"two-byte length one past the end", QByteArray::fromHex("810400"), "abc", QString()},
        {"two-byte length cut by the end", QByteArray::fromHex("8104"), "", QString()},
        {"four-byte length cut by the end", QByteArray::fromHex("82040000"), "", QString()},
        {"one-byte length that fits exactly", QByteArray::fromHex("03"), "abc", QStringLiteral("abc")},
        {"two-byte length that fits exactly", QByteArray::fromHex("810300"), "abc", QStringLiteral("abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttributedBodyText(QByteArray("\x04\x0bstreamtyped\x84\x84NSString\x01\x94\x84\x01+") + c.length + c.tail),
                  c.text);
    }
    EXPECT_EQ(SmsText(QStringLiteral("plain"), fixtures::AttributedBody(QStringLiteral("other"))), QStringLiteral("plain"));
}

TEST(SmsExport, PagesAndWorkbooksReadBack)
{
    Sms s;
    s.dm.UniSMS.close();
    const QString out = testenv::makeTempDir();
    const auto descriptor = [](const QString &wid, const QString &yid, const QString &name) {
        return QStringLiteral("<Wid>") + wid + QStringLiteral("</Wid><Yid>") + UrlEncode(yid) + QStringLiteral("</Yid><Rname>")
               + UrlEncode(name) + QStringLiteral("</Rname><count>1</count>");
    };
    ChatExportRequest r;
    r.options.chatDbPath = s.paths.sms;
    r.options.appName = QStringLiteral("测试");
    r.options.appUrl = QStringLiteral("https://example.com/");
    r.folder = out;
    r.stamp = QStringLiteral("20240102030405678");

    // One conversation as HTML: 351 messages on one page, newest first, text escaped.
    r.descriptors = {descriptor(QStringLiteral("1"), QStringLiteral("+8613800138000"), QStringLiteral("张<伟>"))};
    ChatExportJobResult res = RunSmsExport(r);
    ASSERT_TRUE(res.ok()) << res.chats.value(0).error.toStdString();
    EXPECT_EQ(res.outputPath, out + QStringLiteral("/1_20240102030405678/"));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"1_20240102030405678"});
    bool bom = false;
    const QString page = ReadText(res.outputPath + QStringLiteral("1.html"), &bom);
    EXPECT_TRUE(bom);
    EXPECT_EQ(page.count(QStringLiteral("<div class=\"chatItem ")), 351);
    EXPECT_TRUE(page.contains(QStringLiteral("<title>张&lt;伟&gt;(351)</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("号码：+8613800138000")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;b&gt;价格&lt;/b&gt; 5 &lt; 6 &amp; &quot;引号&quot; 😀🎉")));
    EXPECT_LT(page.indexOf(QStringLiteral("九点，地铁站")), page.indexOf(QStringLiteral("第350条短信")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>价格")));
    EXPECT_TRUE(QFileInfo(res.outputPath + QStringLiteral("ext")).isDir());

    // Several as workbooks: one per conversation named by its Wid; a conversation listed
    // twice (two persons share a number) gets its own name.
    r.options.format = 1;
    r.batch = true;
    r.descriptors = {descriptor(QStringLiteral("chat10"), QStringLiteral("chat555000111"), QStringLiteral("周末聚餐")),
                     descriptor(QStringLiteral("4"), QStringLiteral("+8613900139000"), QStringLiteral("王芳")),
                     descriptor(QStringLiteral("4"), QStringLiteral("+8613900139000"), QStringLiteral("王芳(工作)")),
                     descriptor(QStringLiteral("1;x"), QString(), QStringLiteral("bad"))};
    res = RunSmsExport(r);
    // One conversation could not be written: the batch keeps the name that says so.
    EXPECT_EQ(res.outputPath, ExportInProgressPath(out + QStringLiteral("/SMSZvMuexport_20240102030405678/")));
    ASSERT_EQ(res.chats.size(), 4);
    EXPECT_EQ(res.failedNames(), QStringList{QStringLiteral("refused")});
    EXPECT_EQ(QDir(res.outputPath).entryList(QDir::Files, QDir::Name),
              (QStringList{"4 (2).xlsx", "4.xlsx", "chat10.xlsx"}));
    const QList<QStringList> group = testxlsx::readWorkbook(res.outputPath + QStringLiteral("chat10.xlsx"));
    ASSERT_EQ(group.size(), 5);
    EXPECT_EQ(group.at(0), (QStringList{"时间", "发送方", "对方ID", "内容"}));
    EXPECT_EQ(group.at(1), (QStringList{PhoneTimeText(1709370180), "我", "", "好的"}));
    EXPECT_EQ(group.at(2), (QStringList{PhoneTimeText(1709370120), "对方", "+14155550123", "OK 👌"}));

    // Nothing is left out of a page and a line break never splits a workbook row.
    r.batch = false;
    r.descriptors = {descriptor(QStringLiteral("1"), QStringLiteral("+8613800138000"), QStringLiteral("张伟"))};
    r.stamp = QStringLiteral("x");
    res = RunSmsExport(r);
    const QList<QStringList> zhang = testxlsx::readWorkbook(res.outputPath);
    ASSERT_EQ(zhang.size(), 352);
    EXPECT_EQ(zhang.at(2).value(3), QStringLiteral("第一行第二行"));
    EXPECT_EQ(zhang.at(3).value(2), QString());                 // sent: no other party
    EXPECT_EQ(zhang.at(4).value(2), QStringLiteral("+8613800138000"));
}

// Texts the sheet's XML cannot hold as they are (U+FFFE, U+FFFF, control characters) or
// that read as its escapes come back from the workbook, read strictly, as the thread held
// them: the address as it is, the messages without line breaks and control characters.
TEST(SmsExport, WorkbookCarriesEveryTextAsTheThreadHeldIt)
{
    const QString folder = testenv::makeTempDir();
    const QString db = folder + QStringLiteral("/sms.db");
    QString error;
    ASSERT_TRUE(fixtures::CreateSmsDb(db, &error)) << error.toStdString();
    const QStringList texts = testxlsx::hostileTexts();
    {
        fixtures::SqliteFile sms(db);
        sms.exec(QStringLiteral("insert into handle (ROWID, id, service) values (1, '+8613800138000', 'SMS')"));
        for (int i = 0; i < texts.size(); ++i)
            sms.exec(QStringLiteral("insert into message (ROWID, guid, text, handle_id, service, date, is_from_me) "
                                    "values (?, ?, ?, 1, 'SMS', ?, 0)"),
                     {i + 1, QStringLiteral("G%1").arg(i + 1), texts.at(i), fixtures::AppleSeconds(1700000000 + i)});
        ASSERT_TRUE(sms.ok()) << sms.error().toStdString();
    }
    const QString address = QStringLiteral("+86") + texts.last();
    ChatExportRequest r;
    r.options.format = 1;
    r.options.chatDbPath = db;
    r.descriptors = {QStringLiteral("<Wid>1</Wid><Yid>") + UrlEncode(address) + QStringLiteral("</Yid><Rname>x</Rname>")};
    r.folder = folder;
    r.stamp = QStringLiteral("20240102030405678");
    const ChatExportJobResult res = RunSmsExport(r);
    ASSERT_TRUE(res.ok());
    const QList<QStringList> rows = testxlsx::readWorkbook(res.outputPath);
    ASSERT_EQ(rows.size(), texts.size() + 1);
    for (int i = 0; i < texts.size(); ++i) {   // newest first
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.at(texts.size() - i).mid(1), (QStringList{"对方", address, testxlsx::messageCell(texts.at(i))}));
    }
}

namespace {

// An sms.db in a folder of its own holding handle 1 ("10086") and the messages that insert
// adds (values bound), and the request that exports that handle's conversation into the
// folder as pages; its folder is empty when the database could not be made.
ChatExportRequest OneConversation(const QString &insert, const QVariantList &values)
{
    ChatExportRequest r;
    const QString folder = testenv::makeTempDir();
    r.options.chatDbPath = folder + QStringLiteral("/sms.db");
    r.descriptors = {QStringLiteral("<Wid>1</Wid><Yid>10086</Yid><Rname>long</Rname>")};
    QString error;
    if (!fixtures::CreateSmsDb(r.options.chatDbPath, &error))
        return r;
    fixtures::SqliteFile sms(r.options.chatDbPath);
    sms.exec(QStringLiteral("insert into handle (ROWID, id, service) values (1, '10086', 'SMS')"));
    sms.exec(insert, values);
    if (sms.ok())
        r.folder = folder;
    return r;
}

} // namespace

// A thread of several pages that do not come out even, exported to its end in both
// formats: every message once and in order (newest first), on pages of 1000 (the last
// holding the rest) and in the rows of one workbook.
TEST(SmsExport, ALongThreadIsWrittenToItsLastMessage)
{
    constexpr int kMessages = 2345;
    constexpr qint64 kFirst = 1700000000;   // the oldest message's time; one a minute after it
    ChatExportRequest r = OneConversation(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n "
                                                         "where i < ?1) insert into message (ROWID, guid, text, handle_id, "
                                                         "service, date, is_from_me) select i, 'G' || i, '短信' || i, 1, "
                                                         "'SMS', ?2 + i * 60, i % 2 from n"),
                                          {kMessages, fixtures::AppleSeconds(kFirst)});
    ASSERT_FALSE(r.folder.isEmpty());

    // HTML: pages 1 and 2 full, page 3 the 345 left, no page beyond.
    r.stamp = QStringLiteral("pages");
    ChatExportJobResult res = RunSmsExport(r);
    ASSERT_TRUE(res.ok()) << res.chats.value(0).error.toStdString();
    EXPECT_EQ(res.chats.value(0).messages, kMessages);
    EXPECT_EQ(res.chats.value(0).pages, 3);
    EXPECT_EQ(QDir(res.outputPath).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name),
              (QStringList{"1.html", "2.html", "3.html"}));
    static const QRegularExpression text(QStringLiteral("<pre style=\"white-space:pre-wrap\">([^<]*)</pre>"));
    QStringList onPages;
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const QString html = ReadText(res.outputPath + QStringLiteral("%1.html").arg(page));
        EXPECT_EQ(html.count(QStringLiteral("<span class=\"current\">%1</span>").arg(page)), 2);   // pager above and below
        QStringList texts;
        for (const QRegularExpressionMatch &m : text.globalMatch(html))
            texts << m.captured(1);
        EXPECT_EQ(texts.size(), page < 3 ? 1000 : kMessages - 2000);
        EXPECT_EQ(html.count(QStringLiteral("<div class=\"chatItem ")), texts.size());
        onPages << texts;
    }
    EXPECT_TRUE(NewestFirst(onPages, kMessages));

    // The workbook: one row a message after the heading row.
    r.options.format = 1;
    r.stamp = QStringLiteral("book");
    res = RunSmsExport(r);
    ASSERT_TRUE(res.ok()) << res.chats.value(0).error.toStdString();
    EXPECT_EQ(res.chats.value(0).messages, kMessages);
    const QList<QStringList> rows = testxlsx::readWorkbook(res.outputPath);
    ASSERT_EQ(rows.size(), kMessages + 1);
    EXPECT_EQ(rows.first(), (QStringList{"时间", "发送方", "对方ID", "内容"}));
    EXPECT_EQ(rows.at(1), (QStringList{PhoneTimeText(kFirst + kMessages * 60), "我", "", "短信2345"}));
    EXPECT_EQ(rows.last(), (QStringList{PhoneTimeText(kFirst + 60), "我", "", "短信1"}));
    EXPECT_EQ(rows.at(2), (QStringList{PhoneTimeText(kFirst + (kMessages - 1) * 60), "对方", "10086", "短信2344"}));
    QStringList inRows;
    for (qsizetype i = 1; i < rows.size(); ++i)
        inRows << rows.at(i).value(3);
    EXPECT_TRUE(NewestFirst(inRows, kMessages));
}

// A page whose text runs to many megabytes (a message of three million "&", fifteen
// million characters as HTML) is written out as it is made, whole and in order.
TEST(SmsExport, APageOfLongMessagesIsWrittenWholeAndInOrder)
{
    constexpr int kLong = 3'000'000;
    ChatExportRequest r = OneConversation(
        QStringLiteral("insert into message (ROWID, guid, text, handle_id, service, date, is_from_me) values "
                       "(1, 'G1', '第一条', 1, 'SMS', ?1, 0), (2, 'G2', printf('%.*c', ?2, '&'), 1, 'SMS', ?1 + 60, 1), "
                       "(3, 'G3', '第三条', 1, 'SMS', ?1 + 120, 0)"),
        {fixtures::AppleSeconds(1700000000), kLong});
    ASSERT_FALSE(r.folder.isEmpty());
    r.stamp = QStringLiteral("pages");
    const ChatExportJobResult res = RunSmsExport(r);
    ASSERT_TRUE(res.ok()) << res.chats.value(0).error.toStdString();
    const QString html = ReadText(res.outputPath + QStringLiteral("1.html"));
    static const QRegularExpression text(QStringLiteral("<pre style=\"white-space:pre-wrap\">([^<]*)</pre>"));
    QStringList texts;
    for (const QRegularExpressionMatch &m : text.globalMatch(html))
        texts << m.captured(1);
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts.at(0), QStringLiteral("第三条"));
    EXPECT_TRUE(texts.at(1) == QStringLiteral("&amp;").repeated(kLong)) << texts.at(1).size();
    EXPECT_EQ(texts.at(2), QStringLiteral("第一条"));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</html>"))) << html.right(40).toStdString();
}

TEST(SmsExport, BlocksAndRowsByType)
{
    EXPECT_TRUE(SmsMsgToHtml(QStringLiteral("x"), 1, QStringLiteral("t"), 199).isEmpty());
    const QString me = SmsMsgToHtml(QStringLiteral("a<b"), 1, QStringLiteral("t"), 0);
    EXPECT_EQ(me, QStringLiteral("<div class=\"chatItem me \"><div class=\"chatItemContent\"><div class=\"timeme\"><span "
                                 "class=\"timeText\">t</span></div><div class=\"clear\"></div><div class=\"cloud "
                                 "cloudText\" ><div class=\"cloudPannel\"><div class=\"cloudBody \" ><div "
                                 "class=\"cloudContent\"><pre style=\"white-space:pre-wrap\">a&lt;b</pre></div></div><div "
                                 "class=\"cloudArrow\"></div></div></div></div></div>"));
    EXPECT_TRUE(SmsMsgToHtml(QStringLiteral("x"), 0, QStringLiteral("t"), 10800).contains(QStringLiteral("chatItem you ")));
    EXPECT_EQ(SmsWorkbookRow(QStringLiteral("t"), 0, QStringLiteral("a"), QStringLiteral("x"), 10800),
              (QStringList{"t", "对方", "a", ""}));
    EXPECT_EQ(SmsWorkbookRow(QStringLiteral("t"), 7, QStringLiteral("a"), QStringLiteral("x\r\ny\x01"), 0),
              (QStringList{"t", "未知", "", "xy"}));
}
