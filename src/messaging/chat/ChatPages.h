#pragma once
// The chat-page builder (CreatChatMessage): one page of one chat for the right
// page "wechat.html" of the chat window. It reads the chat's descriptor, decides
// where the rows come from (the account's chat database, its recovered-message
// database, or both), builds the chat's query once per chat and filter, counts the
// pages, and for every page asked for runs the page query and turns each row into
// one CreatChat(...) call (the row values come from renderChatRow).
//
// Thread: user-interface thread only (it uses the database module's chat and
// person-info connections; it opens them and leaves them open for the next page, and
// the chat window closes them when it closes). The one exception is the order of a
// chat's rows, read on a worker with a read-only connection of its own while the
// first page is on screen (see ChatPages.cpp).

#include "messaging/chat/ChatPageSource.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class TDM;
struct ChatRowOrderDb;
struct ChatRowRendering;

// Rows per page.
inline constexpr int kChatPageSize = 350;

// Where the rows of a chat come from.
enum class ChatState : quint8 {
    UnknownGroup = 0, // recovered rows of an unknown group, keyed by its numeric uin
    Live = 1,         // live rows only
    Both = 2,         // recovered rows first, then live rows
    Recovered = 3,    // recovered rows only, keyed by the chat key
};

// What the descriptor tells about a chat.
struct ChatKey
{
    QString chatYid;   // <Yid>, trimmed (may carry "decon#" or be "UnKnow_" + uin)
    QString yid;       // the user name: chatYid without a "decon#" prefix
    QString chatUid;   // MD5Hex(yid), or "UnKnow" for an unknown recovered group
    QString uin;       // the uin of an unknown recovered group, else ""
    QString name;      // <Rname>, URL-decoded unless the chat is an unknown group
    qint64 count = 0;     // <count>: live messages (0 when not a number)
    qint64 reccount = 0;  // <reccount>: recovered messages (0 when not a number)
    QString kindText;  // <sex>
    ChatState state = ChatState::Live;
};

// Every row of one chat under one filter, in page order: each row's source and
// rowid. Built once when a chat or a filter opens, so that a page fetches its rows
// by rowid instead of skipping every row before it; its size is the row count.
struct ChatRowOrder
{
    enum Source : quint8 { Live = 0, Recovered = 1 };
    QString descriptor;            // the chat it was built for
    QString filter;                // and its filter ("0", "1" + seconds, "2" + keyword)
    std::vector<qint64> rowids;    // in page order
    std::vector<Source> sources;   // the table of each row
    qint64 recovered = 0;          // rows from the recovered source
};

// Reads a descriptor ("<Yid>..</Yid>...<sex>..</sex>").
ChatKey ReadChatKey(const QString &descriptor);

// Number of pages for a row count: total div 350, plus one for a remainder.
int ChatPageCount(qint64 total);

// The CreatChat argument of one row: a JSON object with the keys MesLocalID,
// CreateTime, Message, ImgStatus, Type, Des, TableVer, WLogo_you, WLogo_me, WPic,
// ChatUID, voicelen, zzje, qunid, quns, pid, in this order. Type, Des, TableVer and
// voicelen are numbers, the others strings. CreateTime is the short local date and
// time of the unix seconds, or "0" when they are not above 0. Message, qunid, quns
// and pid arrive URL-encoded from the renderer; every string is JSON-escaped here,
// and the whole object becomes one JavaScript string argument in the caller.
QString ChatRowJson(const QString &mesLocalId, const QString &createTime, int des, int tableVer,
                    const ChatRowRendering &r, const QString &wlogoMe, const QString &chatUid);

// Runs a job on a worker thread; the job neither throws nor needs the caller.
using ChatJobPoster = std::function<void(std::function<void()> job)>;

class ChatPages : public ChatPageSource
{
public:
    // dm: the database module to use; nullptr means the program's DM at call time.
    // postJob: where the row order of a chat is read; empty means the program's
    // worker pool (PostJob).
    explicit ChatPages(TDM *dm = nullptr, ChatJobPoster postJob = {});

    ChatPageResult showChatPage(const ChatAccountContext &account, const ChatPageRequest &request,
                                ChatPagingState &state) override;

private:
    TDM *m_dm;
    ChatJobPoster m_postJob;
    // The workers' read-only connection to the account's chat database, kept open
    // from read to read and shared with a read under way (it closes with its last
    // owner); one read uses it at a time.
    std::shared_ptr<ChatRowOrderDb> m_orderDb;
};
