/*
 * Checks renderChatRow one message row at a time against a table of cases. Each case gives a row,
 * a kind of chat and the backup files that exist. FakeSource answers file checks from that list
 * and names backup files through the fake naming rule. It supplies names and avatars for a few
 * users and records each folder the renderer asks for. The parameterized test renders the row and
 * compares every output field; the page-encoded fields are compared only where a case sets them. A
 * last test runs the real source (kind 3) over a temporary folder.
 */
#include "messaging/chat/ChatRender.h"

#include "messaging/accounts/FakeBackupNaming.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

// The case table names only the fields a case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The account's folder name in media and cache paths; in an Own chat it is also the chat uid.
const QString kWuid = QStringLiteral("0123456789abcdef0123456789abcdef");
// The chat uid of the one-to-one and newsapp contexts; it names their media folders and picture
// files.
const QString kChatUid = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kGroupUid = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString kSticker = QStringLiteral("cccccccccccccccccccccccccccccccc");

using fakenaming::app;
using fakenaming::grp;
// Builds a path under the context's headCache folder, "/bk/Tmp/headtmp".
QString cache(const QString &rel) { return QStringLiteral("/bk/Tmp/headtmp/") + rel; }
// Picture fields hold file addresses, so expected values wrap a path in this prefix.
QString url(const QString &path) { return QStringLiteral("file://") + path; }
// A member's cached picture is named by the hex MD5 of the user name, e.g. cache(kWuid + "/" +
// md5("wxid_a")).
QString md5(const char *s) { return QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Md5).toHex()); }
QString media(const char *folder, const QString &chat, const char *file)
{
    return app(QStringLiteral("Documents/%1/%2/%3/%4").arg(kWuid, QLatin1String(folder), chat, QLatin1String(file)));
}

// Stands in for the backup: its answers come only from the case's file list and fixed tables, so
// nothing touches the disk.
class FakeSource : public BackupChatRenderSource
{
public:
    // The file list becomes a set, so a listed path "exists" exactly and any other path does not.
    FakeSource(const QStringList &files) : BackupChatRenderSource(1, nullptr), m_files(files.begin(), files.end()) {}

    bool fileExists(const QString &path) const override { return m_files.contains(path); }
    QString backupFileName(const QString &domain, const QString &relPath) const override
    {
        return fakenaming::BackupFileName(domain, relPath);
    }
    // Mode 1 asks for a display name and mode 2 for an avatar address; any other mode, or an
    // unknown user, gives an empty string.
    QString personInfo(const QString &user, int mode) const override
    {
        static const QMap<QString, QString> names{{"wxid_a", "张三"}, {"wxid_b", "Bob"}, {"wxid_c", "Carol"}};
        // The avatar of wxid_x holds a "|", the separator of member picture jobs, so a job for
        // wxid_x would have shifted fields; its case expects no job.
        static const QMap<QString, QString> avatars{{"wxid_a", "http://wx.qlogo.cn/a/132"}, {"wxid_x", "http://h|x"}};
        return mode == 1 ? names.value(user) : mode == 2 ? avatars.value(user) : QString();
    }
    // ensureFolder is const, so the requested folders go to a mutable list that the test reads
    // afterwards.
    void ensureFolder(const QString &path) const override { folders << path; }

    mutable QStringList folders;

private:
    QSet<QString> m_files;
};

// Picks the ChatPageContext a case is rendered in; see contextFor.
enum class Chat { OneToOne, Group, Own, Newsapp };

// Designated initializers must name fields in this declaration order, so a new field changes where
// cases may set it.
struct Case
{
    const char *name;
    ChatRow row;
    Chat chat = Chat::OneToOne;
    // Each path here, and no other, counts as present in the backup.
    QStringList files;            // files that exist
    // Expected values (type -1: the row's own type).
    QString content;
    // -1 means the rendering keeps the row's own type; NewsappTextBecomesLink sets 49 because a
    // text row (type 1) becomes a link.
    int type = -1;
    QString sender;
    QString senderName;
    QString personId;
    // With no picture found, the received side shows the default picture, so most cases leave this
    // as it is.
    QString wlogoYou = QLatin1String(kDefaultPicture);
    QString wpic;
    int voicelen = 0;
    QString zzje;
    QStringList memberJobs;
    QString stickerJob;
    // Page-encoded values, checked when given.
    QString pageMessage;
    // A null QString leaves the value unchecked; an explicit "" is still compared, since only
    // isNull() skips the check.
    QString pageQuns;
    QString pagePid;
};

// Lets gtest print a failing parameter by its case name rather than its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Every context shares the backup path, account ids, person index 2 and head cache; only the
// chat's ids and kindText differ.
ChatPageContext contextFor(Chat chat)
{
    ChatPageContext p;
    p.backpath = QStringLiteral("/bk/");
    p.wuid = kWuid;
    p.wyid = QStringLiteral("wxid_me");
    p.wperIndex = 2;
    p.kindText = QStringLiteral("1");
    p.headCache = QStringLiteral("/bk/Tmp/headtmp");
    switch (chat) {
    case Chat::OneToOne: p.chatYid = p.yid = QStringLiteral("wxid_friend"); p.chatUid = kChatUid; break;
    // Group chats use kindText "3", which the group cases rely on for sender splitting.
    case Chat::Group: p.chatYid = p.yid = QStringLiteral("123@chatroom"); p.chatUid = kGroupUid; p.kindText = "3"; break;
    // An Own chat is with the account itself, so its yid is wyid and its uid is kWuid, and its
    // picture is cache(kWuid + "_s").
    case Chat::Own: p.chatYid = p.yid = p.wyid; p.chatUid = kWuid; break;
    // The newsapp context uses kindText "4", which ends up as the last digit of the link form in
    // NewsappTextBecomesLink.
    case Chat::Newsapp: p.chatYid = p.yid = QStringLiteral("newsapp"); p.chatUid = kChatUid; p.kindText = "4"; break;
    }
    return p;
}

// The person id expected for rows the account sent in these contexts, which use person index 2;
// the page encodes "#" as "%23".
const QString kMe = QStringLiteral("_me#2");
const QString kFriend = QStringLiteral("wxid_friend");
const QString kImgFail = QLatin1String(kImageFailurePicture);
const QString kEmojiFail = QLatin1String(kEmojiFailurePicture);

// recv and sent differ only in the fifth field, 1 for received and 0 for sent. The recovered-row
// cases instead build rows with 99 in the sixth field.
ChatRow recv(int type, const QString &text, const char *id = "17") { return {id, "1600000000", text, type, 1, 1, 1}; }
ChatRow sent(int type, const QString &text, const char *id = "17") { return {id, "1600000000", text, type, 0, 1, 1}; }
// A received voice row (type 34) whose voicelength attribute holds the given text, so non-numeric
// lengths can be tested too.
ChatRow voice(const char *ms) { return recv(34, QStringLiteral("<msg><voicemsg voicelength=\"%1\" length=\"9\"/></msg>").arg(QLatin1String(ms))); }

// Builds the table at run time, because the expected paths come from the fake naming helpers app
// and grp.
std::vector<Case> cases()
{
    // The cache file where wxid_a's picture is expected, and where a member picture job downloads
    // it.
    const QString memberA = cache(kWuid + "/" + md5("wxid_a"));
    // The shared head picture in the group container, tried first for a received one-to-one row.
    const QString sharedHead = grp("share/" + kWuid + "/session/headImg/" + kChatUid + ".pic");
    // The description holds a bare "&", which the link form shows encoded as "d%26e".
    const QString link = "<msg><appmsg><title><![CDATA[标题 A]]></title><des>d&e</des><type>5</type>"
                         "<url><![CDATA[http://x.cn/?a=1]]></url></appmsg></msg>";
    // The percent-encoded title, description and address, each followed by "|||"; cases append a
    // last digit, "1" in a one-to-one chat and "4" in the newsapp chat.
    const QString linkForm = "3%E6%A0%87%E9%A2%98%20A|||d%26e|||http%3A%2F%2Fx.cn%2F%3Fa%3D1|||";
    const QString stickerNoCdn = "<msg><emoji md5=\"" + kSticker + "\" type=\"2\"/></msg>";
    // The spaces around "=" in the cdnurl attribute check that the attribute is still found.
    const QString stickerCdn = "<msg><emoji md5=\"" + kSticker + "\" cdnurl = \"http://cdn.x/e?m=1\" len=\"9\"/></msg>";
    const QString autoClean = app("Library/WechatPrivate/emoticonAutoClean/" + kSticker + ".pic");
    // Where a sticker with a CDN address is looked up after the backup's auto-clean folder, and
    // where a download would store it.
    const QString emojiCache = cache("emoji/" + kSticker + ".pic");
    // Attachment and voice paths for message id 17 in the one-to-one chat.
    const QString attach = media("OpenData", kChatUid, "17.pdf");
    const QString note = media("Audio", kChatUid, "17.aud");

    // Rows whose id, file extension or sticker md5 hold path steps also list the exact path those
    // steps would give. The failure results they expect therefore come from the renderer refusing
    // the value, not from a missing file.
    std::vector<Case> v = {
        // Who sent it and which picture goes with it.
        {.name = "SentTextKeepsContent", .row = sent(1, "a<b>&\"x"), .content = "a<b>&\"x", .personId = kMe,
         .pageMessage = "a%26lt%3Bb%26gt%3B%26amp%3B%26quot%3Bx", .pagePid = "_me%232"},
        {.name = "ReceivedUsesSharedHeadImage", .row = recv(1, "hi"), .files = {sharedHead}, .content = "hi",
         .personId = kFriend, .wlogoYou = url(sharedHead)},
        {.name = "ReceivedFallsBackToCachedPicture", .row = recv(1, "hi"), .files = {cache(kWuid + "/" + kChatUid)},
         .content = "hi", .personId = kFriend, .wlogoYou = url(cache(kWuid + "/" + kChatUid))},
        {.name = "ReceivedWithoutPictureShowsDefault", .row = recv(1, "hi"), .content = "hi", .personId = kFriend},
        {.name = "OwnChatUsesAccountPicture", .row = recv(1, "note"), .chat = Chat::Own, .files = {cache(kWuid + "_s")},
         .content = "note", .personId = "wxid_me", .wlogoYou = url(cache(kWuid + "_s"))},
        {.name = "RecoveredRowWithoutDirectionHasNoDetails", .row = {"0", "0", "x", 1, 5, 99, 1}, .content = "x",
         .personId = "none", .pagePid = "none"},
        {.name = "GroupTextSplitsSenderAtColonAndLineBreak", .row = recv(1, "wxid_a:\nhello: there"), .chat = Chat::Group,
         .content = "hello: there", .sender = "wxid_a", .senderName = "张三", .personId = "wxid_a",
         .memberJobs = {"http://wx.qlogo.cn/a/132|" + memberA + "|wxid_a|5"},
         .pageQuns = "%E5%BC%A0%E4%B8%89", .pagePid = "wxid_a"},
        {.name = "GroupMemberPictureFromCache", .row = recv(1, "wxid_a:\nhi"), .chat = Chat::Group, .files = {memberA},
         .content = "hi", .sender = "wxid_a", .senderName = "张三", .personId = "wxid_a", .wlogoYou = url(memberA)},
        {.name = "GroupTextWithoutColonKeepsWholeText", .row = recv(1, "hello"), .chat = Chat::Group,
         .content = "hello", .personId = ""},
        {.name = "GroupSenderNameFallsBackToUserName", .row = recv(1, "wxid_d:\nhey"), .chat = Chat::Group,
         .content = "hey", .sender = "wxid_d", .senderName = "wxid_d", .personId = "wxid_d"},
        {.name = "GroupMemberJobRefusedWhenTextWouldShiftFields", .row = recv(1, "wxid_x:\nyo"), .chat = Chat::Group,
         .content = "yo", .sender = "wxid_x", .senderName = "wxid_x", .personId = "wxid_x"},
        {.name = "GroupSystemTextWithALinkStaysWhole", .row = recv(10000, "请看 http://x.cn/a"), .chat = Chat::Group,
         .content = "请看 http://x.cn/a", .personId = ""},
        {.name = "GroupColonWithoutLineBreakNamesNoSender", .row = recv(1, "note: a"), .chat = Chat::Group,
         .content = "note: a", .personId = ""},
        {.name = "GroupXmlWithoutFromusernameHasNoSender", .row = recv(10000, "<sysmsg>邀请</sysmsg>"),
         .chat = Chat::Group, .content = "邀请", .personId = ""},
        {.name = "GroupXmlFromusernameAttribute", .row = recv(48, "<msg><location fromusername = \"wxid_b\" label=\"北京 站\"/></msg>"),
         .chat = Chat::Group, .content = "北京 站", .sender = "wxid_b", .senderName = "Bob", .personId = "wxid_b"},
        {.name = "GroupXmlFromusernameElementWithCdata",
         .row = recv(42, "<msg><fromusername><![CDATA[wxid_c]]></fromusername><card nickname=\"Dan\"/></msg>"),
         .chat = Chat::Group, .content = "Dan", .sender = "wxid_c", .senderName = "Carol", .personId = "wxid_c"},
        {.name = "RecoveredGroupRowSplitsSender", .row = {"0", "0", "wxid_b:\nold", 1, 1, 99, 1}, .chat = Chat::Group,
         .content = "old", .sender = "wxid_b", .senderName = "Bob", .personId = "wxid_b"},

        // Media.
        {.name = "ImageThumbnail", .row = sent(3, "<msg><img/></msg>"), .files = {media("Img", kChatUid, "17.pic_thum")},
         .content = "0", .personId = kMe, .wpic = url(media("Img", kChatUid, "17.pic_thum"))},
        {.name = "ImageType39MissingThumbnail", .row = sent(39, "<msg/>"), .content = "0", .personId = kMe, .wpic = kImgFail},
        {.name = "ImageWithMalformedMessageIdRefused", .row = sent(3, "<msg/>", "../17"),
         .files = {app("Documents/" + kWuid + "/Img/" + kChatUid + "/../17.pic_thum")}, .content = "0", .personId = kMe,
         .wpic = kImgFail},
        {.name = "VideoThumbnail", .row = sent(43, "<msg/>"), .files = {media("Video", kChatUid, "17.video_thum")},
         .content = "0", .personId = kMe, .wpic = url(media("Video", kChatUid, "17.video_thum"))},
        {.name = "VideoType62MissingThumbnail", .row = sent(62, "<msg/>"), .content = "0", .personId = kMe, .wpic = kImgFail},
        {.name = "Voice1499msIsOneSecond", .row = voice("1499"), .files = {note}, .content = "0", .personId = kFriend, .voicelen = 1},
        {.name = "Voice1500msRoundsToTwo", .row = voice("1500"), .files = {note}, .content = "0", .personId = kFriend, .voicelen = 2},
        {.name = "Voice2500msRoundsToEvenTwo", .row = voice("2500"), .files = {note}, .content = "0", .personId = kFriend, .voicelen = 2},
        {.name = "Voice3500msRoundsToEvenFour", .row = voice("3500"), .files = {note}, .content = "0", .personId = kFriend, .voicelen = 4},
        {.name = "Voice400msRaisedToOne", .row = voice("400"), .files = {note}, .content = "0", .personId = kFriend, .voicelen = 1},
        {.name = "VoiceLengthNotANumberIsOne", .row = voice("12a"), .files = {note}, .content = "0", .personId = kFriend, .voicelen = 1},
        {.name = "VoiceNoteMissingFromTheBackup", .row = voice("2000"), .content = "语音丢失", .personId = kFriend, .voicelen = 2},
        {.name = "RecoveredVoiceNotSupported", .row = {"0", "0", "<voicemsg voicelength=\"5000\"/>", 34, 1, 99, 1},
         .content = "暂不支持恢复语音文件", .personId = kFriend, .voicelen = 0},

        // System and template messages.
        {.name = "SystemMessageLosesTags", .row = recv(10000, "<a href=\"x\">张三</a>加入了群聊"), .content = "张三加入了群聊",
         .personId = kFriend},
        {.name = "TemplateContentPercentDecodedKeepsPlus",
         .row = recv(10002, "<sysmsg><appmsgcontent><![CDATA[%E4%BD%A0+%3Cb%3Ehi%3C%2Fb%3E]]></appmsgcontent></sysmsg>"),
         .content = "你+hi", .personId = kFriend},
        {.name = "TemplateBlankContentFallsBackToText",
         .row = recv(10002, "<sysmsg><appmsgcontent> </appmsgcontent><text><![CDATA[<b>撤回</b> 了]]></text></sysmsg>"),
         .content = "撤回 了", .personId = kFriend},
        {.name = "TemplateWithSysmsgtemplate", .row = recv(10002, "<sysmsg type=\"sysmsgtemplate\"><text>x</text></sysmsg>"),
         .content = "系统模板消息", .personId = kFriend},

        // App messages.
        {.name = "TransferReceived", .row = recv(49, "<msg><type>2000</type><paysubtype>3</paysubtype><feedesc><![CDATA[￥1.00]]></feedesc></msg>"),
         .content = "0", .personId = kFriend, .zzje = "1%EF%BF%A51.00"},
        {.name = "TransferReturned", .row = recv(49, "<type>2000</type><paysubtype>4</paysubtype><feedesc><![CDATA[2]]></feedesc>"),
         .content = "0", .personId = kFriend, .zzje = "52"},
        {.name = "TransferOther", .row = recv(49, "<type><![CDATA[2000]]></type><paysubtype>1</paysubtype><feedesc><![CDATA[3]]></feedesc>"),
         .content = "0", .personId = kFriend, .zzje = "03"},
        {.name = "RedPacket", .row = recv(49, "<type>2001</type><sendertitle><![CDATA[恭喜发财]]></sendertitle>"),
         .content = "0", .personId = kFriend, .zzje = "2%E6%81%AD%E5%96%9C%E5%8F%91%E8%B4%A2"},
        {.name = "AnimatedPicture", .row = sent(49, "<type>8</type>"), .files = {media("OpenData", kChatUid, "17.pic_thum")},
         .content = "0", .personId = kMe, .wpic = url(media("OpenData", kChatUid, "17.pic_thum")), .zzje = "4"},
        {.name = "AnimatedPictureMissing", .row = sent(49, "<type>8</type>"), .content = "0", .personId = kMe,
         .wpic = kImgFail, .zzje = "4"},
        {.name = "FileAttachmentPresent", .row = sent(49, "<title><![CDATA[报告 1.pdf]]></title><type>6</type><fileext>pdf</fileext>"),
         .files = {attach}, .content = "0", .personId = kMe,
         .wpic = "%2Fbk%2Fapp%2FDocuments%2F" + kWuid + "%2FOpenData%2F" + kChatUid + "%2F17.pdf",
         .zzje = "6%E6%8A%A5%E5%91%8A%201.pdf|||17|||1"},
        {.name = "FileAttachmentMissing", .row = sent(49, "<title>a</title><type>6</type><fileext>pdf</fileext>"),
         .content = "0", .personId = kMe, .zzje = "6a|||17|||1"},
        {.name = "FileExtensionWithPathRefused", .row = sent(49, "<title>a</title><type>6</type><fileext>pdf/../../x</fileext>"),
         .files = {app("Documents/" + kWuid + "/OpenData/" + kChatUid + "/17.pdf/../../x")}, .content = "0",
         .personId = kMe, .zzje = "6a|||17|||1"},
        {.name = "LinkMessage", .row = recv(49, link), .content = "0", .personId = kFriend, .zzje = linkForm + "1"},
        {.name = "NewsappTextBecomesLink", .row = recv(1, link), .chat = Chat::Newsapp, .content = "0", .type = 49,
         .personId = "newsapp", .zzje = linkForm + "4"},

        // Mail, cards, locations, calls.
        {.name = "MailSubject", .row = recv(35, "<subject><![CDATA[周报]]></subject>"), .content = "周报", .personId = kFriend},
        {.name = "ContactCard", .row = recv(42, "<msg username=\"v1\" nickname=\"李四\" />"), .content = "李四", .personId = kFriend},
        {.name = "ContactCardEntitiesDecoded", .row = recv(42, "<msg nickname=\"A&amp;B &lt;3\" />"), .content = "A&B <3",
         .personId = kFriend},
        {.name = "LinkAddressEntitiesDecoded", .row = recv(49, "<type>5</type><title>t</title><url>http://x.cn/?a=1&amp;b=2</url>"),
         .content = "0", .personId = kFriend, .zzje = "3t||||||http%3A%2F%2Fx.cn%2F%3Fa%3D1%26b%3D2|||1"},
        {.name = "Location", .row = recv(48, "<location x=\"1\" label=\"上海市\" poiname=\"p\"/>"), .content = "上海市",
         .personId = kFriend},
        {.name = "VoiceCallWithWording", .row = sent(50, "<invitetype>0</invitetype><wordingtype>4</wordingtype><status>1</status><duration>3661</duration>"),
         .content = "voice|通话时长 01:01:01", .personId = kMe},
        {.name = "VideoCallWordingFallsBackToStatus", .row = sent(50, "<invitetype>1</invitetype><wordingtype></wordingtype><status>2</status><duration>x</duration>"),
         .content = "video|对方已取消", .personId = kMe},
        {.name = "CallOfAnUnlistedState", .row = sent(50, "<invitetype>2</invitetype><status>5</status>"),
         .content = "video|连接Fail", .personId = kMe},

        // Stickers.
        {.name = "StickerWithoutCdnUsesBackupFile", .row = sent(47, stickerNoCdn),
         .files = {app("Library/WechatPrivate/emoticonPIC/" + kSticker + ".pic")}, .content = "", .personId = kMe,
         .wpic = url(app("Library/WechatPrivate/emoticonPIC/" + kSticker + ".pic"))},
        // Only a regular file of the backup goes to the page: a missing one (or a link
        // elsewhere) shows the failure picture.
        {.name = "StickerWithoutCdnMissing", .row = sent(47, stickerNoCdn), .content = "", .personId = kMe,
         .wpic = kEmojiFail},
        {.name = "StickerFromBackupAutoClean", .row = sent(47, stickerCdn), .files = {autoClean}, .content = "",
         .personId = kMe, .wpic = url(autoClean)},
        {.name = "StickerFromCache", .row = sent(47, stickerCdn), .files = {emojiCache}, .content = "", .personId = kMe,
         .wpic = url(emojiCache)},
        {.name = "StickerMissingIsDownloaded", .row = sent(47, stickerCdn, "31"), .content = "", .personId = kMe,
         .wpic = kEmojiFail, .stickerJob = "http://cdn.x/e?m=1|" + emojiCache + "|31|3"},
        {.name = "StickerWithMalformedMd5Refused", .row = sent(47, "<emoji md5=\"../../x\" cdnurl=\"http://c/x\"/>"),
         .content = "", .personId = kMe, .wpic = kEmojiFail},

        // Anything else.
        {.name = "UnknownTypeKeepsContent", .row = recv(9999, "<x>raw</x>"), .content = "<x>raw</x>", .personId = kFriend},
    };
    return v;
}

// The fixture adds nothing; it only ties the test to Case parameters.
class ChatRenderTable : public ::testing::TestWithParam<Case> {};

TEST_P(ChatRenderTable, RendersRow)
{
    const Case &c = GetParam();
    FakeSource source(c.files);
    // A fresh FakeSource per case keeps file lists and recorded folders from leaking between
    // cases.
    const ChatRowRendering r = renderChatRow(c.row, contextFor(c.chat), source);

    EXPECT_EQ(r.content, c.content);
    // Resolves the -1 placeholder to the row's type before comparing.
    EXPECT_EQ(r.type, c.type < 0 ? c.row.type : c.type);
    EXPECT_EQ(r.sender, c.sender);
    EXPECT_EQ(r.senderName, c.senderName);
    EXPECT_EQ(r.personId, c.personId);
    EXPECT_EQ(r.wlogoYou, c.wlogoYou);
    EXPECT_EQ(r.wpic, c.wpic);
    EXPECT_EQ(r.voicelen, c.voicelen);
    EXPECT_EQ(r.zzje, c.zzje);
    // Member jobs read "avatar|cache path|user|5"; a sticker job reads "cdn address|cache
    // path|message id|3".
    EXPECT_EQ(r.memberPictureJobs, c.memberJobs);
    EXPECT_EQ(r.stickerJob, c.stickerJob);
    if (!c.pageMessage.isNull()) {
        EXPECT_EQ(r.message, c.pageMessage);
    }
    if (!c.pageQuns.isNull()) {
        EXPECT_EQ(r.quns, c.pageQuns);
    }
    if (!c.pagePid.isNull()) {
        EXPECT_EQ(r.pid, c.pagePid);
    }
    // When a download job is expected, the emoji cache folder must have been requested, and
    // nothing else.
    if (!c.stickerJob.isEmpty()) {
        EXPECT_EQ(source.folders, QStringList{cache("emoji")});
    }
}

// Each case's name becomes the test name, so names must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ChatRenderTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The real source over a plain app-folder copy (kind 3): naming rule, checked
// path and file test compose to the thumbnail's address.
TEST(ChatRender, BackupSourceFindsThumbnailInAppFolderCopy)
{
    // In a plain app-folder copy the account folder lies directly under the backup path, with no
    // naming rule applied.
    const QString root = testenv::makeTempDir() + QStringLiteral("/");
    const QString thumb = root + kWuid + QStringLiteral("/Img/") + kChatUid + QStringLiteral("/5.pic_thum");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(thumb).path()));
    QFile f(thumb);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    ChatPageContext page = contextFor(Chat::OneToOne);
    page.backpath = root;
    // Kind 3 selects the app-folder layout; person lookups return empty because this row needs
    // none.
    BackupChatRenderSource source(3, [](const QString &, int) { return QString(); });
    const ChatRowRendering r = renderChatRow(sent(3, "<msg/>", "5"), page, source);
    // The real source builds the address the way QUrl::fromLocalFile does, so that is the expected
    // form.
    EXPECT_EQ(r.wpic, QUrl::fromLocalFile(thumb).toString());
    // Message id 6 has no thumbnail on disk, so the same source gives the image failure picture.
    EXPECT_EQ(renderChatRow(sent(3, "<msg/>", "6"), page, source).wpic, kImgFail);
}

} // namespace
