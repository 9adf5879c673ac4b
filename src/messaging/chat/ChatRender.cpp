/*
 * Turns one chat row into the values its page shows: who sent it, the person id, the partner's
 * picture, the message text rewritten by message type, media thumbnail addresses, and download
 * jobs for pictures that are missing. renderChatRow builds a Renderer for the row, which sets the
 * sender and pictures first, then rewrites the content by type, and last URL-encodes the message
 * and sender fields. Values that go into a file path pass checkPiece first; a refused value gives
 * an empty path, and the row then falls back to a default or failure picture.
 * BackupChatRenderSource answers the renderer's questions about the backup: where a phone file
 * lies, whether a file exists, person info, and making folders.
 */
#include "messaging/chat/ChatRender.h"

#include "common/DateUtils.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "data/BackupNaming.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/accounts/MessageText.h"
#include "messaging/accounts/MessageXml.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace {

// The chat key of an unknown recovered group; checkChatUid accepts it even though it is not 32 hex
// digits.
const QString kUnknownChatUid = QStringLiteral("UnKnow");

QString fileAddress(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

// Checks one value that goes into a path; a refused value is logged.
bool checkPiece(const QString &value, PieceForm form, const char *what)
{
    if (IsSafePiece(value, form))
        return true;
    // The refused value is logged as it is, labelled with the name passed in as what.
    WriteLog(LogWarning, QStringLiteral("[WeChat][ChatRender]refused %1: %2").arg(QLatin1String(what), value));
    return false;
}

// The chat key is an MD5 of the user name, or "UnKnow" for an unknown recovered group.
bool checkChatUid(const QString &chatUid)
{
    // "UnKnow" short-circuits: it skips the hex check and writes no log line.
    return chatUid == kUnknownChatUid || checkPiece(chatUid, PieceForm::Hex32, "chat key");
}

// renderChatRow builds one Renderer per row and calls run once; its fields are references, so the
// row, page and source must outlive it.
class Renderer
{
public:
    Renderer(const ChatRow &row, const ChatPageContext &page, const ChatRenderSource &source)
        : m_row(row), m_page(page), m_src(source)
    {
    }

    ChatRowRendering run()
    {
        m_out.type = m_row.type;
        m_out.content = m_row.messageCut;
        // The order matters: for a group row, senderAndPictures strips the sender from the content
        // before contentByType parses the content by type.
        senderAndPictures();
        contentByType();
        // The message is passed through PageText, HTML-escaped, then URL-encoded; the sender
        // fields are not HTML-escaped. Types that set the content to "0" show "0", and a sticker's
        // cleared content gives an empty message.
        m_out.message = UrlEncode(HtmlEncode(PageText(m_out.content)));
        m_out.qunid = UrlEncode(PageText(m_out.sender));
        m_out.quns = UrlEncode(PageText(m_out.senderName));
        m_out.pid = UrlEncode(PageText(m_out.personId));
        return m_out;
    }

private:
    // ---- paths ---------------------------------------------------------------

    QString headCacheFolder() const { return m_page.headCache; }

    // The account id must be 32 hex digits; each path that needs it checks it again, and logs
    // again on refusal.
    bool accountOk() const { return checkPiece(m_page.wuid, PieceForm::Hex32, "account id"); }

    // The picture cache + "/" + WUid + "/" + name (name is 32 hex digits).
    QString memberPicturePath(const QString &name) const
    {
        // Returns "" when either piece is refused; the caller treats "" as no picture and queues
        // no job.
        if (!accountOk() || !checkPiece(name, PieceForm::Hex32, "picture key"))
            return {};
        return SafeJoin(SafeJoin(headCacheFolder(), m_page.wuid, PieceForm::Hex32), name, PieceForm::Hex32);
    }

    // The full path of a phone file inside the source folder; "" when it has no location.
    QString backupFile(const QString &domain, const QString &relPath) const
    {
        // An empty location means the manifest does not know this file, so nothing is joined.
        const QString location = m_src.backupFileName(domain, relPath);
        if (location.isEmpty())
            return {};
        return SafeJoin(m_page.backpath, location, PieceForm::RelativePath);
    }

    // "Documents/" + WUid + "/" + folder + "/" + ChatUID + "/" + MesLocalID + "." + ext
    // of the app's domain; "" when a piece is refused. ext is trusted here.
    QString messageMediaFile(const QString &folder, const QString &ext) const
    {
        // E.g. mesLocalId "12", folder "Img" and ext "pic_thum" give
        // "Documents/<wuid>/Img/<chatUid>/12.pic_thum"; a message id that is not all digits gives
        // "".
        if (!accountOk() || !checkChatUid(m_page.chatUid)
            || !checkPiece(m_row.mesLocalId, PieceForm::Digits, "message id"))
            return {};
        return backupFile(kMessagingDomain, QStringLiteral("Documents/%1/%2/%3/%4.%5")
                                          .arg(m_page.wuid, folder, m_page.chatUid, m_row.mesLocalId, ext));
    }

    // File address of the media thumbnail when it exists, else the failure picture.
    QString thumbnail(const QString &folder, const QString &ext) const
    {
        const QString path = messageMediaFile(folder, ext);
        // Existence is asked of the source, so with a checked source only regular files of the
        // backup or its work folder count.
        if (!path.isEmpty() && m_src.fileExists(path))
            return fileAddress(path);
        return QLatin1String(kImageFailurePicture);
    }

    // ---- A. sender and pictures ----------------------------------------------

    void senderAndPictures()
    {
        // des 1 in a group takes the sender from the content, and des 1 in a one-to-one chat uses
        // the partner; des 0 gives "_me#" plus the index (index 2 gives "_me#2"); any other des
        // gives "none".
        if (m_row.des == 1 && m_page.isGroup())
            groupSender();
        else if (m_row.des == 1)
            partnerOfOneToOne();
        else if (m_row.des == 0)
            m_out.personId = QStringLiteral("_me#") + QString::number(m_page.wperIndex);
        else
            m_out.personId = QStringLiteral("none");

        // The name falls back to the sender; outside a group row both stay empty.
        if (m_out.senderName.isEmpty())
            m_out.senderName = m_out.sender;
        // The partner picture is shown only if it exists now; for des 0 it is empty, so the
        // default picture is used.
        m_out.wlogoYou = (!m_out.partnerPicture.isEmpty() && m_src.fileExists(m_out.partnerPicture))
                             ? fileAddress(m_out.partnerPicture)
                             : QLatin1String(kDefaultPicture);
    }

    void groupSender()
    {
        GroupSenderSplit split = SplitGroupSender(m_out.content);
        m_out.content = std::move(split.content);
        const QString sender = split.sender;
        m_out.sender = sender;
        // The mode 1 answer becomes the sender name; it may be empty, and the sender then stands
        // in for it.
        m_out.senderName = m_src.personInfo(sender, 1);
        m_out.personId = sender;

        // The member's picture is cached under the MD5 of the user name.
        m_out.partnerPicture = memberPicturePath(MD5Hex(sender));
        // The job is queued only when the cache path is valid but the file is not there yet.
        if (!m_out.partnerPicture.isEmpty() && !m_src.fileExists(m_out.partnerPicture)) {
            const QString url = m_src.personInfo(sender, 2);
            // The job text is split at "|": a piece holding one would shift the fields.
            if (url.startsWith(QLatin1String("http")) && !url.contains(QLatin1Char('|'))
                && !sender.contains(QLatin1Char('|')))
                m_out.memberPictureJobs << url + QLatin1Char('|') + m_out.partnerPicture + QLatin1Char('|') + sender
                                               + QStringLiteral("|5");
        }
    }

    void partnerOfOneToOne()
    {
        // The person id is the chat's Yid even when no picture path can be built.
        m_out.personId = m_page.chatYid;
        if (!accountOk())
            return;
        // A chat with the account itself uses the wuid + "_s" picture in the head cache.
        if (m_page.chatYid == m_page.wyid) {
            m_out.partnerPicture = SafeJoin(headCacheFolder(), m_page.wuid + QStringLiteral("_s"), PieceForm::FileName);
            return;
        }
        if (!checkChatUid(m_page.chatUid))
            return;
        // The session head image in the shared group domain comes first; if it is missing, the
        // head-cache path is used without an existence check, which senderAndPictures does.
        const QString shared = backupFile(
            kMessagingGroupDomain, QStringLiteral("share/%1/session/headImg/%2.pic").arg(m_page.wuid, m_page.chatUid));
        if (!shared.isEmpty() && m_src.fileExists(shared))
            m_out.partnerPicture = shared;
        else
            m_out.partnerPicture =
                SafeJoin(SafeJoin(headCacheFolder(), m_page.wuid, PieceForm::Hex32), m_page.chatUid, PieceForm::FileName);
    }

    // ---- B. content by type --------------------------------------------------

    void contentByType()
    {
        QString &content = m_out.content;
        switch (m_row.type) {
        case 1:
            // A text row of "newsapp" is shown as a link card: the type becomes 49, zzje gets the
            // link form, and the content becomes "0".
            if (m_page.yid == QLatin1String("newsapp")) {
                m_out.type = 49;
                m_out.zzje = linkForm();
                content = QStringLiteral("0");
            }
            break;
        case 3:
        case 39:
            content = QStringLiteral("0");
            m_out.wpic = thumbnail(QStringLiteral("Img"), QStringLiteral("pic_thum"));
            break;
        case 43:
        case 62:
            content = QStringLiteral("0");
            m_out.wpic = thumbnail(QStringLiteral("Video"), QStringLiteral("video_thum"));
            break;
        case 34:
            // Rows with tableVer 99 get a fixed notice and voicelen 0; other voice rows get at
            // least 1, since voiceSeconds clamps.
            if (m_row.tableVer == 99) {
                content = QStringLiteral("暂不支持恢复语音文件");
                m_out.voicelen = 0;
            } else {
                m_out.voicelen = voiceSeconds(AttributeValue(content, QStringLiteral("voicelength")));
                // As the export: a note whose file is not in the backup says so.
                const QString note = messageMediaFile(QStringLiteral("Audio"), QStringLiteral("aud"));
                // The content becomes "0" when the voice file is in the backup, and the lost-voice
                // notice when it is not.
                content = !note.isEmpty() && m_src.fileExists(note) ? QStringLiteral("0") : QStringLiteral("语音丢失");
            }
            break;
        case 10000:
        case 10002:
            content = SystemMessageText(m_row.type, content);
            break;
        case 49:
            appMessage();
            content = QStringLiteral("0");
            break;
        case 35:
            content = XmlFieldText(GetMidText(content, QStringLiteral("<subject>"), QStringLiteral("</subject>")));
            break;
        case 42:
            content = XmlFieldText(AttributeValue(content, QStringLiteral("nickname")));
            break;
        case 48:
            content = XmlFieldText(AttributeValue(content, QStringLiteral("label")));
            break;
        case 50:
            content = callText(content);
            break;
        case 47:
            sticker();
            content.clear();
            break;
        default:
            break;
        }
    }

    // "voice|" or "video|" + the call's title.
    static QString callText(const QString &content)
    {
        // E.g. a voice call titled T gives "voice|T"; any call that is not voice is labelled
        // video.
        const CallSummary call = SummarizeCall(content);
        return (call.voice ? QStringLiteral("voice|") : QStringLiteral("video|")) + call.title;
    }

    // Reads the text between <tag> and </tag> of the current content, that is, after a group
    // sender has been stripped.
    QString tagText(const char *tag) const
    {
        const QString name = QLatin1String(tag);
        return XmlFieldText(GetMidText(m_out.content, QLatin1Char('<') + name + QLatin1Char('>'),
                                       QStringLiteral("</") + name + QLatin1Char('>')));
    }

    // "3" + title + "|||" + des + "|||" + url + "|||" + kind text, each URL-encoded.
    QString linkForm() const
    {
        // E.g. title "A", des "B", url "u" and kind "0" give "3A|||B|||u|||0"; the title, des and
        // url are URL-encoded, but the kind text is not.
        const QString sep = QStringLiteral("|||");
        return QLatin1Char('3') + UrlEncode(PageText(tagText("title"))) + sep + UrlEncode(PageText(tagText("des")))
               + sep + UrlEncode(PageText(tagText("url"))) + sep + m_page.kindText;
    }

    void appMessage()
    {
        const QString &content = m_out.content;
        // The first character of zzje tells the page the form: inner type 2000 gives 1 (received),
        // 5 (refunded) or 0, 2001 gives 2, 8 gives 4, 6 gives 6, and any other inner type gives
        // the link form's 3.
        const QString inner = tagText("type");
        if (inner == QLatin1String("2000")) {
            const TransferState state = TransferStateOf(content);
            const QChar code = state == TransferState::Received   ? QLatin1Char('1')
                               : state == TransferState::Refunded ? QLatin1Char('5')
                                                                  : QLatin1Char('0');
            m_out.zzje = code
                         + UrlEncode(PageText(GetMidText(content, QStringLiteral("<feedesc><![CDATA["), QStringLiteral("]]>"))));
        } else if (inner == QLatin1String("2001")) {
            m_out.zzje = QLatin1Char('2')
                         + UrlEncode(PageText(GetMidText(content, QStringLiteral("<sendertitle><![CDATA["), QStringLiteral("]]>"))));
        } else if (inner == QLatin1String("8")) {
            m_out.zzje = QStringLiteral("4");
            m_out.wpic = thumbnail(QStringLiteral("OpenData"), QStringLiteral("pic_thum"));
        } else if (inner == QLatin1String("6")) {
            // Form "6" + title + "|||" + message id + "|||" + kind text; the file itself is found
            // through the checked <fileext>.
            m_out.zzje = QLatin1Char('6') + UrlEncode(PageText(tagText("title"))) + QStringLiteral("|||") + m_row.mesLocalId
                         + QStringLiteral("|||") + m_page.kindText;
            const QString ext = tagText("fileext");
            const QString path = checkPiece(ext, PieceForm::Extension, "file extension")
                                     ? messageMediaFile(QStringLiteral("OpenData"), ext)
                                     : QString();
            if (!path.isEmpty() && m_src.fileExists(path))
                m_out.wpic = UrlEncode(path);
        } else {
            m_out.zzje = linkForm();
        }
    }

    void sticker()
    {
        const QString &content = m_out.content;
        const QString md5 = AttributeValue(content, QStringLiteral("md5"));
        // A refused md5 is not fatal: the row falls through to the failure picture, with no path
        // and no job.
        const bool md5Ok = checkPiece(md5, PieceForm::Hex32, "sticker md5");
        // Without a cdnurl, only the emoticonPIC copy in the backup is looked for, and no download
        // job is queued.
        if (!content.contains(QLatin1String("cdnurl"))) {
            const QString path = md5Ok ? backupFile(kMessagingDomain, QStringLiteral("Library/WechatPrivate/emoticonPIC/")
                                                                          + md5 + QStringLiteral(".pic"))
                                       : QString();
            // Only a regular file of the backup goes to the page (never a link elsewhere).
            m_out.wpic = path.isEmpty() || !m_src.fileExists(path) ? QLatin1String(kEmojiFailurePicture)
                                                                   : fileAddress(path);
            return;
        }
        QString path;
        if (md5Ok) {
            path = backupFile(kMessagingDomain,
                              QStringLiteral("Library/WechatPrivate/emoticonAutoClean/") + md5 + QStringLiteral(".pic"));
            // The emoticonAutoClean copy in the backup comes first; otherwise the sticker's place
            // is the head cache's emoji folder, made here so a download can be written there.
            if (path.isEmpty() || !m_src.fileExists(path)) {
                const QString emojiFolder = SafeJoin(headCacheFolder(), QStringLiteral("emoji"), PieceForm::FileName);
                m_src.ensureFolder(emojiFolder);
                path = SafeJoin(emojiFolder, md5, PieceForm::Hex32, QStringLiteral("pic"));
            }
        }
        if (!path.isEmpty() && m_src.fileExists(path)) {
            m_out.wpic = fileAddress(path);
            return;
        }
        m_out.wpic = QLatin1String(kEmojiFailurePicture);
        const qsizetype http = content.indexOf(QLatin1String("http://"));
        if (path.isEmpty() || http < 0)
            return;
        const qsizetype start = http + 7;
        const qsizetype quote = content.indexOf(QLatin1Char('"'), start);
        const QString url = QStringLiteral("http://") + (quote < 0 ? QString() : content.mid(start, quote - start));
        if (quote < 0 || url.contains(QLatin1Char('|')))
            return;
        // Job form url|path|message id|3.
        m_out.stickerJob = url + QLatin1Char('|') + path + QLatin1Char('|') + m_row.mesLocalId + QStringLiteral("|3");
    }

    const ChatRow &m_row;
    const ChatPageContext &m_page;
    const ChatRenderSource &m_src;
    ChatRowRendering m_out;
};

} // namespace

// Rounds milliseconds to whole seconds, with halves going to the even second: 1500 gives 2, 2500
// gives 2 and 2501 gives 3. Text that is not a number, zero or a negative value gives 0, which is
// clamped to 1; very large values are clamped to the int maximum.
int voiceSeconds(const QString &milliseconds)
{
    bool ok = false;
    qint64 ms = milliseconds.toLongLong(&ok);
    if (!ok)
        ms = 0;
    qint64 secs = 0;
    if (ms > 0) {
        secs = ms / 1000;
        const qint64 rest = ms % 1000;
        if (rest > 500 || (rest == 500 && (secs % 2) == 1))
            ++secs;
    }
    return int(std::clamp<qint64>(secs, 1, std::numeric_limits<int>::max()));
}

ChatRowRendering renderChatRow(const ChatRow &row, const ChatPageContext &page, const ChatRenderSource &source)
{
    return Renderer(row, page, source).run();
}

// Files are checked against the backup only when a backup path is given; an empty backpath falls
// back to a plain regular-file test.
BackupChatRenderSource::BackupChatRenderSource(int manifestMode, PersonInfoFn personInfo, const QString &backpath,
                                               const QString &work)
    : m_manifestMode(manifestMode), m_personInfo(std::move(personInfo)), m_checked(!backpath.isEmpty()),
      m_files(backpath, work)
{
}

bool BackupChatRenderSource::fileExists(const QString &path) const
{
    // The page loads what it is given: only regular files of the backup or of its
    // work folder, never a link to elsewhere, a FIFO or a device.
    return m_checked ? m_files.check(path, ReadCap::kVideo) : QFileInfo(path).isFile();
}

QString BackupChatRenderSource::backupFileName(const QString &domain, const QString &relPath) const
{
    // Looks the file up in the backup manifest in the mode given at construction.
    return GetBackupFileName(domain, relPath, m_manifestMode);
}

QString BackupChatRenderSource::personInfo(const QString &userName, int mode) const
{
    // With no callback the answer is empty, so a group sender gets no name and no picture job.
    return m_personInfo ? m_personInfo(userName, mode) : QString();
}

void BackupChatRenderSource::ensureFolder(const QString &path) const
{
    // An empty path makes no folder.
    if (!path.isEmpty())
        MakeFolders(path);
}
