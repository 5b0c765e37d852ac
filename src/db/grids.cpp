/*
 * Builds the window's table grids and regenerates a slot's channels after a corzina row is posted.
 * buildGrids() gives each table a grid with a navigator and registers computed columns, whose
 * functions look up device_type or run the formula evaluator each time they are called. A corzina
 * post leads to ZTcorzinaAfterPost(), which asks the operator and passes the slot and channel
 * count to FillDevice(). That replaces the slot's rows of main in a single transaction. The
 * disconnect handler takes down both database connections.
 */
#include "app/form1.h"
#include "exchange/server_link.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QVBoxLayout>

#include "audit/audit_log.h"
#include "db/db_grid_view.h"
#include "db/db_navigator.h"
#include "devices/rack_store.h"
#include "exchange/object_name_rules.h"
#include "exchange/exchange_text.h"

namespace {
// The device_type row of a module kind, or an empty record.
QSqlRecord deviceKind(const DbTable* types, const QVariant& dev)
{
    // A closed table, a NULL `dev` or an absent column all give an empty record, which callers
    // recognise with isEmpty().
    if (!types->isOpen() || dev.isNull())
        return {};
    const PanelTableModel* m = types->model();
    const int c = m->record().indexOf(QStringLiteral("device"));
    if (c < 0)
        return {};
    const QString name = dev.toString();
    // The first matching row wins if a name occurs twice. NULL names are skipped, since they read
    // as empty text and would otherwise match an empty `dev`.
    for (int row = 0; row < m->rowCount(); ++row) {
        const QSqlRecord r = m->record(row);
        if (!r.isNull(c) && r.value(c).toString() == name)
            return r;
    }
    return {};
}
} // namespace

void TForm1::buildGrids()
{
    auto place = [this](QWidget* page, const char* name, DbTable* table, QVector<GridColumn> columns) {
        auto* grid = new DbGridView(page);
        grid->setObjectName(QLatin1String(name));
        grid->onError = [this](const QString& text) { showError(text); };
        grid->onAsk = [this](const QString& text) { return askYesNo(text); };
        grid->bind(table, std::move(columns));
        auto* nav = new DbNavigator(grid, page);
        nav->setObjectName(QLatin1String(name) + QStringLiteral("Nav"));
        // The cast is unchecked, so every page passed in must already have a QVBoxLayout. The grid
        // takes the spare height through its stretch of 1.
        auto* layout = static_cast<QVBoxLayout*>(page->layout());
        layout->addWidget(grid, 1);
        layout->addWidget(nav);
        return grid;
    };

    // corzina's lookups come from device_type: `dev` names the module kind
    PanelTableModel* corzina = ZTcorzina->model();
    auto lookup = [this](const char* column) {
        // Captures the column name as a bare pointer, which stays valid because the callers pass
        // string literals. The device_type row is searched again on each call, so a changed kind
        // shows up without any cache to clear.
        return [this, column](const QSqlRecord& row, int role) -> QVariant {
            if (role == Qt::ToolTipRole)
                return {};
            const QSqlRecord kind = deviceKind(ZTdevice_type, row.value(QStringLiteral("dev")));
            return kind.isEmpty() ? QVariant() : kind.value(QLatin1String(column));
        };
    };
    // Choosing a value in dev_look writes it to `dev`, from which the lookup then reads it back.
    // The field index is found at the time of each write, so it does not depend on the column
    // order seen here. col_look and dlina_look get no such setter.
    corzina->addComputedColumn(QStringLiteral("dev_look"), lookup("device"), [corzina](int row, const QVariant& v) {
        return corzina->setData(corzina->index(row, corzina->fieldIndex(QStringLiteral("dev"))), v);
    });
    corzina->addComputedColumn(QStringLiteral("col_look"), lookup("count"));
    corzina->addComputedColumn(QStringLiteral("dlina_look"), lookup("dlina"));
    PanelTableModel* types = ZTdevice_type->model();
    // The lookups depend on rows of another model, whose changes corzina's own signals do not
    // announce. These connections make corzina's computed columns update as well.
    connect(types, &QAbstractItemModel::modelReset, corzina, &PanelTableModel::computedChanged);
    connect(types, &QAbstractItemModel::dataChanged, corzina, &PanelTableModel::computedChanged);
    connect(types, &QAbstractItemModel::rowsRemoved, corzina, &PanelTableModel::computedChanged);

    // the channel grid's result column: the row's formula over the variable list
    ZTmain->model()->addComputedColumn(QStringLiteral("value_calc"), [this](const QSqlRecord& row, int role) -> QVariant {
        QString why;
        std::optional<double> v;
        // An exception becomes the cell's tooltip text, so it does not escape into the view code
        // that asked for the value. The tooltip is filled only when there is no result; a computed
        // number has none.
        try {
            v = evalChannel(row.value(QStringLiteral("value")), row.value(QStringLiteral("formula")), &why);
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        if (role == Qt::ToolTipRole)
            return v ? QVariant() : QVariant(why);
        return v ? QVariant(*v) : QVariant();
    });

    const QList<QPair<const char*, const char*>> mainCaptions = {
        {"enable", "ON/OFF"}, {"vivod", "vivod"}, {"chart", "chart"}, {"localarhiv", "localarhiv"},
        {"number", "Номер"}, {"slot", "Слот"}, {"id", "ID"}, {"name", "Описание"}, {"formula", "Формула"},
        {"formula1", "Формула подстановкой"}, {"value", "Значение"}, {"value_calc", "Результат"},
        {"datetime", "Время"}, {"type", "Тип"}, {"type_look", "Тип подстановкой"}, {"ref", "ref"},
        {"ref_enable", "ref_enable"}, {"color0", "Цвет до"}, {"color1", "Цвет после"}, {"min", "Минимум"},
        {"max", "Максимум"}, {"ref_id", "ref_id"}, {"ref_minmax", "ref_minmax"}, {"top", "top"},
        {"left", "left"}, {"width", "width"}, {"height", "height"}, {"fontsize", "fontsize"}};
    for (const auto& c : mainCaptions)
        ZTmain->model()->setCaption(QLatin1String(c.first), QString::fromUtf8(c.second));
    // These captions are the column names in capitals: "baudrate" becomes "BAUDRATE".
    for (const char* c : {"name", "device", "baudrate", "databits", "stopbits", "parity", "flowcontrol", "rtsdts"})
        ZTmodem->model()->setCaption(QLatin1String(c), QString::fromLatin1(c).toUpper());

    const GridColumn::Kind check = GridColumn::Check;
    // The numbers are widths, and entries without one keep 0. The last entry also names `value` as
    // the column it follows, which puts a result beside its raw reading.
    QVector<GridColumn> mainColumns = {
        {"enable", check}, {"vivod", check}, {"chart", check}, {"localarhiv", check}, {"ref_enable", check},
        {"min", GridColumn::OneDecimal}, {"max", GridColumn::OneDecimal},
        {"name", GridColumn::Plain, 220}, {"formula", GridColumn::Plain, 160}, {"formula1", GridColumn::Plain, 100},
        {"value", GridColumn::Plain, 90}, {"datetime", GridColumn::Plain, 160}, {"type_look", GridColumn::Plain, 90},
        {"color0", GridColumn::Color, 100}, {"color1", GridColumn::Color, 100},
        {"value_calc", GridColumn::Plain, 110, false, QStringLiteral("value")}};
    // the alarm states belong to the alarm pass, not to the operator
    for (const char* c : {"alarm_min", "alarm_max", "alarm_dt", "alarm", "alarm_ref", "alarm_time"})
        mainColumns.append({c, GridColumn::Plain, 0, true});
    // A channel name is part of its column on the central server: a name the server refuses would hold its values back.
    for (GridColumn& c : mainColumns)
        if (c.name == QLatin1String("name"))
            c.refuse = [](const QString& text) {
                // An empty fault means the name is accepted and is returned as it is; otherwise
                // the consequence is added to the reason.
                const QString fault = exchange::columnNameFault(text);
                if (fault.isEmpty())
                    return fault;
                // The explicit QString keeps both returns of the lambda at one type, which it
                // needs because + may yield a string builder instead of a QString.
                return QString(fault + QStringLiteral(" — сервер показаний не примет такой канал"));
            };
    rxdbgMain = place(tsMain, "rxdbgMain", ZTmain, mainColumns);

    rxdbgFormuls = place(tsFormuls, "rxdbgFormuls", ZTformuls, {{"formula", GridColumn::Plain, 500}});
    rxdbgPeremens = place(tsPeremens, "rxdbgPeremens", ZTperemens, {{"perem", GridColumn::Plain, 160}, {"value", GridColumn::Plain, 120}});
    rxdbgdbtype = place(tsDbtype, "rxdbgdbtype", ZTdbtype, {{"description", GridColumn::Plain, 400}});
    RxDBGrid7 = place(tsDeviceType, "RxDBGrid7", ZTdevice_type, {{"device", GridColumn::Plain, 200}});
    GridColumn devLook{"dev_look", GridColumn::Lookup, 200};
    // Runs when the list is asked for, so it offers the device names held at that moment. A closed
    // table or a missing column gives an empty list.
    devLook.choices = [this] {
        QStringList names;
        if (ZTdevice_type->isOpen()) {
            const PanelTableModel* m = ZTdevice_type->model();
            const int c = m->record().indexOf(QStringLiteral("device"));
            for (int row = 0; c >= 0 && row < m->rowCount(); ++row)
                names << m->record(row).value(c).toString();
        }
        return names;
    };
    rxdbgCorzina = place(tsCorzinaTable, "rxdbgCorzina", ZTcorzina, {{"dev", GridColumn::Plain, 200}, devLook});
    // The object's name names its tables on the exchange server: one that would reach another table is refused here.
    GridColumn objectName{"name", GridColumn::Plain, 200};
    objectName.refuse = [](const QString& text) { return exchange::objectNameProblem(text); };
    rxdbgObject = place(tsObject, "rxdbgObject", ZTobject,
                        {objectName, {"password", GridColumn::Masked, 100},
                         {"adminpass", GridColumn::Masked, 100}, {"energy", check}, {"bkt7_enable", check},
                         {"bkt7_dt_start", GridColumn::Plain, 160}});
    rxdbgmodem = place(tsDevices, "rxdbgmodem", ZTmodem, {{"device", GridColumn::Plain, 200}, {"rtsdts", check}});

    // The handler can throw DbError, and an exception must not leave a Qt slot, so the call goes
    // through runGuarded().
    connect(ZTcorzina, &DbTable::afterPost, this, [this] { runGuarded([this] { ZTcorzinaAfterPost(); }); });
}

void TForm1::btnDBDisconnectClick()
{
    // Down until "Подключение": the tick does not bring it back by itself.
    operatorDisconnected_ = true;
    ZConServ->disconnect();
    releaseLocalTables(false);
    rackStore->close();
    ZConNiz->disconnect();
}

void TForm1::ZTcorzinaAfterPost()
{
    if (!askYesNo(QStringLiteral("Данные, по выбранному слоту, будут удалены! Продолжить?"))) {
        ZTcorzina->cancel();
        return;
    }
    const QSqlRecord row = ZTcorzina->postedRecord();
    // Stops before any channel is deleted, as there would be no slot number to work with.
    if (row.isEmpty())
        throw DbError(QStringLiteral("Нет записи корзины"));
    const qint64 slot = dbconv::toInt(row.value(QStringLiteral("num")), QStringLiteral("num"));
    // The count is not stored in the posted row; it is computed from the device_type row that its
    // `dev` names. A row with num 3 and a kind whose count is 8 leads to FillDevice(3, 8).
    const qint64 count = dbconv::toInt(ZTcorzina->model()->computedValue(row, QStringLiteral("col_look")), QStringLiteral("col_look"));
    FillDevice(int(slot), int(count));
}

// Deletes every main row of the slot and adds `count` new ones. On failure the changes are rolled
// back, the result is recorded if there is an audit log, and the exception goes on to the caller.
void TForm1::FillDevice(int slot, int count)
{
    // One record for the whole regeneration, not one per generated row.
    ZTmain->model()->reportWrites = false;
    // Turns the reports back on at every exit, including the throws below; otherwise later edits
    // of main would go unreported.
    const auto report = qScopeGuard([this] { ZTmain->model()->reportWrites = true; });
    const QString object = QStringLiteral("main: slot=%1").arg(slot);
    int removed = 0;
    // Captures `removed` by reference, so an entry shows its value at the time of the call.
    // Replacing 8 channels with 4 records 8 as the old count and 4 as the new; a failure to open
    // the transaction records 0.
    const auto record = [&](const QString& result) {
        if (audit)
            audit->record(QStringLiteral("Перегенерация каналов"), object, QStringLiteral("%1 каналов").arg(removed),
                          QStringLiteral("%1 каналов").arg(count), result);
    };
    // All or nothing: a failure midway must not leave the slot half deleted, its names, formulas,
    // limits and places gone.
    QSqlDatabase db = ZConNiz->database();
    if (!db.transaction()) {
        DbConnection::report(db, db.lastError());
        record(QStringLiteral("ошибка: ") + db.lastError().text());
        // Thrown outside the try block, since no transaction has begun and there is nothing to
        // roll back.
        throw DbError(db.lastError().text());
    }
    const auto rollback = [&] {
        // With the connection gone there is nothing to send a rollback to; the server drops an
        // uncommitted transaction when its session ends. A failed refresh is swallowed because it
        // would otherwise replace the original error and skip its audit entry.
        if (ZConNiz->connected()) {
            db.rollback();
            try {
                ZTmain->refresh(); // the grid shows the slot as it still stands
            } catch (const std::exception&) {
            }
        }
    };
    try {
        {
            DbQuery q(*ZConNiz);
            q.open(QStringLiteral("Select * From main Where main.slot=%1").arg(slot));
            q.setTarget(QStringLiteral("main"), QStringLiteral("autoinc"));
            // Has to be read before the loop, which runs until the count reaches zero.
            removed = q.recordCount();
            while (q.recordCount() > 0) {
                q.first();
                q.deleteRow();
            }
        }
        // Reads main again so the model no longer holds the deleted rows when new ones are
        // appended.
        ZTmain->refresh();
        // Numbers start at 1: a count of 3 gives channels 1, 2 and 3, and a count of 0 leaves the
        // slot empty.
        for (int i = 1; i <= count; ++i)
            ZTmain->appendRow({{QStringLiteral("slot"), slot}, {QStringLiteral("number"), i}});
        if (!db.commit()) {
            DbConnection::report(db, db.lastError());
            // Lands in the handler below, so a failed commit is rolled back and recorded like any
            // other failure.
            throw DbError(db.lastError().text());
        }
    } catch (const std::exception& e) {
        rollback();
        record(QStringLiteral("ошибка, слот не изменён: ") + QString::fromUtf8(e.what()));
        throw;
    } catch (...) {
        rollback();
        record(QStringLiteral("ошибка, слот не изменён"));
        throw;
    }
    // Reached only after the commit. The refresh that follows is outside the try block, so an
    // error there neither undoes the new channels nor records the operation as failed.
    record(QStringLiteral("выполнено"));
    // the grid shows the new rows in their place, with their keys
    ZTmain->refresh();
}
