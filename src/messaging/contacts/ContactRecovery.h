#pragma once
// The recovery of deleted and stranger contacts of one messaging account: people who are
// not, or no longer, among the account's contacts. Two sources: rows of the contact table
// whose type has the friend bit clear (and the types 9, 11 and 8388619), and conversation
// partners that appear only in the session files. They are stored in the account's
// recovered-contact database (table RecDatas, contact layout) and shown on the contacts
// window's list page, the most recently stored first.
//
// Once the database of an account exists, later runs only show it. A fresh run writes a
// temporary file beside it ("<name>.part") and moves it into place only when the run
// completed, so an interrupted or failed run leaves nothing that passes for a finished
// one and is redone next time.
//
// When the account has no "WCDB_Contact.sqlite", the contact rows are taken from the chat
// database's Friend and Friend_Ext tables instead.
//
// Threads: LxrRecData runs on the calling worker thread (the contacts window's job group
// with the busy window of kind 5). It opens connections of its own (read-only ones on the
// backup, a writable one on its file); the hooks are called on that thread.

#include <QString>
#include <QStringList>

#include <functional>

class TDM;

struct LxrRecInput
{
    QString backpath;   // source folder (B), ends with "/"
    QString uid;        // account folder, 32 hex digits
    int kind = 2;       // backup kind: 2 Manifest.db, 1 Manifest.mbdb, 3 app folder
    QString appEnName;  // English program name: part of the database's name
    QString ownUserName; // the account's own user name (WYid): never listed, though its own
                         // chat has a session file and it is no row of its contact table
};

struct LxrRecHooks
{
    // A progress text for the busy window. Default: the busy window's second label.
    std::function<void(const QString &text)> progressText;
    // Page calls "addWeLXR(...)" for the list page, several joined by ";". Default: dropped.
    std::function<void(const QString &script)> pageCalls;
    // One picture download job "address|cache path|user name|1". Default: dropped.
    std::function<void(const QString &job)> postDownload;
    // Asked between rows and files; true ends the run as interrupted. Default: never.
    std::function<bool()> cancelled;
};

struct LxrRecResult
{
    enum Outcome {
        BadInput,      // no usable account id, folder or program name
        RecFileFailed, // the database could not be created or opened
        NoChatDb,      // "MM.sqlite" (or an existing "WCDB_Contact.sqlite") could not be opened
        Shown,         // the database existed: shown without a scan
        Recovered,     // a fresh run completed: stored and shown
        Interrupted,   // cancelled or a write failed: no database was left
    };
    Outcome outcome = BadInput;
    QString path;
    int contactRows = 0;   // rows stored from the contact table
    int sessionRows = 0;   // rows stored from session files
    int shown = 0;         // addWeLXR calls made
};

LxrRecResult LxrRecData(const LxrRecInput &input, const LxrRecHooks &hooks = {}, TDM *dm = nullptr);

// "addWeLXR("uin" , "yid" , "alis" , "UrlEncode(name)" ,"logo" )".
QString AddWeLxrCall(const QString &uin, const QString &yid, const QString &alias, const QString &name,
                     const QString &logo);
