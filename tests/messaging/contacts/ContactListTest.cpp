// The contact list of an account from either contact source: which rows are listed, in
// which order, with which names, kinds and pictures; and the picture download that must
// never leave a file passing for a cached picture.

#include "messaging/contacts/ContactList.h"

#include "common/JsArg.h"
#include "common/Log.h"
#include "data/TDM.h"
#include "messaging/accounts/Accounts.h"
#include "messaging/contacts/ContactsFixture.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

QJsonObject entryObject(const ContactEntry &e)
{
    return QJsonDocument::fromJson(ContactEntryJson(e).toUtf8()).object();
}

QString decoded(const QJsonObject &o, const char *key)
{
    return QUrl::fromPercentEncoding(o.value(QLatin1String(key)).toString().toUtf8());
}

class ContactListSource : public testing::TestWithParam<bool>
{
};

} // namespace

TEST_P(ContactListSource, ListsTheLiveContactsWithNamesKindsAndPictures)
{
    fixtures::ContactsAccountOptions o;
    o.withContactDb = GetParam();
    const contactstest::Backup b = contactstest::MakeBackup(2, o);
    ASSERT_TRUE(b.error.isEmpty()) << qPrintable(b.error);
    // One picture was fetched before: the cache file is used, no job is made for it.
    ASSERT_TRUE(testenv::writeFile(contactstest::CacheFile(b, QStringLiteral("wxid_lisi")), fixtures::SamplePng()));

    TDM dm;
    const ContactList list = BuildContactList(dm, {b.backpath, 2, b.account.uid, QStringLiteral("Vexorin")});
    ASSERT_EQ(list.status, ContactList::Listed);
    EXPECT_EQ(list.contactDb, GetParam());
    const ContactSource source = AccountContactSource(b.backpath, 2, b.account.uid);
    EXPECT_EQ(list.contactDbMark, (GetParam() ? QStringLiteral("1|") : QStringLiteral("0|")) + source.path);
    EXPECT_EQ(GetParam() ? source.path : source.mmPath, source.path);
    EXPECT_TRUE(list.lxrRecPath.endsWith(QStringLiteral("Tmp/Rec_Vexorin_Wechat_lxr_") + b.account.uid
                                         + QStringLiteral("_v8.enc")));

    const QList<fixtures::SampleContact> expected = b.account.liveInOrder();
    ASSERT_EQ(list.entries.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const fixtures::SampleContact &c = expected.at(i);
        SCOPED_TRACE(c.userName.toStdString());
        const QJsonObject o = entryObject(list.entries.at(i));
        EXPECT_EQ(o.keys().size(), 8);
        EXPECT_EQ(o.value(QLatin1String("WYid")).toString(), c.userName);
        EXPECT_EQ(decoded(o, "WName"), c.nickname);
        EXPECT_EQ(o.value(QLatin1String("Wid")).toString(), c.wid());
        EXPECT_EQ(decoded(o, "Wmek"), c.displayName());
        EXPECT_EQ(o.value(QLatin1String("WSex")).toString(), c.kind());
        EXPECT_EQ(o.value(QLatin1String("cTime")).toString(), QString());
        EXPECT_EQ(o.value(QLatin1String("cCount")).toString(), QString());
    }

    // Pictures: the backup's copy, the cache, else the default with a job when an address is known.
    QStringList jobUsers;
    for (const QString &job : list.downloadJobs)
        jobUsers << job.section(QLatin1Char('|'), 2, 2);
    for (const ContactEntry &e : list.entries) {
        SCOPED_TRACE(e.userName.toStdString());
        const fixtures::SampleContact *c = b.account.contact(e.userName);
        if (e.userName == b.account.pictureInBackup) {
            EXPECT_EQ(e.picture, FileUrl(ContactPictureInBackup(b.backpath, 2, b.account.uid,
                                                                fixtures::Md5OfName(e.userName))));
            EXPECT_FALSE(jobUsers.contains(e.userName));
        } else if (e.userName == QStringLiteral("wxid_lisi")) {
            EXPECT_EQ(e.picture, FileUrl(contactstest::CacheFile(b, e.userName)));
            EXPECT_FALSE(jobUsers.contains(e.userName));
        } else {
            EXPECT_EQ(e.picture, QStringLiteral("img/dpic.png"));
            EXPECT_EQ(jobUsers.contains(e.userName), !c->pictureUrl.isEmpty());
        }
    }
    for (const QString &job : list.downloadJobs) {
        const QStringList f = job.split(QLatin1Char('|'));
        ASSERT_EQ(f.size(), 4);
        EXPECT_EQ(f.at(0), b.account.contact(f.at(2))->pictureUrl);
        EXPECT_EQ(f.at(1), contactstest::CacheFile(b, f.at(2)));
        EXPECT_EQ(f.at(3), QStringLiteral("1"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ContactListSource, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "ContactDb" : "ChatDb"; });

TEST(ContactList, RowRulesForNamesAndKinds)
{
    const contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    const ContactList list = BuildContactList(dm, {b.backpath, 2, b.account.uid, QStringLiteral("Vexorin")});
    auto entry = [&](const QString &user) {
        for (const ContactEntry &e : list.entries)
            if (e.userName == user)
                return e;
        return ContactEntry{};
    };
    struct Case
    {
        const char *user, *display, *wid, *kind;
    };
    const Case cases[] = {
        {"wxid_zhangsan", "老同学张三", "zs_1988", "1"},         // remark first
        {"wxid_lisi", "李四🌸", "wxid_lisi", "2"},                // nickname; no alias: the user name
        {"wxid_noname", "wxid_noname", "wxid_noname", "0"},      // nothing: the user name
        {"12345678@chatroom", "周末爬山群", "12345678@chatroom", "3"},
        {"gh_news01", "新闻早知道", "gh_news01", "4"},             // whatever the sex value
        {"wxid_brand", "品牌服务号", "wxid_brand", "4"},           // brand data
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const ContactEntry e = entry(QString::fromUtf8(c.user));
        EXPECT_EQ(e.displayName, QString::fromUtf8(c.display));
        EXPECT_EQ(e.wid, QString::fromUtf8(c.wid));
        EXPECT_EQ(e.kind, QString::fromUtf8(c.kind));
    }
    // A nickname of more than 127 bytes does not shift the alias behind it.
    EXPECT_EQ(entry(QStringLiteral("wxid_longname")).wid, QStringLiteral("long_name"));
    // Types 4, 9, 11 and rows without the friend bit are not live contacts.
    for (const char *user : {"wxid_type4", "wxid_type9", "wxid_type11", "wxid_deleted1", "wxid_type0"})
        EXPECT_TRUE(entry(QString::fromUtf8(user)).userName.isEmpty()) << user;
}

TEST(ContactList, FailuresOpenNothingOrListNothing)
{
    TDM dm;
    // An account id that is not 32 hex digits never becomes part of a path.
    EXPECT_EQ(BuildContactList(dm, {QStringLiteral("/tmp/x/"), 2, QStringLiteral("../../etc"), QStringLiteral("V")}).status,
              ContactList::BadAccount);
    // No chat database.
    EXPECT_EQ(BuildContactList(dm, {testenv::makeTempDir() + QLatin1Char('/'), 2,
                                    fixtures::Md5OfName(QStringLiteral("nobody")), QStringLiteral("V")})
                  .status,
              ContactList::ChatDbFailed);
    // A contact database that is not one.
    contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    const ContactSource source = AccountContactSource(b.backpath, 2, b.account.uid);
    ASSERT_TRUE(source.contactDb);
    QFile f(source.path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a database at all, just text");
    f.close();
    EXPECT_EQ(BuildContactList(dm, {b.backpath, 2, b.account.uid, QStringLiteral("V")}).status,
              ContactList::ContactDbFailed);
}

