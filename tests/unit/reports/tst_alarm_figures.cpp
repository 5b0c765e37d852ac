/*
 * Checks the alarm report: how journal records are parsed, and which counts, rates, floods,
 * chattering, acknowledgement times and suppressed spans compute() draws from them. Most tests
 * build an Input with dayOf() or by hand, append rows through rise(), back() and action(), call
 * compute() once and compare fields of the Figures. Rows carry wall-clock seconds, so main() must
 * fix the time zone before any test runs, or the daylight saving tests would give other numbers.
 */
#include <QtTest>

#include <time.h>

#include "alarms/alarm_board_text.h"
#include "alarms/alarm_rules.h"
#include "reports/alarm_report_rules.h"
#include "trends/archive_rules.h"

using namespace alarmreport;
using alarmrules::Condition;

namespace {

qint64 wall(const QDate& d, const QTime& t)
{
    return archive::wallSeconds(QDateTime(d, t));
}

// Journal rows as the panel writes them: "<channel>: <event>".
JournalRow rise(const QDateTime& at, const QString& channel, Condition c = Condition::AboveMax)
{
    // The type number of a rise is the condition itself; the parse table below shows 2 read back
    // as "выше максимума".
    return {archive::wallSeconds(at), int(c), channel + QStringLiteral(": ") + alarmtext::conditionText(c) +
                                                  QStringLiteral(" (91 > 90)")};
}
JournalRow back(const QDateTime& at, const QString& channel, Condition c = Condition::AboveMax)
{
    // A return is numbered 100 above its condition, so 104 belongs to condition 4. The text names
    // the maximum whatever c is, which fits the default condition used by the calls here.
    return {archive::wallSeconds(at), 100 + int(c), channel + QStringLiteral(": норма (максимум)")};
}
JournalRow action(const QDateTime& at, alarmtext::ActionType type, const QString& channel,
                  Condition c = Condition::AboveMax)
{
    // The text comes from the same function that words operator actions, so these rows follow its
    // wording. The reason contains ": " on purpose: a colon after the channel name must not
    // confuse the search for where the name ends.
    const alarmtext::Record r = alarmtext::actionRecord(type, channel, c, alarmtext::Level::Operator, 60,
                                                        QStringLiteral("ремонт: датчик"));
    return {archive::wallSeconds(at), r.type, r.text};
}

// A report over one whole day. Now lies 30 days later, so the period is over and compute() does
// not cut it short; partialPeriod_endsNow covers the other case.
Input dayOf(const QDate& d)
{
    Input in;
    in.period = {d, d};
    in.now = QDateTime(d.addDays(30), QTime(12, 0));
    return in;
}

// Local time in the zone set by main(), so on a day of clock change two such times can lie closer
// together than their digits suggest.
QDateTime at(const QDate& d, int h, int m, int s = 0)
{
    return QDateTime(d, QTime(h, m, s));
}

} // namespace

class AlarmFiguresTest : public QObject {
    Q_OBJECT
private slots:
    void parseRecord_readsChannelAndCondition_data();
    void parseRecord_readsChannelAndCondition();
    void floods_countByTenMinuteEdges_data();
    void floods_countByTenMinuteEdges();
    void chattering_threeRisesWithinSixtySeconds_data();
    void chattering_threeRisesWithinSixtySeconds();
    void badActors_tiesByChannelThenCondition();
    void ackTimes_perPriority_neverAckedApart();
    void ackTimes_acrossDaylightSaving_countRealSeconds();
    void month_withDaylightSaving_hasItsRealHours();
    void shelvedAndOutOfService_areTimedAndNotCounted();
    void standingAndStale_fromJournalAndStoredStates();
    void partialPeriod_endsNow();
    void statistics_medianAndNearestRank();
};

void AlarmFiguresTest::parseRecord_readsChannelAndCondition_data()
{
    // The enum values are compared as int, which spares a meta type declaration for Event::What.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("condition"); // 0: none

    using W = Event::What;
    QTest::newRow("rise") << 2 << "Т1, °C: выше максимума (160 > 150)" << int(W::Rise) << "Т1, °C" << 2;
    // The name may itself contain ": ", so the channel runs up to the known phrase of the
    // condition, not up to the first colon.
    QTest::newRow("rise, name with colon") << 1 << "Насос: вход: ниже минимума (1 < 2)" << int(W::Rise)
                                           << "Насос: вход" << 1;
    QTest::newRow("return") << 104 << "G1, т/ч: норма (свежие данные)" << int(W::Return) << "G1, т/ч" << 4;
    QTest::newRow("return, name with colon") << 104 << "Насос: вход: норма (свежие данные)" << int(W::Return)
                                             << "Насос: вход" << 4;
    // Types from 201 up tell only which action was taken; the condition has to be found in the
    // text.
    QTest::newRow("acknowledge") << 201 << "Авария насосов: квитировано, дискретная авария (оператор)"
                                 << int(W::Acknowledge) << "Авария насосов" << 5;
    // The reason after the condition has a colon as well, and must become part of neither the
    // channel nor the condition.
    QTest::newRow("shelve with reason") << 202
                                        << "Т3: отложено на 1 ч, отклонение от уставки, причина: ремонт: датчик (оператор)"
                                        << int(W::Shelve) << "Т3" << 6;
    QTest::newRow("unshelved by hand") << 203 << "Т3: отложение снято, недопустимое состояние (оператор)"
                                       << int(W::Unshelve) << "Т3" << 3;
    QTest::newRow("shelving ran out") << 204 << "Т3: отложение истекло, нет свежих данных" << int(W::UnshelveTimed)
                                      << "Т3" << 4;
    // Going out of service and back concerns the whole channel, so no condition is expected and
    // the column holds 0.
    QTest::newRow("out of service") << 205 << "Канал 3/7: выведен из работы, причина: замена (администратор)"
                                    << int(W::OutOfService) << "Канал 3/7" << 0;
    QTest::newRow("back in service") << 206 << "Канал 3/7: возвращён в работу (администратор)"
                                     << int(W::BackInService) << "Канал 3/7" << 0;
    // A rise with unfamiliar wording still counts: the channel is what stands before the colon,
    // and the condition follows from type 5. Without a colon, as in the next row, there is no
    // channel and the record is Other.
    QTest::newRow("rise by another writer") << 5 << "Щит 2: пожар" << int(W::Rise) << "Щит 2" << 5;
    QTest::newRow("rise without a channel") << 5 << "пожар" << int(W::Other) << "" << 5;
    // An acknowledgement that names no known condition cannot be tied to an alarm, so it is Other
    // rather than a guess.
    QTest::newRow("acknowledge of no condition") << 201 << "Т1: квитировано всё" << int(W::Other) << "" << 0;
    QTest::newRow("unknown type") << 7 << "Т1: что-то" << int(W::Other) << "" << 0;
}

// For Other only the kind is checked; the test returns before it looks at channel and condition,
// so those two columns mean nothing in such rows.
void AlarmFiguresTest::parseRecord_readsChannelAndCondition()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, what);
    QFETCH(QString, channel);
    QFETCH(int, condition);
    const Event e = parseRecord(type, text);
    QCOMPARE(int(e.what), what);
    if (what == int(Event::What::Other))
        return;
    QCOMPARE(e.channel, channel);
    // A missing condition is folded to 0, a number no condition in the table has.
    QCOMPARE(e.condition ? int(*e.condition) : 0, condition);
}

void AlarmFiguresTest::floods_countByTenMinuteEdges_data()
{
    QTest::addColumn<QList<int>>("seconds"); // rise times after 08:00:00, one alarm each
    QTest::addColumn<int>("floods");
    QTest::addColumn<int>("peak");
    QTest::addColumn<QString>("peakAt");

    QList<int> eleven, tenAndEdge, straddling, twoFloods;
    for (int i = 0; i < 11; ++i)
        eleven << i * 54; // 0 … 540 s: all before 08:10:00
    // All eleven rises lie within 541 s, from 59 to 600, so a sliding window would call this a
    // flood; periods fixed to the clock split them into 10 and 1.
    for (int i = 0; i < 10; ++i)
        tenAndEdge << i * 60 + 59; // 59 … 599 s
    tenAndEdge << 600;            // 08:10:00 opens the next period
    for (int i = 0; i < 11; ++i)
        straddling << 270 + i * 60; // 6 before 08:10, 5 after
    // The first eleven fall at 0 to 10 s, the others at 1211 to 1221 s, in the period from 08:20.
    // Both periods reach 11, and the earlier one is expected as the peak.
    for (int i = 0; i < 22; ++i)
        twoFloods << (i < 11 ? i : 1200 + i);
    QTest::newRow("11 in one period") << eleven << 1 << 11 << "08:00";
    // Ten in a period is not yet a flood; it takes the eleventh, as in the row above.
    QTest::newRow("10, then one at the edge") << tenAndEdge << 0 << 10 << "08:00";
    QTest::newRow("11 across an edge") << straddling << 0 << 6 << "08:00";
    QTest::newRow("two floods") << twoFloods << 2 << 11 << "08:00";
}

// Every rise gets a channel of its own, К0, К1 and so on, so the result depends on the times alone
// and not on one alarm repeating.
void AlarmFiguresTest::floods_countByTenMinuteEdges()
{
    QFETCH(QList<int>, seconds);
    QFETCH(int, floods);
    QFETCH(int, peak);
    QFETCH(QString, peakAt);
    const QDate d(2024, 5, 14);
    Input in = dayOf(d);
    int n = 0;
    for (int s : seconds)
        in.rows << rise(at(d, 8, 0).addSecs(s), QStringLiteral("К%1").arg(n++));
    const Figures f = compute(in);
    QCOMPARE(f.newAlarms, int(seconds.size()));
    // 24 hours of six periods each. The flood share is taken over all 144 periods, quiet ones
    // included, so two floods give 2/144.
    QCOMPARE(f.tenMinutes, 144);
    QCOMPARE(f.floodSlots, floods);
    QCOMPARE(f.peakSlot, peak);
    QCOMPARE(f.peakSlotAt.time().toString(QStringLiteral("hh:mm")), peakAt);
    QCOMPARE(f.floodShare, double(floods) / 144.0);
    QCOMPARE(f.perHour, double(seconds.size()) / 24.0);
}

void AlarmFiguresTest::chattering_threeRisesWithinSixtySeconds_data()
{
    QTest::addColumn<QList<int>>("seconds"); // rises of one alarm
    QTest::addColumn<int>("episodes");
    QTest::addColumn<int>("rises");

    // The window includes its end: three rises spanning exactly 60 s chatter, while 61 s in the
    // next row do not.
    QTest::newRow("third at 60 s") << QList<int>{0, 30, 60} << 1 << 3;
    QTest::newRow("third at 61 s") << QList<int>{0, 30, 61} << 0 << 0;
    // The 140 s pause after the fourth rise ends the first episode; the second has three, which
    // makes 4 + 3 = 7 rises.
    QTest::newRow("two bursts") << QList<int>{0, 20, 40, 60, 200, 210, 220} << 2 << 7;
    // Any three neighbours span 80 s, so five rises in under three minutes still make no episode.
    QTest::newRow("slow and steady") << QList<int>{0, 40, 80, 120, 160} << 0 << 0;
    // The burst lasts 125 s, longer than the window, but each three neighbours span 50 s, so it
    // stays one episode that grows to six rises.
    QTest::newRow("one long burst") << QList<int>{0, 25, 50, 75, 100, 125} << 1 << 6;
}

void AlarmFiguresTest::chattering_threeRisesWithinSixtySeconds()
{
    QFETCH(QList<int>, seconds);
    QFETCH(int, episodes);
    QFETCH(int, rises);
    const QDate d(2024, 5, 14);
    Input in = dayOf(d);
    for (int s : seconds) {
        in.rows << rise(at(d, 10, 0).addSecs(s), QStringLiteral("Т1"));
        // The return 5 s later comes before the next rise in every row, as the closest rises are
        // 10 s apart.
        in.rows << back(at(d, 10, 0).addSecs(s + 5), QStringLiteral("Т1"));
    }
    // Т2 rises under two different conditions, which are two alarms with one rise each, so it must
    // not join the list.
    in.rows << rise(at(d, 11, 0), QStringLiteral("Т2")) << rise(at(d, 11, 0, 10), QStringLiteral("Т2"), Condition::BelowMin);
    const Figures f = compute(in);
    QCOMPARE(f.chattering.size(), episodes > 0 ? 1 : 0);
    if (episodes > 0) {
        // The outer parentheses are needed: the preprocessor would otherwise split the macro
        // arguments at the comma inside the braces.
        QCOMPARE(f.chattering.first().key, (Key{QStringLiteral("Т1"), Condition::AboveMax}));
        QCOMPARE(f.chattering.first().episodes, episodes);
        QCOMPARE(f.chattering.first().rises, rises);
    }
}

void AlarmFiguresTest::badActors_tiesByChannelThenCondition()
{
    const QDate d(2024, 5, 14);
    Input in = dayOf(d);
    // counts: Б/max 5, А/min 5, А/max 5 (a three-way tie), then 4, 3, … down to channels with one rise
    auto add = [&](const QString& ch, Condition c, int times) {
        for (int i = 0; i < times; ++i)
            in.rows << rise(at(d, 1 + i, 0), ch, c);
    };
    // Б goes in first and А/min before А/max, so the expected order of the tie must come from
    // sorting by channel and then condition number, not from the order of entry alone.
    add(QStringLiteral("Б"), Condition::AboveMax, 5);
    add(QStringLiteral("А"), Condition::BelowMin, 5);
    add(QStringLiteral("А"), Condition::AboveMax, 5);
    add(QStringLiteral("В"), Condition::Stale, 4);
    for (int i = 0; i < 8; ++i)
        add(QStringLiteral("Г%1").arg(i), Condition::Discrete, 1);
    // The rows were added channel by channel; sorting by time puts them in the order of a journal,
    // and being stable it keeps the order of entry among rows of the same hour.
    std::stable_sort(in.rows.begin(), in.rows.end(), [](const JournalRow& a, const JournalRow& b) { return a.wall < b.wall; });
    const Figures f = compute(in);
    QCOMPARE(f.newAlarms, 27);
    // Twelve alarms are present and ten are kept, so two of the eight channels with a single rise
    // drop out.
    QCOMPARE(f.badActors.size(), 10);
    QStringList order;
    for (const Actor& a : f.badActors)
        order << a.key.channel + QLatin1Char('/') + QString::number(int(a.key.condition)) + QLatin1Char('=') +
                     QString::number(a.count);
    QCOMPARE(order.join(QLatin1Char(' ')), QStringLiteral("А/1=5 А/2=5 Б/2=5 В/4=4 Г0/5=1 Г1/5=1 Г2/5=1 Г3/5=1 Г4/5=1 Г5/5=1"));
    QCOMPARE(f.badActors.first().share, 5.0 / 27.0);
    // The share of the whole list: 5 + 5 + 5 + 4 and six single rises are 25 of 27.
    QCOMPARE(f.badActorsShare, 25.0 / 27.0);
}

// An episode opens with the first rise and stays open through returns and further rises until it
// is acknowledged. Only the episode's first rise starts the clock, while newAlarms counts each
// rise. In the results index 0 covers all priorities together, 1 is critical, 2 high and 3 medium.
void AlarmFiguresTest::ackTimes_perPriority_neverAckedApart()
{
    using A = alarmtext::ActionType;
    const QDate d(2024, 5, 14);
    Input in = dayOf(d);
    // Only this channel gets a priority by hand; the others take the default of their condition,
    // so both ways are exercised.
    in.channelPriority.insert(QStringLiteral("Авария"), Priority::Critical);
    const QString t1 = QStringLiteral("Т1"); // limits: high by default
    const QString g1 = QStringLiteral("G1"); // stale data: medium by default
    in.rows << rise(at(d, 1, 0), t1) << action(at(d, 1, 2), A::Acknowledge, t1)            // 120 s
            << back(at(d, 1, 5), t1) << rise(at(d, 2, 0), t1)                               // returns, rises again
            << back(at(d, 2, 1), t1) << rise(at(d, 2, 3), t1)                               // still one unacked episode
            << action(at(d, 2, 10), A::Acknowledge, t1)                                    // 600 s from 02:00
            << rise(at(d, 3, 0), g1, Condition::Stale) << action(at(d, 3, 0, 30), A::Acknowledge, g1, Condition::Stale)
            << rise(at(d, 4, 0), QStringLiteral("Авария"), Condition::Discrete)
            << action(at(d, 4, 0, 10), A::Acknowledge, QStringLiteral("Авария"), Condition::Discrete)
            << rise(at(d, 5, 0), QStringLiteral("Авария"), Condition::Discrete) // never acknowledged
            << rise(at(d, 6, 0), g1, Condition::Stale)                           // shelved before anyone saw it
            << action(at(d, 6, 1), A::Shelve, g1, Condition::Stale)
            << action(at(d, 6, 5), A::Acknowledge, QStringLiteral("Нет"), Condition::BelowMin); // acks nothing
    const Figures f = compute(in);
    QCOMPARE(f.newAlarms, 7);
    QCOMPARE(f.byPriority[1], 2);
    QCOMPARE(f.byPriority[2], 3);
    QCOMPARE(f.byPriority[3], 2); // the second G1 rise counts: the shelving came after it
    const AckTimes& high = f.ack[2];
    // Three high rises make two episodes: 120 s, and 600 s from 02:00 rather than 420 s from the
    // second rise at 02:03.
    QCOMPARE(high.acked, 2);
    QCOMPARE(high.medianS, std::optional<qint64>(360));
    // By nearest rank, 90 % of two values is rank ceil(1.8) = 2, the larger one.
    QCOMPARE(high.p90S, std::optional<qint64>(600));
    QCOMPARE(f.ack[1].acked, 1);
    QCOMPARE(f.ack[1].medianS, std::optional<qint64>(10));
    QCOMPARE(f.ack[1].neverAcked, 1);
    QCOMPARE(f.ack[3].acked, 1);
    // The second G1 alarm was shelved before an acknowledgement, so it is neither timed nor held
    // against the operators.
    QCOMPARE(f.ack[3].neverAcked, 0);
    QCOMPARE(f.ack[0].acked, 4);
    QCOMPARE(f.ack[0].neverAcked, 1);
    // All four times sorted are 10, 30, 120 and 600 s; the median is the mean of the middle two,
    // 75.
    QCOMPARE(f.ack[0].medianS, std::optional<qint64>((30 + 120) / 2));
    QCOMPARE(f.ack[4].acked, 0);
    // With no acknowledgements the median must be empty; a zero would read as an instant answer.
    QVERIFY(!f.ack[4].medianS);
}

void AlarmFiguresTest::ackTimes_acrossDaylightSaving_countRealSeconds()
{
    // Europe/Berlin: 2024-03-31 02:00 CET is 03:00 CEST
    const QDate d(2024, 3, 31);
    Input in = dayOf(d);
    in.rows << rise(at(d, 1, 59), QStringLiteral("Т1"))
            << action(at(d, 3, 1), alarmtext::ActionType::Acknowledge, QStringLiteral("Т1"));
    const Figures f = compute(in);
    // The clock digits differ by 62 minutes, but the hour from 02:00 to 03:00 does not exist that
    // night, so two minutes have passed.
    QCOMPARE(f.ack[0].medianS, std::optional<qint64>(120));
    QCOMPARE(f.seconds, qint64(23 * 3600));
    QCOMPARE(f.tenMinutes, 23 * 6);
}

void AlarmFiguresTest::month_withDaylightSaving_hasItsRealHours()
{
    Input in;
    in.period = {QDate(2024, 10, 1), QDate(2024, 10, 31)}; // 25-hour day on the 27th
    in.now = QDateTime(QDate(2024, 11, 5), QTime(0, 0));
    in.rows << rise(at(QDate(2024, 10, 27), 12, 0), QStringLiteral("Т1"));
    const Figures f = compute(in);
    // 31 days of 24 hours plus the repeated hour make 745, and the hourly rate is divided by that
    // figure.
    QCOMPARE(f.seconds, qint64(745 * 3600));
    QCOMPARE(f.tenMinutes, 745 * 6);
    QCOMPARE(f.days.size(), 31);
    // Days are indexed from zero, so 26 is the 27th, the long day itself.
    QCOMPARE(f.perDay.at(26), 1);
    QCOMPARE(f.perHour, 1.0 / 745.0);
}

// While a channel is shelved or out of service its rises go to suppressedRises instead of
// newAlarms. If the alarm still holds when the suppression ends, it is announced again and its
// acknowledgement is timed from that moment.
void AlarmFiguresTest::shelvedAndOutOfService_areTimedAndNotCounted()
{
    using A = alarmtext::ActionType;
    const QDate d(2024, 5, 14);
    Input in = dayOf(d);
    const QString t3 = QStringLiteral("Т3");
    const QString pump = QStringLiteral("Насос");
    // An end without a beginning in the period means the shelving is older, so it is timed from
    // midnight, 30 minutes, with no start counted in times.
    in.rows << action(at(d, 0, 30), A::UnshelveTimed, QStringLiteral("Т9"), Condition::Stale) // shelved since before
            << rise(at(d, 1, 0), t3) << action(at(d, 1, 1), A::Shelve, t3)
            << back(at(d, 1, 10), t3) << rise(at(d, 1, 20), t3)                         // rises while shelved
            << action(at(d, 2, 1), A::UnshelveTimed, t3)                               // runs out, still holding
            << action(at(d, 2, 4), A::Acknowledge, t3)                                 // 3 min
            << action(at(d, 10, 0), A::RemoveFromService, pump)
            << rise(at(d, 11, 0), pump, Condition::Discrete)                           // not counted
            << action(at(d, 12, 0), A::ReturnToService, pump)                          // back: announced again
            << action(at(d, 12, 0, 40), A::Acknowledge, pump, Condition::Discrete)
            << action(at(d, 20, 0), A::RemoveFromService, pump);                       // out at the end
    const Figures f = compute(in);
    // Only the rise of Т3 at 01:00 counts. Being announced again later adds no new alarm.
    QCOMPARE(f.newAlarms, 1);
    QCOMPARE(f.suppressedRises, 2);
    QCOMPARE(f.shelved.size(), 2);
    // The entries are picked by channel so that the test does not depend on their order in the
    // list.
    const Suppressed& t9 = f.shelved.at(0).key.channel == QStringLiteral("Т9") ? f.shelved.at(0) : f.shelved.at(1);
    const Suppressed& s3 = f.shelved.at(0).key.channel == QStringLiteral("Т3") ? f.shelved.at(0) : f.shelved.at(1);
    QCOMPARE(t9.seconds, qint64(30 * 60));
    QCOMPARE(t9.times, 0);
    QCOMPARE(s3.times, 1);
    QCOMPARE(s3.seconds, qint64(60 * 60));
    QVERIFY(!s3.stillAtEnd);
    QCOMPARE(f.outOfService.size(), 1);
    QCOMPARE(f.outOfService.first().times, 2);
    // From 10:00 to 12:00, and from 20:00 to the end of the day; a span still open is closed at
    // the end of the period.
    QCOMPARE(f.outOfService.first().seconds, qint64(2 * 3600 + 4 * 3600));
    QVERIFY(f.outOfService.first().stillAtEnd);
    // the alarm announced again after the shelving ran out, and the one after the return to service, are timed
    QCOMPARE(f.ack[0].acked, 2);
    // 180 s from the end of shelving at 02:01 to 02:04, and 40 s after the return to service at
    // 12:00. The first rise of Т3 was shelved unacknowledged and yields no time.
    QCOMPARE(f.ack[0].medianS, std::optional<qint64>((40 + 180) / 2));
}

// Two lists are checked at the end of the period. Standing holds alarms active for long,
// acknowledged or not; stale holds those left unacknowledged for long, even if they have gone
// back. The latter has nothing to do with the condition named Stale.
void AlarmFiguresTest::standingAndStale_fromJournalAndStoredStates()
{
    using A = alarmtext::ActionType;
    Input in;
    in.period = {QDate(2024, 5, 8), QDate(2024, 5, 14)};
    in.now = QDateTime(QDate(2024, 5, 20), QTime(0, 0));
    const QDateTime end(QDate(2024, 5, 15), QTime(0, 0));
    // Rows need not be in time order across channels here; within each channel they are.
    in.rows << rise(end.addSecs(-30 * 3600), QStringLiteral("Т1"))                                  // unacked 30 h
            << rise(end.addSecs(-26 * 3600), QStringLiteral("Т2"))
            << action(end.addSecs(-25 * 3600), A::Acknowledge, QStringLiteral("Т2"))                // standing only
            << rise(end.addSecs(-20 * 3600), QStringLiteral("Т4"))                                  // too young
            << rise(end.addSecs(-40 * 3600), QStringLiteral("Т5")) << back(end.addSecs(-39 * 3600), QStringLiteral("Т5"))
            << back(end.addSecs(-3600), QStringLiteral("Т6"))                                       // active since before
            << action(end.addSecs(-50 * 3600), A::Shelve, QStringLiteral("Т7"))
            << rise(end.addSecs(-49 * 3600), QStringLiteral("Т7"));                                 // shelved: hidden
    // No row in the period mentions this alarm, so the stored state is its only source. Its age
    // runs from the first time, midnight: 15 days are 360 h, while the second time would give 359.
    StoredState old{QStringLiteral("Т8"), Condition::BelowMin, alarmstate::State::Acked, true,
                    archive::wallSeconds(QDateTime(QDate(2024, 4, 30), QTime(0, 0))),
                    archive::wallSeconds(QDateTime(QDate(2024, 4, 30), QTime(1, 0)))};
    // The journal already shows this alarm, so the stored state must not list it a second time.
    StoredState seenInPeriod{QStringLiteral("Т1"), Condition::AboveMax, alarmstate::State::Unacked, true,
                             archive::wallSeconds(end.addSecs(-30 * 3600)), archive::wallSeconds(end.addSecs(-30 * 3600))};
    in.states << old << seenInPeriod;
    const Figures f = compute(in);
    QStringList standing, stale;
    for (const Aged& a : f.standing)
        standing << a.key.channel + QLatin1Char('=') + QString::number(a.ageS / 3600);
    for (const Aged& a : f.stale)
        stale << a.key.channel + QLatin1Char('=') + QString::number(a.ageS / 3600);
    // Oldest first. Т6 returned before the end, Т7 is shelved and Т4 is only 20 h old, so none of
    // them appears.
    QCOMPARE(standing.join(QLatin1Char(' ')), QStringLiteral("Т8=360 Т1=30 Т2=26"));
    QCOMPARE(stale.join(QLatin1Char(' ')), QStringLiteral("Т5=40 Т1=30")); // Т5 went back unseen
    QCOMPARE(f.ack[0].neverAcked, 3); // Т1, Т4 and Т5 (returned, never acknowledged)
}

// When now falls inside the period, the figures stop there: six full days and six hours go into
// the rates, and a row later than now is ignored. The unfinished day still has its place in days
// and perDay.
void AlarmFiguresTest::partialPeriod_endsNow()
{
    const QDate d(2024, 5, 14);
    Input in;
    in.period = {d.addDays(-6), d};
    in.now = QDateTime(d, QTime(6, 0));
    in.rows << rise(at(d, 5, 0), QStringLiteral("Т1")) << rise(at(d, 7, 0), QStringLiteral("Т2")); // the second is later than now
    const Figures f = compute(in);
    QCOMPARE(f.seconds, qint64(6 * 86400 + 6 * 3600));
    QCOMPARE(f.newAlarms, 1);
    QCOMPARE(f.days.size(), 7);
    QCOMPARE(f.perDay.last(), 1);
}

void AlarmFiguresTest::statistics_medianAndNearestRank()
{
    QCOMPARE(median({}), std::nullopt);
    QCOMPARE(median({7}), std::optional<qint64>(7));
    // The middle values 2 and 3 average to 2.5, and whole seconds cut that to 2.
    QCOMPARE(median({1, 2, 3, 10}), std::optional<qint64>(2));
    QCOMPARE(median({1, 3, 5}), std::optional<qint64>(3));
    QList<qint64> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Rank ceil(0.9 * 10) = 9 picks an existing value; nothing is interpolated.
    QCOMPARE(percentile(ten, 90), std::optional<qint64>(9));
    ten << 11;
    QCOMPARE(percentile(ten, 90), std::optional<qint64>(10)); // rank ceil(9.9) = 10
    QCOMPARE(percentile({42}, 90), std::optional<qint64>(42));
}

int main(int argc, char** argv)
{
    // One month in the tests crosses a change of clocks.
    qputenv("TZ", "Europe/Berlin");
    // The C library may hold on to the old zone; this makes it read TZ again. Both calls come
    // before the application and the tests, so no local time is made under the machine's own zone.
    tzset();
    QCoreApplication app(argc, argv);
    AlarmFiguresTest t;
    // The result is the number of failed checks, so any failure gives a non-zero exit code.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_alarm_figures.moc"
