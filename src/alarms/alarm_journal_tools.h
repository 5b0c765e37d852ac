#pragma once

#include <QDate>
#include <QWidget>

#include <functional>

#include "common/clock.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;
class DbQueryModel;

// Above the journal grid: a range of days and a channel to show, and the export of what is shown.
class AlarmJournalTools : public QWidget {
    Q_OBJECT
public:
    AlarmJournalTools(QTableView* grid, DbQueryModel* model, std::function<void()> refresh, QString exportDir,
                      PanelClock clock, QWidget* parent = nullptr);

    void setChannels(const QStringList& names);
    // Show the days and channel (empty: every channel); false with the reason in the status line.
    bool apply(const QDate& from, const QDate& to, const QString& channel);
    // Back to today's records of every channel, the view's own query.
    void showToday();
    // Write the shown records to a CSV file in the export folder; its path, or empty on failure.
    QString exportShown();
    QString status() const;
    QDateEdit* fromEdit() const { return from_; }
    QDateEdit* toEdit() const { return to_; }
    QComboBox* channelBox() const { return channel_; }

private:
    void setStatus(const QString& text, bool error);

    QTableView* grid_;
    DbQueryModel* model_;
    std::function<void()> refresh_;
    QString exportDir_;
    PanelClock clock_;
    QString todaySql_;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* channel_ = nullptr;
    QLabel* status_ = nullptr;
};
