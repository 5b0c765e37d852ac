#pragma once

#include <QWidget>

#include "alarms/alarm_store.h"

class QLabel;
class QTableWidget;

// The alarm journal for the operator: read-only, no code asked, the newest records first with their time,
// channel and event in words and each record's colour drawn beside it.
class AlarmJournalView : public QWidget {
    Q_OBJECT
public:
    explicit AlarmJournalView(QWidget* parent = nullptr);

    // Shows these records; channel names known to the panel split the texts right.
    void setRecords(const QList<AlarmStore::JournalRow>& rows, const QStringList& knownChannels);
    void showError(const QString& text);
    QTableWidget* table() const { return table_; }

    static constexpr int kRows = 500;
    static constexpr int kRowHeight = 44;

signals:
    void refreshRequested();
    void closeRequested();

private:
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
};
