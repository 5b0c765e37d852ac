/*
 * Shows journal records in a read-only table of time, channel and event, with a status line below.
 * The view does not read the database: its buttons only emit signals, and the receiver answers
 * with setRecords or showError. Each setRecords call replaces what is shown and reuses the
 * existing cells, so anything set on a cell has to be reset there.
 */
#include "alarms/alarm_journal_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "alarms/alarm_journal_text.h"
#include "app/colors.h"

AlarmJournalView::AlarmJournalView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("alarmJournalView"));
    setAutoFillBackground(true);
    QFont big = font();
    big.setPixelSize(16);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    auto* title = new QLabel(QStringLiteral("Журнал аварий"), this);
    QFont tf = big;
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    column->addWidget(title);

    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName(QStringLiteral("alarmJournalTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("Канал"), QStringLiteral("Событие")});
    table_->setFont(big);
    table_->horizontalHeader()->setFont(big);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Records are only read here, so rows cannot be picked or focused.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->verticalHeader()->hide();
    // Fixed, so that the rows keep kRowHeight whatever their text.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    // Also sets the size of the colour swatch in the time column.
    table_->setIconSize(QSize(18, 18));
    table_->setColumnWidth(0, 230);
    table_->setColumnWidth(1, 280);
    table_->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(table_, 1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("alarmJournalStatus"));
    status_->setFont(big);
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setFont(big);
        b->setMinimumHeight(kRowHeight);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    QPushButton* refresh = button("btnJournalRefresh", QStringLiteral("Обновить"));
    QPushButton* close = button("btnJournalClose", QStringLiteral("К списку аварий"));
    buttons->addWidget(refresh);
    buttons->addStretch();
    buttons->addWidget(close);
    column->addLayout(buttons);
    connect(refresh, &QPushButton::clicked, this, &AlarmJournalView::refreshRequested);
    connect(close, &QPushButton::clicked, this, &AlarmJournalView::closeRequested);
}

void AlarmJournalView::setRecords(const QList<AlarmStore::JournalRow>& rows, const QStringList& knownChannels)
{
    // Rows beyond the new count are dropped with their cells; added rows start without items,
    // which are created below.
    table_->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const AlarmStore::JournalRow& j = rows.at(r);
        // The known names matter for a channel that itself contains ": ". If "Pump: 2" is known,
        // "Pump: 2: high" gives the channel "Pump: 2"; if not, it gives "Pump".
        const alarmjournal::Parts parts = alarmjournal::splitRecord(j.text, knownChannels);
        const QString cells[3] = {j.at.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), parts.channel, parts.event};
        for (int c = 0; c < 3; ++c) {
            auto* item = table_->item(r, c);
            // A cell kept from the previous call is reused, and only a missing one is allocated.
            // The table owns the items given to it.
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(r, c, item);
            }
            item->setText(cells[c]);
            // Clear the swatch and tint left by the record that used this cell before; a record
            // without a colour would otherwise inherit them.
            item->setData(Qt::DecorationRole, QVariant());
            item->setBackground(QBrush());
            // A negative colour means the record has none, so its cells stay plain.
            if (j.color < 0)
                continue;
            // the record's colour as a swatch at the start of the row and a light tint across it
            const QColor colour = colorFromInt(j.color);
            if (c == 0)
                item->setData(Qt::DecorationRole, colour);
            QColor tint = colour;
            // 45 of 255 is under a fifth of full strength, so the text stays readable over the
            // tint.
            tint.setAlpha(45);
            item->setBackground(tint);
        }
    }
    status_->setText(rows.isEmpty() ? QStringLiteral("Записей нет")
                                    : QStringLiteral("Последние записи: %1").arg(rows.size()));
}

void AlarmJournalView::showError(const QString& text)
{
    // The rows from the last successful read stay in the table; only the status line changes.
    status_->setText(QStringLiteral("Журнал не прочитан: ") + text);
}
