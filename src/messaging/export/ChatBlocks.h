#pragma once
// The HTML block of one chat message on an exported page, by the messaging app's
// message type, and the media the block shows (avatars, pictures, voice notes as
// WAV, videos, stickers), handed to the source to be copied into the page folder.
//
// WechatMsgToHtml is a plain function over its input: the backup's files, their
// naming, the copies, the voice conversion and the sticker download come through
// ChatBlockSource, so tests run without a backup. It runs on several of the
// export's threads at once (the pages of a chat, the chats of a batch), each with
// its own ChatBlockContext and all with one source.
//
// Every text from the backup is HTML-escaped in the block (texts, senders, card,
// link and transfer fields, system messages); links are kept only when they are
// http or https addresses. Every value that becomes part of a path (account id,
// chat key, message id, sticker key) is checked against its form first; a refused
// value gives the failure picture and copies nothing.

#include <QHash>
#include <QString>

// What blocks need from outside. Called from several threads at once.
class ChatBlockSource
{
public:
    virtual ~ChatBlockSource() = default;
    // Whether the local file exists.
    virtual bool fileExists(const QString &path) const = 0;
    // Location of a phone file relative to the backup folder (GetBackupFileName
    // with the export's backup kind); "" when there is none.
    virtual QString backupFileName(const QString &domain, const QString &relPath) const = 0;
    // Creates the folder (and its parents) when it is missing.
    virtual void ensureFolder(const QString &path) = 0;
    // Copies a media file into the page folder, overwriting (CPF). May return before
    // the copy is made; the export waits for all copies before it ends.
    virtual void copyFile(const QString &source, const QString &destination) = 0;
    // Converts a voice note (AMR or SILK ".aud") to the WAV file destination (CAud).
    virtual void convertVoice(const QString &source, const QString &destination) = 0;
    // Fetches a sticker missing from the backup into path, in the background, for
    // later exports (DownloadToFile). url is an http address.
    virtual void downloadSticker(const QString &url, const QString &path) = 0;

    // copyFile or convertVoice of a source that exists; false (and nothing handed
    // over) when it does not. One step, so that a source may open the file once for
    // both the check and the copy.
    virtual bool copyExisting(const QString &source, const QString &destination)
    {
        if (!fileExists(source))
            return false;
        copyFile(source, destination);
        return true;
    }
    virtual bool convertExisting(const QString &source, const QString &destination)
    {
        if (!fileExists(source))
            return false;
        convertVoice(source, destination);
        return true;
    }
};

// The export's values, the same for every message of a chat.
struct ChatBlockContext
{
    QString backpath;    // the backup folder, ending in "/" (trusted)
    QString accountId;   // the account's folder name, 32 hex digits
    QString assetBase;   // ExportAssetBase: prefix of the failure and default pictures
    QString headCache;   // the picture cache folder (HeadTmpFolder of backpath); "" when none

    // Worked out by the blocks on first use and kept for the chat's other messages.
    struct SenderHead {
        QString key;    // MD5Hex(sender)
        QString file;   // the sender's avatar file in the backup
        QString target; // its copy in the page folder's "ext"
    };
    struct Known {
        bool headCacheDirSet = false;
        QString headCacheDir;                   // HeadCacheDirFor(headCache, accountId)
        QHash<QString, SenderHead> senderHeads; // by sender
        QString ownHeadTarget;                  // the account's own avatar in "ext"
        QString pageFolder;                     // the page folder of the media folders below
        QHash<QString, QString> mediaFolders;   // "pic" -> the page folder's "pic" folder
    };
    mutable Known known {};
};

// One message, as the chat export hands it over.
struct ChatBlockInput
{
    QString message;     // M: the text or XML, after the group sender was split off
    bool received = false; // Des is not 0
    QString pageFolder;  // P: the page folder (with ext/, pic/, wav/, video/)
    QString tableVer;    // v: "99" for a recovered row
    QString sex;         // the chat's <sex> value ("4" official account)
    bool group = false;  // the chat is a group chat
    QString sender;      // S: the sender's user name (may be empty)
    QString chatKey;     // h: MD5Hex of the chat's user name ("UnKnow" for an unknown group)
    QString mesLocalId;  // id: the row's MesLocalID
    QString timeText;    // t: the row's time text
    int type = 0;        // the row's Type
};

// The chat key of the newsapp chat, whose text messages are app messages.
inline constexpr char kNewsappChatKey[] = "ffcc9697ac3309e93d80f7773b133f88";

// The block of one message. Copies, conversions and downloads go through `source`.
QString WechatMsgToHtml(const ChatBlockInput &in, const ChatBlockContext &ctx, ChatBlockSource &source);
// The same block appended to out (a page's buffer, reused from page to page).
void AppendMsgHtml(QString &out, const ChatBlockInput &in, const ChatBlockContext &ctx, ChatBlockSource &source);

// The avatar cache of the chat window for an account: the picture cache folder
// (HeadTmpFolder, in the backup's work folder) + "/" + accountId ("" when the id is
// not 32 hex digits or there is no cache). A contact's picture is this + "/" +
// MD5Hex(user name), the account's own this + "_s".
QString HeadCacheDirFor(const QString &headCache, const QString &accountId);
