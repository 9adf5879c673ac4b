#pragma once
// The contact blobs of the messaging app's newer contact database ("WCDB_Contact.sqlite",
// table friend: dbContactRemark, dbContactProfile, dbContactHeadImage). The one reader of
// them for the whole program: the database module's name lookup, the chat window's
// friend list, both recoveries, the contacts window's list and card, the details pop-up.
//
// A blob is a protobuf-style message: each field is a varint key (field number << 3 |
// wire type) followed, for wire type 2, by a varint length and that many bytes; wire
// type 0 holds a varint value, 1 eight bytes, 5 four bytes. Fields are found by their
// number, so a value of 128 bytes or more (a length of two bytes), a missing field or
// fields in another order never shift the others.
//
// Corrupt input is data, not an error: reading stops at the first key that cannot be read
// (unknown wire type, field number 0, a varint or fixed value cut off by the end) and keeps
// what was read before it; a length that runs past the end takes the bytes that are there.
//
// Re-entrant; no state; no file access.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ContactBlob
{
public:
    explicit ContactBlob(const QByteArray &blob);

    // The bytes of the first length-delimited field with this number, as UTF-8 text;
    // "" when there is none.
    QString text(int number) const;
    // The value of the first varint field with this number; none when there is none.
    std::optional<quint64> varint(int number) const;
    // Number of fields read.
    int fieldCount() const { return int(m_fields.size()); }

private:
    struct Field
    {
        int number = 0;
        int wireType = 0;
        quint64 value = 0;   // wire type 0
        QByteArray bytes;    // wire type 2
    };
    const Field *find(int number, int wireType) const;

    QList<Field> m_fields;
};

// dbContactRemark: field 1 the nickname, 2 the remark, 3 the alias (the id shown as 微信号).
struct ContactRemark
{
    QString nickname;
    QString remark;
    QString alias;
};
ContactRemark ReadContactRemark(const QByteArray &blob);

// dbContactProfile: field 1 the sex (a varint), 2 country, 3 province, 4 city,
// 5 signature (written first or last by the app; the position does not matter here).
struct ContactProfile
{
    QString sex;   // the varint in decimal ("0", "1", "2"); "" when the field is missing
    QString country;
    QString province;
    QString city;
    QString signature;

    // country, province and city joined by " ", trimmed (the card's region line).
    QString region() const;
};
ContactProfile ReadContactProfile(const QByteArray &blob);

// dbContactHeadImage: the small picture's address, "http" + the bytes between the first
// "http" and the next "/132" + "/132"; "" when the blob holds no such address.
QString ReadContactHeadImage(const QByteArray &blob);
