/*
 * Checks the text helpers one rule at a time: code page 936 conversion (called ANSI here) and the
 * byte cuts that rest on it, hex, decimal and varint readers, and MD5 digests. It also covers
 * removing tags, quotes and control characters, HTML and URL escaping, picking text between
 * markers, version comparison, walking a hex-written note record to its text, case-insensitive
 * sorting and byte-size labels. Most tests are tables run under SCOPED_TRACE, so a failure names
 * its case.
 */
#include "common/TextUtils.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {
// Source literals are UTF-8; u turns them into QString so the expectations stay readable.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }
}

// ---- ANSI --------------------------------------------------------------------------------

TEST(Ansi, ConvertsToCodePage936AndBack)
{
    // 中 is the two bytes D6 D0 in the code page, while ASCII passes through as one byte each.
    EXPECT_EQ(ToAnsi(u("a中")), QByteArray("a\xD6\xD0"));
    EXPECT_EQ(FromAnsi(QByteArray("a\xD6\xD0")), u("a中"));
    EXPECT_EQ(ToAnsi(u("€")), QByteArray("\x80")); // the code page's single-byte euro sign
}

TEST(Ansi, CharactersTheCodePageCannotHoldBecomeQuestionMarks)
{
    EXPECT_EQ(ToAnsi(u("a😀b")), QByteArray("a??b")); // one per UTF-16 code unit
    // ThroughAnsi is ToAnsi followed by FromAnsi, so characters the code page lacks come back as
    // '?'.
    EXPECT_EQ(ThroughAnsi(u("x😀中")), u("x??中"));
    EXPECT_EQ(ToAnsi(QString(QChar(0xD800))), QByteArray("?")); // a lone surrogate
}

TEST(Ansi, InvalidBytesDecodeToReplacementCharacters)
{
    // 0xFF is not a valid byte of the code page and becomes U+FFFD, and decoding carries on with
    // b.
    EXPECT_EQ(FromAnsi(QByteArray("a\xFF" "b")), QString(u("a")) + QChar(0xFFFD) + u("b"));
    EXPECT_EQ(FromAnsi(QByteArray("a\xD6")), QString(u("a")) + QChar(0xFFFD)); // cut-off double byte
}

TEST(CutStr, NeverSplitsADoubleByteCharacter)
{
    struct Case { const char *name; const char *text; int n; const char *want; };
    // n is a limit in code-page bytes, and a cut appends "...". With n = 5 the fifth byte is the
    // lead byte D6, so only abcd is kept; with n = 6 both bytes of 中 fit. Thirty two-byte
    // characters keep 12 at 24 bytes.
    const Case cases[] = {
        // ten bytes: a b c d [中 = D6 D0] e f g h
        {"cut at lead byte keeps n-1", "abcd中efgh", 5, "abcd..."},
        {"cut after trail byte keeps n", "abcd中efgh", 6, "abcd中..."},
        {"cut before the character", "abcd中efgh", 4, "abcd..."},
        {"exact length is not cut", "abcd中efgh", 10, "abcd中efgh"},
        {"longer limit is not cut", "abcd中efgh", 50, "abcd中efgh"},
        // the trail byte D0 lies in the lead-byte range: only the walk tells them apart
        {"trail byte that looks like a lead byte", "中中", 2, "中..."},
        {"third byte is a lead byte", "中中", 3, "中..."},
        {"thirty characters at 24 bytes", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", 24,
         "一二三四五六七八九十一二..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutStr(u(c.text), c.n), u(c.want));
    }
}

TEST(CutStr, SafeCutLengthOfAnsiBytes)
{
    const QByteArray ten("abcd\xD6\xD0" "efgh");
    // The fifth byte is the lead of a pair, so the safe length falls back to 4.
    EXPECT_EQ(AnsiSafeCutLength(ten, 5), 4);
    EXPECT_EQ(AnsiSafeCutLength(ten, 6), 6);
    EXPECT_EQ(AnsiSafeCutLength(ten, 0), 0);
    // A limit past the end is clamped to the 10 bytes there are.
    EXPECT_EQ(AnsiSafeCutLength(ten, 99), 10);
}

// ---- Hex text and integers ---------------------------------------------------------------

TEST(HexText, ConversionsBetweenHexBinaryAndIntegers)
{
    EXPECT_EQ(BinToInt(u("101")), 5);
    EXPECT_EQ(BinToInt(u("")), 0);
    // Each hex digit becomes four binary digits, zero-filled on the left.
    EXPECT_EQ(HexToBin(u("A1")), u("10100001"));
    EXPECT_EQ(HexToBin(u("fG")), u("11110000")); // a non-hex character gives 0000

    struct Case { const char *hex; int value; const char *dec; };
    // HexToInt reads up to 32 bits as a signed int, so FFFFFFFF is -1. A ninth digit, any non-hex
    // character or empty text gives 0, and HexToDecStr gives empty text for them.
    const Case cases[] = {
        {"FF", 255, "255"}, {"ff", 255, "255"}, {"0010", 16, "16"},
        {"7FFFFFFF", 2147483647, "2147483647"}, {"FFFFFFFF", -1, "-1"}, // 32-bit signed
        {"XYZ", 0, ""}, {"", 0, ""}, {"100000000", 0, ""}, {"1 2", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(HexToInt(u(c.hex)), c.value);
        EXPECT_EQ(HexToDecStr(u(c.hex)), u(c.dec));
    }
}

TEST(DecimalText, StrToIntDefReadsTrimmedDecimalsAndFallsBackOtherwise)
{
    struct Case { const char *text; int value; };
    // Blanks around the number, a sign and leading zeros are accepted. 2147483648 overflows int
    // and, like a hex prefix, an inner blank, a fraction or empty text, gives the default 99.
    const Case cases[] = {
        {"42", 42}, {" -7\t", -7}, {"+5", 5}, {"007", 7}, {"2147483647", 2147483647},
        {"2147483648", 99}, {"0x10", 99}, {"1 2", 99}, {"4.5", 99}, {"", 99}, {"abc", 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToIntDef(u(c.text), 99), c.value);
    }
}

TEST(HexText, StrToHexWritesBytesWithoutZeroPadding)
{
    // Each byte is written without a leading zero, so the tab byte 0x09 is "9" and 'a' plus a tab
    // gives "61" then "9".
    EXPECT_EQ(StrToHex(u("a\t")), u("619"));
    EXPECT_EQ(StrToHex(u("中A")), u("E4B8AD41")); // UTF-8 bytes after the ANSI pass
    EXPECT_EQ(StrToHex(u("😀")), u("3F3F"));      // the ANSI pass turned it into "??"
}

TEST(HexText, HexToStrDecodesUtf8Pairs)
{
    // Pairs of hex digits in either case are bytes decoded as UTF-8; BytesToHex, unlike StrToHex,
    // writes two uppercase digits per byte.
    EXPECT_EQ(HexToStr(u("E4B8AD41")), u("中A"));
    EXPECT_EQ(HexToStr(u("e4b8ad")), u("中"));
    EXPECT_EQ(HexToStr(u("414")), u("A")); // odd last digit ignored
    EXPECT_EQ(BytesToHex(QByteArray("\x01\xAB", 2)), u("01AB"));
}

TEST(Varint, BigEndianGroupsUseEveryByte)
{
    struct Case { const char *hex; int value; };
    // Each byte adds its low 7 bits after the total is shifted left by 7, and its top bit is
    // ignored: 8101 is 1*128 + 1 = 129, 7F7F is 127*128 + 127 = 16383 and 818080 is 1*16384 =
    // 16384. Odd-length or empty text gives 0.
    const Case cases[] = {
        {"8101", 129}, {"123", 0}, {"", 0}, {"7F", 127}, {"FF", 127},
        {"7F7F", 16383}, // no stop bit: the first byte's clear top bit does not end the number
        {"818080", 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(VarintHexToInt(u(c.hex)), c.value);
    }
}

TEST(Varint, LittleEndianStopsAtFirstByteBelow128)
{
    struct Case { const char *hex; qint64 value; int extra; };
    // Groups are read lowest first, and reading stops at the first byte under 0x80; extra counts
    // the bytes after the first. AC02 is 0x2C + 2*128 = 300 with one extra. FFFFFFFF0F is four
    // full groups plus 15 << 28, that is 0xFFFFFFFF, which needs the 64-bit result.
    const Case cases[] = {
        {"8101", 129, 1}, {"05", 5, 0}, {"AC02", 300, 1}, {"0581", 5, 0},
        {"FFFFFFFF0F", 0xFFFFFFFFLL, 4},
        {"80", 0, 0},   // the text ends inside the number
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        // extra starts at -1, so each case shows the function wrote it.
        int extra = -1;
        EXPECT_EQ(ReadVarintLE(u(c.hex), &extra), c.value);
        EXPECT_EQ(extra, c.extra);
    }
}

TEST(MD5Hex, HashesAsciiWithQuestionMarksForOtherCharacters)
{
    EXPECT_EQ(MD5Hex(u("")), u("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(MD5Hex(u("abc")), u("900150983cd24fb0d6963f7d28e17f72"));
    // MD5Hex replaces each non-ASCII UTF-16 unit with '?', so 中 hashes as one '?' and the emoji as
    // two; MD5HexUtf8 hashes the UTF-8 bytes instead.
    EXPECT_EQ(MD5Hex(u("中")), MD5Hex(u("?")));
    EXPECT_EQ(MD5Hex(u("a😀")), MD5Hex(u("a??")));
    EXPECT_EQ(MD5HexUtf8(u("中")), u("aed1dfbc31703955e64806b799b67645"));
    EXPECT_EQ(MD5HexUtf8(u("")), u("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(MD5HexUtf8(u("The quick brown fox jumps over the lazy dog")), u("9e107d9d372bb6826bd81d3542a419d6"));
}

// ---- Cleaning and escaping ---------------------------------------------------------------

TEST(Cleaning, DelTagsAndDelQuotes)
{
    struct Case { const char *in; const char *out; };
    const Case cases[] = {
        {"a>b<c>d", "abd"}, {"x<y", "xy"}, {"<b>bold</b> text", "bold text"},
        {"a<b<c>d", "ad"}, {"1 > 0", "1 > 0"}, {"tail<", "tail"}, {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        QString t = u(c.in);
        DelTags(t);
        EXPECT_EQ(t, u(c.out));
    }
    QString q = u("it's \"ok\"");
    // Both single and double quotes are removed.
    DelQuotes(q);
    EXPECT_EQ(q, u("its ok"));
}

// DelTags gives what removing one tag at a time from the start gives (the rule as it is
// stated), for every text of up to seven of "<", ">", "a"; and a body of millions of tags
// is cleaned in one pass.
TEST(Cleaning, DelTagsIsTheOneTagAtATimeRuleInOnePass)
{
    // The reference finds the first '<' and the first '>' from the start each time and removes one
    // piece per round, so its cost grows with the square of the length.
    const auto oneAtATime = [](QString text) {
        for (qsizetype lt = text.indexOf(QLatin1Char('<')); lt >= 0; lt = text.indexOf(QLatin1Char('<'))) {
            const qsizetype gt = text.indexOf(QLatin1Char('>'));
            if (gt < 0)
                text.remove(lt, 1);
            else if (gt < lt)
                text.remove(gt, 1);
            else
                text.remove(lt, gt - lt + 1);
        }
        return text;
    };
    const QString alphabet = u("<>a");
    // Every string of length 0 to 7 over the three characters is tried: 1 + 3 + ... + 2187 = 3280
    // texts in all.
    for (int length = 0; length <= 7; ++length) {
        int count = 1;
        for (int i = 0; i < length; ++i)
            count *= 3;
        for (int n = 0; n < count; ++n) {
            QString text;
            // The base-3 digits of n, lowest first, pick the characters, so each n gives a
            // different text.
            for (int i = 0, k = n; i < length; ++i, k /= 3)
                text += alphabet.at(k % 3);
            QString got = text;
            DelTags(got);
            ASSERT_EQ(got, oneAtATime(text)) << text.toStdString();
        }
    }
    // Sixteen million characters and a trailing unclosed '<', too long for the rescanning
    // reference; one pass must leave one x for each of the 2,000,000 tag pairs.
    QString body = u("<b>x</b>").repeated(2'000'000) + u("<");
    DelTags(body);
    EXPECT_EQ(body, u("xx").repeated(1'000'000));
}

TEST(Cleaning, PageTextCutsLongTextsAtWholeCharacters)
{
    // The limit counts characters, not bytes: two Chinese characters fit a limit of 2 unchanged.
    EXPECT_EQ(PageText(u("短信"), 2), u("短信"));
    EXPECT_EQ(PageText(u("abc"), 2), u("ab") + kPageTextCut);
    // An emoji is two UTF-16 units: never cut between them.
    EXPECT_EQ(PageText(u("a😀b"), 2), u("a") + kPageTextCut);
    // The default limit is kMaxPageTextChars; one character over it gives exactly that many plus
    // the cut marker.
    EXPECT_EQ(PageText(QString(kMaxPageTextChars + 1, QLatin1Char('x'))).size(), kMaxPageTextChars + kPageTextCut.size());
}

TEST(Cleaning, HtmlEncodeKeepsApostrophesAndLineBreaks)
{
    // Only <, >, & and the double quote are escaped; the apostrophe and the newline stay as they
    // are.
    EXPECT_EQ(HtmlEncode(u("<a href=\"x\">&'\n")), u("&lt;a href=&quot;x&quot;&gt;&amp;'\n"));
}

TEST(Cleaning, ControlCharacterSets)
{
    const QString mixed = QString(QChar(0x1F)) + QChar(0x1E) + QChar(0x7F) + u("é中") + QChar(0xFFFA)
                        + QChar(0xFFFB) + QChar(0x0A);
    // DelCtrlChars keeps 0x1F, 0x7F, 中 and 0xFFFA but removes 0x1E, é, 0xFFFB and the newline.
    // DelCtrlBytes removes each character below 0x20 and 0x7F and keeps the rest.
    EXPECT_EQ(DelCtrlChars(mixed), QString(QChar(0x1F)) + QChar(0x7F) + u("中") + QChar(0xFFFA));
    EXPECT_EQ(DelCtrlBytes(mixed), u("é中") + QChar(0xFFFA) + QChar(0xFFFB));

    // A lone LF does not count, but CR, DEL and NUL do; non-ASCII text does not.
    EXPECT_FALSE(HasCtrlBytes(u("line one\nline two")));
    EXPECT_TRUE(HasCtrlBytes(u("line one\r\nline two")));
    EXPECT_TRUE(HasCtrlBytes(u("del") + QChar(0x7F)));
    EXPECT_TRUE(HasCtrlBytes(QString(QChar(0))));
    EXPECT_FALSE(HasCtrlBytes(u("中文 é")));
}

TEST(Url, EncodeWritesUnsafeUtf8BytesAsPercentHex)
{
    // UTF-8 bytes other than letters, digits and - . _ ~ ! become %XX in uppercase, so * ' ( ) are
    // encoded too.
    EXPECT_EQ(UrlEncode(u("a b+中")), u("a%20b%2B%E4%B8%AD"));
    EXPECT_EQ(UrlEncode(u("*'()!-._~Az09")), u("%2A%27%28%29!-._~Az09"));
    EXPECT_TRUE(IsUrlSafeByte('~'));
    EXPECT_FALSE(IsUrlSafeByte('*'));
    EXPECT_FALSE(IsUrlSafeByte(0xE4));
}

TEST(Url, DecodeReadsPercentPlusAndPlainCharacters)
{
    struct Case { const char *in; const char *out; bool ok; };
    // '+' decodes to a blank, %% to a single %, hex may be lowercase, and plain non-ASCII passes
    // through. A trailing %, a short escape or a non-hex digit makes the whole result empty and
    // sets ok to false.
    const Case cases[] = {
        {"a%20b%2B%E4%B8%AD", "a b+中", true},
        {"a+b", "a b", true},
        {"100%%", "100%", true},
        {"%e4%b8%ad中", "中中", true},
        {"50%", "", false},
        {"%4", "", false},
        {"%G1", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // ok starts at the opposite of the expected value, so the check shows UrlDecode set it.
        bool ok = !c.ok;
        EXPECT_EQ(UrlDecode(u(c.in), &ok), u(c.out));
        EXPECT_EQ(ok, c.ok);
    }
    // Encoding then decoding must return each name unchanged, including '+', '=', '&' and
    // characters outside the BMP.
    const QString names[] = {u("张三 (工作)"), u("a+b=c&d"), u("😀 émoji")};
    for (const QString &name : names)
        EXPECT_EQ(UrlDecode(UrlEncode(name)), name);
}

// ---- Cutting and picking -----------------------------------------------------------------

TEST(Picking, TagTexts)
{
    const QString t = u("<a>1</a><a>2</a>");
    // GetMidText takes the text between the first start marker and the next end marker, matching
    // case exactly.
    EXPECT_EQ(GetMidText(t, u("<a>"), u("</a>")), u("1"));
    EXPECT_EQ(GetMidText(t, u("<a>"), u("</b>")), u(""));
    EXPECT_EQ(GetMidText(t, u("<A>"), u("</a>")), u("")); // case-sensitive
    // GetTagText matches markers regardless of case and gives empty text when either marker is
    // missing.
    EXPECT_EQ(GetTagText(t, u("<A>"), u("</A>")), u("1"));
    EXPECT_EQ(GetTagText(t, u("<b>"), u("</a>")), u(""));
    EXPECT_EQ(GetTagText(u("ErrorCode 12: bad"), u("ErrorCode "), u(":")), u("12"));
    // Blanks are removed from the text before the search, so both the spaced attribute and the
    // value inside it lose them.
    EXPECT_EQ(GetTagTextNoSpace(u("<msg fromusername = \"wx id\" />"), u("fromusername=\""), u("\"")), u("wxid"));
}

TEST(Picking, CountStrCountsOverlapsSubStrCountDoesNot)
{
    struct Case { const char *pattern; const char *text; int overlapping; int scanned; };
    // CountStr counts every start position (aa in aaaa at 0, 1 and 2 makes 3), while SubStrCount
    // restarts after each hit and gives 2; an empty pattern counts 0.
    const Case cases[] = {
        {"aa", "aaaa", 3, 2},
        {"|", "a|b|c", 2, 2},
        {"", "abc", 0, 0},
        {"abc", "ab", 0, 0},
        // the scan moves past a partial match, so the hit that starts inside it is missed
        {"aab", "aaab", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
        EXPECT_EQ(CountStr(u(c.pattern), u(c.text)), c.overlapping);
        EXPECT_EQ(SubStrCount(u(c.pattern), u(c.text)), c.scanned);
    }
}

TEST(Picking, CompareVer)
{
    struct Case { const char *a; const char *b; int result; };
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.2.3", "1.2", -1}, {"1.2", "1.2.3", -1}, {"1.2", "1.2", 0},
        {"1.2", "1.3", -1}, {"12.0.1.23", "12.0.1.5", 1},
        {"1.x", "1.0", -1},   // a part that is not a number counts as -1
        {"1.2 3", "1.2.3", 0}, // a blank separates parts too
        {"", "1", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CompareVer(u(c.a), u(c.b)), c.result);
    }
}

TEST(Picking, GetNoteTextWalksTheRecordToItsTextField)
{
    // A record is field 2 (document) -> field 3 (note) -> field 2 (text); the lengths are
    // varints, written here by hand.
    const QString hello = u("68656C6C6F"); // "hello"
    QString longBody;
    for (int i = 0; i < 144; ++i)
        longBody += u("41");
    // A tag byte is the field number times 8 plus the wire type. So 12 is field 2 and 1A is field
    // 3, both length-delimited, and 08 00 and 10 00 set fields 1 and 2 to 0. Each length is
    // written as one byte, which holds only under 128.
    const auto wrap = [](const QString &note) {
        // note (field 3) inside a document of version 0 inside the record (one-byte lengths)
        const QString doc = u("08001000") + u("1A") + QStringLiteral("%1").arg(note.size() / 2, 2, 16, QLatin1Char('0')) + note;
        return u("0800") + u("12") + QStringLiteral("%1").arg(doc.size() / 2, 2, 16, QLatin1Char('0')) + doc;
    };
    struct Case { const char *name; QString record; QString body; };
    // A text length one past its note's end, a field 2 of varint type (1005), a document without
    // its outer record and non-hex input all give empty text.
    const Case cases[] = {
        {"text first", wrap(u("1205") + hello + u("2A00")), hello},
        {"text after other fields of the note", wrap(u("2A0412021205") + u("0801") + u("1205") + hello), hello},
        {"text length past the end of its note", wrap(u("1206") + hello), QString()},
        {"lowercase hex", wrap(u("1205") + hello).toLower(), hello},
        {"no text field", wrap(u("08011002180320042805")), QString()},
        {"text field of another wire type", wrap(u("1005")), QString()},
        {"a bare document (no record around it)", u("080010001A07") + u("1205") + hello, QString()},
        {"empty record", u(""), QString()},
        {"not hex after the first byte", u("08XX") + wrap(u("1205") + hello), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetNoteText(c.record), c.body);
    }
    // Lengths of two bytes at every level.
    const QString note = u("129001") + longBody;                      // 3 + 144 = 147 bytes
    const QString doc = u("08001000") + u("1A9301") + note;           // 4 + 3 + 147 = 154 bytes
    EXPECT_EQ(GetNoteText(u("0800") + u("129A01") + doc), longBody);
}

TEST(Picking, SortUniqueIgnoresCaseAndKeepsTheFirst)
{
    // Sorting ignores case, and of entries equal but for case the first one seen is kept: b over
    // the later B and b, and A over a.
    QStringList list{u("b"), u("A"), u("a"), u("B"), u("c"), u("b")};
    SortUnique(list);
    EXPECT_EQ(list, (QStringList{u("A"), u("b"), u("c")}));
}

TEST(SizeText, UnitsAndDecimalsByRange)
{
    // The decimal separator comes from the current locale, so each expectation swaps '.' for it.
    const QString dp = QLocale().decimalPoint();
    struct Case { qint64 bytes; const char *text; };
    const Case cases[] = {
        {0, "0"}, {1023, "1023"}, {1024, "1.00K"}, {1536, "1.50K"}, {10239, "10.00K"},
        {10240, "10.0K"}, {102400, "100K"}, {1048575, "1024K"}, {1048576, "1.00M"},
        {10485760, "10.0M"}, {104857600, "100M"}, {3LL * 1073741824, "3.00G"},
        {10737418240LL, "10.0G"}, {107374182400LL, "100G"}, {5LL * 1099511627776, "5120G"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SizeText(c.bytes), u(c.text).replace(u'.', dp));
    }
}
