#include "trends/trends.h"

#include <QVBoxLayout>

#include "trends/archive_store.h"
#include "trends/graph_screen.h"

Trends::Trends(QWidget* screenParent, TrendsContext context, QObject* parent)
    : QObject(parent), store_(std::make_unique<ArchiveStore>(context.db))
{
    writer_ = new ArchiveWriter(*store_, context.db, context.evaluate, context.clock, context.archiveDays,
                                context.logError, this);
    screen_ = new GraphScreen(*store_, context, screenParent);
    auto* layout = new QVBoxLayout(screenParent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen_);
    connect(writer_, &ArchiveWriter::minuteArchived, screen_, &GraphScreen::onMinuteArchived);
}

Trends::~Trends()
{
    // The screen lives in the window's panel; it goes with the store it reads.
    delete screen_.data();
}

GraphScreen* Trends::screen()
{
    return screen_.data();
}

void Trends::start()
{
    store_->reloadMarks(); // the tables may have come from elsewhere since the last start
    writer_->start();
}
