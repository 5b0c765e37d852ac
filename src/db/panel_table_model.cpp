/*
 * Extends Qt's SQL table model with computed columns placed after the table's own, and announces
 * writes to the database. Columns below tableColumns() are served by the base class; the next ones
 * index computed_ after subtracting that count, and they exist only while the table has fields.
 * The write overrides emit rowWritten at once, but put successful updates and inserts into
 * posted_, which selectRow() later empties as rowPosted signals. Failed writes also go to
 * DbConnection::report().
 */
#include "db/panel_table_model.h"

#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>

#include "db/db.h"

void PanelTableModel::addComputedColumn(const QString& name, Getter get, Setter set)
{
    // The column count changes, so views must drop their cached layout: hence a full reset.
    beginResetModel();
    computed_.append({name, std::move(get), std::move(set)});
    endResetModel();
}

bool PanelTableModel::hasComputedColumn(const QString& name) const
{
    for (const Computed& c : computed_)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QVariant PanelTableModel::computedValue(const QSqlRecord& row, const QString& name, int role) const
{
    for (const Computed& c : computed_)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return c.get(row, role);
    return {};
}

// A table field wins over a computed column of the same name. With 5 fields, the second computed
// column is 5 + 1 = 6; a closed table has no such offset and gives -1.
int PanelTableModel::columnOf(const QString& name) const
{
    const int own = record().indexOf(name);
    if (own >= 0)
        return own;
    if (tableColumns() == 0)
        return -1;
    for (int i = 0; i < computed_.size(); ++i)
        if (computed_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return tableColumns() + i;
    return -1;
}

QString PanelTableModel::columnName(int column) const
{
    const int own = tableColumns();
    if (column < own)
        return record().fieldName(column);
    if (own > 0 && column - own < computed_.size())
        return computed_[column - own].name;
    return {};
}

bool PanelTableModel::isComputedColumn(int column) const
{
    const int own = tableColumns();
    return own > 0 && column >= own && column - own < computed_.size();
}

void PanelTableModel::computedChanged()
{
    const int own = tableColumns();
    // Without fields, computed columns or rows there is no valid index range to announce.
    if (own == 0 || computed_.isEmpty() || rowCount() == 0)
        return;
    emit dataChanged(index(0, own), index(rowCount() - 1, own + int(computed_.size()) - 1));
}

void PanelTableModel::setCaption(const QString& name, const QString& caption)
{
    captions_.insert(name.toLower(), caption);
}

int PanelTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const int own = QSqlTableModel::columnCount(parent);
    // A closed table shows nothing at all, not its computed columns alone.
    return own == 0 ? 0 : own + int(computed_.size());
}

QVariant PanelTableModel::data(const QModelIndex& idx, int role) const
{
    if (!isComputedColumn(idx.column()))
        return QSqlTableModel::data(idx, role);
    // Getters are asked for these three roles only; alignment, colours and the like come back
    // empty.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    // record() includes edits still waiting in the cache, so a result follows the row before it is
    // submitted.
    return computed_[idx.column() - tableColumns()].get(record(idx.row()), role);
}

bool PanelTableModel::setData(const QModelIndex& idx, const QVariant& value, int role)
{
    if (isComputedColumn(idx.column())) {
        const Computed& c = computed_[idx.column() - tableColumns()];
        // A column without a setter refuses the edit, as does a role other than EditRole.
        return role == Qt::EditRole && c.set && c.set(idx.row(), value);
    }
    if (!QSqlTableModel::setData(idx, value, role))
        return false;
    // Results and lookups of the row follow its edited columns.
    if (!computed_.isEmpty() && idx.isValid()) {
        const int own = tableColumns();
        emit dataChanged(index(idx.row(), own), index(idx.row(), own + int(computed_.size()) - 1));
    }
    return true;
}

Qt::ItemFlags PanelTableModel::flags(const QModelIndex& idx) const
{
    if (!isComputedColumn(idx.column()))
        return QSqlTableModel::flags(idx);
    const Computed& c = computed_[idx.column() - tableColumns()];
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (c.set) {
        // editable exactly when the row's own columns are
        if (QSqlTableModel::flags(index(idx.row(), 0)) & Qt::ItemIsEditable)
            f |= Qt::ItemIsEditable;
    }
    return f;
}

QVariant PanelTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        // A caption from setCaption() comes first, for table and computed columns alike. Without
        // one, a computed column shows its own name and a table column takes the base class's
        // header.
        const QString name = columnName(section);
        const auto it = captions_.constFind(name.toLower());
        if (it != captions_.constEnd())
            return *it;
        if (isComputedColumn(section))
            return name;
    }
    if (orientation == Qt::Horizontal && isComputedColumn(section))
        return {};
    return QSqlTableModel::headerData(section, orientation, role);
}

bool PanelTableModel::selectRow(int row)
{
    const bool ok = QSqlTableModel::selectRow(row);
    // Flushed even when the re-read failed: the write itself went through, so its listeners must
    // still hear of it.
    flushPosted();
    return ok;
}

bool PanelTableModel::isBlankInsert(int row) const
{
    // Qt marks an inserted row not yet submitted with "*" in the vertical header, and sets a
    // field's generated flag once the field is given a value. The mark without such a flag means a
    // blank row.
    if (row < 0 || row >= rowCount() || headerData(row, Qt::Vertical).toString() != QLatin1String("*"))
        return false;
    const QSqlRecord r = record(row);
    for (int i = 0; i < r.count(); ++i)
        if (r.isGenerated(i))
            return false;
    return true;
}

// Qt calls the cells of a row marked for deletion dirty as well, so such a row also counts as
// pending.
bool PanelTableModel::isRowPending(int row) const
{
    if (row < 0 || row >= rowCount())
        return false;
    for (int c = 0; c < tableColumns(); ++c)
        if (isDirty(index(row, c)))
            return true;
    return false;
}

void PanelTableModel::flushPosted()
{
    // Each entry leaves the queue before its signal: a handler that re-enters selectRow() then
    // cannot deliver it twice, and entries added meanwhile are picked up by the loop.
    while (!posted_.isEmpty()) {
        const auto p = posted_.takeFirst();
        emit rowPosted(p.first, p.second);
    }
}

namespace {
// Listeners take an empty error for success, so the full text stands in when the database sent
// none.
QString errorText(const QSqlError& e)
{
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

// A row with nothing to write never reaches the database: nothing to report.
bool writesSomething(const QSqlRecord& values)
{
    for (int i = 0; i < values.count(); ++i)
        if (values.isGenerated(i))
            return true;
    return false;
}
} // namespace

bool PanelTableModel::updateRowInTable(int row, const QSqlRecord& values)
{
    const bool report = reportWrites && writesSomething(values);
    QSqlRecord before;
    if (report) {
        // The row as read from the database: the query's own values, not the edits waiting in the cache.
        before = QSqlQueryModel::record();
        for (int c = 0; c < before.count(); ++c)
            before.setValue(c, QSqlQueryModel::data(index(row, c), Qt::EditRole));
    }
    const bool ok = QSqlTableModel::updateRowInTable(row, values);
    // Queued whatever reportWrites says: that switch silences rowWritten only.
    if (ok)
        posted_.append({row, values});
    else
        DbConnection::report(database(), lastError());
    if (report)
        emit rowWritten(Write::Update, before, values, ok ? QString() : errorText(lastError()));
    return ok;
}

bool PanelTableModel::insertRowIntoTable(const QSqlRecord& values)
{
    const bool ok = QSqlTableModel::insertRowIntoTable(values);
    if (ok)
        posted_.append({-1, values});
    else
        DbConnection::report(database(), lastError());
    if (reportWrites && writesSomething(values)) {
        QSqlRecord after = values;
        const QSqlIndex key = primaryKey();
        // The key is fetched only if it is a single column present in the values but not written,
        // as with auto-increment. Inserting just a name may thus give `after` an id of 42. Its
        // generated flag stays off, so the id does not pass for a written value.
        if (ok && key.count() == 1 && after.indexOf(key.fieldName(0)) >= 0 && !after.isGenerated(key.fieldName(0))) {
            QSqlQuery id(database());
            // The server keeps this number per connection, so inserts by other clients do not
            // disturb it; it must be read before another insert on this one.
            if (id.exec(QStringLiteral("SELECT LAST_INSERT_ID()")) && id.next())
                after.setValue(key.fieldName(0), id.value(0));
        }
        emit rowWritten(Write::Insert, QSqlRecord(), after, ok ? QString() : errorText(lastError()));
    }
    return ok;
}

bool PanelTableModel::deleteRowFromTable(int row)
{
    // Read ahead of the delete, while the row's values can still be had. Deletes are not queued in
    // posted_, so they bring no rowPosted.
    const QSqlRecord before = reportWrites ? record(row) : QSqlRecord();
    const bool ok = QSqlTableModel::deleteRowFromTable(row);
    if (!ok)
        DbConnection::report(database(), lastError());
    if (reportWrites)
        emit rowWritten(Write::Delete, before, QSqlRecord(), ok ? QString() : errorText(lastError()));
    return ok;
}

QString PanelTableModel::orderByClause() const
{
    if (orderBy_.isEmpty())
        return QSqlTableModel::orderByClause();
    // Replaces any order chosen through setSort(). The text goes into the query as it is, so it
    // must be valid SQL with its names already quoted.
    return QStringLiteral("ORDER BY ") + orderBy_;
}
