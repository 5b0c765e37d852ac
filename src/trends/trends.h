#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "trends/archive_writer.h"
#include "trends/trends_context.h"

class ArchiveStore;
class GraphScreen;
class QWidget;

// The trends capability: the local archive and the graphs screen. The window holds one of these, hands it
// what it needs here, and calls start() once the start-up sequence has connected the database.
class Trends : public QObject {
    Q_OBJECT
public:
    // The graphs screen is built into `screenParent` (the window's graphs panel).
    Trends(QWidget* screenParent, TrendsContext context, QObject* parent = nullptr);
    ~Trends() override;

    void start();

    ArchiveStore& store() { return *store_; }
    ArchiveWriter& writer() { return *writer_; }
    GraphScreen* screen();

private:
    std::unique_ptr<ArchiveStore> store_;
    ArchiveWriter* writer_;
    QPointer<GraphScreen> screen_;
};
