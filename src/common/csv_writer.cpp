/*
 * Writes tables as semicolon-separated UTF-8 text with decimal commas. writeFile() turns the
 * header and each row into bytes with line(), which passes every cell through field() for formula
 * marking and quoting. Numbers and times are turned into text by number() and time() before they
 * become cells.
 */
#include "common/csv_writer.h"

#include <QSaveFile>

#include <cmath>

namespace csv {

namespace {
bool digit(QChar c)
{
    // ASCII digits only; QChar::isDigit() would accept those of other scripts too.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A number as the panel writes one, with either separator and an optional exponent.
bool plainNumber(QStringView s)
{
    // "-5,2" and "+1.5e3" are read to the end and pass. "-5+1" stops at the second sign, so i
    // falls short of n and it fails.
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    for (; i < n && digit(s[i]); ++i)
        ++digits;
    if (i < n && (s[i] == QLatin1Char('.') || s[i] == QLatin1Char(',')))
        for (++i; i < n && digit(s[i]); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
            ++i;
        int exponent = 0;
        for (; i < n && digit(s[i]); ++i)
            ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == n;
}

bool formulaStart(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    const bool trigger = c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
                         c == QLatin1Char('\t') || c == QLatin1Char('\r');
    // A negative reading such as "-5,2" stays a number, while "-A1" counts as a formula.
    return trigger && !plainNumber(text);
}
} // namespace

QString field(const QString& raw)
{
    // The apostrophe makes a spreadsheet take the cell as text. It goes in before quoting, so
    // =A1;"x" comes out as "'=A1;""x""".
    const QString text = formulaStart(raw) ? QLatin1Char('\'') + raw : raw;
    const bool quote = text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quote)
        return text;
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QByteArray line(const QStringList& fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& f : fields)
        quoted << field(f);
    return quoted.join(QLatin1Char(';')).toUtf8() + "\r\n";
}

QString number(double v, int decimals)
{
    if (!std::isfinite(v))
        return {};
    QString s = QString::number(v, 'f', decimals);
    if (s.contains(QLatin1Char('.'))) {
        // Runs only when there is a point, so 100 keeps its zeros while 12.50 becomes 12.5.
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    // -0.001 with two decimals is "-0.00", trimmed to "-0"; the sign is dropped here.
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

QString time(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString fileName(const QString& kind, const QDateTime& at)
{
    return kind + at.toString(QStringLiteral("_yyyyMMdd_hhmmss")) + QStringLiteral(".csv");
}

bool writeFile(const QString& path, const QStringList& header, const QList<QStringList>& rows, QString* error)
{
    // The target file is replaced only by a successful commit(), so a failed export leaves the
    // earlier file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The UTF-8 byte order mark, by which spreadsheets recognise the encoding of Cyrillic text.
    f.write("\xEF\xBB\xBF");
    if (!header.isEmpty())
        f.write(line(header));
    for (const QStringList& r : rows) {
        // Stopping early is enough: QSaveFile remembers a write error and commit() then fails.
        if (f.write(line(r)) < 0)
            break;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace csv
