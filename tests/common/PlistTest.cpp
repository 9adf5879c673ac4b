/*
 * Tests PlistToXml, which reads a property-list file in binary or XML form and either returns its
 * XML text or saves it to a path. The sample dictionary is built and serialised with libplist,
 * then written to temporary files. The checks cover the XML text, the error strings for unreadable
 * input, the saved file's encoding and line ends, a short save path and a failed save.
 */
#include "common/Plist.h"
#include "support/TestEnv.h"


#include <gtest/gtest.h>
#include <plist/plist.h>

using testenv::readFile;
using testenv::writeTempFile;

namespace {

// A small account-settings-like dictionary with a non-ASCII value.
plist_t sampleDict()
{
    // A boolean, a non-ASCII string and an unsigned integer, so each kind of value is checked as
    // it converts to its XML element.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "IsEncrypted", plist_new_bool(1));
    plist_dict_set_item(dict, "NickName", plist_new_string("张三"));
    plist_dict_set_item(dict, "Count", plist_new_uint(42));
    return dict;
}

QByteArray serialised(bool binary)
{
    plist_t dict = sampleDict();
    char *out = nullptr;
    uint32_t len = 0;
    // The libplist output buffer must be freed with the free function that matches the chosen
    // format.
    binary ? plist_to_bin(dict, &out, &len) : plist_to_xml(dict, &out, &len);
    QByteArray data(out, static_cast<qsizetype>(len));
    binary ? plist_to_bin_free(out) : plist_to_xml_free(out);
    plist_free(dict);
    return data;
}

} // namespace

TEST(PlistToXml, TurnsBinaryAndXmlListsIntoXmlText)
{
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const QString file = writeTempFile(binary ? "Manifest.plist" : "Info.plist", serialised(binary));
        // An empty save path makes the call return the XML text itself.
        const QString xml = PlistToXml(file, QString(), true);
        EXPECT_TRUE(xml.startsWith(QStringLiteral("<?xml"))) << xml.toStdString();
        // Each value must come out as its XML element: <true/>, <string> with the non-ASCII text
        // intact, and <integer>.
        EXPECT_TRUE(xml.contains(QStringLiteral("<key>IsEncrypted</key>\n\t<true/>")));
        EXPECT_TRUE(xml.contains(QStringLiteral("<string>张三</string>")));
        EXPECT_TRUE(xml.contains(QStringLiteral("<integer>42</integer>")));
    }
}

TEST(PlistToXml, ReportsFilesItCannotReadOrParse)
{
    const QByteArray bin = serialised(true);
    struct Case {
        const char *name;
        QString file;
        QString result;
    } cases[] = {
        {"missing", QStringLiteral("/nonexistent/x.plist"), QStringLiteral("error:rFileOpen -1")},
        {"empty", writeTempFile("empty.plist", QByteArray()), QStringLiteral("error:Not a property list")},
        {"text", writeTempFile("text.plist", "hello, not a list"), QStringLiteral("error:Not a property list")},
        {"binary cut short", writeTempFile("cut.plist", bin.left(bin.size() - 20)), QStringLiteral("error:Not a property list")},
        {"broken xml", writeTempFile("bad.plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
         QStringLiteral("error:Not a property list")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlistToXml(c.file, QString(), true), c.result);
    }
}

TEST(PlistToXml, SavesCrLfLinesWithByteOrderMarkWhenUtf8)
{
    const QString file = writeTempFile("Manifest.plist", serialised(true));
    const QString out = testenv::makeTempDir() + QStringLiteral("/out.xml");
    // A successful save returns wok instead of the text.
    ASSERT_EQ(PlistToXml(file, out, true), QStringLiteral("wok"));
    const QByteArray saved = readFile(out);
    // The UTF-8 output starts with the EF BB BF byte-order mark.
    ASSERT_TRUE(saved.startsWith("\xEF\xBB\xBF<?xml"));
    EXPECT_TRUE(saved.endsWith("</plist>\r\n"));
    // Every line end is CR LF, because the count of \n equals the count of \r\n.
    EXPECT_EQ(saved.count("\n"), saved.count("\r\n"));
    EXPECT_TRUE(saved.contains(QStringLiteral("张三").toUtf8()));

    // Without utf8 the text is code page 936 and has no byte-order mark.
    const QString ansi = testenv::makeTempDir() + QStringLiteral("/ansi.xml");
    ASSERT_EQ(PlistToXml(file, ansi, false), QStringLiteral("wok"));
    EXPECT_TRUE(readFile(ansi).startsWith("<?xml"));
}

TEST(PlistToXml, ShortSavePathReturnsTextAndFailedSaveIsAnError)
{
    const QString file = writeTempFile("Manifest.plist", serialised(true));
    // A save path as short as "a:/" is not used for saving, and the XML text is returned as with
    // an empty path.
    EXPECT_TRUE(PlistToXml(file, QStringLiteral("a:/"), true).startsWith(QStringLiteral("<?xml")));
    const QString result = PlistToXml(file, QStringLiteral("/nonexistent/dir/out.xml"), true);
    EXPECT_TRUE(result.startsWith(QStringLiteral("error:"))) << result.toStdString();
    // The error carries a message after its prefix, not just the prefix alone.
    EXPECT_NE(result, QStringLiteral("error:"));
}
