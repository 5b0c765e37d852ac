#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

#include "fieldsim/sim_device.h"

class QSocketNotifier;
class QTimer;

namespace fieldsim {

// One pseudo-terminal with a simulated device on its master side; the panel opens slavePath().
// Runs on the Qt event loop of the thread that made it (tests and build/fieldsim alike).
class PtyHost : public QObject {
    Q_OBJECT
public:
    // Takes the device; throws std::runtime_error when no pseudo-terminal can be made.
    explicit PtyHost(std::unique_ptr<SimDevice> device, QObject* parent = nullptr);
    ~PtyHost() override;

    QString slavePath() const { return slavePath_; }
    // The master side, e.g. to read the line settings the panel applied (tcgetattr sees the slave's).
    int masterFd() const { return master_; }
    SimDevice* device() const { return device_.get(); }
    template <class T> T* deviceAs() const { return dynamic_cast<T*>(device_.get()); }

    // Everything the panel wrote so far, and a way to forget it.
    QByteArray received() const { return received_; }
    void clearReceived() { received_.clear(); }
    // Bytes queued by the device but not yet on the line.
    bool sendPending() const { return !queue_.empty() || !outBuf_.isEmpty(); }

signals:
    void bytesReceived(const QByteArray& bytes);

private:
    struct Pending {
        qint64 dueMs;
        QByteArray bytes;
    };
    void onReadable();
    void enqueue(const QByteArray& bytes, int delayMs);
    void pump();
    void flushOut();

    std::unique_ptr<SimDevice> device_;
    int master_ = -1;
    int slave_ = -1; // held open so the master never sees a hang-up between panel openings
    QString slavePath_;
    QSocketNotifier* readNote_ = nullptr;
    QSocketNotifier* writeNote_ = nullptr;
    QTimer* tick_ = nullptr;
    QTimer* due_ = nullptr;
    QElapsedTimer clock_;
    std::deque<Pending> queue_;
    QByteArray outBuf_;
    QByteArray received_;
};

} // namespace fieldsim
