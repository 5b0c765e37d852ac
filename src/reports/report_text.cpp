/*
 * Turns report values into the text shown to people and into file names and server paths. Numbers
 * with decimals end in scaledText, which works on an integer already scaled by a power of ten, so
 * no floating-point formatting or locale affects the digits. The functions keep no state and can
 * be called in any order.
 */
#include "reports/report_text.h"

#include <cmath>

#include "exchange/exchange_text.h"

namespace reporttext {

namespace {
// Places the comma by counting digits from the right: 123456 with 2 decimals gives "1234,56". The
// sign is taken off first so that it is not counted as a digit.
QString scaledText(qint64 scaled, int decimals)
{
    const bool negative = scaled < 0;
    QString digits = QString::number(negative ? -scaled : scaled);
    if (decimals > 0) {
        // Short numbers are padded until one digit stands before the comma: 5 with 2 decimals
        // becomes "005", then "0,05"; -5 gives "-0,05".
        if (digits.size() <= decimals)
            digits = QString(decimals - digits.size() + 1, QLatin1Char('0')) + digits;
        digits.insert(digits.size() - decimals, QLatin1Char(','));
    }
    return negative ? QLatin1Char('-') + digits : digits;
}
} // namespace

QString figure(const heatreport::Figure& f)
{
    return f.scaled ? scaledText(*f.scaled, f.decimals) : QStringLiteral("—");
}

QString figureCsv(const heatreport::Figure& f)
{
    return f.scaled ? scaledText(*f.scaled, f.decimals) : QString();
}

QString decimal(double v, int decimals)
{
    // Infinity and NaN have no scaled integer, so they are shown as a gap before any rounding.
    if (!std::isfinite(v))
        return QStringLiteral("—");
    return scaledText(heatreport::roundScaled(v, decimals), decimals);
}

QString percent(double share)
{
    return decimal(share * 100.0, 1) + QStringLiteral(" %");
}

QString dateText(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QString dateTimeText(const QDateTime& t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

QString periodText(const Period& p)
{
    if (p.from == p.to)
        return dateText(p.from);
    return dateText(p.from) + QStringLiteral(" — ") + dateText(p.to);
}

// Shows the two largest units and cuts off the rest without rounding: 7379 s is "2 ч 02 мин", its
// 59 seconds dropped. The limits belong to the larger unit, so 3599 is "59 мин 59 с" and 3600 is
// "1 ч 00 мин". Negative input counts as 0.
QString duration(qint64 s)
{
    if (s < 0)
        s = 0;
    if (s < 60)
        return QStringLiteral("%1 с").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 мин %2 с").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s < 86400)
        return QStringLiteral("%1 ч %2 мин").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 сут %2 ч").arg(s / 86400).arg((s % 86400) / 3600);
}

// A new mark needs a case both here and in markText, or its sign and footnote come out empty.
QString markSign(heatreport::Mark m)
{
    switch (m) {
    case heatreport::Mark::None: return {};
    case heatreport::Mark::NoMeterDay: return QStringLiteral("¹");
    case heatreport::Mark::NoArchive: return QStringLiteral("²");
    case heatreport::Mark::Partial: return QStringLiteral("³");
    case heatreport::Mark::CounterBack: return QStringLiteral("⁴");
    }
    return {};
}

QString markText(heatreport::Mark m)
{
    switch (m) {
    case heatreport::Mark::None: return {};
    case heatreport::Mark::NoMeterDay: return QStringLiteral("нет записи суток в архиве теплосчётчика");
    case heatreport::Mark::NoArchive: return QStringLiteral("нет значений в архиве панели");
    case heatreport::Mark::Partial: return QStringLiteral("архив покрывает не все сутки");
    case heatreport::Mark::CounterBack: return QStringLiteral("показание тепла уменьшилось (замена или сброс счётчика)");
    }
    return {};
}

// Year-first dates make files of one kind sort by period. The uploader adds ".pdf" and ".csv" to
// this base.
QString fileBase(Kind k, const Period& p)
{
    return reports::kindName(k) + QLatin1Char('_') + p.from.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_') +
           p.to.toString(QStringLiteral("yyyy-MM-dd"));
}

QString remotePath(const QString& objectName, const QString& fileName)
{
    // Both names become parts of the path, so each is checked; the empty result is the caller's
    // signal not to send.
    if (!exchange::isPlainFileName(objectName) || !exchange::isPlainFileName(fileName))
        return {};
    return QStringLiteral("/reports/") + objectName + QLatin1Char('/') + fileName;
}

QString meterName(const QDate& archiveStart)
{
    QString s = QStringLiteral("ВКТ-7");
    if (archiveStart.isValid())
        s += QStringLiteral(", архив с ") + dateText(archiveStart);
    return s;
}

} // namespace reporttext
