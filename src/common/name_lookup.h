#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>

// Host-name look-ups with a deadline. The system's resolver cannot be interrupted, so it runs on a
// thread of its own; a caller that stops waiting leaves it to end alone.
namespace namelookup {

struct Result {
    enum Status { Found, NotFound, TimedOut, Aborted };
    Status status = NotFound;
    QStringList addresses; // numeric, in the resolver's order
    QString error;         // the resolver's words when not found
};

// The host as given when it is already an address (or empty); else its addresses, found by `deadline`
// at the latest; `abort` ends the wait early.
Result resolve(const QString& host, int port, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>* abort = nullptr);

// The text is an IPv4 or IPv6 address (no look-up needed).
bool isNumeric(const QString& host);

} // namespace namelookup
