/*
 * Leads a form with the demo plant through the health strip, the health page, some code entries,
 * the audit page and a confirmation, saving pictures on the way. The order matters: the code
 * entries have to be flushed to the audit table before the audit page loads. The filter and the
 * CSV export are then checked against exactly the three entries made here.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "app/confirm_box.h"
#include "audit/audit_log.h"
#include "audit/audit_page.h"
#include "form_fixture.h"
#include "health/health_monitor.h"

// The demo plant with the status strip, the health page, the audit page and a confirmation: the pictures of
// the README come from here (build tree, screenshots/oversight_*.png).
class OversightScreensTest : public QObject {
    Q_OBJECT
private slots:
    void demoPlant_stripAuditPageAndConfirmation();
};

namespace {
// Gives the path of the written picture, or an empty string when saving failed, which is what the
// callers test for.
QString save(const QImage& image, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    return image.save(path) ? path : QString();
}
} // namespace

void OversightScreensTest::demoPlant_stripAuditPageAndConfirmation()
{
    FormFixture f;
    QVERIFY(f.loadDemoPlant());
    TForm1& form = f.startInFolder();
    form.resize(1280, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.BitBtn5Click();
    // The monitor is fed by hand and then ticked, so the strip has results to show before the
    // first picture is taken.
    form.health->uploadDone(true);
    form.health->lineGood(HealthMonitor::Rack);
    form.health->tick();
    QCoreApplication::processEvents();
    const QImage main = form.grab().toImage();
    QVERIFY(!save(main, QStringLiteral("oversight_main.png")).isEmpty());
    const QRect strip(form.health->strip()->mapTo(&form, QPoint(0, 0)), form.health->strip()->size());
    // Only the bottom edge is moved, so the cut-out is the strip plus the height of Panel1 below
    // it.
    QVERIFY(!save(main.copy(strip.adjusted(0, 0, 0, form.Panel1->height())), QStringLiteral("oversight_strip.png")).isEmpty());

    QTest::mouseClick(form.health->strip(), Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    QVERIFY(!save(form.grab().toImage(), QStringLiteral("oversight_health.png")).isEmpty());
    form.btnShowGeneralClick();

    // a few actions for the audit page
    form.btnShowRef->click();
    // This code is refused. Its row is the oldest of the three code entries, which is why
    // shown().last() holds the refusal below.
    form.edtPass->setText(QStringLiteral("9999"));
    form.btnNumEnterClick();
    form.edtPass->setText(QStringLiteral("1111"));
    form.btnNumEnterClick();
    form.btnShowAdmin->click();
    form.edtPass->setText(QStringLiteral("2222"));
    form.btnNumEnterClick();
    form.findChild<QPushButton*>(QStringLiteral("btnActiveBKT"))->click();
    QVERIFY(form.audit->flush(5000));
    auto* page = form.findChild<AuditPage*>();
    QVERIFY(page);
    // Attached before the page is opened, or the signal of the first load could be missed.
    QSignalSpy loaded(page, &AuditPage::loaded);
    form.pnlAdmin->setCurrentWidget(page);
    QTRY_VERIFY(loaded.size() >= 1);
    // Other actions are logged besides the three code entries, so the filter below really has rows
    // to remove.
    QVERIFY(page->table()->rowCount() >= 5);
    QCoreApplication::processEvents();
    QVERIFY(!save(form.grab().toImage(), QStringLiteral("oversight_audit.png")).isEmpty());

    // the action filter, then the export of what is shown
    QTRY_VERIFY(page->actionBox()->findText(QStringLiteral("Ввод кода")) > 0);
    // Forgets the first load, so that the wait below is ended only by the load the filter starts.
    loaded.clear();
    page->actionBox()->setCurrentIndex(page->actionBox()->findText(QStringLiteral("Ввод кода")));
    QTRY_VERIFY(loaded.size() >= 1);
    QCOMPARE(page->shown().size(), 3);
    for (const audit::Record& r : page->shown())
        QCOMPARE(r.action, QStringLiteral("Ввод кода"));
    QCOMPARE(page->shown().first().result, QStringLiteral("принят")); // newest first
    QCOMPARE(page->shown().last().result, QStringLiteral("отказ (запрошен уровень «оператор»): неверный код"));
    const QString csvPath = page->exportCsv();
    QVERIFY(!csvPath.isEmpty());
    QFile csvFile(csvPath);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csvFile.readAll().split('\n');
    QVERIFY(lines[0].startsWith("\xEF\xBB\xBF")); // the shared writer's byte-order mark
    QCOMPARE(lines.size(), 1 + 3 + 1); // header, three rows, the last line end
    QVERIFY(lines[1].contains("общий код администратора;Ввод кода;Админ")); // who, then what

    ConfirmBox box(&form, form.windowTitle(),
                   QStringLiteral("Компьютер панели будет перезагружен: опрос приборов и схема "
                                  "прервутся примерно на минуту. Перезагрузить?"));
    // show() returns at once, whereas exec() would wait here for an answer.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(!save(box.grab().toImage(), QStringLiteral("oversight_confirm.png")).isEmpty());
}

QTEST_MAIN(OversightScreensTest)
#include "tst_oversight_screens.moc"
