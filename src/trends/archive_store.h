#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "trends/archive_rules.h"
#include "trends/decimation.h"
#include "trends/trend_view.h"

class QSqlQuery;

// The archive tables on the local database: the minute rows (`localarchive`), their min–max summaries
// (`localarchive_minmax`, one level per period) and the reads the graphs screen and the export need.
// Every call runs on the caller's thread and throws DbError on a failed statement.
class ArchiveStore {
public:
    explicit ArchiveStore(std::function<QSqlDatabase()> db);
    ~ArchiveStore();
    ArchiveStore(const ArchiveStore&) = delete;
    ArchiveStore& operator=(const ArchiveStore&) = delete;

    // One statement for the whole minute; a minute written again keeps the newer values.
    void insertMinute(qint64 minute, const QList<archive::Row>& rows);

    // Summarises finished periods, at most `spanSeconds` of source rows of one level per call: the minute
    // rows are complete through `archivedTo` (exclusive). False when nothing was left to do.
    bool summarizeStep(qint64 archivedTo, qint64 spanSeconds);
    // Exclusive end of what each level summarises (level 0: none), read from the tables on first use.
    std::optional<qint64> summarizedTo(int level);
    // Forget the marks (after the tables were changed behind the store's back).
    void reloadMarks();

    // Deletes up to `batch` rows older than `cutoff` from one table (0 minute rows, 1.. that level);
    // returns how many went.
    int deleteOlder(int table, qint64 cutoff, int batch);

    // Points of the channels over [span.from, span.to) at `level`: summaries where they exist, the finer
    // rows for the stretch not yet summarised.
    QHash<qint64, trend::Samples> fetch(const QList<qint64>& ids, const trend::Span& span, int level);

    // The graphs screen's remembered channels.
    QList<qint64> loadChoice();
    void saveChoice(const QList<qint64>& ids);

private:
    QSqlDatabase db() const;
    void fetchMinutes(const QList<qint64>& ids, qint64 from, qint64 to, QHash<qint64, trend::Samples>& out);
    void fetchLevel(const QList<qint64>& ids, int level, qint64 from, qint64 to, QHash<qint64, trend::Samples>& out);
    void loadMarks();

    std::function<QSqlDatabase()> db_;
    std::unique_ptr<QSqlQuery> insert_;
    int insertRows_ = 0;
    QString insertConnection_;
    bool marksLoaded_ = false;
    std::array<std::optional<qint64>, archive::kLevels> done_{};
};
