#pragma once
// Readable GoogleTest output for Qt texts: a QString in double quotes, a QStringList
// as its items joined by " ; ". Include before the tests that compare them.

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << l.join(QLatin1String(" ; ")).toStdString();
}
