#pragma once
// Code page 936 (GBK) conversions through glibc iconv, for the fetch and
// property-list routines. Any thread.

#include <QByteArray>
#include <QString>

// Bytes that cannot be decoded become U+FFFD, one per byte.
QString Cp936ToString(const QByteArray &bytes);
// Characters that GBK cannot hold become "?".
QByteArray StringToCp936(const QString &text);
