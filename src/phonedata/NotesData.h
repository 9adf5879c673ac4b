#pragma once
// The phone's notes: the titles of both notes databases (notes.sqlite of older
// phones, NoteStore.sqlite of newer ones) and the plain text of a note's body, read
// as the notes window lists, shows and exports them.
//
// Re-entrant; any thread. The readers run on the caller's connection (through TDM).

#include "data/DbConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TDM;

// Most bytes a note body may inflate to (as many as a value of a backup's database may
// hold); a body that would grow past it is refused.
inline constexpr qint64 kMaxNoteBytes = kMaxBackupValueBytes;

// Inflates a NoteStore body (gzip, or zlib: window bits 47) up to the end of its first
// stream. A body that is not compressed data, is cut short, or would exceed `cap`
// bytes gives ok false and the error; nothing is read outside the bytes given.
struct NoteInflate
{
    bool ok = false;
    QByteArray data;
    QString error;
};
NoteInflate InflateNoteData(const QByteArray &zdata, qint64 cap = kMaxNoteBytes);

// The text of an older note's HTML body: "<br>", "<br/>" and "<br />" become line
// breaks (CR LF), every other tag goes; entities stay as they are.
QString OldNoteText(const QString &html);

// The text of a newer note's body: inflated, then the text field of its record
// (NoteRecordText), as UTF-8; "" when the record holds no readable text field. ok false
// (with the inflate error) when the body does not inflate.
struct NoteText
{
    bool ok = false;
    QString text;
    QString error;
};
NoteText NewNoteText(const QByteArray &zdata);

// A title as the list shows it: when it takes more than 24 bytes in the users' code page
// (936), the whole characters that fit in 24 bytes followed by "..."; characters the code
// page cannot hold are kept (counted as the bytes of their "?" stand-ins).
QString NoteListTitle(const QString &title);

// ---- The notes databases ----------------------------------------------------------------

// The kinds of note (the list's mtype, an item's mode): a note of notes.sqlite, of
// NoteStore.sqlite.
inline constexpr int kOldNoteKind = 1;
inline constexpr int kNewNoteKind = 2;

// The list JSON of the notes of one database on `conn` (keys mtype, WType (1 for a
// locked note), YWid, WName (NoteListTitle, URL-encoded)), most recently changed first:
// kind 1 one note per guid, kind 2 the notes that have a title. False when the query
// fails or the kind is neither.
bool ReadNoteList(TDM &dm, DbConnection &conn, int kind, QStringList &rows);

// The body of note `id` of a kind on `conn` (that kind's database) as plain text:
// OldNoteText, or NewNoteText unless `locked` (a locked note's body is enciphered and is
// never decoded: its text stays empty).
struct NoteBody
{
    bool found = false;   // the query gave the note's row
    bool ok = false;      // false for a found body that does not inflate (error says why)
    QString text;
    QString error;
};
NoteBody ReadNoteBody(TDM &dm, DbConnection &conn, int kind, qint64 id, bool locked);

// The body JSON of the content page (keys msg (URL-encoded), wtype).
QString NoteBodyJson(const QString &text, int wtype);
