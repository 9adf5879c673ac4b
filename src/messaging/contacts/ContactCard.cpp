/*
 * Builds the card for one contact of the list page. LookUpContact opens the account's contact
 * source on a connection of its own and reads one row. ReadContactItem splits the page's tagged
 * item text, and MakeContactCard merges the two, with a recovered item's own values winning.
 * ContactCardJson turns the card into the page's JSON. The two helpers differ only in the text
 * call: GetTagText reads tags inside a stored resource string, GetMidText reads the page's item
 * fields.
 */
#include "messaging/contacts/ContactCard.h"

#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "messaging/accounts/Accounts.h"

namespace {

QString tag(const QString &text, const char *name)
{
    const QString n = QLatin1String(name);
    return GetTagText(text, QLatin1Char('<') + n + QLatin1Char('>'), QStringLiteral("</") + n + QLatin1Char('>'));
}

QString mid(const QString &text, const char *name)
{
    const QString n = QLatin1String(name);
    return GetMidText(text, QLatin1Char('<') + n + QLatin1Char('>'), QStringLiteral("</") + n + QLatin1Char('>'));
}

} // namespace

LiveContact LookUpContact(TDM &dm, const QString &contactDbMark, const QString &userName)
{
    LiveContact c;
    // The mark is the text before the first '|' and the path is everything after it, so "1|/a/b|c"
    // gives mark "1" and path "/a/b|c"; with no '|' the path is empty and nothing is opened.
    const QString mark = contactDbMark.section(QLatin1Char('|'), 0, 0).trimmed();
    const QString path = contactDbMark.section(QLatin1Char('|'), 1).trimmed();
    if (path.isEmpty())
        return c;
    DbConnection conn(QStringLiteral("UniPerInfo"), DbConnection::Access::Evidence);
    if (!dm.DBConnect(conn, path))
        return c;
    // Set before the query, so a caller can tell a source that would not open from a contact that
    // has no row.
    c.opened = true;
    const bool contactDb = mark == QLatin1String("1");
    DataSet ds;
    const bool ok = contactDb
        ? dm.GetDs(conn,
                   QStringLiteral("select dbContactRemark,dbContactHeadImage,dbContactProfile,dbContactBrand,type "
                                  "from friend where username=?"),
                   {userName}, ds)
        : dm.GetDs(conn,
                   QStringLiteral("select nickname,sex,ConRemark,ConStrRes2,type from Friend left join Friend_Ext "
                                  "on Friend.UsrName=Friend_Ext.UsrName where Friend.UsrName=?"),
                   {userName}, ds);
    // The row is read from ds after this, so the connection is released before any field is
    // decoded.
    conn.close();
    if (!ok || ds.isEmpty())
        return c;
    // Only row 0 is read; found is set before its fields are taken, even if they turn out empty.
    c.found = true;
    if (contactDb) {
        const ContactRemark r = ReadContactRemark(ds.bytes(0, QStringLiteral("dbContactRemark")));
        c.nickname = r.nickname;
        c.remark = r.remark;
        c.alias = r.alias;
        c.profile = ReadContactProfile(ds.bytes(0, QStringLiteral("dbContactProfile")));
    } else {
        const QString res = ds.text(0, QStringLiteral("ConStrRes2"));
        c.nickname = ds.text(0, QStringLiteral("nickname"));
        c.remark = ds.text(0, QStringLiteral("ConRemark"));
        // In the old source, alias, country, province, city and signature all come from tags
        // inside the ConStrRes2 text rather than from columns of their own.
        c.alias = tag(res, "alias");
        c.profile.country = tag(res, "country");
        c.profile.province = tag(res, "province");
        c.profile.city = tag(res, "city");
        c.profile.signature = tag(res, "sign");
    }
    return c;
}

ContactItem ReadContactItem(const QString &item)
{
    return {mid(item, "Yid"), mid(item, "uin"), mid(item, "Rname"), mid(item, "Wid")};
}

QString ContactCardJson(const ContactCard &card)
{
    return QStringLiteral("{\"logos\":") + JsonString(UrlEncode(card.picture))
        + QStringLiteral(",\"rname\":") + JsonString(UrlEncode(PageText(card.nickname)))
        + QStringLiteral(",\"remark\":") + JsonString(UrlEncode(PageText(card.remark)))
        + QStringLiteral(",\"yid\":") + JsonString(card.yid)
        + QStringLiteral(",\"alis\":") + JsonString(card.alias)
        + QStringLiteral(",\"dq\":") + JsonString(UrlEncode(PageText(card.region)))
        + QStringLiteral(",\"sign\":") + JsonString(UrlEncode(PageText(card.signature))) + QLatin1Char('}');
}

ContactCard MakeContactCard(const ContactItem &item, const LiveContact &live, const QString &picture)
{
    ContactCard card;
    card.picture = picture;
    card.yid = item.yid;
    card.nickname = live.nickname;
    card.remark = live.remark;
    // An alias of two characters or fewer, empty included, shows the user name: alias "x1" gives
    // item.yid, while "abc" is kept.
    card.alias = live.alias.size() <= 2 ? item.yid : live.alias;
    card.region = live.profile.region();
    card.signature = live.profile.signature;
    // A recovered item replaces nickname, alias and yid whatever the lookup found, while region,
    // signature and remark stay those of the live contact; when UrlDecode reports failure the raw
    // rname is shown.
    if (item.recovered()) {
        bool ok = false;
        const QString decoded = UrlDecode(item.rname, &ok);
        card.nickname = ok ? decoded : item.rname;
        card.alias = item.wid;
        card.yid = item.yid;
    }
    return card;
}
