/*
 * Compares one row's value, age and setpoint with the flags stored for it, and turns each
 * difference into a write that raises or clears a condition. Each write can then be turned into
 * the table columns it touches and into a journal record with text, type code and colour. Nothing
 * is kept between calls, so the stored flags passed in decide whether a change is reported again.
 * The journal text quotes the row's value, limits, age and setpoint, so it needs the same row
 * state that produced the write.
 */
#include "alarms/alarm_rules.h"

#include "common/number_text.h"

namespace alarmrules {

namespace {

// A flag rises when its condition holds and it does not read 1, and clears when the condition
// does not hold and it does not read 0.
void step(QList<FlagWrite>& out, Condition c, bool holds, qint64 stored)
{
    // A stored number other than 0 and 1 differs from both targets, so it is rewritten either way:
    // with 2 stored, a holding condition appends a raise and a failing one a clear.
    if (holds && stored != 1)
        out.append({c, true});
    else if (!holds && stored != 0)
        out.append({c, false});
}

QString num(double v) { return numtext::general(v); }

// 0x00BBGGRR
constexpr qint64 kRed = 0x0000FF;
constexpr qint64 kFuchsia = 0xFF00FF;
constexpr qint64 kOrange = 0x00A5FF;
constexpr qint64 kMaroon = 0x000080;
constexpr qint64 kYellow = 0x00FFFF;
constexpr qint64 kGreen = 0x008000;

} // namespace

bool isIndicator(qint64 type)
{
    return type == 1 || type == 3;
}

std::optional<qint64> ageSeconds(const QDateTime& now, const QDateTime& stamp)
{
    if (!stamp.isValid() || !now.isValid())
        return std::nullopt;
    // A stamp ahead of the clock ages like one behind it, and the division drops the fraction:
    // 100999 ms gives 100, still within kMaxAgeSeconds, while 101000 ms gives 101 and is stale.
    return qAbs(now.msecsTo(stamp)) / 1000;
}

QList<FlagWrite> flagWrites(const RowState& row)
{
    QList<FlagWrite> out;
    const double v = row.value;
    if (isIndicator(row.type)) {
        // The match is exact: with limits 0 and 1, a value of 0.5 is invalid. NaN equals neither
        // limit and is invalid too.
        const bool invalid = v != double(row.min) && v != double(row.max);
        // This condition owns two flags, so step() does not fit. A raise is due unless both read
        // 1, a clear as soon as either is not 0; a stored pair of 1 and 0 is therefore rewritten
        // in both cases.
        if (invalid && !(row.stored.alarmMin == 1 && row.stored.alarmMax == 1))
            out.append({Condition::InvalidState, true});
        else if (!invalid && (row.stored.alarmMin != 0 || row.stored.alarmMax != 0))
            out.append({Condition::InvalidState, false});
    } else {
        // A value equal to a limit is within it.
        step(out, Condition::BelowMin, v < double(row.min), row.stored.alarmMin);
        step(out, Condition::AboveMax, v > double(row.max), row.stored.alarmMax);
    }
    // The missing age is tested first, which keeps the dereference valid and makes a row without a
    // time stale.
    step(out, Condition::Stale, !row.ageSeconds || *row.ageSeconds > kMaxAgeSeconds, row.stored.alarmDt);
    // For types other than 3 the condition cannot hold, so a flag left at 1 is cleared.
    step(out, Condition::Discrete, row.type == 3 && v == 1.0, row.stored.alarm);
    // Without a setpoint the stored alarm_ref is neither raised nor cleared. With ref 50 and
    // deviation 2, the values 48 and 52 still pass and 52.5 raises.
    if (row.setpoint) {
        const double r = double(row.setpoint->ref);
        const double d = row.setpoint->deviation;
        step(out, Condition::SetpointDeviation, v > r + d || v < r - d, row.stored.alarmRef);
    }
    return out;
}

QStringList flagColumns(Condition c)
{
    switch (c) {
    case Condition::BelowMin: return {QStringLiteral("alarm_min")};
    case Condition::AboveMax: return {QStringLiteral("alarm_max")};
    case Condition::InvalidState: return {QStringLiteral("alarm_min"), QStringLiteral("alarm_max")};
    case Condition::Stale: return {QStringLiteral("alarm_dt")};
    case Condition::Discrete: return {QStringLiteral("alarm")};
    case Condition::SetpointDeviation: return {QStringLiteral("alarm_ref")};
    case Condition::LinkLost: break;
    }
    return {};
}

int journalType(const FlagWrite& write)
{
    const int code = int(write.condition);
    // A raise of AboveMax is journaled as 2 and its clear as 102.
    return write.raise ? code : kClearTypeOffset + code;
}

qint64 journalColor(const FlagWrite& write)
{
    if (!write.raise)
        return kGreen;
    switch (write.condition) {
    case Condition::BelowMin:
    case Condition::AboveMax: return kRed;
    case Condition::InvalidState: return kFuchsia;
    case Condition::Stale: return kOrange;
    case Condition::Discrete: return kMaroon;
    case Condition::SetpointDeviation: return kYellow;
    case Condition::LinkLost: return kRed;
    }
    return kRed;
}

JournalRecord journalRecord(const QString& channel, const RowState& row, const FlagWrite& write)
{
    const QString v = num(row.value);
    QString what;
    if (write.raise) {
        switch (write.condition) {
        case Condition::BelowMin:
            what = QStringLiteral("ниже минимума (%1 < %2)").arg(v, num(double(row.min)));
            break;
        case Condition::AboveMax:
            what = QStringLiteral("выше максимума (%1 > %2)").arg(v, num(double(row.max)));
            break;
        case Condition::InvalidState:
            what = QStringLiteral("недопустимое состояние (%1, допустимо %2 или %3)")
                       .arg(v, num(double(row.min)), num(double(row.max)));
            break;
        case Condition::Stale:
            what = row.ageSeconds ? QStringLiteral("нет свежих данных (%1 с)").arg(*row.ageSeconds)
                                  : QStringLiteral("нет свежих данных (время не записано)");
            break;
        case Condition::Discrete:
            what = QStringLiteral("дискретная авария");
            break;
        case Condition::SetpointDeviation: {
            // flagWrites() raises this condition only with a setpoint present; the default covers
            // a write built elsewhere and prints zeros.
            const Setpoint sp = row.setpoint.value_or(Setpoint{});
            what = QStringLiteral("отклонение от уставки (%1, уставка %2 ± %3)")
                       .arg(v, num(double(sp.ref)), num(sp.deviation));
            break;
        }
        case Condition::LinkLost:
            what = QStringLiteral("нет связи");
            break;
        }
    } else {
        switch (write.condition) {
        case Condition::BelowMin: what = QStringLiteral("норма (минимум)"); break;
        case Condition::AboveMax: what = QStringLiteral("норма (максимум)"); break;
        case Condition::InvalidState: what = QStringLiteral("норма (состояние)"); break;
        case Condition::Stale: what = QStringLiteral("норма (свежие данные)"); break;
        case Condition::Discrete: what = QStringLiteral("норма (дискретная авария)"); break;
        case Condition::SetpointDeviation: what = QStringLiteral("норма (уставка)"); break;
        case Condition::LinkLost: what = QStringLiteral("связь восстановлена"); break;
        }
    }
    // The condition stays readable when a long channel name must be cut.
    const QString tail = QStringLiteral(": ") + what;
    // Sizes count UTF-16 units: a tail of 30 leaves 225 for the name. The lower bound of 0 matters
    // when the tail alone is over the limit.
    qsizetype keep = qMin(channel.size(), qsizetype(qMax(0, kMaxJournalText - int(tail.size()))));
    if (keep > 0 && keep < channel.size() && channel.at(keep - 1).isHighSurrogate())
        --keep; // never half a character
    QString text = channel.left(keep) + tail;
    // Reached only when the tail alone is too long, because otherwise the name was already cut to
    // fit.
    if (text.size() > kMaxJournalText)
        text.truncate(kMaxJournalText);
    return {text, journalType(write), journalColor(write)};
}

} // namespace alarmrules
