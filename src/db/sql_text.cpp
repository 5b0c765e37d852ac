/*
 * Builds SQL text for names and values that are written into a statement, and swaps placeholders
 * for text in one pass. The quoting functions return a complete token with its delimiters, while
 * replacePlaceholders leaves any quoting of what it inserts to its callback. That scan follows
 * quotes itself, so a mark inside a literal or a backticked name is copied unchanged.
 */
#include "db/sql_text.h"

namespace sqltext {

QString quoteIdent(const QString& name)
{
    QString q = name;
    // Doubling keeps a backtick from ending the name early: a`b becomes `a``b`.
    q.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

QString quoteText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0: out += QStringLiteral("\\0"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case 0x1a: out += QStringLiteral("\\Z"); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\'': out += QStringLiteral("\\'"); break;
        case '"': out += QStringLiteral("\\\""); break;
        default: out += c;
        }
    }
    out += QLatin1Char('\'');
    return out;
}

bool replacePlaceholders(QStringView sql, bool named,
                         const std::function<bool(qsizetype index, QStringView mark, QString& out)>& put, QString& out)
{
    out.reserve(out.size() + sql.size());
    const auto startsName = [](QChar c) { return c.isLetter() || c == u'_'; };
    QChar quote;
    qsizetype index = 0;
    qsizetype runFrom = 0; // plain text not yet copied
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            // Inside backticks a backslash is an ordinary character. A doubled quote needs no case
            // of its own: the first closes the text and the second opens it again.
            if (c == u'\\' && quote != u'`')
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
            continue;
        }
        qsizetype length = 0;
        if (!named && c == u'?') {
            length = 1;
        } else if (named && c == u':' && i + 1 < sql.size() && startsName(sql[i + 1])) {
            length = 2;
            while (i + length < sql.size() && (sql[i + length].isLetterOrNumber() || sql[i + length] == u'_'))
                ++length;
        }
        if (length == 0)
            continue;
        out += sql.mid(runFrom, i - runFrom);
        if (!put(index++, sql.mid(i, length), out))
            return false;
        // The loop's own ++i takes the last step: for ":ab" at 10, i becomes 12, runFrom 13, and
        // scanning goes on at 13.
        i += length - 1;
        runFrom = i + 1;
    }
    out += sql.mid(runFrom);
    return true;
}

} // namespace sqltext
