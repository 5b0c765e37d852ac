/*
 * Puts channel values into the database, runs alarm passes over them and checks how the alarm
 * board shows the result: banner, list, frames on the plant picture, horn and journal. A pass
 * compares the stored values with their limits and updates the board's ledger, from which the
 * views take their state; operator actions go back into that ledger, either directly or through
 * the list and the code keypad. A changed value has no effect before the next pass, and flashing
 * moves on when flashTick() is called. Most checks therefore follow a fixed rhythm of setting a
 * value, running a pass and looking.
 */
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "alarm_fixture.h"
#include "alarms/alarm_banner.h"
#include "alarms/alarm_list.h"
#include "alarms/alarm_marks.h"
#include "audit/audit_log.h"
#include "devices/serial_port.h"
#include "health/health_monitor.h"
#include "fieldsim/pty_host.h"
#include "fieldsim/rack.h"

using alarmrules::Condition;
using alarmstate::State;

namespace {

// Types a code on the keypad and presses ENTER.
void typeCode(TForm1& form, const QString& code)
{
    // A failed check leaves this helper but not the test that called it. No name is picked here,
    // so the codes typed are the shared ones: in these tests 1111 is the operator's, 2222 the
    // administrator's.
    QVERIFY(form.pnlPass->isVisible());
    for (QChar c : code)
        clickButton(form.pnlPass, QStringLiteral("btnNum%1").arg(c).toLatin1().constData());
    clickButton(form.pnlPass, "btnNumEnter");
}

// Reads the number as 0xRRGGBB and gives an opaque colour, as QColor ignores the alpha of a plain
// QRgb. Colours stored in the database have red and blue the other way round, so they must not go
// through here.
QColor rgb(unsigned v)
{
    return QColor(QRgb(v));
}

} // namespace

// Each slot sets up its own fixture, channels and form. The channels are inserted before the form
// is shown, and the limits used throughout are a minimum of 10 and a maximum of 90.
class AlarmScreensTest : public QObject {
    Q_OBJECT
private slots:
    void banner_newestMostUrgent_countsAndFlashing();
    void list_acknowledgeWithCode_wrongCodeChangesNothing();
    void list_acknowledge_aRiseWhileTheCodeIsTypedStaysUnacknowledged();
    void list_shelveNeedsReasonAndCode_outOfServiceNeedsAdministrator();
    void scheme_frameAroundAlarmedLabel_flashesUntilAcknowledged();
    void scheme_staleValuesGreyedWithAge_listenAllGreysRackValues();
    void horn_silenceThenNewAlarmSoundsAgain_floodStartsItOnce();
    void journal_refreshedWhenThePassWrites_inRecordColours();
    void demoPlant_bannerListAndJournalPictures();
};

// Checks which alarm the banner picks as states change: an unacknowledged one goes before an
// acknowledged one, and among equals in that respect the more urgent wins.
void AlarmScreensTest::banner_newestMostUrgent_countsAndFlashing()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    const qint64 t2 = a.channel("Т2", 50);
    // The value 50 is within limits, so the missing time alone makes this channel an alarm.
    a.f.db.exec(QStringLiteral("UPDATE main SET `datetime`=NULL WHERE autoinc=%1").arg(t2)); // stale: medium, grey
    TForm1& form = a.shown();
    AlarmBanner* banner = a.board().banner();
    QCOMPARE(banner->parentWidget(), form.Panel1);
    QVERIFY(banner->geometry().left() >= form.btnShowAdmin->geometry().right()); // never over the screen buttons
    QCOMPARE(banner->message(), QStringLiteral("Аварий нет"));
    QVERIFY(!banner->silenceButton()->isVisible());

    a.pass();
    QVERIFY(banner->silenceButton()->isVisible());
    QCOMPARE(banner->message(), QStringLiteral("Т1: выше максимума — 95.0 (> 90) · ") + a.now.toString("hh:mm:ss"));
    QCOMPARE(banner->countsText(), QStringLiteral("активных 2\nнеквит. 2"));
    QCOMPARE(banner->messageBackground(), rgb(alarmstate::colorRgb(alarmstate::Priority::High, Condition::AboveMax)));
    // One tick turns the lit half of the flashing into the dark half, where the message takes the
    // ordinary window colour.
    a.board().flashTick();
    QCOMPARE(banner->messageBackground(), banner->palette().color(QPalette::Window)); // flashing while unacknowledged

    // current() returns the rises as they stand now, and acknowledge() works on that snapshot. Т1
    // is more urgent, but once acknowledged it gives way to the unacknowledged Т2.
    a.board().acknowledge(a.board().ledger().current({{t1, Condition::AboveMax}}), alarmtext::Level::Operator);
    // the stale one is unacknowledged now, so it goes first
    QVERIFY(banner->message().startsWith(QStringLiteral("Т2: нет свежих данных")));
    QCOMPARE(banner->countsText(), QStringLiteral("активных 2\nнеквит. 1"));
    a.board().acknowledge(a.board().ledger().current(a.board().ledger().entries().keys()), alarmtext::Level::Operator);
    a.board().flashTick();
    // both acknowledged and active: the most urgent shows, steady
    QVERIFY(banner->message().startsWith(QStringLiteral("Т1: выше максимума")));
    // A colour match alone could fall on the lit half of a flashing message, so the flag is
    // checked as well.
    QVERIFY(!banner->view().flashing);
    QCOMPARE(banner->messageBackground(), rgb(alarmstate::colorRgb(alarmstate::Priority::High, Condition::AboveMax)));
}

// Goes from the banner to the list, acknowledges one alarm by row and the rest by the button for
// all, and compares states, journal and audit trail after a wrong and a right code.
void AlarmScreensTest::list_acknowledgeWithCode_wrongCodeChangesNothing()
{
    AlarmFixture a;
    // Т2 is created before Т1 on purpose: the list then has to show Т1 in row 0 and Т2 in row 1,
    // and the row picked later depends on it.
    const qint64 t2 = a.channel("Т2", 5);
    const qint64 t1 = a.channel("Т1", 95);
    TForm1& form = a.shown();
    a.pass();
    QTest::mouseClick(a.board().banner()->listButton(), Qt::LeftButton);
    AlarmListScreen* list = a.board().list();
    QVERIFY(list->isVisible());
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->table()->verticalHeader()->defaultSectionSize(), AlarmListScreen::kRowHeight);
    const QModelIndex first = list->model()->index(0, AlarmListModel::ChannelColumn);
    QCOMPARE(first.data().toString(), QStringLiteral("Т1")); // same priority, same pass: the later rise first
    QCOMPARE(list->model()->index(0, AlarmListModel::LimitColumn).data().toString(), QStringLiteral("> 90"));
    QCOMPARE(list->model()->index(0, AlarmListModel::StateColumn).data().toString(), QStringLiteral("Не квитирована"));

    // With no row selected the click ends in a hint, and no code is asked for an action that has
    // no target.
    clickButton(list, "btnAlarmAck");
    QCOMPARE(list->status(), QStringLiteral("Выберите неквитированную аварию в списке"));
    QVERIFY(!form.pnlPass->isVisible());

    list->selectRow(1);
    clickButton(list, "btnAlarmAck");
    // The wrong code leaves the alarm as it was and the keypad open, so the right code can be
    // typed for the same request.
    typeCode(form, "9999");
    QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
    QCOMPARE(a.state(t2, Condition::BelowMin), State::Unacked);
    typeCode(form, "1111");
    QVERIFY(!form.pnlPass->isVisible());
    QCOMPARE(a.state(t2, Condition::BelowMin), State::Acked);
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    QCOMPARE(list->status(), QStringLiteral("Квитировано: 1 (общий код оператора)"));
    QCOMPARE(a.journal(200), QStringList{"201|Т2: квитировано, ниже минимума (общий код оператора)"});
    QCOMPARE(list->model()->index(1, AlarmListModel::StateColumn).data().toString(), QStringLiteral("Квитирована"));

    // the keypad is one code for one action: ENTER again does nothing more
    clickButton(list, "btnAlarmAckAll");
    typeCode(form, "2222");
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Acked);
    QCOMPARE(a.journal(200).last(), QStringLiteral("201|Т1: квитировано, выше максимума (общий код администратора)"));
    // A code given for an acknowledgement must not leave a screen waiting to be opened.
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::None);

    // the trail: each code entry with its screen, each acknowledgement with who and what
    QVERIFY(form.audit->flush(10000));
    QStringList trail;
    for (const QVariantList& r : a.f.db.rows("SELECT `level`, `action`, `object`, `result` FROM audit "
                                             "WHERE `action` <> 'Запуск панели' ORDER BY autoinc"))
        trail << r[0].toString() + QLatin1Char('|') + r[1].toString() + QLatin1Char('|') + r[2].toString() + QLatin1Char('|') +
                     r[3].toString();
    // Each accepted code is followed by the acknowledgement it allowed. The higher level is
    // accepted for an operator's action too, and is recorded under the administrator's shared
    // code.
    QCOMPARE(trail, (QStringList{"нет|Ввод кода|Аварии|отказ (запрошен уровень «оператор»): неверный код", "оператор|Ввод кода|Аварии|принят",
                                 "оператор|Квитирование|Т2: квитировано, ниже минимума (общий код оператора)|выполнено",
                                 "администратор|Ввод кода|Аварии|принят",
                                 "администратор|Квитирование|Т1: квитировано, выше максимума (общий код администратора)|выполнено"}));

    clickButton(form.Panel1, "btnShowGeneral");
    QVERIFY(!list->isVisible());
}

// Guards against acknowledging something the operator has not seen. The button fixes which rises
// are meant, and one that cleared and came back while the code was being typed is left out.
void AlarmScreensTest::list_acknowledge_aRiseWhileTheCodeIsTypedStaysUnacknowledged()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    const qint64 t2 = a.channel("Т2", 5);
    TForm1& form = a.shown();
    a.pass();
    a.board().showList();
    AlarmListScreen* list = a.board().list();
    // The set of alarms is taken here, with Т1 at 95 and Т2 at 5, not when ENTER is pressed.
    clickButton(list, "btnAlarmAckAll");
    QVERIFY(form.pnlPass->isVisible());
    // before the code is typed Т1 goes back inside its limits and out again: a rise nobody has seen
    a.later(5);
    // Two passes are needed. The first sees 50 and ends the old rise, the second sees 97 and
    // starts a new one; with a single pass at the end the return to normal would never be noticed.
    a.setValue(t1, 50);
    a.pass();
    a.later(5);
    a.setValue(t1, 97);
    a.pass();
    typeCode(form, "1111");
    QCOMPARE(a.state(t2, Condition::BelowMin), State::Acked);
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    // Т1 is unacknowledged again, so the horn goes on although the request as a whole went
    // through.
    QVERIFY(a.board().hornOn());
    QCOMPARE(list->status(), QStringLiteral("Квитировано: 1 (общий код оператора); поднялись снова, не квитированы: 1"));
    QCOMPARE(a.journal(200), QStringList{"201|Т2: квитировано, ниже минимума (общий код оператора)"});
    QCOMPARE(list->model()->index(0, AlarmListModel::ChannelColumn).data().toString(), QStringLiteral("Т1"));
    QCOMPARE(list->model()->index(0, AlarmListModel::StateColumn).data().toString(), QStringLiteral("Не квитирована"));
}

// Takes one alarm through shelving, out of service and back. Shelving needs a reason and the
// operator's code; taking a channel out of service is refused to the operator and allowed to the
// administrator.
void AlarmScreensTest::list_shelveNeedsReasonAndCode_outOfServiceNeedsAdministrator()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    TForm1& form = a.shown();
    a.pass();
    a.board().showList();
    AlarmListScreen* list = a.board().list();
    list->selectRow(0);
    // The missing reason is reported before the keypad opens, so no code is spent on a request
    // that cannot go through.
    clickButton(list, "btnAlarmShelve60");
    QCOMPARE(list->status(), QStringLiteral("Укажите причину отложения"));
    QVERIFY(!form.pnlPass->isVisible());
    list->reasonBox()->setCurrentIndex(0);
    clickButton(list, "btnAlarmShelve60");
    typeCode(form, "1111");
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Shelved);
    // The horn stops although nothing was acknowledged: a shelved alarm does not sound. Its row
    // stays in the list, with the end time 60 min, or 3600 s, after now and the reason chosen.
    QVERIFY(!a.board().hornOn());
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(list->model()->index(0, AlarmListModel::StateColumn).data().toString(),
             QStringLiteral("Отложена до ") + a.now.addSecs(3600).toString("hh:mm") + QStringLiteral(" (Ремонт оборудования)"));

    // out of service takes the administrator's code; the operator's is refused
    QVERIFY(list->selectedRows().isEmpty()); // the shelving took its pick along
    list->selectRow(0);
    clickButton(list, "btnAlarmRemove");
    typeCode(form, "1111");
    QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
    typeCode(form, "2222");
    QVERIFY(a.board().ledger().isOutOfService(t1));
    QCOMPARE(list->model()->rowCount(), 1);
    // Out of service applies to the whole channel, not to one condition, so the row is marked
    // accordingly while still naming the condition it was in.
    QVERIFY(list->model()->rows().first().wholeChannel);
    QCOMPARE(list->model()->index(0, AlarmListModel::ConditionColumn).data().toString(), QStringLiteral("выше максимума"));
    list->selectRow(0);
    clickButton(list, "btnAlarmReturn");
    typeCode(form, "2222");
    // The value is still 95, above the maximum of 90, so the returned alarm is unacknowledged at
    // once; the earlier shelving does not come back.
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Unacked);
    QCOMPARE(a.journal(202).size(), 3);
}

// The frames are painted on a layer of their own over the plant picture, so the test looks both at
// the computed rectangles and at real pixels.
void AlarmScreensTest::scheme_frameAroundAlarmedLabel_flashesUntilAcknowledged()
{
    AlarmFixture a;
    // color0 is stored as 0x00BBGGRR: 16711680 is 0xFF0000, which puts 255 in blue and none in
    // red. The label is later expected in exactly that blue, untouched by the alarm.
    const qint64 t1 = a.channel("Т1", 95, "`top`=100, `left`=200, color0=16711680");
    const qint64 t2 = a.channel("Т2", 50, "`top`=200, `left`=200");
    TForm1& form = a.shown();
    // Label and mark both have to exist before they can be looked up, so the picture's timer is
    // run by hand. Labels are found by a name built from the channel's autoinc.
    form.tUpdMnemoTimer();
    QWidget* label = qobject_cast<QWidget*>(form.FindComponentEx(QStringLiteral("Form1.l%1").arg(t1)));
    QVERIFY(label);
    AlarmMarks* marks = a.board().marks();
    QCOMPARE(marks->parentWidget(), form.pnlGeneral);
    // The layer covers the picture; without this attribute it would take the touches meant for the
    // elements beneath.
    QVERIFY(marks->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect frame = marks->frameRect(t1);
    QCOMPARE(frame, label->geometry().adjusted(-3, -3, 3, 3));
    QVERIFY(marks->frameRect(t2).isNull());
    // the element keeps its own colour; the frame is drawn around it in the priority's colour
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    const QColor high = rgb(alarmstate::colorRgb(alarmstate::Priority::High, Condition::AboveMax));
    // The frame reaches 3 pixels beyond the label on each side, so one pixel in from its left edge
    // is frame and not label.
    QCOMPARE(form.pnlGeneral->grab().toImage().pixelColor(frame.left() + 1, frame.center().y()), high);

    a.board().flashTick();
    // In the dark half of the flash the rectangle is null, and the pixel loses the alarm colour as
    // well.
    QVERIFY(marks->frameRect(t1).isNull());
    QVERIFY(form.pnlGeneral->grab().toImage().pixelColor(frame.left() + 1, frame.center().y()) != high);
    a.board().acknowledge(a.board().ledger().current({{t1, Condition::AboveMax}}), alarmtext::Level::Operator);
    a.board().flashTick();
    QCOMPARE(marks->frameRect(t1), frame); // steady once acknowledged

    // the frame follows the element when the editor moves it
    label->move(300, 300);
    QCOMPARE(marks->frameRect(t1), label->geometry().adjusted(-3, -3, 3, 3));
    // The repaint after the move comes through the event loop, so the check is repeated until it
    // holds or times out. With the frame starting at x - 3, the pixel at x - 2 lies inside its
    // left side.
    QTRY_COMPARE(form.pnlGeneral->grab().toImage().pixelColor(label->x() - 2, label->y() + 2), high);
}

// Distinguishes two causes of staleness: a value's own age, and the listen-to-everything mode,
// during which rack values are not stored at all.
void AlarmScreensTest::scheme_staleValuesGreyedWithAge_listenAllGreysRackValues()
{
    AlarmFixture a;
    fieldsim::RackDevice::Options o;
    o.periodMs = 0;
    // The simulated rack sits behind a pseudo-terminal whose path goes into the modem table. It
    // has to exist before the form is shown, because the form opens that port, as the Active()
    // check confirms.
    fieldsim::PtyHost host(std::make_unique<fieldsim::RackDevice>(o));
    a.f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('corzina', '%1')").arg(host.slavePath()));
    a.f.db.exec("INSERT INTO device_type (device, count, dlina) VALUES ('AI-8', 8, 6)");
    a.f.db.exec("INSERT INTO corzina (num, dev) VALUES (1, 'AI-8')");
    const qint64 rack = a.channel("Т1", 50, "`top`=100, `left`=100");
    const qint64 meter = a.channel("G1", 12, "`top`=200, `left`=100", 21);
    const qint64 old = a.channel("G2", 12, "`top`=300, `left`=100", 21);
    // Written 200 s in the past, this value is stale from the first look. Its age is shown in
    // whole minutes: 200 s is 3 min 20 s, hence "3 мин".
    a.f.db.exec(QStringLiteral("UPDATE main SET `datetime`=%1 WHERE autoinc=%2").arg(AlarmFixture::sqlTime(a.now.addSecs(-200))).arg(old));
    TForm1& form = a.shown();
    QVERIFY(form.SSCorzina->Active());
    auto* oldLabel = qobject_cast<QLabel*>(form.FindComponentEx(QStringLiteral("Form1.l%1").arg(old)));
    const QPoint corner = oldLabel->geometry().topLeft() + QPoint(1, 1);
    // Sampled before the timer runs, when no mark covers the label yet. The same pixel is taken
    // again afterwards, so moving this line down would compare grey with grey.
    const QColor unmarked = form.pnlGeneral->grab().toImage().pixelColor(corner);
    form.tUpdMnemoTimer();
    AlarmMarks* marks = a.board().marks();
    QVERIFY(!marks->marks().value(rack).stale);
    QVERIFY(!marks->marks().value(meter).stale);
    QVERIFY(marks->marks().value(old).stale);
    QCOMPARE(marks->marks().value(old).age, QStringLiteral("3 мин"));
    const QColor veiled = form.pnlGeneral->grab().toImage().pixelColor(corner);
    // greyed over: the plant picture's blue under the value gives way to grey
    QVERIFY2(veiled != unmarked && veiled.hslSaturation() < unmarked.hslSaturation() / 2, "a stale value is greyed");

    // listening to everything stores nothing: every rack value is shown stale at once
    form.cbCorzinaLisenerAll->setChecked(true);
    // A tick without a pass is enough to grey the rack value. It was stored just now, so its age
    // reads "0 с", and the meter, which does not come over the rack, keeps its normal look.
    a.board().tick();
    QVERIFY(marks->marks().value(rack).stale);
    QCOMPARE(marks->marks().value(rack).age, QStringLiteral("0 с"));
    QVERIFY(!marks->marks().value(meter).stale);
    // after two minutes of it the stale alarms rise and the banner shows them
    a.later(120);
    // The grey look came at once, but the alarm itself waits for age: 120 s after the last stored
    // value the pass raises it.
    form.tUpdMnemoTimer();
    QCOMPARE(a.state(rack, Condition::Stale), State::Unacked);
    QVERIFY(a.board().banner()->message().contains(QStringLiteral("нет свежих данных")));
    QCOMPARE(marks->marks().value(rack).age, QStringLiteral("2 мин"));
    form.cbCorzinaLisenerAll->setChecked(false);
    a.board().tick();
    QVERIFY(marks->marks().value(rack).stale); // still two minutes old: stale by its age
}

// Checks that the horn answers to new rises and not to the number of active ones: 500 at once
// start it once, silencing holds while nothing new comes, and one more alarm starts it again.
void AlarmScreensTest::horn_silenceThenNewAlarmSoundsAgain_floodStartsItOnce()
{
    AlarmFixture a;
    QString rows;
    // One INSERT carries all 500 rows, each at 95 against a maximum of 90. The second argument
    // fills both places marked %2, so row 0 gets number 1 and name K1. The top position repeats
    // after 40 rows: index 39 lands at 975, index 40 at 0 again.
    for (int i = 0; i < 500; ++i)
        rows += QStringLiteral("%1(1, %2, 1, 'K%2', 'x', 0, 95, %3, 10, 90, %4, 10)")
                    .arg(i ? "," : "")
                    .arg(i + 1)
                    .arg(AlarmFixture::sqlTime(a.now))
                    .arg((i % 40) * 25);
    a.f.db.exec("INSERT INTO main (slot, number, vivod, name, formula, type, value, `datetime`, min, max, `top`, `left`) VALUES " + rows);
    // Starts inside its limits and stays quiet during the flood; it supplies the new alarm later.
    const qint64 extra = a.channel("Т9", 50);
    TForm1& form = a.shown();
    AlarmHorn* horn = a.board().horn();
    QElapsedTimer t;
    // Started after the form is up, so building the window is not counted. The time is printed for
    // information and no limit is set on it.
    t.start();
    a.pass();
    a.board().showList();
    QApplication::processEvents();
    qInfo("500 alarms: pass, banner, marks and list in %lld ms", t.elapsed());
    QVERIFY(horn->isOn());
    QCOMPARE(horn->starts(), 1);
    QCOMPARE(a.board().list()->model()->rowCount(), 500);
    QCOMPARE(a.board().counts().unacked, 500);

    QTest::mouseClick(a.board().banner()->silenceButton(), Qt::LeftButton);
    QVERIFY(!horn->isOn());
    QCOMPARE(a.board().counts().unacked, 500); // silenced, not acknowledged
    // The 500 alarms are still active in this pass, but none of them is a new rise, so the
    // silenced horn stays off.
    a.later(5);
    a.pass();
    QVERIFY(!horn->isOn()); // nothing new
    a.setValue(extra, 5);
    a.pass();
    QVERIFY(horn->isOn());
    QCOMPARE(horn->starts(), 2);

    clickButton(a.board().list(), "btnAlarmAckAll");
    typeCode(form, "1111");
    QVERIFY(!horn->isOn());
    QCOMPARE(a.board().counts().unacked, 0);
    // One journal record per acknowledged alarm: the 500 of the flood and the extra one make 501.
    QCOMPARE(a.journal(201).size(), 501);
}

// The journal view reloads when a pass writes records, but puts this off while its page is hidden.
void AlarmScreensTest::journal_refreshedWhenThePassWrites_inRecordColours()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 50);
    TForm1& form = a.shown();
    // The pages are nested, and tsAlarm is visible only if each page around it is the current one.
    // Opening them directly skips the code keypad, which is not the subject here.
    form.pnlAdmin->show();
    form.pnlAdmin->setCurrentWidget(form.pcSettings);
    form.pcSettings->setCurrentWidget(form.pcTables);
    form.pcTables->setCurrentWidget(form.tsAlarm);
    QVERIFY(form.tsAlarm->isVisible());
    QVERIFY(!form.CheckBox1->isChecked()); // no timer: the pass's own records refresh the view
    QCOMPARE(form.ZQAlarm->rowCount(), 0);
    a.setValue(t1, 95);
    a.pass();
    QCOMPARE(form.ZQAlarm->rowCount(), 1);

    // hidden, the view waits; shown again, it reads what came meanwhile
    form.pcTables->setCurrentWidget(form.tsMain);
    a.later(5);
    a.setValue(t1, 50);
    a.pass();
    // Still the one old row: the second record is in the database, but a hidden page does not
    // query for it until it is shown again.
    QCOMPARE(form.ZQAlarm->rowCount(), 1);
    form.pcTables->setCurrentWidget(form.tsAlarm);
    QCOMPARE(form.ZQAlarm->rowCount(), 2);

    // the record's colour: a stripe at the row's start
    form.rxdbgAlarm->clearSelection();
    const QImage img = form.rxdbgAlarm->viewport()->grab().toImage();
    // Columns can stand in another order than in the model, so the header is asked which one is
    // shown first. The stripe is then looked for 2 pixels from that cell's left edge.
    const QModelIndex firstShown = form.ZQAlarm->index(1, form.rxdbgAlarm->horizontalHeader()->logicalIndex(0));
    const QRect r = form.rxdbgAlarm->visualRect(firstShown);
    QVERIFY(r.isValid());
    QCOMPARE(img.pixelColor(r.left() + 2, r.center().y()), QColor(255, 0, 0)); // 255 = red in 0x00BBGGRR
}

// The pictures of the README (build tree, screenshots/demo_alarm_*.png): the demo plant with alarms.
void AlarmScreensTest::demoPlant_bannerListAndJournalPictures()
{
    // The simulated rack and the modem row are prepared before the form starts, as the form opens
    // the port on its way up.
    AlarmFixture a;
    a.f.db.exec("DELETE FROM object");
    fieldsim::RackDevice::Options o;
    o.periodMs = 0;
    fieldsim::PtyHost rack(std::make_unique<fieldsim::RackDevice>(o)); // the rack's line is open, as on the plant
    a.f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('corzina', '%1')").arg(rack.slavePath()));
    QVERIFY(a.f.loadDemoPlant());
    // The demo data carries old times, which would make its values stale. They are set to now,
    // except for two channels put back by 420 s, 7 minutes, so that the pictures also show stale
    // values. Channels with no time stay without one.
    a.f.db.exec("UPDATE main SET `datetime`=" + AlarmFixture::sqlTime(a.now) + " WHERE `datetime` IS NOT NULL");
    a.f.db.exec("UPDATE main SET `datetime`=" + AlarmFixture::sqlTime(a.now.addSecs(-420)) + " WHERE id IN (7691, 7692)");
    // The return type is spelled out because a lambda would otherwise deduce a plain TForm1 and
    // try to copy the form.
    TForm1& form = a.f.startInFolder([&]() -> TForm1& { return a.shown(); });
    // The priority is written straight into the table, and connected() is called after it, before
    // the first pass of the scenario.
    a.f.db.exec("UPDATE alarm_channel SET priority=1 WHERE autoinc=(SELECT autoinc FROM main WHERE id=306)");
    a.board().connected();
    // The demo plant knows channels by id, while the ledger is keyed by autoinc, so ids are
    // translated before they go into an alarm key.
    auto id = [&](int channelId) { return a.f.db.scalar(QStringLiteral("SELECT autoinc FROM main WHERE id=%1").arg(channelId)).toLongLong(); };
    auto set = [&](int channelId, double v) {
        a.f.db.exec(QStringLiteral("UPDATE main SET value=%1, `datetime`=%2 WHERE id=%3").arg(v).arg(AlarmFixture::sqlTime(a.now)).arg(channelId));
    };
    set(102, 74.2);  // Т2 above its maximum
    set(201, 9.6);   // Р1 above
    // Two alarms rise in this pass and two more in the one 60 s later, which gives the list and
    // journal different times to show.
    form.tUpdMnemoTimer();
    a.later(60);
    set(104, 27.4);  // Т21 below
    set(306, 95);    // pump failure: critical
    form.tUpdMnemoTimer();
    // One alarm is acknowledged and one shelved, directly on the board without the keypad, so the
    // pictures show these states beside unacknowledged alarms. The horn check below holds because
    // others are still waiting.
    a.board().acknowledge(a.board().ledger().current({{id(201), Condition::AboveMax}}), alarmtext::Level::Operator);
    a.board().shelve({{id(7691), Condition::Stale}}, 60, QStringLiteral("Обслуживание датчика"), alarmtext::Level::Operator);
    QVERIFY(a.board().hornOn());
    QVERIFY(a.board().banner()->message().startsWith(QStringLiteral("Авария насосов: дискретная авария")));
    form.health->tick(); // the strip as its next second would show it
    // Lets pending layout and paint events run before the window is grabbed; the later pictures do
    // the same.
    QCoreApplication::processEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QVERIFY(form.grab().toImage().save(dir + "/demo_alarm_banner.png"));

    a.board().showList();
    a.board().list()->selectRow(1);
    QCoreApplication::processEvents();
    QVERIFY(form.grab().toImage().save(dir + "/demo_alarm_list.png"));

    // Leaves the alarm list for the main screen first, then opens the journal page by hand as in
    // the journal test.
    form.btnShowGeneral->click();
    form.pnlAdmin->show();
    form.pnlAdmin->setCurrentWidget(form.pcSettings);
    form.pcSettings->setCurrentWidget(form.pcTables);
    form.pcTables->setCurrentWidget(form.tsAlarm);
    QCoreApplication::processEvents();
    QVERIFY(form.ZQAlarm->rowCount() >= 7);
    QVERIFY(form.grab().toImage().save(dir + "/demo_alarm_journal.png"));
    qInfo("saved %s/demo_alarm_*.png", qPrintable(dir));
}

// The generated .moc is included after the class because Q_OBJECT is used in this .cpp; QTEST_MAIN
// supplies main() with the QApplication that the widgets need.
QTEST_MAIN(AlarmScreensTest)
#include "tst_alarm_screens.moc"
