#pragma once
// Rendering of one chat-page row: who sent the message, which pictures go with
// it, and what the page shows as its content, by the messaging app's message
// type. Pure logic over a row and its page context; everything that needs the
// backup, the contact database or the file system comes through ChatRenderSource,
// so tests run without a database. No widget include.
//
// Every value from the backup that becomes part of a path (account folder,
// chat key, message id, sticker md5, file extension) is checked against its
// form first; a refused value is logged and the row shows its failure picture.

#include "common/SafeFiles.h"

#include <QString>
#include <QStringList>
#include <functional>

// What rendering needs from outside. Implementations are used from the thread
// that builds the page (the user-interface thread) only.
class ChatRenderSource
{
public:
    virtual ~ChatRenderSource() = default;
    // Whether the local file exists.
    virtual bool fileExists(const QString &path) const = 0;
    // Location of a phone file relative to the source folder (GetBackupFileName
    // with the window's ManifestMode); "" when there is none.
    virtual QString backupFileName(const QString &domain, const QString &relPath) const = 0;
    // The database module's contact lookup GetPerInfo: mode 1 display name,
    // mode 2 avatar address.
    virtual QString personInfo(const QString &userName, int mode) const = 0;
    // Creates the folder (and its parents) when it is missing.
    virtual void ensureFolder(const QString &path) const = 0;
};

// The source over a real backup folder; the contact lookup is handed in
// (the chat window passes the database module's GetPerInfo).
class BackupChatRenderSource : public ChatRenderSource
{
public:
    using PersonInfoFn = std::function<QString(const QString &userName, int mode)>;
    // fileExists() is true only for regular files inside backpath or work (the
    // backup's work folder), answered through one file index for the source's life
    // (a page); with no backpath, for any regular file.
    BackupChatRenderSource(int manifestMode, PersonInfoFn personInfo, const QString &backpath = {},
                           const QString &work = {});

    bool fileExists(const QString &path) const override;
    QString backupFileName(const QString &domain, const QString &relPath) const override;
    QString personInfo(const QString &userName, int mode) const override;
    void ensureFolder(const QString &path) const override;

private:
    int m_manifestMode;
    PersonInfoFn m_personInfo;
    bool m_checked;
    BackupFileIndex m_files;
};

// One row of the page query (live or recovered).
struct ChatRow
{
    QString mesLocalId;   // MesLocalID
    QString createTime;   // CreateTime, unix seconds as text
    QString messageCut;   // MessageCut, the message text
    int type = 0;         // Type
    int des = 0;          // Des: 0 sent, 1 received, other values recovered without direction
    int tableVer = 0;     // TableVer: 99 for recovered rows
    int dec = 1;          // dec (not used by the rules)
};

// The chat page that the row belongs to.
struct ChatPageContext
{
    QString backpath;     // the current source folder (trusted)
    QString wuid;         // the open account's WUid (32 hex digits)
    QString wyid;         // the open account's WYid
    int wperIndex = 0;    // WPerIndex
    QString chatYid;      // ChatYid (may carry "decon#" or be "UnKnow_" + uin)
    QString yid;          // the chat's user name (ChatYid without "decon#")
    QString chatUid;      // MD5Hex(yid), or "UnKnow" for an unknown recovered group
    QString kindText;     // the chat's kind text from <sex>
    QString headCache;    // the picture cache folder (HeadTmpFolder of backpath), "" when none
    bool isGroup() const { return yid.contains(QLatin1Char('@')); }
};

// The values of one row. The page values are ready for the CreatChat JSON
// object (keys in brackets); the plain values are kept for other writers.
struct ChatRowRendering
{
    // Plain values.
    QString content;          // the content before page encoding
    QString sender;           // group sender's user name, else ""
    QString senderName;       // group sender's display name, else ""
    QString personId;         // sender, chat user, "_me#" + WPerIndex, or "none"
    QString partnerPicture;   // local path of the partner's picture, "" when none

    // Page values.
    QString message;          // [Message]   UrlEncode(HtmlEncode(content))
    int type = 0;             // [Type]      the row's type, 49 for newsapp text
    QString wlogoYou;         // [WLogo_you] file URL of the partner picture, or "img/dpic.png"
    QString wpic;             // [WPic]      media picture URL / failure picture / URL-encoded file path / ""
    int voicelen = 0;         // [voicelen]  voice seconds
    QString zzje;             // [zzje]      app message composite text
    QString qunid;            // [qunid]     UrlEncode(sender)
    QString quns;             // [quns]      UrlEncode(senderName)
    QString pid;              // [pid]       UrlEncode(personId)

    // Picture downloads (job text "url|path|index|kind"): member pictures
    // (kind 5) are posted at the end of the page, the sticker (kind 3) at once.
    QStringList memberPictureJobs;
    QString stickerJob;
};

inline constexpr const char *kDefaultPicture = "img/dpic.png";
inline constexpr const char *kImageFailurePicture = "img/icon_image_preview_load_failure.png";
inline constexpr const char *kEmojiFailurePicture = "img/icon_emoji_preview_load_failure.png";

// Renders one row. Re-entrant; touches files only through `source`.
ChatRowRendering renderChatRow(const ChatRow &row, const ChatPageContext &page, const ChatRenderSource &source);

// Voice length in whole seconds from the milliseconds text of "voicelength":
// rounded to the nearest second (halves to the even neighbour), at least 1;
// a text that is not a whole number counts as 0 ms (so 1 second).
int voiceSeconds(const QString &milliseconds);
