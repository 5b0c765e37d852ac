/*
 * Turns computed figures into two presentations: a document made of headings, texts, tables and
 * charts, and a flat CSV table. The statistics arrive ready; apart from formatting, the code here
 * only derives priority shares and converts units. Both presentations share the helpers for column
 * headers, targets and priority names, so a wording changed there changes in both. Cells are
 * matched to columns by position alone, so headers, widths, alignments and rows have to be
 * extended together. The document favours readable text, while the alarm CSV keeps durations as
 * plain seconds.
 */
#include "reports/report_doc_text.h"

#include <QSet>

#include "alarms/alarm_board_text.h"
#include "reports/report_text.h"

namespace reportdoc {

namespace {

using alarmstate::Priority;
using heatreport::Figure;
using heatreport::Mark;
using reporttext::decimal;
using reporttext::duration;
using reporttext::percent;

Block heading(const QString& text)
{
    Block b;
    b.type = Block::Type::Heading;
    b.text = text;
    return b;
}

Block text(const QString& t, Block::Type type = Block::Type::Text)
{
    Block b;
    b.type = type;
    b.text = t;
    return b;
}

// The table is taken by value and moved into the block, so a caller passing a named table keeps
// its own copy.
Block tableBlock(Table t)
{
    Block b;
    b.type = Block::Type::Table;
    b.table = std::move(t);
    return b;
}

// The meter's line appears in the heat report only; an unnamed object gets a dash so that its line
// is not left blank.
QStringList headLines(const reports::Header& h)
{
    QStringList lines;
    lines << QStringLiteral("Объект: ") + (h.objectName.isEmpty() ? QStringLiteral("—") : h.objectName);
    if (h.kind == reports::Kind::Heat)
        lines << QStringLiteral("Теплосчётчик: ") + h.meterName;
    lines << QStringLiteral("Период: ") + reporttext::periodText(h.period);
    lines << QStringLiteral("Составлен: ") + reporttext::dateTimeText(h.madeAt) + QStringLiteral(", панель версии ") +
                 h.version;
    return lines;
}

// The sign appended here is what ties a cell to the notes under the heat table, which explain the
// signs in use.
QString shown(const Figure& f)
{
    return reporttext::figure(f) + reporttext::markSign(f.mark);
}

QString channelName(const QString& label)
{
    return label.isEmpty() ? QStringLiteral("—") : label;
}

QString condition(const alarmreport::Key& k)
{
    return alarmtext::conditionText(k.condition);
}

// A missing time is shown as a dash, since 0 would read as an immediate acknowledgement.
QString ackTime(const std::optional<qint64>& s)
{
    return s ? duration(*s) : QStringLiteral("—");
}

// Usual targets of alarm management (ISA-18.2, EEMUA 191) and the panel's rule of thumb for acknowledging.
const char* const kTargetPerHour = "≈ 6, не более 12";
// The targets are display text only: no figure is compared with them. They are narrow UTF-8
// strings, so each use has to go through QString::fromUtf8. The peak target of 10 and the limit
// line of the daily chart are written out separately and do not follow a change made here or in
// kFloodAbove.
const char* const kTargetPerSlot = "≈ 1, не более 2";
const char* const kTargetPeak = "≤ 10";
const char* const kTargetFlood = "< 1 %";
const char* const kTargetTop10 = "1–5 %";
const char* const kTargetNone = "0";
const char* const kTargetStale = "< 5";

// Medium and low share one target of about 80 %, stated in the medium row, which is why low
// returns an empty string. The return after the switch serves values outside the four cases.
QString priorityTarget(Priority p)
{
    switch (p) {
    case Priority::Critical: return QStringLiteral("≈ 5 %");
    case Priority::High: return QStringLiteral("≈ 15 %");
    case Priority::Medium: return QStringLiteral("≈ 80 % со средними и низкими");
    case Priority::Low: return QStringLiteral("");
    }
    return {};
}

// Takes the index of the acknowledgement array rather than a Priority, because index 0 stands for
// all priorities together; that row falls to the default and gets no target.
QString ackTarget(int priority)
{
    switch (priority) {
    case 1: return QStringLiteral("≤ 1 мин");
    case 2: return QStringLiteral("≤ 3 мин");
    case 3: return QStringLiteral("≤ 10 мин");
    case 4: return QStringLiteral("≤ 30 мин");
    default: return QStringLiteral("");
    }
}

// Numbers other than 0 are cast straight to Priority, so callers must stay within 1 to 4, the
// numbers the enum's values are indexed by.
QString priorityName(int p)
{
    return p == 0 ? QStringLiteral("Все") : alarmtext::priorityText(Priority(p));
}

// When the age is counted from the period's start, the real age is greater, so it is printed as a
// lower bound with "> ".
QString ageText(const alarmreport::Aged& a)
{
    return (a.since ? QStringLiteral("> ") : QString()) + duration(a.ageS);
}

// Fixes the column order for both the document and the CSV: the date, four meter figures, one
// column per temperature channel in the statement's order, then heat. Every row built from a
// statement must append its cells in this order.
QStringList heatHeader(const heatreport::Statement& s)
{
    QStringList h{QStringLiteral("Дата"), QStringLiteral("V1, м³"), QStringLiteral("V2, м³"),
                  QStringLiteral("Время работы, ч"), QStringLiteral("Время останова, ч")};
    for (const heatreport::Channel& c : s.temps)
        h << channelName(c.label);
    h << channelName(s.heat.label);
    return h;
}

} // namespace

// Lays out the statement as the daily table with its totals, a sentence on missing days, notes for
// the marks that occur, the rounding rules and a chart. A statement without a single figure ends
// after one sentence, since a table would hold nothing but gaps.
Document heatDocument(const reports::Header& h, const heatreport::Statement& s)
{
    Document d;
    d.header = h;
    d.title = reports::kindTitle(reports::Kind::Heat);
    d.headLines = headLines(h);
    // Three temperature channels make 5 + 3 + 1 = 9 columns and still go on a portrait page; the
    // tenth column turns it.
    d.landscape = s.temps.size() > 3;
    if (!s.hasData()) {
        d.blocks << text(QStringLiteral("За период нет данных: ни записей суточного архива теплосчётчика, ни значений "
                                        "выбранных каналов в архиве панели."));
        return d;
    }

    Table t;
    t.header = heatHeader(s);
    // Widths and alignments need one entry per column, added in the header's order. Unlike in the
    // alarm tables, the widths don't add up to 100: they come to 63 plus 9 per temperature
    // channel, so 90 for three.
    t.widths << 12 << 11 << 11 << 9 << 9;
    t.alignRight << false << true << true << true << true;
    for (qsizetype i = 0; i < s.temps.size(); ++i) {
        t.widths << 9;
        t.alignRight << true;
    }
    t.widths << 11;
    t.alignRight << true;
    // Collects the marks that occur in the daily rows, so that only those are explained below. The
    // totals row needs no pass of its own, because its figures are computed without a mark.
    QSet<Mark> used;
    for (const heatreport::Row& r : s.rows) {
        QStringList cells{reporttext::dateText(r.day), shown(r.v1), shown(r.v2), shown(r.bhp), shown(r.boc)};
        for (const Figure& f : r.temps)
            cells << shown(f);
        cells << shown(r.q);
        for (const Figure* f : {&r.v1, &r.v2, &r.bhp, &r.boc, &r.q})
            used.insert(f->mark);
        for (const Figure& f : r.temps)
            used.insert(f.mark);
        t.rows << cells;
    }
    QStringList total{QStringLiteral("Итого"), shown(s.total.v1), shown(s.total.v2), shown(s.total.bhp),
                      shown(s.total.boc)};
    for (const Figure& f : s.total.temps)
        total << shown(f);
    total << shown(s.total.q);
    // The index is taken before the row is appended: after 31 daily rows the size is 31, which is
    // the zero-based position the totals row is about to get.
    t.boldRows << int(t.rows.size());
    t.rows << total;
    d.blocks << tableBlock(t);

    QStringList missing;
    missing << QStringLiteral("Суток без записи теплосчётчика: %1").arg(s.meterMissing);
    QStringList archive;
    // tempMissing runs parallel to temps, one counter per channel, so the same index serves both.
    for (qsizetype i = 0; i < s.temps.size(); ++i)
        archive << channelName(s.temps.at(i).label) + QStringLiteral(" — ") + QString::number(s.tempMissing.at(i));
    archive << channelName(s.heat.label) + QStringLiteral(" — ") + QString::number(s.heatMissing);
    missing << QStringLiteral("суток без архива: ") + archive.join(QStringLiteral("; "));
    missing << QStringLiteral("неполных суток по теплу: %1").arg(s.heatPartial);
    d.blocks << text(missing.join(QStringLiteral("; ")) + QLatin1Char('.'));
    // The fixed list gives the notes the same order in each report, whereas iterating the set
    // would not. Mark::None can be in the set as well, but it is not listed and so gets no note.
    for (Mark m : {Mark::NoMeterDay, Mark::NoArchive, Mark::Partial, Mark::CounterBack})
        if (used.contains(m))
            d.blocks << text(reporttext::markSign(m) + QLatin1Char(' ') + reporttext::markText(m), Block::Type::Note);
    d.blocks << text(QStringLiteral("Итоги V1, V2, времени и тепла — суммы показанных суточных значений; "
                                    "температуры итога — среднее по суткам, где они есть. Тепло за сутки — разность "
                                    "последнего и первого значения канала «%1» в архиве панели за сутки. Объёмы "
                                    "округлены до 0,01 м³, время до 1 ч, температуры до 0,01 °C, тепло до 0,001 "
                                    "Гкал (половина — от нуля).")
                         .arg(channelName(s.heat.label)),
                     Block::Type::Note);

    Block chart;
    chart.type = Block::Type::Chart;
    chart.chart.title = QStringLiteral("Тепло за сутки и средние температуры");
    chart.chart.leftUnit = QStringLiteral("Гкал");
    chart.chart.rightUnit = QStringLiteral("°C");
    Series q{channelName(s.heat.label), {}, true, false};
    QList<Series> temps;
    for (const heatreport::Channel& c : s.temps)
        temps << Series{channelName(c.label), {}, false, true};
    // A label and one value per series are added for each day, gaps included; skipping a day
    // without a figure would shift the later points against their labels.
    for (const heatreport::Row& r : s.rows) {
        chart.chart.labels << r.day.toString(QStringLiteral("dd"));
        // The divisor 1000 undoes the 3 decimals of kHeatDecimals, so 12345 becomes 12.345 Gcal,
        // and 100 below undoes the 2 of kTempDecimals. Both are written out, so changing those
        // constants means changing the divisors too.
        q.values << (r.q.scaled ? std::optional<double>(double(*r.q.scaled) / 1000.0) : std::nullopt);
        for (qsizetype i = 0; i < temps.size(); ++i) {
            const Figure& f = r.temps.at(i);
            temps[i].values << (f.scaled ? std::optional<double>(double(*f.scaled) / 100.0) : std::nullopt);
        }
    }
    chart.chart.series << q << temps;
    d.blocks << chart;
    return d;
}

// Lays out the figures section by section. Unlike the heat document it does not stop when there is
// no data: the sentence saying so is followed by all sections, with zeros, dashes or "Нет." in
// them.
Document alarmsDocument(const reports::Header& h, const alarmreport::Figures& f)
{
    Document d;
    d.header = h;
    d.title = reports::kindTitle(reports::Kind::Alarms);
    d.headLines = headLines(h);
    if (!f.hasData())
        d.blocks << text(QStringLiteral("За период новых аварий не было: в журнале нет ни одного срабатывания."));
    // The length runs to the period's effective end, so a report on an unfinished period shows the
    // hours elapsed, not those of the whole period.
    const QString hours = decimal(double(f.seconds) / 3600.0, 1);

    Table rate;
    rate.header = {QStringLiteral("Показатель"), QStringLiteral("Значение"), QStringLiteral("Цель")};
    // The widths in each table of this report add up to 100, here 60 + 16 + 24; a new column has
    // to take its share from the others.
    rate.widths = {60, 16, 24};
    rate.alignRight = {false, true, true};
    rate.rows << QStringList{QStringLiteral("Новых аварий за %1 ч").arg(hours), QString::number(f.newAlarms), QString()};
    rate.rows << QStringList{QStringLiteral("Среднее в час"), decimal(f.perHour, 2), QString::fromUtf8(kTargetPerHour)};
    rate.rows << QStringList{QStringLiteral("Среднее за 10 минут"), decimal(f.perSlot, 2),
                             QString::fromUtf8(kTargetPerSlot)};
    // The start time is added only when the peak is above zero, because without new alarms there
    // is no busiest slot to point at.
    rate.rows << QStringList{QStringLiteral("Наибольшее за 10 минут") +
                                 (f.peakSlot > 0 ? QStringLiteral(" (с ") + reporttext::dateTimeText(f.peakSlotAt) +
                                                       QLatin1Char(')')
                                                 : QString()),
                             QString::number(f.peakSlot), QString::fromUtf8(kTargetPeak)};
    // The counts stand beside the share to show its base: 30 full days have 30 × 144 = 4320
    // ten-minute periods, so staying under 1 % allows at most 43 flooded ones.
    rate.rows << QStringList{QStringLiteral("Доля 10 минут с лавиной (более %1 аварий): %2 из %3")
                                 .arg(alarmreport::kFloodAbove)
                                 .arg(f.floodSlots)
                                 .arg(f.tenMinutes),
                             percent(f.floodShare), QString::fromUtf8(kTargetFlood)};
    rate.rows << QStringList{QStringLiteral("Сработали отложенными или выведенными (не в счёте)"),
                             QString::number(f.suppressedRises), QString()};
    d.blocks << heading(QStringLiteral("Частота аварий")) << tableBlock(rate);

    d.blocks << heading(QStringLiteral("Самые частые аварии"));
    if (f.badActors.isEmpty()) {
        d.blocks << text(QStringLiteral("Нет."));
    } else {
        Table t;
        t.header = {QStringLiteral("№"), QStringLiteral("Канал"), QStringLiteral("Условие"), QStringLiteral("Раз"),
                    QStringLiteral("Доля")};
        t.widths = {6, 38, 30, 12, 14};
        t.alignRight = {true, false, false, true, true};
        // The list comes sorted and already limited to kBadActors, so the rank is simply the
        // position plus one.
        for (qsizetype i = 0; i < f.badActors.size(); ++i) {
            const alarmreport::Actor& a = f.badActors.at(i);
            t.rows << QStringList{QString::number(i + 1), channelName(a.key.channel), condition(a.key),
                                  QString::number(a.count), percent(a.share)};
        }
        d.blocks << tableBlock(t);
        // Both texts go in with one arg() call, so the percent sign they may carry is not searched
        // for placeholders again.
        d.blocks << text(QStringLiteral("%1 самых частых дают %2 всех новых аварий (цель %3).")
                             .arg(f.badActors.size())
                             .arg(percent(f.badActorsShare), QString::fromUtf8(kTargetTop10)));
    }

    // The heading takes its numbers from the constants of the rules, so it keeps describing the
    // rule if they change.
    d.blocks << heading(QStringLiteral("Дребезг: %1 и более срабатываний одной аварии за %2 с (цель %3)")
                            .arg(alarmreport::kChatterRises)
                            .arg(alarmreport::kChatterWindowS)
                            .arg(QString::fromUtf8(kTargetNone)));
    if (f.chattering.isEmpty()) {
        d.blocks << text(QStringLiteral("Нет."));
    } else {
        Table t;
        t.header = {QStringLiteral("Канал"), QStringLiteral("Условие"), QStringLiteral("Серий"),
                    QStringLiteral("Срабатываний в сериях")};
        t.widths = {40, 30, 12, 18};
        t.alignRight = {false, false, true, true};
        for (const alarmreport::Chatter& c : f.chattering)
            t.rows << QStringList{channelName(c.key.channel), condition(c.key), QString::number(c.episodes),
                                  QString::number(c.rises)};
        d.blocks << tableBlock(t);
    }

    // Appends one section to the document through the captured `d`, so the order of the two calls
    // below is the order on the page. The heading comes before the emptiness check, so an empty
    // list still gets its section.
    auto aged = [&](const QString& title, const QList<alarmreport::Aged>& list, const char* target) {
        d.blocks << heading(title + QStringLiteral(" (цель ") + QString::fromUtf8(target) + QLatin1Char(')'));
        if (list.isEmpty()) {
            d.blocks << text(QStringLiteral("Нет."));
            return;
        }
        Table t;
        t.header = {QStringLiteral("Канал"), QStringLiteral("Условие"), QStringLiteral("Возраст на конец периода")};
        t.widths = {40, 30, 30};
        t.alignRight = {false, false, true};
        for (const alarmreport::Aged& a : list)
            t.rows << QStringList{channelName(a.key.channel), condition(a.key), ageText(a)};
        d.blocks << tableBlock(t);
    };
    aged(QStringLiteral("Постоянные аварии: активны более 24 ч"), f.standing, kTargetNone);
    aged(QStringLiteral("Устаревшие аварии: не квитированы более 24 ч"), f.stale, kTargetStale);

    d.blocks << heading(QStringLiteral("Отложенные аварии и каналы, выведенные из работы"));
    // Both kinds of suppression share one table, and "Нет." appears only when both lists are
    // empty. For a channel out of service the condition in the key has no meaning, so its column
    // carries a fixed phrase instead.
    if (f.shelved.isEmpty() && f.outOfService.isEmpty()) {
        d.blocks << text(QStringLiteral("Нет."));
    } else {
        Table t;
        t.header = {QStringLiteral("Канал"), QStringLiteral("Условие"), QStringLiteral("Раз"),
                    QStringLiteral("Время за период"), QStringLiteral("На конец")};
        t.widths = {34, 26, 8, 18, 14};
        t.alignRight = {false, false, true, true, false};
        for (const alarmreport::Suppressed& s : f.shelved)
            t.rows << QStringList{channelName(s.key.channel), condition(s.key), QString::number(s.times),
                                  duration(s.seconds), s.stillAtEnd ? QStringLiteral("отложена") : QString()};
        for (const alarmreport::Suppressed& s : f.outOfService)
            t.rows << QStringList{channelName(s.key.channel), QStringLiteral("канал выведен из работы"),
                                  QString::number(s.times), duration(s.seconds),
                                  s.stillAtEnd ? QStringLiteral("выведен") : QString()};
        d.blocks << tableBlock(t);
    }

    Table pr;
    pr.header = {QStringLiteral("Приоритет"), QStringLiteral("Новых аварий"), QStringLiteral("Доля"),
                 QStringLiteral("Цель")};
    pr.widths = {30, 20, 20, 30};
    pr.alignRight = {false, true, true, true};
    // The arrays are indexed by the priority's number, hence 1 to 4; slot 0 of byPriority is not a
    // priority and is passed over.
    for (int p = 1; p <= 4; ++p) {
        const int n = f.byPriority[size_t(p)];
        // With no new alarms the share would be 0 / 0, so a dash stands in its place.
        pr.rows << QStringList{priorityName(p), QString::number(n),
                               f.newAlarms > 0 ? percent(double(n) / double(f.newAlarms)) : QStringLiteral("—"),
                               priorityTarget(Priority(p))};
    }
    d.blocks << heading(QStringLiteral("Приоритеты новых аварий")) << tableBlock(pr);

    Table ack;
    ack.header = {QStringLiteral("Приоритет"), QStringLiteral("Квитировано"), QStringLiteral("Медиана"),
                  QStringLiteral("90 %"), QStringLiteral("Не квитировано"), QStringLiteral("Цель (медиана)")};
    ack.widths = {20, 16, 16, 16, 16, 16};
    ack.alignRight = {false, true, true, true, true, true};
    // This loop starts at 0, unlike the one above: slot 0 holds the times of all priorities
    // together. It comes first, which is what makes the bold row index 0 below correct.
    for (int p = 0; p <= 4; ++p) {
        const alarmreport::AckTimes& a = f.ack[size_t(p)];
        ack.rows << QStringList{priorityName(p), QString::number(a.acked), ackTime(a.medianS), ackTime(a.p90S),
                                QString::number(a.neverAcked), ackTarget(p)};
    }
    ack.boldRows << 0;
    d.blocks << heading(QStringLiteral("Время до квитирования")) << tableBlock(ack);
    d.blocks << text(QStringLiteral("Одна авария — канал и одно его условие. Новая авария — запись о срабатывании в "
                                    "журнале; срабатывание отложенной аварии или канала, выведенного из работы, не "
                                    "считается. Время до квитирования — от первого срабатывания, которое никто ещё не "
                                    "видел, до квитирования; не квитированные к концу периода указаны отдельно."),
                     Block::Type::Note);

    Block chart;
    chart.type = Block::Type::Chart;
    chart.chart.title = QStringLiteral("Новых аварий в сутки");
    chart.chart.leftUnit = QStringLiteral("аварий");
    // The hourly target of 6 over a full day: 6 × 24 = 144. The bars count whole days, so the line
    // has to be per day as well.
    chart.chart.limit = 144.0;
    chart.chart.limitName = QStringLiteral("цель: 6 в час");
    Series perDay{QStringLiteral("Новых аварий"), {}, true, false};
    for (qsizetype i = 0; i < f.days.size(); ++i) {
        chart.chart.labels << f.days.at(i).toString(QStringLiteral("dd.MM"));
        // value() returns 0 for an index past the end, so perDay shorter than days would draw
        // zeros instead of reading out of bounds.
        perDay.values << double(f.perDay.value(i));
    }
    chart.chart.series << perDay;
    d.blocks << chart;
    return d;
}

// Writes the same columns as the document's table plus one for marks. Cells hold bare figures, and
// the reasons for gaps are spelled out in that last column, where the document puts signs into the
// cells.
CsvTable heatCsv(const heatreport::Statement& s)
{
    CsvTable t;
    t.header = heatHeader(s);
    t.header << QStringLiteral("Отметки");
    // Lists each mark's text once, in the order of the columns. A day without a meter record marks
    // four figures alike, yet its text appears a single time; figures whose mark has no text add
    // nothing.
    auto marks = [](const QList<const Figure*>& figures) {
        QStringList out;
        for (const Figure* f : figures) {
            const QString m = reporttext::markText(f->mark);
            if (!m.isEmpty() && !out.contains(m))
                out << m;
        }
        return out.join(QStringLiteral("; "));
    };
    for (const heatreport::Row& r : s.rows) {
        QStringList cells{r.day.toString(QStringLiteral("dd.MM.yyyy")), reporttext::figureCsv(r.v1),
                          reporttext::figureCsv(r.v2), reporttext::figureCsv(r.bhp), reporttext::figureCsv(r.boc)};
        // The pointers refer to figures inside the current row and are used up before the next
        // iteration.
        QList<const Figure*> all{&r.v1, &r.v2, &r.bhp, &r.boc};
        for (const Figure& f : r.temps) {
            cells << reporttext::figureCsv(f);
            all << &f;
        }
        cells << reporttext::figureCsv(r.q);
        all << &r.q;
        cells << marks(all);
        t.rows << cells;
    }
    QStringList total{QStringLiteral("Итого"), reporttext::figureCsv(s.total.v1), reporttext::figureCsv(s.total.v2),
                      reporttext::figureCsv(s.total.bhp), reporttext::figureCsv(s.total.boc)};
    for (const Figure& f : s.total.temps)
        total << reporttext::figureCsv(f);
    // The empty string fills the marks column, keeping the totals row as long as the header.
    total << reporttext::figureCsv(s.total.q) << QString();
    t.rows << total;
    // The four meter columns repeat one number because a single daily record supplies all of them.
    // It counts days without a record; a record lacking just one of the values is not included.
    QStringList missing{QStringLiteral("Нет данных, суток"), QString::number(s.meterMissing),
                        QString::number(s.meterMissing), QString::number(s.meterMissing),
                        QString::number(s.meterMissing)};
    for (int n : s.tempMissing)
        missing << QString::number(n);
    // The last cell falls under the marks column, which has no count of its own, so it carries the
    // number of partial days.
    missing << QString::number(s.heatMissing)
            << QStringLiteral("неполных суток по теплу: %1").arg(s.heatPartial);
    t.rows << missing;
    return t;
}

// Writes one figure per line under seven fixed columns, so that sections of different shape fit
// one table and can be filtered by the first column. An empty list adds no lines, and channel
// names are written as they are, without the dash used in the document.
CsvTable alarmsCsv(const alarmreport::Figures& f)
{
    CsvTable t;
    t.header = {QStringLiteral("Раздел"), QStringLiteral("Показатель"), QStringLiteral("Канал"), QStringLiteral("Условие"),
                QStringLiteral("Значение"), QStringLiteral("Доля"), QStringLiteral("Цель")};
    // The parameters follow the header's order. Share and target default to empty strings, so each
    // line has seven cells whichever of them it uses.
    auto row = [&](const QString& section, const QString& what, const QString& channel, const QString& cond,
                   const QString& value, const QString& share = {}, const QString& target = {}) {
        t.rows << QStringList{section, what, channel, cond, value, share, target};
    };
    const QString rate = QStringLiteral("Частота");
    row(rate, QStringLiteral("Часов в периоде"), {}, {}, decimal(double(f.seconds) / 3600.0, 1));
    row(rate, QStringLiteral("Новых аварий"), {}, {}, QString::number(f.newAlarms));
    row(rate, QStringLiteral("Среднее в час"), {}, {}, decimal(f.perHour, 2), {}, QString::fromUtf8(kTargetPerHour));
    row(rate, QStringLiteral("Среднее за 10 минут"), {}, {}, decimal(f.perSlot, 2), {}, QString::fromUtf8(kTargetPerSlot));
    row(rate, QStringLiteral("Наибольшее за 10 минут"), {}, {}, QString::number(f.peakSlot), {},
        QString::fromUtf8(kTargetPeak));
    row(rate, QStringLiteral("Начало наибольших 10 минут"), {}, {},
        f.peakSlot > 0 ? reporttext::dateTimeText(f.peakSlotAt) : QString());
    row(rate, QStringLiteral("10 минут с лавиной"), {}, {}, QString::number(f.floodSlots), percent(f.floodShare),
        QString::fromUtf8(kTargetFlood));
    row(rate, QStringLiteral("Сработали отложенными или выведенными"), {}, {}, QString::number(f.suppressedRises));
    for (const alarmreport::Actor& a : f.badActors)
        row(QStringLiteral("Частые аварии"), QStringLiteral("Срабатываний"), a.key.channel, condition(a.key),
            QString::number(a.count), percent(a.share));
    // Written even when the list is empty; the value is then 0, as it counts the alarms listed
    // above and not their rises.
    row(QStringLiteral("Частые аварии"), QStringLiteral("Доля самых частых"), {}, {}, QString::number(f.badActors.size()),
        percent(f.badActorsShare), QString::fromUtf8(kTargetTop10));
    // Two counts share the value cell: 2 bursts with 7 rises in them read "2 / 7". The shelving
    // lines below use the same form for times and seconds.
    for (const alarmreport::Chatter& c : f.chattering)
        row(QStringLiteral("Дребезг"), QStringLiteral("Серий / срабатываний"), c.key.channel, condition(c.key),
            QStringLiteral("%1 / %2").arg(c.episodes).arg(c.rises), {}, QString::fromUtf8(kTargetNone));
    for (const alarmreport::Aged& a : f.standing)
        row(QStringLiteral("Постоянные"), QStringLiteral("Активна, с"), a.key.channel, condition(a.key),
            QString::number(a.ageS), {}, QString::fromUtf8(kTargetNone));
    for (const alarmreport::Aged& a : f.stale)
        row(QStringLiteral("Устаревшие"), QStringLiteral("Не квитирована, с"), a.key.channel, condition(a.key),
            QString::number(a.ageS), {}, QString::fromUtf8(kTargetStale));
    for (const alarmreport::Suppressed& s : f.shelved)
        row(QStringLiteral("Отложенные"), QStringLiteral("Раз / секунд"), s.key.channel, condition(s.key),
            QStringLiteral("%1 / %2").arg(s.times).arg(s.seconds));
    for (const alarmreport::Suppressed& s : f.outOfService)
        row(QStringLiteral("Выведенные из работы"), QStringLiteral("Раз / секунд"), s.key.channel, QString(),
            QStringLiteral("%1 / %2").arg(s.times).arg(s.seconds));
    // Without new alarms the share is left empty rather than dashed, so that the column holds
    // nothing but percentages.
    for (int p = 1; p <= 4; ++p) {
        const int n = f.byPriority[size_t(p)];
        row(QStringLiteral("Приоритеты"), priorityName(p), {}, {}, QString::number(n),
            f.newAlarms > 0 ? percent(double(n) / double(f.newAlarms)) : QString(), priorityTarget(Priority(p)));
    }
    // Five groups, all priorities first, give four lines each, 20 in total, written even when
    // nothing was acknowledged. The target belongs to the median, so only that line carries it; a
    // missing median or 90 % value is an empty cell, not 0.
    for (int p = 0; p <= 4; ++p) {
        const alarmreport::AckTimes& a = f.ack[size_t(p)];
        const QString who = priorityName(p);
        row(QStringLiteral("Квитирование"), who + QStringLiteral(": квитировано"), {}, {}, QString::number(a.acked));
        row(QStringLiteral("Квитирование"), who + QStringLiteral(": медиана, с"), {}, {},
            a.medianS ? QString::number(*a.medianS) : QString(), {}, ackTarget(p));
        row(QStringLiteral("Квитирование"), who + QStringLiteral(": 90 %, с"), {}, {},
            a.p90S ? QString::number(*a.p90S) : QString());
        row(QStringLiteral("Квитирование"), who + QStringLiteral(": не квитировано"), {}, {}, QString::number(a.neverAcked));
    }
    // The day takes the place of the figure's name in the second column, giving one line per day,
    // days without alarms included.
    for (qsizetype i = 0; i < f.days.size(); ++i)
        row(QStringLiteral("Новых аварий по суткам"), f.days.at(i).toString(QStringLiteral("dd.MM.yyyy")), {}, {},
            QString::number(f.perDay.value(i)));
    return t;
}

} // namespace reportdoc
