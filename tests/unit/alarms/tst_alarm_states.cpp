/*
 * Tests the life of an alarm from the single transition up to the whole board: step() for one
 * alarm, the filter that holds back writes, the Ledger that keeps an entry per channel and
 * condition, and the generated horn sound. Ledger tests feed flags through applyReadings(), act as
 * an operator through calls such as acknowledge() and shelve(), then read the result from entries,
 * counts, marks, banner and horn. Both clocks are passed in as arguments, wall time counted from
 * t0 and monotonic time in milliseconds, so no test waits and a clock jump can be staged.
 */
#include <QtTest>

#include <algorithm>

#include "alarms/alarm_board_rules.h"
#include "alarms/alarm_flood_rules.h"
#include "alarms/alarm_state_rules.h"
#include "alarms/alarm_wave_codec.h"

using namespace alarmstate;
using alarmboard::Instance;
using alarmboard::Key;
using alarmboard::Ledger;
using alarmboard::Reading;
using alarmrules::FlagWrite;
using alarmtext::Level;

namespace {

// A state as letters: N U A R S O, then "+" when the condition holds, "-" when not, then "!" when its
// latest rise is unacknowledged.
Alarm alarmOf(const QString& s)
{
    // The letter's index is cast to State, so the string must follow the order of the enum. "R-!"
    // gives index 3, not active, unseen. The text needs at least two characters, because the sign
    // is read by position.
    static const QString letters = QStringLiteral("NUARSO");
    return {State(letters.indexOf(s.at(0))), s.at(1) == QLatin1Char('+'), s.endsWith(QLatin1Char('!'))};
}

QString textOf(Alarm a)
{
    // This mirrors alarmOf() and relies on the same letter order, so a table row can compare
    // states as text and a failure prints something readable.
    return QString(QStringLiteral("NUARSO").at(int(a.state))) + (a.active ? QLatin1Char('+') : QLatin1Char('-')) +
           (a.unseen ? QStringLiteral("!") : QString());
}

Event eventOf(const QString& e)
{
    // The names must match the ones in the step table exactly: value() returns the enum's zero
    // value for an unknown name and reports nothing.
    static const QHash<QString, Event> events = {
        {"rise", Event::Rise},         {"clear", Event::Clear},           {"ack", Event::Acknowledge},
        {"shelve", Event::Shelve},     {"unshelve", Event::UnshelveManual}, {"expire", Event::UnshelveTimed},
        {"oos", Event::RemoveFromService}, {"back", Event::ReturnToService}};
    return events.value(e);
}

// A fixed start keeps results and expected times independent of the day the test runs.
const QDateTime t0(QDate(2024, 3, 1), QTime(10, 0, 0));
constexpr qint64 kDayS = 24 * 3600;

// One analog channel reading with its flags after the pass: "min", "max", "dt", "alarm", "ref" set to 1.
Reading reading(qint64 autoinc, const QStringList& raised, qint64 type = 0)
{
    // The value stays at 50, inside 10 to 90, whatever flags are raised. The ledger goes by the
    // flags of the pass, so a raised "max" makes an alarm even though this value is within the
    // limits.
    Reading r;
    r.autoinc = autoinc;
    r.name = QStringLiteral("K%1").arg(autoinc);
    r.type = type;
    r.value = 50;
    r.min = 10;
    r.max = 90;
    // A "ref" flag counts only while a setpoint is checked, so it is on by default here and a test
    // that needs the other case switches it off.
    r.hasRef = true;
    r.flags.alarmMin = raised.contains("min");
    r.flags.alarmMax = raised.contains("max");
    r.flags.alarmDt = raised.contains("dt");
    r.flags.alarm = raised.contains("alarm");
    r.flags.alarmRef = raised.contains("ref");
    return r;
}

State stateOf(const Ledger& l, qint64 autoinc, Condition c)
{
    // The ledger drops an entry that is back to normal, so no entry reads as Normal. A test that
    // must tell the two apart looks at entry() itself.
    const alarmboard::Entry* e = l.entry({autoinc, c});
    return e ? e->alarm.state : State::Normal;
}

} // namespace

// Runs the transition table first, then the filter, the ledger scenarios and the sound file. Qt
// Test calls the private slots in the order they are declared, and each ledger test starts from a
// new Ledger.
class AlarmStatesTest : public QObject {
    Q_OBJECT
private slots:
    void step_table_data();
    void step_table();
    void flood_onDelayAndDeadband_data();
    void flood_onDelayAndDeadband();
    void ledger_riseReturnRise_isOneUnackedEntry();
    void ledger_ackWhileActive_thenReturn_isNormalAndForgotten();
    void ledger_acknowledge_onlyTheRisesShown();
    void ledger_shelvingEnds_presentWhatNobodyAcknowledged();
    void ledger_shelving_endsOnTheMonotonicClock_data();
    void ledger_shelving_endsOnTheMonotonicClock();
    void ledger_storedShelving_endsByItsEndButNoLaterThanAsked_data();
    void ledger_storedShelving_endsByItsEndButNoLaterThanAsked();
    void ledger_outOfService_hidesNewRises_untilReturned();
    void ledger_bannerHornAndMarks_followPriority();
    void ledger_indicatorAndSetpointFlags();
    void hornWave_isWholePcmFile();
};

void AlarmStatesTest::step_table_data()
{
    // The applies column is not the same as "the state changed": shelving "S+" again leaves the
    // text as it was but still applies, because the end time is new. In the rows where it is
    // false, the state stays as it was.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("applies");

    const QList<std::tuple<const char*, const char*, const char*, bool>> rows = {
        // the flags of a pass
        {"N-", "rise", "U+!", true},
        {"N-", "clear", "N-", false},
        {"U+!", "rise", "U+!", false},
        {"U+!", "clear", "R-!", true},
        {"A+", "rise", "A+", false},
        {"A+", "clear", "N-", true},
        {"R-!", "rise", "U+!", true}, // rises again before anyone looked: still one unacknowledged alarm
        {"R-!", "clear", "R-!", false},
        {"S-", "rise", "S+!", true}, // a rise while shelved has never been seen
        {"S+!", "clear", "S-!", true},
        {"S+", "clear", "S-", true},
        {"S+", "rise", "S+", false},
        {"O-", "rise", "O+!", true},
        {"O+", "clear", "O-", true},
        // acknowledge
        {"U+!", "ack", "A+", true},
        {"R-!", "ack", "N-", true},
        {"A+", "ack", "A+", false},
        {"N-", "ack", "N-", false},
        {"S+!", "ack", "S+!", false},
        {"O+!", "ack", "O+!", false},
        // shelve
        {"U+!", "shelve", "S+!", true},
        {"A+", "shelve", "S+", true},
        {"R-!", "shelve", "S-!", true},
        {"N-", "shelve", "S-", true},
        {"S+", "shelve", "S+", true}, // a new end time
        {"O+", "shelve", "O+", false},
        // both ends of a shelving present again what nobody has acknowledged
        {"S+", "unshelve", "A+", true}, // acknowledged before the shelving, not risen since
        {"S+!", "unshelve", "U+!", true},
        {"S-!", "unshelve", "R-!", true}, // returned while shelved, never seen: listed until acknowledged
        {"S-", "unshelve", "N-", true},
        {"S+", "expire", "A+", true},
        {"S+!", "expire", "U+!", true},
        {"S-!", "expire", "R-!", true},
        {"S-", "expire", "N-", true},
        {"U+!", "unshelve", "U+!", false},
        {"A+", "expire", "A+", false},
        // out of service and back
        {"U+!", "oos", "O+!", true},
        {"S-!", "oos", "O-!", true},
        {"N-", "oos", "O-", true},
        {"O+", "oos", "O+", false},
        {"O+!", "back", "U+!", true},
        {"O+", "back", "A+", true},  // acknowledged before, not risen since
        {"O-!", "back", "N-", true}, // came and went during maintenance: the journal has it
        {"O-", "back", "N-", true},
        {"A+", "back", "A+", false},
    };
    // The names are kept as plain C strings because addRow() formats them printf-style. They give
    // rows such as "U+! ack", so a failure names its transition.
    for (const auto& [from, event, to, applies] : rows)
        QTest::addRow("%s %s", from, event) << QString::fromLatin1(from) << QString::fromLatin1(event)
                                            << QString::fromLatin1(to) << applies;
}

void AlarmStatesTest::step_table()
{
    QFETCH(QString, from);
    QFETCH(QString, event);
    QFETCH(QString, to);
    QFETCH(bool, applies);
    // step() takes the alarm and the event and returns the next alarm with a verdict, so each row
    // stands alone and no history is needed beyond the three parts of the state.
    const Outcome o = step(alarmOf(from), eventOf(event));
    QCOMPARE(textOf(o.next), to);
    QCOMPARE(o.applies, applies);
}

void AlarmStatesTest::flood_onDelayAndDeadband_data()
{
    QTest::addColumn<int>("onDelay");
    QTest::addColumn<double>("deadband");
    // value, stored alarm_min, seconds after start on the monotonic clock; expected writes as "min+"/"min-",
    // "|" between passes
    QTest::addColumn<QString>("passes");
    QTest::addColumn<QString>("expected");

    // With both settings at 0 the filter passes on what flagWrites() asks for: 9 is below 10 and
    // raises at once, 11 with the flag stored clears at once.
    QTest::newRow("both off: as the pass asks") << 0 << 0.0 << "9@0@0 11@1@5" << "min+|min-";
    QTest::newRow("on-delay 10 s: raised on the pass 10 s later") << 10 << 0.0 << "9@0@0 9@0@5 9@0@10" << "||min+";
    // Starting at 1000 s shows that the delay is measured from the first pass outside the limit
    // and not from zero: 1009.999 - 1000 is 9.999 s, one millisecond short.
    QTest::newRow("on-delay: 9.999 s is not 10") << 10 << 0.0 << "9@0@1000 9@0@1009.999" << "|";
    // The value 11 at 5 s cancels the waiting raise. The count starts again at 10 s, so at 15 s
    // only 5 of the 10 seconds have gone by and none of the four passes writes.
    QTest::newRow("on-delay restarts when the value comes back") << 10 << 0.0 << "9@0@0 11@0@5 9@0@10 9@0@15"
                                                                  << "|||";
    // The clear needs minimum plus deadband, 10 + 2 = 12. At 11 and 11.99 the value is already
    // inside the limits and flagWrites() asks for a clear, but the filter holds it back.
    QTest::newRow("deadband 2: clears only from 12 up") << 0 << 2.0 << "11@1@0 11.99@1@5 12@1@10" << "||min-";
    QTest::newRow("deadband does not delay a raise") << 0 << 2.0 << "9.5@0@0" << "min+";
}

void AlarmStatesTest::flood_onDelayAndDeadband()
{
    QFETCH(int, onDelay);
    QFETCH(double, deadband);
    QFETCH(QString, passes);
    QFETCH(QString, expected);
    // Holds the waiting raises between passes, so it has to outlive the loop. A new one for each
    // pass would restart the on-delay every time.
    alarmflood::Pending pending;
    QStringList got;
    for (const QString& pass : passes.split(' ')) {
        const QStringList p = pass.split('@');
        alarmrules::RowState row;
        row.value = p[0].toDouble();
        row.min = 10;
        row.max = 90;
        // A fresh age keeps the stale condition out, so only the minimum flag is in play.
        row.ageSeconds = 0;
        row.stored.alarmMin = p[1].toInt();
        // The time is rounded to whole milliseconds, because 1009.999 * 1000 may fall slightly
        // below 1009999 in floating point and a plain cast would lose a millisecond.
        const QList<FlagWrite> writes =
            alarmflood::filter(alarmrules::flagWrites(row), row, {onDelay, deadband}, pending, qRound64(p[2].toDouble() * 1000));
        QStringList w;
        // Every write is labelled "min" without looking at its condition, so a new row must use
        // values that can move only the minimum flag.
        for (const FlagWrite& f : writes)
            w << QStringLiteral("min") + (f.raise ? "+" : "-");
        got << w.join(' ');
    }
    // A pass without writes adds an empty piece, so the number of bars is the number of passes
    // less one: "||min+" means nothing twice, then a raise.
    QCOMPARE(got.join('|'), expected);
}

void AlarmStatesTest::ledger_riseReturnRise_isOneUnackedEntry()
{
    Ledger l;
    // The returned list holds only the entries this pass changed, which is why its size is checked
    // at each step.
    QCOMPARE(l.applyReadings({reading(1, {"max"})}, t0).size(), 1);
    QCOMPARE(l.applyReadings({reading(1, {})}, t0.addSecs(5)).size(), 1);
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::ReturnedUnacked);
    QCOMPARE(l.applyReadings({reading(1, {"max"})}, t0.addSecs(10)).size(), 1);
    QCOMPARE(l.entries().size(), 1);
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Unacked);
    // The second rise reuses the entry but moves its time to the new rise, 10 s after the start
    // instead of 0.
    QCOMPARE(l.entry({1, Condition::AboveMax})->raisedAt, t0.addSecs(10));
    QCOMPARE(l.counts().unacked, 1);
    // a steady pass changes nothing and stores nothing
    QVERIFY(l.applyReadings({reading(1, {"max"})}, t0.addSecs(15)).isEmpty());
}

void AlarmStatesTest::ledger_ackWhileActive_thenReturn_isNormalAndForgotten()
{
    Ledger l;
    l.applyReadings({reading(1, {"min", "dt"})}, t0);
    // current() turns keys into instances, which also identify the rise that is showing at this
    // moment. acknowledge() takes these, so a press applies to what was on the screen.
    QList<Instance> shown = l.current({{1, Condition::BelowMin}});
    shown << shown.first() << Instance{{7, Condition::Stale}, 1};
    const auto ack = l.acknowledge(shown, Level::Operator, t0.addSecs(1));
    QCOMPARE(ack.applied, 1); // the second press and the unknown alarm change nothing
    QCOMPARE(ack.records.size(), 1);
    QCOMPARE(ack.records[0].text, QStringLiteral("K1: квитировано, ниже минимума (оператор)"));
    QCOMPARE(ack.records[0].type, 201);
    QCOMPARE(stateOf(l, 1, Condition::BelowMin), State::Acked);
    const auto back = l.applyReadings({reading(1, {"dt"})}, t0.addSecs(5));
    QCOMPARE(back.size(), 1);
    // The acknowledged alarm has nothing left to show once it returns, so its change is marked as
    // removed and the entry is gone. The stale alarm of the same channel is a separate entry and
    // remains active and unacknowledged.
    QVERIFY(back[0].removed);
    QVERIFY(!l.entry({1, Condition::BelowMin}));
    QCOMPARE(l.counts().active, 1);
    QCOMPARE(l.counts().unacked, 1);
}

void AlarmStatesTest::ledger_acknowledge_onlyTheRisesShown()
{
    Ledger l;
    l.applyReadings({reading(1, {"max"}), reading(2, {"max"})}, t0);
    // The snapshot is taken before the readings below on purpose: it stands for the list the
    // operator saw when pressing the button.
    const QList<Instance> shown = l.current({{1, Condition::AboveMax}, {2, Condition::AboveMax}});
    // while the code is typed, 1 returns and rises again, 2 only returns
    l.applyReadings({reading(1, {}), reading(2, {})}, t0.addSecs(5));
    l.applyReadings({reading(1, {"max"}), reading(2, {})}, t0.addSecs(10));
    const auto ack = l.acknowledge(shown, Level::Operator, t0.addSecs(12));
    // Channel 2 has returned but is still on the same rise, so its acknowledgement counts and the
    // entry goes away. Channel 1 is on a later rise than the one in the snapshot, so it is
    // reported as risen again and gets no record.
    QCOMPARE(ack.applied, 1);
    QCOMPARE(ack.risenAgain, 1);
    QCOMPARE(ack.records.size(), 1);
    QCOMPARE(ack.records[0].text, QStringLiteral("K2: квитировано, выше максимума (оператор)"));
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Unacked); // its new rise was never shown
    QVERIFY(!l.entry({2, Condition::AboveMax}));
}

void AlarmStatesTest::ledger_shelvingEnds_presentWhatNobodyAcknowledged()
{
    Ledger l;
    l.applyReadings({reading(1, {"max"}), reading(2, {"min"}), reading(3, {"max"})}, t0);
    // Channel 3 is acknowledged before shelving so that the end of its shelving can be compared
    // with channel 1, which nobody acknowledged.
    l.acknowledge(l.current({{3, Condition::AboveMax}}), Level::Operator, t0);
    // Four keys are asked for and three apply: channel 4 has no entry, and the ledger does not
    // create one just to shelve it, though step() would accept a shelve from normal. The spaces
    // around the reason are trimmed before it goes into the record.
    const auto shelved =
        l.shelve({{1, Condition::AboveMax}, {2, Condition::BelowMin}, {3, Condition::AboveMax}, {4, Condition::Stale}}, 15,
                 QStringLiteral(" Ремонт "), Level::Administrator, t0, 0);
    QCOMPARE(shelved.applied, 3);
    QCOMPARE(shelved.records[0].text,
             QStringLiteral("K1: отложено на 15 мин, выше максимума, причина: Ремонт (администратор)"));
    QCOMPARE(l.entry({1, Condition::AboveMax})->shelvedUntil, t0.addSecs(900));
    // The third count is the shelved alarms. While they are shelved they add nothing to the other
    // counts, the horn, the marks or the banner.
    QCOMPARE(l.counts(), (alarmboard::Counts{0, 0, 3, 0, std::nullopt}));
    QVERIFY(!l.hornWanted());
    QVERIFY(l.marks().isEmpty());
    QVERIFY(!l.bannerAlarm());

    // 2 returns while shelved; the operator unshelves 1 and 3 by hand
    l.applyReadings({reading(1, {"max"}), reading(2, {}), reading(3, {"max"})}, t0.addSecs(60));
    // The generation is compared and not read as a value: a higher number after the unshelving
    // means there is something new to sound.
    const quint64 generation = l.soundGeneration();
    const auto manual = l.unshelve({{1, Condition::AboveMax}, {3, Condition::AboveMax}}, Level::Operator, t0.addSecs(120));
    QCOMPARE(manual.applied, 2);
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Unacked); // never acknowledged: new to the operator
    QVERIFY(l.soundGeneration() > generation);                     // a silenced horn sounds again
    QCOMPARE(stateOf(l, 3, Condition::AboveMax), State::Acked);    // acknowledged before, not risen since

    // The shelving began at monotonic 0 for 15 minutes, so it ends at 900'000 ms. One second
    // earlier nothing may change.
    QVERIFY(l.expireShelves(t0.addSecs(899), 899'000).changes.isEmpty());
    const auto timed = l.expireShelves(t0.addSecs(900), 900'000);
    // Channels 1 and 3 were unshelved by hand, so only channel 2 is left to expire. Its text names
    // no role, since no person ended the shelving.
    QCOMPARE(timed.records.size(), 1);
    QCOMPARE(timed.records[0].text, QStringLiteral("K2: отложение истекло, ниже минимума"));
    QCOMPARE(timed.records[0].type, 204);
    // it came and went unseen: listed, flashing and sounding until acknowledged
    QCOMPARE(stateOf(l, 2, Condition::BelowMin), State::ReturnedUnacked);
    const QList<alarmboard::ListRow> rows = l.listRows();
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(), [](const alarmboard::ListRow& r) {
        return r.key == Key{2, Condition::BelowMin} && r.state == State::ReturnedUnacked;
    }));
    QVERIFY(l.marks().value(2).flashing);
    // After this, channel 1 is acknowledged but still active and channel 2 has nothing left to
    // show, so its entry goes away. Channel 3 was acknowledged earlier, which leaves no reason for
    // the horn.
    l.acknowledge(l.current({{1, Condition::AboveMax}, {2, Condition::BelowMin}}), Level::Operator, t0.addSecs(910));
    QVERIFY(!l.entry({2, Condition::BelowMin}));
    QVERIFY(!l.hornWanted());

    // acknowledged before the shelving, but it returned and rose again meanwhile: new again
    l.shelve({{3, Condition::AboveMax}}, 60, QStringLiteral("Проверка"), Level::Operator, t0.addSecs(1000), 1'000'000);
    // The return and the new rise take channel 3 from "S+" through "S-" to "S+!": the earlier
    // acknowledgement does not cover a rise that came during the shelving.
    l.applyReadings({reading(3, {})}, t0.addSecs(1005));
    l.applyReadings({reading(3, {"max"})}, t0.addSecs(1010));
    // The second shelving began at 1'000'000 ms and lasts 60 minutes, so it ends at 4'600'000 ms.
    // Both clocks are moved to that moment.
    l.expireShelves(t0.addSecs(1000 + 3600), (1000 + 3600) * 1000);
    QCOMPARE(stateOf(l, 3, Condition::AboveMax), State::Unacked);
    QVERIFY(l.hornWanted());
}

void AlarmStatesTest::ledger_shelving_endsOnTheMonotonicClock_data()
{
    // The offset is added only to the wall clock. The monotonic time is the same in both rows, and
    // so must be the result.
    QTest::addColumn<qint64>("stepS");
    QTest::newRow("wall clock set back a day") << -kDayS;
    QTest::newRow("wall clock set forward a day") << kDayS;
}

void AlarmStatesTest::ledger_shelving_endsOnTheMonotonicClock()
{
    QFETCH(qint64, stepS);
    Ledger l;
    l.applyReadings({reading(1, {"max"})}, t0);
    l.shelve({{1, Condition::AboveMax}}, 15, QStringLiteral("Ремонт"), Level::Operator, t0, 0);
    // five minutes on, the wall clock is set: ten minutes are left whatever it reads
    const QDateTime wall = t0.addSecs(300 + stepS);
    // 300'000 ms have passed of 900'000, so 600 s are left. A check against the wall clock alone
    // would end the shelving at once in the forward row and keep it for about another day in the
    // backward one.
    const auto moved = l.expireShelves(wall, 300'000);
    QVERIFY(moved.records.isEmpty());
    QCOMPARE(moved.changes.size(), 1); // the end shown and stored follows the wall clock
    QCOMPARE(l.entry({1, Condition::AboveMax})->shelvedUntil, wall.addSecs(600));
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Shelved);
    // No change is reported here although time has moved on: both clocks advanced by 599 s, so the
    // end worked out from them is still the same.
    QVERIFY(l.expireShelves(wall.addSecs(599), 899'000).changes.isEmpty());
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Shelved);
    QCOMPARE(l.expireShelves(wall.addSecs(600), 900'000).records.size(), 1);
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Unacked);
}

void AlarmStatesTest::ledger_storedShelving_endsByItsEndButNoLaterThanAsked_data()
{
    // The time left after a restart is the stored end minus the present wall time, but never below
    // 0 nor above the length asked for. An end 300 s ahead gives 300, while a day and 300 s ahead
    // is cut to 900.
    QTest::addColumn<QDateTime>("until"); // as stored, read at t0
    QTest::addColumn<int>("askedS");
    QTest::addColumn<qint64>("leftS");
    QTest::newRow("as stored") << t0.addSecs(300) << 900 << qint64(300);
    QTest::newRow("ran out while off") << t0.addSecs(-60) << 900 << qint64(0);
    QTest::newRow("clock set back while off") << t0.addSecs(kDayS + 300) << 900 << qint64(900);
    // With no stored length, the upper bound is 8 hours, 28800 s, so an end three days ahead does
    // not keep the alarm hidden that long.
    QTest::newRow("length not stored (older row)") << t0.addSecs(3 * kDayS) << 0 << qint64(8 * 3600);
    QTest::newRow("no end stored") << QDateTime() << 900 << qint64(0);
}

void AlarmStatesTest::ledger_storedShelving_endsByItsEndButNoLaterThanAsked()
{
    QFETCH(QDateTime, until);
    QFETCH(int, askedS);
    QFETCH(qint64, leftS);
    // The entry is built by hand as if read from storage: shelved, condition holding and unseen,
    // so the end of the shelving must present it as unacknowledged.
    alarmboard::Entry e;
    e.key = {1, Condition::AboveMax};
    e.alarm = {State::Shelved, true, true};
    e.shelvedUntil = until;
    e.shelvedS = askedS;
    Ledger l;
    const qint64 steady = 7'000; // the monotonic clock starts anywhere after a restart
    // load() gets both clocks at the same instant, so it can turn the stored wall-clock end into
    // time left on the monotonic clock.
    l.load({e}, {}, t0, steady);
    // With 0 s left there is no earlier moment to check, and the first call to expireShelves()
    // must already end the shelving.
    if (leftS > 0) {
        QVERIFY(l.expireShelves(t0.addSecs(leftS - 1), steady + (leftS - 1) * 1000).records.isEmpty());
        QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Shelved);
    }
    // Exactly at the end one record is written, which also proves that the stored end is
    // inclusive.
    QCOMPARE(l.expireShelves(t0.addSecs(leftS), steady + leftS * 1000).records.size(), 1);
    QCOMPARE(stateOf(l, 1, Condition::AboveMax), State::Unacked);
}

void AlarmStatesTest::ledger_outOfService_hidesNewRises_untilReturned()
{
    Ledger l;
    l.applyReadings({reading(4, {"max"})}, t0);
    const auto oos = l.removeFromService(4, QStringLiteral("Замена датчика"), Level::Administrator, t0);
    QCOMPARE(oos.records.size(), 1);
    QCOMPARE(oos.records[0].text, QStringLiteral("K4: выведен из работы, причина: Замена датчика (администратор)"));
    QCOMPARE(oos.records[0].type, 205);
    QVERIFY(l.isOutOfService(4));
    // Taking the channel out a second time writes no record, and shelving is refused while it is
    // out, as in the "O+" rows of the step table.
    QVERIFY(l.removeFromService(4, {}, Level::Administrator, t0).records.isEmpty());
    QVERIFY(l.shelve({{4, Condition::AboveMax}}, 15, QStringLiteral("x"), Level::Operator, t0, 0).records.isEmpty());

    const quint64 generation = l.soundGeneration();
    l.applyReadings({reading(4, {"max", "dt", "alarm"})}, t0.addSecs(5));
    // The fourth count is what is out of service. It stays at 1 although three conditions of
    // channel 4 hold now, so the channel counts once.
    QCOMPARE(l.counts(), (alarmboard::Counts{0, 0, 0, 1, std::nullopt}));
    QVERIFY(!l.hornWanted());
    // The stale and discrete alarms rose while the channel was out of service. They must not start
    // a new sound, so the generation stays where it was.
    QCOMPARE(l.soundGeneration(), generation);
    // The two newer conditions return before the channel is put back, which leaves them unseen but
    // not holding. Returning to service drops such alarms, unlike the end of a shelving, which
    // lists them until acknowledged.
    l.applyReadings({reading(4, {"max"})}, t0.addSecs(10));

    const auto back = l.returnToService(4, Level::Administrator, t0.addSecs(20));
    QCOMPARE(back.records.size(), 1);
    QCOMPARE(back.records[0].text, QStringLiteral("K4: возвращён в работу (администратор)"));
    QCOMPARE(stateOf(l, 4, Condition::AboveMax), State::Unacked);
    QCOMPARE(l.entries().size(), 1); // the conditions that are not holding went back to normal
    QVERIFY(!l.isOutOfService(4));
}

void AlarmStatesTest::ledger_bannerHornAndMarks_followPriority()
{
    Ledger l;
    l.applyReadings({reading(1, {"dt"})}, t0);                 // stale: medium, no horn
    QVERIFY(!l.hornWanted());
    // Marks are kept per channel, not per condition, so the lookup uses the channel number.
    QCOMPARE(l.marks().value(1).rgb, 0x9AA0A6u);
    l.applyReadings({reading(2, {"max"})}, t0.addSecs(5));     // high
    l.applyReadings({reading(3, {"min"})}, t0.addSecs(10));    // high, newer
    // Channels 2 and 3 have equal priority, so the later rise decides which one the banner shows.
    QCOMPARE(l.bannerAlarm()->autoinc, 3);
    QVERIFY(l.hornWanted());
    // New priorities apply to alarms already on the board, without waiting for another reading.
    l.setPriorities({{1, Priority::Critical}});
    QCOMPARE(l.bannerAlarm()->autoinc, 1); // the most urgent wins over the newest
    QCOMPARE(l.counts().topUnacked, Priority::Critical);
    QCOMPARE(l.marks().value(1).rgb, 0xD50000u); // critical is red, stale or not

    l.acknowledge(l.current({{1, Condition::Stale}, {2, Condition::AboveMax}, {3, Condition::BelowMin}}), Level::Operator,
                  t0);
    QVERIFY(!l.hornWanted());
    QVERIFY(!l.marks().value(2).flashing);
    QCOMPARE(l.bannerAlarm()->autoinc, 1); // acknowledged but active: the banner keeps showing it, steady
    l.setPriorities({{2, Priority::Low}});
    // Channel 2 was acknowledged, so this return removes its entry and the next rise starts a new,
    // unacknowledged alarm with the low priority.
    l.applyReadings({reading(2, {})}, t0.addSecs(20));
    l.applyReadings({reading(2, {"max"})}, t0.addSecs(25));
    QVERIFY(!l.hornWanted()); // a low alarm does not sound
    QVERIFY(l.marks().value(2).flashing);
    QCOMPARE(l.bannerAlarm()->autoinc, 2); // unacknowledged goes before acknowledged
}

void AlarmStatesTest::ledger_indicatorAndSetpointFlags()
{
    Ledger l;
    // On an indicator, both limit flags together mean one invalid state. The ledger must make a
    // single entry of them and no separate alarm for the minimum or the maximum.
    Reading indicator = reading(5, {"min", "max"}, 1);
    Reading noRef = reading(6, {"ref"});
    noRef.hasRef = false; // a flag left from a setpoint that is no longer checked
    l.applyReadings({indicator, noRef}, t0);
    QCOMPARE(stateOf(l, 5, Condition::InvalidState), State::Unacked);
    QCOMPARE(stateOf(l, 5, Condition::BelowMin), State::Normal);
    QCOMPARE(stateOf(l, 6, Condition::SetpointDeviation), State::Normal);
    QCOMPARE(l.entries().size(), 1);
    // The limit text of an indicator lists the two permitted values, taken from min and max, where
    // an analog alarm has a single limit.
    QCOMPARE(l.entry({5, Condition::InvalidState})->limit, QStringLiteral("10 или 90"));
}

void AlarmStatesTest::hornWave_isWholePcmFile()
{
    const QByteArray w = alarmwave::hornWave(8000);
    // WAV fields are little-endian and are read at fixed byte offsets, which assumes the plain
    // 44-byte header with no extra chunks before the data.
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(w.constData() + at); };
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(w.constData() + at); };
    QCOMPARE(w.left(4), QByteArray("RIFF"));
    QCOMPARE(w.mid(8, 8), QByteArray("WAVEfmt "));
    // The RIFF size leaves out its own 8 bytes of tag and length, and the data size further down
    // leaves out the whole 44-byte header.
    QCOMPARE(u32(4), quint32(w.size() - 8));
    QCOMPARE(u16(20), quint16(1)); // PCM
    QCOMPARE(u16(22), quint16(1)); // mono
    QCOMPARE(u32(24), quint32(8000));
    QCOMPARE(u16(34), quint16(16));
    QCOMPARE(w.mid(36, 4), QByteArray("data"));
    QCOMPARE(u32(40), quint32(w.size() - 44));
    // At 8000 samples per second, 1.4 s make 11200 samples, and with 2 bytes each the data takes
    // 22400 bytes.
    QCOMPARE(int(u32(40)), int(1.4 * 8000) * 2); // four tones and a pause
    // the edges fade in: no click when the loop starts again
    QCOMPARE(qint16(u16(44)), qint16(0));
}

QTEST_APPLESS_MAIN(AlarmStatesTest)
#include "tst_alarm_states.moc"
