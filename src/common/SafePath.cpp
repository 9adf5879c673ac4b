/*
 * Checks a piece of data against one of the PieceForm shapes and joins an accepted piece, with an
 * optional extension, to an absolute, cleaned folder path. IsSafePiece does the form checks
 * without logging. SafeJoin runs those checks, builds the path, then checks once more that the
 * cleaned result begins with the folder. Every refusal goes through refuse, which logs a warning
 * with a printable, shortened copy of the piece and returns the empty text that callers read as a
 * refusal.
 */
#include "common/SafePath.h"

#include "common/Log.h"

#include <QDir>

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

template <typename Pred>
bool allOf(const QString &s, Pred pred)
{
    for (QChar c : s)
        if (!pred(c))
            return false;
    return true;
}

// Shared by FileName and by each part of a RelativePath. It rejects the empty name, "." and "..",
// and any character up to U+001F, U+007F, "/" or "\". A name therefore can neither leave its
// folder nor split into folders.
bool isFileName(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || u == 0x7F || u == '/' || u == '\\')
            return false;
    }
    return true;
}

// The piece as it may appear in a log line: control characters written as \xNN, cut short.
QString printable(const QString &piece)
{
    QString out;
    // Only the first 120 characters are written, and each control character becomes two lowercase
    // hex digits: a tab is written as "\x09". This keeps the log entry on one line.
    for (QChar c : piece.left(120)) {
        if (c.unicode() <= 0x1F || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    // The "..." mark shows that the piece was longer than what was written.
    return piece.size() > 120 ? out + QStringLiteral("...") : out;
}

QString refuse(const QString &why, const QString &piece)
{
    WriteLog(LogWarning, QStringLiteral("[SafePath][SafeJoin]") + why + QStringLiteral(": \"") + printable(piece)
                             + QLatin1Char('"'));
    return QString();
}

const char *formName(PieceForm form)
{
    switch (form) {
    case PieceForm::Digits: return "digits";
    case PieceForm::Hex32: return "32 hex digits";
    case PieceForm::Hex40: return "40 hex digits";
    case PieceForm::Extension: return "extension";
    case PieceForm::FileName: return "file name";
    case PieceForm::RelativePath: return "relative path";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

} // namespace

bool IsSafePiece(const QString &piece, PieceForm form)
{
    switch (form) {
    case PieceForm::Digits:
        // At most 20 digits, with no sign and no blanks, so " 12" and "-1" are refused.
        return !piece.isEmpty() && piece.size() <= 20 && allOf(piece, isAsciiDigit);
    case PieceForm::Hex32:
        return piece.size() == 32 && allOf(piece, isHexDigit);
    case PieceForm::Hex40:
        return piece.size() == 40 && allOf(piece, isHexDigit);
    case PieceForm::Extension:
        return !piece.isEmpty() && piece.size() <= 16
            && allOf(piece, [](QChar c) { return isAsciiDigit(c) || isAsciiLetter(c); });
    case PieceForm::FileName:
        return isFileName(piece);
    case PieceForm::RelativePath: {
        if (piece.isEmpty())
            return false;
        // Splitting on "/" gives an empty part for a leading, trailing or doubled "/", and
        // isFileName refuses an empty part. For example, "a//b" fails on its middle part.
        for (QStringView part : QStringView(piece).split(u'/'))
            if (!isFileName(part))
                return false;
        return true;
    }
    }
    return false;
}

QString SafeJoin(const QString &folder, const QString &piece, PieceForm form, const QString &ext)
{
    if (folder.isEmpty())
        return refuse(QStringLiteral("no folder for"), piece);
    if (!IsSafePiece(piece, form))
        return refuse(QStringLiteral("not a ") + QLatin1String(formName(form)), piece);
    // An ext is checked only when one is given. "tar.gz" is refused because the dot is neither a
    // letter nor a digit.
    if (!ext.isEmpty() && !IsSafePiece(ext, PieceForm::Extension))
        return refuse(QStringLiteral("not an extension"), ext);

    // A relative folder becomes absolute against the current folder. cleanPath removes a trailing
    // "/", which the next step puts back so that the prefix test below matches whole folder names
    // only.
    QString base = QDir::cleanPath(QDir(folder).absolutePath());
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QString path = base + piece;
    // For example, folder "data/acc", piece "123" (Digits) and ext "db" give "<current
    // folder>/data/acc/123.db".
    if (!ext.isEmpty())
        path += QLatin1Char('.') + ext;
    // The checks above keep the piece inside; this guards the rule itself.
    const QString cleaned = QDir::cleanPath(path);
    // The result must start with the folder plus "/" and be longer than it. A path equal to the
    // folder fails, and so does a sibling: "/x/acc2" for folder "/x/acc".
    if (!cleaned.startsWith(base) || cleaned.size() <= base.size())
        return refuse(QStringLiteral("outside its folder"), piece);
    return cleaned;
}
