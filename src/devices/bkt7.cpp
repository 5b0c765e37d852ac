/*
 * Polls a heat meter on a timer and stores its readings in numbered rows through add_to_main. Each
 * reader gives runSteps a list of requests; a step sends a frame, waits and takes the reply into
 * bkt7Reply, and the reader decodes the one left there by the last step. Events are handled
 * meanwhile, so other slots can run in mid-sequence, and bkt7Busy must stay set while the line is
 * in use.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QTimer>

#include <stdexcept>

#include "app/form1.h"
#include "common/flag_hold.h"
#include "devices/bkt7_codec.h"
#include "devices/bkt7_line.h"
#include "devices/serial_port.h"
#include "health/health_monitor.h"

namespace {

const QList<bkt7line::Step> kCurrentSteps = {
    {bkt7::kOpening, 100, bkt7::kWrite},      {bkt7::kTypeCurrent, 100, bkt7::kWrite},
    {bkt7::kPrepare, 500, bkt7::kRead},       {bkt7::kItemsCurrent, 100, bkt7::kWrite},
    {bkt7::kData, 100, bkt7::kRead},
};

const QList<bkt7line::Step> kTotalsSteps = {
    {bkt7::kOpening, 100, bkt7::kWrite},      {bkt7::kTypeTotals, 100, bkt7::kWrite},
    {bkt7::kPrepare, 500, bkt7::kRead},       {bkt7::kItemsTotals, 100, bkt7::kWrite},
    {bkt7::kData, 100, bkt7::kRead},
};

// One reply carries both the meter's time and the start of its archive, so both clock readers use
// this list.
const QList<bkt7line::Step> kClockSteps = {{bkt7::kClock, 100, bkt7::kRead}};

void handleEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

bool bkt7line::runSteps(TForm1& form, SerialPort* port, const QList<Step>& steps)
{
    for (const Step& s : steps) {
        form.Send_BKT7(port, s.body);
        form.MySleep(s.waitMs);
        if (!form.Read_BKT7_new(port, s.functionCode))
            return false;
    }
    return true;
}

void TForm1::Send_BKT7(SerialPort* port, const QString& body)
{
    const QByteArray frame = bkt7::requestFrame(body);
    if (frame.isEmpty())
        throw std::invalid_argument("malformed heat meter request: " + body.toStdString());
    // Events run before the purge, so bytes that arrive meanwhile are dropped too and cannot be
    // taken for the reply.
    for (int i = 0; i < 499; ++i)
        handleEvents();
    // Whatever came before the request cannot be its reply: line noise or the rest of a late one.
    port->Purge();
    for (char c : frame)
        port->SendByte(quint8(c));
}

bool TForm1::Read_BKT7_new(SerialPort* port, int functionCode)
{
    bkt7::ReplyReceiver rx(functionCode);
    // A silent line ends this loop as well: an attempt counts whether or not a byte came. A wrong
    // function code stops it at once.
    while (rx.wantsMore()) {
        handleEvents();
        rx.attempt(port->RecvByte(5));
    }
    // Stored even when the reply is bad, so bkt7Reply may be used only after a true result.
    bkt7Reply = rx.frame();
    return rx.good();
}

bool TForm1::Read_BKT7_current(SerialPort* port, double& v0, double& v1, double& v2)
{
    if (!bkt7line::runSteps(*this, port, kCurrentSteps))
        return false;
    const auto data = bkt7::replyData(bkt7Reply);
    const auto v = data ? bkt7::decodeCurrent(*data) : std::nullopt;
    if (!v)
        return false;
    // The outputs are written only once the whole reply has decoded; on failure the caller's
    // values stand.
    v0 = (*v)[0];
    v1 = (*v)[1];
    v2 = (*v)[2];
    return true;
}

bool TForm1::Read_BKT7_current_all(SerialPort* port, double (&values)[5])
{
    if (!bkt7line::runSteps(*this, port, kTotalsSteps))
        return false;
    const auto data = bkt7::replyData(bkt7Reply);
    const auto v = data ? bkt7::decodeTotals(*data) : std::nullopt;
    if (!v)
        return false;
    for (int k = 0; k < 5; ++k)
        values[k] = (*v)[k];
    return true;
}

bool TForm1::Read_BKT7_dt_current(SerialPort* port, QDateTime& dt)
{
    if (!bkt7line::runSteps(*this, port, kClockSteps))
        return false;
    const auto data = bkt7::replyData(bkt7Reply);
    const auto t = data ? bkt7::decodeClockCurrent(*data) : std::nullopt;
    if (!t)
        return false;
    dt = *t;
    return true;
}

bool TForm1::Read_BKT7_dt_start(SerialPort* port, QDateTime& dt)
{
    if (!bkt7line::runSteps(*this, port, kClockSteps))
        return false;
    const auto data = bkt7::replyData(bkt7Reply);
    const auto t = data ? bkt7::decodeClockStart(*data) : std::nullopt;
    if (!t)
        return false;
    dt = *t;
    return true;
}

void TForm1::bkt7_currentTimer()
{
    // The poll handles events, so a running timer could fire again inside it. It is started again
    // at the end, but not after the return for a closed port.
    bkt7_current->stop();
    if (Bkt7Enabled) {
        if (!SSBKT->Active()) {
            if (health)
                health->lineLost(HealthMonitor::HeatMeter, QStringLiteral("порт закрыт"));
            CheckBox5->setChecked(false);
            return;
        }
        // While the archive check from its button holds the line this tick is skipped; the next one polls.
        if (!bkt7Busy) {
            // Held through the archive run as well: a click on its button meanwhile only sets
            // bkt7ArchiveDeferred.
            FlagHold hold(bkt7Busy);
            try {
                auto store = [this](int id, double value) {
                    handleEvents();
                    add_to_main(id, value);
                    handleEvents();
                };
                double c0 = 0, c1 = 0, c2 = 0;
                if (Read_BKT7_current(SSBKT, c0, c1, c2)) {
                    if (health)
                        health->lineGood(HealthMonitor::HeatMeter);
                    store(7691, c0);
                    store(7692, c1);
                } else if (health) {
                    // The port may have closed while events were handled, so it is asked again to
                    // name the cause.
                    health->lineLost(HealthMonitor::HeatMeter, SSBKT->Active() ? QStringLiteral("нет ответа")
                                                                               : QStringLiteral("порт закрыт"));
                }
                double all[5] = {};
                if (Read_BKT7_current_all(SSBKT, all)) {
                    store(7693, all[0]);
                    store(7694, all[1]);
                    store(7695, all[3]);
                    store(7696, all[4]);
                }
                QDateTime meterNow;
                if (Read_BKT7_dt_current(SSBKT, meterNow))
                    store(7697, bkt7::toDateNumber(meterNow));

                const QDateTime now = QDateTime::currentDateTime();
                // Whole minutes are compared: 3659 s gives 60 and is not due, 3660 s gives 61 and
                // is. With qAbs a clock set back that far is due too, instead of holding the check
                // off until the old time returns.
                const bool due = Bkt7LastArchiveCheck.isNull() || qAbs(Bkt7LastArchiveCheck.secsTo(now)) / 60 > 60;
                if (due || bkt7ArchiveDeferred) {
                    if (due)
                        Bkt7LastArchiveCheck = now;
                    // Cleared before the run, so a click during it is kept for the next poll. A
                    // run that was only deferred leaves the hourly stamp as it was.
                    bkt7ArchiveDeferred = false;
                    bkt7ArchiveRun();
                }
            } catch (const std::exception&) {
                // the rows keep their previous values; the next tick tries again
            }
        }
    }
    // The timer follows its box even when the box was cleared during the poll.
    if (CheckBox5->isChecked())
        bkt7_current->start();
}

void TForm1::SSBKTRxData() {}
