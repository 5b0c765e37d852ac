/*
 * Checks the alarm rules one reading at a time: which stored flags a row raises or clears, how old
 * a time stamp counts as, what journal record a write produces, and how a journal text splits back
 * into channel and event. Most tests are tables: a slot ending in _data fills the rows, and Qt
 * Test runs the slot of the same name once per row, where QFETCH reads the columns by name. Writes
 * are compared as one string from describe(), so a case checks both which writes come out and
 * their order. Each test builds its own input, so nothing carries over between rows.
 */
#include <QtTest>

#include "alarms/alarm_journal_text.h"
#include "alarms/alarm_rules.h"

using namespace alarmrules;

namespace {

// Writes as short words: "min+" raises alarm_min, "state-" clears the indicator pair, and so on.
QString describe(const QList<FlagWrite>& writes)
{
    QStringList out;
    for (const FlagWrite& w : writes) {
        QString name;
        // There is no default branch, so a compiler that warns about unhandled enum values can
        // point here when Condition grows. A value without a case would leave the name empty and
        // print only the sign.
        switch (w.condition) {
        case Condition::BelowMin: name = QStringLiteral("min"); break;
        case Condition::AboveMax: name = QStringLiteral("max"); break;
        case Condition::InvalidState: name = QStringLiteral("state"); break;
        case Condition::Stale: name = QStringLiteral("dt"); break;
        case Condition::Discrete: name = QStringLiteral("alarm"); break;
        case Condition::SetpointDeviation: name = QStringLiteral("ref"); break;
        }
        out << name + (w.raise ? QLatin1Char('+') : QLatin1Char('-'));
    }
    return out.join(QLatin1Char(' '));
}

// Stored flags as five digits: alarm_min, alarm_max, alarm_dt, alarm, alarm_ref.
StoredFlags flags(const QString& digits)
{
    // Each flag takes one digit, so "00010" sets only alarm. A string that is too short leaves the
    // remaining flags at 0, because toInt() on an empty piece gives 0. Numbers such as 7 fit, but
    // -1 does not and has to be set on the field directly.
    StoredFlags f;
    f.alarmMin = digits.mid(0, 1).toInt();
    f.alarmMax = digits.mid(1, 1).toInt();
    f.alarmDt = digits.mid(2, 1).toInt();
    f.alarm = digits.mid(3, 1).toInt();
    f.alarmRef = digits.mid(4, 1).toInt();
    return f;
}

} // namespace

class AlarmRulesTest : public QObject {
    Q_OBJECT
private slots:
    void flagWrites_table_data();
    void flagWrites_table();
    void flagWrites_otherStoredNumber_isRaisedOrCleared();
    void ageSeconds_wholeSecondsEitherSide_data();
    void ageSeconds_wholeSecondsEitherSide();
    void journalRecord_textTypeAndColour_data();
    void journalRecord_textTypeAndColour();
    void journalRecord_longName_isCutKeepingTheCondition();
    void journalText_splitIntoChannelAndEvent_data();
    void journalText_splitIntoChannelAndEvent();
};

void AlarmRulesTest::flagWrites_table_data()
{
    // Cells are matched to columns by position and type, so every row must follow this order and
    // write doubles as 10.0, not 10. The ref and deviation cells have an effect only when
    // hasSetpoint is true.
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("age"); // -1: no time stored
    QTest::addColumn<bool>("hasSetpoint");
    QTest::addColumn<int>("ref");
    QTest::addColumn<double>("deviation");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("writes");

    // analog limits are strict
    QTest::newRow("analog at min is inside") << 0 << 10.0 << 10 << 90 << 0 << false << 0 << 0.0 << "00000" << "";
    QTest::newRow("analog below min rises") << 0 << 9.99 << 10 << 90 << 0 << false << 0 << 0.0 << "00000" << "min+";
    QTest::newRow("analog at max is inside") << 2 << 90.0 << 10 << 90 << 0 << false << 0 << 0.0 << "00000" << "";
    QTest::newRow("analog above max rises") << 2 << 90.5 << 10 << 90 << 0 << false << 0 << 0.0 << "00000" << "max+";
    QTest::newRow("raised flag holding writes nothing") << 0 << 9.99 << 10 << 90 << 0 << false << 0 << 0.0 << "10000" << "";
    QTest::newRow("raised flag clears when back") << 0 << 10.0 << 10 << 90 << 0 << false << 0 << 0.0 << "10000" << "min-";
    // Each limit is judged alone, so one reading can give two writes: 95 is not below 10, which
    // clears the stored minimum flag, and it is above 90, which raises the maximum. The clear of
    // the minimum comes first.
    QTest::newRow("jump from below to above") << 7 << 95.0 << 10 << 90 << 0 << false << 0 << 0.0 << "10000" << "min- max+";
    QTest::newRow("type 8 is analog") << 8 << 5.0 << 10 << 90 << 0 << false << 0 << 0.0 << "00000" << "min+";
    // indicators: both limit flags move together
    QTest::newRow("indicator 0 valid") << 1 << 0.0 << 0 << 1 << 0 << false << 0 << 0.0 << "00000" << "";
    QTest::newRow("indicator 1 valid") << 1 << 1.0 << 0 << 1 << 0 << false << 0 << 0.0 << "00000" << "";
    QTest::newRow("indicator 0.5 invalid") << 1 << 0.5 << 0 << 1 << 0 << false << 0 << 0.0 << "00000" << "state+";
    QTest::newRow("indicator 2 invalid") << 3 << 2.0 << 0 << 1 << 0 << false << 0 << 0.0 << "00000" << "state+";
    // The pair counts as raised only when both flags are 1. With "10000" and the invalid value 2,
    // one flag is still down, so the raise is written again for both.
    QTest::newRow("indicator half raised rises again") << 1 << 2.0 << 0 << 1 << 0 << false << 0 << 0.0 << "10000" << "state+";
    QTest::newRow("indicator both raised holds") << 1 << 2.0 << 0 << 1 << 0 << false << 0 << 0.0 << "11000" << "";
    // Clearing is the looser side: one raised flag of the pair is enough to write a clear once the
    // value is valid.
    QTest::newRow("indicator valid clears a half") << 1 << 1.0 << 0 << 1 << 0 << false << 0 << 0.0 << "01000" << "state-";
    QTest::newRow("indicator below min is no analog rise") << 1 << -5.0 << 0 << 1 << 0 << false << 0 << 0.0 << "00000" << "state+";
    // discrete alarm: type 3 and exactly 1
    QTest::newRow("type 3 at 1 rises alarm") << 3 << 1.0 << 0 << 1 << 0 << false << 0 << 0.0 << "00000" << "alarm+";
    QTest::newRow("type 1 at 1 clears alarm") << 1 << 1.0 << 0 << 1 << 0 << false << 0 << 0.0 << "00010" << "alarm-";
    QTest::newRow("analog at 1 clears alarm") << 0 << 1.0 << 0 << 90 << 0 << false << 0 << 0.0 << "00010" << "alarm-";
    // The comparison has no tolerance: 1.0000001 is neither of the permitted values 0 and 1, nor
    // the exact 1 that raises the discrete alarm.
    QTest::newRow("type 3 near 1 is invalid, no alarm") << 3 << 1.0000001 << 0 << 1 << 0 << false << 0 << 0.0 << "00000" << "state+";
    // staleness: more than 100 whole seconds either way, or no time at all
    QTest::newRow("age 100 fresh") << 0 << 50.0 << 10 << 90 << 100 << false << 0 << 0.0 << "00000" << "";
    QTest::newRow("age 101 stale") << 0 << 50.0 << 10 << 90 << 101 << false << 0 << 0.0 << "00000" << "dt+";
    QTest::newRow("no time is stale") << 0 << 50.0 << 10 << 90 << -1 << false << 0 << 0.0 << "00000" << "dt+";
    QTest::newRow("stale holding writes nothing") << 0 << 50.0 << 10 << 90 << -1 << false << 0 << 0.0 << "00100" << "";
    QTest::newRow("fresh again clears") << 0 << 50.0 << 10 << 90 << 3 << false << 0 << 0.0 << "00100" << "dt-";
    // setpoint deviation: bounds inclusive
    QTest::newRow("setpoint upper bound inside") << 0 << 52.5 << 0 << 100 << 0 << true << 50 << 2.5 << "00000" << "";
    // 47.5 and 52.5 are exact in binary floating point, so the two bound rows test the inclusive
    // comparison itself and not a rounding error.
    QTest::newRow("setpoint lower bound inside") << 0 << 47.5 << 0 << 100 << 0 << true << 50 << 2.5 << "00000" << "";
    QTest::newRow("setpoint above rises") << 0 << 52.6 << 0 << 100 << 0 << true << 50 << 2.5 << "00000" << "ref+";
    QTest::newRow("setpoint below rises") << 0 << 47.4 << 0 << 100 << 0 << true << 50 << 2.5 << "00000" << "ref+";
    QTest::newRow("setpoint back clears") << 0 << 50.0 << 0 << 100 << 0 << true << 50 << 2.5 << "00001" << "ref-";
    // Without a setpoint the ref flag is left alone in both directions: 99 lies far outside 50 ±
    // 2.5 and 50 lies in the middle, yet neither row writes anything.
    QTest::newRow("no setpoint keeps ref") << 0 << 99.0 << 0 << 100 << 0 << false << 50 << 2.5 << "00001" << "";
    QTest::newRow("no setpoint keeps ref raised") << 0 << 50.0 << 0 << 100 << 0 << false << 50 << 2.5 << "00001" << "";
    // all conditions at once come in the fixed order
    QTest::newRow("order limits, age, discrete, setpoint")
        << 0 << 200.0 << 10 << 90 << -1 << true << 50 << 1.0 << "00010" << "max+ dt+ alarm- ref+";
    // Type 3 with limits 5 and 7 makes the value 1 an invalid state and, at the same time, a
    // discrete alarm. Age 500 is over 100, and a deviation of 0 still accepts a value equal to the
    // setpoint, so the stored ref flag clears.
    QTest::newRow("order with indicator")
        << 3 << 1.0 << 5 << 7 << 500 << true << 1 << 0.0 << "00001" << "state+ dt+ alarm+ ref-";
}

void AlarmRulesTest::flagWrites_table()
{
    QFETCH(int, type);
    QFETCH(double, value);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, age);
    QFETCH(bool, hasSetpoint);
    QFETCH(int, ref);
    QFETCH(double, deviation);
    QFETCH(QString, stored);
    QFETCH(QString, writes);

    RowState row;
    row.type = type;
    row.value = value;
    row.min = min;
    row.max = max;
    // A negative age leaves the field at its default, which is how a row with no stored time
    // reaches flagWrites().
    if (age >= 0)
        row.ageSeconds = age;
    if (hasSetpoint)
        row.setpoint = Setpoint{ref, deviation};
    row.stored = flags(stored);
    QCOMPARE(describe(flagWrites(row)), writes);
}

void AlarmRulesTest::flagWrites_otherStoredNumber_isRaisedOrCleared()
{
    RowState row;
    row.min = 10;
    row.max = 90;
    // A fresh age keeps "dt+" out of the result, so only the minimum flag can show up in the
    // comparisons below.
    row.ageSeconds = 0;
    row.value = 5;
    row.stored.alarmMin = 7;
    // Only a stored 1 counts as already raised: with 7 in the flag and 5 below 10, the raise is
    // still written.
    QCOMPARE(describe(flagWrites(row)), QStringLiteral("min+"));
    row.value = 50;
    // Any stored number other than 0 is cleared once the value is back inside, so 7 here and -1
    // below give the same write.
    QCOMPARE(describe(flagWrites(row)), QStringLiteral("min-"));
    row.stored.alarmMin = -1;
    QCOMPARE(describe(flagWrites(row)), QStringLiteral("min-"));
}

void AlarmRulesTest::ageSeconds_wholeSecondsEitherSide_data()
{
    QTest::addColumn<qint64>("offsetMs"); // stamp minus now
    QTest::addColumn<qint64>("age");
    QTest::newRow("now") << qint64(0) << qint64(0);
    // Fractions are dropped toward zero on both sides of now. Together with the limit of more than
    // 100 seconds, a stamp 100.999 s old is still fresh and one 101 s old is stale.
    QTest::newRow("100.999 s ago") << qint64(-100999) << qint64(100);
    QTest::newRow("101 s ago") << qint64(-101000) << qint64(101);
    QTest::newRow("100.5 s ahead") << qint64(100500) << qint64(100);
    QTest::newRow("200 s ahead") << qint64(200000) << qint64(200);
}

void AlarmRulesTest::ageSeconds_wholeSecondsEitherSide()
{
    QFETCH(qint64, offsetMs);
    QFETCH(qint64, age);
    // The 300 ms matter: 100.999 s earlier is 11:58:19.301, and dropping the milliseconds of both
    // times before subtracting would give 101 instead of the expected 100. The age must be cut
    // after the subtraction.
    const QDateTime now(QDate(2024, 5, 6), QTime(12, 0, 0, 300));
    QCOMPARE(ageSeconds(now, now.addMSecs(offsetMs)), std::optional<qint64>(age));
    // An invalid time gives no age at all rather than 0, since 0 would read as fresh.
    QCOMPARE(ageSeconds(now, QDateTime()), std::optional<qint64>());
}

void AlarmRulesTest::journalRecord_textTypeAndColour_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("age");
    // The number is cast to Condition in the test, so these rows depend on the enum's numeric
    // values. The expected journal type is the same number for a raise and 100 more for a clear,
    // for example 4 and 104.
    QTest::addColumn<int>("condition");
    QTest::addColumn<bool>("raise");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("journalType");
    QTest::addColumn<qint64>("color");

    const QString n = QStringLiteral("Т1 подача: ");
    QTest::newRow("below min") << 0 << 9.99 << 0 << 1 << true << n + "ниже минимума (9.99 < 10)" << 1 << qint64(0x0000FF);
    QTest::newRow("above max") << 0 << 90.5 << 0 << 2 << true << n + "выше максимума (90.5 > 90)" << 2 << qint64(0x0000FF);
    QTest::newRow("invalid state") << 1 << 0.5 << 0 << 3 << true << n + "недопустимое состояние (0.5, допустимо 10 или 90)"
                                   << 3 << qint64(0xFF00FF);
    QTest::newRow("stale") << 0 << 50.0 << 101 << 4 << true << n + "нет свежих данных (101 с)" << 4 << qint64(0x00A5FF);
    QTest::newRow("stale without time") << 0 << 50.0 << -1 << 4 << true << n + "нет свежих данных (время не записано)" << 4
                                        << qint64(0x00A5FF);
    QTest::newRow("discrete") << 3 << 1.0 << 0 << 5 << true << n + "дискретная авария" << 5 << qint64(0x000080);
    QTest::newRow("setpoint") << 0 << 52.6 << 0 << 6 << true << n + "отклонение от уставки (52.6, уставка 50 ± 2.5)" << 6
                              << qint64(0x00FFFF);
    QTest::newRow("min normal") << 0 << 10.0 << 0 << 1 << false << n + "норма (минимум)" << 101 << qint64(0x008000);
    QTest::newRow("max normal") << 0 << 90.0 << 0 << 2 << false << n + "норма (максимум)" << 102 << qint64(0x008000);
    // The record describes the write it is given and does not judge the value again: 1.0 is
    // neither 10 nor 90, the limits set by the test, and the text still says normal.
    QTest::newRow("state normal") << 1 << 1.0 << 0 << 3 << false << n + "норма (состояние)" << 103 << qint64(0x008000);
    QTest::newRow("fresh again") << 0 << 50.0 << 0 << 4 << false << n + "норма (свежие данные)" << 104 << qint64(0x008000);
    QTest::newRow("discrete off") << 3 << 0.0 << 0 << 5 << false << n + "норма (дискретная авария)" << 105 << qint64(0x008000);
    QTest::newRow("setpoint back") << 0 << 50.0 << 0 << 6 << false << n + "норма (уставка)" << 106 << qint64(0x008000);
}

void AlarmRulesTest::journalRecord_textTypeAndColour()
{
    QFETCH(int, type);
    QFETCH(double, value);
    QFETCH(int, age);
    QFETCH(int, condition);
    QFETCH(bool, raise);
    QFETCH(QString, text);
    QFETCH(int, journalType);
    QFETCH(qint64, color);

    RowState row;
    row.type = type;
    row.value = value;
    row.min = 10;
    row.max = 90;
    if (age >= 0)
        row.ageSeconds = age;
    // The setpoint is the same for all rows because the condition in the write picks the text, so
    // only the setpoint raise prints it.
    row.setpoint = Setpoint{50, 2.5};
    const JournalRecord r = journalRecord(QStringLiteral("Т1 подача"), row, {Condition(condition), raise});
    QCOMPARE(r.text, text);
    QCOMPARE(r.type, journalType);
    QCOMPARE(r.color, color);
}

void AlarmRulesTest::journalRecord_longName_isCutKeepingTheCondition()
{
    RowState row;
    row.min = 10;
    row.value = 5;
    // The 400-letter name and the 24-character ending make 424 characters, which has to stay above
    // kMaxJournalText for the cut to happen. The limit must be met exactly, and the name gives
    // way, because the ending tells what happened.
    const JournalRecord r = journalRecord(QString(400, QChar(u'Ж')), row, {Condition::BelowMin, true});
    QCOMPARE(r.text.size(), kMaxJournalText);
    QVERIFY(r.text.endsWith(QStringLiteral(": ниже минимума (5 < 10)")));
}

void AlarmRulesTest::journalText_splitIntoChannelAndEvent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("event");
    QTest::newRow("rise") << "Т1: выше максимума (95 > 90)" << "Т1" << "выше максимума (95 > 90)";
    // the reason may hold ": " itself; the first one ends the channel
    QTest::newRow("shelving") << "Т1: отложено на 1 ч, выше максимума, причина: ремонт (оператор)" << "Т1"
                              << "отложено на 1 ч, выше максимума, причина: ремонт (оператор)";
    // a known name with ": " inside is taken whole
    QTest::newRow("known name with a colon") << "Насос: подача: дискретная авария" << "Насос: подача" << "дискретная авария";
    // Text without ": " goes whole into the event, so such a record stays readable.
    QTest::newRow("no channel") << "запись без канала" << "" << "запись без канала";
    QTest::newRow("empty") << "" << "" << "";
}

void AlarmRulesTest::journalText_splitIntoChannelAndEvent()
{
    QFETCH(QString, text);
    QFETCH(QString, channel);
    QFETCH(QString, event);
    // The known names are needed for the row with a colon in its name: splitting at the first ": "
    // alone would end that channel at "Насос".
    const alarmjournal::Parts p = alarmjournal::splitRecord(text, {QStringLiteral("Насос: подача"), QStringLiteral("Т1")});
    QCOMPARE(p.channel, channel);
    QCOMPARE(p.event, event);
}

// The tests need no application object or event loop. The .moc include has to follow the class
// because Q_OBJECT is used in a .cpp file.
QTEST_APPLESS_MAIN(AlarmRulesTest)
#include "tst_alarm_rules.moc"
