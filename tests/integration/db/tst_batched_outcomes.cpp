// The alarm pass and the rack store write in batches; the paths they replace (one statement per lookup,
// flag write, journal record and value) are kept in tests/support as the yardstick. Each scenario runs
// through both on two databases, and the end states are compared row by row.
#include <QTimer>
#include <QtTest>

#include "devices/rack_codec.h"
#include "form_fixture.h"
#include "reference_paths.h"

// Each step: statements run on both databases, seconds the clock moves on, then one pass on each side.
struct Step {
    // Run before the clock moves, so the pass of this step sees both the changed rows and the
    // later time.
    QStringList sql;
    int clockSecs = 0;
};
// Lets a list of steps be a column of a data table and come back through QFETCH.
Q_DECLARE_METATYPE(Step)

namespace {

// Shown channels of every kind, with setpoint rows present, missing and ambiguous, and rows without a value.
const QStringList kPlant = {
    "INSERT INTO object (name, id) VALUES ('CTP5', 5)",
    "INSERT INTO main (slot, number, id, vivod, type, name, formula, value, min, max, ref_id, ref_minmax) VALUES "
    "(1, 1, 1, 1, 0, 'T1', 'x', 50, 10, 90, 100, 2.5),"   // setpoint present (id 100)
    "(1, 2, 2, 1, 2, 'T2', 'x*2', 20, 10, 90, 101, 1),"   // setpoint missing
    "(1, 3, 3, 1, 1, 'D1', 'x', 0, 0, 1, 102, 0),"        // setpoint ambiguous (two rows of id 102)
    "(1, 4, 4, 1, 3, 'D2', 'x', 0, 0, 1, 0, 0),"
    "(2, 1, 5, 1, 0, NULL, 'x', 30, 10.5, 89.5, 0, 0),"
    "(2, 2, 6, 1, 0, 'N1', 'x', NULL, 10, 90, 0, 0),"     // no raw value: skipped whole
    "(2, 3, 7, 1, 0, 'E1', 'x+nosuch', 5, 10, 90, 0, 0)," // rejected formula
    "(2, 4, 8, 1, 0, 'S1', 'x', 50, 10, 90, 100, 0.5),"
    "(3, 1, 9, 0, 0, 'H1', 'x', 500, 10, 90, 0, 0)",      // not shown
    "INSERT INTO main (slot, number, id, vivod, type, ref) VALUES (11, 1, 100, 0, 7, 50), (11, 2, 102, 0, 7, 1),"
    " (11, 3, 102, 0, 7, 2)",
};

// Gives a quoted SQL literal cut to whole seconds; any milliseconds in the time are dropped.
QString stampSql(const QDateTime& t)
{
    return QLatin1Char('\'') + t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char('\'');
}

// A started panel on its own database, with the plant and a pinned clock.
struct Side {
    // The fixture owns the database and the panel; `form` below merely points into it and is set
    // once the panel has started.
    FormFixture f;
    TForm1* form = nullptr;
    QDateTime now;

    // The plant is inserted before the panel starts, so start-up already reads it. The clock
    // callback captures this object, so a Side must not be moved or copied afterwards.
    explicit Side(const QDateTime& start) : now(start)
    {
        for (const QString& sql : kPlant)
            f.db.exec(sql);
        // Gives every row the time of the pinned clock, so rows grow old only by the seconds a
        // step adds.
        f.db.exec(QStringLiteral("UPDATE main SET datetime=%1").arg(stampSql(now)));
        form = &f.start();
        // With the timer stopped, an alarm pass runs only where the test calls it, and both sides
        // see the same number of passes.
        form->tUpdMnemo->stop();
        form->panelClock = [this] { return now; };
    }
    QList<QVariantList> mainRows()
    {
        // All columns are taken, so a pass that disturbs a column it has no business with is
        // caught too. The order by key lets rows be compared by position.
        return f.db.rows(QStringLiteral("SELECT * FROM main ORDER BY autoinc"));
    }
    QList<QVariantList> journal()
    {
        // Ordered by key, so the order in which the lines were journalled counts as well as their
        // content.
        return f.db.rows(QStringLiteral("SELECT alarm, `datetime`, `type`, color FROM alarm ORDER BY autoinc"));
    }
    // The formula lines, without their times.
    QStringList formulaLines() const
    {
        // The search text leaves out the first letter, so it matches the word with a capital or a
        // small one. Cutting the line from there drops the time in front, which may differ between
        // the sides.
        QStringList out;
        for (const QString& l : form->logLines())
            if (const qsizetype at = l.indexOf(QStringLiteral("ормул")); at >= 0)
                out << l.mid(at);
        return out;
    }
};

// A failure in here returns from this helper only. Callers must look at currentTestFailed() and
// return themselves, or they would go on comparing.
void compareRows(const QList<QVariantList>& ref, const QList<QVariantList>& got, const char* what)
{
    // Comes first because the loops index `got` with the positions of `ref`.
    QCOMPARE(got.size(), ref.size());
    // Nullness is compared besides the value, so a NULL on one side can't pass for a zero or an
    // empty text on the other.
    for (qsizetype r = 0; r < ref.size(); ++r)
        for (qsizetype c = 0; c < ref[r].size(); ++c)
            if (ref[r][c] != got[r][c] || ref[r][c].isNull() != got[r][c].isNull())
                QFAIL(qPrintable(QStringLiteral("%1 row %2 column %3: %4 instead of %5")
                                     .arg(QLatin1String(what)).arg(r).arg(c)
                                     .arg(got[r][c].toString(), ref[r][c].toString())));
}

// The rack: 4 slots of 8 channels, 6 characters each.
const QStringList kRack = {
    "INSERT INTO device_type (device, count, dlina) VALUES ('AI8', 8, 6)",
    "INSERT INTO corzina (num, dev) VALUES (1, 'AI8'), (2, 'AI8'), (3, 'AI8'), (4, 'AI8')",
};

// The slot number opens and closes the frame: frame(2, {"+1.00"}) gives "<2<+1.00>2>". Fields are
// joined without a separator, so only their fixed width tells them apart.
QString frame(int slot, const QStringList& fields)
{
    return QStringLiteral("<%1<%2>%1>").arg(slot).arg(fields.join(QString()));
}

QStringList fieldsOf(int slot, double base)
{
    QStringList out;
    for (int k = 0; k < 8; ++k)
        out << QString::asprintf("%+06.2f", base + slot * 10 + k * 0.25);
    return out;
}

} // namespace

class BatchedOutcomesTest : public QObject {
    Q_OBJECT
private slots:
    void alarmPass_sameEndState_data();
    void alarmPass_sameEndState();
    void alarmPass_eventDuringPass_keepsWhatTheEventWrote();
    void rackMessage_sameEndState_data();
    void rackMessage_sameEndState();
};

void BatchedOutcomesTest::alarmPass_sameEndState_data()
{
    QTest::addColumn<QList<Step>>("steps");
    // Types 1 and 3 are set to 1, the others to 95, above the plant's upper limits. Rows without a
    // value are left out so that they stay skipped.
    const QString allAlarm = "UPDATE main SET value=IF(type IN (1, 3), 1, 95) WHERE vivod=1 AND value IS NOT NULL";
    // 50 lies between the lower and upper limits of the analogue rows, and 0 is the quiet value
    // for types 1 and 3.
    const QString allNormal = "UPDATE main SET value=IF(type IN (1, 3), 0, 50) WHERE vivod=1 AND value IS NOT NULL";
    // Nothing changes but the clock, so it checks that repeated passes over an unchanged plant
    // agree too.
    QTest::newRow("steady") << QList<Step>{{{}, 0}, {{}, 5}, {{}, 5}};
    // T1 drops to 5, under its minimum of 10, and D2 goes to 1; then T1 recovers while D2 stays,
    // so raising, clearing and keeping meet in one run.
    QTest::newRow("partial change") << QList<Step>{
        {{}, 0},
        {{"UPDATE main SET value=5 WHERE name='T1'", "UPDATE main SET value=1 WHERE name='D2'"}, 5},
        {{"UPDATE main SET value=50 WHERE name='T1'"}, 5}};
    // The limits 5 to 7 put the type 1 row out of range as well, with its value of 1. The 200
    // seconds age all rows at once, and the last step also takes away the time of S1.
    QTest::newRow("flood: every flag up, then down") << QList<Step>{
        {{}, 0}, {{allAlarm, "UPDATE main SET min=5, max=7 WHERE type=1"}, 200},
        {{allNormal, "UPDATE main SET min=0, max=1 WHERE type=1", "UPDATE main SET datetime=NULL WHERE name='S1'"}, 0}};
    // T1 and S1 share setpoint row 100 with ref 50, so 53 and 60 lie 3 and 10 away from it,
    // against a ref_minmax of 2.5 and 0.5. Moving ref to 60 puts S1 right on it. The last step
    // leaves id 102 with one row and gives id 101 its first, so the ambiguous and the missing
    // setpoint both become usable.
    QTest::newRow("setpoints present, missing, ambiguous, then moved") << QList<Step>{
        {{"UPDATE main SET value=53 WHERE name='T1'", "UPDATE main SET value=60 WHERE name='S1'"}, 0},
        {{"UPDATE main SET ref=60 WHERE id=100", "UPDATE main SET value=3 WHERE name='D1'"}, 1},
        {{"DELETE FROM main WHERE id=102 AND ref=2", "INSERT INTO main (slot, number, id, vivod, ref) VALUES (11, 9, 101, 0, 40)"}, 1}};
    // T2 divides by zero, E1 begins with an unknown name and is mended to x-100, while T1 breaks
    // and is mended one step later. The formula lines compared after every pass cover both the
    // refusals and the recoveries.
    QTest::newRow("formulas rejected, mended, NULL and text results") << QList<Step>{
        {{"UPDATE main SET formula='x/0' WHERE name='T2'"}, 0},
        {{"UPDATE main SET formula='x-100' WHERE name='E1'", "UPDATE main SET formula='(' WHERE name='T1'"}, 5},
        {{"UPDATE main SET formula='x' WHERE name='T1'", "UPDATE main SET value=NULL WHERE name='S1'"}, 5}};
}

void BatchedOutcomesTest::alarmPass_sameEndState()
{
    QFETCH(QList<Step>, steps);
    QDateTime start = QDateTime::currentDateTime();
    // Stored times hold whole seconds, so the 400 ms keep ages off whole numbers: after a step of
    // 5 seconds a row is 5.4 seconds old. Rounding an age differently on one side would then show.
    start.setTime(QTime(start.time().hour(), start.time().minute(), start.time().second(), 400));
    Side reference(start);
    Side batched(start);
    for (const Step& step : steps) {
        // Both databases and both clocks are brought to the same state before either pass runs.
        for (Side* s : {&reference, &batched}) {
            for (const QString& sql : step.sql)
                s->f.db.exec(sql);
            s->now = s->now.addSecs(step.clockSecs);
        }
        // The statement-by-statement path and the batched one, started the way the button does.
        reference::alarmPass(*reference.form);
        batched.form->Button18Click();
        compareRows(reference.mainRows(), batched.mainRows(), "main");
        // Stops at the first step that differs; later steps would only repeat the difference.
        if (QTest::currentTestFailed())
            return;
        compareRows(reference.journal(), batched.journal(), "alarm");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(batched.formulaLines(), reference.formulaLines());
    }
    // Guards against an empty success: apart from the steady scenario, a run that journalled
    // nothing has compared nothing of interest.
    QVERIFY(!reference.journal().isEmpty() || QTest::currentDataTag() == QLatin1String("steady"));
}

void BatchedOutcomesTest::alarmPass_eventDuringPass_keepsWhatTheEventWrote()
{
    QDateTime start = QDateTime::currentDateTime();
    start.setTime(QTime(start.time().hour(), start.time().minute(), start.time().second()));
    Side reference(start);
    Side batched(start);
    // Between the rows of the pass a rack value, a time, a place and a name change in rows the pass flags.
    const QStringList event = {"UPDATE main SET value=77, datetime='2001-01-01 00:00:00', `top`=321 WHERE name='T1'",
                               "UPDATE main SET name='S1 новое', value=12 WHERE name='S1'"};
    // One side at a time, as each needs its own event queued just before its own pass.
    for (Side* s : {&reference, &batched}) {
        s->f.db.exec(QStringLiteral("UPDATE main SET value=95 WHERE name IN ('T1', 'S1')"));
        s->now = s->now.addSecs(300);
        int ran = 0;
        // A zero timer fires as soon as the event loop turns, and the loop turns here only if the
        // pass itself lets events through. The statements therefore land in the middle of the
        // pass.
        QTimer::singleShot(0, s->form, [s, &event, &ran] {
            QVERIFY(s->form->alarmPassRunning);
            for (const QString& sql : event)
                s->f.db.exec(sql);
            ++ran;
        });
        if (s == &reference)
            reference::alarmPass(*s->form);
        else
            s->form->Button18Click();
        // Proves that the event ran, and ran during the pass: a failed check inside the lambda
        // leaves the counter at 0.
        QCOMPARE(ran, 1);
    }
    compareRows(reference.mainRows(), batched.mainRows(), "main");
    if (QTest::currentTestFailed())
        return;
    compareRows(reference.journal(), batched.journal(), "alarm");
    if (QTest::currentTestFailed())
        return;
    // the event's writes stand beside the flags the pass raised on what it had read
    const QVariantList t1 = batched.f.db.rows("SELECT value, datetime, `top`, alarm_max, alarm_dt FROM main WHERE name='T1'").value(0);
    // The first three values are the event's, the two flags come from the pass, which judged the
    // 95 and the old time it had read before. A pass that wrote whole rows back would have undone
    // the event.
    QCOMPARE(t1, (QVariantList{77.0, QDateTime(QDate(2001, 1, 1), QTime(0, 0)), 321, 1, 1}));
    // The name changed in mid-pass and the flag still arrived, so the pass can't be finding its
    // rows by name.
    QCOMPARE(batched.f.db.scalar("SELECT alarm_max FROM main WHERE name='S1 новое'").toInt(), 1);
}

void BatchedOutcomesTest::rackMessage_sameEndState_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("storedRows"); // rows that get a time, on both sides

    QString whole;
    for (int s = 1; s <= 4; ++s)
        whole += frame(s, fieldsOf(s, 1.0)) + QLatin1Char('\r');
    // All four slots with eight fields each: 32 rows get a time.
    QTest::newRow("whole message") << QStringList() << whole + "}" << 32;

    // a non-number in slot 3, field 5: slots 1 and 2 and the first four fields of slot 3 are kept
    QStringList bad = fieldsOf(3, 2.0);
    bad[4] = QStringLiteral("+1x.00");
    // 8 + 8 + 4 = 20: the rows before the bad field keep their new values, and slot 4 is not
    // reached.
    QTest::newRow("not a number in slot 3")
        << QStringList() << frame(1, fieldsOf(1, 2.0)) + frame(2, fieldsOf(2, 2.0)) + frame(3, bad) + frame(4, fieldsOf(4, 2.0)) + "}"
        << 20;
    // Slot 2 has nine rows for eight fields. 8 + 8 = 16: storing ends at the row that has no
    // field, so slots 3 and 4 get nothing.
    QTest::newRow("more rows than fields in slot 2")
        << QStringList{"INSERT INTO main (slot, number) VALUES (2, 9)"} << whole + "}" << 16;
    // Slot 1 has five rows left and takes five of its eight fields. Slot 2 comes empty, the five
    // characters for slot 3 are short of one six-character field, and slot 4 is absent, so the
    // total is 5.
    QTest::newRow("fewer rows, a missing frame, an empty frame, a short payload")
        << QStringList{"DELETE FROM main WHERE slot=1 AND number > 5"}
        << frame(1, fieldsOf(1, 3.0)) + "<2<>2>" + "<3<+1.00>3>" + "}" << 5;
    // 32 rows plus the second row numbered 3 in slot 4: both rows of that number are stored, and
    // the doubled rack entry adds nothing.
    QTest::newRow("a slot configured twice, a row numbered twice")
        << QStringList{"INSERT INTO corzina (num, dev) VALUES (2, 'AI8')", "INSERT INTO main (slot, number) VALUES (4, 3)"}
        << whole + "}" << 33;
}

void BatchedOutcomesTest::rackMessage_sameEndState()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, message);
    QFETCH(int, storedRows);
    FormFixture reference;
    FormFixture batched;
    for (FormFixture* f : {&reference, &batched}) {
        for (const QString& sql : kRack)
            f->db.exec(sql);
        // Every row starts at -1, a value none of the messages carries, so an untouched row is
        // told from a written one.
        for (int s = 1; s <= 4; ++s)
            for (int k = 1; k <= 8; ++k)
                f->db.exec(QStringLiteral("INSERT INTO main (slot, number, value) VALUES (%1, %2, -1)").arg(s).arg(k));
        // Applied after the standard rows and before start-up, since the scenarios delete from or
        // add to those rows.
        for (const QString& sql : setup)
            f->db.exec(sql);
        f->start();
    }
    // Some messages make the store throw halfway. What counts is the state left behind, so the
    // exception is dropped here and for the batched side below.
    try {
        reference::rackMessage(*reference.form, message);
    } catch (const std::exception&) {
    }
    try {
        batched.form->Zapis(message);
    } catch (const std::exception&) {
    }
    // Times are reduced to set or not set, because the two sides store at slightly different
    // moments; the moments themselves are compared at the end.
    const QString values = QStringLiteral("SELECT autoinc, slot, number, value, datetime IS NULL FROM main ORDER BY autoinc");
    compareRows(reference.db.rows(values), batched.db.rows(values), "main");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(batched.db.scalar("SELECT COUNT(*) FROM main WHERE datetime IS NOT NULL").toInt(), storedRows);
    // one time per slot; both sides stored within the same few seconds
    QCOMPARE(batched.db.scalar("SELECT MAX(n) FROM (SELECT COUNT(DISTINCT datetime) AS n FROM main "
                               "WHERE datetime IS NOT NULL GROUP BY slot) AS s").toInt() <= 1, true);
    const QDateTime a = reference.db.scalar("SELECT MAX(datetime) FROM main").toDateTime();
    const QDateTime b = batched.db.scalar("SELECT MAX(datetime) FROM main").toDateTime();
    QVERIFY(qAbs(a.secsTo(b)) <= 2);
}

QTEST_MAIN(BatchedOutcomesTest)
#include "tst_batched_outcomes.moc"
