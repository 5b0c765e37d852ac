#pragma once

#include <QDate>
#include <QString>

#include "test_db.h"

// A month of what the reports read, put into a test database by SQL (sql/panel.sql loaded too):
// - object CTP5 with its heat meter, channels Т1 (101), Т2 (102) and Q (7695);
// - the meter's daily archive with days 7 and 14 missing;
// - one archive row a minute of Т1, Т2 and Q, Т2 missing on day 10, Q from 08:00 only on day 12 and
//   missing on day 25, a hole inside day 5 (no matter for Q);
// - the alarm journal: Т1 above its maximum every 37 minutes (acknowledged after 60–240 s, back after 5 min),
//   Т2 below its minimum every 6 hours (never acknowledged), and 15 other channels rising at 08:00–08:09 on
//   day 3 (a flood).
inline void fillReportMonth(TestDatabase& db, const QDate& month)
{
    db.loadFile(sourcePath(QStringLiteral("sql/panel.sql")));
    const QString start = month.toString(QStringLiteral("''yyyy-MM-dd 00:00:00''"));
    const int days = month.daysInMonth();
    const int minutes = days * 1440;
    db.exec(QStringLiteral("INSERT INTO object (name, id, password, adminpass, bkt7_enable, bkt7_dt_start) "
                           "VALUES ('CTP5', 5, '1111', '2222', 1, '2024-01-01')"));
    db.exec(QStringLiteral("INSERT INTO main (slot, number, id, name, vivod, localarhiv, formula) VALUES "
                           "(1, 1, 101, 'Т1, °C', 1, 1, 'x'), (1, 2, 102, 'Т2, °C', 1, 1, 'x'), "
                           "(21, 5, 7695, 'Q, Гкал', 1, 1, 'x/100')"));
    db.exec(QStringLiteral("INSERT INTO bkt7_sutki (dt, V1, V2, BHP, BOC, sended) "
                           "SELECT %1 + INTERVAL seq DAY + INTERVAL 86399 SECOND, 1000 + seq * 1.37, 990 + seq * 1.21, "
                           "24 - seq MOD 3, seq MOD 3, 0 FROM seq_0_to_%2 WHERE seq NOT IN (6, 13)")
                .arg(start)
                .arg(days - 1));
    db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) "
                           "SELECT 101, %1 + INTERVAL seq MINUTE, 70 + 10 * SIN(seq / 500) FROM seq_0_to_%2")
                .arg(start)
                .arg(minutes - 1));
    db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) "
                           "SELECT 102, %1 + INTERVAL seq MINUTE, 40 + (seq MOD 1440) / 144 FROM seq_0_to_%2 "
                           "WHERE seq DIV 1440 <> 9")
                .arg(start)
                .arg(minutes - 1));
    db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) "
                           "SELECT 7695, %1 + INTERVAL seq MINUTE, 1000 + seq * 0.0021 + (seq DIV 1440) * 0.0003 "
                           "FROM seq_0_to_%2 WHERE seq DIV 1440 <> 24 AND NOT (seq DIV 1440 = 11 AND seq MOD 1440 < 480) "
                           "AND NOT (seq DIV 1440 = 4 AND seq MOD 1440 BETWEEN 360 AND 720)")
                .arg(start)
                .arg(minutes - 1));
    // Т1: a rise every 37 minutes, its acknowledgement 60–240 s later, back to normal after 5 minutes
    db.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) "
                           "SELECT 'Т1, °C: выше максимума (91 > 90)', %1 + INTERVAL seq * 37 MINUTE, 2, 255 "
                           "FROM seq_0_to_%2")
                .arg(start)
                .arg(minutes / 37 - 1));
    db.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) "
                           "SELECT 'Т1, °C: квитировано, выше максимума (оператор)', "
                           "%1 + INTERVAL seq * 37 MINUTE + INTERVAL 60 + (seq MOD 7) * 30 SECOND, 201, 8388608 "
                           "FROM seq_0_to_%2")
                .arg(start)
                .arg(minutes / 37 - 1));
    db.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) "
                           "SELECT 'Т1, °C: норма (максимум)', %1 + INTERVAL seq * 37 + 5 MINUTE, 102, 32768 "
                           "FROM seq_0_to_%2")
                .arg(start)
                .arg(minutes / 37 - 1));
    // Т2: never acknowledged
    db.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) "
                           "SELECT 'Т2, °C: ниже минимума (29 < 30)', %1 + INTERVAL seq * 6 HOUR + INTERVAL 17 MINUTE, 1, 255 "
                           "FROM seq_0_to_%2")
                .arg(start)
                .arg(days * 4 - 1));
    // a flood on day 3
    db.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) "
                           "SELECT CONCAT('Насос ', seq, ': дискретная авария'), %1 + INTERVAL 2 DAY + INTERVAL 8 HOUR "
                           "+ INTERVAL seq * 35 SECOND, 5, 128 FROM seq_0_to_14")
                .arg(start));
}
