#pragma once

#include <QHash>
#include <QWidget>

#include <functional>

class DbConnection;
class DbGridView;
class DbTable;

// The administration grid of the alarm settings per channel: priority, on-delay and deadband.
class AlarmSettingsPage : public QWidget {
    Q_OBJECT
public:
    AlarmSettingsPage(const DbConnection& db, std::function<void(const QString&)> onError,
                      std::function<bool(const QString&)> onAsk, QWidget* parent = nullptr);

    // (Re)opens the grid with the channels' names as they stand; throws on a database error.
    void open(QHash<qint64, QString> names);
    void close();
    DbTable* table() const { return table_; }
    DbGridView* grid() const { return grid_; }

signals:
    void posted();

private:
    DbTable* table_ = nullptr;
    DbGridView* grid_ = nullptr;
    QHash<qint64, QString> names_;
};
