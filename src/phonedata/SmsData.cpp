/*
 * Reads the conversations and messages of sms.db through SQL built here. ReadSmsThreads runs three
 * grouped queries (handle threads, chats that hold handle-less messages, and the remaining
 * handle-less messages), then sorts the rows; SmsListJson turns those rows into list JSON with
 * address-book names and pictures. SmsMessageQuery builds one SqlQuery per conversation whose
 * statements share the same FROM, WHERE and bound values, so CountSmsMessages, ReadSmsPage and
 * SmsPages all see the same rows. SmsPages::open must run before read: it keeps the ordered
 * ROWIDs, or only the count, and read cuts pages from what open kept.
 */
#include "phonedata/SmsData.h"

#include "common/DateUtils.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "data/DataSet.h"
#include "data/TDM.h"

#include <QHash>
#include <algorithm>

namespace {

// wid writes this prefix and parse strips it, so the two stay inverse only while both use this one
// constant.
const QString kChatPrefix = QStringLiteral("chat");

// A message without a handle.
const QString kNoHandle = QStringLiteral("ifnull(m.handle_id,0) = 0");

// Every query converts m.date with this one expression, so the time a row shows and the time it is
// ordered by always agree.
QString stimeOf(const QString &column)
{
    return AppleTimeSql(column);
}

} // namespace

// ---- Threads ----------------------------------------------------------------------------

QString SmsThread::wid() const
{
    // For example, Handle 12 gives "12", Chat 7 gives "chat7", and Orphans always gives "0"
    // whatever its id.
    switch (kind) {
    case Handle: return QString::number(id);
    case Chat: return kChatPrefix + QString::number(id);
    case Orphans: return QStringLiteral("0");
    }
    // Reached only when kind holds a value outside the enum; the empty text then parses to no
    // thread.
    return {};
}

std::optional<SmsThread> SmsThread::parse(const QString &wid)
{
    // Checked first because the handle branch below rejects id 0, so "0" would otherwise parse to
    // nothing.
    if (wid == QLatin1String("0"))
        return SmsThread{Orphans, 0};
    if (wid.startsWith(kChatPrefix)) {
        // "chat7" gives mid "7" and Chat 7; "chat0" or "chatx" gives no value and is not tried as
        // a handle id.
        if (const auto id = CheckedId(wid.mid(kChatPrefix.size())); id && *id > 0)
            return SmsThread{Chat, *id};
        return std::nullopt;
    }
    // Any other text must be a positive id; "-3", "" and "abc" give no value.
    if (const auto id = CheckedId(wid); id && *id > 0)
        return SmsThread{Handle, *id};
    return std::nullopt;
}

bool ReadSmsThreads(TDM &dm, DbConnection &sms, QList<SmsThreadRow> &rows)
{
    // Cleared first, so a failure of the first query returns false with an empty list.
    rows.clear();
    // One row per handle, its newest message deciding its time.
    DataSet ds;
    // The left join keeps a handle_id whose handle row is missing, with an empty address; a NULL
    // handle_id fails "<> 0" and is left to the handle-less queries.
    if (!dm.GetDs(sms,
                  QStringLiteral("select count(*) as cc, m.handle_id as handle_id, handle.id as id, %1 as stime "
                                 "from message m left join handle on m.handle_id = handle.ROWID where m.handle_id <> 0 "
                                 "group by m.handle_id")
                      .arg(QStringLiteral("max(") + stimeOf(QStringLiteral("m.date")) + QLatin1Char(')')),
                  {}, ds))
        return false;
    for (int r = 0; r < ds.recordCount(); ++r) {
        SmsThreadRow t;
        // Rows are grouped by handle_id, so each handle appears once with its message count and
        // newest converted time.
        t.thread = {SmsThread::Handle, ds.value(r, QStringLiteral("handle_id")).toLongLong()};
        t.address = ds.text(r, QStringLiteral("id"));
        t.count = ds.value(r, QStringLiteral("cc")).toLongLong();
        t.stime = ds.value(r, QStringLiteral("stime")).toLongLong();
        rows << t;
    }

    // The chats that hold messages without a handle, with all their messages.
    const bool chats = dm.GetDs(
        sms,
        QStringLiteral("select count(*) as cc, j.chat_id as chat_id, c.chat_identifier as id, c.display_name as "
                       "display_name, c.style as style, (select count(*) from chat_handle_join h where h.chat_id = "
                       "j.chat_id) as members, %1 as stime from chat_message_join j join message m on m.ROWID = "
                       "j.message_id left join chat c on c.ROWID = j.chat_id where j.chat_id in (select j2.chat_id "
                       "from chat_message_join j2 join message m on m.ROWID = j2.message_id where %2) group by "
                       "j.chat_id")
            .arg(QStringLiteral("max(") + stimeOf(QStringLiteral("m.date")) + QLatin1Char(')'), kNoHandle),
        {}, ds);
    // When the chat query fails, no chat rows are added and the orphan query below drops its chat
    // filter, so every handle-less message lands in the single orphan row.
    if (chats) {
        for (int r = 0; r < ds.recordCount(); ++r) {
            SmsThreadRow t;
            t.thread = {SmsThread::Chat, ds.value(r, QStringLiteral("chat_id")).toLongLong()};
            t.address = ds.text(r, QStringLiteral("id"));
            t.chatName = ds.text(r, QStringLiteral("display_name"));
            // A chat counts as a group when its style column is 43 or chat_handle_join lists more
            // than one member for it.
            t.group = ds.value(r, QStringLiteral("style")).toLongLong() == 43
                      || ds.value(r, QStringLiteral("members")).toLongLong() > 1;
            t.count = ds.value(r, QStringLiteral("cc")).toLongLong();
            t.stime = ds.value(r, QStringLiteral("stime")).toLongLong();
            // A chat_id of 0 (or NULL, which reads as 0) would give Wid "chat0", which parse
            // rejects, so such rows are dropped.
            if (t.thread.id > 0)
                rows << t;
        }
    }

    // Messages without a handle in no chat (all of them when the database has no chats).
    const QString orphans = chats ? QStringLiteral(" and m.ROWID not in (select message_id from chat_message_join)")
                                  : QString();
    // An aggregate without GROUP BY returns one row even when nothing matches, so the cc > 0 test
    // is what keeps an empty orphan entry out.
    if (dm.GetDs(sms,
                 QStringLiteral("select count(*) as cc, %1 as stime from message m where %2%3")
                     .arg(QStringLiteral("max(") + stimeOf(QStringLiteral("m.date")) + QLatin1Char(')'), kNoHandle, orphans),
                 {}, ds)
        && !ds.isEmpty() && ds.value(0, QStringLiteral("cc")).toLongLong() > 0) {
        SmsThreadRow t;
        t.thread = {SmsThread::Orphans, 0};
        t.count = ds.value(0, QStringLiteral("cc")).toLongLong();
        t.stime = ds.value(0, QStringLiteral("stime")).toLongLong();
        rows << t;
    }

    // Newest first; on equal times Handle comes before Chat before Orphans (enum order), then the
    // lower id. Example: two threads at stime 100, Chat 2 and Handle 5, sort as Handle 5, Chat 2.
    std::stable_sort(rows.begin(), rows.end(), [](const SmsThreadRow &a, const SmsThreadRow &b) {
        if (a.stime != b.stime)
            return a.stime > b.stime;
        if (a.thread.kind != b.thread.kind)
            return a.thread.kind < b.thread.kind;
        return a.thread.id < b.thread.id;
    });
    return true;
}

QStringList SmsListJson(const QList<SmsThreadRow> &rows, const AddressBookLookup &book,
                        const ThumbnailSource &thumbnails)
{
    QStringList out;
    out.reserve(rows.size());
    // All addresses are gathered first so ThumbnailsOfNumbers receives them in one call instead of
    // one call per row.
    QStringList numbers;
    for (const SmsThreadRow &t : rows)
        numbers << t.address;
    PersonPictures pictures(ThumbnailsOfNumbers(book, numbers, thumbnails));
    for (const SmsThreadRow &t : rows) {
        // The time is left blank only when a row has neither a time nor messages; a counted row at
        // stime 0 still shows a date.
        const QString time = t.stime == 0 && t.count == 0 ? QString() : ShortDate(PhoneLocalTime(t.stime));
        // Appends one list object for the current row t; the name passes through PageText and
        // UrlEncode, the other keys are sent as they are.
        const auto row = [&](const QString &name, const QString &picture) {
            out << JsonRow()
                       .text("WName", UrlEncode(PageText(name)))
                       .text("Wid", t.thread.wid())
                       .text("WYid", t.address)
                       .text("WSlogo_s", picture)
                       .text("cTime", time)
                       .text("cCount", QString::number(t.count))
                       .str();
        };
        if (t.thread.kind == SmsThread::Orphans) {
            // The orphan entry always gets this fixed label and no picture.
            row(QStringLiteral("未归入会话的短信"), kNoPicture);
            continue;
        }
        // A named or group chat is shown by its name, or "群聊 " plus its identifier; a chat that is
        // neither falls through and is looked up in the address book by its identifier like a
        // handle.
        if (t.thread.kind == SmsThread::Chat && (!t.chatName.isEmpty() || t.group)) {
            row(t.chatName.isEmpty() ? QStringLiteral("群聊 ") + t.address : t.chatName, kNoPicture);
            continue;
        }
        // An address matching several persons yields one list row per person, all with the same
        // Wid.
        const QList<const PhonePerson *> persons = book.match(t.address);
        const QString fallback = t.address.isEmpty() ? QStringLiteral("未知号码") : t.address;
        if (persons.isEmpty()) {
            row(fallback, kNoPicture);
            continue;
        }
        for (const PhonePerson *p : persons)
            row(PersonName(p->last, p->first, p->organization, fallback), pictures.of(p->rowid).src);
    }
    return out;
}

bool ReadSmsList(TDM &dm, DbConnection &sms, const AddressBookLookup &book, QStringList &rows)
{
    rows.clear();
    QList<SmsThreadRow> threads;
    if (!ReadSmsThreads(dm, sms, threads))
        return false;
    // The thumbnail source is called only inside SmsListJson, while dm, sms and book are still in
    // scope.
    rows = SmsListJson(threads, book,
                       [&dm, &sms, &book](const QList<qint64> &ids) { return book.thumbnails(dm, sms, ids); });
    return true;
}

// ---- Messages ---------------------------------------------------------------------------

SqlQuery SmsMessageQuery(const SmsThread &thread, const QString &keyword)
{
    QString from;
    QString where;
    // Only chat threads fetch a sender address; handle and orphan threads always return an empty
    // sender.
    QString sender = QStringLiteral("''");
    QVariantList params;
    switch (thread.kind) {
    case SmsThread::Handle:
        from = QStringLiteral("message m");
        where = QStringLiteral("m.handle_id = ?1");
        params << thread.id;
        break;
    case SmsThread::Chat:
        from = QStringLiteral("chat_message_join j join message m on m.ROWID = j.message_id");
        where = QStringLiteral("j.chat_id = ?1");
        sender = QStringLiteral("(select h.id from handle h where h.ROWID = m.handle_id)");
        params << thread.id;
        break;
    case SmsThread::Orphans:
        from = QStringLiteral("message m");
        where = kNoHandle + QStringLiteral(" and m.ROWID not in (select message_id from chat_message_join) and ?1 = 0");
        params << 0;
        break;
    }
    if (!keyword.isEmpty()) {
        // Newer phones keep the text only inside attributedBody, whose bytes hold it as UTF-8
        // (among bytes that are no text, so it is searched byte by byte).
        where += QStringLiteral(" and (m.text like ?2 or (m.text is null and instr(m.attributedBody, cast(?3 as blob)) > 0))");
        // ?2 is the LIKE pattern "%keyword%", ?3 the bare keyword compared as bytes.
        params << QLatin1Char('%') + keyword + QLatin1Char('%') << keyword;
    }
    const QString stime = stimeOf(QStringLiteral("m.date"));
    const QString columns = QStringLiteral("m.is_from_me as is_from_me, m.handle_id as handle_id, %1 as stime, m.text as "
                                           "text, m.attributedBody as attributedBody, %2 as sender, 0 as type, 0 as dec")
                                .arg(stime, sender);
    // ROWID breaks ties between equal times, giving one total order; limit/offset pages and the
    // orderSql ROWID list therefore match row for row.
    const QString order = QStringLiteral(" order by stime desc, m.ROWID desc");
    SqlQuery q;
    q.sql = QStringLiteral("select %1 from %2 where %3").arg(columns, from, where) + order;
    q.countSql = QStringLiteral("select count(*) as n from %1 where %2").arg(from, where);
    // Same FROM, WHERE and ORDER as sql, but only the ROWID is read, which open steps through
    // once.
    q.orderSql = QStringLiteral("select m.ROWID as rowid, %1 as stime from %2 where %3").arg(stime, from, where) + order;
    // The ROWIDs drive the loop (a cross join keeps them outside): otherwise SQLite may
    // walk the whole conversation by its index and test each message against the list.
    q.byRowidSql = QStringLiteral("select %1, m.ROWID as PageRowid from json_each(?%2) ids cross join %3 where (%4) and "
                                  "m.ROWID = ids.value")
                       .arg(columns)
                       .arg(params.size() + 1)
                       .arg(from, where);
    // The array's placeholder index is params.size() + 1: a handle thread without keyword uses ?2,
    // with a keyword ?4.
    q.params = params;
    return q;
}

namespace {

// The columns of the message query, in its order.
enum SmsColumn { cIsFromMe, cHandleId, cStime, cText, cAttributedBody, cSender, cType };

// One message from the query's column values (as DataSet keeps them).
template <class ValueOf>
SmsMessage smsMessageOf(const ValueOf &value)
{
    SmsMessage m;
    // SmsColumn indexes follow the select list of SmsMessageQuery (is_from_me 0 to type 6);
    // byRowidSql puts the same columns first, so its rows index identically.
    m.isFromMe = int(value(cIsFromMe).toLongLong());
    m.handleId = FieldText(value(cHandleId));
    m.stime = value(cStime).toLongLong();
    // text is kept when non-empty, else the attributedBody text, else a placeholder, so m.text is
    // never empty.
    m.text = SmsText(value(cText), FieldBytes(value(cAttributedBody)));
    m.sender = FieldText(value(cSender));
    m.type = int(value(cType).toLongLong());
    return m;
}

} // namespace

SmsMessage ReadSmsMessage(const DataSet &ds, int row)
{
    // Indexed by SmsColumn, so this array must keep the enum's order.
    static const QString names[] = {QStringLiteral("is_from_me"), QStringLiteral("handle_id"), QStringLiteral("stime"),
                                    QStringLiteral("text"), QStringLiteral("attributedBody"), QStringLiteral("sender"),
                                    QStringLiteral("type")};
    return smsMessageOf([&](SmsColumn c) { return ds.value(row, names[c]); });
}

SmsMessage ReadSmsMessage(const DbConnection::RowView &row)
{
    // Reads by position, which holds only for rows of the message query's own select list.
    return smsMessageOf([&](SmsColumn c) { return row.value(c); });
}

bool CountSmsMessages(TDM &dm, DbConnection &sms, const SqlQuery &query, qint64 &count)
{
    // Zeroed first, so a failed count leaves 0.
    count = 0;
    DataSet ds;
    // An empty result counts as failure, as there is no n column to read.
    if (!dm.GetDs(sms, query.countSql, query.params, ds) || ds.isEmpty())
        return false;
    count = ds.value(0, QStringLiteral("n")).toLongLong();
    return true;
}

bool ReadSmsPage(TDM &dm, DbConnection &sms, const SqlQuery &query, int page, QList<SmsMessage> &messages)
{
    messages.clear();
    // Pages below 1 give offset 0; page 3 gives (3 - 1) * 350 = 700, multiplied in 64 bits.
    const qint64 offset = std::max<qint64>(0, qint64(page - 1) * kSmsPageRows);
    const QString sql = query.sql + QStringLiteral(" limit %1 offset %2").arg(kSmsPageRows).arg(offset);
    DataSet ds;
    if (!dm.GetDs(sms, sql, query.params, ds))
        return false;
    messages.reserve(ds.recordCount());
    for (int r = 0; r < ds.recordCount(); ++r)
        messages << ReadSmsMessage(ds, r);
    return true;
}

bool SmsPages::open(TDM &dm, DbConnection &sms, const SqlQuery &query)
{
    // The query is kept, since read later needs byRowidSql and params, or sql for the fallback.
    m_query = query;
    m_rowids.clear();
    QString error;
    // m_ordered becomes true only when every row was stepped and the statement finished Ok.
    m_ordered = sms.forEachRow(query.orderSql, query.params, [this](const DbConnection::RowView &row) {
        m_rowids.push_back(row.integer(0));
        return true;
    }, &error) == DbConnection::Result::Ok;
    if (m_ordered) {
        m_count = qint64(m_rowids.size());
        return true;
    }
    // Only a non-empty error text is logged.
    if (!error.isEmpty())
        WriteLog(LogWarning, QStringLiteral("[SMS][RowOrder]") + error);
    // Drops the ROWIDs already gathered before the failure; with m_ordered false, read uses
    // ReadSmsPage.
    m_rowids = {};
    return CountSmsMessages(dm, sms, query, m_count);
}

bool SmsPages::read(TDM &dm, DbConnection &sms, int page, QList<SmsMessage> &messages) const
{
    if (!m_ordered)
        return ReadSmsPage(dm, sms, m_query, page, messages);
    messages.clear();
    // Example: 800 ROWIDs, page 3 covers indexes 700 to 799; page 4 starts at 1050, which is past
    // the end, so the page is empty and read still returns true.
    const qint64 first = std::max<qint64>(0, qint64(page - 1) * kSmsPageRows);
    const qint64 end = std::min<qint64>(first + kSmsPageRows, qint64(m_rowids.size()));
    if (first >= end)
        return true;
    QString ids;
    // Builds a JSON array such as "[41,17,9]" for json_each.
    for (qint64 i = first; i < end; ++i)
        ids += (ids.isEmpty() ? QLatin1Char('[') : QLatin1Char(',')) + QString::number(m_rowids[size_t(i)]);
    ids += QLatin1Char(']');
    DataSet ds;
    // The array is bound after the query's own values, at the placeholder numbered params.size() +
    // 1.
    if (!dm.GetDs(sms, m_query.byRowidSql, QVariantList(m_query.params) << ids, ds))
        return false;
    // byRowidSql returns rows in no order, so each ROWID is mapped to its result row; a ROWID
    // returned twice keeps its last row.
    QHash<qint64, int> rowOf;
    const QString pageRowid = QStringLiteral("PageRowid");
    for (int r = 0; r < ds.recordCount(); ++r)
        rowOf.insert(ds.value(r, pageRowid).toLongLong(), r);
    messages.reserve(int(end - first));
    // Rebuilds page order from m_rowids; a ROWID with no returned row is skipped, so such a page
    // is shorter than end - first.
    for (qint64 i = first; i < end; ++i) {
        const auto r = rowOf.constFind(m_rowids[size_t(i)]);
        if (r != rowOf.cend())
            messages << ReadSmsMessage(ds, *r);
    }
    return true;
}

QString SmsText(const QVariant &text, const QByteArray &attributedBody)
{
    // A NULL text is treated like an empty one and falls through to attributedBody.
    const QString plain = text.isNull() ? QString() : text.toString();
    if (!plain.isEmpty())
        return plain;
    // No body gives the no-text placeholder; a body whose text cannot be read gives the unreadable
    // placeholder.
    if (attributedBody.isEmpty())
        return kSmsNoText;
    const QString kept = AttributedBodyText(attributedBody);
    return kept.isEmpty() ? kSmsUnreadableText : kept;
}

QString SmsMessageJson(const SmsMessage &m, const QString &senderName)
{
    // The sender is shown only for received messages that carry a sender address, which only chat
    // threads select.
    const bool showSender = !m.sender.isEmpty() && m.isFromMe == 0;
    return JsonRow()
        .text("MesLocalID", m.handleId)
        .text("CreateTime", ShortDateTime(PhoneLocalTime(m.stime)))
        .text("Message", UrlEncode(HtmlEncode(PageText(m.text))))
        .text("ImgStatus", {})
        .text("Type", {})
        .number("Des", m.isFromMe)
        .text("TableVer", {})
        .text("WLogo_you", {})
        .text("WLogo_me", {})
        .text("WPic", {})
        .text("ChatUID", {})
        .text("voicelen", {})
        .text("zzje", {})
        .text("qunid", showSender ? m.sender : QString())
        .text("quns", showSender ? UrlEncode(PageText(senderName.isEmpty() ? m.sender : senderName)) : QString())
        .str();
}

QString SmsSenderName(const AddressBookLookup &book, const QString &sender)
{
    const QList<const PhonePerson *> persons = book.match(sender);
    if (persons.isEmpty())
        return {};
    // Only the first matching person names the sender, even when several match.
    const PhonePerson *p = persons.first();
    return PersonName(p->last, p->first, p->organization, sender);
}

int SmsPageCount(qint64 rows)
{
    if (rows <= 0)
        return 0;
    // Rounds up: 350 messages give 1 page, 351 give 2, 0 or fewer give 0.
    return int((rows + kSmsPageRows - 1) / kSmsPageRows);
}
