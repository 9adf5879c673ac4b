#pragma once
// A small backup for chat export tests: one account with
//  - "wxid_friend" (友人): `friendMessages` live messages, each text carrying the marker
//    "m<id>." so tests can find every message; among them a picture (full size and
//    thumbnail), an AMR voice note, a video, a sticker, a system message, one at
//    time 0; plus two recovered rows (so the chat is "both");
//  - the group "room@chatroom": received messages "wxid_a:\n..." and an XML one;
//  - "wxid_gone": recovered rows only; the unknown group "UnKnow_777" (uin 777);
//  - chats of exactly `sizes` text messages ("size<n>"), for page counting;
//  - chats of the received text messages `textChats` gives by user name, one second apart;
//  - avatars: the friend's shared picture and the account's own cached picture.
// The recovery database lies at the account's ChatRecPath.

#include "common/WorkFolder.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/MediaFixture.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/export/ChatExport.h"
#include "messaging/chat/FriendList.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMap>
#include <QUrl>

namespace exportfixture {

inline const QString kAcc = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const qint64 kT0 = 1600000000;  // CreateTime of message 1, then one per 10 s

inline QString md5(const QString &s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

// A descriptor as the chat window's list page sends it.
inline QString Descriptor(const QString &yid, const QString &name, qint64 count, qint64 reccount = 0,
                          const QString &sex = QStringLiteral("1"), const QString &wid = {})
{
    const QString rname = yid.contains(QLatin1String("UnKnow_")) ? name : QString::fromLatin1(QUrl::toPercentEncoding(name));
    // Concatenated, not arg()-ed: the encoded name holds "%2F" and the like.
    return QStringLiteral("<Yid>") + yid + QStringLiteral("</Yid><Wid>") + (wid.isEmpty() ? yid : wid)
           + QStringLiteral("</Wid><Rname>") + rname + QStringLiteral("</Rname><count>") + QString::number(count)
           + QStringLiteral("</count><reccount>") + QString::number(reccount) + QStringLiteral("</reccount><sex>") + sex
           + QStringLiteral("</sex>");
}

struct Fixture
{
    QString backpath;     // ends in "/"
    QString recPath;
    QString outDir;       // an empty folder for the export
    int friendMessages = 0;
    // Ids of the friend chat's media messages.
    qint64 pictureId = 0, voiceId = 0, videoId = 0, stickerId = 0, systemId = 0, zeroTimeId = 0;

    ChatExportRequest request(const QStringList &descriptors, int format = 0, bool batch = false) const
    {
        ChatExportRequest r;
        r.options.format = format;
        r.options.backpath = backpath;
        r.options.manifestMode = 2;
        r.options.accountId = kAcc;
        r.options.recoveryDbPath = recPath;
        r.options.appName = QStringLiteral("测试程序");
        r.options.appUrl = QStringLiteral("https://app.example/");
        r.options.downloader = [](const QString &, const QString &) {};
        r.descriptors = descriptors;
        r.folder = outDir;
        r.stamp = QStringLiteral("20240102030405678");
        r.batch = batch;
        return r;
    }
};

inline Fixture Build(int friendMessages = 1205, const QList<int> &sizes = {},
                     const QMap<QString, QStringList> &textChats = {})
{
    using namespace fixtures;
    Fixture f;
    f.friendMessages = friendMessages;
    const QString work = testenv::makeTempDir() + QLatin1Char('/');
    BackupBuilder backup(testenv::makeTempDir());
    const QString friendKey = md5(QStringLiteral("wxid_friend"));
    const auto media = [&](const char *folder, qint64 id, const char *ext) {
        return QStringLiteral("Documents/%1/%2/%3/%4.%5").arg(kAcc, QLatin1String(folder), friendKey).arg(id).arg(QLatin1String(ext));
    };

    QList<ChatMessageRow> rows;
    f.pictureId = 5;
    f.voiceId = 6;
    f.videoId = 7;
    f.stickerId = 8;
    f.systemId = 9;
    f.zeroTimeId = 10;
    const QString sticker = QStringLiteral("cccccccccccccccccccccccccccccccc");
    for (int i = 1; i <= friendMessages; ++i) {
        ChatMessageRow m;
        m.mesLocalId = i;
        m.createTime = i == f.zeroTimeId ? 0 : kT0 + qint64(i) * 10;
        m.des = i % 2;
        m.type = 1;
        m.message = QStringLiteral("m%1. 你好 <b>&amp;</b>").arg(i);
        if (i == f.pictureId) {
            m.type = 3;
            m.message = QStringLiteral("<msg><img/></msg>m%1.").arg(i);
        } else if (i == f.voiceId) {
            m.type = 34;
            m.message = QStringLiteral("<msg><voicemsg voicelength=\"1000\"/></msg>m%1.").arg(i);
        } else if (i == f.videoId) {
            m.type = 43;
            m.message = QStringLiteral("<msg><videomsg/></msg>m%1.").arg(i);
        } else if (i == f.stickerId) {
            m.type = 47;
            m.message = QStringLiteral("<msg><emoji md5=\"%1\"/></msg>m%2.").arg(sticker).arg(i);
        } else if (i == f.systemId) {
            m.type = 10000;
            m.message = QStringLiteral("m%1. \"友人\" 撤回了一条消息").arg(i);
        }
        rows << m;
    }
    // The picture, its thumbnail, the voice note, the video thumbnail and the sticker.
    backup.addFile(fixtures::kMessagingDomain, media("Img", f.pictureId, "pic"), JpegPicture(640, 480, Qt::darkCyan));
    backup.addFile(fixtures::kMessagingDomain, media("Img", f.pictureId, "pic_thum"), JpegPicture(120, 90, Qt::darkCyan));
    backup.addFile(fixtures::kMessagingDomain, media("Audio", f.voiceId, "aud"), AmrVoiceNote(1000));
    backup.addFile(fixtures::kMessagingDomain, media("Video", f.videoId, "video_thum"), JpegPicture(160, 120, Qt::darkRed));
    backup.addFile(fixtures::kMessagingDomain, QStringLiteral("Library/WechatPrivate/emoticonPIC/") + sticker + QStringLiteral(".pic"),
                   JpegPicture(64, 64, Qt::yellow));
    backup.addFile(fixtures::kMessagingGroupDomain, QStringLiteral("share/%1/session/headImg/%2.pic").arg(kAcc, friendKey),
                   JpegPicture(96, 96, Qt::darkGreen));

    MmDbBuilder mm;
    mm.addChat(QStringLiteral("wxid_friend"), rows);
    QList<ChatMessageRow> group;
    group << ChatMessageRow {1, 0, kT0 + 1, QStringLiteral("wxid_a:\ng1. hello"), 0, 0, 1, 1}
          << ChatMessageRow {2, 0, kT0 + 2, QStringLiteral("<msg><appmsg><title>g2.</title><type>5</type></appmsg>"
                                                           "<fromusername>wxid_b</fromusername></msg>"), 0, 0, 49, 1}
          << ChatMessageRow {3, 0, kT0 + 3, QStringLiteral("g3. mine"), 0, 0, 1, 0};
    mm.addChat(QStringLiteral("room@chatroom"), group);
    for (int n : sizes) {
        QList<ChatMessageRow> many;
        for (int i = 1; i <= n; ++i)
            many << ChatMessageRow {i, 0, kT0 + i, QStringLiteral("s%1.").arg(i), 0, 0, 1, 1};
        mm.addChat(QStringLiteral("size%1").arg(n), many);
    }
    for (auto chat = textChats.begin(); chat != textChats.end(); ++chat) {
        QList<ChatMessageRow> texts;
        for (int i = 0; i < chat->size(); ++i)
            texts << ChatMessageRow {i + 1, 0, kT0 + i, chat->at(i), 0, 0, 1, 1};
        mm.addChat(chat.key(), texts);
    }
    const QString mmPath = work + QStringLiteral("MM.sqlite");
    mm.write(mmPath);
    backup.addFileFromPath(fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/MM.sqlite").arg(kAcc), mmPath);

    f.backpath = backup.build(2);
    // The account's own picture in the chat window's cache.
    WriteBytes(BackupWorkFolder(f.backpath) + QStringLiteral("headtmp/") + kAcc + QStringLiteral("_s"),
               JpegPicture(96, 96, Qt::blue));

    RecoveryDbBuilder rec;
    rec.addMessage({friendKey, QStringLiteral("wxid_friend"), -1, kT0 - 100, QStringLiteral("r1. recovered one"), 1, 9})
        .addMessage({friendKey, QStringLiteral("wxid_friend"), -1, kT0 - 50, QStringLiteral("r2. recovered two"), 1, 8})
        .addMessage({md5(QStringLiteral("wxid_gone")), QStringLiteral("wxid_gone"), -1, kT0 + 5, QStringLiteral("x2. later"), 1, 9})
        .addMessage({md5(QStringLiteral("wxid_gone")), QStringLiteral("wxid_gone"), -1, kT0 + 1, QStringLiteral("x1. earlier"), 1, 9})
        .addMessage({QStringLiteral("777"), QString(), -1, kT0 + 2, QStringLiteral("u1. unknown"), 1, 8})
        .addMessage({QStringLiteral("7770"), QString(), -1, kT0 + 3, QStringLiteral("u2. other uin"), 1, 8});
    f.recPath = ChatRecPathFor(f.backpath, QStringLiteral("Vexorin"), kAcc);
    rec.write(f.recPath);
    f.outDir = testenv::makeTempDir() + QLatin1Char('/');
    return f;
}

} // namespace exportfixture
