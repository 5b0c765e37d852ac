/*
 * Builds the journal page, a read-only grid with a row of navigation buttons, and refills it from
 * the database. tAlarmTimer, also run by the refresh button, executes the SQL that ZQAlarm holds
 * at that moment, swaps the new result into the model, lays the columns out again and returns to
 * the first row. The layout finds fields by name, so it does not depend on the column order of the
 * table. The delegate takes each row's colour from the same model while painting.
 */
#include "app/form1.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QPainter>
#include <QSqlQueryModel>
#include <QVBoxLayout>

#include <optional>

#include "app/colors.h"

namespace {

// The journal's fields, in the order the grid shows them.
const char* const kJournalColumns[] = {"alarm", "datetime", "type", "color"};
constexpr int kAlarmTextWidth = 500;

// Times in the operators' usual form instead of the locale's long one; each record in its own colour:
// a light tint of the row and a solid stripe at its left edge, readable for every colour.
class JournalDelegate : public QStyledItemDelegate {
public:
    static constexpr int kStripe = 6;
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override
    {
        if (value.typeId() == QMetaType::QDateTime)
            return value.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        return QStyledItemDelegate::displayText(value, locale);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const std::optional<QColor> c = rowColor(index);
        // A selected row gets no tint, so the selection colour stays clear. Alpha 50 of 255 is
        // roughly a fifth of full strength.
        if (c && !(option.state & QStyle::State_Selected)) {
            QColor tint = *c;
            tint.setAlpha(50);
            p->fillRect(option.rect, tint);
        }
        const auto* view = qobject_cast<const QTableView*>(option.widget);
        // The stripe belongs to the column standing leftmost on screen, which is not logical
        // column 0 once the sections have been moved.
        if (!c || !view || view->horizontalHeader()->visualIndex(index.column()) != 0) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        QStyleOptionViewItem text = option;
        // The text starts 8 pixels in, the stripe's 6 plus a gap of 2.
        text.rect.setLeft(option.rect.left() + kStripe + 2);
        QStyledItemDelegate::paint(p, text, index);
        // Drawn after the cell, so that neither its background nor the selection covers the
        // stripe.
        p->fillRect(QRect(option.rect.left(), option.rect.top(), kStripe, option.rect.height()), *c);
    }
    static std::optional<QColor> rowColor(const QModelIndex& index)
    {
        // Only a SQL query model has a record to look the colour up in; with another model the
        // rows stay uncoloured.
        const auto* m = qobject_cast<const QSqlQueryModel*>(index.model());
        if (!m)
            return std::nullopt;
        const int column = m->record().indexOf(QStringLiteral("color"));
        if (column < 0)
            return std::nullopt;
        const QVariant v = m->data(m->index(index.row(), column));
        // A NULL colour means no tint and no stripe, rather than the colour that 0 would convert
        // to.
        if (v.isNull() || !v.isValid())
            return std::nullopt;
        return colorFromInt(v.toLongLong());
    }
};

// Finds a field whatever the case of its name; -1 when the record has none.
int fieldIndex(const QSqlRecord& rec, const char* name)
{
    for (int i = 0; i < rec.count(); ++i)
        if (rec.fieldName(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Shows the four journal fields, found by name, in their order; other columns of the table stay hidden.
void layoutJournalColumns(QTableView* grid, DbQueryModel* model)
{
    // Until the grid shows this very model, its header sections do not match the record's fields.
    if (!grid || !model || grid->model() != model)
        return;
    QHeaderView* header = grid->horizontalHeader();
    const QSqlRecord rec = model->record();
    // Hide everything first, so that a column not named in kJournalColumns stays hidden whatever
    // the table holds.
    for (int i = 0; i < rec.count(); ++i)
        grid->setColumnHidden(i, true);
    int visual = 0;
    for (const char* name : kJournalColumns) {
        const int logical = fieldIndex(rec, name);
        // A missing field is skipped without using up a position, so the rest close the gap.
        if (logical < 0)
            continue;
        grid->setColumnHidden(logical, false);
        model->setHeaderData(logical, Qt::Horizontal, QLatin1String(name));
        // The visual index is looked up anew for each field because earlier moves shift it. With
        // fields datetime, alarm, moving alarm to 0 pushes datetime to 1, where its own move then
        // leaves it.
        header->moveSection(header->visualIndex(logical), visual++);
        if (qstrcmp(name, "alarm") == 0)
            grid->setColumnWidth(logical, kAlarmTextWidth);
    }
}

// Moves the grid to a row (clamped), keeping the column under the cursor visible.
void goToRow(QTableView* grid, int row)
{
    QAbstractItemModel* m = grid->model();
    if (!m || m->rowCount() == 0)
        return;
    // Callers rely on this clamp: "previous" on row 0 passes -1 and "last" passes INT_MAX.
    row = qBound(0, row, m->rowCount() - 1);
    // The current cell goes into the leftmost column, so scrollTo does not drag the view sideways;
    // -1 from an empty header becomes 0.
    const int logical = grid->horizontalHeader()->logicalIndex(0);
    grid->setCurrentIndex(m->index(row, qMax(0, logical)));
    grid->scrollTo(grid->currentIndex());
}

QToolButton* navButton(QWidget* bar, const char* name, const QString& text, const QString& hint)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setMinimumSize(40, 28);
    bar->layout()->addWidget(b);
    return b;
}

} // namespace

void TForm1::buildJournal()
{
    // The cast is unchecked, so tsAlarm must already have a QVBoxLayout when this is called.
    auto* page = static_cast<QVBoxLayout*>(tsAlarm->layout());
    rxdbgAlarm = new QTableView(tsAlarm);
    rxdbgAlarm->setObjectName(QStringLiteral("rxdbgAlarm"));
    rxdbgAlarm->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rxdbgAlarm->setSelectionBehavior(QAbstractItemView::SelectRows);
    rxdbgAlarm->setSelectionMode(QAbstractItemView::SingleSelection);
    rxdbgAlarm->setItemDelegate(new JournalDelegate(rxdbgAlarm));
    rxdbgAlarm->verticalHeader()->hide();
    page->addWidget(rxdbgAlarm, 1);
    // The header keeps sizes across a refresh; only a new set of columns needs the layout again.
    connect(rxdbgAlarm->horizontalHeader(), &QHeaderView::sectionCountChanged, this,
            [this] { layoutJournalColumns(rxdbgAlarm, ZQAlarm); });

    DBNavigator6 = new QWidget(tsAlarm);
    DBNavigator6->setObjectName(QStringLiteral("DBNavigator6"));
    // The bar needs its layout before the first navButton call, which adds the button to it.
    auto* bar = new QHBoxLayout(DBNavigator6);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* first = navButton(DBNavigator6, "navFirst", QStringLiteral("|◀"), QStringLiteral("Первая запись"));
    auto* prior = navButton(DBNavigator6, "navPrior", QStringLiteral("◀"), QStringLiteral("Предыдущая запись"));
    auto* next = navButton(DBNavigator6, "navNext", QStringLiteral("▶"), QStringLiteral("Следующая запись"));
    auto* last = navButton(DBNavigator6, "navLast", QStringLiteral("▶|"), QStringLiteral("Последняя запись"));
    auto* refresh = navButton(DBNavigator6, "navRefresh", QStringLiteral("⟳"), QStringLiteral("Обновить"));
    bar->addStretch();
    page->addWidget(DBNavigator6);

    // With no current row the buttons count from row 0.
    auto row = [this] { return rxdbgAlarm->currentIndex().isValid() ? rxdbgAlarm->currentIndex().row() : 0; };
    connect(first, &QToolButton::clicked, this, [this] { goToRow(rxdbgAlarm, 0); });
    connect(prior, &QToolButton::clicked, this, [this, row] { goToRow(rxdbgAlarm, row() - 1); });
    connect(next, &QToolButton::clicked, this, [this, row] { goToRow(rxdbgAlarm, row() + 1); });
    connect(last, &QToolButton::clicked, this, [this] { goToRow(rxdbgAlarm, INT_MAX); });
    onClick(refresh, &TForm1::tAlarmTimer);
}

void TForm1::tAlarmTimer()
{
    if (!ZConNiz->connected() || !ZQAlarm->isOpen())
        return;
    // Run the query before handing it over: a failed re-read leaves the rows already shown.
    QSqlQuery q(ZConNiz->database());
    if (!q.exec(ZQAlarm->sql())) {
        DbConnection::report(ZConNiz->database(), q.lastError());
        return;
    }
    ZQAlarm->setQuery(std::move(q));
    // QSqlQueryModel loads rows in batches; fetching them all makes rowCount, and with it the
    // "last" button, cover the whole result.
    while (ZQAlarm->canFetchMore())
        ZQAlarm->fetchMore();
    // The header signal fires only when the number of columns changes, so this call also covers a
    // different set of the same size.
    layoutJournalColumns(rxdbgAlarm, ZQAlarm);
    if (rxdbgAlarm->model() == ZQAlarm)
        goToRow(rxdbgAlarm, 0);
}
