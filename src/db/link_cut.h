#pragma once

#include <QSqlDatabase>

#include <mutex>

// The socket of a connection that a thread of its own uses, so that the owner can end a statement
// waiting on a server that does not answer (a frozen or hung local server) instead of waiting for the
// read time-out: the socket is shut down, the statement fails at once, the thread goes on.
class LinkCut {
public:
    // After the thread opened `db` (on that thread). A link cut already is cut again at once.
    void publish(const QSqlDatabase& db);
    // Before the thread closes its connection: the socket number may be reused after the close.
    void withdraw();
    // Any thread: ends the wait of the statement running now and of every later one.
    void cut();
    bool isCut() const;

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool cut_ = false;
};
