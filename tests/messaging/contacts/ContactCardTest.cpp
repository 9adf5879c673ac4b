// What the contact card and the details pop-up show: a live contact looked up in either
// contact source, the card's rules for items of the list page, and the pop-up's three
// kinds of person.

#include "messaging/contacts/ContactCard.h"
#include "messaging/contacts/PerInfoForm.h"

#include "common/TextUtils.h"
#include "data/TDM.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/contacts/ContactList.h"
#include "messaging/contacts/ContactsFixture.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// Runs each lookup test twice: with true the backup carries a separate contact database, and with
// false the contacts come from the chat database. The instantiation below names the two runs
// ContactDb and ChatDb.
class LookUpSource : public testing::TestWithParam<bool>
{
};

// Builds the tagged text of one list-page item for ReadContactItem. Passing an empty uin makes an
// item with no uin at all.
QString item(const QString &yid, const QString &uin, const QString &rname, const QString &wid)
{
    return QStringLiteral("<Yid>%1</Yid><uin>%2</uin><Rname>%3</Rname><Wid>%4</Wid>").arg(yid, uin, rname, wid);
}

// A recovered-message database with one session row of `user`.
QString makeChatRec(const QString &user, const QString &sname, const QString &wid)
{
    // Each call makes a fresh temporary directory, so several calls never share one database.
    const QString path = testenv::makeTempDir() + QStringLiteral("/Rec_V_Wechat_x_v9.enc");
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The table has the columns the pop-up reads for a recovered person. Only uin, UName, wid and
    // sname are filled below; the rest keep their defaults or stay null.
    sqlite3_exec(db,
                 "create table RecDatas(TableVer INT4 DEFAULT 1, ID INTEGER PRIMARY KEY AUTOINCREMENT, uin char(32), "
                 "UName text, Message TEXT, rkind INTEGER DEFAULT 0, wid char(32), sname text, logo text)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "insert into RecDatas(uin,UName,Message,rkind,wid,sname) values(?,?,'hi',5,?,?)", -1, &st,
                       nullptr);
    // The uin column holds the MD5 hex of the user name, not the name itself. The name goes into
    // UName.
    const QByteArray u = user.toUtf8(), w = wid.toUtf8(), s = sname.toUtf8(), k = MD5Hex(user).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy each text, so the byte arrays only need to live until the
    // bind returns.
    sqlite3_bind_text(st, 1, k.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, u.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, w.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, s.constData(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return path;
}

} // namespace

TEST_P(LookUpSource, FindsNamesRegionAndSignatureWhereverTheSignatureLies)
{
    fixtures::ContactsAccountOptions o;
    o.withContactDb = GetParam();
    // Kind 2 is the backup layout the recovery suite calls ManifestDb. The parameter only decides
    // whether a contact database is written.
    const contactstest::Backup b = contactstest::MakeBackup(2, o);
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    // The mark is the source kind ("1|" for the contact database, "0|" for the chat database)
    // followed by the database path. This is the form LookUpContact takes.
    const QString mark = AccountContactSource(b.backpath, 2, b.account.uid).mark();

    const LiveContact zhang = LookUpContact(dm, mark, QStringLiteral("wxid_zhangsan")); // signature written first
    EXPECT_TRUE(zhang.opened && zhang.found);
    EXPECT_EQ(zhang.nickname, QStringLiteral("张三"));
    EXPECT_EQ(zhang.remark, QStringLiteral("老同学张三"));
    EXPECT_EQ(zhang.alias, QStringLiteral("zs_1988"));
    EXPECT_EQ(zhang.profile.region(), QStringLiteral("中国 广东 深圳"));
    EXPECT_EQ(zhang.profile.signature, QStringLiteral("天天开心😊"));

    const LiveContact li = LookUpContact(dm, mark, QStringLiteral("wxid_lisi")); // signature last, no city
    EXPECT_EQ(li.profile.region(), QStringLiteral("中国 北京"));
    EXPECT_EQ(li.profile.signature, QStringLiteral("工作使我快乐"));

    // A name with quotes that would match every row if pasted into the query text must find
    // nothing. The database still opens, so opened is true while found is false and the fields
    // stay empty.
    const LiveContact nobody = LookUpContact(dm, mark, QStringLiteral("x' or '1'='1"));
    EXPECT_TRUE(nobody.opened);
    EXPECT_FALSE(nobody.found);
    EXPECT_TRUE(nobody.nickname.isEmpty());

    // A mark that names a file which does not exist gives opened false. This is different from the
    // found-false case above.
    EXPECT_FALSE(LookUpContact(dm, QStringLiteral("1|") + b.backpath + QStringLiteral("missing.sqlite"),
                               QStringLiteral("wxid_zhangsan"))
                     .opened);
}

INSTANTIATE_TEST_SUITE_P(Sources, LookUpSource, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "ContactDb" : "ChatDb"; });

TEST(ContactCard, TakesLiveValuesOrTheRecoveredItemsOwn)
{
    LiveContact live;
    live.opened = live.found = true;
    live.nickname = QStringLiteral("张三");
    live.remark = QStringLiteral("老同学");
    live.profile.country = QStringLiteral("中国");
    live.profile.signature = QStringLiteral("签名");
    // A uin of exactly 32 characters marks an item as recovered. The cases with 31 and 33
    // characters check both sides of that length.
    const QString key32(32, QLatin1Char('a'));
    struct Case
    {
        const char *name;
        QString liveAlias;
        QString item;
        QString nickname, alias, yid;
    };
    // Remark and region always come from the live contact, in every case. The region is "中国"
    // because only the country is set. Nickname, alias and yid follow the rules each case names: a
    // live alias shorter than three characters falls back to the user name. A recovered item's
    // Rname is URL-decoded, and a name that does not decode, such as "100%", is kept unchanged.
    const Case cases[] = {
        {"AliasOfThreeIsShown", QStringLiteral("abc"), item(QStringLiteral("wxid_z"), {}, {}, {}), QStringLiteral("张三"),
         QStringLiteral("abc"), QStringLiteral("wxid_z")},
        {"AliasOfTwoGivesTheUserName", QStringLiteral("ab"), item(QStringLiteral("wxid_z"), {}, {}, {}),
         QStringLiteral("张三"), QStringLiteral("wxid_z"), QStringLiteral("wxid_z")},
        {"RecoveredItemUsesItsOwnNames", QStringLiteral("abc"),
         item(QStringLiteral("wxid_gone"), key32, UrlEncode(QStringLiteral("王五 & co")), QStringLiteral("wangwu")),
         QStringLiteral("王五 & co"), QStringLiteral("wangwu"), QStringLiteral("wxid_gone")},
        {"Uin31IsALiveItem", QStringLiteral("abc"), item(QStringLiteral("wxid_z"), key32.left(31), QStringLiteral("x"),
                                                         QStringLiteral("w")),
         QStringLiteral("张三"), QStringLiteral("abc"), QStringLiteral("wxid_z")},
        {"Uin33IsALiveItem", QStringLiteral("abc"), item(QStringLiteral("wxid_z"), key32 + QLatin1Char('a'),
                                                         QStringLiteral("x"), QStringLiteral("w")),
         QStringLiteral("张三"), QStringLiteral("abc"), QStringLiteral("wxid_z")},
        {"UndecodableNameKeptAsSent", QStringLiteral("abc"),
         item(QStringLiteral("wxid_gone"), key32, QStringLiteral("100%"), QStringLiteral("w")), QStringLiteral("100%"),
         QStringLiteral("w"), QStringLiteral("wxid_gone")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        live.alias = c.liveAlias;
        const ContactCard card = MakeContactCard(ReadContactItem(c.item), live, QStringLiteral("img/dpic.png"));
        EXPECT_EQ(card.nickname, c.nickname);
        EXPECT_EQ(card.alias, c.alias);
        EXPECT_EQ(card.yid, c.yid);
        EXPECT_EQ(card.remark, QStringLiteral("老同学"));
        EXPECT_EQ(card.region, QStringLiteral("中国"));
    }

    // The JSON: its keys in order, texts URL-encoded except the two ids.
    ContactCard card;
    // Each text is given a quote, a backslash or a space, so the JSON escaping and the URL
    // encoding can both be seen at work.
    card.picture = QStringLiteral("file:///b/Tmp/headtmp/x y");
    card.nickname = QStringLiteral("名\"字");
    card.yid = QStringLiteral("wxid_\"q");
    card.alias = QStringLiteral("a\\b");
    const QString json = ContactCardJson(card);
    EXPECT_TRUE(json.startsWith(QStringLiteral("{\"logos\":\"file%3A%2F%2F%2Fb%2FTmp%2Fheadtmp%2Fx%20y\",\"rname\":")));
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(o.keys().size(), 7);
    EXPECT_EQ(o.value(QLatin1String("rname")).toString(), UrlEncode(card.nickname));
    // yid and alis are stored unencoded, so reading back the exact quote and backslash shows the
    // JSON escaping is right.
    EXPECT_EQ(o.value(QLatin1String("yid")).toString(), card.yid);
    EXPECT_EQ(o.value(QLatin1String("alis")).toString(), card.alias);
}

TEST(PerInfo, ShowsTheAccountARecoveredOrALiveContact)
{
    const contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    TWeChatPerson me;
    me.WName = QStringLiteral("林小满");
    me.WUin = QStringLiteral("123456789");
    me.WYid = QStringLiteral("wxid_owner01");
    me.WPhone = QStringLiteral("13800000000");
    me.WMail = QStringLiteral("owner@example.com");
    PerInfoSource source;
    source.accounts = {me};
    source.contactDbMark = AccountContactSource(b.backpath, 2, b.account.uid).mark();
    // The recovered session row gives the pop-up "消失的人" as the name and "gone_1" as the 微信号 for
    // "decon#wxid_gone".
    source.chatRecPath = makeChatRec(QStringLiteral("wxid_gone"), QStringLiteral("消失的人"), QStringLiteral("gone_1"));

    struct Case
    {
        const char *name;
        QString yid;
        QStringList edits; // name, remark, WXID, 微信号, region, signature
        // These are the captions for every kind of person except the account, including the case
        // where nothing is found.
        QStringList captions = {QStringLiteral("备注"), QStringLiteral("地区"), QStringLiteral("签名")};
    };
    // For the account, the six edits hold name, Uin, WXID, "无", phone and mail. The captions
    // change to Uin, 电话 and 邮箱.
    const QStringList account{QStringLiteral("林小满"), QStringLiteral("123456789"), QStringLiteral("wxid_owner01"),
                              QStringLiteral("无"), QStringLiteral("13800000000"), QStringLiteral("owner@example.com")};
    const QStringList accountCaptions{QStringLiteral("Uin"), QStringLiteral("电话"), QStringLiteral("邮箱")};
    const QStringList empty{{}, {}, {}, {}, {}, {}};
    // The yid prefix picks the kind of person. "_me#N" is account number N, and an index that is
    // not a number reads as 0. "decon#" means a recovered person from chatRecPath. Any other text,
    // even one containing "#", is a live user name. Out-of-range, empty and unknown input shows
    // empty edits; only the WXID, and for a live contact the 微信号, fall back to the name given.
    const Case cases[] = {
        {"Account", QStringLiteral("_me#0"), account, accountCaptions},
        {"AccountIndexNotANumberIsZero", QStringLiteral("_me#x#"), account, accountCaptions},
        {"AccountOutsideTheList", QStringLiteral("_me#3"), empty},
        {"Recovered", QStringLiteral("decon#wxid_gone"),
         {QStringLiteral("消失的人"), {}, QStringLiteral("wxid_gone"), QStringLiteral("gone_1"), {}, {}}},
        {"RecoveredWithoutRecords", QStringLiteral("decon#wxid_nobody"),
         {{}, {}, QStringLiteral("wxid_nobody"), {}, {}, {}}},
        {"Live", QStringLiteral("wxid_zhangsan"),
         {QStringLiteral("张三"), QStringLiteral("老同学张三"), QStringLiteral("wxid_zhangsan"), QStringLiteral("zs_1988"),
          QStringLiteral("中国 广东 深圳"), QStringLiteral("天天开心😊")}},
        // Two characters are enough here (the card asks for three).
        {"LiveTwoCharacterAlias", QStringLiteral("wxid_twochar"),
         {QStringLiteral("二字别名"), {}, QStringLiteral("wxid_twochar"), QStringLiteral("ab"), {}, {}}},
        {"LiveWithoutAlias", QStringLiteral("wxid_lisi"),
         {QStringLiteral("李四🌸"), {}, QStringLiteral("wxid_lisi"), QStringLiteral("wxid_lisi"),
          QStringLiteral("中国 北京"), QStringLiteral("工作使我快乐")}},
        // Another text before "#": the whole text is a user name.
        {"OtherMarkIsAUserName", QStringLiteral("abc#wxid_zhangsan"),
         {{}, {}, QStringLiteral("abc#wxid_zhangsan"), QStringLiteral("abc#wxid_zhangsan"), {}, {}}},
        {"Empty", QString(), empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PerInfoView v = ReadPerInfo(dm, source, c.yid);
        EXPECT_EQ((QStringList{v.nickname, v.remark, v.yid, v.alias, v.region, v.signature}), c.edits);
        EXPECT_EQ((QStringList{v.remarkCaption, v.regionCaption, v.signatureCaption}), c.captions);
    }

    // A recovered-message database that does not exist is not created by looking.
    source.chatRecPath = testenv::makeTempDir() + QStringLiteral("/none.enc");
    // Looking up a recovered person against a missing database gives empty fields. The next line
    // checks that the lookup did not create the file.
    EXPECT_TRUE(ReadPerInfo(dm, source, QStringLiteral("decon#wxid_gone")).nickname.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(source.chatRecPath));
}

TEST(PerInfo, ASecondOpeningBringsTheOpenPopUpForward)
{
    const contactstest::Backup b = contactstest::MakeBackup();
    ASSERT_TRUE(b.error.isEmpty());
    TDM dm;
    PerInfoSource source;
    source.contactDbMark = AccountContactSource(b.backpath, 2, b.account.uid).mark();
    QWidget owner;
    QString shown, shownAfterSecond;
    // The zero-delay timer fires inside the event loop of the first OpenPerInfoForm. That call
    // does not return until the pop-up is closed, which is why the lambda can inspect perInfoForm.
    // An ASSERT failing here only leaves the lambda.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(perInfoForm);
        shown = perInfoForm->findChild<QLineEdit *>(QStringLiteral("YIDEdit"))->text();
        // With a pop-up already open, a second call only brings it forward. The YID edit still
        // shows the first contact.
        OpenPerInfoForm(&owner, QStringLiteral("wxid_lisi"), source, &dm); // returns at once
        shownAfterSecond = perInfoForm->findChild<QLineEdit *>(QStringLiteral("YIDEdit"))->text();
        perInfoForm->close();
    });
    OpenPerInfoForm(&owner, QStringLiteral("wxid_zhangsan"), source, &dm);
    EXPECT_EQ(shown, QStringLiteral("wxid_zhangsan"));
    EXPECT_EQ(shownAfterSecond, QStringLiteral("wxid_zhangsan"));
    // The test expects perInfoForm to be null only after the pending events have been handled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(perInfoForm);
}
