/*
 * Builds an editable grid over the alarm_channel table and adds two computed columns: the
 * channel's name, looked up by autoinc, and the priority shown as a word instead of its code. The
 * constructor only wires table, grid and navigator together; rows are loaded by open(), which also
 * supplies the names. An edit of the priority word is translated back and written to the real
 * priority column, and each post of the table is passed on as posted().
 */
#include "alarms/alarm_settings_page.h"

#include <QVBoxLayout>

#include "alarms/alarm_board_text.h"
#include "db/db.h"
#include "db/db_grid_view.h"
#include "db/db_navigator.h"

namespace {
QStringList priorityNames()
{
    // The order matters: the priority setter takes a name's position plus one as the code, which
    // works because the codes run without gaps from Critical = 1.
    QStringList out;
    for (int p = int(alarmstate::Priority::Critical); p <= int(alarmstate::Priority::Low); ++p)
        out << alarmtext::priorityText(alarmstate::Priority(p));
    return out;
}
} // namespace

AlarmSettingsPage::AlarmSettingsPage(const DbConnection& db, std::function<void(const QString&)> onError,
                                     std::function<bool(const QString&)> onAsk, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tsAlarmChannels"));
    table_ = new DbTable(db, QStringLiteral("alarm_channel"), {QStringLiteral("autoinc")}, this);
    PanelTableModel* m = table_->model();
    // The lambda reads names_ each time a cell is asked for, so it sees the names given to the
    // latest open().
    m->addComputedColumn(QStringLiteral("channel"), [this](const QSqlRecord& row, int role) -> QVariant {
        if (role == Qt::ToolTipRole)
            return {};
        const qint64 id = row.value(QStringLiteral("autoinc")).toLongLong();
        return names_.value(id, QStringLiteral("нет на схеме"));
    });
    m->addComputedColumn(
        QStringLiteral("priority_look"),
        [](const QSqlRecord& row, int role) -> QVariant {
            if (role == Qt::ToolTipRole)
                return QStringLiteral("Пусто: пределы и дискретные аварии высокий, нет данных и уставка средний");
            const QVariant v = row.value(QStringLiteral("priority"));
            // A NULL or out-of-range code gives an empty cell, the case the tooltip explains.
            if (v.isNull() || !alarmstate::isValidPriority(v.toInt()))
                return {};
            return alarmtext::priorityText(alarmstate::Priority(v.toInt()));
        },
        [m](int row, const QVariant& v) {
            const int at = priorityNames().indexOf(v.toString());
            // The second name, at position 1, is stored as code 2, High. A text that is not in the
            // list, such as an emptied cell, stores a NULL integer, which loadSettings() in the
            // store reads as no priority set.
            const QVariant code = at < 0 ? QVariant(QMetaType(QMetaType::Int)) : QVariant(at + 1);
            return m->setData(m->index(row, m->fieldIndex(QStringLiteral("priority"))), code);
        });
    m->setCaption(QStringLiteral("channel"), QStringLiteral("Канал"));
    m->setCaption(QStringLiteral("priority_look"), QStringLiteral("Приоритет"));
    m->setCaption(QStringLiteral("on_delay"), QStringLiteral("Задержка, с"));
    m->setCaption(QStringLiteral("deadband"), QStringLiteral("Зона возврата"));

    grid_ = new DbGridView(this);
    grid_->setObjectName(QStringLiteral("rxdbgAlarmChannels"));
    grid_->onError = std::move(onError);
    grid_->onAsk = std::move(onAsk);
    GridColumn priority{QStringLiteral("priority_look"), GridColumn::Lookup, 160, false, QStringLiteral("channel")};
    priority.choices = priorityNames;
    grid_->bind(table_, {{QStringLiteral("autoinc"), GridColumn::Plain, 0, true},
                         {QStringLiteral("channel"), GridColumn::Plain, 260, false, QStringLiteral("autoinc")},
                         priority,
                         {QStringLiteral("priority"), GridColumn::Plain, 0, true},
                         {QStringLiteral("on_delay"), GridColumn::Plain, 120},
                         {QStringLiteral("deadband"), GridColumn::Plain, 120}});
    auto* nav = new DbNavigator(grid_, this);
    nav->setObjectName(QStringLiteral("rxdbgAlarmChannelsNav"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(grid_, 1);
    column->addWidget(nav);
    connect(table_, &DbTable::afterPost, this, &AlarmSettingsPage::posted);
}

void AlarmSettingsPage::open(QHash<qint64, QString> names)
{
    // The names are replaced before the table reopens, so the freshly loaded rows are not labelled
    // from the old map.
    names_ = std::move(names);
    table_->close();
    table_->open();
}

void AlarmSettingsPage::close()
{
    table_->close();
}
