#include "app/form1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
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
#include "devices/serial_port.h"

namespace {
constexpr int kMemoLines = 5000; // the rack views are bounded like the event log

qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

QString timeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void pumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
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
    pumpEvents();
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
        pumpEvents();
        if (rack::isSetpointRequest(text))
            setUstavki();
        Memo3->setPlainText(text);
        pumpEvents();
        Zapis(text);
    } catch (const std::exception&) {
        // a broken message ends here; the next one is decoded from its start
    }
}

void TForm1::Zapis(const QString& message)
{
    if (!ZTcorzina->isOpen())
        return;
    // The lookups of the rack table: a module kind that names no row reads as 0 channels of length 0.
    DbQuery layout(*ZConNiz);
    layout.open(QStringLiteral(
        "SELECT corzina.num, corzina.dev,"
        " (SELECT device_type.count FROM device_type WHERE device_type.device = corzina.dev"
        "  ORDER BY device_type.autoinc LIMIT 1) AS col_look,"
        " (SELECT device_type.dlina FROM device_type WHERE device_type.device = corzina.dev"
        "  ORDER BY device_type.autoinc LIMIT 1) AS dlina_look"
        " FROM corzina ORDER BY corzina.num, corzina.autoinc"));
    layout.first();
    Memo2->clear();
    const QString cleaned = rack::withoutCarriageReturns(message);
    const bool detail = cbErrorCorzina->isChecked();
    for (; !layout.eof(); layout.next()) {
        pumpEvents();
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
            toLog(QStringLiteral("Poisk(<") + n + QStringLiteral("<, >") + n + QStringLiteral("> . . .") + QLatin1Char('\r') +
                      payload,
                  false, false);
        if (CheckBox3->isChecked())
            Memo4->appendPlainText(rack::frameStart(n) + payload + rack::frameEnd(n));
        if (detail)
            toLog(QStringLiteral("Нашел строки %1 приступаю к добавлению. Слот = %2 Длинна = %3 Количество = %4")
                      .arg(payload, n, QString::number(dlina), QString::number(count)),
                  false, false);
        pumpEvents();
        Memo2->setPlainText(payload);
        Adding(payload, n.toInt(), clampToInt(dlina), clampToInt(count));
    }
    Memo2->clear();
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
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second())); // what the column keeps
    const QString n = QString::number(slot);
    const bool detail = cbErrorCorzina->isChecked();

    DbQuery rows(*ZConNiz);
    rows.open(QStringLiteral("SELECT main.autoinc, main.value, main.datetime FROM main WHERE main.slot=%1 ORDER BY main.number")
                  .arg(n));
    const int r = rows.recordCount();
    rows.close();
    if (detail)
        toLog(QStringLiteral("count selected: %1").arg(r), false, false);

    QSqlQuery update(ZConNiz->database());
    if (!update.prepare(QStringLiteral("UPDATE main SET main.value=:val,main.datetime=:dt WHERE main.slot=") + n +
                        QStringLiteral(" and main.number=:nom")))
        throw DbError(update.lastError().text());
    for (int k = 0; k < r; ++k) {
        if (k >= fields->size())
            throw std::out_of_range("more channel rows than fields");
        const QString& field = fields->at(k);
        const std::optional<double> value = rack::readField(field);
        if (!value)
            throw std::invalid_argument("not a number");
        pumpEvents();
        update.bindValue(QStringLiteral(":val"), *value);
        update.bindValue(QStringLiteral(":dt"), now);
        update.bindValue(QStringLiteral(":nom"), k + 1);
        if (!update.exec())
            throw DbError(update.lastError().text());
        pumpEvents();
        if (detail)
            toLog(QStringLiteral("to DB: Date:") + now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QStringLiteral(" Value:") +
                      field,
                  false, false);
    }
    if (detail)
        toLog(QStringLiteral("all adding done!"), false, false);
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
        pumpEvents();
        refs << q.asString(QStringLiteral("ref"));
    }
    pumpEvents();
    const QByteArray line = rack::setpointLine(refs);
    const qint64 sent = SSCorzina->WriteData(line);
    if (CheckBox11->isChecked())
        Memo4->appendPlainText(QLatin1Char('[') + timeOfDay() + QStringLiteral("] RX: ") + QString::number(sent) +
                               QStringLiteral(" text: ") + QString::fromLatin1(line.chopped(1)) + QLatin1Char('\r'));
    q.close();
}
