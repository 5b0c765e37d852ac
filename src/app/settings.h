#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Connection data and deployment paths, read once at start from an INI file.
struct Settings {
    QString serverHost;
    int serverDbPort = 5806;
    QString serverDbUser;
    QString serverDbPassword;
    QString serverDbName = QStringLiteral("general");
    int ftpPort = 5802;
    QString ftpUser;
    QString ftpPassword;
    int httpPort = 80;
    bool serverDbTls = false;  // TLS to the server's database, its certificate and host name verified
    QString serverDbCaFile;    // CA of the server's certificates (database and FTPS); empty: the system's
    bool ftpTls = false;       // explicit FTPS for uploads
    int maxDownloadMiB = 256;  // a download larger than this fails
    int minFreeMiB = 512;      // a download never leaves less free room on its file system
    int outboxDays = 90;       // readings kept for the central server at most this long

    QString localDbHost;
    int localDbPort = 3306;
    QString localDbSocket;
    QString localDbUser;
    QString localDbPassword;
    QString localDbName = QStringLiteral("niz");

    int connectTimeoutS = 5;
    int startupDelayMs = 20000;
    int startupSettleMs = 1000; // the two settling waits inside the start-up sequence
    QString rebootCommand = QStringLiteral("sudo reboot");
    QString gpioRoot = QStringLiteral("/sys/class/gpio");
    QString dbDataDir = QStringLiteral("/var/lib/mysql/niz");
    QString programDir; // empty: the executable's folder
    QString exportDir;  // CSV exports; empty: the program folder
    bool hornSound = true; // the alarm horn plays through the sound device
    int hornPin = -1;      // GPIO pin of an external buzzer or lamp; -1: none
    int archiveDays = 400; // how long the local archive keeps its rows
    int auditDays = 730;    // audit records older than this are pruned; 0 keeps them all
    int idleLogoutS = 300;  // protected screens close after this long without a touch; 0 never
    // Argon2id hash of the code that opens the administration screen (limited) while the database is away.
    QString adminRecoveryHash;

    // Where the values came from, for the audit record of each start (never the values of secrets).
    QString sourcePath;
    QDateTime sourceModified; // invalid when the file is missing
    // One error line each for the event log: values that could not be read and kept their defaults.
    QStringList problems;

    // fleet: MQTT publisher (empty host = off) and read-only Modbus TCP server (port 0 = off)
    QString mqttHost;
    int mqttPort = 1883;
    QString mqttUser;
    QString mqttPassword;
    bool mqttTls = false;
    QString mqttCaFile;
    QString mqttTopicPrefix = QStringLiteral("substation");
    int mqttPeriodS = 10;
    int modbusPort = 0;
    QString modbusAllow; // empty: 127.0.0.1 only

    // reports: the folder of the scheduled ones and how long they stay; the heat statement's channels (main.id)
    QString reportsDir;       // empty: the program folder's "reports"
    int reportsKeepMonths = 36;
    int reportHeatChannel = 7695;
    QString reportTempChannels = QStringLiteral("101 102");

    // Missing keys keep their defaults; a missing file gives all defaults. Values are the text written.
    static Settings load(const QString& path);
    // --config FILE, else $PANEL_CONFIG, else the packaged path.
    static QString defaultPath(const QString& fromCommandLine);
    // Folder of downloads and uploads, always ending with '/'.
    QString programDirectory() const;
    // Folder of CSV exports, always ending with '/'.
    QString exportDirectory() const;
};
