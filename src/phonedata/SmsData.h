#pragma once
// Reading the phone's text messages (sms.db) for the SMS window and the SMS export:
// the conversations of the list, the messages of one conversation (newest first, with
// an optional keyword), the text of a message, and the JSON the two pages receive.
//
// Conversations. A message with a handle belongs to that handle's conversation (one
// per correspondent). A message without a handle (handle_id 0: what the owner sent to
// a group, and group events) belongs to its chat: every chat holding such messages is
// listed as a conversation of its own, showing all the chat's messages, received ones
// with their sender. Messages without a handle that belong to no chat are listed
// together under one entry that says so. So no message is lost and handle-less
// messages of different chats are never merged.
//
// Re-entrant; the readers run on the caller's connection (through TDM).

#include "data/DbConnection.h"
#include "phonedata/PhoneDb.h"
#include "phonedata/SmsBody.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

class DataSet;
class TDM;

// Which messages a conversation holds. Its Wid text: the handle's ROWID ("12"), "chat"
// and the chat's ROWID ("chat7"), or "0" for the handle-less messages of no chat.
struct SmsThread
{
    enum Kind { Handle, Chat, Orphans };
    Kind kind = Handle;
    qint64 id = 0;

    QString wid() const;
    // The thread of a Wid text from a page; no value for anything else.
    static std::optional<SmsThread> parse(const QString &wid);
};

// One conversation of the list.
struct SmsThreadRow
{
    SmsThread thread;
    QString address;      // the handle's id (number or e-mail), or the chat's identifier
    QString chatName;     // a chat's display name ("" for handles)
    bool group = false;   // a group chat
    qint64 count = 0;     // its messages
    qint64 stime = 0;     // its newest message, Unix seconds (0: none)
};

// The conversations, newest first (ties by Wid). False when sms.db cannot be read.
bool ReadSmsThreads(TDM &dm, DbConnection &sms, QList<SmsThreadRow> &rows);

// The list JSON of the conversations: one object per list row (a handle whose number
// matches several persons gives one row per person), keys WName (URL-encoded), Wid,
// WYid, WSlogo_s, cTime, cCount, all texts. thumbnails gives the persons' pictures.
QStringList SmsListJson(const QList<SmsThreadRow> &rows, const AddressBookLookup &book,
                        const ThumbnailSource &thumbnails);

// The list of the SMS window: the conversations of sms.db on `sms` as SmsListJson gives
// them, names from `book` and pictures through `sms` (book was loaded with `sms` as its
// loader's connection). False when sms.db cannot be read.
bool ReadSmsList(TDM &dm, DbConnection &sms, const AddressBookLookup &book, QStringList &rows);

// The message query of a conversation, newest first: columns is_from_me, handle_id,
// stime (Unix seconds), text, attributedBody, sender (the sender's address in a chat),
// type and dec, in this order. A keyword (non-empty) keeps the messages whose text holds
// it (as LIKE reads it, or, for a text kept only in attributedBody, as its bytes hold
// it). Bound values: ?1 the handle or chat id, ?2 the keyword pattern, ?3 the keyword.
// The order is the converted time (a database may hold dates in seconds and in
// nanoseconds), then the message's ROWID, both descending.
// countSql counts the same rows (column n) with the same bound values; it leaves the
// order out, so SQLite counts them without sorting them first. orderSql gives the same
// rows' message ROWIDs (column rowid) in the same order, and byRowidSql the query's
// columns and PageRowid (the message's ROWID) of those of its rows whose ROWID is in a
// JSON array bound after params (in no order; a ROWID listed twice may give its row
// twice).
struct SqlQuery
{
    QString sql;
    QVariantList params;
    QString countSql;
    QString orderSql;
    QString byRowidSql;
};
SqlQuery SmsMessageQuery(const SmsThread &thread, const QString &keyword);

// One message as the pages and the export use it.
struct SmsMessage
{
    int isFromMe = 0;
    QString handleId;
    qint64 stime = 0;
    QString text;         // never empty: see SmsText
    QString sender;       // a chat's received message: the sender's address
    int type = 0;
};
SmsMessage ReadSmsMessage(const DataSet &ds, int row);
// The same from a row of the message query while it is stepped (DbConnection::forEachRow).
SmsMessage ReadSmsMessage(const DbConnection::RowView &row);

// The messages of a message query on `sms`: how many (false when the count fails), and
// page `page` (from 1; kSmsPageRows a page, a page below 1 read as the first), false
// when the query fails.
bool CountSmsMessages(TDM &dm, DbConnection &sms, const SqlQuery &query, qint64 &count);
bool ReadSmsPage(TDM &dm, DbConnection &sms, const SqlQuery &query, int page, QList<SmsMessage> &messages);

// The pages of one message query as the SMS window shows them. When a conversation or
// a keyword opens, the ROWIDs of all its messages are read in page order (a short key
// read: a page then fetches its 350 messages by ROWID instead of sorting the whole
// conversation and skipping every message before it, which a deep page of a long
// conversation took as long as the sort). Each page holds exactly the messages that
// ReadSmsPage gives; when the order cannot be read the pages are read that way.
// One thread at a time.
class SmsPages
{
public:
    // Reads the order of query's messages (or, failing that, counts them); false when
    // neither can be read.
    bool open(TDM &dm, DbConnection &sms, const SqlQuery &query);
    // The messages of the query.
    qint64 count() const { return m_count; }
    // Page `page` (from 1; a page below 1 read as the first); false when the query fails.
    bool read(TDM &dm, DbConnection &sms, int page, QList<SmsMessage> &messages) const;

private:
    SqlQuery m_query;
    bool m_ordered = false;
    std::vector<qint64> m_rowids;   // in page order, when m_ordered
    qint64 m_count = 0;
};

// The text of a message: `text`, else the text kept in `attributedBody` (newer phones
// leave `text` empty), else a placeholder that says why nothing can be shown.
QString SmsText(const QVariant &text, const QByteArray &attributedBody);
inline const QString kSmsUnreadableText = QStringLiteral("[这条短信的内容无法读取]");
inline const QString kSmsNoText = QStringLiteral("[这条短信没有文字内容（可能是图片或附件）]");

// The chat-page JSON of one message (keys MesLocalID, CreateTime, Message, ImgStatus,
// Type, Des (a number), TableVer, WLogo_you, WLogo_me, WPic, ChatUID, voicelen, zzje,
// qunid, quns). A chat's received message carries its sender in qunid (the address)
// and quns (the name, URL-encoded).
QString SmsMessageJson(const SmsMessage &m, const QString &senderName = {});
// The name a chat's received message shows for its sender: the first person of the
// address book that holds the sender's address (PersonName rule), "" when none does.
QString SmsSenderName(const AddressBookLookup &book, const QString &sender);

// Messages per page of the SMS window.
inline constexpr int kSmsPageRows = 350;
// Pages for a number of messages: n / 350, one more for a rest (0 for none).
int SmsPageCount(qint64 rows);
