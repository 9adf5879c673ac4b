/*
 * Builds SQL table names from data: a piece must pass IsSafePiece for its form, else the result is
 * "" with a warning logged; otherwise the joined name is quoted.
 */
#include "data/SqlNames.h"

#include "common/Log.h"

QString QuoteIdentifier(const QString &name)
{
    QString quoted = name;
    // Doubling keeps the name one identifier, e.g. a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CheckedTableName(const QString &prefix, const QString &piece, PieceForm form, const QString &suffix)
{
    if (!IsSafePiece(piece, form)) {
        WriteLog(LogWarning, QStringLiteral("[DataM][TableName]refused: ") + prefix + piece + suffix);
        return {};
    }
    return QuoteIdentifier(prefix + piece + suffix);
}

QString ChatTable(const QString &key)
{
    return CheckedTableName(QStringLiteral("Chat_"), key, PieceForm::Hex32);
}
