#include "app/form1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "devices/rack_codec.h"
#include "devices/rack_store.h"
#include "devices/serial_port.h"
#include "health/health_monitor.h"

namespace {
constexpr int kMemoLines = 5000; // the rack views are bounded like the event log
constexpr int kPumpEveryMs = 5;

QString timeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Window events are handled between the steps of a message, at most once every few milliseconds:
// the screen stays live, and the hundreds of steps of one message do not each pay for a poll of the event loop.
void pumpEvents(QElapsedTimer& since)
{
    if (since.isValid() && since.elapsed() < kPumpEveryMs)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    since.start();
}

// More channel rows than fields stops every message at that slot, as ever: the technician hears of it once
// when it starts and once when it ends.
void noteSlotFit(TForm1& form, int slot, qint64 rows, qint64 fields)
{
    if (rows > fields) {
        if (form.rackOverfullSlots.contains(slot))
            return;
        form.rackOverfullSlots.insert(slot);
        form.toLog(QStringLiteral("Корзина, слот %1: строк каналов в main %2, а полей в сообщении %3 — разбор сообщений "
                                  "останавливается на этом слоте")
                       .arg(slot)
                       .arg(rows)
                       .arg(fields),
                   true, true);
    } else if (form.rackOverfullSlots.remove(slot)) {
        form.toLog(QStringLiteral("Корзина, слот %1: строк каналов не больше полей, разбор сообщений идёт дальше").arg(slot),
                   false, false);
    }
}

// The values of one slot go into the message's batch, under one time stamp.
void collectSlot(TForm1& form, const QStringList& fields, int slot)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Written once as the column keeps it (whole seconds): every value of the slot gets this same time.
    const QByteArray stamp = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
    const bool detail = form.cbErrorCorzina->isChecked();

    qint64 r = 0;
    if (const std::optional<qint64> known = form.rackStore->slotRows(slot)) {
        r = *known;
    } else {
        DbQuery rows(form.rackStore->connection());
        rows.open(QStringLiteral("SELECT COUNT(*) AS r FROM main WHERE main.slot=%1").arg(slot));
        r = rows.asInt(QStringLiteral("r"));
        rows.close();
    }
    if (detail)
        form.toLog(QStringLiteral("count selected: %1").arg(r), false, false);

    noteSlotFit(form, slot, r, fields.size());
    for (qint64 k = 0; k < r; ++k) {
        if (k >= fields.size())
            throw std::out_of_range("more channel rows than fields");
        const QString& field = fields.at(k);
        const std::optional<double> value = rack::readField(field);
        if (!value)
            throw std::invalid_argument("not a number");
        form.rackStore->add(slot, k + 1, *value, stamp);
        if (detail)
            form.toLog(QStringLiteral("to DB: Date:") + now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
                           QStringLiteral(" Value:") + field,
                       false, false);
    }
    if (detail)
        form.toLog(QStringLiteral("all adding done!"), false, false);
}

// Every configured slot of the message, in ascending `num`, each through Adding.
void decodeSlots(TForm1& form, DbQuery& layout, const QString& cleaned)
{
    const bool detail = form.cbErrorCorzina->isChecked();
    for (; !layout.eof(); layout.next()) {
        pumpEvents(form.rackPumped);
        const QString n = layout.asString(QStringLiteral("num"));
        const qint64 count = layout.asInt(QStringLiteral("col_look"));
        const qint64 dlina = layout.asInt(QStringLiteral("dlina_look"));
        const QString dev = layout.asString(QStringLiteral("dev"));
        if (dev.isEmpty() || count == 0 || dlina == 0)
            continue;
        const QString payload = rack::slotPayload(cleaned, n);
        if (payload.isEmpty())
            continue;
        if (detail)
            form.toLog(QStringLiteral("Poisk(<") + n + QStringLiteral("<, >") + n + QStringLiteral("> . . .") + QLatin1Char('\r') +
                      payload,
                  false, false);
        if (form.CheckBox3->isChecked())
            form.Memo4->appendPlainText(rack::frameStart(n) + payload + rack::frameEnd(n));
        if (detail)
            form.toLog(QStringLiteral("Нашел строки %1 приступаю к добавлению. Слот = %2 Длинна = %3 Количество = %4")
                      .arg(payload, n, QString::number(dlina), QString::number(count)),
                  false, false);
        pumpEvents(form.rackPumped);
        form.Adding(payload, n.toInt(), clampToInt(dlina), clampToInt(count));
    }
}

} // namespace

void TForm1::buildRackControls()
{
    auto box = [](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    auto memo = [](const char* name) {
        auto* m = new QPlainTextEdit;
        m->setObjectName(QLatin1String(name));
        m->setReadOnly(true);
        m->setMaximumBlockCount(kMemoLines);
        return m;
    };
    cbCorzinaLisenerAll = box("cbCorzinaLisenerAll", QStringLiteral("Слушать все"));
    CheckBox3 = box("CheckBox3", QStringLiteral("результаты парса"));
    CheckBox11 = box("CheckBox11", QStringLiteral("Читать уставки"));
    Memo2 = memo("Memo2");
    Memo3 = memo("Memo3");
    Memo4 = memo("Memo4");

    auto* page = static_cast<QVBoxLayout*>(tsCorzina->layout());
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(cbCorzinaLisenerAll);
    boxes->addWidget(CheckBox3);
    boxes->addWidget(CheckBox11);
    boxes->addStretch();
    page->addLayout(boxes);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Сообщение")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Разбор")), 0, 1);
    grid->addWidget(Memo3, 1, 0, 3, 1);
    grid->addWidget(Memo4, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Обработка")), 2, 1);
    grid->addWidget(Memo2, 3, 1);
    grid->setRowStretch(1, 3);
    grid->setRowStretch(3, 1);
    page->addLayout(grid, 1);

    rackAssembler = std::make_shared<rack::Assembler>();
    rackIdleTimer = new QTimer(this);
    rackIdleTimer->setSingleShot(true);
    connect(rackIdleTimer, &QTimer::timeout, this, [this] {
        if (rackAssembler->pending() == 0)
            return;
        if (!rackAssembler->stale(monotonicMs())) {
            rackIdleTimer->start(int(rackAssembler->idleMs()));
            return;
        }
        const qsizetype n = rackAssembler->drop();
        toLog(QStringLiteral("Сообщение корзины без \"}\" отброшено: %1 байт").arg(n), true, true);
    });
}

void TForm1::SSCorzinaRxData()
{
    pumpEvents(rackPumped);
    const qint64 now = monotonicMs();
    if (rackAssembler->stale(now)) {
        const qsizetype n = rackAssembler->drop();
        toLog(QStringLiteral("Сообщение корзины без \"}\" отброшено: %1 байт").arg(n), true, true);
    }
    // The port hands over what is there; a message without its "}" yet waits for later receive events.
    switch (rackAssembler->feed(SSCorzina->ReadData(), now)) {
    case rack::Assembler::Result::Incomplete:
        if (rackAssembler->pending() > 0)
            rackIdleTimer->start(int(rackAssembler->idleMs()) + 1);
        return;
    case rack::Assembler::Result::Overflow:
        rackIdleTimer->stop();
        toLog(QStringLiteral("Сообщение корзины без \"}\" длиннее %1 байт отброшено").arg(rackAssembler->maxBytes()), true,
              true);
        return;
    case rack::Assembler::Result::Complete:
        rackIdleTimer->stop();
        break;
    }
    const QString text = QString::fromLatin1(rackAssembler->take());

    if (cbCorzinaLisenerAll->isChecked()) {
        Memo3->appendPlainText(text);
        return;
    }
    if (CheckBox11->isChecked() && rack::hasSetpointEcho(text))
        Memo4->appendPlainText(QLatin1Char('[') + timeOfDay() + QStringLiteral("] ustavka = ") + rack::setpointEcho(text));
    try {
        pumpEvents(rackPumped);
        if (rack::isSetpointRequest(text))
            setUstavki();
        Memo3->setPlainText(text);
        pumpEvents(rackPumped);
        Zapis(text);
    } catch (const std::exception&) {
        // a broken message ends here; the next one is decoded from its start
        Memo2->clear();
    }
}

void TForm1::Zapis(const QString& message)
{
    if (!ZTcorzina->isOpen())
        return;
    // The rack's link follows the panel's: none while the local database is down or disconnected.
    if (!ZConNiz->connected())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    rackStore->open();
    // The lookups of the rack table: a module kind that names no row reads as 0 channels of length 0.
    DbQuery layout(rackStore->connection());
    layout.open(QStringLiteral(
        "SELECT corzina.num, corzina.dev,"
        " (SELECT device_type.count FROM device_type WHERE device_type.device = corzina.dev"
        "  ORDER BY device_type.autoinc LIMIT 1) AS col_look,"
        " (SELECT device_type.dlina FROM device_type WHERE device_type.device = corzina.dev"
        "  ORDER BY device_type.autoinc LIMIT 1) AS dlina_look,"
        " (SELECT COUNT(*) FROM main WHERE main.slot = corzina.num) AS channel_rows"
        " FROM corzina ORDER BY corzina.num, corzina.autoinc"));
    QHash<qint64, qint64> slotRows;
    for (layout.first(); !layout.eof(); layout.next())
        slotRows.insert(layout.asInt(QStringLiteral("num")), layout.asInt(QStringLiteral("channel_rows")));
    layout.first();
    const QString cleaned = rack::withoutCarriageReturns(message);
    // Memo2 holds the text being decoded for as long as the message is, not slot by slot.
    Memo2->setPlainText(cleaned);
    rackStore->begin();
    rackStore->setSlotRows(std::move(slotRows));
    try {
        decodeSlots(*this, layout, cleaned);
    } catch (...) {
        // What was decoded before the error is stored all the same, as if every update stood alone.
        Memo2->clear();
        try {
            rackStore->commit();
        } catch (const std::exception&) {
        }
        throw;
    }
    Memo2->clear();
    rackStore->commit();
    if (health)
        health->lineGood(HealthMonitor::Rack);
}

QString TForm1::Poisk(const QString& text, const QString& startMarker, const QString& endMarker)
{
    return rack::poisk(text, startMarker, endMarker);
}

void TForm1::Adding(const QString& payload, int slot, int dlina, int count)
{
    const std::optional<QStringList> fields = rack::cutFields(payload, dlina, count);
    if (!fields)
        return;
    if (rackStore->collecting()) {
        collectSlot(*this, *fields, slot);
        return;
    }
    // Called alone, not for a whole message: the slot is a message of its own.
    if (!ZConNiz->connected())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    rackStore->open();
    rackStore->begin();
    try {
        collectSlot(*this, *fields, slot);
    } catch (...) {
        Memo2->clear();
        try {
            rackStore->commit();
        } catch (const std::exception&) {
        }
        throw;
    }
    rackStore->commit();
    Memo2->clear();
}

void TForm1::setUstavki()
{
    if (CheckBox11->isChecked())
        Memo4->appendPlainText(QLatin1Char('[') + timeOfDay() + QStringLiteral("] Запрос уставок"));
    if (!ZConNiz->connected())
        return;
    DbQuery q(*ZConNiz);
    q.open(QStringLiteral("Select main.ref From main Where main.slot=11 Order By main.number"));
    QStringList refs;
    for (q.first(); !q.eof(); q.next()) {
        pumpEvents(rackPumped);
        refs << q.asString(QStringLiteral("ref"));
    }
    pumpEvents(rackPumped);
    const QByteArray line = rack::setpointLine(refs);
    const qint64 sent = SSCorzina->WriteData(line);
    if (CheckBox11->isChecked())
        Memo4->appendPlainText(QLatin1Char('[') + timeOfDay() + QStringLiteral("] RX: ") + QString::number(sent) +
                               QStringLiteral(" text: ") + QString::fromLatin1(line.chopped(1)) + QLatin1Char('\r'));
    q.close();
}
