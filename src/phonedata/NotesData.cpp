/*
 * Reads notes from both databases and reduces their bodies to plain text. Older bodies are HTML,
 * which OldNoteText turns into text. Newer bodies are compressed records: InflateNoteData expands
 * them and NoteRecordText picks out the text field. ReadNoteList and ReadNoteBody choose the table
 * and columns by kind, and the YWid that ReadNoteList gives an item is the id that ReadNoteBody
 * takes back.
 */
#include "phonedata/NotesData.h"

#include "common/TextUtils.h"
#include "data/DataSet.h"
#include "data/TDM.h"
#include "phonedata/PhoneDb.h"

#include <zlib.h>

NoteInflate InflateNoteData(const QByteArray &zdata, qint64 cap)
{
    NoteInflate r;
    if (zdata.isEmpty()) {
        r.error = QStringLiteral("empty body");
        return r;
    }
    z_stream z{};
    // A failed init leaves nothing to free, so the function returns before inflateEnd.
    if (inflateInit2(&z, 47) != Z_OK) {
        r.error = QStringLiteral("inflateInit2 failed");
        return r;
    }
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zdata.constData()));
    z.avail_in = uInt(zdata.size());
    char chunk[64 * 1024];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = qsizetype(sizeof chunk - z.avail_out);
        // The size is checked before appending, so data never exceeds cap: with cap 100, 90 bytes
        // held and 20 produced, the body is refused.
        if (r.data.size() + produced > cap) {
            r.error = QStringLiteral("the body inflates to more than %1 bytes").arg(cap);
            break;
        }
        r.data.append(chunk, produced);
        if (rc == Z_STREAM_END) {
            r.ok = true;
            break;
        }
        // Z_OK means more output may follow; the chunk buffer is reset at the top of the loop.
        if (rc == Z_OK)
            continue;
        // With fresh room for output, no progress means the input ended first.
        r.error = rc == Z_BUF_ERROR ? QStringLiteral("the body is cut short")
                                    : QString::fromLatin1(z.msg ? z.msg : "inflate failed");
        break;
    }
    if (!r.ok)
        r.data.clear();
    inflateEnd(&z);
    return r;
}

QString OldNoteText(const QString &html)
{
    // The three line breaks in one pass (a body may hold millions of them; QString's
    // replace moves the rest of the text for each).
    static const QLatin1String kBreaks[] = {QLatin1String("<br>"), QLatin1String("<br/>"), QLatin1String("<br />")};
    QString text;
    text.reserve(html.size());
    qsizetype pos = 0;
    // pos marks how much of html has already been copied; each matched break copies the span
    // before it and skips the tag. Example: "a<br/>b" becomes "a\r\nb".
    for (qsizetype lt = html.indexOf(QLatin1Char('<')); lt >= 0; lt = html.indexOf(QLatin1Char('<'), lt + 1)) {
        for (const QLatin1String br : kBreaks) {
            // "<br>" cannot match "<br/>" or "<br />", so the order of kBreaks does not matter.
            if (QStringView(html).mid(lt).startsWith(br)) {
                text.append(QStringView(html).mid(pos, lt - pos));
                text.append(QLatin1String("\r\n"));
                pos = lt + br.size();
                break;
            }
        }
    }
    text.append(QStringView(html).mid(pos));
    // Other tags are removed only after the breaks are in place, so the breaks survive.
    DelTags(text);
    return text;
}

NoteText NewNoteText(const QByteArray &zdata)
{
    NoteText t;
    const NoteInflate inflated = InflateNoteData(zdata);
    if (!inflated.ok) {
        t.error = inflated.error;
        return t;
    }
    // ok is true once inflation succeeds, even when the record holds no text.
    t.ok = true;
    // A record without a readable text field is an empty note, never its raw bytes.
    if (const std::optional<QByteArray> text = NoteRecordText(inflated.data))
        t.text = QString::fromUtf8(*text);
    return t;
}

QString NoteListTitle(const QString &title)
{
    constexpr int kMaxBytes = 24;
    if (ToAnsi(title).size() <= kMaxBytes)
        return title;
    int bytes = 0;
    qsizetype i = 0;
    while (i < title.size()) {
        // A surrogate pair is measured and kept as one character, so the cut never splits it.
        const qsizetype len = title.at(i).isHighSurrogate() && i + 1 < title.size() ? 2 : 1;
        const int width = int(ToAnsi(title.mid(i, len)).size());
        if (bytes + width > kMaxBytes)
            break;
        bytes += width;
        i += len;
    }
    // Example: 13 characters of two bytes each take 26 bytes, so the first 12 are kept and "..."
    // is added.
    return title.left(i) + QStringLiteral("...");
}

bool ReadNoteList(TDM &dm, DbConnection &conn, int kind, QStringList &rows)
{
    rows.clear();
    const bool old = kind == kOldNoteKind;
    const QString sql =
        old ? QStringLiteral("select Z_PK, ZTITLE from ZNOTE group by ZGUID order by max(ZMODIFICATIONDATE) desc, "
                             "Z_PK desc")
            : QStringLiteral("select ZNOTEDATA, ZTITLE1, ZISPASSWORDPROTECTED from ZICCLOUDSYNCINGOBJECT where "
                             "ZTITLE1 IS NOT NULL order by ZMODIFICATIONDATE1 desc, Z_PK desc");
    // For the newer kind the list id is ZNOTEDATA, which is the Z_PK of ZICNOTEDATA that
    // ReadNoteBody queries.
    const QString id = old ? QStringLiteral("Z_PK") : QStringLiteral("ZNOTEDATA");
    const QString title = old ? QStringLiteral("ZTITLE") : QStringLiteral("ZTITLE1");
    DataSet ds;
    // A kind other than the two is refused before any query runs.
    if ((!old && kind != kNewNoteKind) || !dm.GetDs(conn, sql, {}, ds))
        return false;
    for (int r = 0; r < ds.recordCount(); ++r)
        rows << JsonRow()
                    .number("mtype", kind)
                    .number("WType", old ? 0 : ds.value(r, QStringLiteral("ZISPASSWORDPROTECTED")).toLongLong())
                    .text("YWid", ds.text(r, id))
                    .text("WName", UrlEncode(NoteListTitle(ds.text(r, title))))
                    .str();
    return true;
}

NoteBody ReadNoteBody(TDM &dm, DbConnection &conn, int kind, qint64 id, bool locked)
{
    NoteBody body;
    DataSet ds;
    if (kind == kOldNoteKind) {
        if (!dm.GetDs(conn, QStringLiteral("select ZCONTENT from ZNOTEBODY where ZOWNER = ?"), {id}, ds)
            || ds.isEmpty())
            return body;
        // An older body needs no decoding, so found and ok are set together and locked is ignored.
        body.found = body.ok = true;
        body.text = OldNoteText(ds.text(0, QStringLiteral("ZCONTENT")));
        return body;
    }
    if (kind != kNewNoteKind
        || !dm.GetDs(conn, QStringLiteral("select ZDATA from ZICNOTEDATA where Z_PK = ?"), {id}, ds) || ds.isEmpty())
        return body;
    body.found = true;
    // A locked note counts as found and ok with empty text; callers tell it apart by their own
    // locked flag.
    if (locked) {
        body.ok = true;
        return body;
    }
    const NoteText note = NewNoteText(ds.bytes(0, QStringLiteral("ZDATA")));
    body.ok = note.ok;
    body.text = note.text;
    body.error = note.error;
    return body;
}

QString NoteBodyJson(const QString &text, int wtype)
{
    return JsonRow().text("msg", UrlEncode(PageText(text, kMaxPageBodyChars))).number("wtype", wtype).str();
}
