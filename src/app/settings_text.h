#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The settings file's text: no Qt settings class, so a value is the text written (commas, '#', ';',
// quotes and blanks inside kept), not a list or a cut line.
namespace settingstext {

// One key's value, or why it could not be read (never the value itself: it may be a password).
struct Value {
    QString text;
    QString error; // empty when read
    int line = 0;
};

struct File {
    QHash<QString, Value> values; // keys at the top and in [General]; the last line of a key wins
    QStringList problems;         // lines that are not understood (line numbers only), bounded
};

// Lines are "key=value" with blanks around key and value dropped. A line whose first non-blank is
// ';' or '#' is a comment; elsewhere both are part of the value. A value in double quotes loses them,
// with \" and \\ inside standing for " and \ (the way to keep leading or trailing blanks); an
// unclosed quote or text after the closing one makes the value unreadable, as do bytes that are
// not UTF-8.
File parse(const QByteArray& bytes);

// How many "line not understood" problems one file reports before one line sums up the rest.
constexpr int kMaxLineProblems = 10;

} // namespace settingstext
