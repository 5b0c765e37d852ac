#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "form_fixture.h"
#include "trends/archive_store.h"
#include "trends/graph_screen.h"
#include "trends/trends.h"

namespace {

const QDateTime kNoon(QDate(2025, 1, 15), QTime(12, 0, 0, 300));

QString sqlTime(const QDateTime& t)
{
    return t.toString(QStringLiteral("''yyyy-MM-dd hh:mm:ss''"));
}

// A panel on its own database, started, with its archive timer off and its clock in the test's hand.
struct Panel {
    FormFixture f;
    QDateTime clock = kNoon;
    TForm1* form = nullptr;

    explicit Panel(int archiveDays = 400, const QString& exportDir = {})
    {
        f.settings.archiveDays = archiveDays;
        if (!exportDir.isEmpty())
            f.settings.exportDir = exportDir;
        f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
        form = &f.make();
        form->panelClock = [this] { return clock; };
        form->FormCreate();
        form->trends->writer().stop();
        form->tUpdMnemo->stop();
    }
    ArchiveWriter& writer() { return form->trends->writer(); }
    ArchiveStore& store() { return form->trends->store(); }
    void channel(int id, int archived, const QString& formula, const QString& value, const QString& stamp)
    {
        f.db.exec(QStringLiteral("INSERT INTO main (slot, number, id, localarhiv, chart, name, formula, value, "
                                 "`datetime`, `min`, `max`) VALUES (1, %1, %1, %2, 1, 'K%1, °C', %3, %4, %5, 10, 90)")
                      .arg(id)
                      .arg(archived)
                      .arg(formula, value, stamp));
    }
    QList<QVariantList> archived()
    {
        return f.db.rows("SELECT id, DATE_FORMAT(dt, '%H:%i:%s'), value FROM localarchive ORDER BY dt, id");
    }
    // Summaries and deletes until there is nothing left, as the pauses between events would run them.
    int settle()
    {
        int steps = 0;
        while (writer().maintenanceStep())
            ++steps;
        return steps;
    }
    // Minute rows straight into the archive: `minutes` from `from`, the value the minute's index modulo 100,
    // none in [gapFrom, gapTo), 1000 at `spikeAt`.
    void fill(int id, const QDateTime& from, int minutes, int gapFrom = -1, int gapTo = -1, int spikeAt = -1)
    {
        f.db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) SELECT %1, %2 + INTERVAL seq MINUTE, "
                                 "IF(seq = %6, 1000, seq MOD 100) FROM seq_0_to_%3 WHERE seq < %4 OR seq >= %5")
                      .arg(id)
                      .arg(sqlTime(from))
                      .arg(minutes - 1)
                      .arg(gapFrom < 0 ? minutes : gapFrom)
                      .arg(gapTo < 0 ? minutes : gapTo)
                      .arg(spikeAt));
    }
};

double extreme(const trend::Samples& s, bool high)
{
    double v = high ? -qInf() : qInf();
    for (const trend::Sample& x : s)
        v = high ? qMax(v, x.hi) : qMin(v, x.lo);
    return v;
}

} // namespace

class ArchiveTest : public QObject {
    Q_OBJECT
private slots:
    void minute_storesFreshEvaluatedValuesOnly();
    void minute_staleChannelLeavesARealGap();
    void minute_failedWriteIsLoggedOnceAndTheNextMinuteWrites();
    void retention_deletesInSmallBatchesUpToTheLimit();
    void maintenance_runsOnItsOwnThreadWhileTheWindowTurns();
    void summaries_keepSpikesGapsAndTheLatestMinutes();
    void export_writesShownRangeOneColumnPerChannel();
};

void ArchiveTest::minute_storesFreshEvaluatedValuesOnly()
{
    Panel p;
    const QDateTime now = p.clock;
    p.channel(11, 1, "'x*2'", "10", sqlTime(now.addSecs(-5)));         // archived: 20
    p.channel(12, 1, "'x'", "5", sqlTime(now.addSecs(-101)));          // stale
    p.channel(13, 0, "'x'", "5", sqlTime(now));                        // not archived
    p.channel(14, 1, "'x'", "NULL", sqlTime(now));                     // no value
    p.channel(15, 1, "'''abc'''", "5", sqlTime(now));                  // text result
    p.channel(16, 1, "'x*nosuch'", "5", sqlTime(now));                 // the evaluator rejects it
    p.channel(17, 1, "'x-0.25'", "-3", sqlTime(now.addSecs(-100)));   // 100 s is still fresh
    QSignalSpy written(&p.writer(), &ArchiveWriter::minuteArchived);

    p.writer().tick();
    p.writer().tick(); // a second tick within the minute writes nothing more
    QCOMPARE(p.archived(), (QList<QVariantList>{{11, "12:00:00", 20.0}, {17, "12:00:00", -3.25}}));
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0][1].value<QList<archive::Row>>().size(), 2);
}

void ArchiveTest::minute_staleChannelLeavesARealGap()
{
    Panel p;
    p.channel(21, 1, "'x'", "1", sqlTime(p.clock.addSecs(-30)));
    p.channel(22, 1, "'x'", "2", sqlTime(p.clock.addSecs(-30)));
    p.writer().tick();
    // channel 22 is refreshed every minute, 21 stops: at 12:02 its value is 150 s old
    for (int m = 1; m <= 3; ++m) {
        p.clock = kNoon.addSecs(60 * m);
        p.f.db.exec(QStringLiteral("UPDATE main SET value = %1, `datetime` = %2 WHERE id = 22")
                        .arg(2 + m)
                        .arg(sqlTime(p.clock.addSecs(-1))));
        p.writer().tick();
    }
    QCOMPARE(p.archived(), (QList<QVariantList>{{21, "12:00:00", 1.0},
                                                 {22, "12:00:00", 2.0},
                                                 {21, "12:01:00", 1.0},
                                                 {22, "12:01:00", 3.0},
                                                 {22, "12:02:00", 4.0},
                                                 {22, "12:03:00", 5.0}}));
}

void ArchiveTest::minute_failedWriteIsLoggedOnceAndTheNextMinuteWrites()
{
    Panel p;
    p.channel(31, 1, "'x'", "7", sqlTime(p.clock));
    p.f.db.exec("RENAME TABLE localarchive TO localarchive_away");
    p.writer().tick();
    p.clock = kNoon.addSecs(60);
    p.f.db.exec(QStringLiteral("UPDATE main SET `datetime` = %1").arg(sqlTime(p.clock)));
    p.writer().tick();
    int lines = 0;
    for (const QString& l : p.form->logLines())
        lines += l.contains(QStringLiteral("Архив: запись минуты не удалась")) ? 1 : 0;
    QCOMPARE(lines, 1);
    p.f.db.exec("RENAME TABLE localarchive_away TO localarchive");
    p.clock = kNoon.addSecs(120);
    p.f.db.exec(QStringLiteral("UPDATE main SET `datetime` = %1").arg(sqlTime(p.clock)));
    p.writer().tick();
    QCOMPARE(p.archived(), (QList<QVariantList>{{31, "12:02:00", 7.0}}));
}

void ArchiveTest::retention_deletesInSmallBatchesUpToTheLimit()
{
    Panel p(2);
    // three days of one channel ending now, summaries and all; the panel keeps two days
    p.fill(41, kNoon.addDays(-3).addSecs(-kNoon.time().second()), 3 * 1440);
    p.channel(41, 1, "'x'", "1", sqlTime(p.clock));
    p.writer().setRetentionBatch(100);
    p.writer().tick();
    p.settle();
    // the day of minutes past the limit went in several statements, none taking it all
    QVERIFY2(p.writer().deleteStatements() >= 4, qPrintable(QString::number(p.writer().deleteStatements())));
    QVERIFY2(p.writer().mostRowsInOneDelete() < 1440, qPrintable(QString::number(p.writer().mostRowsInOneDelete())));
    const QString cutoff = sqlTime(QDateTime(kNoon.date(), QTime(12, 0)).addDays(-2));
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM localarchive WHERE dt < " + cutoff).toInt(), 0);
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM localarchive_minmax WHERE dt < " + cutoff).toInt(), 0);
    // everything from the cutoff on stays: two days of minutes and this minute's row
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM localarchive").toInt(), 2 * 1440 + 1);
    QVERIFY(p.f.db.scalar("SELECT COUNT(*) FROM localarchive_minmax WHERE level = 3").toInt() >= 16);
    // a later pass finds nothing more to do
    QCOMPARE(p.settle(), 0);
}

void ArchiveTest::maintenance_runsOnItsOwnThreadWhileTheWindowTurns()
{
    Panel p(2);
    // two channels of three days, nothing summarised yet; the timer-driven steps must do it all
    for (int id : {61, 62}) {
        p.fill(id, kNoon.addDays(-3).addSecs(-kNoon.time().second()), 3 * 1440);
        p.channel(id, 1, "'x'", "1", sqlTime(p.clock));
    }
    p.writer().setStepPauseMs(0);
    p.writer().setRetentionBatch(500);
    p.writer().tick();
    QVERIFY(p.writer().maintaining());
    QTRY_VERIFY_WITH_TIMEOUT(!p.writer().maintaining(), 60000);
    // every statement ran on the maintenance thread and the window never waited for one
    QVERIFY(p.writer().threadSteps() > 0);
    QCOMPARE(p.writer().windowSteps(), 0);
    QCOMPARE(p.writer().windowWaitMs(), 0);
    const QString cutoff = sqlTime(QDateTime(kNoon.date(), QTime(12, 0)).addDays(-2));
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM localarchive WHERE dt < " + cutoff).toInt(), 0);
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM localarchive_minmax WHERE dt < " + cutoff).toInt(), 0);
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM localarchive").toInt(), 2 * (2 * 1440 + 1));
    // the window's store knows where the summaries stand without reading them again
    for (int level = 1; level < archive::kLevels; ++level) {
        const QString last = p.f.db.scalar(QStringLiteral("SELECT DATE_FORMAT(MAX(dt), '%Y-%m-%d %H:%i:%s') "
                                                          "FROM localarchive_minmax WHERE level = %1").arg(level)).toString();
        QVERIFY(p.store().summarizedTo(level).has_value());
        QCOMPARE(archive::sqlDateTime(*p.store().summarizedTo(level) - archive::levelPeriod(level)), last);
    }
    QCOMPARE(p.settle(), 0); // nothing left for the window's own steps
}

void ArchiveTest::summaries_keepSpikesGapsAndTheLatestMinutes()
{
    Panel p;
    const QDateTime start = QDateTime(kNoon.date().addDays(-2), QTime(0, 0));
    const int minutes = 2 * 1440 + 12 * 60; // up to 12:00 today
    // a spike of one minute, and a channel silent for four hours
    p.fill(51, start, minutes, 1000, 1240, 2222);
    p.channel(51, 1, "'x'", "1", sqlTime(p.clock));
    p.writer().tick();
    p.settle();
    for (int level = 1; level < archive::kLevels; ++level)
        QVERIFY(p.store().summarizedTo(level).has_value());

    const trend::Span all{archive::wallSeconds(start), archive::wallSeconds(kNoon) + 60};
    const trend::Samples raw = p.store().fetch({51}, all, 0).value(51);
    QCOMPARE(raw.size(), minutes - 240 + 1);
    for (int level = 1; level < archive::kLevels; ++level) {
        const trend::Samples s = p.store().fetch({51}, all, level).value(51);
        QVERIFY(s.size() < raw.size() / 4);
        QCOMPARE(extreme(s, true), 1000.0);  // the spike survives every level
        QCOMPARE(extreme(s, false), 0.0);
        QCOMPARE(s.last().last, archive::wallSeconds(QDateTime(kNoon.date(), QTime(12, 0)))); // this minute's row
        // drawn at a column per period, the gap still breaks the line exactly where the raw rows do
        const int width = int(all.length() / archive::levelPeriod(level));
        const auto cols = trend::decimate(s, all.from, all.to, width, archive::kGapSeconds);
        int breaks = 0;
        for (const auto& c : cols)
            breaks += c.joinsPrevious ? 0 : 1;
        QCOMPARE(breaks, 2);
    }
}

void ArchiveTest::export_writesShownRangeOneColumnPerChannel()
{
    QTemporaryDir dir;
    Panel p(400, dir.path());
    p.fill(61, kNoon.addSecs(-3600), 60, 10, 13);
    p.fill(62, kNoon.addSecs(-1800), 30);
    p.channel(61, 1, "'x'", "1", sqlTime(p.clock));
    p.channel(62, 1, "'x/4'", "1", sqlTime(p.clock));
    GraphScreen* screen = p.form->trends->screen();
    screen->refresh();
    screen->toggleChannel(61);
    screen->toggleChannel(62);
    screen->setPreset(0); // the last hour
    QSignalSpy done(screen, &GraphScreen::exportFinished);
    screen->exportCsv();
    QVERIFY(done.wait(10000));
    QCOMPARE(done[0][0].toBool(), true);
    QVERIFY(screen->lastExportPath().startsWith(dir.path()));
    QFile f(screen->lastExportPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    QVERIFY(all.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = all.mid(3).split('\n');
    QCOMPARE(lines[0], QByteArray("Время;K61, °C;K62, °C\r"));
    // 11:00:00 .. 11:59:00 for 61 without 11:10..11:12; 11:30.. for 62; one line per minute with any value
    QCOMPARE(lines[1], QByteArray("15.01.2025 11:00:00;0;\r"));
    QVERIFY(!all.contains("15.01.2025 11:11:00"));
    QVERIFY(all.contains("15.01.2025 11:30:00;30;0\r"));
    QVERIFY(all.contains("15.01.2025 11:59:00;59;29\r"));
    QCOMPARE(lines.size() - 2, 60 - 3);
}

QTEST_MAIN(ArchiveTest)
#include "tst_archive.moc"
