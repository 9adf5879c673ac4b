/*
 * Turns a session file into one recovered row by reading its bytes as hexadecimal text and cutting
 * that text from the front in a fixed order: the picture address is searched on the whole text,
 * then ReadSessionUser, ReadSessionNames, the last-message marker, the sender (on a copy, so the
 * main text is not advanced) and the message field. Every step goes through SessionHex, whose
 * byte-boundary check depends on how many digits were already removed, so each cut decides where
 * the next step starts. ScanSessionFiles sorts the entries, reads each file with a size cap and
 * keeps only parses that yield a row.
 */
#include "messaging/recovery/SessionFileParser.h"

#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/TextUtils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kHttp = QStringLiteral("687474703A2F2F");     // "http://"
const QString kSize132 = QStringLiteral("2F313332");        // "/132"
// Patterns are uppercase hex digits matched against SessionHex text; 0A is the tag searched for
// the user field and the headers before it, and 18 00 22 tells the two name layouts apart.
const QString kFieldTag = QStringLiteral("0A");
const QString kNameMarker = QStringLiteral("180022");
const QString kSummaryMarker = QStringLiteral("00880100");
const QString kSenderAfter05 = QStringLiteral("0542");
const QString kSenderAfter00 = QStringLiteral("0042");
const QString kMessageAfterEmpty = QStringLiteral("52005A");
const QString kMessageAfter05 = QStringLiteral("055A");
const QString kMsgTag = QStringLiteral("3C6D73673E");                        // "<msg>"
const QString kDesStart = QStringLiteral("3C6465733E3C215B43444154415B");    // "<des><![CDATA["
const QString kTitleStart = QStringLiteral("3C7469746C653E3C215B43444154415B"); // "<title><![CDATA["
const QString kCdataEnd = QStringLiteral("5D5D3E");                          // "]]>"
const QString kLabelStart = QStringLiteral("6C6162656C3D22");                // label="
const QString kPoiStart = QStringLiteral("706F696E616D653D22");              // poiname="
const QString kQuote = QStringLiteral("22");

// A field at the start of the text: tag, length byte, that many bytes.
QString fieldText(const SessionHex &s, int *length = nullptr)
{
    // Digits 1-2 are the tag and 3-4 the length byte, so the body starts at digit 5; e.g.
    // "0A03616263" gives length 3 and "abc". Nothing is consumed here; callers cut the text
    // themselves.
    const int n = s.byteAt(3);
    if (length)
        *length = n;
    return HexToStr(s.copy(5, 2 * n));
}

} // namespace

SessionHex::SessionHex(const QByteArray &fileBytes) : m_text(BytesToHex(fileBytes)) {}

int SessionHex::pos(const QString &pattern, int from) const
{
    // indexOf is 0-based, hence from - 1; a hit is kept only when its offset in the full text
    // (m_removed + i) is even, i.e. on a file byte, else the search resumes one digit later. A
    // miss (-1) returns 0.
    qsizetype i = m_text.indexOf(pattern, qMax(0, from - 1));
    while (i >= 0 && (m_removed + i) % 2 != 0)
        i = m_text.indexOf(pattern, i + 1);
    return int(i) + 1;
}

void SessionHex::deleteFront(int digits)
{
    // Clamped so m_removed always equals the digits really removed, which pos needs for its byte
    // alignment.
    const int n = qBound(0, digits, int(m_text.size()));
    m_text.remove(0, n);
    m_removed += n;
}

QString SessionHex::copy(int index, int count) const
{
    // An index below 1 reads from the start, so a 0 from a failed pos reads the front of the text.
    if (index < 1)
        index = 1;
    if (count <= 0 || index > m_text.size())
        return QString();
    return m_text.mid(index - 1, count);
}

int SessionHex::byteAt(int index) const
{
    return HexToInt(copy(index, 2));
}

QString SessionHex::tagText(const QString &start, const QString &end) const
{
    const int p = pos(start);
    if (!p)
        return QString();
    // The end is searched only after the whole start pattern, so it cannot match inside it.
    const int from = p + int(start.size());
    const int q = pos(end, from);
    if (!q)
        return QString();
    return HexToStr(copy(from, q - from));
}

QString SessionPicture(const SessionHex &hex, const QString &avatarMarker)
{
    const QString address = hex.tagText(kHttp, kSize132);
    if (address.isEmpty())
        return {};
    // The search patterns are not part of the decoded text, so they are put back around it.
    const QString picture = QStringLiteral("http://") + address + QStringLiteral("/132");
    return picture.contains(avatarMarker) ? picture : QString();
}

QString ReadSessionUser(SessionHex &s)
{
    // The two outer fields are skipped as headers only: each cut removes the tag and length byte
    // (p + 3 digits), not the body, so the next search starts inside that field; a length of 128
    // or more has a second length byte, which is cut too.
    for (int header = 0; header < 2; ++header) {
        const int p = s.pos(kFieldTag);
        const int length = s.byteAt(p + 2);
        s.deleteFront(p + 3);
        if (length >= 128) // a two-byte length
            s.deleteFront(2);
    }
    const int p = s.pos(kFieldTag);
    const int length = s.byteAt(p + 2);
    // The body starts at p + 4, past tag and length; e.g. p = 1, length 3: digits 5-10 are the
    // name and 10 digits go.
    const QString user = HexToStr(s.copy(p + 4, 2 * length));
    s.deleteFront(p + 3 + 2 * length);
    return user;
}

SessionNames ReadSessionNames(SessionHex &s, const QString &user)
{
    SessionNames names;
    names.withMarker = s.contains(kNameMarker);
    int length = 0;
    if (!names.withMarker) {
        names.displayName = fieldText(s, &length);
        // 4 + 2 * length removes tag, length byte and body; the wid field is then read but left in
        // the text.
        s.deleteFront(4 + 2 * length);
        names.wid = fieldText(s, &length);
        if (length == 0)
            names.wid = user;
    } else {
        names.wid = fieldText(s, &length);
        if (length == 0)
            names.wid = user;
        // p + 5 removes all six marker digits; the next byte is the name's length and its body
        // follows from digit 3.
        s.deleteFront(s.pos(kNameMarker) + 5);
        names.displayName = HexToStr(s.copy(3, 2 * s.byteAt(1)));
    }
    if (HasCtrlBytes(names.displayName))
        names.displayName.clear();
    return names;
}

SessionParseResult ParseSessionFile(const QByteArray &fileBytes, const SessionParseOptions &options)
{
    SessionParseResult result;
    SessionHex s(fileBytes);
    // Taken before any cut, so the address is found wherever it lies in the file.
    const QString picture = SessionPicture(s, options.avatarMarker);

    const QString user = ReadSessionUser(s);
    result.user = user;
    if (HasCtrlBytes(user)) {
        result.status = SessionParseStatus::UserHasControlChar;
        return result;
    }
    if (options.hasChatTable && options.hasChatTable(user)) {
        result.status = SessionParseStatus::ChatTableExists;
        return result;
    }
    SessionNames names = ReadSessionNames(s, user);

    // The last-message block follows 00 88 01 00 (7 digits go when it is missing).
    s.deleteFront(s.pos(kSummaryMarker) + 7);

    // Sender: after 05 42, else after 00 42; the first byte is the length.
    SessionHex t = s;
    const int after05 = t.pos(kSenderAfter05);
    t.deleteFront(after05 ? after05 + 3 : t.pos(kSenderAfter00) + 3);
    const QString sender = HexToStr(t.copy(3, 2 * t.byteAt(1)));

    // Message field: after 52 00 5A, else after 05 5A.
    bool found = false;
    // p + 5 removes the six digits of 52 00 5A and q + 3 the four of 05 5A; found is false only
    // when neither pattern is present.
    if (const int p = s.pos(kMessageAfterEmpty)) {
        s.deleteFront(p + 5);
        found = true;
    } else {
        const int q = s.pos(kMessageAfter05);
        s.deleteFront(q + 3);
        found = q > 0;
    }

    QString message;
    // Tested on the text left after the message cut.
    const bool card = s.contains(kMsgTag);
    if (found) {
        if (card) {
            message = s.tagText(kDesStart, kCdataEnd);
            if (message.trimmed().isEmpty())
                message = s.tagText(kTitleStart, kCdataEnd);
            if (message.isEmpty())
                message = s.tagText(kLabelStart, kQuote) + s.tagText(kPoiStart, kQuote);
        }
        if (message.isEmpty()) {
            // Length byte, or two length bytes whose second is 01 (lengths 128 to 255, where
            // the first byte taken whole is the length).
            const int length = s.byteAt(1);
            // E.g. "C801...": length 200, second byte 01, so the text starts at digit 5.
            const int start = s.copy(3, 2) == QLatin1String("01") ? 5 : 3;
            message = HexToStr(s.copy(start, 2 * length));
        }
        // Only a row with a message field falls back to wid; a card-only row keeps an empty
        // display name.
        if (names.displayName.isEmpty())
            names.displayName = names.wid;
    } else if (card) {
        message = s.tagText(kDesStart, kCdataEnd);
        if (message.trimmed().isEmpty())
            message = s.tagText(kTitleStart, kCdataEnd);
    } else {
        result.status = SessionParseStatus::NoMessage;
        return result;
    }

    RecoveredRow &row = result.row;
    row.rkind = RecoveredRow::SessionSummary;
    row.uin = MD5Hex(user);
    row.userName = user;
    row.localId = 0;
    row.createTime = 0;
    row.message = message;
    row.type = 0;
    // 1 when the last message was sent by the partner.
    row.des = sender == user ? 1 : 0;
    row.mkey = MD5HexUtf8(message);
    row.sender = sender;
    row.displayName = names.displayName;
    row.wid = names.wid;
    row.logo = picture;
    result.status = SessionParseStatus::Row;
    return result;
}

bool ScanSessionFiles(const SessionScanOptions &options, std::vector<RecoveredRow> &rows,
                      const RecoveryProgress &progress)
{
    QStringList entries = options.entries;
    // Stable, so entries that differ only in case keep their listed order.
    std::stable_sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    const qint64 total = entries.size();
    qint64 done = 0;
    for (const QString &entry : entries) {
        // Called before each file with the files done so far; a stop returns false, keeping the
        // rows already appended.
        if (progress && !progress(done, total))
            return false;
        // Skipped files count as done, so the final call reports done equal to total.
        ++done;
        const QString path = options.filePath ? options.filePath(entry) : QString();
        if (path.isEmpty())
            continue;
        // Only a regular file of at most kMaxSessionFileBytes inside its folder; a FIFO,
        // a device or a link elsewhere is skipped without waiting.
        QByteArray bytes;
        QString why;
        // A broken link fails exists() but is still passed to ReadBackupFile, so a refusal is
        // logged; a plain missing path is skipped silently.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
            continue;
        if (!ReadBackupFile(path, kMaxSessionFileBytes, bytes, &why)) {
            WriteLog(LogWarning, QStringLiteral("[RecSession][ScanSessionFiles]skipped ") + entry + QStringLiteral(": ") + why);
            continue;
        }
        const SessionParseResult parsed = ParseSessionFile(bytes, options.parse);
        // Every status other than Row leaves rows unchanged.
        if (parsed.status == SessionParseStatus::Row)
            rows.push_back(parsed.row);
    }
    if (progress)
        progress(done, total);
    return true;
}
