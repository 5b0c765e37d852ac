#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <array>
#include <optional>
#include <vector>

namespace fieldsim {

// The demo substation as a function of local time: the weather, the heating curve that follows it, hot
// water, the pumps (with an occasional trip), and the meters' totals that grow with the flows. The same
// time always gives the same values, so the archive generated for the past joins the live simulation.
class DemoPlant {
public:
    // Times are local wall seconds: the local date and time counted in seconds (no time zones).
    static qint64 wall(const QDateTime& t);

    struct State {
        double outdoor = 0;            // Тнв, °C
        double t1 = 0, t2 = 0;         // primary supply and return, °C
        double t11 = 0, t21 = 0;       // heating supply and return, °C
        double t3 = 0, t4 = 0;         // hot water and its circulation return, °C
        double room = 0;               // Тцтп, °C
        double p1 = 0, p2 = 0, p11 = 0, p21 = 0, p3 = 0, pCold = 0; // kgf/cm²
        bool pump1 = false, pump2 = false, pump3 = false;
        bool pumpTrip = false;         // "Авария насосов"
        double valve1 = 0, valve2 = 0; // %
        double g1 = 0, g2 = 0;         // t/h
        double heat = 0;               // Gcal/h
        double power = 0;              // active kW
        double reactive = 0;           // kvar
    };
    State at(qint64 wallSeconds) const;

    struct Totals {
        double v1 = 0;    // m³
        double v2 = 0;    // m³
        double heat = 0;  // Gcal
        double hours = 0; // hours of operation
        double active = 0;   // kWh
        double reactive = 0; // kvarh
        double apparent = 0; // kVAh
    };
    // The meters' counters: what flowed since the plant's first day, plus the reading they started from.
    Totals totals(qint64 wallSeconds) const;

    // A rack channel as the module sends it (slot 1..3, channel 0-based); none for other slots.
    std::optional<double> rackValue(int slot, int channel, qint64 wallSeconds) const;
    // Heat meter items: current 0x13..0x15 and the totals 0x03, 0x04, 0x05, 0x11, 0x12 as the meter holds them.
    std::array<float, 3> heatMeterCurrent(qint64 wallSeconds) const;
    QList<QPair<int, qint32>> heatMeterTotals(qint64 wallSeconds) const;
    // Energy meter register groups 7359, 7360, 7362: (power, counter, current).
    struct Group {
        int group = 0;
        float first = 0;
        qint32 second = 0;
        float third = 0;
    };
    QList<Group> energyGroups(qint64 wallSeconds) const;

    // The demo channels the panel archives (sql/demo.sql, localarhiv = 1) and the value the panel shows
    // for each: the device's raw value through the channel's formula.
    static QList<int> archivedIds();
    std::optional<double> shown(int id, qint64 wallSeconds) const;

    // Tab-separated "id, date time, value" lines of every archived channel for each minute of [from, to),
    // as the panel would have stored them; for LOAD DATA into `localarchive`.
    QByteArray history(qint64 fromWall, qint64 toWall) const;

    // The heat meter's daily archive record of a day: what flowed that day in hundredths of m³, hours of
    // operation and of stoppage.
    struct MeterDay {
        qint32 v1 = 0;
        qint32 v2 = 0;
        qint32 bhp = 0;
        qint32 boc = 0;
    };
    MeterDay meterDay(const QDate& day) const;
    // Tab-separated "dt, V1, V2, BHP, BOC, sended" of the days from..to the meter keeps (every
    // `missingEvery`-th day counted from `from` absent, as the simulated meter has them); for LOAD DATA into
    // `bkt7_sutki`.
    QByteArray meterHistory(const QDate& from, const QDate& to, int missingEvery) const;
    // Tab-separated "text, date time, type, colour" of the alarm journal the panel would have written over
    // [from, to): the pump trips with their acknowledgements, the heat meter's line going quiet now and then,
    // a chattering pressure switch shelved for an hour, and one flood when the rack stalled; for LOAD DATA
    // into `alarm`.
    QByteArray alarmHistory(qint64 fromWall, qint64 toWall) const;

private:
    double noise(qint64 wallSeconds, int channel, double amplitude) const;
    bool tripAt(qint64 wallSeconds) const;
    struct Rates {
        double g1, g2, heat, hours, active, reactive, apparent;
    };
    Rates rates(qint64 wallSeconds) const;

    mutable std::vector<Rates> hourSums_; // integral of every rate over each whole hour from the first day
};

} // namespace fieldsim
