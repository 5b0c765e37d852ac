/*
 * Fills one month of plant data and checks the heat and alarm reports made from it in three ways.
 * The figures are compared with SQL that reaches them by another route, the PDFs are read back as
 * text and pictures by outside programs, and the panel's own command line is run for its exit
 * codes, messages and files. The database and the connection are made once, before the first test,
 * and shared by all of them. Reports are computed as if on 10 June 2024, when the month of May is
 * already complete.
 */
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include "db/db.h"
#include "report_fixture.h"
#include "reports/alarm_report_rules.h"
#include "reports/heat_report_rules.h"
#include "reports/report_doc_text.h"
#include "reports/report_maker.h"
#include "reports/report_renderer.h"
#include "reports/report_source.h"
#include "reports/report_text.h"
#include "test_db.h"

namespace {

const QDate kMay(2024, 5, 1);
// Both ends belong to the period. 31 May counts in full, which the queries below write as before
// '2024-06-01'.
const reports::Period kMonth{kMay, QDate(2024, 5, 31)};
const QDateTime kLater(QDate(2024, 6, 10), QTime(9, 0));

// Runs a program and gives its exit code, standard output and error.
struct Run {
    // -1 stands for a program that did not end by itself, so it cannot pass for one of the exit
    // codes the tests expect.
    int code = -1;
    QString out;
    QString err;
};
Run runProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A program that hangs is killed after two minutes. The second wait lets the process end, so
    // that exitStatus() reports a crash and the code becomes -1.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class ReportFilesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void heatStatement_agreesWithAnIndependentQuery();
    void alarmFigures_agreeWithAnIndependentQuery();
    void pdf_readBackAndRendered();
    void commandLine_writesOrSaysWhyNot_data();
    void commandLine_writesOrSaysWhyNot();

private:
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<DbConnection> conn_;
    // Holds the PDFs and page pictures of both report kinds, told apart by the kind's name at the
    // start of the file name.
    QTemporaryDir dir_;
};

void ReportFilesTest::initTestCase()
{
    // The order matters: the month is written first, and the connection takes its parameters from
    // the database just made.
    db_ = std::make_unique<TestDatabase>();
    fillReportMonth(*db_, kMay);
    conn_ = std::make_unique<DbConnection>(QStringLiteral("report_files"));
    conn_->setParams(db_->params());
    conn_->connect();
}

void ReportFilesTest::cleanupTestCase()
{
    // The connection is closed before the database it talks to goes away.
    conn_.reset();
    db_.reset();
}

// Works out each day again in SQL and compares the printed texts, so rounding and the dash for a
// missing value have to agree too. The counts of missing and partial days at the end are the gaps
// in the test month.
void ReportFilesTest::heatStatement_agreesWithAnIndependentQuery()
{
    ReportSource source(conn_->database());
    const heatreport::Statement s = heatreport::compute(source.heatInput(kMonth, ReportChannels{}, kLater));
    // Each day of May has a row, including days without data.
    QCOMPARE(s.rows.size(), 31);

    // the day's first and last heat value by window functions, the means by plain grouping
    QHash<QDate, QVariantList> q;
    // Channel 7695 is a running counter, so a day's heat is its last reading minus its first. The
    // third column is 1 when the day's records begin by 00:05:00 and reach at least 23:54:00.
    // Window functions return a line for each record, and DISTINCT folds them into one for each
    // day.
    for (const QVariantList& r : db_->rows(QStringLiteral(
             "SELECT DISTINCT DATE(dt), FIRST_VALUE(value) OVER (PARTITION BY DATE(dt) ORDER BY dt DESC) - "
             "FIRST_VALUE(value) OVER (PARTITION BY DATE(dt) ORDER BY dt), "
             "TIME(MIN(dt) OVER (PARTITION BY DATE(dt))) <= '00:05:00' AND TIME(MAX(dt) OVER (PARTITION BY DATE(dt))) >= '23:54:00' "
             "FROM localarchive WHERE id = 7695 AND dt >= '2024-05-01' AND dt < '2024-06-01'")))
        q.insert(r.at(0).toDate(), r);
    // Channels 101 and 102 are the statement's two temperature columns, in that order. A day
    // without records gets no entry and is expected as a dash.
    QHash<QDate, double> t1, t2;
    for (const QVariantList& r : db_->rows(QStringLiteral("SELECT DATE(dt), AVG(value) FROM localarchive WHERE id = 101 "
                                                           "AND dt >= '2024-05-01' AND dt < '2024-06-01' GROUP BY DATE(dt)")))
        t1.insert(r.at(0).toDate(), r.at(1).toDouble());
    for (const QVariantList& r : db_->rows(QStringLiteral("SELECT DATE(dt), AVG(value) FROM localarchive WHERE id = 102 "
                                                           "AND dt >= '2024-05-01' AND dt < '2024-06-01' GROUP BY DATE(dt)")))
        t2.insert(r.at(0).toDate(), r.at(1).toDouble());
    QHash<QDate, QVariantList> meter;
    for (const QVariantList& r : db_->rows(QStringLiteral("SELECT DATE(dt), V1, V2, BHP, BOC FROM bkt7_sutki")))
        meter.insert(r.at(0).toDate(), r);

    // A day missing from the query must print as the dash, not as 0.
    auto expect = [](const std::optional<double>& v, int decimals) {
        return v ? reporttext::decimal(*v, decimals) : QStringLiteral("—");
    };
    qint64 qSum = 0;
    for (const heatreport::Row& row : s.rows) {
        const QDate d = row.day;
        const QVariantList m = meter.value(d);
        const QString where = d.toString(Qt::ISODate);
        QCOMPARE(reporttext::figure(row.v1), expect(m.isEmpty() ? std::nullopt : std::optional(m.at(1).toDouble()), 2));
        QCOMPARE(reporttext::figure(row.v2), expect(m.isEmpty() ? std::nullopt : std::optional(m.at(2).toDouble()), 2));
        QCOMPARE(reporttext::figure(row.bhp), expect(m.isEmpty() ? std::nullopt : std::optional(m.at(3).toDouble()), 0));
        QCOMPARE(reporttext::figure(row.temps.at(0)), expect(t1.contains(d) ? std::optional(t1.value(d)) : std::nullopt, 2));
        QCOMPARE(reporttext::figure(row.temps.at(1)), expect(t2.contains(d) ? std::optional(t2.value(d)) : std::nullopt, 2));
        const QVariantList heat = q.value(d);
        QVERIFY2(reporttext::figure(row.q) == expect(heat.isEmpty() ? std::nullopt : std::optional(heat.at(1).toDouble()), 3),
                 qPrintable(where));
        // A day is partial when it has records but they do not cover it. A day with no records at
        // all is missing and must not carry this mark.
        QCOMPARE(row.q.mark == heatreport::Mark::Partial, !heat.isEmpty() && heat.at(2).toInt() == 0);
        // The rows are added as scaled integers, so the total can be compared exactly, without
        // floating-point error. A missing day adds nothing.
        qSum += row.q.scaled.value_or(0);
    }
    // The test month lacks the meter on two days, the second temperature on one and heat on one;
    // one more day has heat for only part of its hours.
    QCOMPARE(s.meterMissing, 2);
    QCOMPARE(s.tempMissing, (QList<int>{0, 1}));
    QCOMPARE(s.heatMissing, 1);
    QCOMPARE(s.heatPartial, 1);
    QCOMPARE(*s.total.q.scaled, qSum);
    // ROUND stands inside SUM because the total adds up the figures as printed. Two days of 1.004
    // give 1.00 + 1.00 = 2.00, while rounding the sum of 2.008 would give 2.01.
    QCOMPARE(reporttext::figure(s.total.v1),
             reporttext::decimal(db_->scalar(QStringLiteral("SELECT SUM(ROUND(V1, 2)) FROM bkt7_sutki")).toDouble(), 2));
    QCOMPARE(reporttext::figure(s.total.bhp),
             QString::number(db_->scalar(QStringLiteral("SELECT SUM(BHP) FROM bkt7_sutki")).toInt()));
}

// Counts the journal again in SQL: types 1 to 6 are new alarms and 201 is an acknowledgement.
void ReportFilesTest::alarmFigures_agreeWithAnIndependentQuery()
{
    ReportSource source(conn_->database());
    const alarmreport::Figures f = alarmreport::compute(source.alarmInput(kMonth, kLater));
    const QString period = QStringLiteral("`datetime` >= '2024-05-01' AND `datetime` < '2024-06-01'");
    QCOMPARE(f.newAlarms,
             db_->scalar(QStringLiteral("SELECT COUNT(*) FROM alarm WHERE `type` BETWEEN 1 AND 6 AND ") + period).toInt());
    // Cuts the month into slots of 600 s from midnight on 1 May, so a record at 00:09:59 falls in
    // slot 0 and one at 00:10:00 in slot 1. Slots without alarms give no row, which changes
    // neither the peak nor the number of floods.
    const QList<QVariantList> buckets = db_->rows(
        QStringLiteral("SELECT FLOOR(TIMESTAMPDIFF(SECOND, '2024-05-01', `datetime`) / 600) s, COUNT(*) FROM alarm "
                       "WHERE `type` BETWEEN 1 AND 6 AND ") +
        period + QStringLiteral(" GROUP BY s"));
    int peak = 0, floods = 0;
    for (const QVariantList& r : buckets) {
        peak = qMax(peak, r.at(1).toInt());
        // A flood is more than ten alarms in a slot; exactly ten is not one.
        floods += r.at(1).toInt() > 10 ? 1 : 0;
    }
    QCOMPARE(f.peakSlot, peak);
    QCOMPARE(f.floodSlots, floods);
    // Makes sure that the test month holds a flood, as the comparison above would also pass with 0
    // on both sides.
    QVERIFY(floods >= 1);
    // A day has 144 slots of ten minutes, so May has 31 * 144 = 4464, empty ones included.
    QCOMPARE(f.tenMinutes, 31 * 144);

    // each Т1 rise acknowledged by the first acknowledgement after it
    QList<qint64> took;
    // An acknowledgement in the same second counts, and one may answer several rises before it.
    // The inner query has no end date, so an acknowledgement after the month would count as well.
    for (const QVariantList& r : db_->rows(
             QStringLiteral("SELECT TIMESTAMPDIFF(SECOND, r.`datetime`, (SELECT MIN(a.`datetime`) FROM alarm a WHERE "
                            "a.`type` = 201 AND a.`datetime` >= r.`datetime`)) FROM alarm r WHERE r.`type` = 2 AND r.") +
             period))
        took << r.at(0).toLongLong();
    // The percentile below is taken by position, which needs ascending order.
    std::sort(took.begin(), took.end());
    QCOMPARE(f.ack[0].acked, int(took.size()));
    QCOMPARE(f.ack[0].medianS, alarmreport::median(took));
    // Nearest rank: the 90th percentile is the value at place ceil(n * 0.9), counted from 1, hence
    // the -1. With 15 values, 13.5 goes up to place 14, which is index 13.
    QCOMPARE(f.ack[0].p90S, std::optional<qint64>(took.at(qsizetype(std::ceil(took.size() * 0.9)) - 1)));
    QCOMPARE(f.ack[0].neverAcked,
             1 + 15); // Т2 is one episode never acknowledged; each flood channel rose once, nobody acknowledged
    QCOMPARE(f.badActors.first().key.channel, QStringLiteral("Т1, °C"));
    QCOMPARE(f.badActors.first().count, int(took.size()));
}

// Looks at the finished file from outside: pdftotext gives its words and pdftoppm its pictures.
// The renderer supplies the number of pages and the place of each block to compare them with.
void ReportFilesTest::pdf_readBackAndRendered()
{
    ReportSource source(conn_->database());
    reportmaker::Context context;
    context.version = QStringLiteral("9.9");
    for (const reports::Kind kind : {reports::Kind::Heat, reports::Kind::Alarms}) {
        const reportdoc::Document doc = reportmaker::document(source, kind, kMonth, kLater, context);
        const ReportRenderer renderer(doc);
        const QString pdf = dir_.filePath(reports::kindName(kind) + QStringLiteral(".pdf"));
        QString why;
        QVERIFY2(renderer.savePdf(pdf, &why), qPrintable(why));

        // -layout keeps the text placed as on the page, and the final "-" sends it to standard
        // output, where runProgram() picks it up.
        const Run text = runProgram(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QCOMPARE(text.code, 0);
        QVERIFY(text.out.contains(reports::kindTitle(kind)));
        QVERIFY(text.out.contains(QStringLiteral("Объект: CTP5")));
        QVERIFY(text.out.contains(QStringLiteral("Период: 01.05.2024 — 31.05.2024")));
        QVERIFY(text.out.contains(QStringLiteral("панель версии 9.9")));
        // The title joined with the object's name stands once on each page, so the count must
        // equal the number of pages.
        QCOMPARE(text.out.count(reports::kindTitle(kind) + QStringLiteral(" · CTP5")), renderer.pageCount());
        // One arg() fills both places, so for three pages this looks for "Страница 3 из 3", which
        // only the last page carries.
        QVERIFY(text.out.contains(QStringLiteral("Страница %1 из %1").arg(renderer.pageCount())));
        if (kind == reports::Kind::Heat) {
            const heatreport::Statement s = heatreport::compute(source.heatInput(kMonth, ReportChannels{}, kLater));
            QVERIFY(text.out.contains(QStringLiteral("Итого")));
            // Besides the three totals, one ordinary cell is looked for: the heat of 3 May.
            for (const heatreport::Figure& f : {s.total.v1, s.total.v2, s.total.q, s.rows.at(2).q})
                QVERIFY2(text.out.contains(reporttext::figure(f)), qPrintable(reporttext::figure(f)));
        } else {
            QVERIFY(text.out.contains(QStringLiteral("Среднее в час")));
            QVERIFY(text.out.contains(QStringLiteral("Т1, °C")));
        }

        // drawn: as many pictures as pages, and the chart's area holds bars
        const Run png = runProgram(QStringLiteral("pdftoppm"),
                                   {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"), pdf,
                                    dir_.filePath(reports::kindName(kind))});
        QCOMPARE(png.code, 0);
        QStringList pictures = QDir(dir_.path()).entryList({reports::kindName(kind) + QStringLiteral("-*.png")});
        QCOMPARE(pictures.size(), renderer.pageCount());
        // pdftoppm pads page numbers with zeros to one width, so sorting by name gives page order,
        // and the picture at index page belongs to that page.
        pictures.sort();
        for (int page = 0; page < renderer.pageCount(); ++page) {
            for (const ReportRenderer::Item& item : renderer.pages().at(page).items) {
                if (doc.blocks.at(item.block).type != reportdoc::Block::Type::Chart)
                    continue;
                const QImage image(dir_.filePath(pictures.at(page)));
                QVERIFY(!image.isNull());
                // Converts the renderer's page units into picture pixels. If a page 600 units wide
                // became 300 pixels, the scale would be 0.5 and a block at x = 100 would start at
                // pixel 50.
                const double scale = image.width() / renderer.pageSize().width();
                const QRect area = QRectF(item.rect.topLeft() * scale, item.rect.size() * scale).toRect();
                int bars = 0;
                for (int y = area.top(); y < area.bottom(); ++y)
                    for (int x = area.left(); x < area.right(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        // White, grey and black have equal red and blue, so paper, text and grid
                        // lines in those colours are not counted; only clearly blue pixels are.
                        if (c.blue() > c.red() + 40 && c.blue() > 120)
                            ++bars;
                    }
                // At least a fiftieth of the area has to be blue: for 200 by 100 pixels that is
                // more than 400.
                QVERIFY2(bars > area.width() * area.height() / 50, qPrintable(QString::number(bars)));
            }
        }
    }
}

// The expected exit codes are 0 for a written file, 2 for wrong arguments, 3 for no database and 4
// for a file that cannot be written. OUT stands for a temporary folder, which the test puts in its
// place.
void ReportFilesTest::commandLine_writesOrSaysWhyNot_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("goodDatabase");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");

    const QStringList month{QStringLiteral("--from"), QStringLiteral("2024-05-01"), QStringLiteral("--to"),
                            QStringLiteral("2024-05-31")};
    QTest::newRow("heat as PDF") << (QStringList{"--report", "heat"} + month + QStringList{"--out", "OUT/heat.pdf"})
                                 << true << 0 << "записан: ";
    QTest::newRow("alarms as CSV") << (QStringList{"--report", "alarms"} + month + QStringList{"--out", "OUT/a.csv"})
                                   << true << 0 << "записан: ";
    // Both ends count, so this is the 365 days of 2023 plus two, 367 in all and one more than
    // allowed.
    QTest::newRow("a year and two days") << QStringList{"--report", "heat", "--from", "2023-01-01", "--to", "2024-01-02",
                                                        "--out", "OUT/x.pdf"}
                                         << true << 2 << "Период длиннее 366 суток";
    QTest::newRow("end before start") << QStringList{"--report", "heat", "--from", "2024-05-02", "--to", "2024-05-01",
                                                     "--out", "OUT/x.pdf"}
                                      << true << 2 << "раньше его начала";
    QTest::newRow("not a date") << (QStringList{"--report", "heat", "--from", "1.5.2024", "--to", "2024-05-01",
                                                "--out", "OUT/x.pdf"})
                                << true << 2 << "неверная дата «1.5.2024»";
    QTest::newRow("unknown kind") << (QStringList{"--report", "water"} + month + QStringList{"--out", "OUT/x.pdf"})
                                  << true << 2 << "неизвестный отчёт «water»";
    QTest::newRow("unknown file type") << (QStringList{"--report", "heat"} + month + QStringList{"--out", "OUT/x.doc"})
                                       << true << 2 << ".pdf или .csv";
    QTest::newRow("unreachable database") << (QStringList{"--report", "heat"} + month + QStringList{"--out", "OUT/x.pdf"})
                                          << false << 3 << "нет связи с локальной БД";
    // A folder that does not exist fails for root as well, whom missing write permission would not
    // stop.
    QTest::newRow("unwritable file") << (QStringList{"--report", "heat"} + month +
                                         QStringList{"--out", "/nonexistent/folder/x.pdf"})
                                     << true << 4 << "файл не записан";
}

// Runs the panel program itself with one row's arguments and checks its exit code, its message and
// what it left on disk.
void ReportFilesTest::commandLine_writesOrSaysWhyNot()
{
    QFETCH(QStringList, args);
    QFETCH(bool, goodDatabase);
    QFETCH(int, code);
    QFETCH(QString, says);
    QTemporaryDir out;
    Settings s = db_->settings();
    QString config = out.filePath(QStringLiteral("panel.conf"));
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The unreachable database is a socket path inside the new temporary folder, where nothing
    // listens. The short connection timeout keeps that row quick.
    f.write(QStringLiteral("[General]\nLocalDbSocket=%1\nLocalDbUser=%2\nLocalDbPassword=%3\nLocalDbName=%4\nConnectTimeoutS=2\n")
                .arg(goodDatabase ? s.localDbSocket : out.filePath(QStringLiteral("no.sock")), s.localDbUser,
                     s.localDbPassword, s.localDbName)
                .toUtf8());
    // Closing writes out the buffered text before the child program reads it.
    f.close();
    // The match is case-sensitive, so "OUT" in the file path is replaced while the option "--out"
    // stays as it is.
    for (QString& a : args)
        a.replace(QStringLiteral("OUT"), out.path());
    const Run r = runProgram(buildPath(QStringLiteral("substation-panel")), QStringList{"--config", config} + args);
    QCOMPARE(r.code, code);
    // Success is reported on standard output and a refusal on standard error; a message on the
    // wrong stream fails the check.
    QVERIFY2((code == 0 ? r.out : r.err).contains(says), qPrintable(r.out + r.err));
    if (code == 0) {
        // Each row of the data puts the output path last, and a new row has to do the same.
        const QString file = args.last();
        QVERIFY(QFileInfo(file).size() > 100);
        if (file.endsWith(QStringLiteral(".csv")))
            QVERIFY(QFile(file).open(QIODevice::ReadOnly));
    } else {
        // A refused run must not leave a file behind, not even an unfinished one.
        QVERIFY(QDir(out.path()).entryList({QStringLiteral("*.pdf"), QStringLiteral("*.csv")}).isEmpty());
    }
}

QTEST_MAIN(ReportFilesTest)
#include "tst_report_files.moc"
