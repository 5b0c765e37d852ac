/*
 * Drives the alarm journal page against a real test database: rows go in by plain SQL, a refresh
 * is forced by calling the timer slot or a button, and the grid is then read back. FormFixture
 * supplies both the database and the form, and start() already loads the journal, so anything that
 * must be there at opening is inserted before it. The grid is read through its header's visual
 * order, so the checks follow what is on screen and not the column order of the table.
 */
#include <QCheckBox>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "form_fixture.h"

namespace {

// The texts of the journal rows in the grid, top to bottom.
QStringList shownTexts(const TForm1& form)
{
    // Position 0 on screen is mapped to its model column first, because the table may hold its
    // columns in another order than the grid shows them.
    QStringList out;
    QAbstractItemModel* m = form.rxdbgAlarm->model();
    const int col = form.rxdbgAlarm->horizontalHeader()->logicalIndex(0);
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, col).data().toString();
    return out;
}

QStringList visibleTitles(const TForm1& form)
{
    // Walks the sections from left to right and drops hidden ones, so the result can be compared
    // directly with the titles on screen.
    QStringList out;
    QHeaderView* h = form.rxdbgAlarm->horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (!h->isSectionHidden(logical))
            out << form.rxdbgAlarm->model()->headerData(logical, Qt::Horizontal).toString();
    }
    return out;
}

void addRecord(TestDatabase& db, const QString& text, const QString& when)
{
    // The time goes in unquoted, so the server evaluates expressions such as CURDATE() and a plain
    // NULL works too. The text is quoted but not escaped, so it must hold no apostrophe.
    db.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) VALUES ('%1', %2, 1, 255)").arg(text, when));
}

} // namespace

class AlarmJournalTest : public QObject {
    Q_OBJECT
private slots:
    void startup_bindsGridWithFourColumns();
    void view_showsTodayNewestFirst_hidesYesterday();
    void timerTick_reReadsAndGoesToNewest();
    void timerTick_failedQueryKeepsRows_disconnectedDoesNothing();
    void navigator_movesThroughRows();
    void passRecords_appearAfterRefresh();
};

void AlarmJournalTest::startup_bindsGridWithFourColumns()
{
    FormFixture f;
    // a journal table whose columns stand in another order still shows the four fields in theirs
    f.db.exec(QStringLiteral("ALTER TABLE alarm MODIFY color INT NULL AFTER autoinc"));
    // The ALTER has to come before this call, since the journal is first read here.
    TForm1& form = f.start();
    QVERIFY(form.rxdbgAlarm);
    QCOMPARE(form.rxdbgAlarm->parentWidget(), form.tsAlarm);
    QCOMPARE(form.rxdbgAlarm->model(), static_cast<QAbstractItemModel*>(form.ZQAlarm));
    QCOMPARE(visibleTitles(form), (QStringList{"alarm", "datetime", "type", "color"}));
    const int text = form.rxdbgAlarm->horizontalHeader()->logicalIndex(0);
    QCOMPARE(form.rxdbgAlarm->columnWidth(text), 500);
    QCOMPARE(form.rxdbgAlarm->editTriggers(), QAbstractItemView::NoEditTriggers);

    // the navigator bar lies along the grid's bottom edge
    QVERIFY(form.DBNavigator6);
    auto* page = static_cast<QVBoxLayout*>(form.tsAlarm->layout());
    QCOMPARE(page->indexOf(form.DBNavigator6), page->indexOf(form.rxdbgAlarm) + 1);
    QCOMPARE(form.DBNavigator6->objectName(), QStringLiteral("DBNavigator6"));

    // the timer follows the check box
    QVERIFY(!form.tAlarm->isActive());
    form.CheckBox1->setChecked(true);
    QVERIFY(form.tAlarm->isActive());
    QCOMPARE(form.tAlarm->interval(), 10000);
    form.CheckBox1->setChecked(false);
    QVERIFY(!form.tAlarm->isActive());
}

void AlarmJournalTest::view_showsTodayNewestFirst_hidesYesterday()
{
    FormFixture f;
    // One minute before midnight and midnight itself stand on either side of the day's lower
    // bound, which is inclusive. A record without a time is not shown at all.
    addRecord(f.db, QStringLiteral("yesterday 23:59"), QStringLiteral("CURDATE() - INTERVAL 1 MINUTE"));
    addRecord(f.db, QStringLiteral("today 00:00"), QStringLiteral("CURDATE()"));
    addRecord(f.db, QStringLiteral("last week"), QStringLiteral("CURDATE() - INTERVAL 7 DAY"));
    addRecord(f.db, QStringLiteral("no time"), QStringLiteral("NULL"));
    TForm1& form = f.start();
    QCOMPARE(shownTexts(form), QStringList{"today 00:00"});

    addRecord(f.db, QStringLiteral("today 00:00:01"), QStringLiteral("CURDATE() + INTERVAL 1 SECOND"));
    // Calling the slot directly saves waiting out the ten-second interval.
    form.tAlarmTimer();
    QCOMPARE(shownTexts(form), (QStringList{"today 00:00:01", "today 00:00"}));
}

void AlarmJournalTest::timerTick_reReadsAndGoesToNewest()
{
    FormFixture f;
    // The times are 0, 1 and 2 seconds past midnight, so the order is fixed: r2 is newest and r0
    // oldest.
    for (int i = 0; i < 3; ++i)
        addRecord(f.db, QStringLiteral("r%1").arg(i), QStringLiteral("CURDATE() + INTERVAL %1 SECOND").arg(i));
    TForm1& form = f.start();
    QCOMPARE(shownTexts(form), (QStringList{"r2", "r1", "r0"}));
    // Parks the cursor on the oldest row, so that the jump to row 0 after the refresh can be seen.
    form.rxdbgAlarm->setCurrentIndex(form.ZQAlarm->index(2, 1));

    addRecord(f.db, QStringLiteral("r3"), QStringLiteral("CURDATE() + INTERVAL 3 SECOND"));
    QCOMPARE(shownTexts(form).size(), 3); // nothing new between refreshes
    form.tAlarmTimer();
    QCOMPARE(shownTexts(form), (QStringList{"r3", "r2", "r1", "r0"}));
    QCOMPARE(form.rxdbgAlarm->currentIndex().row(), 0);
    // the refresh keeps the columns as they were laid out
    QCOMPARE(visibleTitles(form), (QStringList{"alarm", "datetime", "type", "color"}));
    QCOMPARE(form.rxdbgAlarm->columnWidth(form.rxdbgAlarm->horizontalHeader()->logicalIndex(0)), 500);
}

void AlarmJournalTest::timerTick_failedQueryKeepsRows_disconnectedDoesNothing()
{
    FormFixture f;
    addRecord(f.db, QStringLiteral("kept"), QStringLiteral("CURDATE()"));
    TForm1& form = f.start();
    // With the table renamed the query fails while the connection stays up; the old rows must
    // remain and no message may appear.
    f.db.exec(QStringLiteral("RENAME TABLE alarm TO alarm_away"));
    form.tAlarmTimer();
    QCOMPARE(shownTexts(form), QStringList{"kept"});
    QVERIFY(f.messages.isEmpty());

    f.db.exec(QStringLiteral("RENAME TABLE alarm_away TO alarm"));
    // Added before the disconnect, so a tick that still managed to read would show it and fail the
    // next comparison.
    addRecord(f.db, QStringLiteral("new"), QStringLiteral("CURDATE() + INTERVAL 1 SECOND"));
    form.ZConNiz->disconnect();
    form.tAlarmTimer();
    QCOMPARE(shownTexts(form), QStringList{"kept"});

    form.ZConNiz->connect();
    form.tAlarmTimer();
    QCOMPARE(shownTexts(form), (QStringList{"new", "kept"}));
}

void AlarmJournalTest::navigator_movesThroughRows()
{
    FormFixture f;
    for (int i = 0; i < 4; ++i)
        addRecord(f.db, QStringLiteral("r%1").arg(i), QStringLiteral("CURDATE() + INTERVAL %1 SECOND").arg(i));
    TForm1& form = f.start();
    // QVERIFY2 inside the lambda leaves only the lambda; the test is marked failed but its later
    // lines still run.
    auto click = [&](const char* name) {
        auto* b = form.DBNavigator6->findChild<QToolButton*>(QLatin1String(name));
        QVERIFY2(b, name);
        b->click();
    };
    auto row = [&] { return form.rxdbgAlarm->currentIndex().row(); };
    click("navLast");
    QCOMPARE(row(), 3);
    // At either end a further step stays put: row 3 remains 3 here, and row 0 remains 0 below.
    click("navNext");
    QCOMPARE(row(), 3);
    click("navPrior");
    QCOMPARE(row(), 2);
    click("navFirst");
    QCOMPARE(row(), 0);
    click("navPrior");
    QCOMPARE(row(), 0);
    addRecord(f.db, QStringLiteral("r4"), QStringLiteral("CURDATE() + INTERVAL 4 SECOND"));
    click("navRefresh");
    QCOMPARE(shownTexts(form).first(), QStringLiteral("r4"));
}

void AlarmJournalTest::passRecords_appearAfterRefresh()
{
    FormFixture f;
    TForm1& form = f.start();
    // Only the explicit call below may run a pass.
    form.tUpdMnemo->stop();
    // The value 9.99 is under the minimum of 10 and the time is current, so just one record, of
    // type 1, is expected.
    f.db.exec(QStringLiteral("INSERT INTO main (vivod, slot, number, name, formula, value, min, max, `datetime`) "
                             "VALUES (1, 1, 1, 'Т1 подача', 'x', 9.99, 10, 90, NOW())"));
    // The pass writes the record to the table; the grid learns of it only through the tick that
    // follows.
    form.Button18Click();
    form.tAlarmTimer();
    QCOMPARE(shownTexts(form), QStringList{"Т1 подача: ниже минимума (9.99 < 10)"});
    const QModelIndex top = form.ZQAlarm->index(0, form.ZQAlarm->record().indexOf(QStringLiteral("type")));
    QCOMPARE(top.data().toInt(), 1);
}

QTEST_MAIN(AlarmJournalTest)
#include "tst_alarm_journal.moc"
