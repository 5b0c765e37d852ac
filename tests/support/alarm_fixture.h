#pragma once

#include <QPushButton>
#include <QtTest>

#include "alarms/alarm_board.h"
#include "alarms/alarm_horn.h"
#include "form_fixture.h"

// A panel on its own database with the clocks pinned from before start-up on; the scheme timer is
// stopped, so only the test runs passes and ticks. Codes: operator 1111, administrator 2222.
struct AlarmFixture {
    FormFixture f;
    TForm1* form = nullptr;
    QDateTime now;
    qint64 steadyMs = 1'000'000; // the monotonic clock: moves with later(), not with stepClock()

    AlarmFixture()
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')"));
        now = QDateTime::currentDateTime();
        now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    }
    TForm1& start()
    {
        form = &f.make();
        form->panelClock = [this] { return now; };
        form->steadyClock = [this] { return steadyMs; };
        form->tUpdMnemo->stop();
        form->FormCreate();
        return *form;
    }
    // A new window on the same database, as after a restart of the panel.
    TForm1& restart()
    {
        f.form.reset();
        return start();
    }
    // The panel shown: widgets laid out and drawn as on the plant's screen (at `size` when given).
    TForm1& shown(const QSize& size = {})
    {
        TForm1& shownForm = start();
        if (size.isValid())
            shownForm.resize(size);
        shownForm.show();
        if (!QTest::qWaitForWindowExposed(&shownForm))
            qFatal("window not exposed");
        return shownForm;
    }
    AlarmBoard& board() { return *form->alarmBoard; }

    // A shown analog channel with limits 10..90, fresh; gives its autoinc.
    qint64 channel(const QString& name, double value, const QString& more = {}, int slot = 1)
    {
        f.db.exec(QStringLiteral("INSERT INTO main SET vivod=1, slot=%6, number=%1, name='%2', formula='x', type=0, "
                                 "value=%3, `datetime`=%4, min=10, max=90%5")
                      .arg(++number)
                      .arg(name)
                      .arg(value)
                      .arg(sqlTime(now))
                      .arg(more.isEmpty() ? QString() : QStringLiteral(", ") + more)
                      .arg(slot));
        return f.db.scalar(QStringLiteral("SELECT LAST_INSERT_ID()")).toLongLong();
    }
    void setValue(qint64 autoinc, double value)
    {
        f.db.exec(QStringLiteral("UPDATE main SET value=%1, `datetime`=%2 WHERE autoinc=%3").arg(value).arg(sqlTime(now)).arg(autoinc));
    }
    void pass() { form->Button18Click(); }
    void later(int seconds)
    {
        now = now.addSecs(seconds);
        steadyMs += qint64(seconds) * 1000;
    }
    // The wall clock is set (NTP, a technician): no time passes.
    void stepClock(qint64 seconds) { now = now.addSecs(seconds); }

    // Stored state of an alarm: -1 when it has no row (normal).
    int stored(qint64 autoinc, alarmrules::Condition c)
    {
        const QVariant v = f.db.scalar(
            QStringLiteral("SELECT state FROM alarm_state WHERE autoinc=%1 AND cond=%2").arg(autoinc).arg(int(c)));
        return v.isValid() && !v.isNull() ? v.toInt() : -1;
    }
    alarmstate::State state(qint64 autoinc, alarmrules::Condition c)
    {
        const alarmboard::Entry* e = board().ledger().entry({autoinc, c});
        return e ? e->alarm.state : alarmstate::State::Normal;
    }
    // Journal records as "type|text", oldest first.
    QStringList journal(int fromType = 0)
    {
        QStringList out;
        for (const QVariantList& r :
             f.db.rows(QStringLiteral("SELECT `type`, alarm FROM alarm WHERE `type` >= %1 ORDER BY autoinc").arg(fromType)))
            out << r[0].toString() + QLatin1Char('|') + r[1].toString();
        return out;
    }

    static QString sqlTime(const QDateTime& t)
    {
        return QLatin1Char('\'') + t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char('\'');
    }

    int number = 0;
};

// A tap on the push button of that object name inside parent.
inline void clickButton(QWidget* parent, const char* name)
{
    auto* b = parent->findChild<QPushButton*>(QLatin1String(name));
    if (!b)
        qFatal("no button %s", name);
    QTest::mouseClick(b, Qt::LeftButton);
}
