#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "fieldsim/pty_host.h"

// A simulated device on a pseudo-terminal whose host runs on a thread of its own, so the device answers
// even while the panel blocks (the energy meter sleeps a second without handling events), as a real one would.
class ThreadedHost {
public:
    // Run f on the host's thread and wait for it: the only way to touch the device or the host.
    template <class F>
    auto call(F f)
    {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(anchor_, f, Qt::BlockingQueuedConnection);
        } else {
            std::optional<R> result;
            QMetaObject::invokeMethod(anchor_, [&] { result.emplace(f()); }, Qt::BlockingQueuedConnection);
            return std::move(*result);
        }
    }

    explicit ThreadedHost(std::unique_ptr<fieldsim::SimDevice> device)
    {
        thread_.start();
        anchor_ = new QObject;
        anchor_->moveToThread(&thread_);
        call([&] { host_ = new fieldsim::PtyHost(std::move(device)); });
        path_ = call([&] { return host_->slavePath(); });
    }

    ~ThreadedHost()
    {
        call([&] {
            delete host_;
            delete anchor_;
        });
        thread_.quit();
        thread_.wait();
    }

    ThreadedHost(const ThreadedHost&) = delete;
    ThreadedHost& operator=(const ThreadedHost&) = delete;

    QString path() const { return path_; }

    template <class T>
    T& device() const
    {
        return *host_->deviceAs<T>();
    }
    fieldsim::PtyHost& host() const { return *host_; }

private:
    QThread thread_;
    QObject* anchor_ = nullptr;
    fieldsim::PtyHost* host_ = nullptr;
    QString path_;
};
