/*
 * Tests the JavaScript and JSON literal writers, the file-URL builder and the splitter that cuts a
 * long list of objects into several script calls. JsString is checked in three ways: against
 * structural rules (no raw line ends, tag openers or unescaped quotes), against a
 * character-by-character reference writer, and against the bodies AppendJsLiteral writes into one
 * buffer. JsonString is checked against Qt's compact JSON output. JsArrayCalls is checked by
 * walking each returned call and removing its escaped objects from it in order.
 */
#include "common/JsArg.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <gtest/gtest.h>

namespace {
// One named input for the literal tests; the name goes to SCOPED_TRACE so a failure says which
// text broke.
struct LiteralCase {
    const char *name;
    QString text;
};

// Texts covering each kind of character the writer must escape: both quote kinds, backslashes,
// line ends, a script end tag, U+2028 and U+2029, control codes, non-ASCII text, and a high
// surrogate with no low half after it.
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
        // ASSERT ends the whole test here, because the mid call below assumes both enclosing
        // quotes exist.
        ASSERT_GE(lit.size(), 2);
        EXPECT_TRUE(lit.startsWith(QLatin1Char('"')) && lit.endsWith(QLatin1Char('"')));
        const QString inner = lit.mid(1, lit.size() - 2);
        // No '<' may survive inside, so a text such as "</script>" cannot end an enclosing HTML
        // script block; the reference writer below turns it into \x3C.
        EXPECT_FALSE(inner.contains(QLatin1Char('<')));
        for (QChar ch : inner) {
            // A raw line terminator, including U+2028 and U+2029, would break the literal across
            // lines, and any other code unit below 0x20 must be escaped as well.
            EXPECT_FALSE(ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch.unicode() == 0x2028 || ch.unicode() == 0x2029 || ch.unicode() < 0x20);
        }
        // Every double quote inside is escaped.
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // An odd number of backslashes before a quote means the quote itself is escaped. For
            // example, \" has one slash, so the quote is escaped; \\" has two, so the slashes
            // escape each other and the quote would end the string.
            if (inner.at(i) == QLatin1Char('"')) {
                qsizetype slashes = 0;
                for (qsizetype j = i - 1; j >= 0 && inner.at(j) == QLatin1Char('\\'); --j)
                    ++slashes;
                EXPECT_EQ(slashes % 2, 1) << "unescaped quote at " << i;
            }
        }
    }
}

// The literal written character by character, as the rule says it (the program's own
// writer copies runs of plain characters whole and must give the same text).
static QString literalOneByOne(const QString &text)
{
    // Each UTF-16 unit is handled on its own, except a valid high and low pair, which is copied
    // whole.
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // These characters have a short escape: backslash, both quote kinds, \n, \r, \t, and '<'
        // as \x3C. An empty result means none of them applies.
        const QString two = c == u'\\' ? QStringLiteral("\\\\") : c == u'"' ? QStringLiteral("\\\"")
            : c == u'\'' ? QStringLiteral("\\'") : c == u'\n' ? QStringLiteral("\\n") : c == u'\r' ? QStringLiteral("\\r")
            : c == u'\t' ? QStringLiteral("\\t") : c == u'<' ? QStringLiteral("\\x3C") : QString();
        if (!two.isEmpty())
            out += two;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode()))
            out += text.mid(i++, 2);
        else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029 || QChar::isSurrogate(c))
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral("\\U"), QStringLiteral("\\u"));
        else
            out += QChar(c);
    }
    return out + QLatin1Char('"');
}

TEST(JsString, WritesEachCharacterAsTheRuleSays)
{
    // Fixed texts: empty, plain, every short escape, separators and controls, valid pairs, and
    // stray surrogates in both orders. In the sixth text only the second high unit pairs with the
    // low one that follows it.
    QStringList texts{QString(), QStringLiteral("plain"), QStringLiteral("\\\"'\n\r\t<>&"),
                      QStringLiteral("a") + QChar(0x2028) + QChar(0x2029) + QChar(0x7F) + QChar(0x01),
                      QStringLiteral("😀🎉 emoji 中文"),
                      QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00),   // high, then a pair
                      QString(QChar(0xDE00)) + QChar(0xDE00) + QStringLiteral("x") + QChar(0xD83D)};
    // Random texts over the characters that matter, long enough for runs of each kind.
    const char16_t alphabet[] = {u'a', u'\\', u'"', u'\'', u'\n', u'<', 0x1F, 0x7F, 0x2028, 0xD83D, 0xDE00, 0x4E2D, u' '};
    // A fixed seed makes the random texts the same on every run. Each linear congruential step
    // picks a letter from the high bits (seed >> 16), and t % 40 gives lengths 0 to 39.
    quint32 seed = 7;
    for (int t = 0; t < 200; ++t) {
        QString text;
        for (int k = 0; k < t % 40; ++k) {
            seed = seed * 1103515245u + 12345u;
            text += QChar(alphabet[(seed >> 16) % (sizeof alphabet / sizeof alphabet[0])]);
        }
        texts << text;
    }
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdU16String().size());
        EXPECT_EQ(JsString(text), literalOneByOne(text));
        // JsLiteralLength must predict the escaped length without the two quotes. For example,
        // "a<" is written as "a\x3C" inside quotes (7 characters), so its length is 5.
        EXPECT_EQ(JsLiteralLength(text), JsString(text).size() - 2);
    }
    // Parts written one after another into one buffer (a long list's script) make the
    // literal of the joined text.
    for (int i = 0; i + 1 < texts.size(); ++i) {
        QString joined;
        joined += QLatin1Char('"');
        // AppendJsLiteral writes only the escaped body, so the quotes are added by hand. The comma
        // between the two pieces keeps a high surrogate at the end of one text from pairing with a
        // low one at the start of the next.
        AppendJsLiteral(joined, texts.at(i));
        joined += QLatin1Char(',');
        AppendJsLiteral(joined, texts.at(i + 1));
        joined += QLatin1Char('"');
        EXPECT_EQ(joined, JsString(texts.at(i) + QLatin1Char(',') + texts.at(i + 1)));
    }
}

TEST(JsString, KeepsTheProgramsJsonConventionForPlainJson)
{
    // Hand-built JSON inside a double-quoted argument: every quote as \".
    EXPECT_EQ(JsCall(QStringLiteral("CreatFrdList"), QStringLiteral("{\"n\":\"%E5%BC%A0\"}")),
              QStringLiteral("CreatFrdList(\"{\\\"n\\\":\\\"%E5%BC%A0\\\"}\")"));
}

TEST(JsonString, WritesWhatTheJsonWriterWrites)
{
    // Empty, ASCII, non-ASCII, quotes, backslash, line break and tab, control codes up to 0x9F, an
    // emoji pair, and a lone high surrogate.
    const QString cases[] = {QString(), QStringLiteral("wxid_plain 123"), QStringLiteral("同事-爱丽丝"),
                             QStringLiteral("say \"hi\""), QStringLiteral("back\\slash"), QStringLiteral("line\nbreak\ttab"),
                             QString(QChar(0x01)) + QChar(0x7F) + QChar(0x9F), QStringLiteral("emoji 😀 and 名字"),
                             QString(QChar(0xD83D)) + QStringLiteral("lone")};
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        // Qt's compact writer gives ["..."]. Dropping the first and last byte leaves the quoted
        // string, quotes included, which JsonString must equal.
        const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        EXPECT_EQ(JsonString(text), QString::fromUtf8(a.mid(1, a.size() - 2)));
    }
}

TEST(FileUrl, RoundTripsPathsWithUrlSpecialCharacters)
{
    // A space, '#', a literal %20 and '?', and non-ASCII names; each must be percent-encoded to
    // survive the round trip.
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
        // StrictMode rejects raw characters that need encoding, so a valid parse shows FileUrl
        // encoded them. toLocalFile must then give back the exact path, so the %20 in the name
        // comes back as a literal %20, not a space.
        const QUrl parsed(url, QUrl::StrictMode);
        EXPECT_TRUE(parsed.isValid());
        EXPECT_EQ(parsed.toLocalFile(), p);
    }
    EXPECT_TRUE(FileUrl(QString()).isEmpty());
}

// A long list leaves in calls of at most the given size (one object may stand alone in a
// larger one), every object once, in order, as the literal writes it.
TEST(JsArrayCalls, SplitsALongListIntoCallsOfBoundedSizeKeepingEveryObjectInOrder)
{
    // Every call has this shape: the name, an opening quote and bracket, the objects joined by
    // commas, then the closing bracket and quote and the extra argument 1.
    const QLatin1String head("f(\"["), tail("]\",1)");
    // The escaped body of one object as JsString writes it, without its quotes.
    const auto inner = [](const QString &text) { return JsString(text).mid(1).chopped(1); };
    struct Case {
        const char *name;
        QStringList objects;
        qsizetype maxChars;
    };
    QStringList texts;
    for (const LiteralCase &c : kLiteralCases)
        texts << QStringLiteral("{\"t\":\"") + c.text + QStringLiteral("\"}");
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many << QStringLiteral("{\"n\":%1}").arg(i);
    // The cases are no objects, one small object, and escape-heavy objects under a 60-character
    // limit so that escapes decide the split. They also cover an object longer than the limit, 500
    // small objects split at 256, and the same 500 in one call under 2^20.
    const Case cases[] = {
        {"none", {}, 100},
        {"oneFits", {texts.first()}, 100},
        {"escapesCounted", texts, 60},
        {"objectLargerThanACall", {QString(300, QLatin1Char('x')), QStringLiteral("{}")}, 100},
        {"manySmall", many, 256},
        {"allInOne", many, 1 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList calls = JsArrayCalls(QLatin1String("f"), c.objects, QLatin1String("1"), c.maxChars);
        ASSERT_FALSE(calls.isEmpty());
        qsizetype next = 0;   // the next object expected
        qsizetype previous = -1;   // size of the call before
        for (const QString &call : calls) {
            // A call is full: the first object of the next one would not have fitted in it.
            if (previous >= 0 && next < c.objects.size()) {
                // The call was full if the previous call, plus a comma, plus the next object's
                // escaped body would pass maxChars. For example, 250 + 1 + 10 = 261 > 256.
                EXPECT_GT(previous + 1 + inner(c.objects.at(next)).size(), c.maxChars);
            }
            previous = call.size();
            ASSERT_TRUE(call.startsWith(head) && call.endsWith(tail)) << call.toStdString();
            // The body between head and tail, from which each expected object is removed in turn.
            QString rest = call.mid(head.size(), call.size() - head.size() - tail.size());
            const qsizetype first = next;
            while (next < c.objects.size()) {
                // Every object after the first in a call is preceded by a comma. The loop stops at
                // the first piece that does not match, leaving what remains for the emptiness
                // check.
                const QString piece = (next > first ? QStringLiteral(",") : QString()) + inner(c.objects.at(next));
                if (!rest.startsWith(piece))
                    break;
                rest.remove(0, piece.size());
                ++next;
            }
            EXPECT_TRUE(rest.isEmpty()) << "left over: " << rest.toStdString();
            // A call may pass maxChars only when it holds a single object, as in the 300-character
            // case.
            EXPECT_TRUE(call.size() <= c.maxChars || next - first == 1) << call.size();
            // Every call carries at least one object, except the single call made for an empty
            // list.
            EXPECT_TRUE(next > first || c.objects.isEmpty());
        }
        EXPECT_EQ(next, c.objects.size());
        if (c.objects.isEmpty()) {
            // An empty list still yields exactly one call, with an empty array.
            EXPECT_EQ(calls, QStringList{QStringLiteral("f(\"[]\",1)")});
        }
    }
}
