/*
 * Turns alarm conditions, states, priorities, ages and limits into the Russian words shown to the
 * operator, and builds journal records from them. The functions keep no state, so they can be
 * called in any order. actionRecord joins the smaller texts into one sentence, and fit then
 * shortens the channel name so that the sentence stays within the journal's length.
 */
#include "alarms/alarm_board_text.h"

#include "common/number_text.h"

namespace alarmtext {

QString conditionText(Condition c)
{
    // There is no default label, so a compiler with switch warnings on can point out a new
    // condition that has no text. A value outside the cases gives an empty string.
    switch (c) {
    case Condition::BelowMin: return QStringLiteral("ниже минимума");
    case Condition::AboveMax: return QStringLiteral("выше максимума");
    case Condition::InvalidState: return QStringLiteral("недопустимое состояние");
    case Condition::Stale: return QStringLiteral("нет свежих данных");
    case Condition::Discrete: return QStringLiteral("дискретная авария");
    case Condition::SetpointDeviation: return QStringLiteral("отклонение от уставки");
    case Condition::LinkLost: return QStringLiteral("нет связи");
    }
    return {};
}

QString stateText(State s)
{
    switch (s) {
    case State::Normal: return QStringLiteral("Норма");
    case State::Unacked: return QStringLiteral("Не квитирована");
    case State::Acked: return QStringLiteral("Квитирована");
    case State::ReturnedUnacked: return QStringLiteral("Ушла, не квитирована");
    case State::Shelved: return QStringLiteral("Отложена");
    case State::OutOfService: return QStringLiteral("Выведена из работы");
    }
    return {};
}

QString priorityText(Priority p)
{
    switch (p) {
    case Priority::Critical: return QStringLiteral("Критический");
    case Priority::High: return QStringLiteral("Высокий");
    case Priority::Medium: return QStringLiteral("Средний");
    case Priority::Low: return QStringLiteral("Низкий");
    }
    return {};
}

QString levelText(Level l)
{
    switch (l) {
    case Level::Operator: return QStringLiteral("оператор");
    case Level::Administrator: return QStringLiteral("администратор");
    // None shares the final return with any value outside the enum, so a level text is never
    // empty.
    case Level::None: break;
    }
    return QStringLiteral("без кода");
}

QString ageText(qint64 seconds)
{
    // The sign is dropped, so a time 90 s ahead reads like one 90 s old: "1 мин". Division cuts
    // down to whole units: 3599 s gives "59 мин", 3600 s gives "1 ч".
    if (seconds < 0)
        seconds = -seconds;
    if (seconds < 60)
        return QStringLiteral("%1 с").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 мин").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1 ч").arg(seconds / 3600);
    return QStringLiteral("%1 сут").arg(seconds / 86400);
}

QString durationText(int minutes)
{
    // Only whole hours are shown as hours: 120 gives "2 ч", 90 stays "90 мин". Zero also divides
    // by 60, so the first test keeps it as "0 мин".
    if (minutes > 0 && minutes % 60 == 0)
        return QStringLiteral("%1 ч").arg(minutes / 60);
    return QStringLiteral("%1 мин").arg(minutes);
}

QString limitText(Condition c, qint64 min, qint64 max, double setpoint, double deviation, bool hasSetpoint)
{
    switch (c) {
    case Condition::BelowMin: return QStringLiteral("< ") + QString::number(min);
    case Condition::AboveMax: return QStringLiteral("> ") + QString::number(max);
    case Condition::InvalidState: return QStringLiteral("%1 или %2").arg(min).arg(max);
    case Condition::Stale: return QStringLiteral("> %1 с").arg(alarmrules::kMaxAgeSeconds);
    case Condition::Discrete: return QStringLiteral("= 1");
    case Condition::SetpointDeviation:
        // Without a setpoint the two numbers mean nothing, so the text is empty.
        if (!hasSetpoint)
            return {};
        return numtext::general(setpoint) + QStringLiteral(" ± ") + numtext::general(deviation);
    case Condition::LinkLost: break;
    }
    return {};
}

namespace {
// The action stays readable when a long channel name must be cut to the journal's 255 characters.
QString fit(const QString& channel, const QString& tail)
{
    // The tail takes its room first: with a limit of 255 and a tail of 60, a 300-character name
    // keeps 195. A tail over the limit leaves the name nothing, not a negative length.
    qsizetype keep = qMin(channel.size(), qsizetype(qMax(0, alarmrules::kMaxJournalText - int(tail.size()))));
    // QString holds UTF-16, so a cut may fall inside a surrogate pair; one unit less drops the
    // whole character.
    if (keep > 0 && keep < channel.size() && channel.at(keep - 1).isHighSurrogate())
        --keep;
    QString text = channel.left(keep) + tail;
    // Reached only when the tail alone exceeds the limit; its end is then lost.
    if (text.size() > alarmrules::kMaxJournalText)
        text.truncate(alarmrules::kMaxJournalText);
    return text;
}

// 0x00BBGGRR
constexpr qint64 kNavy = 0x800000;
constexpr qint64 kTeal = 0x808000;
constexpr qint64 kGrey = 0x808080;
constexpr qint64 kGreen = 0x008000;
} // namespace

QString whoText(const Who& who)
{
    // A name of spaces alone counts as missing.
    return who.name.trimmed().isEmpty() ? levelText(who.level) : who.name.trimmed();
}

Record actionRecord(ActionType type, const QString& channel, Condition c, const Who& who, int minutes, const QString& reason)
{
    const QString by = QStringLiteral(" (") + whoText(who) + QLatin1Char(')');
    // The clause carries its own leading comma, so leaving it out leaves no stray punctuation.
    const QString because = reason.trimmed().isEmpty() ? QString() : QStringLiteral(", причина: ") + reason.trimmed();
    QString what;
    qint64 color = kNavy;
    switch (type) {
    case ActionType::Acknowledge:
        what = QStringLiteral("квитировано, ") + conditionText(c) + by;
        break;
    case ActionType::Shelve:
        // arg() runs on the literal alone, before the reason is joined, so a "%1" typed in a
        // reason stays as typed.
        what = QStringLiteral("отложено на %1, ").arg(durationText(minutes)) + conditionText(c) + because + by;
        color = kTeal;
        break;
    case ActionType::UnshelveManual:
        what = QStringLiteral("отложение снято, ") + conditionText(c) + by;
        color = kTeal;
        break;
    case ActionType::UnshelveTimed:
        // Time ended this shelving, so nobody is named and `who` is unused.
        what = QStringLiteral("отложение истекло, ") + conditionText(c);
        color = kTeal;
        break;
    case ActionType::RemoveFromService:
        what = QStringLiteral("выведен из работы") + because + by;
        color = kGrey;
        break;
    case ActionType::ReturnToService:
        what = QStringLiteral("возвращён в работу") + by;
        color = kGreen;
        break;
    }
    // The colon belongs to the tail, so it survives when the name is cut.
    return {fit(channel, QStringLiteral(": ") + what), int(type), color};
}

QString channelLabel(const QString& name, qint64 slot, qint64 number)
{
    const QString n = name.trimmed();
    if (!n.isEmpty())
        return n;
    return QStringLiteral("Канал %1/%2").arg(slot).arg(number);
}

} // namespace alarmtext
