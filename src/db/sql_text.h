#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <functional>

// Quoting for the few names and texts that must stand inside SQL rather than as bound parameters.
namespace sqltext {
QString quoteIdent(const QString& name); // `name`, backticks doubled
QString quoteText(const QString& text);  // 'text', escaped as the MySQL client library escapes

// The statement with each placeholder ("?", or ":name" when `named`) outside quoted texts and names replaced
// by what `put` appends for it (its index and its own text); a backslash in a quoted text escapes the next
// character, as the server reads it. False as soon as `put` refuses one (`out` is then incomplete).
bool replacePlaceholders(QStringView sql, bool named,
                         const std::function<bool(qsizetype index, QStringView mark, QString& out)>& put, QString& out);

// A time as SQL text ("yyyy-MM-dd hh:mm:ss"). The rows of a pass share one stamp or a few, so the last
// one's text is kept and each is formatted once.
class Stamp {
public:
    const QByteArray& of(const QDateTime& t)
    {
        if (text_.isEmpty() || t != last_) {
            last_ = t;
            text_ = t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
        }
        return text_;
    }

private:
    QDateTime last_;
    QByteArray text_;
};
} // namespace sqltext
