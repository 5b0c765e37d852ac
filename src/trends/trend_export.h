#pragma once

#include <QList>
#include <QStringList>

#include "trends/decimation.h"

// The graphs screen's CSV: one line per minute that any shown channel has a value for, one column per
// channel (empty where it has none), local time first. Fields go through the panel's one CSV writer.
namespace trend {

QStringList exportHeader(const QStringList& channelNames);
// `channels` hold minute rows (first == last), each sorted by time.
QList<QStringList> exportRows(const QList<Samples>& channels);

} // namespace trend
