#include <QCoreApplication>

#include "app/form1.h"
#include "common/flag_hold.h"
#include "devices/bkt7_codec.h"
#include "devices/bkt7_line.h"
#include "devices/serial_port.h"
#include "fleet/fleet.h"

namespace {
constexpr qint64 kFailedDayRetryS = 6 * 3600;

QString sqlMoment(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

void TForm1::btnBktSutkiValidClick()
{
    if (!Bkt7Enabled)
        return;
    // A poll is talking to the meter: it runs the check as soon as it is done.
    if (bkt7Busy) {
        bkt7ArchiveDeferred = true;
        return;
    }
    FlagHold hold(bkt7Busy);
    bkt7ArchiveRun();
}

void TForm1::bkt7ArchiveRun()
{
    if (!Bkt7Enabled)
        return;
    try {
        if (!SSBKT->Active()) {
            btnActiveBKTClick();
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        double ignored[5] = {};
        Read_BKT7_current_all(SSBKT, ignored);

        QDateTime archiveStart;
        QDateTime meterTime;
        if (!Read_BKT7_dt_start(SSBKT, archiveStart) || !Read_BKT7_dt_current(SSBKT, meterTime))
            return;

        const QList<QDate> days = bkt7::archiveDays(Bkt7StartDate, meterTime);
        // Days older than the meter's archive are never asked for: it cannot supply them.
        const QDate oldestHeld = archiveStart.isValid() && archiveStart <= meterTime ? archiveStart.date() : QDate();
        const QDateTime now = clockNow(panelClock);
        int reads = 0;
        for (auto it = days.crbegin(); it != days.crend(); ++it) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (oldestHeld.isValid() && *it < oldestHeld)
                break;
            const QDateTime from(*it, QTime(0, 0, 0));
            const QDateTime to(*it, QTime(23, 59, 59));
            if (popalli_bkt7_dt_sutki(from, to)) {
                bkt7FailedDays.remove(*it);
                continue;
            }
            // A day the meter did not supply waits a while, so a block of them cannot use up every run's reads
            // and keep older days from ever being read.
            const auto failed = bkt7FailedDays.constFind(*it);
            if (failed != bkt7FailedDays.constEnd() && *failed > now)
                continue;
            // Each missing day costs a full request sequence (about a second) while the poll waits;
            // a long gap is filled newest first over several hourly runs.
            if (reads >= bkt7ArchiveReadsPerRun)
                break;
            ++reads;
            double V1 = 0, V2 = 0, BHP = 0, BOC = 0;
            if (Read_BKT7_sutki(SSBKT, to, V1, V2, BHP, BOC)) {
                bkt7_sutki_add_one(to, V1, V2, BHP, BOC);
                bkt7FailedDays.remove(*it);
            } else {
                bkt7FailedDays.insert(*it, now.addSecs(kFailedDayRetryS));
            }
        }
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка подключения к BKT"), true, true);
    }
}

bool TForm1::popalli_bkt7_dt_sutki(const QDateTime& from, const QDateTime& to)
{
    DbQuery q(*ZConNiz);
    // Both moments are formatted here from date-times, never taken from outside.
    q.open(QStringLiteral("Select * From bkt7_sutki Where bkt7_sutki.dt>='") + sqlMoment(from) + QStringLiteral("'\n")
           + QStringLiteral("And bkt7_sutki.dt<='") + sqlMoment(to) + QStringLiteral("'"));
    return q.recordCount() > 0;
}

bool TForm1::Read_BKT7_sutki(SerialPort* port, const QDateTime& day, double& V1, double& V2, double& BHP, double& BOC)
{
    const QString dateBody = bkt7::archiveDateBody(day.date());
    if (dateBody.isEmpty())
        return false;
    const QList<bkt7line::Step> steps = {
        {bkt7::kOpening, 100, bkt7::kWrite}, {bkt7::kTypeDaily, 100, bkt7::kWrite},
        {bkt7::kPrepare, 500, bkt7::kRead},  {bkt7::kItemsDaily, 100, bkt7::kWrite},
        {dateBody, 100, bkt7::kWrite},       {bkt7::kData, 100, bkt7::kRead},
    };
    if (!bkt7line::runSteps(*this, port, steps))
        return false;
    const auto data = bkt7::replyData(bkt7Reply);
    const auto v = data ? bkt7::decodeDaily(*data) : std::nullopt;
    if (!v)
        return false;
    V1 = (*v)[0];
    V2 = (*v)[1];
    BHP = (*v)[2];
    BOC = (*v)[3];
    return true;
}

bool TForm1::bkt7_sutki_add_one(const QDateTime& dt, double V1, double V2, double BHP, double BOC)
{
    try {
        ZTbkt7_sutki->open();
        ZTbkt7_sutki->appendRow({{QStringLiteral("dt"), dt},
                                 {QStringLiteral("V1"), V1},
                                 {QStringLiteral("V2"), V2},
                                 {QStringLiteral("BHP"), BHP},
                                 {QStringLiteral("BOC"), BOC},
                                 {QStringLiteral("sended"), 0}});
        ZTbkt7_sutki->close();
        if (fleet)
            fleet->heatMeterDay(dt, V1, V2, BHP, BOC);
        return true;
    } catch (const std::exception&) {
        ZTbkt7_sutki->close();
        return false;
    }
}
