#pragma once
// What the contacts window's card and the details pop-up show of one contact: the live
// contact looked up in the account's contact source, the item texts of the list page, and
// the card's JSON. No widget.
//
// Threads: any; each lookup opens its own read-only connection and closes it again.

#include "data/ContactBlob.h"

#include <QString>

class TDM;

// A contact as the account's contact source holds it ("1|" WCDB_Contact.sqlite with its
// blobs, any other mark: MM.sqlite with Friend and Friend_Ext).
struct LiveContact
{
    bool opened = false;   // the source could be opened (else every value is empty)
    bool found = false;    // the contact has a row
    QString nickname;
    QString remark;
    QString alias;
    ContactProfile profile; // region and signature (sex unused)
};

// Looks up userName in the source named by contactDbMark ("1|path" or "0|path"; both parts
// are read trimmed). The user name is bound, never part of the statement's text.
LiveContact LookUpContact(TDM &dm, const QString &contactDbMark, const QString &userName);

// The tagged fields of a list-page item ("<Yid>...</Yid><uin>...</uin><Rname>...</Rname>
// <Wid>...</Wid>"), each the text between the first opening tag and the next closing tag,
// "" when missing.
struct ContactItem
{
    QString yid;    // the user name
    QString uin;    // 32 characters for a contact that came from the recovery
    QString rname;  // display name as the page sent it (URL-encoded)
    QString wid;    // the id shown as 微信号
    bool recovered() const { return uin.size() == 32; }
};
ContactItem ReadContactItem(const QString &item);

// The contact card.
//
// Card JSON (argument of the card page's ShowTxlCon), string values, keys in order:
//   logos   UrlEncode(picture address: a file URL, or "img/dpic.png")
//   rname   UrlEncode(nickname)
//   remark  UrlEncode(remark)
//   yid     user name
//   alis    the id shown as 微信号
//   dq      UrlEncode(region: country province city)
//   sign    UrlEncode(signature)
struct ContactCard
{
    QString picture;
    QString nickname;
    QString remark;
    QString yid;
    QString alias;
    QString region;
    QString signature;
};
QString ContactCardJson(const ContactCard &card);

// The card of an item of the list page: a live contact from the account's contact source
// (an alias of two characters or fewer shows the user name), or, for a contact that came
// from the recovery, the nickname, alias and id of the item itself (the display name
// decoded from the page's URL encoding). `picture` is the picture address.
ContactCard MakeContactCard(const ContactItem &item, const LiveContact &live, const QString &picture);
