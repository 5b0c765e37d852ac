#pragma once

#include "app/settings.h"
#include "db/db.h"

// The local database as the settings file names it.
inline DbConnection::Params localDbParams(const Settings& s)
{
    DbConnection::Params p;
    p.host = s.localDbHost;
    p.port = s.localDbPort;
    p.socket = s.localDbSocket;
    p.user = s.localDbUser;
    p.password = s.localDbPassword;
    p.database = s.localDbName;
    p.connectTimeoutS = s.connectTimeoutS;
    return p;
}
