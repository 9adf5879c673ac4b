/*
 * Turns one chat message into a block of export-page markup and appends it to the page being
 * built. A BlockWriter per message resets the per-folder cache when the page folder changes, sets
 * side and avatar, fills a Parts record by message type, then joins the parts in one append. Media
 * are found in the backup or the head cache through ChatBlockSource, copied or converted into the
 * page folder's "ext", "pic", "wav" or "video" folders and linked by relative path. Refused pieces
 * and missing files fall back to a bundled asset or fixed text. ChatBlockContext::known is the
 * only state kept between messages.
 */
#include "messaging/export/ChatBlocks.h"

#include "common/DateUtils.h"
#include "common/Log.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "export/ExportPages.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/accounts/MessageText.h"
#include "messaging/accounts/MessageXml.h"

#include <QStringBuilder>

namespace {

// chatKeyOk lets this exact key through without the Hex32 check, so messages of this chat key
// still get media paths.
const QString kUnknownChatKey = QStringLiteral("UnKnow");

// A one-pixel grey GIF: what lazy images show until they are loaded.
const QString kBlankGif =
    QStringLiteral("data:image/gif;base64,R0lGODdhAQABAPAAAMPDwwAAACwAAAAAAQABAAACAkQBADs=");

// ---- Markup pieces ---------------------------------------------------------------------

const QString kPre = QStringLiteral("<pre style=\"white-space:pre-wrap\">");
const QString kPreEnd = QStringLiteral("</pre>");
const QString kWideStyle = QStringLiteral("style=\"max-width:700px;\"");
const QString kShareStyle = QStringLiteral("style=\"max-width: 500px;min-width: 500px;\"");
// Shown for voice rows of table version "99" without looking for a file.
const QString kVoiceRecovered = QStringLiteral(
    "<pre style=\"white-space:pre-wrap;color:#CC0000;\" >暂不支持恢复语音文件<span class=\"aud1\"></span></pre>");
// Shown when the voice file, its folder or the conversion is missing.
const QString kVoiceMissing =
    QStringLiteral("<pre style=\"white-space:pre-wrap;color:#CC0000;\" >语音丢失<span class=\"aud1\"></span></pre>");
// These fallback texts also close the audio and video elements the callers open, so each must stay
// last in its content.
const QString kNoAudio = QStringLiteral("<span style=\"white-space:pre-wrap;color:#990000;font-weight:bold;\">"
                                        "您的浏览器不支持音频播放，请使用Chrome浏览器</span></audio>");
const QString kNoVideo = QStringLiteral("<span style=\"white-space:pre-wrap;color:#990000;font-weight:bold;\">"
                                        "您的浏览器不支持视频播放，请使用Chrome浏览器</span></video>");
// Put on the cloud body of a video whose movie could not be copied, so clicking its thumbnail
// shows why it does not play.
const QString kVideoMissingClick = QStringLiteral(
    "onclick=\"alert('没有在手机端完整观看过该小视频或该小视频丢失\\n您可以在手机上完整观看后再尝试扫描读取')\"");
// The first two arrows mark transfers by their state; the third marks red packets.
const QString kRedArrowSent = QStringLiteral("<div class=\"cloudArrowRedA0\"></div> ");
const QString kRedArrowReceived = QStringLiteral("<div class=\"cloudArrowRedA1\"></div> ");
const QString kRedArrowPacket = QStringLiteral("<div class=\"cloudArrowRedA2\"></div> ");

QString blankGif() { return kBlankGif; }

// The picture of a gallery link: the full picture opens, the thumbnail shows.
QString galleryPicture(const QString &full, const QString &thumb)
{
    // The full picture goes in the link and the thumbnail in data-src, while src holds the blank
    // picture for the lazy loader; both paths are HTML-encoded here.
    return QStringLiteral("<a href=\"") + HtmlEncode(full)
           + QStringLiteral("\" rel=\"gallery\" class=\"pirobox_gall\"><img class=\"zoomIn imageBorder b-lazy\" src=\"")
           + blankGif() + QStringLiteral("\" data-src=\"") + HtmlEncode(thumb) + QStringLiteral("\" /></a>");
}

// A small picture (sticker, app picture) with the element id "pid_" + id.
QString smallPicture(const QString &id, const QString &link)
{
    // Capped at 120 pixels wide; like galleryPicture it loads lazily from data-src.
    return QStringLiteral("<img id=\"pid_") + HtmlEncode(id)
           + QStringLiteral("\" class=\"zoomIn imageBorder b-lazy\" style=\"max-width:120px;\" data-src=\"")
           + HtmlEncode(link) + QStringLiteral("\" src=\"") + blankGif() + QStringLiteral("\" />");
}

// A card: its title line and its description (both already markup-safe).
QString card(const QString &titleHtml, const QString &descHtml)
{
    // Nothing is encoded here: callers pass XmlFieldHtml output or fixed text.
    return QStringLiteral("<div class=\"ShareTit\">") + titleHtml
           + QStringLiteral("</div><div class=\"ShareDesc\"><pre style=\"white-space:pre-wrap;\">") + descHtml
           + QStringLiteral("</pre></div>");
}

// Returns IsSafePiece's verdict; a refused empty value is silent, and a refused non-empty one is
// logged with its kind ("chat key", "message id", …) and the value.
bool checkPiece(const QString &value, PieceForm form, const char *what)
{
    if (IsSafePiece(value, form))
        return true;
    // Recovered rows carry no message id; only a value that is there but wrong is news.
    if (!value.isEmpty())
        WriteLog(LogWarning, QStringLiteral("[Wexport][Block]refused %1: %2").arg(QLatin1String(what), value));
    return false;
}

// The parts of a message block; each stays empty unless a rule sets it.
struct Parts
{
    // messageBlock joins these in a fixed order and an empty part adds nothing, so each content
    // method sets only the parts its type needs; system blocks use only rec.
    QString side, rec, qun, avatar, cloud, style, arrow, bodyclass, bodyattr, suffix, content;
};

// Holds references to the input, context and source, so all three must outlive run; one writer
// serves one message.
class BlockWriter
{
public:
    BlockWriter(const ChatBlockInput &in, const ChatBlockContext &ctx, ChatBlockSource &src)
        : m_in(in), m_ctx(ctx), m_src(src)
    {
    }

    // Appends the block to out.
    void run(QString &out)
    {
        // What was worked out for the media folders belongs to one page folder.
        ChatBlockContext::Known &known = m_ctx.known;
        // Cached targets point into the old page folder, so they are dropped; each sender's key
        // and backup file stay because they do not depend on the page folder, and the head cache
        // folder is kept as well.
        if (known.pageFolder != m_in.pageFolder) {
            known.pageFolder = m_in.pageFolder;
            known.mediaFolders.clear();
            known.ownHeadTarget.clear();
            for (ChatBlockContext::SenderHead &head : known.senderHeads)
                head.target.clear();
        }
        // Rows of table version "99" get the "rec" class on the block, its system text or time
        // box, and its arrow.
        m_p.rec = m_in.tableVer == QLatin1String("99") ? QStringLiteral("rec") : QString();
        int type = m_in.type;
        // A type 1 row in the chat whose key is kNewsappChatKey is written as an app message (49).
        if (type == 1 && m_in.chatKey == QLatin1String(kNewsappChatKey))
            type = 49;
        // System rows return before side, avatar and content are set.
        if (type == 10000 || type == 10002) {
            systemBlock(type, out);
            return;
        }
        sideAndAvatar();
        // Types not listed, type 1 among them, are written as plain text.
        switch (type) {
        case 3: case 39: picture(); break;
        case 34: voice(); break;
        case 35: case 42: case 48: mailCardOrPlace(type); break;
        case 43: case 62: video(); break;
        case 47: sticker(); break;
        case 49: appMessage(); break;
        case 50: call(); break;
        default: text(); break;
        }
        messageBlock(out);
    }

private:
    // ---- paths -------------------------------------------------------------------

    QString asset(const char *name) const { return m_ctx.assetBase + QLatin1String(name); }

    bool accountOk() const { return checkPiece(m_ctx.accountId, PieceForm::Hex32, "account id"); }
    bool chatKeyOk() const
    {
        return m_in.chatKey == kUnknownChatKey || checkPiece(m_in.chatKey, PieceForm::Hex32, "chat key");
    }
    bool idOk() const { return checkPiece(m_in.mesLocalId, PieceForm::Digits, "message id"); }

    // The full path of a phone file of the backup; "" when it has no location.
    QString backupFile(const QString &domain, const QString &relPath) const
    {
        const QString location = m_src.backupFileName(domain, relPath);
        // The location is joined under backpath only if it passes as a relative path; a refused or
        // unknown location gives "".
        return location.isEmpty() ? QString() : SafeJoin(m_ctx.backpath, location, PieceForm::RelativePath);
    }

    // "Documents/" + acc + "/" + folder + "/" + h + "/" + id + "." + ext of the app's domain.
    QString mediaFile(const char *folder, const char *ext) const
    {
        // Each piece is checked before it goes into the path: folder Img, chat key k, id 57 and
        // ext pic give Documents/<account id>/Img/k/57.pic.
        if (!accountOk() || !chatKeyOk() || !idOk())
            return {};
        return backupFile(kMessagingDomain, QStringLiteral("Documents/%1/%2/%3/%4.%5")
                                          .arg(m_ctx.accountId, QLatin1String(folder), m_in.chatKey,
                                               m_in.mesLocalId, QLatin1String(ext)));
    }

    // An empty path counts as missing without asking the source.
    bool exists(const QString &path) const { return !path.isEmpty() && m_src.fileExists(path); }

    // Copies an existing source to P + sub + "/" + name and gives the page's link to
    // it; "" when the source is missing (nothing is copied). name is made of checked
    // pieces.
    // knownTarget: where the destination is kept once worked out (an avatar, asked for
    // on every message of its sender).
    QString copied(const QString &source, const char *sub, const QString &name, QString *knownTarget = nullptr)
    {
        if (source.isEmpty())
            return {};
        // A known target is reused across messages; a refused join stores "" and is worked out
        // again next time.
        QString target = knownTarget ? *knownTarget : QString();
        if (target.isEmpty()) {
            const QString &folder = mediaFolder(sub);
            target = folder.isEmpty() ? QString() : SafeJoin(folder, name, PieceForm::FileName);
            if (knownTarget)
                *knownTarget = target;
        }
        // The returned link is relative to the page folder (e.g. "pic/57.jpg"), not the copied
        // file's full path.
        if (target.isEmpty() || !m_src.copyExisting(source, target))
            return {};
        return QLatin1String(sub) + QLatin1Char('/') + name;
    }

    // The page folder's media folder sub ("ext", "pic", "wav", "video"), worked out
    // once per chat; "" when refused.
    const QString &mediaFolder(const char *sub) const
    {
        ChatBlockContext::Known &known = m_ctx.known;
        const QString name = QLatin1String(sub);
        // An empty entry means not yet worked out or refused, so a refused folder is tried again
        // on each call.
        QString &folder = known.mediaFolders[name];
        if (folder.isEmpty())
            folder = SafeJoin(m_in.pageFolder, name, PieceForm::FileName);
        return folder;
    }

    // ---- side and avatar ---------------------------------------------------------

    const QString &headCacheDir() const
    {
        ChatBlockContext::Known &known = m_ctx.known;
        // A separate flag is kept because "" is a valid result (no head cache or a refused account
        // id) and is then not recomputed for every message.
        if (!known.headCacheDirSet) {
            known.headCacheDir = HeadCacheDirFor(m_ctx.headCache, m_ctx.accountId);
            known.headCacheDirSet = true;
        }
        return known.headCacheDir;
    }

    void sideAndAvatar()
    {
        const QString &headCache = headCacheDir();
        QString link;
        if (m_in.received) {
            m_p.side = QStringLiteral("you");
            if (!headCache.isEmpty()) {
                // Each sender's key (MD5Hex of the sender) and backup head file are worked out
                // once per context; the backup file is preferred, the head cache file named by the
                // key is the fallback, and either is copied as ext/<key>.
                ChatBlockContext::SenderHead &head = m_ctx.known.senderHeads[m_in.sender];
                if (head.key.isEmpty()) {
                    head.key = MD5Hex(m_in.sender);
                    head.file = backupFile(kMessagingGroupDomain, QStringLiteral("share/%1/session/headImg/%2.pic")
                                                                      .arg(m_ctx.accountId, head.key));
                }
                QString file = head.file;
                if (!exists(file))
                    file = headCache + QLatin1Char('/') + head.key;
                link = copied(file, "ext", head.key, &head.target);
            }
            // Group rows also show the sender's name, encoded, in the time line.
            if (m_in.group)
                m_p.qun = QStringLiteral("<span class=\"qunname\">") + HtmlEncode(m_in.sender) + QStringLiteral("</span>");
        } else {
            m_p.side = QStringLiteral("me");
            // The own avatar comes only from the head cache path with "_s" appended and is copied
            // as ext/<account id>_s.
            if (!headCache.isEmpty())
                link = copied(headCache + QStringLiteral("_s"), "ext", m_ctx.accountId + QStringLiteral("_s"),
                              &m_ctx.known.ownHeadTarget);
        }
        // No head cache or a failed copy gives the default avatar.
        m_p.avatar = link.isEmpty() ? asset(ExportAsset::DefaultAvatar) : link;
    }

    // ---- content by type ---------------------------------------------------------

    void text()
    {
        m_p.cloud = QStringLiteral("cloudText");
        m_p.content = kPre % HtmlEncode(m_in.message) % kPreEnd;
    }

    void picture()
    {
        QString thumb;
        QString full;
        if (idOk()) {
            // For id 57 the thumbnail becomes pic/57.pic_thum.jpg and the full picture pic/57.jpg;
            // a missing full picture shows the thumbnail, and a missing thumbnail puts the failure
            // asset in both places.
            thumb = copied(mediaFile("Img", "pic_thum"), "pic", m_in.mesLocalId + QStringLiteral(".pic_thum.jpg"));
            full = copied(mediaFile("Img", "pic"), "pic", m_in.mesLocalId + QStringLiteral(".jpg"));
        }
        if (thumb.isEmpty())
            thumb = asset(ExportAsset::PictureFailure);
        if (full.isEmpty())
            full = thumb;
        m_p.cloud = QStringLiteral("cloudImg");
        m_p.content = galleryPicture(full, thumb);
    }

    void voice()
    {
        m_p.cloud = QStringLiteral("cloudText");
        if (m_in.tableVer == QLatin1String("99")) {
            m_p.content = kVoiceRecovered;
            return;
        }
        // target is non-empty only if mediaFile accepted the id as digits, so name goes into the
        // markup unencoded.
        const QString source = mediaFile("Audio", "aud");
        const QString name = m_in.mesLocalId + QStringLiteral(".wav");
        const QString &folder = mediaFolder("wav");
        const QString target = source.isEmpty() || folder.isEmpty() ? QString()
                                                                     : SafeJoin(folder, name, PieceForm::FileName);
        // convertExisting writes the .wav into the page's wav folder; any failure before or in it
        // gives the missing-voice text.
        if (target.isEmpty() || !m_src.convertExisting(source, target)) {
            m_p.content = kVoiceMissing;
            return;
        }
        m_p.style = kWideStyle;
        m_p.content = QStringLiteral("<audio class=\"b-lazy\" data-src=\"wav/") + name
                      + QStringLiteral("\" controls=\"audioplayer_") + m_in.mesLocalId + QStringLiteral("\">") + kNoAudio;
    }

    void mailCardOrPlace(int type)
    {
        // The "Share" suffix picks the share content and arrow classes; in this method only mail
        // cards get the fixed share width.
        m_p.suffix = QStringLiteral("Share");
        QString title;
        QString field;
        // Mail takes the subject element's text, type 42 the nickname attribute and type 48 the
        // label attribute, each turned to markup by XmlFieldHtml.
        if (type == 35) {
            field = GetMidText(m_in.message, QStringLiteral("<subject>"), QStringLiteral("</subject>"));
            m_p.style = kShareStyle;
            title = QStringLiteral("邮件");
        } else if (type == 42) {
            field = AttributeValue(m_in.message, QStringLiteral("nickname"));
            title = QStringLiteral("名片");
        } else {
            field = AttributeValue(m_in.message, QStringLiteral("label"));
            title = QStringLiteral("定位位置");
        }
        m_p.content = card(title, XmlFieldHtml(field));
    }

    void video()
    {
        // The movie link is a checked digits id plus .mp4, so it goes in unencoded.
        const QString movie = copied(mediaFile("Video", "mp4"), "video", m_in.mesLocalId + QStringLiteral(".mp4"));
        if (!movie.isEmpty()) {
            m_p.cloud = QStringLiteral("cloudText");
            m_p.style = kWideStyle;
            m_p.content = QStringLiteral("<video width=\"280px\" class=\"b-lazy\" controls=\"videoplayer_9\" controls>"
                                         "<source data-src=\"")
                          + movie + QStringLiteral("\" type=\"video/mp4\">") + kNoVideo;
            return;
        }
        // Without the movie, the thumbnail (or the failure asset) shows under the play overlay
        // with the click message.
        QString thumb = copied(mediaFile("Video", "video_thum"), "video", m_in.mesLocalId + QStringLiteral(".video_thum"));
        if (thumb.isEmpty())
            thumb = asset(ExportAsset::VideoFailure);
        m_p.bodyclass = QStringLiteral("cur");
        m_p.bodyattr = kVideoMissingClick;
        m_p.cloud = QStringLiteral("cloudImg");
        m_p.content = QStringLiteral("<img class=\"zoomIn imageBorder\" src=\"") + HtmlEncode(thumb)
                      + QStringLiteral("\" /><div class=\"viedolayer\"><img src=\"")
                      + HtmlEncode(asset(ExportAsset::WatchVideo)) + QStringLiteral("\" /></div>");
    }

    // The sticker file of the backup, or of the sticker cache (where a download is
    // started when it is missing there too); "" when the key is refused.
    QString stickerSource(const QString &key)
    {
        if (!accountOk() || !checkPiece(key, PieceForm::Hex32, "sticker key"))
            return {};
        const QString &msg = m_in.message;
        // Without "cdnurl" the emoticonPIC path is returned as is, even if the backup lacks it;
        // copying it then fails and sticker() shows the failure image.
        if (!msg.contains(QLatin1String("cdnurl")))
            return backupFile(kMessagingDomain,
                              QStringLiteral("Library/WechatPrivate/emoticonPIC/") + key + QStringLiteral(".pic"));
        const QString inBackup = backupFile(
            kMessagingDomain, QStringLiteral("Library/WechatPrivate/emoticonAutoClean/") + key + QStringLiteral(".pic"));
        if (exists(inBackup))
            return inBackup;
        // A sticker absent from the backup is looked for in the head cache's emoji folder as
        // <key>.pic.
        const QString cacheFolder = m_ctx.headCache.isEmpty()
            ? QString()
            : SafeJoin(m_ctx.headCache, QStringLiteral("emoji"), PieceForm::FileName);
        if (cacheFolder.isEmpty())
            return {};
        m_src.ensureFolder(cacheFolder);
        const QString cached = SafeJoin(cacheFolder, key, PieceForm::Hex32, QStringLiteral("pic"));
        if (!exists(cached)) {
            const QString url = HttpAddress(QStringLiteral("http://") + GetMidText(msg, QStringLiteral("http://"),
                                                                                   QStringLiteral("\"")));
            if (!url.isEmpty() && url.startsWith(QLatin1String("http://")))
                m_src.downloadSticker(url, cached);
        }
        // The cache path is returned whether or not the file exists yet; if copying it fails, the
        // sticker shows the failure image.
        return cached;
    }

    void sticker()
    {
        // The key is the md5 attribute; the copy is named <id>.gif in the pic folder.
        const QString key = AttributeValue(m_in.message, QStringLiteral("md5"));
        QString link;
        if (idOk())
            link = copied(stickerSource(key), "pic", m_in.mesLocalId + QStringLiteral(".gif"));
        if (link.isEmpty())
            link = asset(ExportAsset::ImageFailure);
        m_p.cloud = QStringLiteral("cloudImg");
        m_p.content = smallPicture(m_in.mesLocalId, link);
    }

    void appMessage()
    {
        const QString &msg = m_in.message;
        // The sub-type is the <type> text with its CDATA wrapper removed.
        const QString sub = CdataFree(GetMidText(msg, QStringLiteral("<type>"), QStringLiteral("</type>")));
        if (sub == QLatin1String("2000") || sub == QLatin1String("2001")) {
            QString title;
            QString desc;
            if (sub == QLatin1String("2000")) {
                desc = GetMidText(msg, QStringLiteral("<feedesc><![CDATA["), QStringLiteral("]]>"));
                // A received transfer gets the received title and arrow; refunded and other states
                // use the sent arrow.
                const TransferState state = TransferStateOf(msg);
                title = state == TransferState::Received   ? QStringLiteral("微信转账（已收钱）")
                        : state == TransferState::Refunded ? QStringLiteral("微信转账（已退还）")
                                                           : QStringLiteral("微信转账");
                m_p.arrow = state == TransferState::Received ? kRedArrowReceived : kRedArrowSent;
            } else {
                desc = GetMidText(msg, QStringLiteral("<sendertitle><![CDATA["), QStringLiteral("]]>"));
                title = QStringLiteral("微信红包");
                m_p.arrow = kRedArrowPacket;
            }
            m_p.suffix = QStringLiteral("Red");
            // The title is fixed text and only the description is encoded.
            m_p.content = QStringLiteral("<pre style=\"white-space:pre-wrap;margin:3px 0 0 50px; \" >"
                                         "<span style=\"font-size:14px\">")
                          + title + QStringLiteral("</span><br/><span style=\"font-size:12px\">") + HtmlEncode(desc)
                          + QStringLiteral("</span></pre>");
            return;
        }
        if (sub == QLatin1String("8")) {
            m_p.cloud = QStringLiteral("cloudImg");
            // Sub-type 8 shows the OpenData thumbnail as a small picture, or the image failure
            // asset.
            QString link = idOk() ? copied(mediaFile("OpenData", "pic_thum"), "pic",
                                           m_in.mesLocalId + QStringLiteral(".pic_thum.jpg"))
                                  : QString();
            if (link.isEmpty())
                link = asset(ExportAsset::ImageFailure);
            m_p.content = smallPicture(m_in.mesLocalId, link);
            return;
        }
        // A link card.
        m_p.suffix = QStringLiteral("Share");
        // A sex value of "4" gives the link card the fixed share width.
        if (m_in.sex == QLatin1String("4"))
            m_p.style = kShareStyle;
        const QString url = XmlFieldText(GetMidText(msg, QStringLiteral("<url>"), QStringLiteral("</url>")));
        QString title = XmlFieldHtml(GetMidText(msg, QStringLiteral("<title>"), QStringLiteral("</title>")));
        // Only a url starting with http is made into an address; an ftp url, for one, leaves the
        // title without a link.
        const QString address = url.startsWith(QLatin1String("http")) ? HttpAddress(url) : QString();
        if (!address.isEmpty())
            title = QStringLiteral("<a href=\"") + HtmlEncode(address) + QStringLiteral("\" target=\"_blank\">") + title
                    + QStringLiteral("</a>");
        m_p.content = card(title, XmlFieldHtml(GetMidText(msg, QStringLiteral("<des>"), QStringLiteral("</des>"))));
    }

    void call()
    {
        const CallSummary summary = SummarizeCall(m_in.message);
        m_p.cloud = QStringLiteral("cloudText");
        // The span class is calls for voice calls and videos otherwise.
        m_p.content = kPre + HtmlEncode(summary.title) + QStringLiteral("<span class=\"")
                      + (summary.voice ? QStringLiteral("calls") : QStringLiteral("videos"))
                      + QStringLiteral("\"></span></pre>");
    }

    // ---- assembly ----------------------------------------------------------------

    // The pieces are joined in one append (operator%: the length is summed first), into
    // the page's buffer.
    void systemBlock(int type, QString &out) const
    {
        const QString text = SystemMessageText(type, m_in.message);
        // The time and the system text are both encoded and set two spaces apart.
        out += QLatin1String("<div class=\"sysbox\"><div class=\"sysboxtext") % m_p.rec % QLatin1String("\">")
               % HtmlEncode(m_in.timeText) % QLatin1String("  ") % HtmlEncode(text) % QLatin1String("</div></div>");
    }

    void messageBlock(QString &out) const
    {
        // side names both the block and its time box, and rec is added to the block and to the
        // arrow class; the avatar is encoded here, while content, style and bodyattr go in as
        // built.
        out += QLatin1String("<div class=\"chatItem ") % m_p.side % QLatin1Char(' ') % m_p.rec
               % QLatin1String("\"><div class=\"chatItemContent\"><div class=\"time") % m_p.side
               % QLatin1String("\"><span class=\"timeText\">") % m_p.qun % HtmlEncode(m_in.timeText)
               % QLatin1String("</span></div><div class=\"clear\"></div><img class=\"avatar b-lazy\" data-src=\"")
               % HtmlEncode(m_p.avatar) % QLatin1String("\" src=\"") % kBlankGif % QLatin1String("\" /><div class=\"cloud ")
               % m_p.cloud % QLatin1String("\" ") % m_p.style % QLatin1String("><div class=\"cloudPannel\">") % m_p.arrow
               % QLatin1String("<div class=\"cloudBody ") % m_p.bodyclass % QLatin1String("\" ") % m_p.bodyattr
               % QLatin1String("><div class=\"cloudContent") % m_p.suffix % QLatin1String("\">") % m_p.content
               % QLatin1String("</div></div><div class=\"cloudArrow") % m_p.suffix % m_p.rec
               % QLatin1String("\"></div></div></div></div></div>");
    }

    const ChatBlockInput &m_in;
    const ChatBlockContext &m_ctx;
    ChatBlockSource &m_src;
    Parts m_p;
};

} // namespace

// Empty when there is no head cache or the account id fails the Hex32 check; the writer then uses
// the default avatar.
QString HeadCacheDirFor(const QString &headCache, const QString &accountId)
{
    if (headCache.isEmpty() || !IsSafePiece(accountId, PieceForm::Hex32))
        return {};
    return SafeJoin(headCache, accountId, PieceForm::Hex32);
}

void AppendMsgHtml(QString &out, const ChatBlockInput &in, const ChatBlockContext &ctx, ChatBlockSource &source)
{
    // A fresh writer per message: only ctx.known carries over to the next call.
    BlockWriter(in, ctx, source).run(out);
}

QString WechatMsgToHtml(const ChatBlockInput &in, const ChatBlockContext &ctx, ChatBlockSource &source)
{
    // Builds the block into a new string instead of a page buffer.
    QString out;
    AppendMsgHtml(out, in, ctx, source);
    return out;
}
