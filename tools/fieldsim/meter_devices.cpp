/*
 * Turns option strings into heat and energy meters for the registry. Each factory creates the
 * plain meter or a subclass driven by DemoPlant, then applies the options; an unknown key or
 * unusable value throws through bad(), so a half-configured meter is not handed out. The plant
 * subclasses refresh their readings in tick(). The heat meter's daily archive is built once, after
 * the options are read, because it depends on several of them.
 */
#include <QDateTime>

#include <stdexcept>

#include "fieldsim/device_registry.h"
#include "fieldsim/energy_meter.h"
#include "fieldsim/heat_meter.h"
#include "fieldsim/plant.h"

namespace fieldsim {

namespace {

// Meters whose readings follow the demo plant: current values and totals at this computer's time.
class PlantHeatMeter : public HeatMeter {
public:
    // Refreshes at most once per 1000 ms of nowMs. lastMs_ starts at -1, so the first call goes
    // through even with nowMs = 0. Only items the plant supplies are overwritten; other entries in
    // totals stay.
    void tick(qint64 nowMs) override
    {
        if (lastMs_ >= 0 && nowMs - lastMs_ < 1000)
            return;
        lastMs_ = nowMs;
        const qint64 t = DemoPlant::wall(QDateTime::currentDateTime());
        current = plant_.heatMeterCurrent(t);
        for (const auto& [item, value] : plant_.heatMeterTotals(t))
            totals[item] = value;
    }

private:
    DemoPlant plant_;
    qint64 lastMs_ = -1;
};

class PlantEnergyMeter : public EnergyMeter {
public:
    // Same throttle as in the heat meter. The groups are all taken from one moment of the plant,
    // so their powers, counters and currents agree with each other.
    void tick(qint64 nowMs) override
    {
        if (lastMs_ >= 0 && nowMs - lastMs_ < 1000)
            return;
        lastMs_ = nowMs;
        for (const DemoPlant::Group& g : plant_.energyGroups(DemoPlant::wall(QDateTime::currentDateTime())))
            groups[g.group] = {g.first, g.second, g.third};
    }

private:
    DemoPlant plant_;
    qint64 lastMs_ = -1;
};

// Asked before the meter exists, because the answer decides which class is created. The test must
// stay the same as the plant branch in the factories: for plant=1 this returns false and the
// factory then rejects the option.
bool wantsPlant(const QString& options)
{
    for (const auto& [key, value] : parseOptions(options)) {
        if (key == QLatin1String("plant") && value.isEmpty())
            return true;
    }
    return false;
}

// The text reads like bkt: bad option "gap=-5". main catches it as a std::exception, prints it and
// exits with 2.
[[noreturn]] void bad(const char* kind, const QString& key, const QString& value)
{
    throw std::invalid_argument(QStringLiteral("%1: bad option \"%2=%3\"").arg(QLatin1String(kind), key, value).toStdString());
}

// min itself is allowed, so days=0 passes with a min of 0. Empty text, trailing letters and
// numbers too large for int fail in toInt and throw.
int number(const char* kind, const QString& key, const QString& value, int min)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < min)
        bad(kind, key, value);
    return n;
}

std::unique_ptr<SimDevice> makeHeatMeter(const QString& options)
{
    std::unique_ptr<HeatMeter> m = wantsPlant(options) ? std::make_unique<PlantHeatMeter>() : std::make_unique<HeatMeter>();
    // The class default is a clock that stands where it is set; a meter made from options follows
    // the computer unless clock= is given.
    m->liveClock = true;
    int days = 60;
    int missing = 7;
    for (const auto& [key, value] : parseOptions(options)) {
        // gap and late are both fault names and keys: fault=gap picks the fault, gap=500 sets its
        // pause, and neither implies the other.
        if (key == QLatin1String("fault")) {
            static const QMap<QString, HeatMeter::Fault> faults = {
                {"none", HeatMeter::Fault::None},         {"silence", HeatMeter::Fault::Silence},
                {"noise", HeatMeter::Fault::Noise},       {"exception", HeatMeter::Fault::Exception},
                {"badcrc", HeatMeter::Fault::BadCrc},     {"gap", HeatMeter::Fault::Gap},
                {"late", HeatMeter::Fault::LateStart},    {"short", HeatMeter::Fault::ShortReply}};
            if (!faults.contains(value))
                bad("bkt", key, value);
            m->fault = faults.value(value);
        } else if (key == QLatin1String("on")) {
            static const QMap<QString, HeatMeter::Target> targets = {
                {"all", HeatMeter::Target::All},          {"current", HeatMeter::Target::CurrentData},
                {"totals", HeatMeter::Target::TotalsData}, {"daily", HeatMeter::Target::DailyData},
                {"clock", HeatMeter::Target::Clock}};
            if (!targets.contains(value))
                bad("bkt", key, value);
            m->target = targets.value(value);
        } else if (key == QLatin1String("clock")) {
            m->clock = QDateTime::fromString(value, Qt::ISODate);
            if (!m->clock.isValid())
                bad("bkt", key, value);
            m->liveClock = false;
        } else if (key == QLatin1String("days")) {
            days = number("bkt", key, value, 0);
        } else if (key == QLatin1String("missing")) {
            missing = number("bkt", key, value, 0);
        } else if (key == QLatin1String("gap")) {
            m->gapMs = number("bkt", key, value, 0);
        } else if (key == QLatin1String("late")) {
            m->lateMs = number("bkt", key, value, 0);
        } else if (key == QLatin1String("plant") && value.isEmpty()) {
            m->tick(0); // the plant's readings from the first request on
        } else {
            bad("bkt", key, value);
        }
    }
    // Left until after the loop so that clock, days and missing may come in any order. With
    // clock=2024-12-31T10:20 and 60 days the archive runs from 2024-11-01 to 2024-12-30.
    const QDate today = (m->liveClock ? QDateTime::currentDateTime() : m->clock).date();
    m->archiveStart = QDateTime(today.addDays(-days), QTime(0, 0));
    m->fillArchive(today.addDays(-days), today.addDays(-1), missing);
    if (wantsPlant(options)) {
        // the days the demo's reports show (fieldsim --meter-history) are the ones this meter holds
        const DemoPlant plant;
        // Only days already present are overwritten, so the gaps made by fillArchive stay. They
        // fall on the same days as in --meter-history when the number of days is equal and missing
        // is 7, since both count from the first day.
        for (auto it = m->archive.begin(); it != m->archive.end(); ++it) {
            const DemoPlant::MeterDay d = plant.meterDay(it.key());
            *it = {d.v1, d.v2, d.bhp, d.boc};
        }
    }
    return m;
}

// Works like makeHeatMeter, without a clock or an archive. Here on= takes a register group number,
// not a name; the plant supplies groups 7359, 7360 and 7362.
std::unique_ptr<SimDevice> makeEnergyMeter(const QString& options)
{
    std::unique_ptr<EnergyMeter> m = wantsPlant(options) ? std::make_unique<PlantEnergyMeter>() : std::make_unique<EnergyMeter>();
    for (const auto& [key, value] : parseOptions(options)) {
        if (key == QLatin1String("fault")) {
            static const QMap<QString, EnergyMeter::Fault> faults = {
                {"none", EnergyMeter::Fault::None},          {"silence", EnergyMeter::Fault::Silence},
                {"noise", EnergyMeter::Fault::Noise},        {"short", EnergyMeter::Fault::ShortReply},
                {"header", EnergyMeter::Fault::WrongHeader}, {"group", EnergyMeter::Fault::OtherGroup},
                {"late", EnergyMeter::Fault::LateStart}};
            if (!faults.contains(value))
                bad("mkts", key, value);
            m->fault = faults.value(value);
        } else if (key == QLatin1String("on")) {
            m->faultGroup = number("mkts", key, value, 0);
        } else if (key == QLatin1String("late")) {
            m->lateMs = number("mkts", key, value, 0);
        } else if (key == QLatin1String("plant") && value.isEmpty()) {
            m->tick(0);
        } else {
            bad("mkts", key, value);
        }
    }
    return m;
}

} // namespace

// usage() prints these help strings. They are written by hand, so a new option or a changed
// default has to be entered here as well as in the factory.
void registerMeterDevices()
{
    DeviceRegistry& r = DeviceRegistry::instance();
    r.add(QStringLiteral("bkt"), makeHeatMeter,
          QStringLiteral("heat meter: fault=silence|noise|exception|badcrc|gap|late|short, "
                         "on=all|current|totals|daily|clock, clock=2024-12-31T10:20 (default: this computer's time), "
                         "days=N archive days before today (60), missing=N every Nth day absent (7), gap=ms, late=ms, "
                         "plant (readings and totals of the demo substation)"));
    r.add(QStringLiteral("mkts"), makeEnergyMeter,
          QStringLiteral("energy meter: fault=silence|noise|short|header|group|late, on=register group (all), late=ms, "
                         "plant (readings and totals of the demo substation)"));
}

} // namespace fieldsim
