#pragma once

#include <QAbstractItemDelegate>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTableView>
#include <QVector>

#include <functional>

class DbTable;
class PanelTableModel;

// How a grid shows one column of its table.
struct GridColumn {
    enum Kind {
        Plain,
        Check,      // a flag shown as a check box
        OneDecimal, // a number shown with the pattern "0.0"
        Masked,     // a secret: shown as "****", typed without echo
        Color,      // a 0x00BBGGRR colour: swatch beside the number
        Lookup,     // picked from a list of values
    };
    QString name;
    Kind kind = Plain;
    int width = 0;       // 0: fitted to the caption
    bool hidden = false;
    QString after;       // shown right after this column instead of in table order
    std::function<QStringList()> choices; // Lookup: the values offered
    std::function<QString(const QString&)> refuse; // why a typed text is not taken (empty: it is)
};

// An editable grid over a table component: rows post when the cursor leaves them or on "post",
// a refused edit is reported and the row stays unposted, a new row nobody filled in is dropped.
class DbGridView : public QTableView {
    Q_OBJECT
public:
    explicit DbGridView(QWidget* parent = nullptr);

    // Binds the table's model; the column layout is applied again after every re-read.
    void bind(DbTable* table, QVector<GridColumn> columns);
    DbTable* table() const { return table_; }
    PanelTableModel* tableModel() const;
    bool isOpen() const;

    // A refused edit or post; and the delete question (Yes = true).
    std::function<void(const QString&)> onError;
    std::function<bool(const QString&)> onAsk;

    // Navigator operations.
    void goFirst();
    void goPrior();
    void goNext();
    void goLast();
    bool insertRecord();
    void deleteRecord();
    void editRecord();
    bool post(); // true when nothing is left unposted
    void cancel();
    void refreshRecords();
    // Reads again the rows in view while the grid is shown, except a row holding unposted edits or an open
    // editor: the cursor, the selection, the scroll position and every edit stay. Rows gone from the table
    // stay until "Обновить". Returns the rows whose values changed.
    int refreshShownValues();

    // Drops the new row nobody has filled in (the grid lost the focus).
    void dropBlankInsert();
    // Ends an open cell edit, keeping what was typed when it is valid.
    void commitEditor();
    QWidget* openEditor() const { return editor_; }

    // The text a cell shows (secrets masked, limits as "0.0", numbers locale-free).
    QString shownText(const QModelIndex& index) const;
    const GridColumn* columnSpec(int column) const;
    QString columnCaption(int column) const;
    void reportError(const QString& text);

signals:
    // Rows, cursor or pending edits changed: the navigator updates its buttons.
    void stateChanged();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyboardSearch(const QString&) override {} // would let typing probe masked cells

private:
    void applyColumns();
    // Before the cursor leaves a row: a blank new row is dropped, pending edits post.
    // False keeps the cursor where it is (the post was refused).
    bool leaveRow(int row);
    void onFocusChanged(QWidget* old, QWidget* now);
    bool owns(QWidget* w) const;
    void goRow(int row);
    int firstEditableColumn() const;

    DbTable* table_ = nullptr;
    QVector<GridColumn> columns_;
    QPointer<QWidget> editor_;
    bool reverting_ = false;
    bool applying_ = false;
    QHash<QString, int> widths_; // the operator's column widths by name, kept over re-reads
    friend class GridDelegate;
    friend class GridSelection;
};
