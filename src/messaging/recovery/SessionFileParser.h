#pragma once
// The messaging app's per-conversation session files: the partner, the partner's names
// and picture, and a summary of the last message. A conversation that was deleted loses
// its chat table but may keep its session file; the recovery turns such a file into one
// recovered row.
//
// The files are tagged fields (one tag byte, one length byte, that many bytes). They are
// read as uppercase hexadecimal text, cut from the front as the fields are read, and
// searched with fixed hexadecimal patterns. The text form is kept because the reading
// rules cut odd digit counts when a pattern is missing (the text after such a cut is
// read shifted by half a byte). Searches, however, accept a hit only where it starts on
// a byte of the file: a pattern found between two bytes is not the field marker it
// stands for (a location label ending in the byte 82 would otherwise end one digit early
// at the "22" that "8222" holds). Where a rule searches again after a hit between two
// bytes, the byte-boundary search gives that second hit directly.
//
// Threads: plain functions and values without shared state; the scan runs on the
// recovery's worker thread and calls its callbacks there.

#include "messaging/recovery/RecoveredRow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Files larger than this are not session files and are skipped unread.
constexpr qint64 kMaxSessionFileBytes = 8 * 1024 * 1024;

struct SessionParseOptions
{
    // The marker word of the messaging service's avatar host (a setting): a picture
    // address that does not contain it is dropped.
    QString avatarMarker;
    // True when the conversation with this partner still has its chat table in the chat
    // database ("Chat_" + MD5 of the user name); such a file yields no row. May be empty.
    std::function<bool(const QString &user)> hasChatTable;
};

enum class SessionParseStatus {
    Row,                // row holds the recovered session summary
    UserHasControlChar, // the partner's name holds a control character: the file is skipped
    ChatTableExists,    // the conversation still exists: the file is skipped
    NoMessage,          // neither a message field nor an XML card: no row
};

struct SessionParseResult
{
    SessionParseStatus status = SessionParseStatus::NoMessage;
    QString user; // the partner's user name (set from the user step on)
    RecoveredRow row;
};

// A session file as hexadecimal text, read from the front. Positions are 1-based digit
// positions in the remaining text, 0 for "not found"; searches only find hits that start
// on a byte boundary of the file.
class SessionHex
{
public:
    explicit SessionHex(const QByteArray &fileBytes);

    const QString &text() const { return m_text; }
    int pos(const QString &pattern, int from = 1) const;
    bool contains(const QString &pattern) const { return pos(pattern) > 0; }
    // Removes digits from the front (a count past the end empties the text).
    void deleteFront(int digits);
    // count digits from position index ("" past the end).
    QString copy(int index, int count) const;
    // The byte whose two digits start at index, as a number (0 when they are not digits).
    int byteAt(int index) const;
    // The decoded text between the first start pattern and the next end pattern after
    // it; "" when either is missing.
    QString tagText(const QString &start, const QString &end) const;

private:
    QString m_text;
    int m_removed = 0; // digits removed from the front so far
};

// The names of a session file's partner, as the message and the contact recovery read them.
struct SessionNames
{
    QString displayName; // empty when its length is 0 or it holds a control character
    QString wid;         // the user name when its field is empty
    bool withMarker = false; // the file holds 18 00 22: the wid comes first, the name after the marker
};

// The partner's user name: skips the two outer field headers and reads the first field
// tagged 0A after them. hex is left after the user name.
QString ReadSessionUser(SessionHex &hex);
// The names after the user field, in the two layouts; hex (as left by ReadSessionUser) is
// left after the display-name field (layout without the marker) or after the marker.
SessionNames ReadSessionNames(SessionHex &hex, const QString &user);

// The picture address of a session file: "http://" + the text between "http://" and
// "/132" + "/132"; "" when the file holds no such address or it does not contain
// avatarMarker (an empty marker accepts every address).
QString SessionPicture(const SessionHex &hex, const QString &avatarMarker);

// Reads one session file (its bytes) into a recovered row (`rkind` 5, time 0, `Type` 0).
SessionParseResult ParseSessionFile(const QByteArray &fileBytes, const SessionParseOptions &options);

struct SessionScanOptions
{
    // The session entries of the account ("/session/data/..."), from "Manifest.db"
    // (backup kind 2) or "Manifest.mbdb" (kind 1). Processed in text order ignoring case.
    QStringList entries;
    // The file in the backup that holds an entry; "" or a missing file is skipped.
    std::function<QString(const QString &entry)> filePath;
    SessionParseOptions parse;
};

// The session step: one row per session file of a deleted conversation, appended to rows
// in entry order. progress (may be empty) gets (files done, files listed); returns false
// when progress asked to stop.
bool ScanSessionFiles(const SessionScanOptions &options, std::vector<RecoveredRow> &rows,
                      const RecoveryProgress &progress = {});
