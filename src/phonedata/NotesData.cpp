#include "phonedata/NotesData.h"

#include "common/TextUtils.h"

#include <zlib.h>

NoteInflate InflateNoteData(const QByteArray &zdata, qint64 cap)
{
    NoteInflate r;
    if (zdata.isEmpty()) {
        r.error = QStringLiteral("empty body");
        return r;
    }
    z_stream z{};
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
        if (r.data.size() + produced > cap) {
            r.error = QStringLiteral("the body inflates to more than %1 bytes").arg(cap);
            break;
        }
        r.data.append(chunk, produced);
        if (rc == Z_STREAM_END) {
            r.ok = true;
            break;
        }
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
    QString text = html;
    text.replace(QStringLiteral("<br>"), QStringLiteral("\r\n"));
    text.replace(QStringLiteral("<br/>"), QStringLiteral("\r\n"));
    text.replace(QStringLiteral("<br />"), QStringLiteral("\r\n"));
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
        const qsizetype len = title.at(i).isHighSurrogate() && i + 1 < title.size() ? 2 : 1;
        const int width = int(ToAnsi(title.mid(i, len)).size());
        if (bytes + width > kMaxBytes)
            break;
        bytes += width;
        i += len;
    }
    return title.left(i) + QStringLiteral("...");
}
