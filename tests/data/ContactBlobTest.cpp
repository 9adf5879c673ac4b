// The contact-blob reader: fields found by number with varint lengths, whatever their
// order, length or presence; cut and malformed blobs keep what could be read.

#include "data/ContactBlob.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using fixtures::BlobField;
using fixtures::ContactBlob;

namespace {

QByteArray utf8Of(int bytes, char c = 'x') { return QByteArray(bytes, c); }

struct RemarkCase
{
    const char *name;
    QByteArray blob;
    QString nickname, remark, alias;
};

} // namespace

TEST(ContactBlob, ReadsRemarkFieldsByNumber)
{
    const QByteArray n127 = utf8Of(127), n128 = utf8Of(128), n300 = utf8Of(300, 'y');
    const QString chinese = QStringLiteral("张三🙂");
    const RemarkCase cases[] = {
        {"AllThree", fixtures::RemarkBlob(chinese, QStringLiteral("老同学"), QStringLiteral("zs_88")), chinese,
         QStringLiteral("老同学"), QStringLiteral("zs_88")},
        {"RemarkMissingDoesNotShiftAlias", ContactBlob({{0x0A, "nick"}, {0x1A, "alias"}}), "nick", "", "alias"},
        {"NicknameMissing", ContactBlob({{0x12, "remark"}, {0x1A, "alias"}}), "", "remark", "alias"},
        {"Reordered", ContactBlob({{0x1A, "alias"}, {0x0A, "nick"}, {0x12, "remark"}}), "nick", "remark", "alias"},
        {"Length127OneByte", ContactBlob({{0x0A, n127}, {0x12, "r"}, {0x1A, "a"}}), QString::fromLatin1(n127), "r", "a"},
        {"Length128TwoBytes", ContactBlob({{0x0A, n128}, {0x12, "r"}, {0x1A, "a"}}), QString::fromLatin1(n128), "r", "a"},
        {"Length300TwoBytes", ContactBlob({{0x0A, "n"}, {0x12, n300}, {0x1A, "a"}}), "n", QString::fromLatin1(n300), "a"},
        {"UnknownFieldsSkipped",
         QByteArray("\x08\x96\x01", 3) + ContactBlob({{0x0A, "nick"}}) + QByteArray("\x25\x01\x02\x03\x04", 5)
             + QByteArray("\x29", 1) + QByteArray(8, '\x7F') + ContactBlob({{0x1A, "alias"}}),
         "nick", "", "alias"},
        {"FirstOfRepeatedField", ContactBlob({{0x0A, "first"}, {0x0A, "second"}}), "first", "", ""},
        {"Empty", QByteArray(), "", "", ""},
        {"EmptyValues", fixtures::RemarkBlob({}, {}, {}), "", "", ""},
        {"CutInsideSecondValueKeepsWhatIsThere", ContactBlob({{0x0A, "Cut"}, {0x12, "abcdef"}}).left(8), "Cut", "a", ""},
        {"CutInsideLengthVarint", ContactBlob({{0x0A, "nick"}}) + QByteArray("\x12\x80", 2), "nick", "", ""},
        {"CutAfterKey", ContactBlob({{0x0A, "nick"}}) + QByteArray("\x12", 1), "nick", "", ""},
        {"GroupWireTypeStops", ContactBlob({{0x0A, "nick"}}) + QByteArray("\x13", 1) + ContactBlob({{0x1A, "a"}}),
         "nick", "", ""},
        {"FieldNumberZeroStops", QByteArray("\x02\x01x", 3) + ContactBlob({{0x0A, "nick"}}), "", "", ""},
        {"OverlongVarintStops", QByteArray(11, '\xFF') + ContactBlob({{0x0A, "nick"}}), "", "", ""},
        {"Fixed32CutStops", ContactBlob({{0x0A, "nick"}}) + QByteArray("\x1D\x01\x02", 3), "nick", "", ""},
        {"HugeLengthTakesTheRest", QByteArray("\x0A\xFF\xFF\xFF\xFF\x0Frest", 10), "rest", "", ""},
    };
    for (const RemarkCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ContactRemark r = ReadContactRemark(c.blob);
        EXPECT_EQ(r.nickname, c.nickname);
        EXPECT_EQ(r.remark, c.remark);
        EXPECT_EQ(r.alias, c.alias);
    }
}

TEST(ContactBlob, ReadsProfileWithTheSignatureFirstOrLast)
{
    struct Case
    {
        const char *name;
        QByteArray blob;
        ContactProfile expected;
    };
    fixtures::ContactProfileFields last{1, QStringLiteral("中国"), QStringLiteral("广东"), QStringLiteral("深圳"),
                                        QStringLiteral("签名✨"), false};
    fixtures::ContactProfileFields first = last;
    first.signatureFirst = true;
    fixtures::ContactProfileFields longSign = last;
    longSign.signature = QString(200, QChar(0x957F)); // 600 bytes
    longSign.signatureFirst = true;
    const ContactProfile full{QStringLiteral("1"), QStringLiteral("中国"), QStringLiteral("广东"),
                              QStringLiteral("深圳"), QStringLiteral("签名✨")};
    ContactProfile longFull = full;
    longFull.signature = longSign.signature;
    const Case cases[] = {
        {"SignatureLast", fixtures::ProfileBlob(last), full},
        {"SignatureFirst", fixtures::ProfileBlob(first), full},
        {"LongSignatureFirst", fixtures::ProfileBlob(longSign), longFull},
        {"SexOnly", fixtures::ProfileBlob(2), {QStringLiteral("2"), {}, {}, {}, {}}},
        {"NoSexField", ContactBlob({{0x12, "CN"}}), {QString(), QStringLiteral("CN"), {}, {}, {}}},
        {"Empty", QByteArray(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ContactProfile p = ReadContactProfile(c.blob);
        EXPECT_EQ(p.sex, c.expected.sex);
        EXPECT_EQ(p.country, c.expected.country);
        EXPECT_EQ(p.province, c.expected.province);
        EXPECT_EQ(p.city, c.expected.city);
        EXPECT_EQ(p.signature, c.expected.signature);
    }
    EXPECT_EQ(full.region(), QStringLiteral("中国 广东 深圳"));
    EXPECT_EQ((ContactProfile{{}, {}, {}, QStringLiteral("深圳"), {}}).region(), QStringLiteral("深圳"));
}

TEST(ContactBlob, FindsTheSmallPictureAddress)
{
    struct Case
    {
        const char *name;
        QByteArray blob;
        QString expected;
    };
    const Case cases[] = {
        {"SmallAndLarge",
         fixtures::HeadImageBlob(QStringLiteral("http://wx.qlogo.cn/a/132"), QStringLiteral("http://wx.qlogo.cn/a/0")),
         QStringLiteral("http://wx.qlogo.cn/a/132")},
        {"Https", fixtures::HeadImageBlob(QStringLiteral("https://wx.qlogo.cn/b/132")),
         QStringLiteral("https://wx.qlogo.cn/b/132")},
        {"LargeOnly", fixtures::HeadImageBlob({}, QStringLiteral("http://wx.qlogo.cn/a/0")), QString()},
        {"NoAddress", QByteArray("nothing"), QString()},
        {"Empty", QByteArray(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadContactHeadImage(c.blob), c.expected);
    }
}

// A blob handed over as a view into a larger buffer (as a database column may be): the
// bytes before and after it decode as fields of their own, so a reader that steps outside
// the blob shows up in what it returns, not only under AddressSanitizer.
TEST(ContactBlob, NeverReadsOutsideTheBlobItWasGiven)
{
    struct Case
    {
        const char *name;
        QByteArray blob;
        int fields;                      // fields read from the blob alone
        QString text1, text2;            // fields 1 and 2 as text
        std::optional<quint64> varint1;  // field 1 as a varint
    };
    // A length varint of 2^64 - 22: a reader that takes it as a signed size steps back by
    // 22 bytes, from the end of this blob (15 bytes) to the bytes in front of it.
    const QByteArray lengthStepsBack("\x12\xEA\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11);
    const Case cases[] = {
        {"KeyVarintCutAtTheEnd", ContactBlob({{0x0A, "ok"}}) + QByteArray("\x8A", 1), 1, "ok", "", std::nullopt},
        {"ValueVarintCutAtTheEnd", ContactBlob({{0x12, "ok"}}) + QByteArray("\x08\x80", 2), 1, "", "ok",
         std::nullopt},
        {"LengthVarintCutAtTheEnd", ContactBlob({{0x0A, "ok"}}) + QByteArray("\x12\xFF", 2), 1, "ok", "",
         std::nullopt},
        {"LengthOnePastTheEnd", ContactBlob({{0x0A, "ok"}}) + QByteArray("\x12\x04" "abc", 5), 2, "ok", "abc",
         std::nullopt},
        {"LengthFarPastTheEnd", QByteArray("\x12\xFF\xFF\x03" "ab", 6), 1, "", "ab", std::nullopt},
        {"LengthThatIsNegativeAsASignedSize", ContactBlob({{0x0A, "ok"}}) + lengthStepsBack, 2, "ok", "",
         std::nullopt},
        {"Fixed64CutAtTheEnd", ContactBlob({{0x0A, "ok"}}) + QByteArray("\x11\x01\x02\x03", 4), 1, "ok", "",
         std::nullopt},
    };
    // In front: field 1 as text "LEAK", then a key that stops any reader (field number 0).
    // Behind: a byte that ends a varint cut short, then field 1 as text "LEAK" twice.
    const QByteArray before = QByteArray("\x0A\x04" "LEAK" "\x07", 7);
    const QByteArray after = QByteArray("\x05\x0A\x04" "LEAK" "\x0A\x04" "LEAK", 13);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray buffer = before + c.blob + after;
        const QByteArray view = QByteArray::fromRawData(buffer.constData() + before.size(), c.blob.size());
        const class ContactBlob blob(view);
        EXPECT_EQ(blob.fieldCount(), c.fields);
        EXPECT_EQ(blob.text(1), c.text1);
        EXPECT_EQ(blob.text(2), c.text2);
        EXPECT_EQ(blob.varint(1), c.varint1);
        // The same blob in a buffer of its own reads the same.
        const class ContactBlob own(QByteArray(c.blob.constData(), c.blob.size()));
        EXPECT_EQ(own.fieldCount(), c.fields);
    }
}
