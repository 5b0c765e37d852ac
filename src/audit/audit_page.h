#pragma once

#include <QList>
#include <QWidget>

#include "audit/audit_rules.h"
#include "common/clock.h"

class AuditLog;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

// The page "Аудит" of the administration screen: one day of records, newest first, filtered by action,
// exported to CSV. It reads through the audit thread, so a slow database never holds the window.
class AuditPage : public QWidget {
    Q_OBJECT
public:
    AuditPage(AuditLog* log, PanelClock clock, QString exportDir, QWidget* parent = nullptr);

    // Asks for the chosen day and action again.
    void reload();
    // Writes the rows shown; returns the file written (empty on failure, the reason on the status line).
    QString exportCsv();

    QDateEdit* dayEdit() const { return day_; }
    QComboBox* actionBox() const { return action_; }
    QTableWidget* table() const { return table_; }
    QLabel* status() const { return status_; }
    const QList<audit::Record>& shown() const { return shown_; }

signals:
    void loaded();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void onRows(int ticket, const QList<audit::Record>& records, const QString& error);
    void onActions(const QStringList& names);

    AuditLog* log_;
    PanelClock clock_;
    QString exportDir_;
    QDateEdit* day_ = nullptr;
    QComboBox* action_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* export_ = nullptr;
    QList<audit::Record> shown_;
    int ticket_ = 0;
};
