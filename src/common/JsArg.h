#pragma once
// Turning program values into safe page-script text.
//
// Pages are driven by scripts such as  CreatFrdList("{\"n\":\"...\"}") : one named
// function with one text argument. The argument's inner format (JSON with
// UrlEncode'd names and texts) belongs to each window; these helpers only make
// the outer JavaScript string literal and the file addresses safe.

#include <QString>
#include <QStringList>

// `text` as a double-quoted JavaScript string literal, quotes included.
// Escapes backslashes, both quote kinds, every control character, U+2028/U+2029,
// unpaired surrogates and "<" (so "</script>" or "<!--" never appears in the
// literal). Any QString goes in; the page sees exactly the same UTF-16 text.
QString JsString(const QString &text);

// The same literal's inner text (without its quotes) appended to out, and its length:
// a long script is written into one buffer reserved beforehand. JsString(a + b) is '"' +
// the inner texts of a and b + '"' unless a ends in the first half of a surrogate pair
// that b completes.
qsizetype JsLiteralLength(QStringView text);
void AppendJsLiteral(QString &out, QStringView text);

// A JSON string literal (quotes included) of any text, as Qt's JSON writer writes it.
QString JsonString(const QString &text);

// name + "(" + JsString(arg) + ")": one call of a page function with one text argument.
QString JsCall(const QString &function, const QString &arg);

// A long list for a page function that takes a JSON array of objects as its text argument:
// calls  function("[o1,o2,...]",lastArg)  each holding, in order, as many of the JSON
// objects as fit in maxChars characters of script (at least one object; one call of "[]"
// for no object). The browser takes a script of a megabyte in several times as slowly
// as the same text in pieces of this size.
inline constexpr qsizetype kPageCallChars = 128 * 1024;
QStringList JsArrayCalls(QLatin1String function, const QStringList &objects, QLatin1String lastArg,
                         qsizetype maxChars = kPageCallChars);

// A valid "file:" URL for a local path (percent-encoded; "#", "?", "%", spaces and
// non-ASCII letters survive). An empty path gives an empty text.
QString FileUrl(const QString &localPath);
