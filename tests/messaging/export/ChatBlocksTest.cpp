// Message blocks of exported chat pages: one table of message types to their
// blocks (small goldens), the media each block hands over for copying, and the
// rule that no text from the backup reaches the page as markup.
#include "messaging/export/ChatBlocks.h"

#include "messaging/accounts/FakeBackupNaming.h"
#include "support/QtPrinters.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// 32-character keys for the account, the chat and the sticker. They build media paths and are the
// keys the blocks are expected to accept.
const QString kAcc = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kChat = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kSticker = QStringLiteral("cccccccccccccccccccccccccccccccc");
// Replaced by "GIF" in every compared block, which keeps the goldens short.
const QString kBlankGif =
    QStringLiteral("data:image/gif;base64,R0lGODdhAQABAPAAAMPDwwAAACwAAAAAAQABAAACAkQBADs=");

// Hex MD5 of the UTF-8 text. Avatar file names in the head test are built from the sender's name
// this way.
QString md5(const QString &s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

using fakenaming::app;
using fakenaming::grp;

// Path in the app domain under Documents/account/folder/chat/file, e.g. media("Img", "17.pic") for
// message 17's picture.
QString media(const char *folder, const char *file)
{
    return app(QStringLiteral("Documents/%1/%2/%3/%4").arg(kAcc, QLatin1String(folder), kChat, QLatin1String(file)));
}
// The account key is joined directly to name: headCache("_s") gives /bk/Tmp/headtmp/ + kAcc +
// "_s", and "/" + key gives a file inside a subfolder named after the account.
QString headCache(const QString &name) { return QStringLiteral("/bk/Tmp/headtmp/") + kAcc + name; }
// Every recorded handover uses this "from > to" form, in both the goldens and FakeSource.
QString copy(const QString &from, const QString &to) { return from + QStringLiteral(" > ") + to; }

// Files exist only if they are listed, and nothing is copied, converted or downloaded: each
// request is recorded in order. Backup file names come from fakenaming, so expected paths can be
// built with app() and grp().
class FakeSource : public ChatBlockSource
{
public:
    explicit FakeSource(const QStringList &files) : m_files(files.begin(), files.end()) {}
    bool fileExists(const QString &path) const override { return m_files.contains(path); }
    QString backupFileName(const QString &domain, const QString &relPath) const override
    {
        return fakenaming::BackupFileName(domain, relPath);
    }
    void ensureFolder(const QString &path) override { folders << path; }
    void copyFile(const QString &s, const QString &d) override { copies << copy(s, d); }
    void convertVoice(const QString &s, const QString &d) override { voices << copy(s, d); }
    void downloadSticker(const QString &url, const QString &path) override { downloads << copy(url, path); }

    QStringList folders, copies, voices, downloads;

private:
    QSet<QString> m_files;
};

// Backup root /bk/, the account key, the asset prefix A/ seen in default pictures, and the cache
// folder that headCache() and the sticker cache sit under.
ChatBlockContext context()
{
    return {QStringLiteral("/bk/"), kAcc, QStringLiteral("A/"), QStringLiteral("/bk/Tmp/headtmp")};
}

// The fields are set by position, so a case that needs tableVer, sex, chatKey or id must spell out
// all the fields before it. The defaults give message 17 of kChat with table version "1".
struct Case
{
    const char *name;
    int type;
    QString message;
    QString block;             // expected, from the cloud on (the whole block for system messages)
    QStringList files;         // files that exist
    QStringList copies;        // "source > destination" handed over, in order (avatars left out)
    QStringList voices;
    QStringList downloads;
    QString tableVer = QStringLiteral("1");
    QString sex = QStringLiteral("1");
    QString chatKey = kChat;
    QString id = QStringLiteral("17");
};
// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Every case is a received one-to-one message from wxid_friend, to a page in /out/. The head test
// overrides received, group and sender afterwards.
ChatBlockInput inputFor(const Case &c)
{
    ChatBlockInput in;
    in.message = c.message;
    in.received = true;
    in.pageFolder = QStringLiteral("/out/");
    in.tableVer = c.tableVer;
    in.sex = c.sex;
    in.sender = QStringLiteral("wxid_friend");
    in.chatKey = c.chatKey;
    in.mesLocalId = c.id;
    in.timeText = QStringLiteral("2020-01-01 10:00:00");
    in.type = c.type;
    return in;
}

// The block from its cloud on, with the blank picture written "GIF".
QString cloudPart(QString block)
{
    block.replace(kBlankGif, QStringLiteral("GIF"));
    // System message blocks have no cloud, so they are compared whole.
    const qsizetype at = block.indexOf(QStringLiteral("<div class=\"cloud "));
    return at < 0 ? block : block.mid(at);
}

// The tail every plain message block ends with, for a class suffix and "rec".
QString tail(const QString &suffix = {}, const QString &rec = {})
{
    // suffix and rec are joined straight onto "cloudArrow": tail("Share") gives cloudArrowShare,
    // and tail({}, "rec") gives cloudArrowrec, the mark of a recovered message.
    return QStringLiteral("</div></div><div class=\"cloudArrow") + suffix + rec + QStringLiteral("\"></div></div></div></div></div>");
}


// Table version "99" marks recovered messages. Media are copied only when listed as present: a
// missing full picture falls back to its thumbnail, no file at all gives the A/ failure picture,
// and ids or sticker keys outside the accepted form copy or fetch nothing. A CDN sticker missing
// everywhere is downloaded into the cache for a later export. Text from the backup appears only
// escaped, and a link card keeps a link only for an http or https address.
const Case kCases[] = {
    {"TextIsEscaped", 1, QStringLiteral("hi <b>&\"x\""),
     R"(<div class="cloud cloudText" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><pre style="white-space:pre-wrap">hi &lt;b&gt;&amp;&quot;x&quot;</pre>)" + tail()},
    {"RecoveredTextMarksTheArrow", 1, QStringLiteral("gone"),
     R"(<div class="cloud cloudText" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><pre style="white-space:pre-wrap">gone</pre>)" + tail({}, "rec"),
     {}, {}, {}, {}, QStringLiteral("99")},
    {"UnlistedTypeIsText", 9999, QStringLiteral("x"),
     R"(<div class="cloud cloudText" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><pre style="white-space:pre-wrap">x</pre>)" + tail()},
    {"PictureWithBothFiles", 3, QStringLiteral("<msg><img/></msg>"),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><a href="pic/17.jpg" rel="gallery" class="pirobox_gall"><img class="zoomIn imageBorder b-lazy" src="GIF" data-src="pic/17.pic_thum.jpg" /></a>)" + tail(),
     {media("Img", "17.pic_thum"), media("Img", "17.pic")},
     {copy(media("Img", "17.pic_thum"), "/out/pic/17.pic_thum.jpg"), copy(media("Img", "17.pic"), "/out/pic/17.jpg")}},
    {"PictureWithoutFullSizeLinksItsThumbnail", 39, QString(),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><a href="pic/17.pic_thum.jpg" rel="gallery" class="pirobox_gall"><img class="zoomIn imageBorder b-lazy" src="GIF" data-src="pic/17.pic_thum.jpg" /></a>)" + tail(),
     {media("Img", "17.pic_thum")}, {copy(media("Img", "17.pic_thum"), "/out/pic/17.pic_thum.jpg")}},
    {"PictureWithoutFilesShowsTheFailurePicture", 3, QString(),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><a href="A/failimg.png" rel="gallery" class="pirobox_gall"><img class="zoomIn imageBorder b-lazy" src="GIF" data-src="A/failimg.png" /></a>)" + tail()},
    {"PictureWithARefusedIdCopiesNothing", 3, QString(),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><a href="A/failimg.png" rel="gallery" class="pirobox_gall"><img class="zoomIn imageBorder b-lazy" src="GIF" data-src="A/failimg.png" /></a>)" + tail(),
     {app("Documents/" + kAcc + "/Img/" + kChat + "/7x.pic_thum")}, {}, {}, {}, "1", "1", kChat, QStringLiteral("7x")},
    {"VoiceIsConvertedBesideThePage", 34, QStringLiteral("<msg><voicemsg voicelength=\"3000\"/></msg>"),
     R"(<div class="cloud cloudText" style="max-width:700px;"><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><audio class="b-lazy" data-src="wav/17.wav" controls="audioplayer_17"><span style="white-space:pre-wrap;color:#990000;font-weight:bold;">您的浏览器不支持音频播放，请使用Chrome浏览器</span></audio>)" + tail(),
     {media("Audio", "17.aud")}, {}, {copy(media("Audio", "17.aud"), "/out/wav/17.wav")}},
    {"RecoveredVoiceIsNotConverted", 34, QString(),
     R"(<div class="cloud cloudText" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><pre style="white-space:pre-wrap;color:#CC0000;" >暂不支持恢复语音文件<span class="aud1"></span></pre>)" + tail({}, "rec"),
     {media("Audio", "17.aud")}, {}, {}, {}, QStringLiteral("99")},
    {"MissingVoice", 34, QString(),
     R"(<div class="cloud cloudText" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><pre style="white-space:pre-wrap;color:#CC0000;" >语音丢失<span class="aud1"></span></pre>)" + tail()},
    {"MailSubjectIsEscaped", 35, QStringLiteral("<msg><subject><![CDATA[<script>x</script> &amp;]]></subject></msg>"),
     R"(<div class="cloud " style="max-width: 500px;min-width: 500px;"><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContentShare"><div class="ShareTit">邮件</div><div class="ShareDesc"><pre style="white-space:pre-wrap;">&lt;script&gt;x&lt;/script&gt; &amp;amp;</pre></div>)" + tail("Share")},
    {"CardShowsTheDecodedNickname", 42, QStringLiteral("<msg username=\"x\" nickname=\"Tom &amp; &lt;Jerry&gt;\"/>"),
     R"(<div class="cloud " ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContentShare"><div class="ShareTit">名片</div><div class="ShareDesc"><pre style="white-space:pre-wrap;">Tom &amp; &lt;Jerry&gt;</pre></div>)" + tail("Share")},
    {"LocationLabel", 48, QStringLiteral("<msg><location x=\"1\" label=\"北京 &quot;国贸&quot;\"/></msg>"),
     R"(<div class="cloud " ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContentShare"><div class="ShareTit">定位位置</div><div class="ShareDesc"><pre style="white-space:pre-wrap;">北京 &quot;国贸&quot;</pre></div>)" + tail("Share")},
    {"VideoIsCopied", 43, QString(),
     R"(<div class="cloud cloudText" style="max-width:700px;"><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><video width="280px" class="b-lazy" controls="videoplayer_9" controls><source data-src="video/17.mp4" type="video/mp4"><span style="white-space:pre-wrap;color:#990000;font-weight:bold;">您的浏览器不支持视频播放，请使用Chrome浏览器</span></video>)" + tail(),
     {media("Video", "17.mp4"), media("Video", "17.video_thum")}, {copy(media("Video", "17.mp4"), "/out/video/17.mp4")}},
    {"VideoWithoutMovieShowsItsThumbnailAndTheNote", 62, QString(),
     R"B(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody cur" onclick="alert('没有在手机端完整观看过该小视频或该小视频丢失\n您可以在手机上完整观看后再尝试扫描读取')"><div class="cloudContent"><img class="zoomIn imageBorder" src="video/17.video_thum" /><div class="viedolayer"><img src="A/watch-video.png" /></div>)B" + tail(),
     {media("Video", "17.video_thum")}, {copy(media("Video", "17.video_thum"), "/out/video/17.video_thum")}},
    {"VideoWithoutFiles", 43, QString(),
     R"B(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody cur" onclick="alert('没有在手机端完整观看过该小视频或该小视频丢失\n您可以在手机上完整观看后再尝试扫描读取')"><div class="cloudContent"><img class="zoomIn imageBorder" src="A/failvideo.png" /><div class="viedolayer"><img src="A/watch-video.png" /></div>)B" + tail()},
    {"StickerFromTheBackup", 47, QStringLiteral("<msg><emoji md5=\"%1\"/></msg>").arg(kSticker),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><img id="pid_17" class="zoomIn imageBorder b-lazy" style="max-width:120px;" data-src="pic/17.gif" src="GIF" />)" + tail(),
     {app("Library/WechatPrivate/emoticonPIC/" + kSticker + ".pic")},
     {copy(app("Library/WechatPrivate/emoticonPIC/" + kSticker + ".pic"), "/out/pic/17.gif")}},
    {"CdnStickerFromTheCache", 47, QStringLiteral("<msg><emoji md5=\"%1\" cdnurl=\"http://e.example/s\"/></msg>").arg(kSticker),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><img id="pid_17" class="zoomIn imageBorder b-lazy" style="max-width:120px;" data-src="pic/17.gif" src="GIF" />)" + tail(),
     {"/bk/Tmp/headtmp/emoji/" + kSticker + ".pic"}, {copy("/bk/Tmp/headtmp/emoji/" + kSticker + ".pic", "/out/pic/17.gif")}},
    {"CdnStickerMissingEverywhereIsDownloadedForLater", 47,
     QStringLiteral("<msg><emoji md5=\"%1\" cdnurl=\"http://e.example/s?a=1\"/></msg>").arg(kSticker),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><img id="pid_17" class="zoomIn imageBorder b-lazy" style="max-width:120px;" data-src="A/icon_image_preview_load_failure.png" src="GIF" />)" + tail(),
     {}, {}, {}, {copy("http://e.example/s?a=1", "/bk/Tmp/headtmp/emoji/" + kSticker + ".pic")}},
    {"StickerWithARefusedKeyFetchesNothing", 47, QStringLiteral("<msg><emoji md5=\"../../x\" cdnurl=\"http://e.example/s\"/></msg>"),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><img id="pid_17" class="zoomIn imageBorder b-lazy" style="max-width:120px;" data-src="A/icon_image_preview_load_failure.png" src="GIF" />)" + tail()},
    {"TransferTaken", 49,
     QStringLiteral("<msg><appmsg><type>2000</type><wcpayinfo><paysubtype>3</paysubtype><feedesc><![CDATA[￥5.00]]></feedesc></wcpayinfo></appmsg></msg>"),
     R"(<div class="cloud " ><div class="cloudPannel"><div class="cloudArrowRedA1"></div> <div class="cloudBody " ><div class="cloudContentRed"><pre style="white-space:pre-wrap;margin:3px 0 0 50px; " ><span style="font-size:14px">微信转账（已收钱）</span><br/><span style="font-size:12px">￥5.00</span></pre>)" + tail("Red")},
    {"TransferRefunded", 49,
     QStringLiteral("<msg><appmsg><type>2000</type><wcpayinfo><paysubtype>4</paysubtype><feedesc><![CDATA[￥6.00]]></feedesc></wcpayinfo></appmsg></msg>"),
     R"(<div class="cloud " ><div class="cloudPannel"><div class="cloudArrowRedA0"></div> <div class="cloudBody " ><div class="cloudContentRed"><pre style="white-space:pre-wrap;margin:3px 0 0 50px; " ><span style="font-size:14px">微信转账（已退还）</span><br/><span style="font-size:12px">￥6.00</span></pre>)" + tail("Red")},
    {"RedPacketTitleIsEscaped", 49,
     QStringLiteral("<msg><appmsg><type>2001</type><wcpayinfo><sendertitle><![CDATA[<b>恭喜</b>]]></sendertitle></wcpayinfo></appmsg></msg>"),
     R"(<div class="cloud " ><div class="cloudPannel"><div class="cloudArrowRedA2"></div> <div class="cloudBody " ><div class="cloudContentRed"><pre style="white-space:pre-wrap;margin:3px 0 0 50px; " ><span style="font-size:14px">微信红包</span><br/><span style="font-size:12px">&lt;b&gt;恭喜&lt;/b&gt;</span></pre>)" + tail("Red")},
    {"PictureFromAnApp", 49, QStringLiteral("<msg><appmsg><type>8</type></appmsg></msg>"),
     R"(<div class="cloud cloudImg" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><img id="pid_17" class="zoomIn imageBorder b-lazy" style="max-width:120px;" data-src="pic/17.pic_thum.jpg" src="GIF" />)" + tail(),
     {media("OpenData", "17.pic_thum")}, {copy(media("OpenData", "17.pic_thum"), "/out/pic/17.pic_thum.jpg")}},
    {"LinkCardKeepsAnHttpLink", 49,
     QStringLiteral("<msg><appmsg><title>A &amp; B</title><des><![CDATA[<i>d</i>]]></des><type>5</type><url>http://ex.com/?a=1&amp;b=2</url></appmsg></msg>"),
     R"(<div class="cloud " ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContentShare"><div class="ShareTit"><a href="http://ex.com/?a=1&amp;b=2" target="_blank">A &amp; B</a></div><div class="ShareDesc"><pre style="white-space:pre-wrap;">&lt;i&gt;d&lt;/i&gt;</pre></div>)" + tail("Share")},
    {"LinkCardDropsAnotherScheme", 49,
     QStringLiteral("<msg><appmsg><title>t</title><type>5</type><url>httpjavascript:alert(1)</url></appmsg></msg>"),
     R"(<div class="cloud " style="max-width: 500px;min-width: 500px;"><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContentShare"><div class="ShareTit">t</div><div class="ShareDesc"><pre style="white-space:pre-wrap;"></pre></div>)" + tail("Share"),
     {}, {}, {}, {}, "1", QStringLiteral("4")},
    {"NewsappTextIsALinkCard", 1, QStringLiteral("<msg><appmsg><title>新闻</title><url>https://n.example/1</url></appmsg></msg>"),
     R"(<div class="cloud " ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContentShare"><div class="ShareTit"><a href="https://n.example/1" target="_blank">新闻</a></div><div class="ShareDesc"><pre style="white-space:pre-wrap;"></pre></div>)" + tail("Share"),
     {}, {}, {}, {}, "1", "1", QLatin1String(kNewsappChatKey)},
    {"CallWithDuration", 50, QStringLiteral("<voipmsg><invitetype>0</invitetype><status>4</status><duration>75</duration></voipmsg>"),
     R"(<div class="cloud cloudText" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><pre style="white-space:pre-wrap">通话时长 00:01:15<span class="calls"></span></pre>)" + tail()},
    {"CallWithUnlistedStatus", 50, QStringLiteral("<voipmsg><invitetype>1</invitetype><wordingtype>99</wordingtype><status>4</status></voipmsg>"),
     R"(<div class="cloud cloudText" ><div class="cloudPannel"><div class="cloudBody " ><div class="cloudContent"><pre style="white-space:pre-wrap">连接Fail<span class="videos"></span></pre>)" + tail()},
    {"SystemMessageLosesTagsAndIsEscaped", 10000,
     QStringLiteral("Tom 邀请 <a href=\"weixin://x\">Amy</a> &amp; &lt;script&gt;"),
     R"(<div class="sysbox"><div class="sysboxtext">2020-01-01 10:00:00  Tom 邀请 Amy &amp; &lt;script&gt;</div></div>)"},
    {"RecoveredSystemMessage", 10000, QStringLiteral("撤回"),
     R"(<div class="sysbox"><div class="sysboxtextrec">2020-01-01 10:00:00  撤回</div></div>)", {}, {}, {}, {}, QStringLiteral("99")},
    {"TemplateMessageIsUrlDecoded", 10002,
     QStringLiteral("<sysmsg><appmsgcontent>%3Cb%3E%E4%BD%A0%E5%A5%BD%3C%2Fb%3E%20%26lt%3B</appmsgcontent></sysmsg>"),
     R"(<div class="sysbox"><div class="sysboxtext">2020-01-01 10:00:00  你好 &lt;</div></div>)"},
    {"TemplateMessageWithTemplate", 10002, QStringLiteral("<sysmsg type=\"sysmsgtemplate\"><x/></sysmsg>"),
     R"(<div class="sysbox"><div class="sysboxtext">2020-01-01 10:00:00  系统模板消息</div></div>)"},
};

// Value-parameterized fixture over kCases; it adds nothing to the plain test class.
class ChatBlockTypes : public ::testing::TestWithParam<Case>
{
};

} // namespace

// Only files listed in the case exist. Each case checks the block from its cloud on, plus the
// three handover lists in order.
TEST_P(ChatBlockTypes, WritesTheBlockAndHandsOverItsMedia)
{
    const Case &c = GetParam();
    FakeSource src(c.files);
    const QString block = WechatMsgToHtml(inputFor(c), context(), src);
    EXPECT_EQ(cloudPart(block), c.block);
    // The received message's avatar is missing in these cases: only media are copied.
    EXPECT_EQ(src.copies, c.copies);
    EXPECT_EQ(src.voices, c.voices);
    EXPECT_EQ(src.downloads, c.downloads);
}

// Each instance is named after its case, so case names must be unique and made of letters only.
INSTANTIATE_TEST_SUITE_P(Types, ChatBlockTypes, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The head of a block: side, group sender, time and avatar, copied beside the page.
TEST(ChatBlocks, HeadCarriesSideSenderAndTheCopiedAvatar)
{
    // Each head case varies only side, group flag and sender on a plain text message, checking the
    // block up to the cloud and the avatar copy.
    struct Head
    {
        const char *name;
        bool received;
        bool group;
        QString sender;
        QStringList files;
        QString head;          // expected, up to the cloud
        QStringList copies;
    };
    // The avatar keys are MD5 of the sender name, so a name with angle brackets still gives a
    // plain file name while its text must be escaped in qunname.
    const QString friendKey = md5(QStringLiteral("wxid_friend"));
    const QString memberKey = md5(QStringLiteral("wxid_<m>"));
    // A friend's picture comes from the shared session folder of the group domain. The sent side
    // uses the account's cached "_s" picture. A group member uses the cache subfolder. With no
    // file at all the default A/dpic.png is used and nothing is copied.
    const Head heads[] = {
        {"ReceivedWithSharedPicture", true, false, QStringLiteral("wxid_friend"),
         {grp("share/" + kAcc + "/session/headImg/" + friendKey + ".pic")},
         R"(<div class="chatItem you "><div class="chatItemContent"><div class="timeyou"><span class="timeText">2020-01-01 10:00:00</span></div><div class="clear"></div><img class="avatar b-lazy" data-src="ext/)" + friendKey + R"(" src="GIF" />)",
         {copy(grp("share/" + kAcc + "/session/headImg/" + friendKey + ".pic"), "/out/ext/" + friendKey)}},
        {"SentWithTheAccountPicture", false, false, QString(), {headCache("_s")},
         R"(<div class="chatItem me "><div class="chatItemContent"><div class="timeme"><span class="timeText">2020-01-01 10:00:00</span></div><div class="clear"></div><img class="avatar b-lazy" data-src="ext/)" + kAcc + R"(_s" src="GIF" />)",
         {copy(headCache("_s"), "/out/ext/" + kAcc + "_s")}},
        {"GroupMemberFromTheCacheWithEscapedName", true, true, QStringLiteral("wxid_<m>"), {headCache("/" + memberKey)},
         R"(<div class="chatItem you "><div class="chatItemContent"><div class="timeyou"><span class="timeText"><span class="qunname">wxid_&lt;m&gt;</span>2020-01-01 10:00:00</span></div><div class="clear"></div><img class="avatar b-lazy" data-src="ext/)" + memberKey + R"(" src="GIF" />)",
         {copy(headCache("/" + memberKey), "/out/ext/" + memberKey)}},
        {"NoPictureGivesTheDefault", true, false, QStringLiteral("wxid_friend"), {},
         R"(<div class="chatItem you "><div class="chatItemContent"><div class="timeyou"><span class="timeText">2020-01-01 10:00:00</span></div><div class="clear"></div><img class="avatar b-lazy" data-src="A/dpic.png" src="GIF" />)",
         {}},
    };
    for (const Head &h : heads) {
        SCOPED_TRACE(h.name);
        FakeSource src(h.files);
        // A plain text message; only the head part matters here.
        Case c {"", 1, QStringLiteral("x"), {}};
        ChatBlockInput in = inputFor(c);
        in.received = h.received;
        in.group = h.group;
        in.sender = h.sender;
        QString block = WechatMsgToHtml(in, context(), src);
        block.replace(kBlankGif, QStringLiteral("GIF"));
        // Everything before the first cloud div is the head.
        EXPECT_EQ(block.left(block.indexOf(QStringLiteral("<div class=\"cloud "))), h.head);
        EXPECT_EQ(src.copies, h.copies);
    }
}

// Whatever the backup holds, a block brings no markup, script or foreign link of its
// own into the page: every field of every type carries a hostile text here.
TEST(ChatBlocks, NoFieldOfAnyTypeBringsMarkupIntoThePage)
{
    // The text closes an attribute, then opens a script and an img with an onerror handler.
    const QString evil = QStringLiteral("\"><script>alert(1)</script><img src=x onerror=alert(2)>");
    // The escaped form goes into XML attributes and text, where the parser turns it back into the
    // raw hostile text.
    const QString evilXml = evil.toHtmlEscaped();
    const QString cdata = QStringLiteral("<![CDATA[") + evil + QStringLiteral("]]>");
    // One message per way a field reaches a block: plain text, mail subject, attributes, link card
    // title, description and URL, a URL that tries to break out of its attribute, transfer and red
    // packet texts, call duration, and a URL-encoded template message.
    const QStringList messages {
        evil,
        QStringLiteral("<msg><subject>%1</subject></msg>").arg(cdata),
        QStringLiteral("<msg nickname=\"%1\" label=\"%1\" md5=\"%1\" cdnurl=\"http://%1\"/>").arg(evilXml),
        QStringLiteral("<msg><appmsg><title>%1</title><des>%2</des><type>5</type><url>javascript:%1</url></appmsg></msg>").arg(evilXml, cdata),
        QStringLiteral("<msg><appmsg><title>%1</title><type>5</type><url>http://x/\"onmouseover=\"alert(1)</url></appmsg></msg>").arg(evilXml),
        QStringLiteral("<msg><appmsg><type>2000</type><feedesc>%1</feedesc></appmsg></msg>").arg(cdata),
        QStringLiteral("<msg><appmsg><type>2001</type><sendertitle>%1</sendertitle></appmsg></msg>").arg(cdata),
        QStringLiteral("<voipmsg><status>4</status><duration>%1</duration></voipmsg>").arg(evilXml),
        QStringLiteral("<sysmsg><appmsgcontent>%1</appmsgcontent></sysmsg>").arg(QString::fromLatin1(evil.toUtf8().toPercentEncoding())),
    };
    // Every listed type plus an unlisted one, so each message runs through every block branch.
    const int types[] = {1, 3, 34, 35, 36, 39, 42, 43, 47, 48, 49, 50, 62, 10000, 10002, 12345};
    for (const QString &m : messages) {
        for (int type : types) {
            SCOPED_TRACE(QStringLiteral("type %1: %2").arg(type).arg(m).toStdString());
            FakeSource src({});
            Case c {"", type, m, {}};
            ChatBlockInput in = inputFor(c);
            // Group mode, sender and id also carry the hostile text, so the head, the sender name
            // and the file names built from the id are covered too.
            in.group = true;
            in.sender = evil;
            in.mesLocalId = evil;
            const QString block = WechatMsgToHtml(in, context(), src);
            EXPECT_FALSE(block.contains(QLatin1String("<script"), Qt::CaseInsensitive));
            EXPECT_FALSE(block.contains(QLatin1String("<img src=x"), Qt::CaseInsensitive));
            EXPECT_FALSE(block.contains(QLatin1String("\"onmouseover"), Qt::CaseInsensitive));
            EXPECT_FALSE(block.contains(QLatin1String("href=\"javascript"), Qt::CaseInsensitive));
            // With no files present and hostile keys and URLs, nothing may be copied, converted or
            // downloaded.
            EXPECT_TRUE(src.copies.isEmpty() && src.voices.isEmpty() && src.downloads.isEmpty());
        }
    }
}
