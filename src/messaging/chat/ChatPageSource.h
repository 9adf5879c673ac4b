#pragma once
// What the chat window asks of the chat-page builder, and what it gets back.
//
// The chat window (TWeChatForm) owns the widgets and the right browser; the builder
// (ChatPages) owns the queries. For every page the window asks for, it hands over
// the open account, the chat's descriptor, the page wanted, whether the chat or
// its filter is new, the filter, and the paging state it keeps between calls. The
// builder runs the queries, renders the rows (ChatRender.h) and returns the page
// calls to make, in order, plus what the window must show around the page. The
// builder touches no widget and no browser, so it can be tested without either.
//
// Thread: everything here runs on the user-interface thread (the window calls
// showChatPage from its page-command and paging handlers). The window disables the
// module picker for input around the call and enables it again afterwards.
//
// Wiring: the window obtains its builder from CreateChatPageSource(), defined next
// to the real builder (ChatPages.cpp). Until that exists a placeholder definition
// (ChatPageSourceDefault.cpp, returning nullptr) keeps the program linking; the
// window then logs and ignores chat-page commands. Whoever adds ChatPages.cpp
// deletes the placeholder file in the same commit.

// The right page "wechat.html" is shared the same way. wechat.html (chat window)
// holds two panes and includes both halves:
//   css/wechat.css, js/wechat.js            account chooser and empty states (window side):
//       nowechat(), CreatUidFirst(list, kind), selchat(), loadpic(index, path),
//       showChatPane(), showStatePane()
//   css/wechat-chat.css, js/wechat-chat.js  message drawing (builder side):
//       clear(), showloading(), showrecnote(html), CreatChat(json), nowechatPer(pic, user),
//       removeloading(), loadpic2(user, path), chatLoadpic(index, path)
// Panes: <div id="statePane"> (window side) and <div id="chatPane"> (builder side,
// empty in the template). wechat-chat.js calls showChatPane() from clear(); the
// window side's loadpic(index, path) updates the chooser and then calls
// chatLoadpic(index, path) when it is defined (stickers, kind 3, share the name).
// The page commands of the message side go out as alert("code|a|b").

#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>

struct ChatRowOrder;
struct ChatRowOrderLoad;

// The open account and its backup, as the window knows them when a page is asked
// for. All values are the window's own (see the messaging-accounts code); the
// builder must treat wuid/wyid as data read from the backup (check forms before
// they reach paths or SQL).
struct ChatAccountContext
{
    QString backpath;       // current source folder, ends with "/" (trusted: the user chose it)
    int manifestMode = 2;   // backup kind: 2 Manifest.db, 1 Manifest.mbdb, 3 plain app folder
    QString wuid;           // WUid of the open account: 32 lower-case hex digits
    QString wyid;           // WYid: the account's own user name
    QString wname;          // WName: the account's nickname (plain text)
    int wperIndex = 0;      // WPerIndex: index of the open account (for pid "_me#" + index)
    QString chatRecPath;    // ChatRecPath: the account's recovered-message database (may not exist)
    QString contactDbMark;  // ContactDbMark: "1|" + WCDB_Contact.sqlite path or "0|" + MM.sqlite path
};

// One request for a page. The window builds it from its handlers:
//   open a chat (left page command "0" + descriptor):  page 1, reset, filter "0"
//   search / date pick / close the filter tip:         page 1, reset, filter as below
//   paging buttons:                                    page n, no reset, filter = state.fiteTime
struct ChatPageRequest
{
    QString descriptor;     // the tagged descriptor the left page sent, exactly as received:
                            // "<Yid>..</Yid><Wid>..</Wid><Rname>..</Rname><count>..</count>
                            //  <reccount>..</reccount><sex>..</sex>" (Rname URL-encoded,
                            //  except for "UnKnow_" groups); the window keeps it as frdpushmsg
    int page = 1;           // page wanted, from 1
    bool reset = true;      // true: new chat or new filter (rebuild the query, recount)
    QString filter = QStringLiteral("0");
                            // "0" none; "1" + unix seconds (messages after that instant);
                            // "2" + keyword as typed (the window trims it; may be empty)
};

// Kept by the window between calls for the chat on screen; the builder reads and
// updates it. The window reads focindex/totalpages/fiteTime for its paging buttons
// and filter controls, and resets the whole struct when the account changes.
struct ChatPagingState
{
    QString chatYid;        // ChatYid: the <Yid> of the chat on screen, trimmed (the window's
                            //   details pop-up reads it; "UnKnow_" there means no pop-up)
    QString chatSql;        // ChatSql: the chat's query with the filter in place (builder-private)
    int focindex = 1;       // page on screen, from 1
    int totalpages = 0;     // page count of the chat on screen (0 for an empty chat)
    QString fiteTime = QStringLiteral("0");
                            // filter on screen: "0", "1" + seconds or "2" + keyword
    std::shared_ptr<const ChatRowOrder> rowOrder;
                            // every row of the chat on screen in page order, so a page
                            //   seeks to its rows (builder-private; null: pages skip rows)
    std::shared_ptr<ChatRowOrderLoad> orderLoad;
                            // that order while a worker reads it (builder-private); dropping
                            //   it (a new chat, account or filter, a closed window) stops it
};

// The date filter of a day: "1" + the unix seconds of its midnight in China time
// (UTC+8, DateTimeToUnixCN), whatever the machine's zone, as the date box makes it.
QString DateFilter(QDate day);
// The day a date filter ("1" + seconds) was made from, read back in the same zone, so
// the filter tip and the date box name the day the user picked; an invalid date for any
// other filter.
QDate DateFilterDay(const QString &filter);

// What came of one request. The window applies it in this order: header (when
// reset), filter tip, paging bar, partner picture, then every script in order on the
// right browser with RunJS, then posts every download job as a single worker job
// (DoDownlodImage), then closes itself when closeWindow is set.
struct ChatPageResult
{
    enum Outcome {
        Shown,              // rows (possibly none) were sent
        NoRows,             // the page query failed: "nowechatPer(...)" is among the scripts
        CountFailed,        // the filtered count failed: logged; page keeps its loading state
        DatabaseFailed      // the chat database could not be opened: the window closes itself
    };
    Outcome outcome = Shown;

    // Page calls for the right page, ready to run (every argument already made
    // with JsCall/JsString): "clear()", "showloading()", "showrecnote(..)",
    // "CreatChat(..)", "nowechatPer(..)", "removeloading()".
    QStringList scripts;

    // Header (applied only when the request had reset): Label1 and the main
    // window's caption := chatName (plain text, already URL-decoded);
    // idLabel := userName (the yid, without "decon#").
    QString chatName;
    QString userName;
    // Local path of the partner picture for youPerImg/Image4; "" for the default
    // picture (TemplatePath + "img/dpic.png").
    QString partnerPicture;

    // Filter tip: visible when tipText is not empty (MsgTipLabel := tipText).
    QString tipText;

    // Picture downloads "url|path|index|kind" (kind 3 stickers, kind 5 group members),
    // in the order they are to be posted.
    QStringList downloadJobs;

    // SerPanel is shown after a successful first page of a chat (reset and Shown).
    bool showHeader = false;
};

class ChatPageSource
{
public:
    virtual ~ChatPageSource() = default;

    // CreatChatMessage: builds one page of one chat. `state` is the window's paging
    // state; on reset the builder rebuilds chatSql/totalpages/fiteTime, and it always
    // sets chatYid and focindex (= request.page when the paging bar shows).
    // Never throws; failures come back as the outcome.
    virtual ChatPageResult showChatPage(const ChatAccountContext &account,
                                        const ChatPageRequest &request,
                                        ChatPagingState &state) = 0;
};

// The builder the chat window uses; nullptr while none is built into the program.
std::unique_ptr<ChatPageSource> CreateChatPageSource();
