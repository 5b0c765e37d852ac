/*
 * Checks the alarm pass, which computes each shown channel row of main, compares the result with
 * its limits, age and setpoint, and stores changed flags along with journal records. A database
 * trigger logs each update of main, so the tests can count writes and see which flags shared one,
 * beyond the final state. PassFixture pins the panel's clock and stops the scheme timer, which
 * makes ages and time stamps exact. The usual order is start(), then addRow(), which also empties
 * the write log, then Button18Click(), then the comparison of writes, columns and journal.
 */
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include "alarms/alarm_batch.h"
#include "form_fixture.h"

namespace {

// Every update of a main row is logged with the alarm columns it changed, so a test sees each
// edit-and-post of the pass, in order.
void logWrites(TestDatabase& db)
{
    // The counter n keeps the order of the writes, which the row's own autoinc cannot do when one
    // row is written several times.
    db.exec(QStringLiteral("CREATE TABLE writes (n INT AUTO_INCREMENT PRIMARY KEY, autoinc INT, what VARCHAR(255))"));
    // The null-safe <=> treats NULL to NULL as unchanged and NULL to 1 as a change, where a plain
    // = would give NULL. A row going from NULL to 1 in alarm_min together with a new alarm_time is
    // logged as "alarm_min=1 time".
    QString changed;
    for (const char* c : {"alarm_min", "alarm_max", "alarm_dt", "alarm", "alarm_ref"})
        changed += QStringLiteral("IF(NEW.%1 <=> OLD.%1, '', CONCAT(' %1=', IFNULL(NEW.%1, 'NULL'))),").arg(QLatin1String(c));
    // For alarm_time only the word "time" is logged, so expected texts do not depend on the clock.
    // An update that changes just other columns, such as value, still leaves an entry with empty
    // text, so tests clear the log after their own updates.
    db.exec(QStringLiteral("CREATE TRIGGER main_writes AFTER UPDATE ON main FOR EACH ROW "
                           "INSERT INTO writes (autoinc, what) VALUES (NEW.autoinc, TRIM(CONCAT(%1 "
                           "IF(NEW.alarm_time <=> OLD.alarm_time, '', ' time'))))")
                .arg(changed));
}

QStringList writesOf(TestDatabase& db, int autoinc)
{
    // Each list item is one update: two flags set together give one item, set one after the other
    // they give two.
    QStringList out;
    for (const QVariantList& r : db.rows(QStringLiteral("SELECT what FROM writes WHERE autoinc=%1 ORDER BY n").arg(autoinc)))
        out << r[0].toString();
    return out;
}

// One shown channel row: defaults, then the given column assignments; gives its autoinc.
int addRow(TestDatabase& db, const QString& assignments)
{
    // The insert carries only defaults. The caller's assignments follow in a separate UPDATE
    // because they may name the same columns again, such as slot or name, and one INSERT cannot
    // set a column twice.
    db.exec(QStringLiteral("INSERT INTO main SET vivod=1, slot=1, number=1, name='K', formula='x'"));
    // Valid only on the connection that did the insert and before it inserts another numbered row,
    // so it is read at once.
    const int autoinc = db.scalar(QStringLiteral("SELECT LAST_INSERT_ID()")).toInt();
    db.exec(QStringLiteral("UPDATE main SET %1 WHERE autoinc=%2").arg(assignments).arg(autoinc));
    // The UPDATE above fired the trigger as well. This empties the log for all rows, so add every
    // row before running the pass whose writes are to be checked.
    db.exec(QStringLiteral("DELETE FROM writes"));
    return autoinc;
}

QString sqlTime(const QDateTime& t)
{
    // Gives a quoted SQL literal cut to whole seconds; the milliseconds are dropped, not rounded.
    return QLatin1Char('\'') + t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char('\'');
}

// A started panel with its clock pinned; the scheme timer is stopped so that only the test runs passes.
struct PassFixture {
    FormFixture f;
    // Points into the form held by the fixture and owns nothing. It stays null in a test that
    // builds the form through f.make() instead of start().
    TForm1* form = nullptr;
    // The one source of time for the panel and for the expected values; changing it moves the
    // clock of the next pass.
    QDateTime now;

    PassFixture()
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id) VALUES ('CTP5', 5)"));
        logWrites(f.db);
        now = QDateTime::currentDateTime();
        // A fixed fraction replaces whatever the real moment gave, so the rounding of ages is the
        // same in each run.
        now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second(), 700));
    }
    TForm1& start()
    {
        // The form has to be started first, because the timer and the clock hook belong to it. The
        // timer is stopped straight away so that no pass of its own raises flags before the test
        // looks.
        form = &f.start();
        form->tUpdMnemo->stop();
        // The hook captures this and reads now at each call, so the fixture must stay where it is
        // in memory while the form lives.
        form->panelClock = [this] { return now; };
        return *form;
    }
    // A time written this way is 0.7 s old to the panel, which counts as age 0.
    QString fresh() const { return sqlTime(now); }
    // The same whole second as fresh(), without quotes, for comparing with times read back from
    // the database.
    QString stamp() const { return now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }
    QVariant col(int autoinc, const char* column)
    {
        return f.db.scalar(QStringLiteral("SELECT `%1` FROM main WHERE autoinc=%2").arg(QLatin1String(column)).arg(autoinc));
    }
    QStringList journal()
    {
        // Records come in the order they were written, each joined as text|type|color|time so that
        // a whole record can be compared as one string.
        QStringList out;
        for (const QVariantList& r : f.db.rows(QStringLiteral("SELECT alarm, `type`, color, `datetime` FROM alarm ORDER BY autoinc")))
            out << QStringLiteral("%1|%2|%3|%4").arg(r[0].toString(), r[1].toString(), r[2].toString(),
                                                     r[3].toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        return out;
    }
};

QString nullText(const QVariant& v)
{
    // Keeps NULL apart from 0 and from empty text. A flag still NULL was not written, while 0 was
    // either stored beforehand or cleared by the pass.
    return v.isNull() ? QStringLiteral("NULL") : v.toString();
}

} // namespace

// A slot ending in _data supplies the table for the slot of the same name, whose body then runs
// once per row, each time with its own fixture and database state.
class AlarmPassTest : public QObject {
    Q_OBJECT
private slots:
    void limits_oneWritePerChange_data();
    void limits_oneWritePerChange();
    void staleness_byAgeOfDatetime_data();
    void staleness_byAgeOfDatetime();
    void heldFlag_isNotWritten_andKeepsFirstRiseTime();
    void clear_writesFlagOnly_andJournalsReturnToNormal();
    void setpoint_lookupByRefId_data();
    void setpoint_lookupByRefId();
    void rowsWithoutValue_areSkippedWhole_andPassGoesOn();
    void rejectedFormula_keepsItsFlags_passGoesOn_loggedOncePerChannel();
    void variableListNeverBuilt_rowsAreSkipped();
    void hiddenRows_areNeverEvaluated();
    void notConnected_doesNothing();
    void editorButtonAndSchemeTick_runThePass();
    void requestDuringPass_isSkipped();
    void journal_riseAndClearRecords();
    void journalTableMissing_flagsStillWritten_loggedOnce();
    void userWithoutTemporaryTables_flagsStillWritten();
};

void AlarmPassTest::limits_oneWritePerChange_data()
{
    // The limits and the value are strings because they are pasted into the SQL as they stand,
    // which lets a row pass NULL or an exact decimal.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("journal"); // text after "K: ", empty = none

    // Both limits belong to the permitted range: 10 and 90 raise nothing, 9.99 and 90.5 do.
    QTest::newRow("analog 10 inside") << 0 << "10" << "90" << "10" << QStringList() << "";
    QTest::newRow("analog 9.99 below") << 0 << "10" << "90" << "9.99" << QStringList{"alarm_min=1 time"}
                                       << "ниже минимума (9.99 < 10)";
    QTest::newRow("analog 90 inside") << 0 << "10" << "90" << "90" << QStringList() << "";
    QTest::newRow("analog 90.5 above") << 2 << "10" << "90" << "90.5" << QStringList{"alarm_max=1 time"}
                                       << "выше максимума (90.5 > 90)";
    // Type 1 accepts exactly 0 and 1. Any other number raises both limit flags, even 0.5, which
    // lies between min and max; the two flags share one write and one journal record.
    QTest::newRow("indicator 0 valid") << 1 << "0" << "1" << "0" << QStringList() << "";
    QTest::newRow("indicator 1 valid") << 1 << "0" << "1" << "1" << QStringList() << "";
    QTest::newRow("indicator 0.5 in one write") << 1 << "0" << "1" << "0.5" << QStringList{"alarm_min=1 alarm_max=1 time"}
                                                << "недопустимое состояние (0.5, допустимо 0 или 1)";
    QTest::newRow("indicator 2 in one write") << 1 << "0" << "1" << "2" << QStringList{"alarm_min=1 alarm_max=1 time"}
                                              << "недопустимое состояние (2, допустимо 0 или 1)";
    // Type 3 raises the separate alarm flag at 1, although 1 is within its limits. The last row
    // gives type 1 the same numbers and expects nothing.
    QTest::newRow("type 3 at 1: discrete alarm") << 3 << "0" << "1" << "1" << QStringList{"alarm=1 time"} << "дискретная авария";
    // Limits are rounded to whole numbers with halves going to the even one. Rounding 10.5 up to
    // 11 would make 10 an alarm, and cutting 11.5 down to 11 would let 11.9 pass; the expected
    // results exclude both.
    QTest::newRow("min 10.5 reads 10") << 0 << "10.5" << "90" << "10" << QStringList() << "";
    QTest::newRow("min 11.5 reads 12") << 0 << "11.5" << "90" << "11.9" << QStringList{"alarm_min=1 time"}
                                       << "ниже минимума (11.9 < 12)";
    // A NULL limit counts as 0 and does not switch the check off, so 0.5 is above it. The minimum
    // of -5 keeps the other flag out of the result.
    QTest::newRow("max NULL reads 0") << 0 << "-5" << "NULL" << "0.5" << QStringList{"alarm_max=1 time"}
                                      << "выше максимума (0.5 > 0)";
    QTest::newRow("type 1 at 1: no alarm") << 1 << "0" << "1" << "1" << QStringList() << "";
}

void AlarmPassTest::limits_oneWritePerChange()
{
    QFETCH(int, type);
    QFETCH(QString, min);
    QFETCH(QString, max);
    QFETCH(QString, value);
    QFETCH(QStringList, writes);
    QFETCH(QString, journal);

    PassFixture p;
    TForm1& form = p.start();
    // The first arg fills %1, and the call with four strings then fills the remaining markers from
    // the lowest up. The time is fresh, so staleness adds no write of its own.
    const int row = addRow(p.f.db, QStringLiteral("type=%1, min=%2, max=%3, value=%4, datetime=%5")
                                        .arg(type).arg(min, max, value, p.fresh()));
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, row), writes);
    // Without an alarm nothing at all may be stored: no flag, no rise time and no record.
    if (writes.isEmpty()) {
        QVERIFY(p.col(row, "alarm_time").isNull());
        QVERIFY(p.journal().isEmpty());
    } else {
        QCOMPARE(p.col(row, "alarm_time").toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), p.stamp());
        // One record is expected even where two flags rise together.
        QCOMPARE(p.journal().size(), 1);
        // The closing bar pins the end of the text, so a longer message with the same beginning
        // would not pass.
        QVERIFY2(p.journal()[0].startsWith(QStringLiteral("K: ") + journal + QLatin1Char('|')), qPrintable(p.journal()[0]));
    }
}

void AlarmPassTest::staleness_byAgeOfDatetime_data()
{
    QTest::addColumn<QString>("datetime"); // seconds from the pinned clock, or NULL
    QTest::addColumn<QString>("alarmDt");
    // An age of exactly 100 s is still fresh, and the flag stays NULL because there is nothing to
    // write. From 101 s on, for a time well ahead of the clock, or with no time at all, the flag
    // rises.
    QTest::newRow("100 s old") << "-100" << "NULL";
    QTest::newRow("101 s old") << "-101" << "1";
    QTest::newRow("200 s ahead") << "200" << "1";
    QTest::newRow("NULL") << "NULL" << "1";
}

void AlarmPassTest::staleness_byAgeOfDatetime()
{
    QFETCH(QString, datetime);
    QFETCH(QString, alarmDt);
    PassFixture p;
    TForm1& form = p.start();
    // The pinned clock stands 0.7 s past the whole second: ages count whole seconds, rounded down.
    const QString dt = datetime == QLatin1String("NULL") ? datetime : sqlTime(p.now.addSecs(datetime.toInt()));
    const int row = addRow(p.f.db, QStringLiteral("value=50, datetime=%1").arg(dt));
    form.Button18Click();
    QCOMPARE(nullText(p.col(row, "alarm_dt")), alarmDt);
}

void AlarmPassTest::heldFlag_isNotWritten_andKeepsFirstRiseTime()
{
    PassFixture p;
    TForm1& form = p.start();
    // Both conditions hold (5 is below 10 and there is no time) and both flags are already 1, so
    // neither pass has anything to change.
    const int row = addRow(p.f.db, QStringLiteral("value=5, min=10, max=90, datetime=NULL, alarm_min=1, alarm_dt=1, "
                                                  "alarm_max=0, alarm=0, alarm_time='2020-01-01 08:00:00'"));
    form.Button18Click();
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, row), QStringList());
    // The rise time belongs to the moment the alarm began, so a flag that stays up must not renew
    // it.
    QCOMPARE(p.col(row, "alarm_time").toDateTime(), QDateTime(QDate(2020, 1, 1), QTime(8, 0)));
    QVERIFY(p.journal().isEmpty());
}

void AlarmPassTest::clear_writesFlagOnly_andJournalsReturnToNormal()
{
    PassFixture p;
    TForm1& form = p.start();
    // All four flags are up while the value and the time are in order, so a single pass has to
    // clear each of them.
    const int row = addRow(p.f.db, QStringLiteral("value=50, min=10, max=90, datetime=%1, alarm_min=1, alarm_max=1, "
                                                  "alarm_dt=1, alarm=1, alarm_time='2020-01-01 08:00:00'")
                                       .arg(p.fresh()));
    form.Button18Click();
    // Clearing takes one write per flag, and none contains "time": alarm_time keeps its old value
    // after the alarm is over.
    QCOMPARE(writesOf(p.f.db, row), (QStringList{"alarm_min=0", "alarm_max=0", "alarm_dt=0", "alarm=0"}));
    QCOMPARE(p.col(row, "alarm_time").toDateTime(), QDateTime(QDate(2020, 1, 1), QTime(8, 0)));
    const QString at = QLatin1Char('|') + p.stamp();
    // A return to normal carries the type of the matching rise plus 100, for example 101 for a
    // rise of type 1. Its stamp is the time of the pass, not the old rise time.
    QCOMPARE(p.journal(), (QStringList{"K: норма (минимум)|101|32768" + at, "K: норма (максимум)|102|32768" + at,
                                       "K: норма (свежие данные)|104|32768" + at,
                                       "K: норма (дискретная авария)|105|32768" + at}));
}

void AlarmPassTest::setpoint_lookupByRefId_data()
{
    QTest::addColumn<QString>("refRows"); // rows holding the setpoint, as "id:ref" pairs
    QTest::addColumn<int>("refId");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("storedRef");
    QTest::addColumn<QString>("alarmRef");

    // With a setpoint of 50 and a tolerance of 2.5 the range runs from 47.5 to 52.5, both ends
    // included; 52.6 is the first value tried outside it.
    QTest::newRow("52.5 inside") << "500:50" << 500 << "52.5" << "0" << "0";
    QTest::newRow("47.5 inside") << "500:50" << 500 << "47.5" << "0" << "0";
    QTest::newRow("52.6 outside") << "500:50" << 500 << "52.6" << "0" << "1";
    QTest::newRow("back inside clears") << "500:50" << 500 << "51" << "1" << "0";
    // When ref_id is zero or negative, or does not find exactly one row, the flag is left as
    // stored. It is neither raised at 99 nor cleared at 50, and a NULL stays NULL.
    QTest::newRow("ref_id 0 untouched") << "500:50" << 0 << "99" << "0" << "0";
    QTest::newRow("ref_id 0 keeps raised") << "500:50" << 0 << "50" << "1" << "1";
    QTest::newRow("ref_id negative untouched") << "500:50" << -500 << "99" << "NULL" << "NULL";
    QTest::newRow("missing row untouched") << "500:50" << 501 << "99" << "0" << "0";
    QTest::newRow("two rows untouched") << "500:50,500:99" << 500 << "99" << "0" << "0";
}

void AlarmPassTest::setpoint_lookupByRefId()
{
    QFETCH(QString, refRows);
    QFETCH(int, refId);
    QFETCH(QString, value);
    QFETCH(QString, storedRef);
    QFETCH(QString, alarmRef);

    PassFixture p;
    TForm1& form = p.start();
    // Each pair such as "500:50" becomes a row with id 500 and ref 50. With vivod=0 these rows are
    // only looked up and are not judged as channels themselves.
    for (const QString& pair : refRows.split(QLatin1Char(',')))
        p.f.db.exec(QStringLiteral("INSERT INTO main (vivod, slot, number, id, ref, type) VALUES (0, 11, 1, %1, %2, 7)")
                        .arg(pair.section(QLatin1Char(':'), 0, 0), pair.section(QLatin1Char(':'), 1, 1)));
    // The limits 0 to 100 contain every value in the table and the time is fresh, so only the
    // setpoint check can change this row.
    const int row = addRow(p.f.db, QStringLiteral("value=%1, min=0, max=100, datetime=%2, ref_id=%3, ref_minmax=2.5, alarm_ref=%4")
                                       .arg(value, p.fresh())
                                       .arg(refId)
                                       .arg(storedRef));
    form.Button18Click();
    QCOMPARE(nullText(p.col(row, "alarm_ref")), alarmRef);
    QCOMPARE(nullText(p.col(row, "alarm_dt")), QStringLiteral("NULL")); // the rest of the row was judged normally
}

void AlarmPassTest::rowsWithoutValue_areSkippedWhole_andPassGoesOn()
{
    PassFixture p;
    TForm1& form = p.start();
    // each would raise alarm_dt (no time) and alarm_min if it had a computed value
    const int nullValue = addRow(p.f.db, QStringLiteral("slot=1, value=NULL, min=10, datetime=NULL"));
    const int nullFormula = addRow(p.f.db, QStringLiteral("slot=2, value=5, formula=NULL, min=10, datetime=NULL, alarm_dt=0"));
    // This formula computes without an error but yields text, which counts as having no value,
    // just like a NULL value or a NULL formula.
    const int textResult = addRow(p.f.db, QStringLiteral("slot=3, value=5, formula='\"abc\"', min=10, datetime=NULL, alarm_min=0"));
    // An ordinary row in a later slot shows that the pass carried on after the skipped ones.
    const int after = addRow(p.f.db, QStringLiteral("slot=4, value=5, min=10, max=90, datetime=%1").arg(p.fresh()));
    form.Button18Click();
    for (int row : {nullValue, nullFormula, textResult})
        QCOMPARE(writesOf(p.f.db, row), QStringList());
    QCOMPARE(writesOf(p.f.db, after), QStringList{"alarm_min=1 time"});
}

void AlarmPassTest::rejectedFormula_keepsItsFlags_passGoesOn_loggedOncePerChannel()
{
    PassFixture p;
    TForm1& form = p.start();
    // Good rows stand on both sides of the bad one, so the test sees whether the failure stops the
    // pass or undoes earlier work.
    const int before = addRow(p.f.db, QStringLiteral("slot=1, value=5, min=10, max=90, datetime=%1").arg(p.fresh()));
    // If the row were judged, its value of 5 would raise alarm_min, so an empty write log proves
    // that its flags were kept.
    const int bad = addRow(p.f.db, QStringLiteral("slot=2, number=7, name='Насос', value=5, formula='x*nosuchvar', "
                                                  "min=10, max=90, datetime=NULL, alarm_min=0, alarm_dt=1"));
    const int after = addRow(p.f.db, QStringLiteral("slot=3, value=5, min=10, max=90, datetime=%1").arg(p.fresh()));
    form.Button18Click();
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, before), QStringList{"alarm_min=1 time"});
    QCOMPARE(writesOf(p.f.db, bad), QStringList());
    QCOMPARE(writesOf(p.f.db, after), QStringList{"alarm_min=1 time"});
    QVERIFY(p.f.messages.isEmpty());
    // A flag left set here would make each later pass return at once, and the passes further down
    // would do nothing.
    QVERIFY(!form.alarmPassRunning);
    QStringList lines = form.logLines().filter(QStringLiteral("Насос"));
    // Two passes met the same fault, but it is reported once per channel and formula, so a pass
    // run on a timer does not flood the log.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(QStringLiteral("[ERR]: Ошибка формулы канала «Насос» (слот 2, номер 7): x*nosuchvar — ")),
             qPrintable(lines[0]));

    // another rejected formula on the same channel is a new fault: one more line
    p.f.db.exec(QStringLiteral("UPDATE main SET formula='x+' WHERE autoinc=%1").arg(bad));
    form.Button18Click();
    form.Button18Click();
    QCOMPARE(form.logLines().filter(QStringLiteral("Насос")).size(), 2);

    p.f.db.exec(QStringLiteral("UPDATE main SET formula='x' WHERE autoinc=%1").arg(bad));
    // The formula updates made by the test were logged by the trigger too, with empty text.
    p.f.db.exec(QStringLiteral("DELETE FROM writes"));
    form.Button18Click();
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, bad), QStringList{"alarm_min=1 time"}); // alarm_dt already 1 for a NULL time
    lines = form.logLines().filter(QStringLiteral("Насос"));
    // Recovery is reported once as well: the second good pass adds no line, which leaves two
    // errors and one notice.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QStringLiteral("[INF]: Формула канала «Насос» (слот 2, номер 7) снова вычисляется"));
}

void AlarmPassTest::variableListNeverBuilt_rowsAreSkipped()
{
    PassFixture p;
    const int row = addRow(p.f.db, QStringLiteral("value=5, min=10, datetime=NULL"));
    // Uses make() and a bare connect in place of start(), so the panel's clock is not pinned here.
    // The row would raise two flags if its formula could be computed.
    TForm1& form = p.f.make(); // connected, but the variables were never read
    form.ZConNiz->connect();
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, row), QStringList());
}

void AlarmPassTest::hiddenRows_areNeverEvaluated()
{
    PassFixture p;
    TForm1& form = p.start();
    // Only vivod=1 counts as shown: 0, NULL and 2 are all left out. Each row has a low value and
    // no time, so judging any of them would leave a write.
    const int hidden = addRow(p.f.db, QStringLiteral("vivod=0, value=5, min=10, datetime=NULL"));
    const int nullShown = addRow(p.f.db, QStringLiteral("vivod=NULL, value=5, min=10, datetime=NULL"));
    const int two = addRow(p.f.db, QStringLiteral("vivod=2, value=5, min=10, datetime=NULL"));
    form.Button18Click();
    for (int row : {hidden, nullShown, two})
        QCOMPARE(writesOf(p.f.db, row), QStringList());
}

void AlarmPassTest::notConnected_doesNothing()
{
    PassFixture p;
    TForm1& form = p.start();
    const int row = addRow(p.f.db, QStringLiteral("value=5, min=10, datetime=NULL"));
    // This closes the panel's own connection; the fixture's database object keeps working and can
    // still read the log.
    form.ZConNiz->disconnect();
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, row), QStringList());
    QVERIFY(p.f.messages.isEmpty());
}

void AlarmPassTest::editorButtonAndSchemeTick_runThePass()
{
    PassFixture p;
    TForm1& form = p.start();
    const int row = addRow(p.f.db, QStringLiteral("value=5, min=10, max=90, datetime=%1").arg(p.fresh()));
    QVERIFY(form.Button18);
    QCOMPARE(form.Button18->text(), QStringLiteral("Вывести"));
    // Goes through the real button, so the link from the click to the pass is tested too, not just
    // the slot.
    form.Button18->click();
    QCOMPARE(writesOf(p.f.db, row), QStringList{"alarm_min=1 time"});
    // Back inside the limits, so the next pass has a flag to clear, and the test can tell the
    // tick's work from that of the click.
    p.f.db.exec(QStringLiteral("UPDATE main SET value=50 WHERE autoinc=%1").arg(row));
    p.f.db.exec(QStringLiteral("DELETE FROM writes"));
    // The timer itself is stopped, so its handler is called by hand.
    form.tUpdMnemoTimer();
    QCOMPARE(writesOf(p.f.db, row), QStringList{"alarm_min=0"});
}

void AlarmPassTest::requestDuringPass_isSkipped()
{
    PassFixture p;
    TForm1& form = p.start();
    QList<int> rows;
    for (int slot = 1; slot <= 3; ++slot)
        rows << addRow(p.f.db, QStringLiteral("slot=%1, value=5, min=10, max=90, datetime=%2").arg(slot).arg(p.fresh()));
    // Events run before each row: a tick or a click arriving then asks for a second pass.
    int nested = 0;
    // Queued before the pass begins, it can run only when the pass lets events through, which is
    // how a second request arrives in the middle of a first.
    QTimer::singleShot(0, &form, [&] {
        QVERIFY(form.alarmPassRunning);
        form.Button18Click();
        ++nested;
    });
    form.Button18Click();
    // Proves that the nested request really happened during the pass; without it the checks below
    // would hold even if no second request had come.
    QCOMPARE(nested, 1);
    for (int row : rows)
        QCOMPARE(writesOf(p.f.db, row), QStringList{"alarm_min=1 time"});
    // A second pass run inside the first could have repeated the rises, giving more than one
    // record per row.
    QCOMPARE(p.journal().size(), 3);
}

void AlarmPassTest::journal_riseAndClearRecords()
{
    PassFixture p;
    TForm1& form = p.start();
    // One row breaks three rules at once: 95 is over 90, the time is 101 s old, and 95 is outside
    // 50 ± 2.
    const int row = addRow(p.f.db, QStringLiteral("name='Т1 подача', value=95, min=10, max=90, datetime=%1, ref_id=77, ref_minmax=2")
                                       .arg(sqlTime(p.now.addSecs(-101))));
    p.f.db.exec(QStringLiteral("INSERT INTO main (vivod, slot, id, ref) VALUES (0, 11, 77, 50)"));
    form.Button18Click();
    const QString at = QLatin1Char('|') + p.stamp();
    // The records of one row follow a fixed order: limits, then age, then setpoint.
    QCOMPARE(p.journal(), (QStringList{"Т1 подача: выше максимума (95 > 90)|2|255" + at,
                                       "Т1 подача: нет свежих данных (101 с)|4|42495" + at,
                                       "Т1 подача: отклонение от уставки (95, уставка 50 ± 2)|6|65535" + at}));

    // Moving the clock by a minute gives the clearing records a stamp of their own. The row's time
    // must be renewed with it, or the data would still be stale.
    p.now = p.now.addSecs(60);
    p.f.db.exec(QStringLiteral("UPDATE main SET value=50, datetime=%1 WHERE autoinc=%2").arg(p.fresh()).arg(row));
    form.Button18Click();
    const QString later = QLatin1Char('|') + p.stamp();
    // The journal only grows, so the first three records are skipped.
    QCOMPARE(p.journal().mid(3), (QStringList{"Т1 подача: норма (максимум)|102|32768" + later,
                                              "Т1 подача: норма (свежие данные)|104|32768" + later,
                                              "Т1 подача: норма (уставка)|106|32768" + later}));

    // a channel without a name is named by its place in the rack
    addRow(p.f.db, QStringLiteral("name=NULL, slot=4, number=6, value=1, type=3, min=0, max=1, datetime=%1").arg(p.fresh()));
    // The first row is unchanged and still within its rules, so this pass adds a single record,
    // for the new channel.
    form.Button18Click();
    QCOMPARE(p.journal().mid(6), QStringList{"Канал 4/6: дискретная авария|5|128" + later});
}

void AlarmPassTest::journalTableMissing_flagsStillWritten_loggedOnce()
{
    PassFixture p;
    TForm1& form = p.start();
    // Dropped after the start, so the panel opens normally and meets the missing table only when
    // the pass writes its records.
    p.f.db.exec(QStringLiteral("DROP TABLE alarm"));
    const int a = addRow(p.f.db, QStringLiteral("slot=1, value=5, min=10, max=90, datetime=%1").arg(p.fresh()));
    const int b = addRow(p.f.db, QStringLiteral("slot=2, value=95, min=10, max=90, datetime=%1").arg(p.fresh()));
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, a), QStringList{"alarm_min=1 time"});
    QCOMPARE(writesOf(p.f.db, b), QStringList{"alarm_max=1 time"});
    int lines = 0;
    for (const QString& l : form.logLines())
        lines += l.contains(QStringLiteral("[ERR]: Запись журнала аварий: ")) ? 1 : 0;
    // Both rows have a record to write and both fail, yet one line is enough. The flags checked
    // above were stored all the same.
    QCOMPARE(lines, 1);
}

// The flag writes go through a temporary table when the user may make one; an installation whose panel
// user was granted less keeps its alarms all the same.
void AlarmPassTest::userWithoutTemporaryTables_flagsStillWritten()
{
    PassFixture p;
    // The tail of the database name ties the account to this test database and keeps the user name
    // short.
    const QString user = QStringLiteral("notmp_%1").arg(p.f.db.name().right(12));
    // The server matches accounts by host: a socket connection comes from localhost, while a TCP
    // one is matched here by its address.
    const QString host = TestDatabase::socket().isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost");
    QSqlDatabase admin = TestDatabase::adminConnection();
    const QString who = QStringLiteral("'%1'@'%2'").arg(user, host);
    // The first statement removes an account left by an interrupted run, which would make CREATE
    // USER fail. The grant leaves out CREATE TEMPORARY TABLES; the plain CREATE right does not
    // include it.
    for (const QString& sql : {QStringLiteral("DROP USER IF EXISTS %1").arg(who),
                               QStringLiteral("CREATE USER %1 IDENTIFIED BY 'pw'").arg(who),
                               QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX, DROP ON `%1`.* TO %2")
                                   .arg(p.f.db.name(), who)}) {
        QSqlQuery q(admin);
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    }
    // A failed QVERIFY returns from the test at once, so the account is removed in a destructor,
    // which runs on that path as well.
    struct Drop {
        QSqlDatabase admin;
        QString who;
        ~Drop() { QSqlQuery(admin).exec(QStringLiteral("DROP USER IF EXISTS ") + who); }
    } drop{admin, who};
    // Must be set before start(), which connects with these settings.
    p.f.settings.localDbUser = user;
    p.f.settings.localDbPassword = QStringLiteral("pw");
    TForm1& form = p.start();
    {
        QSqlQuery q(form.ZConNiz->database());
        QVERIFY(!q.exec(QString::fromLatin1(AlarmBatch::kRoundTableSql))); // the right is really missing
    }
    const int a = addRow(p.f.db, QStringLiteral("slot=1, value=5, min=10, max=90, datetime=%1").arg(p.fresh()));
    const int b = addRow(p.f.db, QStringLiteral("slot=2, value=95, min=10, max=90, datetime=%1").arg(p.fresh()));
    // The pass has to reach the same flags and records without the temporary table, and without
    // logging an error about it.
    form.Button18Click();
    QCOMPARE(writesOf(p.f.db, a), QStringList{"alarm_min=1 time"});
    QCOMPARE(writesOf(p.f.db, b), QStringList{"alarm_max=1 time"});
    QCOMPARE(p.journal().size(), 2);
    QStringList errors = form.logLines().filter(QStringLiteral("[ERR]"));
    // The line about loading the picture has nothing to do with alarms, so it is taken out before
    // the log is required to be free of errors.
    errors.removeIf([](const QString& l) { return l.endsWith(QStringLiteral("Загрузка картинки")); }); // none here
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
}

QTEST_MAIN(AlarmPassTest)
#include "tst_alarm_pass.moc"
