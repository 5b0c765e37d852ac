#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include "alarms/alarm_board_rules.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// The alarm list's rows, as the board hands them over.
class AlarmListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PriorityColumn, ChannelColumn, ConditionColumn, ValueColumn, LimitColumn, RaisedColumn, StateColumn, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(QList<alarmboard::ListRow> rows);
    const QList<alarmboard::ListRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<alarmboard::ListRow> rows_;
};

// The alarm list screen over the scheme: what is in alarm, and the operator's actions on it.
class AlarmListScreen : public QWidget {
    Q_OBJECT
public:
    explicit AlarmListScreen(QWidget* parent = nullptr);

    void setRows(QList<alarmboard::ListRow> rows);
    // The count per priority above the list.
    void setCounts(const alarmboard::Counts& counts);
    QString countsText() const;
    AlarmListModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    // Rows the operator picked and can see now, in list order: a pick scrolled out of view joins no action.
    QList<alarmboard::ListRow> selectedRows() const;
    void clearSelection();
    void selectRow(int row, bool add = false);
    QString reason() const;
    QComboBox* reasonBox() const { return reason_; }
    void showStatus(const QString& text, bool error);
    QString status() const;
    QPushButton* button(const char* name) const;

    static constexpr int kRowHeight = 44; // a fingertip

protected:
    // A pick does not outlive the screen: it would join the next action unseen.
    void hideEvent(QHideEvent* e) override;

signals:
    void acknowledgeRequested(bool all);
    void shelveRequested(int minutes);
    void unshelveRequested();
    void removeRequested();
    void returnRequested();
    void closeRequested();
    void journalRequested();

private:
    AlarmListModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QComboBox* reason_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* counts_ = nullptr;
};
