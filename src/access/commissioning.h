#pragma once

#include <QDateTime>
#include <QString>

// Whether this panel has ever completed a start-up, kept as a file in the panel's data folder so it is
// known while the database is away. Anything at that path counts: a panel never falls back to
// commissioning because the mark cannot be read.
namespace commissioning {

QString markPath(const QString& folder);
bool done(const QString& folder);
// Leaves the mark (the time of the first completed start-up) unless it is there; false with the
// reason when it cannot be written.
bool mark(const QString& folder, const QDateTime& at, QString* error = nullptr);

} // namespace commissioning
