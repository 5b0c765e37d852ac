/*
 * Turns a QTableView into a data-entry grid over one DbTable, with cells drawn and edited by their
 * column's kind and edits held in the model until the row is posted. Typed text goes from the
 * editor through the delegate's checks into the model, and `post()` submits it. Cursor moves go
 * through the selection model or `goRow()`, which both ask `leaveRow()` to post or drop the old
 * row first. `editor_` tracks the open cell editor, `reverting_` stops `leaveRow()` from acting
 * while rows are being thrown away, and `applying_` separates widths set by code from widths
 * dragged by the user. `bind()` has to come before anything that needs rows.
 */
#include "db/db_grid_view.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStyledItemDelegate>
#include <QTimer>

#include "app/colors.h"
#include "common/number_text.h"
#include "db/db.h"
#include "db/grid_text.h"
#include "touch/touch_sizes.h"

// Draws and edits cells by their column's kind; every typed text is checked against the column's type.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DbGridView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const GridColumn* spec = view_->columnSpec(index.column());
        const GridColumn::Kind kind = spec ? spec->kind : GridColumn::Plain;
        // The item is drawn first without text, so the cell keeps its background and selection
        // colours, and the box is then centred on top. With a 16 by 16 indicator, its top left
        // corner lies 8 pixels left of and above the cell's centre.
        if (kind == GridColumn::Check) {
            QStyleOptionViewItem o = option;
            initStyleOption(&o, index);
            o.text.clear();
            QStyle* style = o.widget ? o.widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
            QStyleOptionButton box;
            box.state = QStyle::State_Enabled | (gridtext::flagOn(index.data(Qt::EditRole)) ? QStyle::State_On : QStyle::State_Off);
            const QSize s = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, o.widget).size();
            box.rect = QRect(option.rect.center() - QPoint(s.width() / 2, s.height() / 2), s);
            style->drawControl(QStyle::CE_CheckBox, &box, p, o.widget);
            return;
        }
        QStyledItemDelegate::paint(p, option, index);
    }

    // Check columns have no editor: a left-button release inside the cell or the space bar flips
    // the value here. Other events return false, which leaves them to the view, so a press can
    // still select the cell. A release outside the cell does not toggle, so sliding off it
    // abandons the click.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const GridColumn* spec = view_->columnSpec(index.column());
        if (!spec || spec->kind != GridColumn::Check)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        bool toggle = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            toggle = me->button() == Qt::LeftButton && option.rect.contains(me->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            return true; // a double click is two toggles, not an editor
        } else if (event->type() == QEvent::KeyPress) {
            toggle = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
        }
        if (!toggle || !(model->flags(index) & Qt::ItemIsEditable))
            return false;
        // The new value is always 0 or 1, whatever form the old flag had. It goes straight to the
        // model, without the parsing and `refuse` steps of `setModelData()`.
        model->setData(index, gridtext::flagOn(index.data(Qt::EditRole)) ? 0 : 1, Qt::EditRole);
        return true;
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const GridColumn* spec = view_->columnSpec(index.column());
        QWidget* editor = nullptr;
        if (spec && spec->kind == GridColumn::Check)
            return nullptr;
        if (spec && spec->kind == GridColumn::Lookup && spec->choices) {
            auto* combo = new QComboBox(parent);
            // The empty first entry lets the operator clear a lookup value. A lookup column
            // without a `choices` function falls through to the plain line edit below.
            combo->addItem(QString());
            combo->addItems(spec->choices());
            editor = combo;
        } else {
            auto* line = new QLineEdit(parent);
            line->setFrame(false);
            if (spec && spec->kind == GridColumn::Masked)
                line->setEchoMode(QLineEdit::Password);
            editor = line;
        }
        // The view keeps this pointer so that `commitEditor()` can store an unfinished cell before
        // a post and `cancel()` can close it without storing.
        view_->editor_ = editor;
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const QString text = gridtext::editText(index.data(Qt::EditRole));
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const int i = combo->findText(text);
            // A stored value that is no longer among the choices is appended and selected.
            // Otherwise the combo would show another entry, and closing it would overwrite the
            // value the operator never touched.
            if (i < 0)
                combo->addItem(text);
            combo->setCurrentIndex(i < 0 ? combo->count() - 1 : i);
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setText(text);
        }
    }

    // The order of the checks matters: the text is parsed for the column's type, then compared
    // with the stored value, then offered to the column's `refuse`, and only then written. Every
    // failure is reported and leaves the model as it was.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        QString text;
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            text = combo->currentText();
        else if (auto* line = qobject_cast<QLineEdit*>(editor))
            text = line->text();
        else
            return;
        auto* m = view_->tableModel();
        // Columns at or past the table's own field count have no field to take a type from, so
        // they are parsed with a default `Kind`.
        const int own = m ? m->record().count() : 0;
        const gridtext::Kind kind = index.column() < own ? gridtext::kindOf(m->record().field(index.column()).metaType().id())
                                                         : gridtext::Kind{};
        QVariant value;
        if (!gridtext::parse(text, kind, value)) {
            view_->reportError(QStringLiteral("Неверное значение «%1» в столбце «%2»: %3. Запись не изменена.")
                                   .arg(text, view_->columnCaption(index.column()), gridtext::need(kind)));
            return;
        }
        // An untouched cell changes nothing, so a new row left alone stays blank.
        if (gridtext::sameValue(value, index.data(Qt::EditRole)))
            return;
        // `refuse` is asked only about a changed value, so an old value it would reject can be
        // opened and closed without a message. A non-empty answer is the reason shown to the
        // operator.
        const GridColumn* spec = view_->columnSpec(index.column());
        const QString refused = spec && spec->refuse ? spec->refuse(text) : QString();
        if (!refused.isEmpty()) {
            view_->reportError(QStringLiteral("Неверное значение «%1» в столбце «%2»: %3. Запись не изменена.")
                                   .arg(text, view_->columnCaption(index.column()), refused));
            return;
        }
        if (!model->setData(index, value, Qt::EditRole))
            view_->reportError(QStringLiteral("Значение в столбце «%1» не принято: сначала сохраните или отмените "
                                              "изменения другой записи.")
                                   .arg(view_->columnCaption(index.column())));
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        editor->setGeometry(option.rect);
    }

protected:
    // The base class fills the option first, since the text, icon and alignment set here must
    // replace its choices. Both the normal paint path and the check-box path go through this
    // method.
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(o, index);
        const GridColumn* spec = view_->columnSpec(index.column());
        const GridColumn::Kind kind = spec ? spec->kind : GridColumn::Plain;
        const QVariant v = index.data(Qt::DisplayRole);
        o->text = view_->shownText(index);
        // NULL gets no swatch, because `toLongLong()` would turn it into 0 and show a colour that
        // was never stored. The 12 by 12 fill inside the 14 by 14 grey square leaves a one-pixel
        // border.
        if (kind == GridColumn::Color && !v.isNull()) {
            QPixmap swatch(14, 14);
            swatch.fill(QColor(90, 90, 90));
            QPainter paint(&swatch);
            paint.fillRect(1, 1, 12, 12, colorFromInt(v.toLongLong()));
            // Painting has to end before the pixmap is copied into the icon, as a pixmap should
            // not be copied while a painter is active on it.
            paint.end();
            o->icon = QIcon(swatch);
            o->decorationSize = swatch.size();
            o->features |= QStyleOptionViewItem::HasDecoration;
        }
        // The alignment follows the type of the value itself, so numeric columns without a spec
        // are right-aligned too. One-decimal columns are right-aligned even when the value arrives
        // as text or NULL.
        const int t = v.typeId();
        const bool number = t == QMetaType::Double || t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::UInt;
        if (number || kind == GridColumn::OneDecimal)
            o->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
    }

private:
    DbGridView* view_;
};

// Asks the grid before the cursor changes rows, so the row it leaves is posted or dropped while
// the selection is still settled; a refused post keeps the cursor on its row, as a dataset does.
class GridSelection : public QItemSelectionModel {
public:
    GridSelection(DbGridView* view, QAbstractItemModel* model) : QItemSelectionModel(model, view), view_(view) {}

    // Moves within a row, the first placing of the cursor and its clearing pass straight through,
    // as no row is left. For any other move the old row is settled first, and the cursor stays put
    // if the post is refused or the target vanished meanwhile. If a blank row 3 is dropped on the
    // way to row 5, the target has become row 4.
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        const QModelIndex previous = currentIndex();
        if (!previous.isValid() || !index.isValid() || index.row() == previous.row())
            return QItemSelectionModel::setCurrentIndex(index, command);
        const QPersistentModelIndex target(index); // follows the rows a dropped blank row shifts
        if (!view_->leaveRow(previous.row()) || !target.isValid())
            return;
        QItemSelectionModel::setCurrentIndex(target, command);
    }

private:
    DbGridView* view_;
};

// ---------------------------------------------------------------- DbGridView

DbGridView::DbGridView(QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new GridDelegate(this));
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    setWordWrap(false);
    touch::enlarge(this); // the technicians edit these rows by finger
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    // The application-wide signal is used because focus often sits in a cell editor, a child
    // widget whose focus changes do not reach the view's own focus events.
    connect(qApp, &QApplication::focusChanged, this, &DbGridView::onFocusChanged);
    // Remembers widths the user drags, under the lower-cased column name so they still fit after
    // the columns are rebuilt. Hiding a column resizes it to 0, which must not be stored as its
    // width.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (!applying_ && tableModel() && size > 0)
            widths_.insert(tableModel()->columnName(column).toLower(), size);
    });
}

void DbGridView::bind(DbTable* table, QVector<GridColumn> columns)
{
    table_ = table;
    columns_ = std::move(columns);
    PanelTableModel* m = table->model();
    setModel(m);
    // `setModel()` installs a plain selection model that the view does not delete when it is
    // replaced, so it is kept here and deleted by hand. `currentChanged` is connected only
    // afterwards, because it belongs to the new selection model.
    QItemSelectionModel* plain = selectionModel();
    setSelectionModel(new GridSelection(this, m));
    delete plain;
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &DbGridView::stateChanged);
    // Hidden sections and moved columns do not survive a model reset.
    connect(m, &QAbstractItemModel::modelReset, this, &DbGridView::applyColumns);
    connect(m, &QAbstractItemModel::modelReset, this, &DbGridView::stateChanged);
    connect(m, &QAbstractItemModel::rowsInserted, this, &DbGridView::stateChanged);
    connect(m, &QAbstractItemModel::rowsRemoved, this, &DbGridView::stateChanged);
    connect(m, &QAbstractItemModel::dataChanged, this, &DbGridView::stateChanged);
    connect(m, &QAbstractItemModel::headerDataChanged, this, &DbGridView::stateChanged);
    // The table may already be open, in which case no reset would come to trigger the layout.
    applyColumns();
}

PanelTableModel* DbGridView::tableModel() const
{
    return table_ ? table_->model() : nullptr;
}

bool DbGridView::isOpen() const
{
    return table_ && table_->isOpen() && tableModel()->columnCount() > 0;
}

// Specs are matched by name, ignoring case, so their order need not follow the table's. Null means
// no table or no spec, and callers then treat the column as plain. The pointer goes into
// `columns_` and must not be kept across another `bind()`.
const GridColumn* DbGridView::columnSpec(int column) const
{
    const PanelTableModel* m = tableModel();
    if (!m)
        return nullptr;
    const QString name = m->columnName(column);
    for (const GridColumn& c : columns_)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

QString DbGridView::shownText(const QModelIndex& index) const
{
    const GridColumn* spec = columnSpec(index.column());
    const QVariant v = index.data(Qt::DisplayRole);
    switch (spec ? spec->kind : GridColumn::Plain) {
    case GridColumn::Check:
        return {};
    case GridColumn::OneDecimal:
        return v.isNull() ? QString() : numtext::oneDecimal(v.toDouble());
    case GridColumn::Masked:
        // The mask is four asterisks whatever the length of the value, and an empty value stays
        // visibly empty.
        return gridtext::display(v).isEmpty() ? QString() : QStringLiteral("****");
    default:
        return gridtext::display(v);
    }
}

QString DbGridView::columnCaption(int column) const
{
    return model() ? model()->headerData(column, Qt::Horizontal).toString() : QString();
}

// Hides, sizes and then moves the columns. It runs again after each model reset, so it must give
// the same layout from any starting order.
void DbGridView::applyColumns()
{
    PanelTableModel* m = tableModel();
    if (!m || m->columnCount() == 0)
        return;
    QScopedValueRollback guard(applying_, true);
    QHeaderView* h = horizontalHeader();
    const QFontMetrics fm(h->font());
    for (int c = 0; c < m->columnCount(); ++c) {
        const GridColumn* spec = columnSpec(c);
        const QString name = m->columnName(c);
        // every table's own key is of no use to the operator
        setColumnHidden(c, name.compare(QLatin1String("autoinc"), Qt::CaseInsensitive) == 0 || (spec && spec->hidden));
        // A column is at least as wide as its caption plus 24 pixels: a 70-pixel caption with a
        // spec width of 80 gives 94. The result is raised to 56 if smaller, but a width the user
        // dragged earlier replaces it altogether.
        int width = qMax(spec ? spec->width : 0, fm.horizontalAdvance(columnCaption(c)) + 24);
        if (spec && spec->kind == GridColumn::Check)
            width = qMax(width, 56);
        setColumnWidth(c, widths_.value(name.toLower(), qMax(width, 56)));
    }
    for (const GridColumn& spec : columns_) {
        if (spec.after.isEmpty())
            continue;
        const int from = h->visualIndex(m->columnOf(spec.name));
        const int anchor = h->visualIndex(m->columnOf(spec.after));
        if (from < 0 || anchor < 0)
            continue;
        // `moveSection()` takes the final position, and taking out a section on the left shifts
        // the anchor down by one. From 5 with the anchor at 2, the target is 3; from 1 with the
        // anchor at 4, the target is 4, since the anchor ends at 3. Both end directly behind the
        // anchor.
        h->moveSection(from, from > anchor ? anchor + 1 : anchor);
    }
}

// Walks the columns in their on-screen order and takes the first that is not hidden; the model's
// edit flags are not consulted. If all are hidden, it falls back to column 0.
int DbGridView::firstEditableColumn() const
{
    QHeaderView* h = horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int c = h->logicalIndex(v);
        if (!isColumnHidden(c))
            return c;
    }
    return 0;
}

void DbGridView::reportError(const QString& text)
{
    if (onError)
        onError(text);
}

void DbGridView::goRow(int row)
{
    PanelTableModel* m = tableModel();
    if (!isOpen() || m->rowCount() == 0)
        return;
    // Out-of-range requests are clamped, which is why `goPrior()` and `goNext()` may pass -1 or
    // one past the end. An empty table has already returned above.
    row = qBound(0, row, m->rowCount() - 1);
    const int column = currentIndex().isValid() ? currentIndex().column() : firstEditableColumn();
    // Leave the old row first, so the target index is taken after a dropped row shifted the rest.
    if (currentIndex().isValid() && currentIndex().row() != row) {
        // With the cursor on a blank new row 3, `goNext()` asks for row 4; dropping the blank row
        // turns that target into row 3. Using the old number would skip a record.
        const QPersistentModelIndex target(m->index(row, column));
        if (!leaveRow(currentIndex().row()) || !target.isValid())
            return;
        row = target.row();
    }
    setCurrentIndex(m->index(row, column));
    scrollTo(currentIndex());
}

void DbGridView::goFirst() { goRow(0); }
void DbGridView::goPrior() { goRow(currentIndex().isValid() ? currentIndex().row() - 1 : 0); }
void DbGridView::goNext() { goRow(currentIndex().isValid() ? currentIndex().row() + 1 : 0); }
void DbGridView::goLast() { goRow(tableModel() ? tableModel()->rowCount() - 1 : 0); }

// Stores the open cell through the delegate's `setModelData()` and closes the editor. Text the
// delegate refuses is reported there and lost with the editor, while the cell keeps its former
// value.
void DbGridView::commitEditor()
{
    if (!editor_)
        return;
    QWidget* e = editor_;
    // Cleared before committing, so a call that comes back here during the commit finds no editor
    // and does not store the cell twice.
    editor_ = nullptr;
    commitData(e);
    closeEditor(e, QAbstractItemDelegate::NoHint);
}

void DbGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor == editor_)
        editor_ = nullptr;
    // Enter ends the cell only; the row posts when the cursor leaves it or on "post",
    // where a refusal is reported and a blank new row is dropped instead of stored.
    QTableView::closeEditor(editor, hint == QAbstractItemDelegate::SubmitModelCache ? QAbstractItemDelegate::NoHint : hint);
    emit stateChanged();
}

// Returns true also when there was nothing to save, so callers can read false as "stop, the row is
// not stored". The open editor is committed first, since its text is not yet in the model and
// would not count as a change.
bool DbGridView::post()
{
    commitEditor();
    PanelTableModel* m = tableModel();
    if (!m || !m->isDirty())
        return true;
    // A blank new row alone makes the model dirty. Dropping it here keeps an empty record out of
    // the table, and the second check then often finds nothing left to submit.
    dropBlankInsert();
    if (!m->isDirty())
        return true;
    if (m->submitAll()) {
        emit stateChanged();
        return true;
    }
    const QSqlError e = m->lastError();
    const QString why = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    reportError(QStringLiteral("Запись не сохранена: %1").arg(why));
    emit stateChanged();
    return false;
}

// Closes the editor without committing it, so half-typed text is discarded along with the model's
// unposted changes. `reverting_` is set because removing a new row can move the cursor, and
// `leaveRow()` must not try to post during that.
void DbGridView::cancel()
{
    if (editor_) {
        QWidget* e = editor_;
        editor_ = nullptr;
        QTableView::closeEditor(e, QAbstractItemDelegate::NoHint);
    }
    if (PanelTableModel* m = tableModel()) {
        QScopedValueRollback guard(reverting_, true);
        m->revertAll();
    }
    emit stateChanged();
}

bool DbGridView::insertRecord()
{
    PanelTableModel* m = tableModel();
    // Pending work is posted first, and a refusal stops the insert, so the new row does not join
    // an unsaved one.
    if (!isOpen() || !post())
        return false;
    // The new row goes in above the current one: with the cursor on row 4 it becomes row 4 and the
    // old record moves to 5. With no current row it goes to the top.
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    if (!m->insertRow(row)) {
        reportError(QStringLiteral("Запись не добавлена: %1").arg(m->lastError().text()));
        return false;
    }
    setFocus(Qt::OtherFocusReason);
    setCurrentIndex(m->index(row, firstEditableColumn()));
    scrollTo(currentIndex());
    return true;
}

void DbGridView::deleteRecord()
{
    PanelTableModel* m = tableModel();
    const QModelIndex current = currentIndex();
    if (!isOpen() || !current.isValid())
        return;
    const int row = current.row();
    // A new row with nothing in it is dropped without a question, as there is no record to lose.
    if (m->isBlankInsert(row)) {
        cancel();
        return;
    }
    if (onAsk && !onAsk(QStringLiteral("Удалить запись?")))
        return;
    // Another row's unposted edits are posted first; this row's own go with it.
    if (m->isDirty() && !m->isRowPending(row) && !post())
        return;
    // The model marks an inserted row with "*" in its vertical header. This is read before
    // `cancel()`, which removes such a row and would leave `row` pointing at its neighbour; the
    // early return below keeps that neighbour from being deleted.
    const bool unpostedInsert = m->headerData(row, Qt::Vertical).toString() == QLatin1String("*");
    cancel();
    if (unpostedInsert)
        return;
    if (!m->removeRow(row)) {
        const QSqlError e = m->lastError();
        reportError(QStringLiteral("Запись не удалена: %1").arg(e.databaseText().isEmpty() ? e.text() : e.databaseText()));
        m->revertAll();
        return;
    }
    refreshRecords();
    // The same number now names the record that followed the deleted one. After deleting the last
    // of 8 rows, row 7 is clamped to 6.
    goRow(row);
}

void DbGridView::editRecord()
{
    if (!isOpen())
        return;
    if (!currentIndex().isValid())
        goFirst();
    setFocus(Qt::OtherFocusReason);
    edit(currentIndex());
}

void DbGridView::refreshRecords()
{
    // A refused post stops the refresh, because re-reading the table would throw away the edits
    // the operator still has to correct.
    if (!table_ || !table_->isOpen() || !post())
        return;
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    try {
        table_->refresh();
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
        return;
    }
    goRow(row);
}

void DbGridView::showEvent(QShowEvent* e)
{
    QTableView::showEvent(e);
    // values read long ago are brought up to date as soon as the rows are laid out
    QTimer::singleShot(0, this, [this] { refreshShownValues(); });
}

// Brings the rows in view up to date without a full reload, and returns how many had changed. It
// needs a single-column primary key and returns 0 without touching anything when the grid is
// hidden, closed or empty, or the query fails.
int DbGridView::refreshShownValues()
{
    PanelTableModel* m = tableModel();
    if (!isVisible() || !isOpen() || m->rowCount() == 0)
        return 0;
    const QSqlIndex key = m->primaryKey();
    if (key.count() != 1)
        return 0;
    // An unposted new row shifts the model's rows against the table's: nothing is re-read meanwhile.
    for (int row = 0; row < m->rowCount(); ++row)
        if (m->headerData(row, Qt::Vertical).toString() == QLatin1String("*"))
            return 0;
    // `rowAt()` gives -1 where there is no row. At the bottom that means the rows end above the
    // viewport's edge, so the last row of the model is used.
    const int first = qMax(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0)
        last = m->rowCount() - 1;
    const int keyColumn = m->record().indexOf(key.fieldName(0));
    const int editing = editor_ && currentIndex().isValid() ? currentIndex().row() : -1;
    QHash<QString, int> rows; // key as text -> model row
    // Rows with unposted edits and the row under an open editor are left out, so a value read from
    // the server cannot replace what the operator is typing.
    for (int row = first; row <= last; ++row)
        if (row != editing && !m->isRowPending(row) && !isRowHidden(row))
            rows.insert(m->record(row).value(keyColumn).toString(), row);
    if (rows.isEmpty())
        return 0;

    // One read for the rows in view; only the rows that differ are taken into the model.
    QStringList marks;
    // One placeholder per collected row: keys 11, 12 and 15 give `IN (?,?,?)`. The values are
    // bound by walking the same hash, so the counts agree, and their order does not matter inside
    // `IN`.
    for (int i = 0; i < rows.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(m->database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3)")
                  .arg(dbconv::quoteIdent(m->tableName()), dbconv::quoteIdent(key.fieldName(0)), marks.join(QLatin1Char(','))));
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        q.addBindValue(m->record(it.value()).value(keyColumn));
    if (!q.exec())
        return 0; // the tick's own statements report a lost database; the next tick tries again
    QList<int> changed;
    while (q.next()) {
        const QSqlRecord fresh = q.record();
        // Answers are matched to rows by key, as they may come in any order. A record that has
        // gone from the table gives no answer, so its row stays as shown until a full refresh.
        const int row = rows.value(fresh.value(key.fieldName(0)).toString(), -1);
        if (row < 0)
            continue;
        const QSqlRecord shown = m->record(row);
        for (int c = 0; c < fresh.count(); ++c) {
            const int own = shown.indexOf(fresh.fieldName(c));
            // Fields are paired by name, and those the model lacks are skipped. The first
            // difference is enough, so a row is listed once at most.
            if (own >= 0 && !gridtext::sameValue(fresh.value(c), shown.value(own))) {
                changed << row;
                break;
            }
        }
    }
    // The result is released before the model re-reads the changed rows with statements of its own
    // on the same connection.
    q.finish();
    for (int row : changed)
        m->selectRow(row);
    return int(changed.size());
}

void DbGridView::dropBlankInsert()
{
    PanelTableModel* m = tableModel();
    if (!m || reverting_)
        return;
    QScopedValueRollback guard(reverting_, true);
    // Going from the bottom up, removing a row does not shift the ones still to be checked. The
    // guard above stops the resulting cursor changes from coming back here through `leaveRow()`.
    for (int row = m->rowCount() - 1; row >= 0; --row)
        if (m->isBlankInsert(row))
            m->revertRow(row);
}

// Answers whether the cursor may leave `row`. A blank new row is dropped and an unchanged row
// costs no statement; only a row with pending edits is posted, and a failed post gives false.
// While rows are being reverted the answer is always true.
bool DbGridView::leaveRow(int row)
{
    PanelTableModel* m = tableModel();
    if (reverting_ || !m)
        return true;
    if (m->isBlankInsert(row)) {
        dropBlankInsert();
        return true;
    }
    return !m->isRowPending(row) || post();
}

bool DbGridView::owns(QWidget* w) const
{
    return w && (w == this || isAncestorOf(w));
}

// Only blank new rows are dropped here; a row with entered values stays pending. When the whole
// application loses focus, `now` is null and the blank row is kept, so switching to another
// program and back does not lose it.
void DbGridView::onFocusChanged(QWidget* old, QWidget* now)
{
    // Focus going to a dialog of this window (a question, a message) is not leaving the grid.
    if (owns(old) && now && !owns(now) && now->window() == window())
        dropBlankInsert();
}
