#include "exchange/object_name_rules.h"

#include <QStringList>

namespace exchange {

namespace {
// Tables of the exchange server's database that belong to no single object.
const QStringList kSharedTables{QStringLiteral("settings")};

bool latin(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool cyrillic(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0410 && u <= 0x044F) || u == 0x0401 || u == 0x0451; // А..я, Ё, ё
}

// Bytes of the server's file name for one character of an allowed name.
int fileNameBytes(QChar c)
{
    if (c == QLatin1Char('-'))
        return 5; // "@002d"
    return cyrillic(c) ? 3 : 1;
}
} // namespace

QString objectNameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("имя объекта не задано");
    int fileBytes = int(qstrlen(kMasterSuffix));
    for (const QChar c : name) {
        if (!latin(c) && !cyrillic(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            return QStringLiteral("допустимы только латинские и русские буквы, цифры, «_» и «-»");
        fileBytes += fileNameBytes(c);
    }
    // Servers that ignore the case of table names are common: the shared names are refused in any case.
    for (const QString& table : kSharedTables)
        if (name.compare(table, Qt::CaseInsensitive) == 0)
            return QStringLiteral("так называется общая таблица сервера обмена");
    if (name.endsWith(QLatin1String(kMasterSuffix), Qt::CaseInsensitive))
        return QStringLiteral("окончание «%1» занято мастер таблицами объектов").arg(QLatin1String(kMasterSuffix));
    if (name.size() > kMaxObjectName)
        return QStringLiteral("имя длиннее %1 знаков").arg(kMaxObjectName);
    if (fileBytes > kMaxMasterFileName)
        return QStringLiteral("имя слишком длинное для файлов сервера (дефис считается за 5 знаков, русская буква за 3)");
    return {};
}

QString refusedObjectNameLine(const QString& name, const QString& problem, const QString& outcome)
{
    QString shown = name.left(80);
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    if (name.size() > shown.size())
        shown += QStringLiteral("…");
    return QStringLiteral("Имя объекта «%1» не годится для обмена с сервером: %2. %3").arg(shown, problem, outcome);
}

} // namespace exchange
