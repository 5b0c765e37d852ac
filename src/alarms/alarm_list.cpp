/*
 * Lists the alarms in a table and turns the operator's touches into signals. Rows come in whole
 * through setRows; the model derives texts, colours and fonts from them, and a delegate paints the
 * priority cell by itself. The screen changes no alarm: its buttons emit requests, and the
 * receiver reads selectedRows and reason and reports back through showStatus. Picks are tied to an
 * alarm's key and not to its row number, so a refresh may reorder the list.
 */
#include "alarms/alarm_list.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "alarms/alarm_board_text.h"
#include "common/number_text.h"
#include "touch/contrast_rules.h"
#include "touch/touch_sizes.h"

using alarmboard::ListRow;
using alarmstate::State;

namespace {
// The priority cell keeps its colour on a picked row; the pick shows as a dark frame around it.
class PriorityDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Other columns use the standard painting, with the selection colour filling the cell.
        if (index.column() != AlarmListModel::PriorityColumn) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        // The painter is shared with the cells drawn next, so the pen and font set here must be
        // undone.
        p->save();
        // The model gives a background and a text colour for each cell of this column, so both
        // values are present.
        p->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QColor>());
        p->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        QFont f = option.font;
        f.setBold(true);
        p->setFont(f);
        p->drawText(option.rect.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
        if (option.state & QStyle::State_Selected) {
            p->setPen(QPen(QColor(20, 40, 90), 4));
            // A pen 4 wide reaches 2 pixels to each side of its line; the inset of 2 keeps the
            // frame inside the cell.
            p->drawRect(option.rect.adjusted(2, 2, -2, -2));
        }
        p->restore();
    }
};
} // namespace

// ---------------------------------------------------------------- model

void AlarmListModel::setRows(QList<ListRow> rows)
{
    // The reset makes the view drop its selection, so AlarmListScreen::setRows saves the picks
    // before calling this.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int AlarmListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int AlarmListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AlarmListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const ListRow& r = rows_.at(index.row());
    // Quiet rows are greyed out and loud ones are bold on a light background. Suppression makes a
    // row quiet and never loud, whatever its state.
    const bool quiet = r.state == State::Shelved || r.state == State::OutOfService || r.suppressed;
    const bool loud = alarmstate::isUnacked(r.state) && !r.suppressed;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case PriorityColumn: return alarmtext::priorityText(r.priority);
        case ChannelColumn: return r.channel;
        case ConditionColumn: return r.condition.isEmpty() ? QStringLiteral("—") : r.condition;
        // An alarm without a measured value shows an empty cell, not 0.
        case ValueColumn: return r.value ? numtext::oneDecimal(*r.value) : QString();
        case LimitColumn: return r.limit;
        case RaisedColumn: return r.raisedAt.isValid() ? r.raisedAt.toString(QStringLiteral("dd.MM hh:mm:ss")) : QString();
        case StateColumn: {
            // Suppression hides the state: only the word and, if there is one, its reason are
            // shown.
            if (r.suppressed)
                return r.reason.isEmpty() ? QStringLiteral("Подавлена") : QStringLiteral("Подавлена: ") + r.reason;
            QString s = alarmtext::stateText(r.state);
            // The parts add up: a row shelved until 14:30 with reason X reads as the state's text,
            // then "до 14:30", then "(X)".
            if (r.state == State::Shelved && r.shelvedUntil.isValid())
                s += QStringLiteral(" до ") + r.shelvedUntil.toString(QStringLiteral("hh:mm"));
            // The reason is added only for quiet rows. A suppressed row has already returned, so
            // here that means shelved or out of service.
            if (quiet && !r.reason.isEmpty())
                s += QStringLiteral(" (") + r.reason + QLatin1Char(')');
            return s;
        }
        }
        break;
    case Qt::BackgroundRole:
        // The priority colour comes before the loud background, so an unacknowledged row keeps it
        // in this cell.
        if (index.column() == PriorityColumn)
            return QColor(QRgb(r.rgb));
        if (loud)
            return QColor(255, 244, 229);
        break;
    case Qt::ForegroundRole:
        // The text colour is computed from the background, so that it stays readable on whichever
        // colour the priority has.
        if (index.column() == PriorityColumn)
            return QColor(QRgb(contrast::textOn(r.rgb)));
        if (quiet)
            return QColor(110, 110, 110);
        break;
    case Qt::FontRole:
        if (loud) {
            // Only bold is set; the delegate fills in the rest, such as the size, from the table's
            // own font.
            QFont f;
            f.setBold(true);
            return f;
        }
        break;
    default:
        break;
    }
    // An empty value leaves the view's default look for the role.
    return {};
}

QVariant AlarmListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by section, so the titles must stand in the order of the model's column numbers.
    static const char* const titles[ColumnCount] = {"Приоритет", "Канал", "Авария", "Значение", "Граница", "Возникла",
                                                    "Состояние"};
    // The titles are UTF-8 bytes, hence fromUtf8; a section out of range gets no title.
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

// ---------------------------------------------------------------- screen

AlarmListScreen::AlarmListScreen(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("alarmList"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    QFont big = font();
    big.setPixelSize(16);

    auto* title = new QLabel(QStringLiteral("Аварии"), this);
    QFont titleFont = big;
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("alarmListCounts"));
    counts_->setFont(big);
    auto* head = new QHBoxLayout;
    head->addWidget(title);
    head->addSpacing(24);
    head->addWidget(counts_, 1);
    column->addLayout(head);

    model_ = new AlarmListModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("alarmListTable"));
    table_->setModel(model_);
    // The delegate and the table's palette share the marking of a pick: light blue across the row,
    // a frame in the priority cell.
    table_->setItemDelegate(new PriorityDelegate(table_));
    QPalette picked = table_->palette();
    picked.setColor(QPalette::Highlight, QColor(188, 214, 245));
    picked.setColor(QPalette::HighlightedText, Qt::black);
    table_->setPalette(picked);
    table_->setFont(big);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Each touch adds or removes one row, so several alarms can be picked without a keyboard.
    table_->setSelectionMode(QAbstractItemView::MultiSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->horizontalHeader()->setFont(big);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths for all columns but the last, which stretches over the remaining space.
    const int widths[] = {130, 260, 240, 110, 120, 150};
    for (int c = 0; c < int(std::size(widths)); ++c)
        table_->setColumnWidth(c, widths[c]);
    column->addWidget(table_, 1);

    auto makeButton = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setFont(big);
        b->setMinimumHeight(kRowHeight);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    auto* actions = new QHBoxLayout;
    QPushButton* ack = makeButton("btnAlarmAck", QStringLiteral("Квитировать"));
    QPushButton* ackAll = makeButton("btnAlarmAckAll", QStringLiteral("Квитировать все"));
    QPushButton* unshelve = makeButton("btnAlarmUnshelve", QStringLiteral("Снять отложение"));
    QPushButton* remove = makeButton("btnAlarmRemove", QStringLiteral("Вывести из работы"));
    QPushButton* back = makeButton("btnAlarmReturn", QStringLiteral("Вернуть в работу"));
    QPushButton* journal = makeButton("btnAlarmJournal", QStringLiteral("Журнал"));
    QPushButton* close = makeButton("btnAlarmClose", QStringLiteral("Закрыть"));
    for (QPushButton* b : {ack, ackAll, unshelve, remove, back, journal})
        actions->addWidget(b);
    actions->addStretch();
    actions->addWidget(close);
    column->addLayout(actions);

    auto* shelving = new QHBoxLayout;
    auto* reasonLabel = new QLabel(QStringLiteral("Причина:"), this);
    reasonLabel->setFont(big);
    reason_ = new QComboBox(this);
    reason_->setObjectName(QStringLiteral("alarmReason"));
    reason_->setFont(big);
    // lineEdit() returns null until the box is editable, so this must come before the placeholder
    // is set below.
    reason_->setEditable(true); // a keyboard, when one is plugged in, may type another
    reason_->addItems({QStringLiteral("Ремонт оборудования"), QStringLiteral("Обслуживание датчика"),
                       QStringLiteral("Ложное срабатывание"), QStringLiteral("Пусконаладка"),
                       QStringLiteral("Сезонное отключение")});
    // Adding items selects the first one. Clearing that shows the placeholder and keeps reason()
    // empty until the operator chooses.
    reason_->setCurrentIndex(-1);
    touch::enlarge(reason_);
    reason_->lineEdit()->setPlaceholderText(QStringLiteral("выберите причину"));
    reason_->setMinimumHeight(kRowHeight);
    reason_->setMinimumWidth(300);
    shelving->addWidget(reasonLabel);
    shelving->addWidget(reason_);
    const QList<QPair<const char*, int>> shelves = {{"btnAlarmShelve15", 15}, {"btnAlarmShelve60", 60}, {"btnAlarmShelve480", 480}};
    // One button per duration, with its label made from the same number of minutes that it emits.
    for (const auto& [name, minutes] : shelves) {
        QPushButton* b = makeButton(name, QStringLiteral("Отложить на ") + alarmtext::durationText(minutes));
        shelving->addWidget(b);
        // The minutes are copied into the lambda; the loop's variables are gone by the time of a
        // click.
        connect(b, &QPushButton::clicked, this, [this, m = minutes] { emit shelveRequested(m); });
    }
    shelving->addStretch();
    column->addLayout(shelving);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("alarmListStatus"));
    status_->setFont(big);
    column->addWidget(status_);

    // The flag tells the two buttons apart: false for the picked rows, true for all.
    connect(ack, &QPushButton::clicked, this, [this] { emit acknowledgeRequested(false); });
    connect(ackAll, &QPushButton::clicked, this, [this] { emit acknowledgeRequested(true); });
    connect(unshelve, &QPushButton::clicked, this, &AlarmListScreen::unshelveRequested);
    connect(remove, &QPushButton::clicked, this, &AlarmListScreen::removeRequested);
    connect(back, &QPushButton::clicked, this, &AlarmListScreen::returnRequested);
    connect(close, &QPushButton::clicked, this, &AlarmListScreen::closeRequested);
    connect(journal, &QPushButton::clicked, this, &AlarmListScreen::journalRequested);
}

void AlarmListScreen::setRows(QList<ListRow> rows)
{
    // The operator's picks survive a refresh as long as their alarms are still listed.
    QList<QPair<alarmboard::Key, bool>> picked;
    // Has to run before the model's reset, which clears the selection. A row is known by its key
    // together with wholeChannel, so a channel's row and an alarm's row are not confused.
    for (const ListRow& r : selectedRows())
        picked << qMakePair(r.key, r.wholeChannel);
    model_->setRows(std::move(rows));
    if (picked.isEmpty())
        return;
    const QList<ListRow>& now = model_->rows();
    // Rows are matched by identity, as an alarm may now stand elsewhere; a pick whose alarm has
    // left the list is dropped.
    for (int i = 0; i < now.size(); ++i)
        if (picked.contains(qMakePair(now[i].key, now[i].wholeChannel)))
            selectRow(i, true);
}

void AlarmListScreen::setCounts(const alarmboard::Counts& c)
{
    static const char* const names[] = {"критических", "высоких", "средних", "низких"};
    QStringList parts;
    // Names and counts share an index, so byPriority must run from critical to low and hold at
    // most four entries. Counts 2, 0, 1, 0 give "критических 2 · высоких 0 · средних 1 · низких
    // 0".
    for (int p = 0; p < int(c.byPriority.size()); ++p)
        parts << QString::fromUtf8(names[p]) + QLatin1Char(' ') + QString::number(c.byPriority[size_t(p)]);
    // Unlike the priorities, which are shown even at zero, suppressed and shelved appear only when
    // there are some.
    if (c.suppressed > 0)
        parts << QStringLiteral("подавлено %1").arg(c.suppressed);
    if (c.shelved > 0)
        parts << QStringLiteral("отложено %1").arg(c.shelved);
    counts_->setText(parts.join(QStringLiteral(" · ")));
}

QString AlarmListScreen::countsText() const
{
    return counts_->text();
}

void AlarmListScreen::clearSelection()
{
    table_->clearSelection();
}

void AlarmListScreen::hideEvent(QHideEvent* e)
{
    // Picks end with the screen, so that the next opening does not start with rows chosen earlier.
    clearSelection();
    QWidget::hideEvent(e);
}

QList<ListRow> AlarmListScreen::selectedRows() const
{
    QList<int> indexes;
    const QRect view = table_->viewport()->rect();
    // While the screen is visible, a picked row counts only if at least part of it is in sight, so
    // actions do not reach rows scrolled away. On a hidden screen the position says nothing, and
    // every pick counts.
    for (const QModelIndex& i : table_->selectionModel()->selectedRows())
        if (!isVisible() || table_->visualRect(i).intersects(view))
            indexes << i.row();
    // The selection model promises no order; sorting returns the rows as they are listed.
    std::sort(indexes.begin(), indexes.end());
    QList<ListRow> out;
    for (int i : indexes)
        if (i < model_->rows().size())
            out << model_->rows().at(i);
    return out;
}

void AlarmListScreen::selectRow(int row, bool add)
{
    // Without add the new pick replaces the earlier ones; setRows passes true to restore several
    // in turn.
    if (!add)
        table_->clearSelection();
    // Select, not Toggle: a row that is already picked stays picked. The Rows flag extends it over
    // all columns, which selectedRows() of the selection model requires.
    table_->selectionModel()->select(model_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QString AlarmListScreen::reason() const
{
    // Either a listed reason or typed text; empty when nothing was chosen or only spaces were
    // typed.
    return reason_->currentText().trimmed();
}

void AlarmListScreen::showStatus(const QString& text, bool error)
{
    QPalette p = status_->palette();
    // The normal colour comes from the screen's palette, so a message after an error loses the
    // red.
    p.setColor(QPalette::WindowText, error ? QColor(200, 0, 0) : palette().color(QPalette::WindowText));
    status_->setPalette(p);
    status_->setText(text);
}

QString AlarmListScreen::status() const
{
    return status_->text();
}

QPushButton* AlarmListScreen::button(const char* name) const
{
    // Looks up by object name, so the names given in the constructor must stay as callers know
    // them; null when there is no such button.
    return findChild<QPushButton*>(QLatin1String(name));
}
