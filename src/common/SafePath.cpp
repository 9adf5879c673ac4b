// Stub bodies: filled in by the next commits.
#include "common/SafePath.h"

bool IsSafePiece(const QString &piece, PieceForm form) { return false; }
QString SafeJoin(const QString &folder, const QString &piece, PieceForm form, const QString &ext) { return {}; }
