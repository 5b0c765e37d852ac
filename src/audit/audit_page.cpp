/*
 * Shows one day of audit records in a table and writes the rows on show to a CSV file. Each change
 * of day or action, each refresh and each showing of the page sends a request to AuditLog and
 * returns at once; the answer arrives later as a signal. The last ticket decides which answer is
 * accepted, and the accepted records are kept in `shown_`, which the export uses. The page does
 * not own the log, which must outlive its use here.
 */
#include "audit/audit_page.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "audit/audit_log.h"
#include "common/csv_writer.h"

namespace {
// Sizes the widths array and the cell loop, so it has to agree with audit::csvHeader() and
// audit::csvRow().
const int kColumns = 8;
// Kept at index 0 of the box, where it means no filter; reload() tests the index, not this text.
const QString kAllActions = QStringLiteral("Все действия");
} // namespace

// Builds the widgets first and connects signals last. Adding the first item moves the box from
// index -1 to 0 and emits currentIndexChanged; connected earlier, that would run reload() before
// `status_` exists. No data is requested until the page is shown.
AuditPage::AuditPage(AuditLog* log, PanelClock clock, QString exportDir, QWidget* parent)
    : QWidget(parent), log_(log), clock_(std::move(clock)), exportDir_(std::move(exportDir))
{
    setObjectName(QStringLiteral("tsAudit"));
    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    day_ = new QDateEdit(clockNow(clock_).date(), this);
    day_->setObjectName(QStringLiteral("edtAuditDay"));
    day_->setCalendarPopup(true);
    day_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    day_->setMinimumHeight(44);
    action_ = new QComboBox(this);
    action_->setObjectName(QStringLiteral("cbAuditAction"));
    action_->addItem(kAllActions);
    action_->setMinimumHeight(44);
    action_->setMinimumWidth(260);
    auto* refresh = new QPushButton(QStringLiteral("Обновить"), this);
    refresh->setObjectName(QStringLiteral("btnAuditRefresh"));
    export_ = new QPushButton(QStringLiteral("Экспорт CSV"), this);
    export_->setObjectName(QStringLiteral("btnAuditExport"));
    for (QPushButton* b : {refresh, export_})
        b->setMinimumHeight(44);
    bar->addWidget(new QLabel(QStringLiteral("День:"), this));
    bar->addWidget(day_);
    bar->addWidget(new QLabel(QStringLiteral("Действие:"), this));
    bar->addWidget(action_);
    bar->addWidget(refresh);
    bar->addWidget(export_);
    bar->addStretch();
    column->addLayout(bar);

    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("tblAudit"));
    table_->setHorizontalHeaderLabels(audit::csvHeader());
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(44);
    table_->setWordWrap(true);
    table_->horizontalHeader()->setStretchLastSection(true);
    const int widths[kColumns] = {160, 120, 170, 190, 240, 150, 150, 200};
    for (int c = 0; c < kColumns; ++c)
        table_->setColumnWidth(c, widths[c]);
    column->addWidget(table_, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblAuditStatus"));
    status_->setWordWrap(true);
    column->addWidget(status_);

    connect(day_, &QDateEdit::dateChanged, this, &AuditPage::reload);
    connect(action_, &QComboBox::currentIndexChanged, this, &AuditPage::reload);
    connect(refresh, &QPushButton::clicked, this, [this] {
        // Both requests run on the audit thread in this order, so the list of actions is read
        // before the rows.
        log_->requestActions();
        reload();
    });
    connect(export_, &QPushButton::clicked, this, &AuditPage::exportCsv);
    connect(log_, &AuditLog::rows, this, &AuditPage::onRows);
    connect(log_, &AuditLog::actions, this, &AuditPage::onActions);
}

void AuditPage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    log_->requestActions();
    reload();
}

void AuditPage::reload()
{
    const QString action = action_->currentIndex() > 0 ? action_->currentText() : QString();
    status_->setText(QStringLiteral("Загрузка…"));
    // The answer is a queued call, so the new ticket is stored before onRows can see it. Each
    // reload makes the answers to earlier ones stale.
    ticket_ = log_->requestRows(day_->date(), action);
}

void AuditPage::onRows(int ticket, const QList<audit::Record>& records, const QString& error)
{
    // With 7 and then 8 asked, the answer to 7 is ignored even if it comes while 8 is still being
    // read.
    if (ticket != ticket_)
        return; // an answer to an older question
    // On an error the list is empty, so the table and the export data are emptied as well.
    shown_ = records;
    // Rows that remain keep their items, which are reused below: going from 30 rows to 50 creates
    // items for the 20 new rows only.
    table_->setRowCount(int(records.size()));
    for (int r = 0; r < records.size(); ++r) {
        const QStringList cells = audit::csvRow(records[r]);
        for (int c = 0; c < kColumns; ++c) {
            auto* item = table_->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(r, c, item);
            }
            // value() gives an empty string for a missing cell, which also clears text left from
            // the previous answer.
            item->setText(cells.value(c));
        }
    }
    status_->setText(error.isEmpty() ? QStringLiteral("Записей: %1").arg(records.size())
                                     : QStringLiteral("Журнал аудита недоступен: ") + error);
    // Emitted after a failed read too.
    emit loaded();
}

// Refills the box and keeps the choice by text, as its index can shift: a new action sorted before
// it moves it from 3 to 4. A choice no longer in the list falls back to index 0.
void AuditPage::onActions(const QStringList& names)
{
    const QString current = action_->currentText();
    // Without this, clearing and refilling would emit index changes, each starting another read.
    QSignalBlocker keep(action_);
    action_->clear();
    action_->addItem(kAllActions);
    action_->addItems(names);
    const int at = action_->findText(current);
    action_->setCurrentIndex(at < 0 ? 0 : at);
}

// Takes the rows from `shown_` without a new query, so the file holds what the last accepted
// answer brought, within its row limit.
QString AuditPage::exportCsv()
{
    QList<QStringList> rows;
    rows.reserve(shown_.size());
    for (const audit::Record& r : shown_)
        rows << audit::csvRow(r);
    // The two parts are joined as they are; no separator is added here.
    const QString path = exportDir_ + csv::fileName(QStringLiteral("audit"), clockNow(clock_));
    QString error;
    if (!csv::writeFile(path, audit::csvHeader(), rows, &error)) {
        status_->setText(QStringLiteral("Экспорт не удался: ") + error);
        // The export is itself an audited action, on failure with the error as its result and on
        // success with the row count as its new value.
        log_->record(QStringLiteral("Экспорт аудита"), path, QString(), QString(), QStringLiteral("ошибка: ") + error);
        return {};
    }
    status_->setText(QStringLiteral("Сохранено: ") + path);
    log_->record(QStringLiteral("Экспорт аудита"), path, QString(), QStringLiteral("%1 записей").arg(rows.size()),
                 QStringLiteral("выполнено"));
    return path;
}
