// Stub bodies: filled in by the next commits.
#include "common/TextUtils.h"

QByteArray ToAnsi(const QString &text) { return {}; }
QString FromAnsi(const QByteArray &ansi) { return {}; }
QString ThroughAnsi(const QString &text) { return {}; }
bool IsAnsiLeadByte(unsigned char b) { return false; }
int AnsiSafeCutLength(const QByteArray &ansi, int n) { return 0; }
QString CutStr(const QByteArray &ansi, int n) { return {}; }
QString CutStr(const QString &text, int n) { return {}; }
int BinToInt(const QString &text) { return 0; }
QString HexToBin(const QString &hex) { return {}; }
int HexToInt(const QString &hex) { return 0; }
QString HexToDecStr(const QString &hex) { return {}; }
QString StrToHex(const QString &text) { return {}; }
QString HexToStr(const QString &hex) { return {}; }
QString BytesToHex(const QByteArray &bytes) { return {}; }
int VarintHexToInt(const QString &hex) { return 0; }
qint64 ReadVarintLE(const QString &hex, int *extraBytes) { return 0; }
QString MD5Hex(const QString &text) { return {}; }
QString MD5HexUtf8(const QString &text) { return {}; }
void DelQuotes(QString &text) {}
void DelTags(QString &text) {}
QString HtmlEncode(const QString &text) { return {}; }
QString DelCtrlChars(const QString &text) { return {}; }
QString DelCtrlBytes(const QString &text) { return {}; }
bool HasCtrlBytes(const QString &text) { return false; }
bool IsUrlSafeByte(unsigned char b) { return false; }
QString UrlEncode(const QString &text) { return {}; }
QString UrlDecode(const QString &text, bool *ok) { return {}; }
QString GetMidText(const QString &text, const QString &startTag, const QString &endTag) { return {}; }
QString GetTagText(const QString &text, const QString &startTag, const QString &endTag) { return {}; }
QString GetTagTextNoSpace(const QString &text, const QString &startTag, const QString &endTag) { return {}; }
int CountStr(const QString &pattern, const QString &text) { return 0; }
int SubStrCount(const QString &pattern, const QString &text) { return 0; }
int CompareVer(const QString &a, const QString &b) { return 0; }
QString GetNoteText(const QString &hex) { return {}; }
void SortUnique(QStringList &list) {}
QString SizeText(qint64 bytes) { return {}; }
