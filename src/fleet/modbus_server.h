#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <list>
#include <memory>

#include "fleet/modbus_codec.h"

class QSocketNotifier;
class QTimer;

// The read-only Modbus TCP server on the window's event loop: the listening socket and every client
// in socket notifiers, requests answered from the register map at once, nothing ever waits on a client.
class ModbusServer : public QObject {
    Q_OBJECT
public:
    using Log = std::function<void(const QString& text, bool isError)>;
    static constexpr int kMaxClients = 100;
    static constexpr int kMaxPendingOutput = 64 * 1024;
    // A client that sent part of a frame and nothing more for this long is closed.
    static constexpr int kPartialFrameMs = 5000;

    // allow: addresses or subnets separated by commas or blanks; empty serves 127.0.0.1 alone.
    ModbusServer(int port, const QString& allow, Log log, QObject* parent = nullptr);
    ~ModbusServer() override;

    // Logs why when the port cannot be had.
    bool listen();
    bool isListening() const { return listenFd_ >= 0; }
    modbus::Image& image() { return image_; }
    // The map was refreshed from the database just now.
    void mapRefreshed() { refreshed_.start(); }
    int clientCount() const { return int(clients_.size()); }

private:
    struct Client {
        int fd = -1;
        QHostAddress peer;
        QSocketNotifier* reader = nullptr;
        QSocketNotifier* writer = nullptr;
        QByteArray in;
        QByteArray out;
        qint64 lastRequest = 0;
        qint64 lastByte = 0;
    };
    using ClientList = std::list<std::unique_ptr<Client>>;

    void acceptClients();
    bool allowed(const QHostAddress& peer) const;
    void readClient(Client* c);
    bool flush(Client* c); // false when the client had to go
    void drop(Client* c);
    void updateLiveHealth();
    void dropStalledFrames();
    void logOnce(const QString& key, const QString& text);

    int port_;
    Log log_;
    QList<QPair<QHostAddress, int>> allow_;
    bool localOnly_ = true;
    int listenFd_ = -1;
    QSocketNotifier* listener_ = nullptr;
    QTimer* stalled_ = nullptr;
    ClientList clients_;
    modbus::Image image_;
    QElapsedTimer uptime_;
    QElapsedTimer refreshed_;
    QSet<QString> logged_;
};
