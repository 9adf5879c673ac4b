#pragma once
// Colours given as Windows colour values: one integer with red in the low byte, then
// green, then blue (the form of the branding, the server settings and the window designs).

#include <QColor>

inline QColor WinColor(quint32 value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}
