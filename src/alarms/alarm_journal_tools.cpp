/*
 * Puts a day range, a channel filter and a CSV export above the journal grid. The grid's model is
 * shared: apply only replaces its SQL and then calls the refresh callback, which has to run the
 * query. The model's SQL at construction is kept as the query for today, so this object must be
 * created before anything else changes it. The export writes the rows the model holds, not what
 * the date boxes currently say.
 */
#include "alarms/alarm_journal_tools.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSqlRecord>
#include <QTableView>

#include "alarms/alarm_journal_text.h"
#include "common/csv_writer.h"
#include "db/db.h"
#include "touch/touch_sizes.h"

namespace {
// Always item 0 of the channel box, which is recognised by its index and not by this text.
const QString kAllChannels = QStringLiteral("Все каналы");

int fieldOf(const QSqlRecord& rec, const char* name)
{
    for (int i = 0; i < rec.count(); ++i)
        if (rec.fieldName(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}
} // namespace

AlarmJournalTools::AlarmJournalTools(QTableView* grid, DbQueryModel* model, std::function<void()> refresh,
                                     QString exportDir, PanelClock clock, QWidget* parent)
    : QWidget(parent), grid_(grid), model_(model), refresh_(std::move(refresh)), exportDir_(std::move(exportDir)),
      clock_(std::move(clock)), todaySql_(model->sql())
{
    setObjectName(QStringLiteral("alarmJournalTools"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Today comes from the panel's clock, the same source apply compares against.
    const QDate today = clockNow(clock_).date();
    auto dateEdit = [&](const char* name) {
        auto* d = new QDateEdit(today, this);
        d->setObjectName(QLatin1String(name));
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setMinimumHeight(32);
        return d;
    };
    from_ = dateEdit("alarmJournalFrom");
    to_ = dateEdit("alarmJournalTo");
    channel_ = new QComboBox(this);
    channel_->setObjectName(QStringLiteral("alarmJournalChannel"));
    touch::enlarge(channel_);
    channel_->setMinimumWidth(220);
    channel_->setMinimumHeight(32);
    channel_->addItem(kAllChannels);
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setMinimumHeight(32);
        return b;
    };
    QPushButton* show = button("btnAlarmJournalShow", QStringLiteral("Показать"));
    QPushButton* todayButton = button("btnAlarmJournalToday", QStringLiteral("Сегодня"));
    QPushButton* csvButton = button("btnAlarmJournalExport", QStringLiteral("Экспорт CSV"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("alarmJournalStatus"));
    row->addWidget(new QLabel(QStringLiteral("С"), this));
    row->addWidget(from_);
    row->addWidget(new QLabel(QStringLiteral("по"), this));
    row->addWidget(to_);
    row->addWidget(channel_);
    row->addWidget(show);
    row->addWidget(todayButton);
    row->addWidget(csvButton);
    row->addWidget(status_, 1);

    connect(show, &QPushButton::clicked, this, [this] {
        // Index 0 is the entry for every channel and -1 means no selection; both become an empty
        // channel, which adds no filter.
        const QString ch = channel_->currentIndex() <= 0 ? QString() : channel_->currentText();
        apply(from_->date(), to_->date(), ch);
    });
    connect(todayButton, &QPushButton::clicked, this, &AlarmJournalTools::showToday);
    connect(csvButton, &QPushButton::clicked, this, [this] { exportShown(); });
}

void AlarmJournalTools::setChannels(const QStringList& names)
{
    // Remembered as text because clear() drops the indexes and the new list may place the same
    // channel elsewhere.
    const QString current = channel_->currentText();
    channel_->clear();
    channel_->addItem(kAllChannels);
    channel_->addItems(names);
    const int at = channel_->findText(current);
    // If the chosen channel is gone, the box falls back to every channel. Only the box changes;
    // the rows shown stay until the next apply.
    channel_->setCurrentIndex(at < 0 ? 0 : at);
}

bool AlarmJournalTools::apply(const QDate& from, const QDate& to, const QString& channel)
{
    // Refused before the model is touched, so the previous rows and query remain. A single day,
    // with from equal to to, is allowed.
    if (!from.isValid() || !to.isValid() || from > to) {
        setStatus(QStringLiteral("Начало периода позже его конца"), true);
        return false;
    }
    const QDate today = clockNow(clock_).date();
    // today alone and every channel is the view's own query, which follows the server's day
    model_->setSql(from == today && to == today && channel.isEmpty() ? todaySql_
                                                                     : alarmjournal::filterSql(from, to, channel));
    // The SQL must be set before this call, and rowCount is read only after it, so the status
    // counts the new rows.
    refresh_();
    setStatus(QStringLiteral("Записей: %1").arg(model_->rowCount()), false);
    return true;
}

void AlarmJournalTools::showToday()
{
    const QDate today = clockNow(clock_).date();
    // The boxes are set as well, so that they agree with the rows shown and a later press of the
    // show button repeats the same query.
    from_->setDate(today);
    to_->setDate(today);
    channel_->setCurrentIndex(0);
    apply(today, today, {});
}

QString AlarmJournalTools::exportShown()
{
    // The model loads rows in batches; without this the file would hold only those fetched so far.
    while (model_->canFetchMore())
        model_->fetchMore();
    const QSqlRecord rec = model_->record();
    // Fields are looked up by name; one that is missing leaves its column empty in the file, so
    // the four headings always fit.
    const int text = fieldOf(rec, "alarm");
    const int when = fieldOf(rec, "datetime");
    const int type = fieldOf(rec, "type");
    const int color = fieldOf(rec, "color");
    QList<QStringList> rows;
    rows.reserve(model_->rowCount());
    for (int i = 0; i < model_->rowCount(); ++i) {
        const QSqlRecord r = model_->record(i);
        rows << QStringList{when < 0 ? QString() : csv::time(r.value(when).toDateTime()),
                            text < 0 ? QString() : r.value(text).toString(),
                            type < 0 ? QString() : r.value(type).toString(),
                            color < 0 ? QString() : r.value(color).toString()};
    }
    // Nothing is put between folder and name, so the separator has to come with one of them.
    const QString path = exportDir_ + csv::fileName(QStringLiteral("alarms"), clockNow(clock_));
    QString error;
    if (!csv::writeFile(path, {QStringLiteral("Время"), QStringLiteral("Событие"), QStringLiteral("Тип"), QStringLiteral("Цвет")},
                        rows, &error)) {
        setStatus(QStringLiteral("Экспорт не удался: ") + error, true);
        // An empty path tells the caller of the failure; the reason is in the status line.
        return {};
    }
    setStatus(QStringLiteral("Сохранено записей: %1 в %2").arg(rows.size()).arg(path), false);
    return path;
}

QString AlarmJournalTools::status() const
{
    return status_->text();
}

void AlarmJournalTools::setStatus(const QString& text, bool error)
{
    QPalette p = status_->palette();
    // The normal colour is taken from this widget, not from the label, whose palette may still
    // hold the red of an earlier error.
    p.setColor(QPalette::WindowText, error ? QColor(200, 0, 0) : palette().color(QPalette::WindowText));
    status_->setPalette(p);
    status_->setText(text);
}
