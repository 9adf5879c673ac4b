// The messaging fixtures have the shapes that the account loader and the
// evidence tests rely on.
#include "common/Plist.h"
#include "common/TextUtils.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/TestEnv.h"

#include <QDomDocument>
#include <QFile>
#include <gtest/gtest.h>

using namespace fixtures;

// MmSettingArchive must produce a binary plist (the bplist00 magic) that PlistToXml turns into
// XML, with Uin and CryptUin stored as integers and user name, nickname, mail and phone at
// positions 2 to 5 of the top dict's first array.
TEST(MessagingFixtures, SettingsArchiveReadsAsKeyedArchiveXml)
{
    MmSetting s;
    s.userName = QStringLiteral("wxid_self");
    s.nickname = QStringLiteral("自己");
    s.mail = QStringLiteral("me@example.com");
    s.phone = QStringLiteral("13800000000");
    s.uin = 123456789;
    s.cryptUin = 987654321;
    s.avatarUrl = QStringLiteral("http://wx.qlogo.cn/mmhead/ver_1/abc/0");
    const QString path = testenv::makeTempDir() + QStringLiteral("/mmsetting.archive");
    const QByteArray bytes = MmSettingArchive(s);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    ASSERT_TRUE(WriteBytes(path, bytes));

    const QString xml = PlistToXml(path, QString(), true);
    ASSERT_FALSE(xml.startsWith(QLatin1String("error:"))) << qPrintable(xml);
    // Looks only at the 70 characters after the key, so it reads the integer that follows that key
    // and not a later one. Searching with the <key> prefix keeps "Uin" from matching inside
    // "CryptUin".
    const auto integerAfter = [&](const QString &key) {
        const qsizetype at = xml.indexOf(QStringLiteral("<key>") + key + QStringLiteral("</key>"));
        return at < 0 ? QString() : GetMidText(xml.mid(at, 70), QStringLiteral("<integer>"), QStringLiteral("</integer>"));
    };
    EXPECT_EQ(integerAfter(QStringLiteral("CryptUin")), QStringLiteral("987654321"));
    EXPECT_EQ(integerAfter(QStringLiteral("Uin")), QStringLiteral("123456789"));
    EXPECT_TRUE(xml.contains(QStringLiteral("<string>http://wx.qlogo.cn/mmhead/ver_1/abc/0</string>")));

    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(xml));
    // The fixed indexes pin the order that readers of this archive depend on.
    const QDomNodeList items = doc.documentElement().firstChildElement(QStringLiteral("dict"))
                                   .firstChildElement(QStringLiteral("array")).childNodes();
    ASSERT_GE(items.size(), 6);
    EXPECT_EQ(items.at(2).toElement().text(), s.userName);
    EXPECT_EQ(items.at(3).toElement().text(), s.nickname);
    EXPECT_EQ(items.at(4).toElement().text(), s.mail);
    EXPECT_EQ(items.at(5).toElement().text(), s.phone);
}

// Passing true writes in WAL mode. The header bytes show the database still marked WAL, yet no
// -wal or -shm file is left beside it, which is the state a backup copy is in.
TEST(MessagingFixtures, WalModeDatabaseLeavesMainFileOnly)
{
    const QString dir = testenv::makeTempDir();
    ASSERT_TRUE(MmDbBuilder().addFriend({QStringLiteral("wxid_a"), QStringLiteral("A"), 0, 3, true, {}, {}})
                    .write(dir + QStringLiteral("/MM.sqlite"), nullptr, true));
    QFile f(dir + QStringLiteral("/MM.sqlite"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray header = f.read(20);
    EXPECT_EQ(header.at(18), 2); // write version: WAL
    EXPECT_EQ(header.at(19), 2); // read version: WAL
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/MM.sqlite-wal")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/MM.sqlite-shm")));
}
