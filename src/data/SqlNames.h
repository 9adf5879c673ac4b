#pragma once
// Table names built from data (a chat key, an index number) reach SQL only
// through these: the piece is checked against its expected form and the whole
// name is quoted. A refused piece gives "" (and a log line); callers skip the
// item. Re-entrant.

#include "common/SafePath.h"

#include <QString>

// "\"" + name + "\"", with every double quote inside doubled.
QString QuoteIdentifier(const QString &name);

// The quoted identifier prefix + piece + suffix when piece has the given form,
// else "" (logged at warning level as "[DataM][TableName]...").
QString CheckedTableName(const QString &prefix, const QString &piece, PieceForm form,
                         const QString &suffix = QString());

// The chat table of a conversation key (MD5Hex of the user name): "\"Chat_<key>\"";
// "" when key is not 32 hexadecimal digits.
QString ChatTable(const QString &key);
