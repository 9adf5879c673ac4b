// The chat-page builder over fixture databases: paging, the row sources of each
// chat state, the filters, the recovery notes, the row objects and the failures.
#include "messaging/chat/ChatPagesFixture.h"

#include "common/DateUtils.h"
#include "common/JsArg.h"
#include "common/PageBridge.h"
#include "common/TextUtils.h"
#include "data/DbConnection.h"
#include "messaging/chat/ChatPages.h"
#include "messaging/chat/ChatRender.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace chatpages;

namespace {

// Opens a chat: page 1, true marks an opening, and the filter defaults to "0", no filter.
ChatPageRequest Open(const QString &descriptor, const QString &filter = QStringLiteral("0"))
{
    return ChatPageRequest{descriptor, 1, true, filter};
}

// A page change: false, and the filter comes from the state, so a filter set when opening stays in
// force on later pages.
ChatPageRequest Turn(const QString &descriptor, int page, const ChatPagingState &state)
{
    return ChatPageRequest{descriptor, page, false, state.fiteTime};
}

} // namespace

// The page count comes from the rows actually selected, with 350 rows per page, and not from the
// count in the descriptor.
TEST(ChatPages, PagesCountTheRowsReallySelected)
{
    struct Case {
        const char *name;
        int rows;
        qint64 descriptorCount;
        int pages;
        QList<int> rowsPerPage; // CreatChat calls on page 1, 2, ...
    };
    // 0 rows give 0 pages yet one call list with no rows; 350 fill one page; 351 need a second
    // page with 1 row; a descriptor claiming 1000 still gives 2 pages for 351 real rows.
    const Case cases[] = {
        {"empty", 0, 0, 0, {0}},
        {"onePageExactly", 350, 350, 1, {350}},
        {"oneMore", 351, 351, 2, {350, 1}},
        {"descriptorSaysMore", 351, 1000, 2, {350, 1}},
    };
    ChatBackup bk;
    // One backup holds one chat per case, named after the case, so the cases also check that a
    // chat reads only its own rows.
    for (const Case &c : cases)
        bk.mm.addChat(QString::fromLatin1(c.name), TextRows(c.rows, QString::fromLatin1(c.name)));
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    TDM dm;
    ChatPages pages(&dm);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString d = Descriptor(QString::fromLatin1(c.name), c.descriptorCount, 0);
        ChatPagingState state;
        // State is fresh per case; later turns pass the same state, which the builder both reads
        // and updates.
        ChatPageResult r = pages.showChatPage(bk.account, Open(d), state);
        EXPECT_EQ(r.outcome, ChatPageResult::Shown);
        EXPECT_EQ(state.totalpages, c.pages);
        for (int p = 1; p <= c.rowsPerPage.size(); ++p) {
            if (p > 1)
                r = pages.showChatPage(bk.account, Turn(d, p, state), state);
            SCOPED_TRACE(p);
            // Rows parses the row objects out of the CreatChat calls of this page's scripts.
            const QList<QJsonObject> rows = Rows(r.scripts);
            ASSERT_EQ(rows.size(), c.rowsPerPage.at(p - 1));
            if (!rows.isEmpty()) {
                // Rows run on in time order across pages.
                EXPECT_EQ(UrlDecode(rows.first().value(QStringLiteral("Message")).toString()),
                          QStringLiteral("%1-%2").arg(QLatin1String(c.name)).arg((p - 1) * 350 + 1));
            }
            // Every page, including the empty one, ends by hiding the loading mark.
            EXPECT_EQ(r.scripts.last(), QStringLiteral("removeloading()"));
            if (c.pages >= 2) {
                // The current page is tracked only when there is more than one page, so only then
                // is it checked.
                EXPECT_EQ(state.focindex, p);
            }
        }
    }
}

TEST(ChatPages, EachStateReadsItsRowSources)
{
    ChatBackup bk;
    // Recovered rows are stored under the MD5 key of the user name, and the same key becomes the
    // ChatUID of every row.
    const QString bothKey = fixtures::Md5OfName(QStringLiteral("wxid_both"));
    const QString recKey = fixtures::Md5OfName(QStringLiteral("wxid_rec"));
    // The live rows of wxid_both start 100 before kT0, so they are older than its recovered rows.
    bk.mm.addChat(QStringLiteral("wxid_live"), TextRows(3, QStringLiteral("live")))
        .addChat(QStringLiteral("wxid_both"), TextRows(2, QStringLiteral("both-live"), 1, kT0 - 100))
        .addChat(QStringLiteral("wxid_gone"), TextRows(1, QStringLiteral("gone")));
    // Recovered rows sort by time within their source; the live rows of the mixed
    // chat are older, yet come after the recovered ones.
    bk.recovered << RecRows(2, bothKey, QStringLiteral("both-rec")) << RecRows(2, recKey, QStringLiteral("rec"))
                 << RecRows(2, QStringLiteral("123"), QStringLiteral("unknown"))
                 << RecRows(1, QStringLiteral("1234"), QStringLiteral("other-uin"));
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    struct Case {
        const char *name;
        QString descriptor;
        QStringList shown;
        QString chatUid;
        QString userName;
    };
    // Descriptor arguments are user, live count and recovered count. Entries starting with "N:"
    // are notes: a live-only chat opens with one; a mixed chat puts its note between its recovered
    // and live rows; a recovered-only or unknown chat opens with its own note.
    const Case cases[] = {
        {"live", Descriptor(QStringLiteral("wxid_live"), 3, 0),
         {"N:数据没有恢复？", "live-1", "live-2", "live-3"},
         fixtures::Md5OfName(QStringLiteral("wxid_live")), "wxid_live"},
        {"noCountsAtAllReadsLiveRows", Descriptor(QStringLiteral("wxid_live"), 0, 0),
         {"N:数据没有恢复？", "live-1", "live-2", "live-3"},
         fixtures::Md5OfName(QStringLiteral("wxid_live")), "wxid_live"},
        {"both", Descriptor(QStringLiteral("wxid_both"), 2, 2),
         {"both-rec-1", "both-rec-2", "N:如果恢复出的消息不正确或者与已有消息重复怎么办？", "both-live-1", "both-live-2"},
         bothKey, "wxid_both"},
        {"recoveredOnly", Descriptor(QStringLiteral("wxid_rec"), 0, 2),
         {"N:恢复的数据不对或者不全？", "rec-1", "rec-2"}, recKey, "wxid_rec"},
        {"unknownGroup", Descriptor(QStringLiteral("UnKnow_123"), 0, 2, QStringLiteral("未知联系人123")),
         {"N:什么是未知联系人？", "unknown-1", "unknown-2"}, "UnKnow", "UnKnow_123"},
        {"recoveredContactPrefix", Descriptor(QStringLiteral("decon#wxid_gone"), 1, 0),
         {"N:数据没有恢复？", "gone-1"}, fixtures::Md5OfName(QStringLiteral("wxid_gone")), "wxid_gone"},
    };
    TDM dm;
    ChatPages pages(&dm);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatPagingState state;
        const ChatPageResult r = pages.showChatPage(bk.account, Open(c.descriptor), state);
        ASSERT_EQ(r.outcome, ChatPageResult::Shown);
        EXPECT_EQ(Shown(r.scripts), c.shown);
        for (const QJsonObject &o : Rows(r.scripts))
            EXPECT_EQ(o.value(QStringLiteral("ChatUID")).toString(), c.chatUid);
        EXPECT_EQ(r.userName, c.userName);
        // The state keeps the text between the Yid tags of the descriptor.
        EXPECT_EQ(state.chatYid, GetMidText(c.descriptor, QStringLiteral("<Yid>"), QStringLiteral("</Yid>")));
        EXPECT_TRUE(r.showHeader);
        EXPECT_TRUE(r.tipText.isEmpty());
        // Every page starts with clear and then showloading, before any row.
        EXPECT_EQ(CallNames(r.scripts).mid(0, 2), (QStringList{"clear", "showloading"}));
    }
}

TEST(ChatPages, MixedChatNoteStandsBeforeTheFirstLiveRowOnWhicheverPage)
{
    struct Case {
        const char *name;
        int recovered;
        int notePage;
        int noteIndex; // position of the note among the items of its page
    };
    // With 349 recovered rows, page 1 holds them and then the note at index 349 followed by
    // live-1; with 350 the page is full, so the note opens page 2 just before live-1. Either way
    // 351 or 352 rows make 2 pages.
    const Case cases[] = {
        {"noteInsidePage1", 349, 1, 349},
        {"noteOpensPage2", 350, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatBackup bk;
        const QString key = fixtures::Md5OfName(QStringLiteral("wxid_mix"));
        bk.mm.addChat(QStringLiteral("wxid_mix"), TextRows(2, QStringLiteral("live")));
        bk.recovered << RecRows(c.recovered, key, QStringLiteral("rec"));
        ASSERT_TRUE(bk.build()) << bk.error.toStdString();
        TDM dm;
        ChatPages pages(&dm);
        const QString d = Descriptor(QStringLiteral("wxid_mix"), 2, c.recovered);
        ChatPagingState state;
        for (int p = 1; p <= 2; ++p) {
            SCOPED_TRACE(p);
            const ChatPageResult r = p == 1 ? pages.showChatPage(bk.account, Open(d), state)
                                            : pages.showChatPage(bk.account, Turn(d, p, state), state);
            const QStringList shown = Shown(r.scripts);
            const qsizetype note = shown.indexOf(QRegularExpression(QStringLiteral("N:.*")));
            // -1 on the page without the note; on failure the message prints the entries around
            // it, and max keeps the start at 0 when the note is missing.
            EXPECT_EQ(note, p == c.notePage ? c.noteIndex : -1) << shown.mid(std::max<qsizetype>(0, note - 1), 3).join(',').toStdString();
            if (note >= 0) {
                // The note is always followed directly by the first live row.
                EXPECT_EQ(shown.value(note + 1), QStringLiteral("live-1"));
            }
        }
        EXPECT_EQ(state.totalpages, 2);
    }
}

TEST(ChatPages, FiltersSelectRowsShowATipAndDropTheNotes)
{
    ChatBackup bk;
    QList<fixtures::ChatMessageRow> rows = TextRows(4, QStringLiteral("t"));
    rows[0].message = QStringLiteral("an apple");
    rows[1].message = QStringLiteral("it's fine");
    rows[2].message = QStringLiteral("APPLE pie");
    rows[3].message = QStringLiteral("100% sure");
    bk.mm.addChat(QStringLiteral("wxid_f"), rows);
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    // The window gives a picked date as China time's midnight; the tip names that date.
    const QString date = UnixToLocal(QString::number(kT0 + 2), 8 * 3600).toString(QStringLiteral("yyyy-MM-dd"));
    struct Case {
        const char *name;
        QString filter;
        QStringList shown;
        QString tip;
    };
    // Row i is at kT0+i+1; a filter at kT0+2 drops the rows at kT0+1 and kT0+2 and keeps the last
    // two.
    const Case cases[] = {
        {"dateIsStrictlyAfter", QStringLiteral("1%1").arg(kT0 + 2), {"APPLE pie", "100% sure"},
         QStringLiteral("以下为 \"%1\" 日之后的聊天记录，取消筛选请点击右侧 X").arg(date)},
        {"keywordIgnoresAsciiCase", QStringLiteral("2apple"), {"an apple", "APPLE pie"},
         QStringLiteral("以下为包含关键字 \"apple\" 的聊天记录，取消筛选请点击右侧 X")},
        {"keywordWithQuote", QStringLiteral("2it's"), {"it's fine"},
         QStringLiteral("以下为包含关键字 \"it's\" 的聊天记录，取消筛选请点击右侧 X")},
        // Pasted into the statement, this keyword would select every row.
        {"keywordIsNeverSql", QStringLiteral("2x' or 'a'<>'"), {},
         QStringLiteral("以下为包含关键字 \"x' or 'a'<>'\" 的聊天记录，取消筛选请点击右侧 X")},
        {"emptyKeywordMatchesAll", QStringLiteral("2"), {"an apple", "it's fine", "APPLE pie", "100% sure"},
         QStringLiteral("以下为包含关键字 \"\" 的聊天记录，取消筛选请点击右侧 X")},
    };
    TDM dm;
    ChatPages pages(&dm);
    const QString d = Descriptor(QStringLiteral("wxid_f"), 4, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatPagingState state;
        const ChatPageResult r = pages.showChatPage(bk.account, Open(d, c.filter), state);
        ASSERT_EQ(r.outcome, ChatPageResult::Shown);
        EXPECT_EQ(Shown(r.scripts), c.shown);
        EXPECT_EQ(r.tipText, c.tip);
        EXPECT_EQ(state.fiteTime, c.filter);
        // A filter that matches nothing gives 0 pages.
        EXPECT_EQ(state.totalpages, c.shown.isEmpty() ? 0 : 1);
        // A page change keeps the filter and its tip.
        const ChatPageResult again = pages.showChatPage(bk.account, Turn(d, 1, state), state);
        EXPECT_EQ(Shown(again.scripts), c.shown);
        EXPECT_EQ(again.tipText, c.tip);
    }
    // Closing the filter shows everything again, with the note.
    ChatPagingState state;
    const ChatPageResult r = pages.showChatPage(bk.account, Open(d), state);
    // 5 is the 4 rows plus the note, which filtered pages leave out.
    EXPECT_EQ(Shown(r.scripts).size(), 5);
    EXPECT_TRUE(r.tipText.isEmpty());
    EXPECT_EQ(state.fiteTime, QStringLiteral("0"));
}

TEST(ChatPages, RowObjectHoldsTheRenderedValuesInTheFixedOrder)
{
    ChatBackup bk;
    QList<fixtures::ChatMessageRow> rows = TextRows(3, QStringLiteral("x"));
    rows[0].message = QStringLiteral("<b>\"hi\"</b> & '\\'\nline");
    // A time of 0 sorts this row first and keeps "0" as its CreateTime; des 0 makes it a sent row.
    rows[1].createTime = 0;
    rows[1].des = 0;
    rows[2].type = 34;
    // A voicelength of 2600 comes out as voicelen 3.
    rows[2].message = QStringLiteral("<voicemsg voicelength=\"2600\" />");
    bk.mm.addChat(QStringLiteral("wxid_r"), rows);
    bk.files << qMakePair(QStringLiteral("Documents/%1/Audio/%2/3.aud").arg(OwnerUid(), fixtures::Md5OfName(QStringLiteral("wxid_r"))),
                          QByteArray("voice"));
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();
    // The account's own picture is cached: the sent rows show it.
    const QString mine = bk.backpath + QStringLiteral("Tmp/headtmp/") + OwnerUid() + QStringLiteral("_s");
    ASSERT_TRUE(QFile::copy(TemplatePath() + QStringLiteral("img/dpic.png"), mine));

    TDM dm;
    ChatPages pages(&dm);
    ChatPagingState state;
    const ChatPageResult r = pages.showChatPage(bk.account, Open(Descriptor(QStringLiteral("wxid_r"), 3, 0)), state);
    ASSERT_EQ(r.outcome, ChatPageResult::Shown);

    // The object text: keys in the fixed order, numbers unquoted.
    const PageCall first = ReadCall(r.scripts.at(3));
    ASSERT_EQ(first.name, QStringLiteral("CreatChat"));
    // The raw argument is scanned with a regex because QJsonObject does not keep key order.
    const QRegularExpression keys(QStringLiteral("\"(\\w+)\":"));
    QStringList order;
    for (auto it = keys.globalMatch(first.args.at(0)); it.hasNext();)
        order << it.next().captured(1);
    EXPECT_EQ(order, (QStringList{"MesLocalID", "CreateTime", "Message", "ImgStatus", "Type", "Des", "TableVer",
                                  "WLogo_you", "WLogo_me", "WPic", "ChatUID", "voicelen", "zzje", "qunid", "quns",
                                  "pid"}));
    // The row without a time sorts first.
    EXPECT_TRUE(first.args.at(0).startsWith(QStringLiteral("{ \"MesLocalID\":\"2\"  , \"CreateTime\":\"0\" ,")));

    const QList<QJsonObject> objs = Rows(r.scripts);
    ASSERT_EQ(objs.size(), 3);
    const QJsonObject &text = objs.at(1);
    // Message is HTML-escaped for <, >, " and &, then URL-encoded; the apostrophe, backslash and
    // newline stay as they are.
    EXPECT_EQ(UrlDecode(text.value(QStringLiteral("Message")).toString()),
              QStringLiteral("&lt;b&gt;&quot;hi&quot;&lt;/b&gt; &amp; '\\'\nline"));
    // A nonzero time becomes the short local date and time.
    EXPECT_EQ(text.value(QStringLiteral("CreateTime")).toString(),
              ShortDateTime(UnixToLocal(QString::number(kT0 + 1))));
    // Type is a JSON number, not a quoted string.
    EXPECT_TRUE(text.value(QStringLiteral("Type")).isDouble());
    EXPECT_EQ(text.value(QStringLiteral("Des")).toInt(), 1);
    EXPECT_EQ(text.value(QStringLiteral("TableVer")).toInt(), 1);
    EXPECT_EQ(text.value(QStringLiteral("ImgStatus")).toString(), QString());
    EXPECT_EQ(text.value(QStringLiteral("WLogo_me")).toString(), FileUrl(mine));
    // A partner without a cached picture gets the template's relative default picture.
    EXPECT_EQ(text.value(QStringLiteral("WLogo_you")).toString(), QStringLiteral("img/dpic.png"));
    EXPECT_EQ(text.value(QStringLiteral("pid")).toString(), QStringLiteral("wxid_r"));

    const QJsonObject &sent = objs.at(0);
    EXPECT_EQ(sent.value(QStringLiteral("CreateTime")).toString(), QStringLiteral("0"));
    // The sent row's pid is the own id "_me#0", URL-encoded.
    EXPECT_EQ(sent.value(QStringLiteral("pid")).toString(), UrlEncode(QStringLiteral("_me#0")));

    const QJsonObject &voice = objs.at(2);
    EXPECT_EQ(voice.value(QStringLiteral("Type")).toInt(), 34);
    EXPECT_EQ(voice.value(QStringLiteral("voicelen")).toInt(), 3);
    // A voice row carries "0" as its Message.
    EXPECT_EQ(voice.value(QStringLiteral("Message")).toString(), QStringLiteral("0"));
}

TEST(ChatPages, RowObjectCarriesQuotesAndMarkupOfEveryFieldAsText)
{
    // The text closes a string and an object, adds a key, and holds markup, an escaped quote, a
    // newline and a closing script tag.
    const QString evil = QStringLiteral("\"},\"x\":\"<b>\\'\n</script>");
    ChatRowRendering r;
    r.message = r.wlogoYou = r.wpic = r.zzje = r.qunid = r.quns = r.pid = evil;
    // Every string argument gets the same text, so escaping is checked for all string fields at
    // once.
    const QString json = ChatRowJson(evil, QStringLiteral("0"), 1, 1, r, evil, evil);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    // Had any value broken out of its string, the parsed object would hold the injected key "x".
    EXPECT_FALSE(o.contains(QStringLiteral("x")));
    for (const char *key : {"MesLocalID", "Message", "WLogo_you", "WLogo_me", "WPic", "ChatUID", "zzje", "qunid", "quns", "pid"})
        EXPECT_EQ(o.value(QLatin1String(key)).toString(), evil) << key;
}

TEST(ChatPages, GroupMemberPicturesAreFetchedOncePerMemberAfterThePage)
{
    ChatBackup bk;
    const QString room = QStringLiteral("12345@chatroom");
    QList<fixtures::ChatMessageRow> rows = TextRows(4, QStringLiteral("g"));
    // wxid_b sends twice, wxid_a once, and wxid_nopic has no friend entry at all.
    rows[0].message = QStringLiteral("wxid_b:\nfirst");
    rows[1].message = QStringLiteral("wxid_a:\nsecond");
    rows[2].message = QStringLiteral("wxid_b:\nthird");
    rows[3].message = QStringLiteral("wxid_nopic:\nfourth");
    bk.mm.addChat(room, rows)
        .addFriend({QStringLiteral("wxid_a"), QStringLiteral("阿"), 1, 3, true, QString(),
                    fixtures::ConStrRes2Text(QStringLiteral("http://pic.example/a/132"))})
        .addFriend({QStringLiteral("wxid_b"), QStringLiteral("Bee"), 2, 3, true, QStringLiteral("小B"),
                    fixtures::ConStrRes2Text(QStringLiteral("http://pic.example/b/132"))});
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    TDM dm;
    ChatPages pages(&dm);
    ChatPagingState state;
    const ChatPageResult r = pages.showChatPage(bk.account, Open(Descriptor(room, 4, 0)), state);
    ASSERT_EQ(r.outcome, ChatPageResult::Shown);
    const QString folder = bk.backpath + QStringLiteral("Tmp/headtmp/") + OwnerUid() + QLatin1Char('/');
    // One job per member that has a picture URL, each as URL|folder plus MD5 of the
    // member|member|5: wxid_b once although it sent twice, and none for wxid_nopic.
    EXPECT_EQ(r.downloadJobs,
              (QStringList{"http://pic.example/a/132|" + folder + MD5Hex("wxid_a") + "|wxid_a|5",
                           "http://pic.example/b/132|" + folder + MD5Hex("wxid_b") + "|wxid_b|5"}));
    const QList<QJsonObject> objs = Rows(r.scripts);
    ASSERT_EQ(objs.size(), 4);
    // wxid_b shows as "小B" rather than "Bee".
    EXPECT_EQ(UrlDecode(objs.at(0).value(QStringLiteral("quns")).toString()), QStringLiteral("小B"));
    EXPECT_EQ(UrlDecode(objs.at(1).value(QStringLiteral("quns")).toString()), QStringLiteral("阿"));
    // A member with no friend entry shows its raw id.
    EXPECT_EQ(UrlDecode(objs.at(3).value(QStringLiteral("quns")).toString()), QStringLiteral("wxid_nopic"));
    // The "wxid_b:" prefix and its newline are taken off the message.
    EXPECT_EQ(UrlDecode(objs.at(0).value(QStringLiteral("Message")).toString()), QStringLiteral("first"));
    // The connections stay open for the next page (the chat window closes them).
    EXPECT_TRUE(dm.UniMM.connected());
    EXPECT_TRUE(dm.UniPerInfo.connected());
}

TEST(ChatPages, FailuresEndThePageAsTheWindowExpects)
{
    ChatBackup bk;
    // The backup is built without a recovery database.
    bk.withRecoveryDb = false;
    bk.mm.addChat(QStringLiteral("wxid_live"), TextRows(1, QStringLiteral("l")));
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();
    // A recovered-only chat: 0 live rows and 5 recovered.
    const QString recDescriptor = Descriptor(QStringLiteral("wxid_rec"), 0, 5);
    // The partner picture's cached path: the owner's headtmp folder plus the MD5 of the user name.
    const QString partner = bk.backpath + QStringLiteral("Tmp/headtmp/") + OwnerUid() + QLatin1Char('/')
                            + MD5Hex(QStringLiteral("wxid_rec"));
    ASSERT_TRUE(QDir().mkpath(bk.backpath + QStringLiteral("Tmp/headtmp/") + OwnerUid()));
    ASSERT_TRUE(QFile::copy(TemplatePath() + QStringLiteral("img/dpic.png"), partner));

    TDM dm;
    ChatPages pages(&dm);
    {
        SCOPED_TRACE("recovered chat without its database: nothing to show");
        ChatPagingState state;
        const ChatPageResult r = pages.showChatPage(bk.account, Open(recDescriptor), state);
        EXPECT_EQ(r.outcome, ChatPageResult::NoRows);
        ASSERT_EQ(CallNames(r.scripts), (QStringList{"clear", "showloading", "nowechatPer", "removeloading"}));
        const PageCall c = ReadCall(r.scripts.at(2));
        EXPECT_EQ(c.args, (QStringList{UrlEncode(FileUrl(partner)), UrlEncode(QStringLiteral("wxid_rec"))}));
        // The result gives the plain path; the page call gets its file URL, URL-encoded.
        EXPECT_EQ(r.partnerPicture, partner);
        EXPECT_FALSE(r.showHeader);
    }
    {
        SCOPED_TRACE("the same with a keyword: the count fails and the page keeps loading");
        ChatPagingState state;
        // With a keyword the row count fails: no removeloading is sent, so the page keeps showing
        // the loading mark.
        const ChatPageResult r = pages.showChatPage(bk.account, Open(recDescriptor, QStringLiteral("2a")), state);
        EXPECT_EQ(r.outcome, ChatPageResult::CountFailed);
        EXPECT_EQ(CallNames(r.scripts), (QStringList{"clear", "showloading"}));
    }
    {
        SCOPED_TRACE("a recovery database outside the backup's Tmp folder is not attached");
        ChatBackup other;
        other.recovered << RecRows(5, MD5Hex(QStringLiteral("wxid_rec")), QStringLiteral("r"));
        ASSERT_TRUE(other.build()) << other.error.toStdString();
        ChatAccountContext account = bk.account;
        // The path leaves Tmp through ".."; the file is copied to the cleaned path so that it
        // really exists there, and it must still be refused.
        account.chatRecPath = bk.backpath + QStringLiteral("Tmp/../") + QFileInfo(other.account.chatRecPath).fileName();
        ASSERT_TRUE(QFile::copy(other.account.chatRecPath, QDir::cleanPath(account.chatRecPath)));
        ChatPagingState state;
        EXPECT_EQ(pages.showChatPage(account, Open(recDescriptor), state).outcome, ChatPageResult::NoRows);
        account.chatRecPath = bk.backpath + QStringLiteral("Tmp/") + QFileInfo(other.account.chatRecPath).fileName();
        ASSERT_TRUE(QFile::copy(other.account.chatRecPath, account.chatRecPath));
        // Inside Tmp the same file is attached: 5 recovered rows plus the note.
        EXPECT_EQ(Shown(pages.showChatPage(account, Open(recDescriptor), state).scripts).size(), 6);
    }
    {
        SCOPED_TRACE("no chat database: the window closes");
        ChatAccountContext account = bk.account;
        // No chat database exists for this account id; a path-like id such as "../../etc" fails
        // the same way.
        account.wuid = fixtures::Md5OfName(QStringLiteral("someone else"));
        ChatPagingState state;
        const ChatPageResult r = pages.showChatPage(account, Open(Descriptor(QStringLiteral("wxid_live"), 1, 0)), state);
        EXPECT_EQ(r.outcome, ChatPageResult::DatabaseFailed);
        EXPECT_EQ(CallNames(r.scripts), (QStringList{"clear", "showloading"}));
        account.wuid = QStringLiteral("../../etc");
        EXPECT_EQ(pages.showChatPage(account, Open(Descriptor(QStringLiteral("wxid_live"), 1, 0)), state).outcome,
                  ChatPageResult::DatabaseFailed);
    }
}

// A message as long as a backup's value may be reaches the page cut to what a page shows
// (its first characters and the mark of the cut); its neighbours reach it whole.
TEST(ChatPages, AMessageAsLongAsAValueMayBeIsShownCut)
{
    ChatBackup bk;
    QList<fixtures::ChatMessageRow> rows = TextRows(3, QStringLiteral("short"));
    // "长" takes 3 bytes in UTF-8, so this message is about as long as kMaxSortedValueBytes allows.
    rows[1].message = QStringLiteral("长").repeated(int(kMaxSortedValueBytes / 3));
    bk.mm.addChat(QStringLiteral("wxid_long"), rows);
    ASSERT_TRUE(bk.build()) << bk.error.toStdString();

    TDM dm;
    ChatPages pages(&dm);
    ChatPagingState state;
    const ChatPageResult r = pages.showChatPage(bk.account, Open(Descriptor(QStringLiteral("wxid_long"), 3, 0)), state);
    ASSERT_EQ(r.outcome, ChatPageResult::Shown);
    QStringList shown = Messages(r);
    ASSERT_EQ(shown.size(), 3);
    // The cut form: the first kMaxPageTextChars characters followed by the cut mark.
    const QString cut = QStringLiteral("长").repeated(kMaxPageTextChars) + kPageTextCut;
    // Exactly one message is cut, and the two short neighbours remain whole and in order.
    EXPECT_EQ(shown.removeAll(cut), 1);
    EXPECT_EQ(shown, (QStringList{rows[0].message, rows[2].message}));
}
