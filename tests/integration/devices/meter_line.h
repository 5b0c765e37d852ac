#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "fieldsim/sim_device.h"

// The far end of a pseudo-terminal played by a simulated device on a thread of its own, so the panel
// may block (the energy meter sleeps a second without handling events) and the device still answers.
class MeterLine {
public:
    explicit MeterLine(fieldsim::SimDevice& device) : device_(device)
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        path_ = QString::fromLocal8Bit(name);
        device_.send = [this](const QByteArray& bytes, int delayMs) {
            // called by the device inside onBytes, with the lock held
            pending_.push_back({bytes, Clock::now() + std::chrono::milliseconds(delayMs)});
        };
        thread_ = std::thread([this] { run(); });
    }

    ~MeterLine()
    {
        stop_ = true;
        thread_.join();
        device_.send = nullptr;
        ::close(master_);
        ::close(slave_); // held open so the panel closing its end never hangs up the line
    }

    MeterLine(const MeterLine&) = delete;
    MeterLine& operator=(const MeterLine&) = delete;

    QString path() const { return path_; }

    // Read or change the device while its thread is not touching it.
    template <class F>
    auto locked(F f)
    {
        std::lock_guard<std::mutex> g(mutex_);
        return f();
    }

    // Put bytes on the line as if the device sent them unasked.
    void inject(const QByteArray& bytes, int delayMs = 0)
    {
        std::lock_guard<std::mutex> g(mutex_);
        pending_.push_back({bytes, Clock::now() + std::chrono::milliseconds(delayMs)});
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        QByteArray bytes;
        Clock::time_point due;
    };

    void run()
    {
        char buf[512];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 1);
            std::lock_guard<std::mutex> g(mutex_);
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0)
                    device_.onBytes(QByteArray(buf, int(n)));
            }
            // in order: a later part never overtakes an earlier one
            while (!pending_.empty() && pending_.front().due <= Clock::now()) {
                const QByteArray& b = pending_.front().bytes;
                for (qsizetype off = 0; off < b.size();) {
                    const ssize_t w = ::write(master_, b.constData() + off, size_t(b.size() - off));
                    if (w <= 0)
                        break;
                    off += w;
                }
                pending_.pop_front();
            }
        }
    }

    fieldsim::SimDevice& device_;
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    std::mutex mutex_;
    std::deque<Pending> pending_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
