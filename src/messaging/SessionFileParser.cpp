/*
 * Turns one session file into a recovered summary row. The file's bytes become hexadecimal text,
 * and ParseSessionFile consumes that text from the front: first the avatar address, then the user
 * (ReadSessionUser), the names (ReadSessionNames), the sender and the last message. Each step
 * deletes what it read, so the next pattern search starts further on. ScanSessionFiles walks the
 * entries in case-insensitive order and skips missing, oversized or unopenable files. It keeps
 * only results whose status is Row, and it reports progress before each file and once at the end.
 */
#include "messaging/SessionFileParser.h"

#include "common/Log.h"
#include "common/TextUtils.h"

#include <QFile>

#include <algorithm>

// Positions below are 1-based positions in the hexadecimal text, 0 for "not found", and
// deletions count digits from the text's start, so that a missing pattern deletes the
// same few digits the rules name.

namespace {

const QString kHttp = QStringLiteral("687474703A2F2F");     // "http://"
const QString kSize132 = QStringLiteral("2F313332");        // "/132"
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

// Converts indexOf's 0-based result, which is -1 when absent, to a 1-based one: a miss gives 0 and
// a hit on the first digit gives 1. from is 1-based too, and 0 or below searches from the start.
int pos(const QString &pattern, const QString &s, int from = 1)
{
    return int(s.indexOf(pattern, qMax(0, from - 1))) + 1;
}

// The count digits from 1-based position index ("" past the end).
QString copy(const QString &s, int index, int count)
{
    // An index below 1 is read as 1, so copy(s, 0, 2) still returns the first two digits.
    if (index < 1)
        index = 1;
    if (count <= 0 || index > s.size())
        return QString();
    return s.mid(index - 1, count);
}

void deleteFront(QString &s, int count)
{
    // count is clamped to the text's size, so deleting past the end empties s and a negative count
    // deletes nothing.
    s.remove(0, qBound(0, count, int(s.size())));
}

// The byte whose two digits start at index, as a number (0 when they are not hex digits).
int byteAt(const QString &s, int index)
{
    return HexToInt(copy(s, index, 2));
}

// A field at the start of s: tag, length byte, that many bytes.
QString fieldText(const QString &s, int *length = nullptr)
{
    // The length byte is the second byte, at digit 3, and the text starts at digit 5. Example:
    // with a length byte of 03, n is 3 and digits 5..10 are copied; a caller then deletes 4 + 2*3
    // = 10 digits to pass the field.
    const int n = byteAt(s, 3);
    if (length)
        *length = n;
    return HexToStr(copy(s, 5, 2 * n));
}

QString cardText(const QString &s, const QString &start)
{
    // Text of a card element: the hex between start and kCdataEnd, turned back into characters.
    return HexToStr(GetTagText(s, start, kCdataEnd));
}

} // namespace

QString SessionPicture(const QString &hex, const QString &avatarMarker)
{
    // The address is rebuilt around whatever lies between the first kHttp and kSize132 patterns.
    // It is kept only when it contains avatarMarker; otherwise the row's logo stays empty.
    const QString picture = QStringLiteral("http://") + HexToStr(GetTagText(hex, kHttp, kSize132))
        + QStringLiteral("/132");
    return picture.contains(avatarMarker) ? picture : QString();
}

QString ReadSessionUser(QString &s)
{
    // Two leading fields are passed over. Each pass finds the next field tag, reads the length
    // byte after it and deletes through that length byte (p + 3 digits), plus two more digits for
    // a two-byte length. The fields' contents are not deleted, so the next tag search runs through
    // them.
    for (int header = 0; header < 2; ++header) {
        const int p = pos(kFieldTag, s);
        const int length = byteAt(s, p + 2);
        deleteFront(s, p + 3);
        if (length >= 128) // a two-byte length
            deleteFront(s, 2);
    }
    // The third field is the user; its text starts right after the length byte, at p + 4. Example:
    // a tag at p = 1 with length 5 copies digits 5..14 and deletes the first 14 digits.
    const int p = pos(kFieldTag, s);
    const int length = byteAt(s, p + 2);
    const QString user = HexToStr(copy(s, p + 4, 2 * length));
    deleteFront(s, p + 3 + 2 * length);
    return user;
}

SessionNames ReadSessionNames(QString &s, const QString &user)
{
    SessionNames names;
    // The marker decides the layout. Without it, the display-name field comes first and the id
    // field next; with it, the id field comes first and the display name follows the marker.
    names.withMarker = s.contains(kNameMarker);
    int length = 0;
    if (!names.withMarker) {
        names.displayName = fieldText(s, &length);
        // Passes the tag, the length byte and the text of the name field, so fieldText reads the
        // id field next.
        deleteFront(s, 4 + 2 * length);
        names.wid = fieldText(s, &length);
        // An id field of length 0 falls back to the user read earlier.
        if (length == 0)
            names.wid = user;
    } else {
        names.wid = fieldText(s, &length);
        if (length == 0)
            names.wid = user;
        // Deletes through the marker's last digit, which leaves a length byte at digit 1 and the
        // name from digit 3.
        deleteFront(s, pos(kNameMarker, s) + 5);
        names.displayName = HexToStr(copy(s, 3, 2 * byteAt(s, 1)));
    }
    // A name with control bytes is dropped; ParseSessionFile later puts wid in its place, but only
    // when a message field was found.
    if (HasCtrlBytes(names.displayName))
        names.displayName.clear();
    return names;
}

SessionParseResult ParseSessionFile(const QByteArray &fileBytes, const SessionParseOptions &options)
{
    SessionParseResult result;
    // The picture is taken before any deletion because every later step consumes s from the front.
    QString s = BytesToHex(fileBytes);
    const QString picture = SessionPicture(s, options.avatarMarker);

    const QString user = ReadSessionUser(s);
    result.user = user;
    // The user is checked before the names are read. A user with control characters, or one for
    // which hasChatTable (when set) reports a table, yields no row, and only the user is filled
    // in.
    if (HasCtrlBytes(user)) {
        result.status = SessionParseStatus::UserHasControlChar;
        return result;
    }
    if (options.hasChatTable && options.hasChatTable(user)) {
        result.status = SessionParseStatus::ChatTableExists;
        return result;
    }
    SessionNames names = ReadSessionNames(s, user);

    // The last-message block follows 00 88 01 00.
    deleteFront(s, pos(kSummaryMarker, s) + 7);

    // Sender: after 05 42, else after 00 42 at a byte boundary (one more search when the
    // first hit lies between two bytes).
    QString t = s;
    // The sender is searched in the copy t, so that s keeps its position for the message search
    // below. Past 05 42, the deletion of p + 3 leaves t starting at the length byte.
    if (const int p = pos(kSenderAfter05, t)) {
        deleteFront(t, p + 3);
    } else {
        int q = pos(kSenderAfter00, t);
        // An even 1-based position means the hit starts on the second digit of a byte, so it is
        // searched again from q + 4. Example: a hit at 6 is retried from 10, and only the second
        // result is used.
        if (q > 0 && q % 2 == 0)
            q = pos(kSenderAfter00, t, q + 4);
        deleteFront(t, q + 3);
    }
    // The length byte sits at digit 1 and the text starts at digit 3.
    const QString sender = HexToStr(copy(t, 3, 2 * byteAt(t, 1)));

    // Message field: after 52 00 5A, else after 05 5A.
    bool found = false;
    // Deleting p + 5 removes everything through the pattern's last digit, and the fallback removes
    // p + 3. When neither pattern is found, q is 0 and three digits are still removed, but found
    // stays false.
    if (const int p = pos(kMessageAfterEmpty, s)) {
        deleteFront(s, p + 5);
        found = true;
    } else {
        const int q = pos(kMessageAfter05, s);
        deleteFront(s, q + 3);
        found = q > 0;
    }

    QString message;
    // A card tries the des text, then the title, then the label and the poiname; the plain field
    // is read only if all of these come out empty.
    const bool card = s.contains(kMsgTag);
    if (found) {
        if (card) {
            message = cardText(s, kDesStart);
            if (message.trimmed().isEmpty())
                message = cardText(s, kTitleStart);
            if (message.isEmpty())
                message = HexToStr(GetTagText(s, kLabelStart, kQuote)) + HexToStr(GetTagText(s, kPoiStart, kQuote));
        }
        if (message.isEmpty()) {
            // Length byte, or two length bytes whose second is 01 (lengths 128 to 255, where
            // the first byte taken whole is the length).
            const int length = byteAt(s, 1);
            // Example: 85 01 gives length 133 and text from digit 5, while 0C followed by another
            // byte gives length 12 and text from digit 3.
            const int start = copy(s, 3, 2) == QLatin1String("01") ? 5 : 3;
            message = HexToStr(copy(s, start, 2 * length));
        }
        // Only on this path does an empty display name take the wid.
        if (names.displayName.isEmpty())
            names.displayName = names.wid;
    } else if (card) {
        message = cardText(s, kDesStart);
        if (message.trimmed().isEmpty())
            message = cardText(s, kTitleStart);
    } else {
        result.status = SessionParseStatus::NoMessage;
        return result;
    }

    RecoveredRow &row = result.row;
    row.rkind = RecoveredRow::SessionSummary;
    // uin is the MD5 of the user and mkey the MD5 of the message's UTF-8. localId, createTime and
    // type are set to 0.
    row.uin = MD5Hex(user);
    row.userName = user;
    row.localId = 0;
    row.createTime = 0;
    row.message = message;
    row.type = 0;
    // des is 1 when the sender read from the message block equals the session's user, and 0
    // otherwise.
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
    // stable_sort keeps names that differ only in case in their given order.
    std::stable_sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    const qint64 total = entries.size();
    qint64 done = 0;
    for (const QString &entry : entries) {
        // Progress is reported before each file with the count done so far. Returning false stops
        // the scan and returns false, and the rows already added stay. Skipped files still count.
        // Example: three entries report 0, 1 and 2 of 3, then 3 of 3 at the end.
        if (progress && !progress(done, total))
            return false;
        ++done;
        // Without a filePath callback, every entry is skipped.
        const QString path = options.filePath ? options.filePath(entry) : QString();
        if (path.isEmpty())
            continue;
        QFile file(path);
        if (!file.exists())
            continue;
        // Oversized files are skipped before readAll would load them whole into memory.
        if (file.size() > kMaxSessionFileBytes) {
            WriteLog(LogWarning, QStringLiteral("[RecSession][ScanSessionFiles]file too large, skipped: ") + entry);
            continue;
        }
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const SessionParseResult parsed = ParseSessionFile(file.readAll(), options.parse);
        if (parsed.status == SessionParseStatus::Row)
            rows.push_back(parsed.row);
    }
    // The final call reports done == total, and its return value is ignored.
    if (progress)
        progress(done, total);
    return true;
}
