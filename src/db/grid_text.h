#pragma once

#include <QString>
#include <QVariant>

// How grid cells read and show values, apart from any widget: locale-free, so a panel set to
// Russian still shows "21.5" and accepts both "21.5" and "21,5".
namespace gridtext {

struct Kind {
    enum Type { Integer, Float, DateTime, Text };
    Type type = Text;
    qint64 min = 0; // integer range of the column's type
    qint64 max = 0;
};

// The kind of a column from the type the database driver reports for it.
Kind kindOf(int metaTypeId);
// Text a cell shows for a stored value (NULL shows nothing).
QString display(const QVariant& v);
// Text the cell editor starts with.
QString editText(const QVariant& v);
// An edited text as a value of the kind; empty text is NULL except for text columns.
// False when the text is not such a value.
bool parse(const QString& text, const Kind& kind, QVariant& out);
// What a column of the kind needs, for the error message ("целое число" …).
QString need(const Kind& kind);
// A flag cell is on for any non-zero number.
bool flagOn(const QVariant& v);
// The same value, as far as a grid is concerned (NULL equals only NULL and an empty text).
bool sameValue(const QVariant& a, const QVariant& b);

} // namespace gridtext
