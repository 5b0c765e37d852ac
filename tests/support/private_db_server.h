#pragma once

#include <QString>
#include <QTemporaryDir>

#include "app/settings.h"

// A MariaDB server of one test's own (tools/dbserver.sh in a temporary folder), for tests that stop,
// freeze or restart the local server under a running panel. Never the shared test server.
class PrivateDbServer {
public:
    PrivateDbServer() = default;
    ~PrivateDbServer(); // a frozen server is woken before the folder goes
    PrivateDbServer(const PrivateDbServer&) = delete;
    PrivateDbServer& operator=(const PrivateDbServer&) = delete;

    // tools/dbserver.sh start|stop|env on this folder; what it printed.
    QString command(const QString& cmd);
    bool start() { return command(QStringLiteral("start")).contains(QStringLiteral("PANEL_TEST_DB_SOCKET")); }
    // Statements as user `panel` through the command-line client; the client's error text, empty on success.
    QString exec(const QString& sql, const QStringList& options = {}, QString* out = nullptr);
    qint64 pid() const; // 0 when it is not running
    QString socket() const { return dir_.filePath(QStringLiteral("db/mysqld.sock")); }
    QString path() const { return dir_.path(); }
    // A panel's settings for `database` on this server: no start-up delay, GPIO and reboot harmless.
    Settings settings(const QString& database) const;

private:
    QTemporaryDir dir_;
};
