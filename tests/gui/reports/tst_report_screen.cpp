/*
 * Opens the report screen inside the form, with the panel clock fixed so that default periods and
 * file names do not depend on the day of the run. Rows go into the database first, then the form
 * is created, and previews and saves are awaited through the screen's signals. One test covers the
 * choice of kind and period, refused periods and saving, also with the target folder gone. The
 * other fills the demo plant's past from the simulators' model and saves pictures of the screen
 * and of both reports.
 */
#include <QDateEdit>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "fieldsim/plant.h"
#include "exchange_peers.h"
#include "form_fixture.h"
#include "report_fixture.h"
#include "reports/report_screen.h"
#include "reports/reports.h"

namespace {

// From this day the heat report defaults to the whole month before, 1 to 31 May, and the alarm
// report to the seven days 4 to 10 June.
const QDateTime kJune10(QDate(2024, 6, 10), QTime(9, 0));

// Waits for the preview the last choice asked for.
bool previewed(ReportScreen* screen)
{
    QSignalSpy shown(screen, &ReportScreen::previewShown);
    // A preview finished before the spy was attached sends no further signal. The second half
    // accepts that case once the wait has run out, provided nothing is pending and there are
    // pages.
    return shown.wait(60000) || (!screen->previewPending() && screen->previewPages() > 0);
}

bool savedOk(ReportScreen* screen, const std::function<void()>& press, QString* path = nullptr)
{
    // The spy must exist before press(), which may send the signal before it returns. For the same
    // reason wait() is called only when nothing has arrived yet.
    QSignalSpy saved(screen, &ReportScreen::saved);
    press();
    if (saved.isEmpty() && !saved.wait(60000))
        return false;
    if (path)
        *path = saved.first().at(0).toString();
    // The signal carries the path first and the success flag second. False therefore means a
    // failed save or no signal within 60 seconds; in the latter case path is left untouched.
    return saved.first().at(1).toBool();
}

QString quoted(const QByteArray& text)
{
    // Doubles the apostrophes inside the text, as SQL wants: it's becomes 'it''s'.
    return QLatin1Char('\'') + QString::fromUtf8(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Tab-separated lines as multi-row inserts.
void insertLines(TestDatabase& db, const QString& head, const QByteArray& lines, const QList<bool>& textColumns)
{
    QStringList rows;
    for (const QByteArray& line : lines.split('\n')) {
        // The line end after the last row leaves an empty piece, which must not become an empty
        // pair of brackets.
        if (line.isEmpty())
            continue;
        QStringList cells;
        // textColumns.value(i) is false past the end of the list, so with {true} only the first
        // cell is quoted, and with an empty list the cells go in as they stand.
        const QList<QByteArray> parts = line.split('\t');
        for (int i = 0; i < parts.size(); ++i)
            cells << (textColumns.value(i) ? quoted(parts.at(i)) : QString::fromLatin1(parts.at(i)));
        rows << QLatin1Char('(') + cells.join(QLatin1Char(',')) + QLatin1Char(')');
        // Sends the rows in batches, so that a long history does not make one huge statement.
        if (rows.size() == 4000) {
            db.exec(head + rows.join(QLatin1Char(',')));
            rows.clear();
        }
    }
    // The rest after the last full batch; with no rows at all nothing is sent.
    if (!rows.isEmpty())
        db.exec(head + rows.join(QLatin1Char(',')));
}

} // namespace

class ReportScreenTest : public QObject {
    Q_OBJECT
private slots:
    void screen_noCode_previewChoicesSaving();
    void demoPlant_pictures();
};

void ReportScreenTest::screen_noCode_previewChoicesSaving()
{
    FormFixture f;
    fillReportMonth(f.db, QDate(2024, 5, 1));
    QTemporaryDir exports;
    // A folder of its own inside the temporary one, so it can be removed later as if the stick had
    // been pulled out.
    const QString stick = exports.filePath(QStringLiteral("stick"));
    QVERIFY(QDir().mkpath(stick));
    f.settings.exportDir = stick;
    TForm1& form = f.make();
    // make() leaves FormCreate() to the caller, so the clock is in force before the form starts
    // and works out default periods.
    form.panelClock = [] { return kJune10; };
    form.FormCreate();
    form.resize(1280, 800);
    form.show();
    QVERIFY(form.StartupComplete);
    QVERIFY(form.reports && form.reports->started());

    auto* open = form.Panel1->findChild<QPushButton*>(QStringLiteral("btnShowReports"));
    QVERIFY(open && open->isVisible());
    open->click();
    ReportScreen* screen = form.reports->screen();
    QVERIFY(form.reports->screenShown());
    QVERIFY(!form.pnlPass->isVisible()); // no code asked
    QVERIFY(previewed(screen));
    QCOMPARE(screen->kind(), reports::Kind::Heat);
    QCOMPARE(screen->period(), (reports::Period{QDate(2024, 5, 1), QDate(2024, 5, 31)}));
    QVERIFY(screen->previewPages() >= 1);
    QVERIFY2(screen->status().startsWith(QStringLiteral("Тепловая ведомость за 01.05.2024 — 31.05.2024")),
             qPrintable(screen->status()));
    // Hidden controls are skipped, as only what the operator can touch needs the finger size.
    for (QWidget* w : screen->findChildren<QWidget*>())
        if ((qobject_cast<QPushButton*>(w) || qobject_cast<QDateEdit*>(w)) && w->isVisible())
            QVERIFY2(w->height() >= 44, qPrintable(w->objectName()));

    // the other kind opens on its own default period
    screen->findChild<QPushButton*>(QStringLiteral("btnReportAlarms"))->click();
    QVERIFY(previewed(screen));
    QCOMPARE(screen->period(), (reports::Period{QDate(2024, 6, 4), QDate(2024, 6, 10)}));
    QVERIFY(screen->status().startsWith(QStringLiteral("Работа сигнализации")));

    // an end before the start is refused on the spot
    screen->findChild<QDateEdit*>(QStringLiteral("edtReportTo"))->setDate(QDate(2024, 6, 1));
    QVERIFY(screen->status().contains(QStringLiteral("раньше его начала")));
    QVERIFY(!screen->findChild<QPushButton*>(QStringLiteral("btnReportSavePdf"))->isEnabled());

    // Sets both ends, which also clears the refused period and lets the save button work again.
    // The kind stays Alarms, hence the file name below.
    screen->findChild<QPushButton*>(QStringLiteral("btnReportLastMonth"))->click();
    QCOMPARE(screen->period(), (reports::Period{QDate(2024, 5, 1), QDate(2024, 5, 31)}));
    QString pdf, csvFile;
    QVERIFY(savedOk(screen, [&] { screen->findChild<QPushButton*>(QStringLiteral("btnReportSavePdf"))->click(); }, &pdf));
    QCOMPARE(pdf, stick + QStringLiteral("/alarms_2024-05-01_2024-05-31.pdf"));
    QVERIFY(readFile(pdf).startsWith("%PDF"));
    QVERIFY(logHas(form, QStringLiteral("Отчёт сохранён: ") + pdf));
    QVERIFY(savedOk(screen, [&] { screen->findChild<QPushButton*>(QStringLiteral("btnReportSaveCsv"))->click(); }, &csvFile));
    // The file starts with the UTF-8 byte-order mark. The Cyrillic letter after \xBF ends the
    // escape; a Latin letter from a to f would be read as part of it.
    QVERIFY(readFile(csvFile).startsWith("\xEF\xBB\xBFРаздел;Показатель;Канал;Условие;Значение;Доля;Цель\r\n"));

    // the stick pulled out: one line naming the folder, nothing written elsewhere, the saved files stay
    QVERIFY(QDir(stick).removeRecursively());
    // Calls savePdf() directly, and it must report failure rather than create the folder again,
    // which is checked below.
    QVERIFY(!savedOk(screen, [&] { screen->savePdf(); }));
    const QStringList refused = form.logLines().filter(QStringLiteral("не сохранён"));
    QCOMPARE(refused.size(), 1);
    QVERIFY(refused.first().contains(stick));
    QVERIFY(!QFileInfo::exists(stick));

    form.btnShowGeneral->click();
    QVERIFY(!form.reports->screenShown());
}

void ReportScreenTest::demoPlant_pictures()
{
    // the demo plant with its past from the simulators' model: the README's pictures
    FormFixture f;
    QVERIFY(f.loadDemoPlant());
    f.db.loadFile(sourcePath(QStringLiteral("sql/panel.sql")));
    const QDateTime now(QDate(2025, 3, 10), QTime(10, 0));
    const fieldsim::DemoPlant plant;
    // Counts seconds from Julian day 0, so t / 86400 is the day number and t % 86400 the second of
    // the day. A remainder of 3600, for example, becomes 3600000 ms, which is 01:00:00.
    const qint64 from = fieldsim::DemoPlant::wall(QDateTime(QDate(2025, 2, 1), QTime(0, 0)));
    const qint64 to = fieldsim::DemoPlant::wall(now);
    QByteArray archive;
    // One row per minute and channel, the end excluded. The span is 37 days and 10 hours, or 53880
    // minutes, so three channels give at most 161640 rows, sent in up to 41 batches. A minute
    // without a shown value gets no row.
    for (qint64 t = from; t < to; t += 60)
        for (int id : {101, 102, 7695})
            if (const std::optional<double> v = plant.shown(id, t))
                archive += QByteArray::number(id) + "\t'" +
                           QDateTime(QDate::fromJulianDay(t / 86400), QTime::fromMSecsSinceStartOfDay(int(t % 86400) * 1000))
                               .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                               .toLatin1() +
                           "'\t" + QByteArray::number(*v, 'g', 12) + '\n';
    // No text columns are named, because the archive lines already carry the quotes round their
    // date.
    insertLines(f.db, QStringLiteral("INSERT INTO localarchive (id, dt, value) VALUES "), archive, {});
    insertLines(f.db, QStringLiteral("INSERT INTO bkt7_sutki (dt, V1, V2, BHP, BOC, sended) VALUES "),
                plant.meterHistory(QDate(2025, 1, 8), QDate(2025, 3, 9), 7), {true});
    insertLines(f.db, QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) VALUES "),
                plant.alarmHistory(from, to), {true, true});

    // The form is made inside the callback so that the clock can be set between make() and
    // FormCreate().
    TForm1& form = f.startInFolder([&]() -> TForm1& {
        TForm1& w = f.make();
        w.panelClock = [now] { return now; };
        w.FormCreate();
        return w;
    });
    form.resize(1280, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.reports->showScreen();
    ReportScreen* screen = form.reports->screen();
    QVERIFY(previewed(screen));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QVERIFY(form.grab().toImage().save(dir + QStringLiteral("/report_screen.png")));

    QTemporaryDir out;
    for (const reports::Kind kind : {reports::Kind::Heat, reports::Kind::Alarms}) {
        // Choosing a kind by its button brings that kind's default period, so the kind is set
        // first and the period after it.
        screen->setKind(kind);
        screen->setPeriod(kind == reports::Kind::Heat ? reports::Period{QDate(2025, 2, 1), QDate(2025, 2, 28)}
                                                      : reports::Period{QDate(2025, 2, 1), QDate(2025, 3, 2)});
        QVERIFY(previewed(screen));
        QString pdf;
        QVERIFY(savedOk(screen, [&] { screen->savePdf(); }, &pdf));
        QProcess png;
        // pdftoppm has to be installed. It draws the PDF pages at 80 dpi into PNG files whose
        // names are this prefix plus the page number; if it cannot start, waitForFinished() gives
        // false and the test fails.
        png.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), pdf,
                                                dir + QStringLiteral("/report_") + reports::kindName(kind)});
        QVERIFY(png.waitForFinished(60000) && png.exitCode() == 0);
        qInfo("%s: %lld bytes, %d pages", qPrintable(pdf), QFileInfo(pdf).size(), screen->previewPages());
    }
}

QTEST_MAIN(ReportScreenTest)
#include "tst_report_screen.moc"
