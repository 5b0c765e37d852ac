#pragma once

#include <QHash>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QVector>

#include <functional>

// Table model that tells when a row reached the database, and can carry computed columns
// (lookups, formula results) after the table's own columns.
class PanelTableModel : public QSqlTableModel {
    Q_OBJECT
public:
    using Getter = std::function<QVariant(const QSqlRecord& row, int role)>;
    // Editing a computed column writes some table column of that row instead (a lookup picks its key).
    using Setter = std::function<bool(int row, const QVariant& value)>;

    using QSqlTableModel::QSqlTableModel;

    // Several sort columns, e.g. "slot, number".
    void setOrderBy(const QString& clause) { orderBy_ = clause; }

    void addComputedColumn(const QString& name, Getter get, Setter set = {});
    bool hasComputedColumn(const QString& name) const;
    // A computed column's value for given row values; invalid for an unknown name.
    QVariant computedValue(const QSqlRecord& row, const QString& name, int role = Qt::DisplayRole) const;
    // Column of a table or computed column by name (case ignored), -1 if none.
    int columnOf(const QString& name) const;
    QString columnName(int column) const;
    bool isComputedColumn(int column) const;
    // Tell views that computed values moved although the rows did not (the lookup table changed).
    void computedChanged();

    // Captions by column name; unlike header data they outlive closing and reopening the table.
    void setCaption(const QString& name, const QString& caption);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& idx, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& idx, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& idx) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Re-reads a posted row; rowPosted goes out from here, once the model is done with the row,
    // so its handlers may re-read or revert the model (the submit loop allows for that).
    bool selectRow(int row) override;

    // What reached (or was refused by) the database, for the audit trail: the row's values before (update,
    // delete) and the values written (update, insert; changed columns are the generated ones).
    enum class Write { Update, Insert, Delete };
    // Off while the panel itself fills the table (channel regeneration is recorded as one action).
    bool reportWrites = true;

    // An inserted row nobody has filled in yet.
    bool isBlankInsert(int row) const;
    // The row holds edits (or is an insert) not yet in the database.
    bool isRowPending(int row) const;

signals:
    // row is -1 for an inserted row.
    void rowPosted(int row, const QSqlRecord& values);
    // error is empty when the database took the write.
    void rowWritten(PanelTableModel::Write kind, const QSqlRecord& before, const QSqlRecord& after, const QString& error);

protected:
    bool updateRowInTable(int row, const QSqlRecord& values) override;
    bool insertRowIntoTable(const QSqlRecord& values) override;
    bool deleteRowFromTable(int row) override;
    QString orderByClause() const override;

private:
    struct Computed {
        QString name;
        Getter get;
        Setter set;
    };
    int tableColumns() const { return record().count(); }
    void flushPosted();

    QString orderBy_;
    QVector<Computed> computed_;
    QHash<QString, QString> captions_; // lower-cased name -> caption
    QVector<QPair<int, QSqlRecord>> posted_;
};
