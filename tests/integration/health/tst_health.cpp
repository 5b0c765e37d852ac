/*
 * Drives the form's health monitor with a clock the tests own and checks the light it gives each
 * part, the text of its strip and the cells of its page. A pass moves the clock and then makes the
 * monitor look again, so ages of minutes are reached without waiting. Where an upload or a
 * simulated serial line needs real time, the checks poll and call the monitor again on each try.
 * The last test is about the strip's place in the window and what a tap on it does.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "../devices/threaded_host.h"
#include "devices/serial_port.h"
#include "fieldsim/watchdog.h"
#include "form_fixture.h"
#include "access/access_guard.h"
#include "health/health_monitor.h"

using health::Light;
using health::Part;

namespace {
// The clock starts at 10:00 on 10.03.2025, and the times expected in the strip and on the page
// follow from the seconds passed since. The form and the monitor are borrowed from the fixture and
// live no longer than it does.
struct Rig {
    FormFixture f;
    QDateTime now{QDate(2025, 3, 10), QTime(10, 0)};
    TForm1* form = nullptr;
    HealthMonitor* h = nullptr;
    explicit Rig(const QString& wdtPath = {})
    {
        // The port's row goes in before the form is made, so the start-up finds it.
        if (!wdtPath.isEmpty())
            f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('wdt', '%1')").arg(wdtPath));
        // make() and FormCreate() are separate steps here so that the clock can be put in between;
        // the start-up then already runs on the test's time.
        form = &f.make();
        form->panelClock = [this] { return now; };
        form->FormCreate();
        form->tWDT->setInterval(3600000); // fed by the test, not by the clock
        form->show();
        h = form->health;
    }
    // pass(0) makes the monitor look again without moving the time.
    void pass(int seconds)
    {
        now = now.addSecs(seconds);
        h->tick();
    }
    // Finds the row by the part's shown name, so the order of the rows is free. A missing row
    // gives a text that shows up in the failed check.
    QString pageCell(Part part, int column)
    {
        auto* t = h->page()->findChild<QTableWidget*>("tblHealth");
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == health::partName(part))
                return t->item(r, column)->text();
        return QStringLiteral("(no row)");
    }
};
} // namespace

class HealthTest : public QObject {
    Q_OBJECT
private slots:
    void database_greenWhileConnected_redWithTheTimeItWentAway();
    void server_followsUploadsAndTheirErrors();
    void serialLine_ageOfGoodData_redWhenLost_greyOnlyWhenSwitchedOff();
    void strip_underTheElements_aboveTheButtons_tapOpensThePage();
};

void HealthTest::database_greenWhileConnected_redWithTheTimeItWentAway()
{
    Rig r;
    r.pass(0);
    QCOMPARE(r.h->light(Part::Database), Light::Green);
    QVERIFY(r.h->stripText().startsWith("10.03.2025 10:00:00 | БД | "));
    // Moves into the next minute, to 10:01:05, so the time of the outage differs from that of the
    // start.
    r.pass(65);
    r.form->btnDBDisconnectClick();
    r.pass(1);
    QCOMPARE(r.h->light(Part::Database), Light::Red);
    QVERIFY2(r.h->stripText().contains("БД: нет связи с 10:01"), qPrintable(r.h->stripText()));
    // The clock is now at 10:03:06, while the text must keep 10:01.
    r.pass(120);
    QVERIFY(r.h->stripText().contains("БД: нет связи с 10:01")); // the time it went, not the time now
    r.form->btnGetAllTablesClick();
    r.pass(1);
    QCOMPARE(r.h->light(Part::Database), Light::Green);
}

void HealthTest::server_followsUploadsAndTheirErrors()
{
    Rig r;
    r.pass(0);
    QVERIFY(r.form->CheckBox2->isChecked()); // the start-up switches the upload on
    // The upload is switched on but nothing has been sent yet, which is neither good nor a fault.
    QCOMPARE(r.h->light(Part::Server), Light::Amber);
    QVERIFY(r.h->stripText().contains("Сервер нет передач"));
    r.h->uploadDone(true);
    r.pass(1);
    QCOMPARE(r.h->light(Part::Server), Light::Green);
    QVERIFY(r.h->stripText().contains("Сервер 10:00"));
    r.pass(60);
    r.form->btnSayParamsClick(); // no server in the settings: the upload fails (off the window's thread) and says so
    // The upload ends on another thread, so each try runs a pass of zero seconds before it reads
    // the light.
    QTRY_VERIFY((r.pass(0), r.h->light(Part::Server) == Light::Amber));
    r.h->showPage();
    QTRY_VERIFY((r.h->tick(), !r.pageCell(Part::Server, 3).isEmpty()));
    // It is now 10:31:01 and the last success was at 10:00, so the amber of a fresh failure has
    // turned red.
    r.pass(30 * 60);
    QCOMPARE(r.h->light(Part::Server), Light::Red);
    r.form->CheckBox2->setChecked(false);
    r.pass(1);
    QCOMPARE(r.h->light(Part::Server), Light::Grey);
}

void HealthTest::serialLine_ageOfGoodData_redWhenLost_greyOnlyWhenSwitchedOff()
{
    // The simulated watchdog is made first because Rig needs its port path.
    auto line = std::make_unique<ThreadedHost>(std::make_unique<fieldsim::WatchdogDevice>());
    Rig r(line->path());
    QVERIFY(r.form->CheckBox7->isChecked());
    QTRY_VERIFY((r.h->tick(), r.h->light(Part::Watchdog) == Light::Green)); // the module answered the start command
    for (Part p : {Part::Rack, Part::HeatMeter, Part::EnergyMeter})
        QCOMPARE(r.h->light(p), Light::Grey); // no port, no timer
    QVERIFY(r.h->stripText().contains("WDT 0 с"));
    // With a 10 s period, amber begins past 20 s, and 25 s is over that. The 40 s added below make
    // 65 s, which is red.
    r.pass(25); // period 10 s: older than two periods
    QCOMPARE(r.h->light(Part::Watchdog), Light::Amber);
    QVERIFY(r.h->stripText().contains("WDT 25 с"));
    r.pass(40);
    QCOMPARE(r.h->light(Part::Watchdog), Light::Red);
    QVERIFY2(r.h->stripText().contains("WDT: нет связи с 10:00"), qPrintable(r.h->stripText())); // silent since its answer
    // an answer again ends it
    QTRY_VERIFY((r.h->tick(), r.form->tWDTTimer(), r.h->light(Part::Watchdog) == Light::Green));

    line.reset(); // the module's line goes away
    QTRY_VERIFY(!r.form->SSWDT->Active());
    r.form->tWDTTimer(); // the feed finds the port closed and switches itself off: a fault all the same
    r.pass(1);
    QVERIFY(!r.form->CheckBox7->isChecked());
    QCOMPARE(r.h->light(Part::Watchdog), Light::Red);
    r.h->showPage();
    // 25 + 40 + 1 s puts the clock at 10:01:06. The loss is dated 10:01 and not 10:00, because the
    // answer in between ended the earlier silence.
    QVERIFY2(r.pageCell(Part::Watchdog, 2).startsWith("нет связи с 10.03.2025 10:01"), qPrintable(r.pageCell(Part::Watchdog, 2)));
    QVERIFY2(r.pageCell(Part::Watchdog, 2).contains("порт пропал"), qPrintable(r.pageCell(Part::Watchdog, 2)));
    QVERIFY2(r.pageCell(Part::Watchdog, 3).contains("пропало"), qPrintable(r.pageCell(Part::Watchdog, 3)));

    // only switching it off on purpose makes it grey
    r.form->CheckBox7->setChecked(true);
    // The box is ticked by code and then unticked by click(), which also emits clicked(), as a
    // finger on the screen does; setChecked() does not.
    r.form->CheckBox7->click();
    r.pass(1);
    QCOMPARE(r.h->light(Part::Watchdog), Light::Grey);
    QCOMPARE(r.pageCell(Part::Watchdog, 2), QStringLiteral("таймер или порт выключен"));
}

void HealthTest::strip_underTheElements_aboveTheButtons_tapOpensThePage()
{
    Rig r;
    QVERIFY(QTest::qWaitForWindowExposed(r.form));
    QWidget* strip = r.h->strip();
    const QRect onWindow(strip->mapTo(r.form->centralWidget(), QPoint(0, 0)), strip->size());
    // QRect::bottom() is the last row inside the rectangle, so one more gives the first row below
    // the strip.
    QCOMPARE(onWindow.bottom() + 1, r.form->Panel1->y()); // right above the button bar
    QCOMPARE(strip->width(), r.form->pnlGeneral->width());
    QCOMPARE(strip->height(), HealthMonitor::kStripHeight);

    // An element placed where the strip lies stays visible above it.
    r.f.db.exec("INSERT INTO main (vivod, slot, number, type, name, `top`, `left`) VALUES (1, 1, 1, 0, 'T', 0, 300)");
    r.f.db.exec(QStringLiteral("UPDATE main SET `top`=%1").arg(r.form->pnlGeneral->height() - 15));
    r.form->createObj_izBase();
    QWidget* label = r.form->FindComponentEx("Form1.l1") ? qobject_cast<QWidget*>(r.form->FindComponentEx("Form1.l1")) : nullptr;
    // Without an overlap the check of what lies on top would prove nothing.
    QVERIFY(label && label->geometry().intersects(strip->geometry()));
    // childAt() gives the topmost child at a point, so a point inside both rectangles tells which
    // lies above. It may be a child of the element, hence isAncestorOf().
    const QPoint inBoth = label->geometry().intersected(strip->geometry()).center();
    QWidget* top = r.form->pnlGeneral->childAt(inBoth);
    QVERIFY(top == label || label->isAncestorOf(top));

    // The tap lands near the strip's left end, away from the element placed at 300.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(r.h->pageShown());
    QVERIFY(r.h->page()->findChild<QTableWidget*>("tblHealth")->rowCount() >= 7); // every part, and the rest
    QCOMPARE(r.form->access->level(), audit::Level::None); // no code asked
    r.h->page()->findChild<QPushButton*>("btnHealthClose")->click();
    QVERIFY(!r.h->pageShown());
    r.h->showPage();
    r.form->FormKeyDown(112); // F1 leaves it too
    QVERIFY(!r.h->pageShown());
}

QTEST_MAIN(HealthTest)
#include "tst_health.moc"
