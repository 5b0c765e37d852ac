/*
 * Lets one thread shut down the socket another is blocked on; the mutex covers descriptor and flag
 * together, so once withdraw() returns no cut() can touch that number, and -1 means none.
 */
#include "db/link_cut.h"

#include <mysql.h>
#include <sys/socket.h>

#include "db/client_handle.h"

void LinkCut::publish(const QSqlDatabase& db)
{
    MYSQL* handle = dbclient::handleOf(db);
    std::lock_guard lock(mutex_);
    fd_ = handle ? int(mysql_get_socket(handle)) : -1;
    if (cut_ && fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void LinkCut::withdraw()
{
    std::lock_guard lock(mutex_);
    fd_ = -1;
}

void LinkCut::cut()
{
    std::lock_guard lock(mutex_);
    cut_ = true;
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool LinkCut::isCut() const
{
    std::lock_guard lock(mutex_);
    return cut_;
}
