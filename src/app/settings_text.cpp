/*
 * Splits the settings text into keys and values line by line, working on bytes and decoding each
 * key and value on its own, so one badly encoded line does not spoil the others. parse() handles
 * sections, comments and line problems, and readValue() handles quotes and escapes. A bad line
 * goes into the problem list, while a bad value is stored with its error, for the reader of that
 * key to report.
 */
#include "app/settings_text.h"

#include <QStringDecoder>

namespace settingstext {

namespace {

// The carriage return counts as a blank, so files with Windows line ends read the same.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Text made only of blanks gives an empty result, because the first loop stops where the second
// begins.
QByteArray trimmed(const QByteArray& s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && isBlank(s[from]))
        ++from;
    while (to > from && isBlank(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

bool decode(const QByteArray& bytes, QString& out)
{
    // Stateless makes a character cut off at the end of the bytes an error; otherwise the decoder
    // would wait for the rest.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out = utf8.decode(bytes);
    // Valid only after the assignment above, which is what runs the conversion.
    return !utf8.hasError();
}

Value readValue(const QByteArray& raw, int line)
{
    Value v;
    v.line = line;
    QByteArray bytes;
    if (raw.startsWith('"')) {
        qsizetype i = 1;
        bool closed = false;
        for (; i < raw.size(); ++i) {
            const char c = raw[i];
            // Only a quote or another backslash is escaped. Inside quotes, a\"b gives a"b, while
            // the backslash in C:\dir stays because a letter follows it.
            if (c == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
                bytes += raw[++i];
            } else if (c == '"') {
                closed = true;
                ++i;
                break;
            } else {
                bytes += c;
            }
        }
        if (!closed) {
            v.error = QStringLiteral("кавычка не закрыта");
            return v;
        }
        // Here i is just past the closing quote, so only blanks may follow.
        if (!trimmed(raw.mid(i)).isEmpty()) {
            v.error = QStringLiteral("текст после закрывающей кавычки");
            return v;
        }
    } else {
        bytes = raw;
    }
    if (!decode(bytes, v.text)) {
        // Drops the partly decoded text, so a value with an error carries no text.
        v.text.clear();
        v.error = QStringLiteral("текст не в UTF-8");
    }
    return v;
}

} // namespace

File parse(const QByteArray& bytes)
{
    File file;
    QByteArray text = bytes;
    // A byte order mark would otherwise become part of the first key or section name.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    bool counted = true; // the top of the file counts as [General]
    int lineNo = 0;
    int notUnderstood = 0;
    const auto problem = [&](const QString& why) {
        // Counts on past the limit, because the summary line needs the full number.
        if (++notUnderstood <= kMaxLineProblems)
            file.problems << QStringLiteral("Файл настроек, строка %1: %2, строка пропущена").arg(lineNo).arg(why);
    };
    for (const QByteArray& rawLine : text.split('\n')) {
        ++lineNo;
        const QByteArray line = trimmed(rawLine);
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            if (close < 0) {
                problem(QStringLiteral("раздел без «]»"));
                counted = false; // its keys belong to no section the panel reads
                continue;
            }
            // For "[General]" the bracket closes at index 8, so 7 characters are taken from index
            // 1.
            const QByteArray section = trimmed(line.mid(1, close - 1));
            counted = section.compare("General", Qt::CaseInsensitive) == 0;
            continue;
        }
        // The first equals sign splits the line, so "a=b=c" gives the value "b=c".
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            problem(QStringLiteral("нет знака «=»"));
            continue;
        }
        const QByteArray key = trimmed(line.left(eq));
        if (key.isEmpty()) {
            problem(QStringLiteral("нет имени перед «=»"));
            continue;
        }
        // Comes after the checks above, so a malformed line is reported in a foreign section too,
        // while its well-formed keys are passed over.
        if (!counted)
            continue;
        // A key that is not UTF-8 matches no setting; its line is reported like any other it cannot use.
        QString name;
        if (!decode(key, name)) {
            problem(QStringLiteral("имя не в UTF-8"));
            continue;
        }
        // A later line replaces an earlier one even when its value is unreadable.
        file.values.insert(name, readValue(trimmed(line.mid(eq + 1)), lineNo));
    }
    // With 13 bad lines, ten are listed and this line accounts for the other 3.
    if (notUnderstood > kMaxLineProblems)
        file.problems << QStringLiteral("Файл настроек: ещё %1 строк не понято").arg(notUnderstood - kMaxLineProblems);
    return file;
}

} // namespace settingstext
