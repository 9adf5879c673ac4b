#include "common/JsArg.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace {
struct LiteralCase {
    const char *name;
    QString text;
};

const LiteralCase kLiteralCases[] = {
    { "quotes", QStringLiteral("he said \"hi\" and 'bye'") },
    { "backslashes", QStringLiteral("C:\\dir\\file \\\\ end\\") },
    { "lineBreaks", QStringLiteral("one\ntwo\r\nthree\rfour\tfive") },
    { "scriptEnd", QStringLiteral("</script><script>alert(1)</script><!--") },
    { "lineSeparators", QString(QChar(0x2028)) + QStringLiteral("x") + QString(QChar(0x2029)) },
    { "controls", QString(QChar(0)) + QString(QChar(0x1F)) + QString(QChar(0x7F)) },
    { "chineseAndEmoji", QStringLiteral("微信记录 😀 ok") },
    { "loneSurrogate", QStringLiteral("a") + QString(QChar(0xD83D)) + QStringLiteral("b") },
};
}

TEST(JsString, LiteralHoldsNoRawLineEndQuoteOrTagOpener)
{
    for (const LiteralCase &c : kLiteralCases) {
        SCOPED_TRACE(c.name);
        const QString lit = JsString(c.text);
        ASSERT_GE(lit.size(), 2);
        EXPECT_TRUE(lit.startsWith(QLatin1Char('"')) && lit.endsWith(QLatin1Char('"')));
        const QString inner = lit.mid(1, lit.size() - 2);
        EXPECT_FALSE(inner.contains(QLatin1Char('<')));
        for (QChar ch : inner) {
            EXPECT_FALSE(ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch.unicode() == 0x2028 || ch.unicode() == 0x2029 || ch.unicode() < 0x20);
        }
        // Every double quote inside is escaped.
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner.at(i) == QLatin1Char('"')) {
                qsizetype slashes = 0;
                for (qsizetype j = i - 1; j >= 0 && inner.at(j) == QLatin1Char('\\'); --j)
                    ++slashes;
                EXPECT_EQ(slashes % 2, 1) << "unescaped quote at " << i;
            }
        }
    }
}

TEST(JsString, KeepsTheProgramsJsonConventionForPlainJson)
{
    // Hand-built JSON inside a double-quoted argument: every quote as \".
    EXPECT_EQ(JsCall(QStringLiteral("CreatFrdList"), QStringLiteral("{\"n\":\"%E5%BC%A0\"}")),
              QStringLiteral("CreatFrdList(\"{\\\"n\\\":\\\"%E5%BC%A0\\\"}\")"));
}

TEST(FileUrl, RoundTripsPathsWithUrlSpecialCharacters)
{
    const QString paths[] = {
        QStringLiteral("/tmp/a b/c.png"),
        QStringLiteral("/tmp/x#1/%20?.png"),
        QStringLiteral("/home/用户/头像 (1).jpg"),
    };
    for (const QString &p : paths) {
        SCOPED_TRACE(p.toStdString());
        const QString url = FileUrl(p);
        EXPECT_TRUE(url.startsWith(QStringLiteral("file:///")));
        EXPECT_FALSE(url.contains(QLatin1Char(' ')));
        EXPECT_FALSE(url.contains(QLatin1Char('#')));
        const QUrl parsed(url, QUrl::StrictMode);
        EXPECT_TRUE(parsed.isValid());
        EXPECT_EQ(parsed.toLocalFile(), p);
    }
    EXPECT_TRUE(FileUrl(QString()).isEmpty());
}
