#pragma once
// The one checked way to build a path from a piece of data (account ids, MD5 keys, message
// ids, file extensions, attachment titles, chat names, relative paths from a manifest).
// The piece is checked against its expected form and joined to a folder so the result stays
// inside the folder. A refused piece is logged (WriteLog level 4, "[SafePath]...") and the
// result is the empty text, which callers must treat as "skip this item".
// Re-entrant; touches no file.

#include <QString>

enum class PieceForm {
    Digits,       // 1..20 ASCII digits (message ids, local ids)
    Hex32,        // exactly 32 hex digits, either case (MD5 keys, account folders)
    Hex40,        // exactly 40 hex digits, either case (backup file ids)
    Extension,    // 1..16 ASCII letters and digits, without the dot
    FileName,     // a bare name: not empty, not "." or "..", no "/" or "\", no control characters
    RelativePath, // FileName pieces joined by single "/"; no leading "/", no empty piece
};

// True when the piece has the given form (no logging).
bool IsSafePiece(const QString &piece, PieceForm form);

// folder + "/" + piece (+ "." + ext when ext is not empty; ext must be an Extension).
// The folder may end with "/" or not; it is trusted, and a relative folder is made absolute
// against the current folder. The result is cleaned (no "//", no trailing "/"). Returns "" and
// logs when the folder is empty, the piece or ext has the wrong form, or the cleaned result
// would lie outside the folder.
QString SafeJoin(const QString &folder, const QString &piece, PieceForm form,
                 const QString &ext = QString());
