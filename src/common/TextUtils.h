#pragma once
// Free text routines shared by every window and every reader of backup data.
//
// "Hex text" is bytes written as two hexadecimal digits each, most significant digit
// first; our own producers write uppercase digits, the readers here accept both cases.
// "ANSI" means code page 936 (GBK), converted through glibc iconv.
//
// Every routine is re-entrant and may run on any thread; none touches files.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// ---- ANSI (code page 936) ------------------------------------------------------------

// Text -> CP936 bytes. A character the code page cannot hold becomes one "?" per UTF-16
// code unit (so a character outside the BMP gives "??").
QByteArray ToAnsi(const QString &text);
// CP936 bytes -> text. A byte sequence that is not valid CP936 gives U+FFFD per bad byte.
QString FromAnsi(const QByteArray &ansi);
// The text passed through the code page and back: characters it cannot hold become "?".
QString ThroughAnsi(const QString &text);
// True for a byte that begins a double-byte character of CP936 (0x81..0xFE).
bool IsAnsiLeadByte(unsigned char b);
// Number of leading bytes of `ansi` that can be kept when cutting at most n bytes without
// splitting a double-byte character: n, or n - 1 when byte n begins a double-byte
// character. The whole length when the text has n bytes or fewer; 0 for n <= 0.
int AnsiSafeCutLength(const QByteArray &ansi, int n);
// CP936 text of more than n bytes: its first n bytes (n - 1 when byte n is a lead byte)
// followed by "..."; otherwise the whole text. The QString form converts to CP936 first.
QString CutStr(const QByteArray &ansi, int n);
QString CutStr(const QString &text, int n);

// ---- Hex text, bytes, integers -------------------------------------------------------

// For each character from the left: value = value * 2 + (code - 48), after upper-casing.
// For a text of "0"/"1" digits this is its binary value. Wraps as a 32-bit integer.
int BinToInt(const QString &text);
// Each hex digit -> its four binary digits ("0000".."1111"); any other character -> "0000".
QString HexToBin(const QString &hex);
// The text read as a 32-bit signed hexadecimal integer; 0 when it is not one.
int HexToInt(const QString &hex);
// The hexadecimal value (32-bit signed) in decimal digits; "" when not a hex number.
QString HexToDecStr(const QString &hex);
// The text, white space around it ignored, read as a decimal 32-bit signed integer;
// def when it is not one.
int StrToIntDef(const QString &text, int def);
// Text -> through CP936 (unrepresentable -> "?") -> UTF-8 bytes, each written as
// uppercase hex WITHOUT zero padding: a byte below 0x10 gives one digit ("a\t" -> "619").
QString StrToHex(const QString &text);
// Hex pairs from the left (an odd last digit is ignored) -> bytes -> UTF-8 decoded text.
// A pair that is not two hex digits gives a zero byte.
QString HexToStr(const QString &hex);
// Bytes -> uppercase hex text, two digits per byte.
QString BytesToHex(const QByteArray &bytes);
// Big-endian base-128 over ALL bytes of the text (the top bit of every byte is dropped,
// not honoured as a stop bit): "8101" -> 129. 0 for a text of odd length. 32-bit result.
int VarintHexToInt(const QString &hex);
// Little-endian base-128 varint (protobuf style) from the first byte of the hex text:
// "8101" -> 129. *extraBytes (when given) receives the number of bytes consumed after the
// first one. Reading stops at the end of the text or after ten bytes.
qint64 ReadVarintLE(const QString &hex, int *extraBytes = nullptr);
// 32 lowercase hex digits of the MD5 of the text's ASCII form, in which every UTF-16 code
// unit above U+007F is replaced by "?" before hashing.
QString MD5Hex(const QString &text);
// 32 lowercase hex digits of the MD5 of the text's UTF-8 bytes (keys of our own).
QString MD5HexUtf8(const QString &text);

// ---- Cleaning and escaping -----------------------------------------------------------

// Removes every apostrophe and every double quote, in place.
void DelQuotes(QString &text);
// Removes "<...>" tags in place, by the first "<" and the first ">" of the whole text on
// each round: "a>b<c>d" -> "abd", "x<y" -> "xy".
void DelTags(QString &text);
// '"' -> "&quot;", '&' -> "&amp;", '<' -> "&lt;", '>' -> "&gt;"; everything else kept.
QString HtmlEncode(const QString &text);
// Appends HtmlEncode(text) to out, with no copy of its own (a text may run to megabytes).
void AppendHtmlEncoded(QString &out, QStringView text);
// The text with the XML and HTML entities &amp; &lt; &gt; &quot; &apos; &nbsp; &#n; &#xh;
// decoded once; anything else (an unknown or broken entity) kept as it stands.
QString DecodeXmlEntities(const QString &text);
// Drops U+0000..U+001E, U+0080..U+00FF and U+FFFB..U+FFFF (U+001F and U+007F stay).
QString DelCtrlChars(const QString &text);
// Drops U+0000..U+001F and U+007F.
QString DelCtrlBytes(const QString &text);
// True when the text holds U+0000..U+0009, U+000B..U+001F or U+007F (line feed is allowed).
bool HasCtrlBytes(const QString &text);
// True for the bytes of 0-9, A-Z, a-z and "!", "-", ".", "_", "~".
bool IsUrlSafeByte(unsigned char b);
// Percent-encoding of the UTF-8 bytes; safe bytes (IsUrlSafeByte) are copied, every other
// byte becomes "%" + two uppercase hex digits: "a b+中" -> "a%20b%2B%E4%B8%AD".
QString UrlEncode(const QString &text);

// The most characters of one text of a backup (a name, a message, a title) that a window's
// page shows: a page of 350 messages stays a few hundred MB even where every one of them
// is as long as a backup's value may be. Real texts stay far below it.
inline constexpr qsizetype kMaxPageTextChars = 65536;
// The most characters of a note's body that the notes window shows (one body at a time).
inline constexpr qsizetype kMaxPageBodyChars = 1048576;
// What a page shows after a text cut short.
inline const QString kPageTextCut = QStringLiteral("…（内容过长，以下未显示）");
// The text as a page shows it: whole when it holds at most maxChars characters, else its
// first maxChars (never half of a surrogate pair) followed by kPageTextCut. Exports write
// texts whole.
QString PageText(const QString &text, qsizetype maxChars = kMaxPageTextChars);
// "%XX" -> byte XX, "%%" -> "%", "+" -> space, other characters their UTF-8 bytes; the
// bytes decoded as UTF-8. Any other "%" is an error: *ok = false and the result is "".
QString UrlDecode(const QString &text, bool *ok = nullptr);

// ---- Cutting and picking -------------------------------------------------------------

// Characters after the first startTag (case-sensitive) up to the first endTag after it;
// "" when the end tag (or the start tag) is missing.
QString GetMidText(const QString &text, const QString &startTag, const QString &endTag);
// As GetMidText, both tags searched case-insensitively; "" when either tag is missing.
QString GetTagText(const QString &text, const QString &startTag, const QString &endTag);
// GetTagText on the text with every space (U+0020) removed.
QString GetTagTextNoSpace(const QString &text, const QString &startTag, const QString &endTag);
// Occurrences of pattern in text, overlapping ones included ("aa" in "aaaa" -> 3).
int CountStr(const QString &pattern, const QString &text);
// Non-overlapping occurrences scanning from the left ("aa" in "aaaa" -> 2).
int SubStrCount(const QString &pattern, const QString &text);
// Dotted versions (a space also separates parts): -1 when the part counts differ;
// otherwise the first differing part (decimal, -1 when not a number) decides 1 / -1; else 0.
int CompareVer(const QString &a, const QString &b);
// The text bytes of a note record (the protobuf message of an inflated NoteStore body):
// the record's field 2 (the document), in it field 3 (the note), in it field 2 (the
// text), each found by walking the fields by number and wire type wherever they stand.
// None when a level lacks its field, or when a varint or length on the way runs past
// what is left of its message (a lying length is never clamped, added or doubled).
std::optional<QByteArray> NoteRecordText(const QByteArray &record);
// NoteRecordText over hex text: the text bytes as hex text; "" when there is none.
QString GetNoteText(const QString &hex);
// Sorts case-insensitively in the user's locale and drops entries that compare equal
// (the first in sorted order stays), in place.
void SortUnique(QStringList &list);

// Byte count -> size text: "1.50K", "3.00G", "512"; see the table in TextUtils.cpp.
QString SizeText(qint64 bytes);
