#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// The journal view's query for a range of days and, optionally, one channel's records.
namespace alarmjournal {

// Records from the start of `from` to the end of `to`, newest first; with a channel, only the records
// whose text starts with "<channel>: ". The name goes in as hex, so no quoting or server mode matters.
QString filterSql(const QDate& from, const QDate& to, const QString& channel);

// A record's text as the operator's view shows it: the channel (or device) and what happened. Records
// read "<channel>: <event>"; a known channel name that itself holds ": " is taken whole.
struct Parts {
    QString channel;
    QString event;
};
Parts splitRecord(const QString& text, const QStringList& knownChannels = {});

} // namespace alarmjournal
