/*
 * Merges per-channel minute rows into one time-ordered table of CSV text fields: each pass takes
 * the earliest unread time and advances the channels that hold it, so every list is walked once.
 */
#include "trends/trend_export.h"

#include <limits>

#include "common/csv_writer.h"
#include "trends/archive_rules.h"

namespace trend {

QStringList exportHeader(const QStringList& channelNames)
{
    return QStringList{QStringLiteral("Время")} + channelNames;
}

QList<QStringList> exportRows(const QList<Samples>& channels)
{
    QList<QStringList> rows;
    QList<qsizetype> next(channels.size(), 0);
    for (;;) {
        qint64 t = std::numeric_limits<qint64>::max();
        for (qsizetype c = 0; c < channels.size(); ++c) {
            if (next[c] < channels[c].size())
                t = qMin(t, channels[c][next[c]].first);
        }
        if (t == std::numeric_limits<qint64>::max())
            return rows;
        QStringList row;
        row.reserve(channels.size() + 1);
        row << csv::time(archive::fromWallSeconds(t));
        for (qsizetype c = 0; c < channels.size(); ++c) {
            // A channel advances by one row a pass, so two of its rows with the same time give two
            // lines.
            if (next[c] < channels[c].size() && channels[c][next[c]].first == t)
                row << csv::number(channels[c][next[c]++].lo);
            else
                row << QString();
        }
        rows << row;
    }
}

} // namespace trend
