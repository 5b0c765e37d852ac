// Header lines and names from the network or the database: sizes stay sane, quoting stays closed.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include "exchange/exchange_text.h"

// Reads a quoted text back the way the server does; false when the quoting is not closed exactly at the end.
static bool unquoteText(const QString& q, QString& out)
{
    // The size test comes first, so a lone quote cannot serve as both the opening and the closing
    // one.
    if (q.size() < 2 || q.front() != QLatin1Char('\'') || q.back() != QLatin1Char('\''))
        return false;
    out.clear();
    for (qsizetype i = 1; i < q.size() - 1; ++i) {
        QChar c = q[i];
        if (c == QLatin1Char('\''))
            return false;
        if (c == QLatin1Char('\\')) {
            // A backslash right before the closing quote would escape it, leaving the text open.
            if (++i >= q.size() - 1)
                return false;
            const char e = q[i].toLatin1();
            // Any other escaped character stands for itself, so a backslash and a quote give a
            // quote.
            c = e == '0' ? QChar(0) : e == 'n' ? QChar('\n') : e == 'r' ? QChar('\r') : e == 'Z' ? QChar(0x1a) : q[i];
        }
        out += c;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // Latin-1 keeps one character per byte, so the line lengths match the raw input.
    const QStringList lines = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size)).split(QLatin1Char('\n'));
    const qint64 n = exchange::expectedSize(lines);
    // A result of -1 means no usable size; any other must cover at least the header lines
    // themselves.
    if (n != -1) {
        qint64 header = 0;
        for (const QString& l : lines)
            header += exchange::headerLineBytes(l);
        if (n < header)
            abort();
    }

    QString back;
    if (!unquoteText(exchange::quoteText(text), back) || back != text)
        abort();
    const QString ident = exchange::quoteIdent(text);
    // Undoes the quoting by dropping the outer pair and halving doubled backquotes.
    if (ident.mid(1, ident.size() - 2).replace(QStringLiteral("``"), QStringLiteral("`")) != text)
        abort();

    const QString path = exchange::uploadPath(1, text);
    if (!path.isEmpty()) {
        const QStringList parts = path.split(QLatin1Char('/'));
        // Three parts mean exactly two slashes, so the name cannot add a folder level.
        if (parts.size() != 3 || parts[2] == QLatin1String("..") || parts[2] == QLatin1String(".") || parts[2].contains(QLatin1Char('\\')))
            abort();
    }
    return 0;
}
