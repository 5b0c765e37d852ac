/*
 * Runs the whole panel with four simulated serial devices and checks that it survives a vanished
 * device and a flood of garbage. Each device sits on a pty served by its own thread and is wrapped
 * so that junk can be mixed into its output. The panel reaches it through a symbolic link, which
 * lets a replacement device appear under the same path. Tests set row times back to a fixed old
 * date and take any other time as proof of a new store. The event loop must keep running during
 * the waits, since the panel under test lives on the test's own thread.
 */
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>
#include <unistd.h>

#include "app/log_view.h"
#include "devices/bkt7_codec.h"
#include "devices/rack_codec.h"
#include "devices/serial_port.h"
#include "fieldsim/energy_meter.h"
#include "fieldsim/heat_meter.h"
#include "fieldsim/rack.h"
#include "fieldsim/watchdog.h"
#include "form_fixture.h"
#include "threaded_host.h"

using fieldsim::EnergyMeter;
using fieldsim::HeatMeter;
using fieldsim::RackDevice;
using fieldsim::SimDevice;
using fieldsim::WatchdogDevice;

namespace {

enum class Dev { Rack, Heat, Energy, Watchdog };

// The mark for "not stored since". It has to equal the literal written by the rig and by forget(),
// or allStored() would be true at once.
const QDateTime kOld(QDate(2020, 1, 1), QTime(0, 0));
// Ids of the rows in main that the meters are expected to refresh; the rig creates them and the
// tests wait for them.
const QList<int> kHeatRows = {7691, 7692, 7693, 7694, 7695, 7696, 7697};
const QList<int> kEnergyRows = {8845, 8846, 8847, 8848, 8849, 8850, 8851, 8852, 8853};
constexpr double kRackValue = 50.0; // the simulated rack sends this on every channel

// A real device whose line can be drowned in garbage: while noisy, junk goes out on every tick and,
// for the polled meters, after some of the panel's requests, mixed with whatever the device says itself.
class NoisyLine : public SimDevice {
public:
    // Takes over the real device and its output: what the device sends goes out through this
    // wrapper's reply, in one stream with the junk. The seed fixes the sequence of random draws.
    NoisyLine(Dev dev, std::unique_ptr<SimDevice> real, quint32 seed) : dev_(dev), real_(std::move(real)), rng_(seed)
    {
        real_->send = [this](const QByteArray& bytes, int delayMs) { reply(bytes, delayMs); };
    }
    const char* kind() const override { return real_->kind(); }
    void onBytes(const QByteArray& in) override
    {
        real_->onBytes(in);
        // About one request in three is followed by junk, placed after the device has had its
        // chance to answer. The rack and the watchdog get theirs from the tick alone.
        if (noisy && (dev_ == Dev::Heat || dev_ == Dev::Energy) && rng_() % 3 == 0)
            junk();
    }
    void tick(qint64 nowMs) override
    {
        real_->tick(nowMs);
        if (noisy)
            junk();
    }
    template <class T>
    T& real() const
    {
        // Unchecked cast: T must be the type of device this line was built with.
        return static_cast<T&>(*real_);
    }

    // Both fields belong to the device's thread; the test reaches them through the host's call().
    bool noisy = false;
    qint64 junkBytes = 0;

private:
    // Gives 0 to n - 1; n must be above 0.
    int below(int n) { return int(rng_() % quint32(n)); }
    QByteArray randomBytes(int n)
    {
        QByteArray b(n, '\0');
        for (char& c : b)
            c = char(rng_());
        return b;
    }
    void junk()
    {
        const QByteArray j = garbage();
        junkBytes += j.size();
        reply(j);
    }
    // Picks 0 and 1 are common to all devices, and 2 to 6 choose a fault fitted to the protocol.
    // Where a switch names fewer cases, its default takes the rest, so the energy meter gets 17
    // random bytes for both 5 and 6.
    QByteArray garbage()
    {
        const int pick = below(7);
        if (pick == 0)
            return randomBytes(1 + below(200));
        if (pick == 1) // endless data: a long run without the line's terminator or frame start
            return QByteArray(4096, dev_ == Dev::Rack ? '7' : dev_ == Dev::Heat ? '\xFF' : dev_ == Dev::Energy ? '\x14' : 'A');
        switch (dev_) {
        case Dev::Rack: {
            const QByteArray payload("+01.00+02.00");
            switch (pick) {
            // Cuts the 12-character payload to between 0 and 11 characters and leaves out the
            // closer, so the frame is incomplete in every draw.
            case 2: return "<1<" + payload.left(below(12)); // half frame, never closed
            // 11 characters in a closed frame for a slot of 2 × 6, which the length check has to
            // refuse.
            case 3: return "<1<" + payload.left(11) + ">1>}";  // one character short
            case 4: return "<1<+0x.00+02.00>1>}";              // not a number
            case 5: return "$\r\n";
            default: return "}\r\n";
            }
        }
        case Dev::Heat: {
            QByteArray data = randomBytes(12);
            switch (pick) {
            case 2: {
                QByteArray f = HeatMeter::frame(bkt7::kRead, data);
                // XOR with a value other than zero changes the byte whatever it was, so the
                // checksum cannot match by chance.
                f[f.size() - 1] = char(f.at(f.size() - 1) ^ 0x5A); // wrong CRC
                return f;
            }
            // Keeps the first 3 to 14 bytes, so the cut falls at a different place from draw to
            // draw.
            case 3: return HeatMeter::frame(bkt7::kWrite, data).left(3 + below(12)); // half frame
            case 4: return HeatMeter::exceptionFrame(below(2) ? bkt7::kRead : bkt7::kWrite);
            case 5: return QByteArray(40, '\x01'); // starts without a function code
            default: return "\xFF\xFF" + randomBytes(8);
            }
        }
        case Dev::Energy: {
            const EnergyMeter::Values v{1.0f, 2, 3.0f};
            // Replies for a group the panel never asks for, whole, cut or with a wrong first byte.
            QByteArray r = EnergyMeter::replyFor(7361, v);
            switch (pick) {
            case 2: return r;
            case 3: return r.left(1 + below(16));
            case 4: r[0] = char(0x15); return r;
            default: return randomBytes(17);
            }
        }
        case Dev::Watchdog:
            // Odd picks send a fragment without a line end. Even ones send 1 to 60 random bytes
            // with carriage returns replaced, so the junk itself never finishes a line.
            return pick % 2 ? QByteArray("!01") : randomBytes(1 + below(60)).replace('\r', ' ');
        }
        return {};
    }

    Dev dev_;
    std::unique_ptr<SimDevice> real_;
    std::mt19937 rng_;
};

// One serial line: a device on a pty of its own thread, reached through the link its `modem` row names,
// so a device that comes back on another pty is found at the same path.
struct Line {
    Dev dev;
    QString link;
    std::unique_ptr<ThreadedHost> host;

    // Builds a fresh device, so its counters and values start anew. Also used for replugging,
    // where the new host takes the place of any old one and the link is moved to the new pty.
    void plug(quint32 seed)
    {
        std::unique_ptr<SimDevice> real;
        switch (dev) {
        case Dev::Rack: {
            RackDevice::Options o;
            o.layout = {{1, 2, 6}};
            o.periodMs = 300;
            // No amplitude around a fixed base makes the rack send the same number in each
            // message, so a stored value can be compared exactly whenever it arrived.
            o.amplitude = 0;
            o.base = kRackValue;
            real = std::make_unique<RackDevice>(o);
            break;
        }
        case Dev::Heat: real = std::make_unique<HeatMeter>(); break;
        case Dev::Energy: real = std::make_unique<EnergyMeter>(); break;
        case Dev::Watchdog: real = std::make_unique<WatchdogDevice>(); break;
        }
        host = std::make_unique<ThreadedHost>(std::make_unique<NoisyLine>(dev, std::move(real), seed));
        const QString fresh = link + QStringLiteral(".new");
        // QFile::link does not overwrite, so a leftover from an earlier plug has to be removed
        // first.
        QFile::remove(fresh);
        QVERIFY(QFile::link(host->path(), fresh));
        // rename() swaps the link in one step, so the path never goes missing for a moment.
        // QFile::rename would refuse because the target exists.
        QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0);
    }
    // Destroying the host closes its end of the pty, which to the panel looks like a pulled cable.
    void unplug() { host.reset(); }
    NoisyLine& line() const { return host->device<NoisyLine>(); }
    void setNoisy(bool on)
    {
        // The change is made on the device's thread, so it cannot race with a tick or a request in
        // progress.
        host->call([&] { line().noisy = on; });
    }
    qint64 junkBytes() const
    {
        return host->call([&] { return line().junkBytes; });
    }
    // True once the host has no output waiting; used to let leftover junk leave before clean data
    // is judged.
    bool drained() const
    {
        return host->call([&] { return !host->host().sendPending(); });
    }
};

// Reads the process's resident memory from the Linux proc file system. "VmRSS:   51200 kB" gives
// 51200; -1 means that the file or the entry was not there.
qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Longest time the event loop went without running a 10 ms probe timer.
class StallProbe {
public:
    StallProbe()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // restart() returns the time since the last tick and begins the next span. An idle
            // loop shows about 10 ms, and a handler that blocks for 2 s shows about 2000. A gap
            // counts only once the timer fires again.
            maxMs_ = qMax(maxMs_, since_.restart());
        });
        since_.start();
        timer_.start();
    }
    qint64 maxMs() const { return maxMs_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 maxMs_ = 0;
};

// The panel with all four lines open, its devices on ptys, the device timers running fast.
struct Rig {
    // Declaration order sets teardown: the lines are destroyed first, then the directory with
    // their links, and the fixture with the form last.
    FormFixture f;
    QTemporaryDir dir;
    Line rack{Dev::Rack, {}, {}};
    Line heat{Dev::Heat, {}, {}};
    Line energy{Dev::Energy, {}, {}};
    Line wdt{Dev::Watchdog, {}, {}};
    TForm1* form = nullptr;

    // Tables, links and modem rows are all in place before the form starts, so that it can open
    // its four ports from them.
    Rig()
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id, bkt7_enable, bkt7_dt_start) VALUES ('CTP', 1, 1, '2024-12-31 00:00:00')"));
        f.db.exec(QStringLiteral("INSERT INTO device_type (device, count, dlina) VALUES ('AI2', 2, 6)"));
        f.db.exec(QStringLiteral("INSERT INTO corzina (num, dev) VALUES (1, 'AI2')"));
        f.db.exec(QStringLiteral("INSERT INTO main (id, slot, number, value, datetime) VALUES (9001, 1, 1, 7, '2020-01-01 00:00:00'),"
                                 " (9002, 1, 2, 7, '2020-01-01 00:00:00')"));
        // Each meter row starts with value 5 and the old date, so a row that was not refreshed is
        // told apart by its time.
        for (int id : kHeatRows + kEnergyRows)
            f.db.exec(QStringLiteral("INSERT INTO main (id, name, value, datetime) VALUES (%1, 'm', 5, '2020-01-01 00:00:00')").arg(id));
        const char* rows[] = {"corzina", "bkt", "mkts", "wdt"};
        Line* lines[] = {&rack, &heat, &energy, &wdt};
        for (int i = 0; i < 4; ++i) {
            lines[i]->link = dir.filePath(QString::fromLatin1(rows[i]));
            // Seeds 1000 to 1003 give each line a noise sequence of its own that is the same in
            // each run.
            lines[i]->plug(quint32(1000 + i));
            f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate) VALUES ('%1', '%2', 5)")
                          .arg(QLatin1String(rows[i]), lines[i]->link));
        }
        form = &f.start();
        form->Bkt7LastArchiveCheck = QDateTime::currentDateTime(); // the archive check is not under test
        // Short intervals let several polls fall into the seconds a test lasts.
        form->bkt7_current->setInterval(1500);
        form->tVSE->setInterval(1500);
        form->tWDT->setInterval(300);
    }

    Line& line(Dev d) { return d == Dev::Rack ? rack : d == Dev::Heat ? heat : d == Dev::Energy ? energy : wdt; }
    SerialPort* port(Dev d) const
    {
        return d == Dev::Rack ? form->SSCorzina : d == Dev::Heat ? form->SSBKT : d == Dev::Energy ? form->SSVSE : form->SSWDT;
    }
    // Rows of the polled meters. The result is empty for the rack, which has its own list, and for
    // the watchdog, which is judged by its counters instead.
    QList<int> rowsOf(Dev d) const
    {
        if (d == Dev::Heat)
            return kHeatRows;
        if (d == Dev::Energy)
            return kEnergyRows;
        return {};
    }
    QList<int> rackIds() const { return {9001, 9002}; }
    QDateTime timeOf(int id) { return f.db.scalar(QStringLiteral("SELECT datetime FROM main WHERE id=%1").arg(id)).toDateTime(); }
    double valueOf(int id) { return f.db.scalar(QStringLiteral("SELECT value FROM main WHERE id=%1").arg(id)).toDouble(); }
    // Resets the time and leaves the value, so the next store is noticed even when it writes the
    // same number.
    void forget(const QList<int>& ids)
    {
        for (int id : ids)
            f.db.exec(QStringLiteral("UPDATE main SET datetime='2020-01-01 00:00:00' WHERE id=%1").arg(id));
    }
    // True for an empty list. One row with the old date is enough to make it false.
    bool allStored(const QList<int>& ids)
    {
        for (int id : ids)
            if (timeOf(id) == kOld)
                return false;
        return true;
    }
    QStringList memo1() const { return form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    int wdtStarts() { return wdt.host->call([&] { return wdt.line().real<WatchdogDevice>().starts(); }); }
    int wdtFeeds() { return wdt.host->call([&] { return wdt.line().real<WatchdogDevice>().feeds(); }); }
};

} // namespace

class SerialFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void deviceVanishes_portClosesAndLogs_thenReconnects_data();
    void deviceVanishes_portClosesAndLogs_thenReconnects();
    void noiseOnEveryLine_uiStaysLive_nothingMadeUp_thenRecovers();
};

void SerialFaultsTest::deviceVanishes_portClosesAndLogs_thenReconnects_data()
{
    QTest::addColumn<int>("dev");
    QTest::newRow("rack") << int(Dev::Rack);
    QTest::newRow("heat meter") << int(Dev::Heat);
    QTest::newRow("energy meter") << int(Dev::Energy);
    QTest::newRow("watchdog") << int(Dev::Watchdog);
}

// Runs once per device: wait for a working panel, pull one device, check that the damage stays on
// its line, then plug in a replacement and wait for new data.
void SerialFaultsTest::deviceVanishes_portClosesAndLogs_thenReconnects()
{
    QFETCH(int, dev);
    const Dev d = Dev(dev);
    Rig r;
    SerialPort* port = r.port(d);
    for (Dev each : {Dev::Rack, Dev::Heat, Dev::Energy, Dev::Watchdog})
        QVERIFY(r.port(each)->Active());
    // The rack must have delivered once before the fault, which shows that the data path worked to
    // begin with.
    QVERIFY(r.allStored(r.rackIds()) || QTest::qWaitFor([&] { return r.allStored(r.rackIds()); }, 5000));

    // Unplugged while the timers run: mid-poll for the meters, mid-message for the rack.
    QTimer::singleShot(700, [&] { r.line(d).unplug(); });
    QVERIFY(QTest::qWaitFor([&] { return !port->Active(); }, 15000));
    const QString lost = QStringLiteral("[ERR]: Устройство порта %1 (%2) пропало, порт закрыт: ").arg(port->objectName(), r.line(d).link);
    const QStringList log = r.form->logLines();
    QVERIFY2(std::any_of(log.cbegin(), log.cend(), [&](const QString& l) { return l.contains(lost); }), qPrintable(log.join('\n')));
    // Reading from the closed port must raise an error and not return empty data that could pass
    // for silence.
    QVERIFY_THROWS_EXCEPTION(SerialError, port->ReadData());

    // A device timer finds its port closed at its next tick and switches itself off; the others go on.
    QCheckBox* box = d == Dev::Heat ? r.form->CheckBox5 : d == Dev::Energy ? r.form->CheckBox6 : d == Dev::Watchdog ? r.form->CheckBox7 : nullptr;
    QTimer* timer = d == Dev::Heat ? r.form->bkt7_current : d == Dev::Energy ? r.form->tVSE : d == Dev::Watchdog ? r.form->tWDT : nullptr;
    if (box)
        QVERIFY(QTest::qWaitFor([&] { return !box->isChecked() && !timer->isActive(); }, 15000));
    for (Dev other : {Dev::Rack, Dev::Heat, Dev::Energy, Dev::Watchdog})
        if (other != d)
            QVERIFY2(r.port(other)->Active(), qPrintable(r.port(other)->objectName()));
    QVERIFY(r.form->tUpdMnemo->isActive());

    // The device comes back on another pty behind the same path; its connect handler brings the line back.
    r.line(d).plug(77);
    const QList<int> rows = d == Dev::Rack ? r.rackIds() : r.rowsOf(d);
    // Without this the rows stored before the fault would satisfy the wait for new data at once.
    r.forget(rows);
    switch (d) {
    case Dev::Rack: r.form->btnActiveCorzinaClick(); break;
    case Dev::Heat: r.form->btnActiveBKTClick(); break;
    case Dev::Energy: r.form->btnActiveVSEClick(); break;
    case Dev::Watchdog: r.form->btnActiveWDTClick(); break;
    }
    QVERIFY(port->Active());
    if (box) {
        QVERIFY(box->isChecked());
        QVERIFY(timer->isActive());
    }
    if (d == Dev::Watchdog) {
        // The replacement is a new device whose counters began at zero, so exactly one start shows
        // that activation sent the command once. Two feeds show that the timer is running again.
        QVERIFY(QTest::qWaitFor([&] { return r.wdtStarts() == 1 && r.wdtFeeds() >= 2; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return r.memo1().contains(QStringLiteral("!** WDT OK")); }, 5000));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return r.allStored(rows); }, 20000));
    }
    if (d == Dev::Rack)
        for (int id : rows)
            QCOMPARE(r.valueOf(id), kRackValue);
    if (d == Dev::Energy)
        QCOMPARE(r.valueOf(8845), double(230.5f));
    if (d == Dev::Heat)
        QCOMPARE(r.valueOf(7691), 61.5);
}

void SerialFaultsTest::noiseOnEveryLine_uiStaysLive_nothingMadeUp_thenRecovers()
{
    // The length of the noise can be raised through the environment for a longer soak; 12 seconds
    // is the default.
    const int seconds = qEnvironmentVariableIsSet("PANEL_NOISE_SECONDS") ? qEnvironmentVariableIntValue("PANEL_NOISE_SECONDS") : 12;
    Rig r;
    const QList<Dev> all = {Dev::Rack, Dev::Heat, Dev::Energy, Dev::Watchdog};
    for (Dev d : all)
        QVERIFY(r.port(d)->Active());
    QVERIFY(QTest::qWaitFor([&] { return r.allStored(r.rackIds()); }, 5000));
    const QList<int> rackIds = r.rackIds();
    const QList<int> watched = rackIds + kHeatRows + kEnergyRows;
    // Times are reset before the noise starts, so the rows that changed during it can be picked
    // out afterwards.
    r.forget(watched);
    const qint64 rssBefore = residentKiB();

    StallProbe probe;
    for (Dev d : all)
        r.line(d).setNoisy(true);
    QElapsedTimer t;
    t.start();
    // qWait keeps processing events, so the panel works on the noise while the test waits.
    while (t.elapsed() < seconds * 1000)
        QTest::qWait(100);
    for (Dev d : all)
        r.line(d).setNoisy(false);
    // Taken before the checks below, so that their own work on the logs and the database is not
    // counted as a stall.
    const qint64 maxStall = probe.maxMs();
    const qint64 rssAfter = residentKiB();
    qint64 junk = 0;
    for (Dev d : all)
        junk += r.line(d).junkBytes();

    // Whatever was stored meanwhile came from the devices themselves: compared with their values below.
    QHash<int, double> during;
    // Rows are only collected here. Their values are compared at the end, once clean data has
    // shown what the devices really send.
    for (int id : watched)
        if (r.timeOf(id) != kOld)
            during.insert(id, r.valueOf(id));

    for (Dev d : all)
        QVERIFY2(r.port(d)->Active(), qPrintable(r.port(d)->objectName()));
    QVERIFY(r.form->logLines().size() <= 20000);
    QVERIFY(r.form->Memo1->document()->blockCount() <= 500);
    for (QPlainTextEdit* m : {r.form->Memo2, r.form->Memo3, r.form->Memo4})
        QVERIFY(m->document()->blockCount() <= 5000);
    // Garbage without a closing brace must not grow the half message past the assembler's limit.
    QVERIFY(r.form->rackAssembler->pending() <= r.form->rackAssembler->maxBytes());
    // Bytes nobody has read yet (the heat meter between polls, the energy meter between purges) stay bounded.
    const qint64 unreadHeat = r.form->SSBKT->port()->bytesAvailable();
    const qint64 unreadEnergy = r.form->SSVSE->port()->bytesAvailable();
    QVERIFY(unreadHeat <= 64 * 1024 && unreadEnergy <= 64 * 1024);

    qInfo("noise %d s, %lld junk bytes; longest event-loop stall %lld ms; resident %lld KiB before, %lld KiB after; "
          "unread heat meter %lld B, energy meter %lld B; log %lld lines; rows stored during the noise %lld",
          seconds, junk, maxStall, rssBefore, rssAfter, unreadHeat, unreadEnergy, qint64(r.form->logLines().size()),
          qint64(during.size()));

    // Clean data is handled again once the noise stops.
    QVERIFY(QTest::qWaitFor([&] { return r.rack.drained() && r.heat.drained() && r.energy.drained() && r.wdt.drained(); }, 5000));
    r.forget(watched);
    QElapsedTimer back;
    back.start();
    // The waits run one after another while all lines recover at once, so the measured time is
    // that of the slowest line.
    QVERIFY(QTest::qWaitFor([&] { return r.allStored(rackIds); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return r.allStored(kEnergyRows); }, 15000));
    QVERIFY(QTest::qWaitFor([&] { return r.allStored(kHeatRows); }, 30000));
    const qint64 recoveryMs = back.elapsed();
    r.form->btnStartWDTClick();
    // A feed may follow the start so quickly that its answer is already the last line, so both
    // texts are accepted. With an empty memo the index is -1, for which value() returns an empty
    // string.
    QVERIFY(QTest::qWaitFor([&] { return r.memo1().value(r.memo1().size() - 1) == QLatin1String("!013102FF WDT START")
                                         || r.memo1().value(r.memo1().size() - 1) == QLatin1String("!** WDT OK"); },
                            5000));
    for (int id : rackIds)
        QCOMPARE(r.valueOf(id), kRackValue);
    // The simulated values do not change, so whatever a row took during the noise must equal its
    // clean value. A difference means that garbage was decoded as a reading.
    for (auto it = during.cbegin(); it != during.cend(); ++it)
        QVERIFY2(it.value() == r.valueOf(it.key()),
                 qPrintable(QStringLiteral("row %1 held %2 during the noise").arg(it.key()).arg(it.value())));

    qInfo("all lines back %lld ms after the noise", recoveryMs);
    // Only a real hang trips this: the energy meter's poll blocks one second per group by design.
    QVERIFY2(maxStall < 10000, qPrintable(QString::number(maxStall)));
}

QTEST_MAIN(SerialFaultsTest)
#include "tst_serial_faults.moc"
