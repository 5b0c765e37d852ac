/*
 * Drives a whole panel form on a test database through AlarmFixture and checks alarm states in
 * three places: the board's ledger in memory, the `alarm_state` table and the `alarm` journal. A
 * test adds channels, starts the panel, then alternates moving the clock, setting values and
 * running a pass, which evaluates the limits; tick() ends shelvings that have run out. Restarts
 * destroy the form and build it anew on the same database, so what survives must have been stored.
 * The horn, banner, settings grid, journal filter and export are checked against the same data.
 */
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>

#include <algorithm>

#include "alarm_fixture.h"
#include "alarms/alarm_banner.h"
#include "alarms/alarm_journal_tools.h"
#include "alarms/alarm_settings_page.h"
#include "db/db_grid_view.h"

using alarmrules::Condition;
using alarmstate::State;
using alarmtext::Level;

// For reading the expectations: the limits in use are 10 and 90. Journal types 1 and 2 are rises
// below and above them, with 100 added for the return. Operator actions are 201 acknowledged, 202
// shelved, 203 unshelved by hand, 204 shelving ran out, 205 out of service and 206 back in
// service. journal(n) gives the lines from type n up, and stored() gives -1 when there is no row.
class AlarmBoardTest : public QObject {
    Q_OBJECT
private slots:
    void riseReturnRise_beforeAck_oneStoredAlarmTwoRises();
    void statesSurviveRestart_acknowledgeIsJournaledWithLevel();
    void storedState_keepsQuotesAndExactValue();
    void shelvingThatRanOutWhileOff_endsAtStart();
    void shelvingEnds_presentWhatNobodyAcknowledged_onTick();
    void wallClockSteps_shelvingAndOnDelayLastAsLong_data();
    void wallClockSteps_shelvingAndOnDelayLastAsLong();
    void restartAfterClockSetBack_shelvingLastsNoLongerThanAsked();
    void failedFirstLoad_noPassApplied_retriedWithTheReconnect();
    void outOfService_risesStillJournaled_butNotAnnounced();
    void floodControl_onDelayAndDeadbandFromSettingsTable();
    void priorityFromSettingsGrid_decidesHorn();
    void databaseLost_actionsWait_storedAfterReconnect();
    void channelNoLongerShown_isForgottenAtStart();
    void journal_filterByDaysAndChannel_andExport();
    void horn_drivesItsPin();
};

// A stored alarm is one row for a channel and condition, changed in place as it returns and rises
// again, while the journal gains a line at each change.
void AlarmBoardTest::riseReturnRise_beforeAck_oneStoredAlarmTwoRises()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    a.start();
    a.pass();
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::Unacked));
    a.later(5);
    a.setValue(t1, 50);
    a.pass();
    // Back inside the limits but seen by nobody, so the row stays until someone acknowledges it.
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::ReturnedUnacked));
    a.later(5);
    a.setValue(t1, 96);
    a.pass();
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::Unacked));
    QCOMPARE(a.f.db.scalar("SELECT COUNT(*) FROM alarm_state").toInt(), 1);
    QCOMPARE(a.journal(), (QStringList{"2|Т1: выше максимума (95 > 90)", "102|Т1: норма (максимум)",
                                       "2|Т1: выше максимума (96 > 90)"}));
    QCOMPARE(a.board().counts().unacked, 1);
}

void AlarmBoardTest::storedState_keepsQuotesAndExactValue()
{
    AlarmFixture a;
    const qint64 t1 = a.channel(QStringLiteral("T"), 95);
    // After C++ and SQL escaping the name is Т'1\"x, with a single quote, a backslash and a double
    // quote. Each of them would break or change a statement put together without escaping.
    a.f.db.exec(QStringLiteral("UPDATE main SET name='Т\\'1\\\\\"x', value=95.123456789012345 WHERE autoinc=%1").arg(t1));
    const QString name = QStringLiteral("Т'1\\\"x");
    a.start();
    a.pass();
    const alarmboard::Entry* e = a.board().ledger().entry({t1, Condition::AboveMax});
    QVERIFY(e && e->value);
    const QList<QVariantList> rows = a.f.db.rows(
        QStringLiteral("SELECT reason, value, limit_text FROM alarm_state WHERE autoinc=%1").arg(t1));
    QCOMPARE(rows.size(), 1);
    // The ledger's texts are cut to the lengths the stored columns are compared at, 255 and 64
    // characters.
    QCOMPARE(rows[0][0].toString(), e->reason.left(255));
    // QCOMPARE lets doubles differ by about one part in 10^12, so a value written with six digits,
    // 95.1235, would fail here.
    QCOMPARE(rows[0][1].toDouble(), 95.123456789012345);
    QCOMPARE(rows[0][2].toString(), e->limit.left(64));
    QCOMPARE(a.journal().size(), 1);
    QVERIFY2(a.journal()[0].startsWith("2|" + name + ": выше максимума"), qPrintable(a.journal()[0]));
}

void AlarmBoardTest::statesSurviveRestart_acknowledgeIsJournaledWithLevel()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 5);
    // A second alarm that nobody acknowledges, so the restart has more than one state to bring
    // back.
    const qint64 p1 = a.channel("Р1", 95);
    a.start();
    a.pass();
    QVERIFY(a.board().hornOn());

    a.restart();
    QVERIFY(a.board().isLoaded());
    QCOMPARE(a.state(t1, Condition::BelowMin), State::Unacked);
    QCOMPARE(a.board().ledger().channelName(p1), QStringLiteral("Р1"));
    QVERIFY(a.board().hornOn()); // still nobody has acknowledged
    // acknowledge() takes what current() returns for the keys, while shelve() takes the keys
    // themselves. The level given ends up as the word in brackets in the journal line.
    a.board().acknowledge(a.board().ledger().current({{t1, Condition::BelowMin}}), Level::Administrator);
    QCOMPARE(a.stored(t1, Condition::BelowMin), int(State::Acked));
    QCOMPARE(a.journal(200), QStringList{"201|Т1: квитировано, ниже минимума (администратор)"});

    // acknowledged, then back inside: normal, and no row is left
    a.restart();
    QCOMPARE(a.state(t1, Condition::BelowMin), State::Acked);
    a.setValue(t1, 50);
    a.pass();
    // An acknowledged alarm that returns goes straight to normal and its row is deleted; an
    // unacknowledged one would have been kept as returned.
    QCOMPARE(a.stored(t1, Condition::BelowMin), -1);
    QCOMPARE(a.state(t1, Condition::BelowMin), State::Normal);
}

void AlarmBoardTest::shelvingThatRanOutWhileOff_endsAtStart()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    a.start();
    a.pass();
    QCOMPARE(a.board().shelve({{t1, Condition::AboveMax}}, 15, "Ремонт", Level::Operator).applied, 1);
    // The end is stored as a wall clock time: 15 minutes are 900 seconds from now.
    QCOMPARE(a.f.db.scalar(QStringLiteral("SELECT shelved_until FROM alarm_state WHERE autoinc=%1").arg(t1)).toDateTime(),
             a.now.addSecs(900));
    QVERIFY(!a.board().hornOn());

    // Destroys the panel, so nothing ticks while the next 16 minutes go by, one more than the
    // shelving was asked for.
    a.f.form.reset();
    a.later(16 * 60); // the panel was off meanwhile
    a.start();
    // The end is found while starting, with no tick() from the test, and the alarm comes back
    // unacknowledged because nobody had acknowledged it before the shelving.
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::Unacked));
    QCOMPARE(a.journal(200), (QStringList{"202|Т1: отложено на 15 мин, выше максимума, причина: Ремонт (оператор)",
                                          "204|Т1: отложение истекло, выше максимума"}));
    QVERIFY(a.board().hornOn());
}

// Three alarms leave shelving in different ways: t1 is unshelved by hand while still holding, t2
// returns while shelved and then runs out, and t3 was acknowledged before it was shelved. The
// state each one comes back in depends on that past, not only on its value.
void AlarmBoardTest::shelvingEnds_presentWhatNobodyAcknowledged_onTick()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    const qint64 t2 = a.channel("Т2", 5);
    const qint64 t3 = a.channel("Т3", 95);
    a.start();
    a.pass();
    a.board().acknowledge(a.board().ledger().current({{t3, Condition::AboveMax}}), Level::Operator);
    a.board().shelve({{t1, Condition::AboveMax}, {t2, Condition::BelowMin}}, 60, "Проверка", Level::Operator);
    a.board().shelve({{t3, Condition::AboveMax}}, 480, "Проверка", Level::Operator);
    // Silenced beforehand, so a horn heard later must come from an alarm presented anew.
    a.board().silence();
    a.later(30 * 60);
    a.setValue(t2, 50); // t2 comes back while shelved, never seen
    a.pass();
    a.board().tick();
    // Half of the 60 minutes has gone, so the tick ends nothing.
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Shelved);
    QVERIFY(!a.board().hornOn());
    a.board().unshelve({{t1, Condition::AboveMax}}, Level::Operator);
    // by hand, still holding and nobody acknowledged it: presented again, and the silenced horn sounds
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::Unacked));
    QVERIFY(a.board().hornOn());
    a.board().acknowledge(a.board().ledger().current({{t1, Condition::AboveMax}}), Level::Operator);
    // t2 and t3 are still shelved and do not sound, so acknowledging t1 leaves the horn with no
    // cause.
    QVERIFY(!a.board().hornOn());
    // Makes 60 minutes in all, exactly the time asked for t2; t3 was shelved for 480 and stays.
    a.later(30 * 60);
    a.board().tick();
    // its return is in the journal, and the list keeps it until acknowledged
    QCOMPARE(a.state(t2, Condition::BelowMin), State::ReturnedUnacked);
    QCOMPARE(a.stored(t2, Condition::BelowMin), int(State::ReturnedUnacked));
    QVERIFY(a.board().hornOn());
    const QList<alarmboard::ListRow> rows = a.board().ledger().listRows();
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(), [&](const alarmboard::ListRow& r) {
        return r.key.autoinc == t2 && r.state == State::ReturnedUnacked;
    }));
    // The return was journaled when it happened, although the alarm was shelved then.
    QVERIFY(a.journal().contains(QStringLiteral("101|Т2: норма (минимум)")));
    QCOMPARE(a.journal(203), (QStringList{"203|Т1: отложение снято, выше максимума (оператор)",
                                          "204|Т2: отложение истекло, ниже минимума"}));
    a.restart(); // kept as it is through a restart
    QCOMPARE(a.state(t2, Condition::BelowMin), State::ReturnedUnacked);
    // The acknowledgement from before the shelving has to come through the restart as well for
    // this to be Acked.
    a.board().unshelve({{t3, Condition::AboveMax}}, Level::Operator);
    QCOMPARE(a.state(t3, Condition::AboveMax), State::Acked); // acknowledged before the shelving, not risen since
    a.board().acknowledge(a.board().ledger().current({{t2, Condition::BelowMin}}), Level::Operator);
    QCOMPARE(a.stored(t2, Condition::BelowMin), -1);
}

void AlarmBoardTest::wallClockSteps_shelvingAndOnDelayLastAsLong_data()
{
    QTest::addColumn<qint64>("stepS");
    QTest::newRow("set back a day") << qint64(-24 * 3600);
    QTest::newRow("set forward a day") << qint64(24 * 3600);
}

// Durations are counted in time that really passed, not by the difference of wall clock readings.
// later() lets time pass, stepClock() only moves the wall clock, and both a 15-minute shelving and
// a 10-second on-delay are under way when the step comes.
void AlarmBoardTest::wallClockSteps_shelvingAndOnDelayLastAsLong()
{
    QFETCH(qint64, stepS);
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    const qint64 t2 = a.channel("Т2", 50);
    a.start();
    a.f.db.exec(QStringLiteral("UPDATE alarm_channel SET on_delay=10 WHERE autoinc=%1").arg(t2));
    // Makes the board read its settings again, so the delay just written takes effect.
    a.board().connected();
    auto flag = [&] { return a.f.db.scalar(QStringLiteral("SELECT alarm_min FROM main WHERE autoinc=%1").arg(t2)); };
    a.pass();
    a.board().shelve({{t1, Condition::AboveMax}}, 15, "Ремонт", Level::Operator);
    // Below the limit of 10; the pass that follows starts the delay, so the flag is still NULL.
    a.setValue(t2, 9);
    a.pass();

    a.later(5);
    a.stepClock(stepS);
    a.setValue(t1, 95);
    a.setValue(t2, 9);
    a.pass();
    a.board().tick();
    QVERIFY(flag().isNull()); // 5 s of 10, whatever the wall clock says
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Shelved);
    // the end shown and stored follows the wall clock
    QCOMPARE(a.f.db.scalar(QStringLiteral("SELECT shelved_until FROM alarm_state WHERE autoinc=%1").arg(t1)).toDateTime(),
             a.now.addSecs(15 * 60 - 5));
    // The second 5 seconds complete the 10 of the delay, and the flag is set in this pass.
    a.later(5);
    a.setValue(t2, 9);
    a.pass();
    QCOMPARE(flag().toInt(), 1);

    // 889 seconds on top of the 10 already gone make 899, one short of the 900 asked for; the next
    // second ends the shelving.
    a.later(15 * 60 - 11);
    a.board().tick();
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Shelved);
    a.later(1);
    a.board().tick();
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    QCOMPARE(a.journal(204), QStringList{"204|Т1: отложение истекло, выше максимума"});
}

void AlarmBoardTest::restartAfterClockSetBack_shelvingLastsNoLongerThanAsked()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    const qint64 t2 = a.channel("Т2", 95);
    a.start();
    a.pass();
    a.board().shelve({{t1, Condition::AboveMax}}, 15, "Ремонт", Level::Operator);
    // Shelved like t1, but the update below takes away its asked length and puts its end three
    // days ahead.
    a.board().shelve({{t2, Condition::AboveMax}}, 60, "Ремонт", Level::Operator);
    // a row of an older panel does not say how long its shelving was asked for
    a.f.db.exec(QStringLiteral("UPDATE alarm_state SET shelved_s=NULL, shelved_until=%1 WHERE autoinc=%2")
                    .arg(AlarmFixture::sqlTime(a.now.addDays(3)))
                    .arg(t2));
    a.f.form.reset();
    a.later(60);
    a.stepClock(-24 * 3600); // the panel comes back with its clock a day behind
    a.start();
    // By the clock set back, the stored end of t1 is a day and 14 minutes away. The stored length
    // limits it to 15 minutes counted from the restart.
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Shelved);
    QCOMPARE(a.f.db.scalar(QStringLiteral("SELECT shelved_until FROM alarm_state WHERE autoinc=%1").arg(t1)).toDateTime(),
             a.now.addSecs(15 * 60));
    a.later(15 * 60);
    a.board().tick();
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked); // as asked from the restart, not a day later
    QCOMPARE(a.state(t2, Condition::AboveMax), State::Shelved);
    // Together with the 15 minutes before, this is 8 hours since the restart. The stored end of t2
    // would have been nearly four days away.
    a.later(8 * 3600 - 15 * 60);
    a.board().tick();
    QCOMPARE(a.state(t2, Condition::AboveMax), State::Unacked); // at most the longest shelving there is
}

// When the stored states cannot be read, the board must not work from an empty ledger and write
// over the rows. It keeps its hands off `alarm_state` until a later load succeeds, while limit
// flags and journal carry on.
void AlarmBoardTest::failedFirstLoad_noPassApplied_retriedWithTheReconnect()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    const qint64 t2 = a.channel("Т2", 95);
    a.start();
    a.pass();
    a.board().shelve({{t1, Condition::AboveMax}}, 60, "Ремонт", Level::Operator);
    // The two channels get different states, shelved and out of service, so both kinds are checked
    // for survival.
    a.board().removeFromService(t2, "Замена датчика", Level::Administrator);
    a.f.form.reset();
    // a damaged table: the stored states cannot be read
    a.f.db.exec("ALTER TABLE alarm_state CHANGE limit_text limit_lost VARCHAR(64) NULL");
    // Only a column was renamed, so the rows are all still there while the load, which needs the
    // old name, fails.
    a.start();
    QVERIFY(!a.board().isLoaded());
    const auto errorLines = [&] { return a.form->logLines().filter(QStringLiteral("Чтение состояний аварий: ")).size(); };
    QCOMPARE(errorLines(), 1);
    QVERIFY(a.board().banner()->message().startsWith(QStringLiteral("Состояния аварий не прочитаны")));
    a.later(5);
    a.setValue(t1, 96);
    a.setValue(t2, 97);
    a.pass();
    a.board().tick();
    QCOMPARE(errorLines(), 1); // tried again, said once
    // the flags and the journal go on; the stored states are not overwritten
    QCOMPARE(a.f.db.scalar(QStringLiteral("SELECT alarm_max FROM main WHERE autoinc=%1").arg(t1)).toInt(), 1);
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::Shelved));
    QCOMPARE(a.stored(t2, Condition::AboveMax), int(State::OutOfService));
    // No entries were made from the pass, so nothing could be stored over the old rows.
    QVERIFY(a.board().ledger().entries().isEmpty());

    a.f.db.exec("ALTER TABLE alarm_state CHANGE limit_lost limit_text VARCHAR(64) NULL");
    // The connection's own id is needed to end it from another session. With the table mended,
    // cutting the link makes the panel reconnect, and the load is retried with that.
    QSqlQuery own(a.form->ZConNiz->database());
    QVERIFY(own.exec("SELECT CONNECTION_ID()") && own.next());
    {
        QSqlQuery admin(TestDatabase::adminConnection());
        QVERIFY2(admin.exec(QStringLiteral("KILL %1").arg(own.value(0).toLongLong())), qPrintable(admin.lastError().text()));
    }
    // The comma expression runs the connection check at each poll and then looks at its outcome.
    QTRY_VERIFY_WITH_TIMEOUT((a.form->checkLocalConnection(), a.form->ZConNiz->connected()), 20000);
    QVERIFY(a.board().isLoaded());
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Shelved);
    QVERIFY(a.board().ledger().isOutOfService(t2));
    QCOMPARE(a.form->logLines().filter(QStringLiteral("Состояния аварий прочитаны")).size(), 1);
    QCOMPARE(errorLines(), 1);
    // A pass after the load applies to the states just read: t1 still holds above its limit and
    // stays shelved.
    a.pass();
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::Shelved));
    QVERIFY(!a.board().banner()->message().startsWith(QStringLiteral("Состояния аварий")));
}

void AlarmBoardTest::outOfService_risesStillJournaled_butNotAnnounced()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 50);
    a.start();
    a.pass();
    // Acts on the whole channel, not on one condition as shelving does, and needs a reason that
    // goes into the journal.
    QCOMPARE(a.board().removeFromService(t1, "Замена датчика", Level::Administrator).applied, 1);
    a.setValue(t1, 95);
    a.later(5);
    a.pass();
    // the flags and the rise record stay what they always were
    QCOMPARE(a.f.db.scalar(QStringLiteral("SELECT alarm_max FROM main WHERE autoinc=%1").arg(t1)).toInt(), 1);
    QCOMPARE(a.journal().last(), QStringLiteral("2|Т1: выше максимума (95 > 90)"));
    QVERIFY(!a.board().hornOn());
    QCOMPARE(a.board().counts().active, 0);
    QCOMPARE(a.board().counts().outOfService, 1);
    QVERIFY(!a.board().ledger().bannerAlarm());

    a.restart();
    QVERIFY(a.board().ledger().isOutOfService(t1));
    // The alarm rose while the channel was out of service and still holds, so it is presented now
    // as unacknowledged and the horn starts.
    a.board().returnToService(t1, Level::Administrator);
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    QVERIFY(a.board().hornOn());
    QCOMPARE(a.journal(205), (QStringList{"205|Т1: выведен из работы, причина: Замена датчика (администратор)",
                                          "206|Т1: возвращён в работу (администратор)"}));
}

// The delay keeps a short dip from raising an alarm, and the deadband keeps a value hovering at
// the limit from ending and raising it over and over. With a minimum of 10 and a deadband of 2,
// the alarm ends at 12.
void AlarmBoardTest::floodControl_onDelayAndDeadbandFromSettingsTable()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 50);
    a.start();
    a.f.db.exec(QStringLiteral("UPDATE alarm_channel SET on_delay=10, deadband=2 WHERE autoinc=%1").arg(t1));
    a.board().connected(); // settings are read at connection, as after a post in their grid
    auto flag = [&] { return a.f.db.scalar(QStringLiteral("SELECT alarm_min FROM main WHERE autoinc=%1").arg(t1)); };

    a.setValue(t1, 9);
    a.pass();
    QVERIFY(flag().isNull()); // held only 0 s of 10
    a.later(5);
    a.pass();
    QVERIFY(flag().isNull());
    // 5 and 5 seconds reach the delay exactly, and that is enough to raise the alarm.
    a.later(5);
    a.pass();
    QCOMPARE(flag().toInt(), 1);
    // hovering just inside the limit writes nothing until it is back by the deadband
    for (double v : {10.5, 11.9, 10.0}) {
        a.later(5);
        a.setValue(t1, v);
        a.pass();
        QCOMPARE(flag().toInt(), 1);
    }
    a.later(5);
    // Exactly 10 + 2, so the alarm ends. The flag becomes 0, not the NULL it had before the first
    // rise.
    a.setValue(t1, 12);
    a.pass();
    QCOMPARE(flag().toInt(), 0);
    // One rise and one return, although the value moved six times.
    QCOMPARE(a.journal(), (QStringList{"1|Т1: ниже минимума (9 < 10)", "101|Т1: норма (минимум)"}));
}

void AlarmBoardTest::priorityFromSettingsGrid_decidesHorn()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    a.start();
    AlarmSettingsPage* page = a.board().settingsPage();
    QVERIFY(page->table()->isOpen());
    QCOMPARE(page->table()->recordCount(), 1);
    PanelTableModel* m = page->table()->model();
    // The column edited in the grid shows the priority as a word; posting the row stores its
    // number, 4 for `Низкий`.
    const int look = m->columnOf("priority_look");
    QCOMPARE(m->data(m->index(0, m->columnOf("channel"))).toString(), QStringLiteral("Т1"));
    QVERIFY(m->setData(m->index(0, look), QStringLiteral("Низкий")));
    QVERIFY(page->grid()->post());
    QCOMPARE(a.f.db.scalar("SELECT priority FROM alarm_channel").toInt(), 4);

    // Nothing is reconnected in between: the posted priority already counts in this pass.
    a.pass();
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    QVERIFY(!a.board().hornOn()); // a low alarm does not sound
    QCOMPARE(a.board().counts().topUnacked, alarmstate::Priority::Low);
}

// Actions taken while the link is dead change the ledger at once, and both their states and
// journal lines wait for the reconnect.
void AlarmBoardTest::databaseLost_actionsWait_storedAfterReconnect()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    a.start();
    a.pass();
    // The server's id for the panel's own session, so that the admin connection below ends just
    // that one.
    QSqlQuery own(a.form->ZConNiz->database());
    QVERIFY(own.exec("SELECT CONNECTION_ID()") && own.next());
    const qint64 connection = own.value(0).toLongLong();
    {
        QSqlQuery admin(TestDatabase::adminConnection());
        QVERIFY2(admin.exec(QStringLiteral("KILL %1").arg(connection)), qPrintable(admin.lastError().text()));
    }
    // the operator acknowledges before the panel has noticed the loss
    a.board().acknowledge(a.board().ledger().current({{t1, Condition::AboveMax}}), Level::Operator);
    // A second action in the same outage; both failed writes together give a single log line.
    a.board().shelve({{t1, Condition::AboveMax}}, 15, "Ремонт", Level::Operator);
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Shelved); // the panel goes on with what it knows
    QCOMPARE(a.form->logLines().filter(QStringLiteral("Запись состояний аварий: ")).size(), 1); // once per outage
    QVERIFY(!a.form->ZConNiz->connected()); // the failed write gave the dead link up at once
    a.board().tick();
    // the watch reconnects once the server answers its probe, and what waited is stored
    QTRY_VERIFY_WITH_TIMEOUT((a.form->checkLocalConnection(), a.form->ZConNiz->connected()), 20000);
    // The row holds the last state, while the journal gets both actions in the order they were
    // taken.
    QCOMPARE(a.stored(t1, Condition::AboveMax), int(State::Shelved));
    QCOMPARE(a.journal(200), (QStringList{"201|Т1: квитировано, выше максимума (оператор)",
                                          "202|Т1: отложено на 15 мин, выше максимума, причина: Ремонт (оператор)"}));
}

void AlarmBoardTest::channelNoLongerShown_isForgottenAtStart()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    const qint64 t2 = a.channel("Т2", 95);
    a.start();
    a.pass();
    a.f.db.exec(QStringLiteral("UPDATE main SET vivod=0 WHERE autoinc=%1").arg(t1));
    // The first row belongs to a channel that does not exist; the second has a condition number,
    // 9, that the board does not know.
    a.f.db.exec("INSERT INTO alarm_state (autoinc, cond, state) VALUES (99999, 2, 1), (1, 9, 1)");
    a.restart();
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Normal);
    QCOMPARE(a.state(t2, Condition::AboveMax), State::Unacked);
    // Of four rows, those of t1 and of channel 99999 are deleted; t2's row and the one with
    // condition 9 remain.
    QCOMPARE(a.f.db.scalar("SELECT COUNT(*) FROM alarm_state").toInt(), 2); // the unreadable row is left alone
    QCOMPARE(a.stored(t1, Condition::AboveMax), -1);
}

// Filters the journal by days and channel through the view's query, then exports what is shown.
// The rows are chosen so that a careless match would show: Т11 begins like Т1, and one name holds
// a quote and SQL text.
void AlarmBoardTest::journal_filterByDaysAndChannel_andExport()
{
    AlarmFixture a;
    QTemporaryDir out;
    a.f.settings.exportDir = out.path();
    a.channel("Т1", 50);
    a.start();
    const QString today = a.now.toString("yyyy-MM-dd");
    const QString yesterday = a.now.addDays(-1).toString("yyyy-MM-dd");
    a.f.db.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) VALUES "
                               "('Т1: выше максимума (95 > 90)', '%1 10:00:00', 2, 255),"
                               "('Т11: выше максимума (99 > 95)', '%1 11:00:00', 2, 255),"
                               "('Т1: норма (максимум)', '%2 09:00:00', 102, 32768),"
                               "('Т1 '';DROP TABLE alarm;--: дискретная авария', '%2 09:30:00', 5, 128)")
                    .arg(yesterday, today));
    AlarmJournalTools* tools = a.board().journalTools();
    QVERIFY(tools);
    // Above 0, because the first entry of the box is not a channel.
    QVERIFY(tools->channelBox()->findText("Т1") > 0);
    auto shown = [&] {
        QStringList texts;
        for (int i = 0; i < a.form->ZQAlarm->rowCount(); ++i)
            texts << a.form->ZQAlarm->record(i).value("alarm").toString();
        return texts;
    };
    a.form->tAlarmTimer();
    QCOMPARE(shown().size(), 2); // today's, the view's own query

    // Newest first over both days; neither Т11 nor the longer name starting with Т1 gets in.
    QVERIFY(tools->apply(a.now.date().addDays(-1), a.now.date(), "Т1"));
    QCOMPARE(shown(), (QStringList{"Т1: норма (максимум)", "Т1: выше максимума (95 > 90)"}));
    // An empty channel means no filter by channel, so Т11 appears as well.
    QVERIFY(tools->apply(a.now.date().addDays(-1), a.now.date().addDays(-1), {}));
    QCOMPARE(shown(), (QStringList{"Т11: выше максимума (99 > 95)", "Т1: выше максимума (95 > 90)"}));
    QVERIFY(tools->apply(a.now.date(), a.now.date(), "Т1 ';DROP TABLE alarm;--"));
    QCOMPARE(shown(), QStringList{"Т1 ';DROP TABLE alarm;--: дискретная авария"});
    // A period that ends before it starts is turned down with a message instead of showing an
    // empty list.
    QVERIFY(!tools->apply(a.now.date(), a.now.date().addDays(-1), {}));
    QCOMPARE(tools->status(), QStringLiteral("Начало периода позже его конца"));

    QVERIFY(tools->apply(a.now.date().addDays(-1), a.now.date(), "Т1"));
    const QString path = tools->exportShown();
    QVERIFY(path.startsWith(out.path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file opens with the three-byte UTF-8 mark, which is skipped before the text is compared.
    // Fields are parted by semicolons and lines end in CRLF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(QString::fromUtf8(bytes.mid(3)), QStringLiteral("Время;Событие;Тип;Цвет\r\n") +
                      a.now.toString("dd.MM.yyyy") + QStringLiteral(" 09:00:00;Т1: норма (максимум);102;32768\r\n") +
                      a.now.addDays(-1).toString("dd.MM.yyyy") +
                      QStringLiteral(" 10:00:00;Т1: выше максимума (95 > 90);2;255\r\n"));

    // The directory does not exist and is not made: the export gives an empty path and says why in
    // the status.
    a.f.settings.exportDir = out.path() + "/absent";
    a.restart();
    QVERIFY(a.board().journalTools()->exportShown().isEmpty());
    QVERIFY(a.board().journalTools()->status().startsWith(QStringLiteral("Экспорт не удался: ")));
}

// Plain files under a test directory stand in for the kernel's GPIO tree, so what the panel writes
// to the pin can be read back.
void AlarmBoardTest::horn_drivesItsPin()
{
    AlarmFixture a;
    const QString root = a.f.db.gpioRoot();
    QDir(root).mkpath("gpio23");
    // They must be there before the panel starts, as writing to a plain `export` file does not
    // create the pin's directory the way the kernel does.
    for (const char* file : {"export", "unexport", "gpio23/direction", "gpio23/value"}) {
        QFile f(root + "/" + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    auto read = [&](const char* file) {
        QFile f(root + "/" + file);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    // Set before start(), which claims the pin right away, before any alarm.
    a.f.settings.hornPin = 23;
    const qint64 t1 = a.channel("Т1", 95);
    a.start();
    QCOMPARE(read("export"), QStringLiteral("23"));
    a.pass();
    QCOMPARE(read("gpio23/direction"), QStringLiteral("out"));
    QCOMPARE(read("gpio23/value"), QStringLiteral("1"));
    a.board().silence();
    QCOMPARE(read("gpio23/value"), QStringLiteral("0"));
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked); // silenced, not acknowledged
    // Destroying the panel gives the pin back.
    a.f.form.reset();
    QCOMPARE(read("unexport"), QStringLiteral("23"));
}

QTEST_MAIN(AlarmBoardTest)
#include "tst_alarm_board.moc"
