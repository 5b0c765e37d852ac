#pragma once

#include <QColor>

// Colours are stored as 0x00BBGGRR integers, red in the low byte.
inline QColor colorFromInt(qint64 bbggrr)
{
    const auto v = static_cast<quint32>(bbggrr);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

inline qint64 colorToInt(const QColor& c)
{
    return qint64(c.red()) | (qint64(c.green()) << 8) | (qint64(c.blue()) << 16);
}
