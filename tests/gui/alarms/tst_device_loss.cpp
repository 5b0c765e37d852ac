#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>

#include <memory>

#include "alarm_fixture.h"
#include "alarms/alarm_banner.h"
#include "alarms/alarm_journal_view.h"
#include "alarms/alarm_list.h"
#include "alarms/alarm_marks.h"
#include "devices/serial_port.h"
#include "fieldsim/heat_meter.h"
#include "fieldsim/pty_host.h"
#include "fieldsim/rack.h"
#include "health/health_monitor.h"

using alarmrules::Condition;
using alarmstate::State;
using devicelink::Device;
using fieldsim::HeatMeter;
using health::Light;
using health::Part;

namespace {

const QList<int> kMeterIds = {7691, 7692, 7693, 7694, 7695, 7696};

fieldsim::RackDevice::Options quietRack()
{
    fieldsim::RackDevice::Options o;
    o.periodMs = 0; // its messages come from the test
    return o;
}

// The demo plant with its heat meter (and, unless told otherwise, its rack) on simulated lines (real
// pseudo-terminals), shown as on the plant.
struct LossRig {
    AlarmFixture a;
    std::unique_ptr<fieldsim::PtyHost> line = std::make_unique<fieldsim::PtyHost>(std::make_unique<HeatMeter>());
    std::unique_ptr<fieldsim::PtyHost> rack;
    TForm1* form = nullptr;

    explicit LossRig(bool withRack = true)
    {
        if (withRack)
            rack = std::make_unique<fieldsim::PtyHost>(std::make_unique<fieldsim::RackDevice>(quietRack()));
        a.f.db.exec("DELETE FROM object");
        if (!a.f.loadDemoPlant())
            qFatal("no demo plant");
        a.f.db.exec("UPDATE object SET password='1111', adminpass='2222', bkt7_enable=1");
        a.f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate) VALUES ('bkt', '%1', 5)").arg(line->slavePath()));
        if (rack)
            a.f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('corzina', '%1')").arg(rack->slavePath()));
        a.f.db.exec("UPDATE main SET `datetime`=" + AlarmFixture::sqlTime(a.now) + " WHERE `datetime` IS NOT NULL");
        // whatever the simulated meter reads is within limits: only the line's loss raises alarms here
        a.f.db.exec("UPDATE main SET min=-2000000000, max=2000000000 WHERE id BETWEEN 7691 AND 7697");
        form = &a.f.startInFolder([&]() -> TForm1& {
            TForm1& f = a.start();
            f.show();
            if (!QTest::qWaitForWindowExposed(&f))
                qFatal("window not exposed");
            return f;
        });
        form->bkt7_current->setInterval(3600000); // polls come from the test
        form->Bkt7LastArchiveCheck = QDateTime::currentDateTime();
    }
    HeatMeter& meter() { return *line->deviceAs<HeatMeter>(); }
    qint64 autoinc(int id) { return a.f.db.scalar(QStringLiteral("SELECT autoinc FROM main WHERE id=%1").arg(id)).toLongLong(); }
    void poll()
    {
        form->bkt7_currentTimer();
        form->health->tick();
    }
    // The scheme timer's tick: values, the alarm pass, the board.
    void pass() { form->tUpdMnemoTimer(); }
    // Every other row keeps being renewed, as its own device does (the rack's line with it).
    void renewOthers()
    {
        a.f.db.exec("UPDATE main SET `datetime`=" + AlarmFixture::sqlTime(a.now) +
                    " WHERE (id < 7691 OR id > 7697) AND `datetime` IS NOT NULL");
        if (rack)
            form->health->lineGood(HealthMonitor::Rack);
    }
    const alarmboard::Entry* deviceAlarm()
    {
        return a.board().ledger().entry({devicelink::alarmKey(Device::HeatMeter), Condition::LinkLost});
    }
    QString healthDetail(Part part)
    {
        form->health->showPage();
        auto* t = form->health->page()->findChild<QTableWidget*>(QStringLiteral("tblHealth"));
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == health::partName(part))
                return t->item(r, 1)->text() + QStringLiteral(" | ") + t->item(r, 2)->text();
        return {};
    }
    QString shots() const
    {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        return dir;
    }
};

} // namespace

class DeviceLossTest : public QObject {
    Q_OBJECT
private slots:
    void silentMeter_redWithCause_valuesGreyAtOnce_oneAlarm_staleSuppressed_quietRecovery();
    void vanishedPort_staysRed_untilSwitchedOffOnPurpose();
    void list_inAFlood_selectionOnlyVisible_confirmationNamesRows_journalForOperators();
};

void DeviceLossTest::silentMeter_redWithCause_valuesGreyAtOnce_oneAlarm_staleSuppressed_quietRecovery()
{
    LossRig r;
    TForm1& form = *r.form;
    QVERIFY(form.SSBKT->Active());
    r.poll();
    r.pass();
    QCOMPARE(form.health->light(Part::HeatMeter), Light::Green);
    AlarmMarks* marks = r.a.board().marks();
    for (int id : kMeterIds)
        QVERIFY2(!marks->marks().value(r.autoinc(id)).stale, qPrintable(QString::number(id)));
    const int recordsBefore = r.a.journal().size();
    const int unackedBefore = r.a.board().counts().unacked;

    // the meter stops answering (as a paused device does): one poll later it is a fault, not "off"
    r.meter().setFault(HeatMeter::Fault::Silence);
    r.poll();
    QCOMPARE(form.health->light(Part::HeatMeter), Light::Red);
    QVERIFY2(form.health->stripText().contains(QStringLiteral("ВКТ: нет связи с ") + r.a.now.toString("hh:mm")),
             qPrintable(form.health->stripText()));
    QVERIFY2(r.healthDetail(Part::HeatMeter).contains(QStringLiteral("нет ответа")), qPrintable(r.healthDetail(Part::HeatMeter)));
    form.health->hidePage();
    for (int id : kMeterIds) // greyed at once, not 100 s later
        QCOMPARE(marks->marks().value(r.autoinc(id)).age, QStringLiteral("нет связи"));
    QVERIFY(r.deviceAlarm());
    QCOMPARE(r.deviceAlarm()->alarm.state, State::Unacked);
    QVERIFY(r.a.board().banner()->message().startsWith(QStringLiteral("Теплосчётчик ВКТ: нет связи")));
    QVERIFY(r.a.board().hornOn()); // high priority
    QStringList journal = r.a.journal().mid(recordsBefore);
    QCOMPARE(journal, QStringList{QStringLiteral("7|Теплосчётчик ВКТ: нет связи (нет ответа)")});

    // two minutes on: every meter value is stale, each with its journal record, none annunciated
    for (int i = 0; i < 4; ++i) {
        r.a.later(30);
        r.renewOthers();
        r.poll();
        r.pass();
    }
    journal = r.a.journal().mid(recordsBefore);
    QCOMPARE(journal.filter(QRegularExpression("^4\\|")).size(), kMeterIds.size());
    alarmboard::Counts c = r.a.board().counts();
    QCOMPARE(c.suppressed, kMeterIds.size());
    QCOMPARE(c.unacked, unackedBefore + 1);
    for (int id : kMeterIds) {
        QCOMPARE(r.a.state(r.autoinc(id), Condition::Stale), State::Unacked);
        QVERIFY(!marks->marks().value(r.autoinc(id)).framed); // no flashing frame on the scheme
    }
    QVERIFY(r.a.board().banner()->message().startsWith(QStringLiteral("Теплосчётчик ВКТ: нет связи")));
    QCoreApplication::processEvents();
    QVERIFY(form.grab().toImage().save(r.shots() + "/demo_device_loss.png"));
    r.a.board().showList();
    QCOMPARE(r.a.board().list()->model()->rows().first().channel, QStringLiteral("Теплосчётчик ВКТ"));
    QVERIFY(r.a.board().list()->countsText().contains(QStringLiteral("подавлено 6")));
    QCoreApplication::processEvents();
    QVERIFY(form.grab().toImage().save(r.shots() + "/demo_device_loss_list.png"));
    r.a.board().hideList();

    // the meter answers again: its alarm returns, the stale ones go back to normal without "ушла"
    r.meter().setFault(HeatMeter::Fault::None);
    r.a.stepClock(r.a.now.secsTo(QDateTime::currentDateTime())); // the poll stamps its rows with the computer's time
    r.renewOthers();
    r.poll();
    r.pass();
    QCOMPARE(form.health->light(Part::HeatMeter), Light::Green);
    QCOMPARE(r.deviceAlarm()->alarm.state, State::ReturnedUnacked);
    for (int id : kMeterIds) {
        QCOMPARE(r.a.state(r.autoinc(id), Condition::Stale), State::Normal);
        QVERIFY(!marks->marks().value(r.autoinc(id)).stale);
    }
    c = r.a.board().counts();
    QCOMPARE(c.unacked, unackedBefore + 1); // only the device's own return to acknowledge
    journal = r.a.journal().mid(recordsBefore);
    QCOMPARE(journal.filter(QRegularExpression("^104\\|")).size(), kMeterIds.size());
    QVERIFY(journal.contains(QStringLiteral("107|Теплосчётчик ВКТ: связь восстановлена")));
}

void DeviceLossTest::vanishedPort_staysRed_untilSwitchedOffOnPurpose()
{
    LossRig r;
    TForm1& form = *r.form;
    r.poll();
    QCOMPARE(form.health->light(Part::HeatMeter), Light::Green);
    r.line.reset(); // the pty is gone, as a USB adapter pulled out
    QTRY_VERIFY_WITH_TIMEOUT((r.poll(), !form.SSBKT->Active()), 20000);
    r.poll(); // the timer finds its port closed and switches itself off: still a fault
    QVERIFY(!form.CheckBox5->isChecked());
    QCOMPARE(form.health->light(Part::HeatMeter), Light::Red);
    QVERIFY2(r.healthDetail(Part::HeatMeter).startsWith(QStringLiteral("не работает | нет связи с ")),
             qPrintable(r.healthDetail(Part::HeatMeter)));
    QVERIFY(r.deviceAlarm() && r.deviceAlarm()->alarm.active);
    r.a.later(10);
    form.health->tick();
    QCOMPARE(form.health->light(Part::HeatMeter), Light::Red);

    // the technician switches the poll off on purpose: grey, and the alarm clears
    form.CheckBox5->setChecked(true);
    form.CheckBox5->click();
    QVERIFY(!form.CheckBox5->isChecked());
    form.health->tick();
    QCOMPARE(form.health->light(Part::HeatMeter), Light::Grey);
    QVERIFY2(r.healthDetail(Part::HeatMeter).startsWith(QStringLiteral("выключено | ")), qPrintable(r.healthDetail(Part::HeatMeter)));
    QVERIFY(!r.deviceAlarm() || !r.deviceAlarm()->alarm.active);
}

void DeviceLossTest::list_inAFlood_selectionOnlyVisible_confirmationNamesRows_journalForOperators()
{
    LossRig r(false); // the rack's line closed: its values stale, not its line lost
    TForm1& form = *r.form;
    r.poll();
    auto set = [&](int id, double v) {
        r.a.f.db.exec(QStringLiteral("UPDATE main SET value=%1, `datetime`=%2 WHERE id=%3").arg(v).arg(AlarmFixture::sqlTime(r.a.now)).arg(id));
    };
    // a flood: every rack value stale, limits broken on some, one acknowledged, the meter lost
    r.a.f.db.exec("UPDATE main SET `datetime`=" + AlarmFixture::sqlTime(r.a.now.addSecs(-300)) + " WHERE slot < 20");
    set(101, 99);
    set(102, 99);
    set(201, 99);
    r.pass();
    r.a.board().acknowledge(r.a.board().ledger().current({{r.autoinc(201), Condition::AboveMax}}), alarmtext::Level::Operator);
    r.a.later(5);
    set(103, 99);
    set(104, 1);
    set(306, 95); // pump failure
    r.meter().setFault(HeatMeter::Fault::Silence);
    r.poll();
    r.a.later(120);
    for (int id : {101, 102, 103, 104, 201, 306})
        set(id, id == 104 ? 1 : 99);
    r.pass();

    AlarmListScreen* list = r.a.board().list();
    r.a.board().showList();
    QCoreApplication::processEvents();
    const QList<alarmboard::ListRow> rows = list->model()->rows();
    // unacknowledged before acknowledged, then by priority; the counts above say how many of each
    int firstAcked = -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (firstAcked < 0 && !alarmstate::isUnacked(rows[i].state))
            firstAcked = i;
        if (firstAcked >= 0 && i > firstAcked && !rows[i].suppressed)
            QVERIFY2(!alarmstate::isUnacked(rows[i].state), qPrintable(rows[i].channel));
        if (i > 0 && alarmstate::isUnacked(rows[i].state) && alarmstate::isUnacked(rows[i - 1].state) && !rows[i].suppressed)
            QVERIFY(int(rows[i - 1].priority) <= int(rows[i].priority));
    }
    QVERIFY(firstAcked > 0);
    const alarmboard::Counts c = r.a.board().counts();
    QVERIFY2(list->countsText().startsWith(QStringLiteral("критических %1 · высоких %2")
                                              .arg(c.byPriority[0]).arg(c.byPriority[1])),
             qPrintable(list->countsText()));
    QVERIFY(form.grab().toImage().save(r.shots() + "/demo_alarm_flood.png"));

    // a pick scrolled out of view joins no action; the question names only what is picked and seen
    QTableView* table = list->table();
    const int last = int(rows.size()) - 1;
    list->selectRow(last);
    table->scrollToTop();
    QCoreApplication::processEvents();
    QVERIFY(!table->visualRect(list->model()->index(last, 0)).intersects(table->viewport()->rect()));
    list->selectRow(0, true);
    QCOMPARE(list->selectedRows().size(), 1);
    list->reasonBox()->setCurrentIndex(0);
    r.a.f.questions.clear();
    r.a.f.answers = {false};
    QTest::mouseClick(list->button("btnAlarmShelve60"), Qt::LeftButton);
    QCOMPARE(r.a.f.questions.size(), 1);
    QCOMPARE(r.a.f.questions.first(), QStringLiteral("Отложить на 1 ч: %1 — %2?").arg(rows[0].channel, rows[0].condition));
    QVERIFY(list->selectedRows().isEmpty()); // a No drops the picks too
    QCOMPARE(r.a.board().counts().shelved, 0);

    // leaving the screen forgets the picks
    list->selectRow(1);
    r.a.board().hideList();
    r.a.board().showList();
    QVERIFY(table->selectionModel()->selectedRows().isEmpty());

    // the journal, read-only and without a code, in words and colours
    QTest::mouseClick(list->button("btnAlarmJournal"), Qt::LeftButton);
    AlarmJournalView* journal = r.a.board().journalView();
    QVERIFY(journal->isVisible());
    QVERIFY(!form.pnlPass->isVisible());
    QTableWidget* t = journal->table();
    QCOMPARE(t->horizontalHeaderItem(0)->text(), QStringLiteral("Время"));
    QCOMPARE(t->horizontalHeaderItem(1)->text(), QStringLiteral("Канал"));
    QCOMPARE(t->horizontalHeaderItem(2)->text(), QStringLiteral("Событие"));
    QVERIFY(t->rowCount() >= 8);
    QVERIFY(t->editTriggers() == QAbstractItemView::NoEditTriggers);
    bool sawDevice = false;
    for (int row = 0; row < t->rowCount(); ++row) {
        QVERIFY(t->item(row, 0)->data(Qt::DecorationRole).value<QColor>().isValid());
        if (t->item(row, 1)->text() == QStringLiteral("Теплосчётчик ВКТ"))
            sawDevice |= t->item(row, 2)->text() == QStringLiteral("нет связи (нет ответа)");
    }
    QVERIFY(sawDevice);
    QCoreApplication::processEvents();
    QVERIFY(form.grab().toImage().save(r.shots() + "/demo_alarm_journal_operator.png"));
    QTest::mouseClick(journal->findChild<QPushButton*>("btnJournalClose"), Qt::LeftButton);
    QVERIFY(list->isVisible());
    qInfo("saved %s/demo_*.png", qPrintable(r.shots()));
}

QTEST_MAIN(DeviceLossTest)
#include "tst_device_loss.moc"
