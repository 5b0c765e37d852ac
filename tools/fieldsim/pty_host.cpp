/*
 * Couples a simulated device to a pseudo-terminal through the event loop. Input read from the
 * master is recorded, announced by signal and handed to the device, whose replies come back
 * through its send callback into a queue ordered by due time. pump moves what is due into an
 * output buffer, and flushOut writes as much as the terminal takes, leaving the rest to the write
 * notifier. A repeating timer lets the device talk without being asked.
 */
#include "fieldsim/pty_host.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace fieldsim {

namespace {
constexpr int kTickMs = 50;
constexpr qsizetype kOutCap = 64 * 1024; // a device talking to a closed line loses its oldest bytes

void makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}
} // namespace

PtyHost::PtyHost(std::unique_ptr<SimDevice> device, QObject* parent) : QObject(parent), device_(std::move(device))
{
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    slavePath_ = QString::fromLocal8Bit(name);
    // Raw on both ends, so bytes pass unchanged even before the panel sets its own line mode.
    makeRaw(master_);
    makeRaw(slave_);
    // onReadable reads until the call would block, so a blocking master would freeze the event
    // loop there.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    clock_.start();

    readNote_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(readNote_, &QSocketNotifier::activated, this, &PtyHost::onReadable);
    writeNote_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    // A terminal with room counts as writable, so this notifier stays off until flushOut has bytes
    // left over; otherwise it would keep firing with nothing to write.
    writeNote_->setEnabled(false);
    connect(writeNote_, &QSocketNotifier::activated, this, &PtyHost::flushOut);

    tick_ = new QTimer(this);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, [this] { device_->tick(clock_.elapsed()); });
    tick_->start();
    due_ = new QTimer(this);
    due_->setSingleShot(true);
    connect(due_, &QTimer::timeout, this, &PtyHost::pump);

    device_->send = [this](const QByteArray& bytes, int delayMs) { enqueue(bytes, delayMs); };
}

PtyHost::~PtyHost()
{
    if (device_)
        device_->send = nullptr;
    // The notifiers go before their descriptor is closed, so neither is left watching a closed or
    // reused number.
    delete readNote_;
    delete writeNote_;
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
}

void PtyHost::onReadable()
{
    char buf[4096];
    QByteArray in;
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            in.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: drained; EIO cannot happen while we hold the slave open
    }
    if (in.isEmpty())
        return;
    received_ += in;
    // Recorded and announced before the device sees it, because the device may reply from inside
    // onBytes.
    emit bytesReceived(in);
    device_->onBytes(in);
}

void PtyHost::enqueue(const QByteArray& bytes, int delayMs)
{
    // Later sends never overtake earlier ones, whatever their delays.
    qint64 due = clock_.elapsed() + qMax(0, delayMs);
    // Keeps the queue sorted by due time: a reply sent at 0 with delay 100 is due at 100, and one
    // sent at 20 with no delay also waits until 100.
    if (!queue_.empty())
        due = qMax(due, queue_.back().dueMs);
    queue_.push_back({due, bytes});
    pump();
}

void PtyHost::pump()
{
    const qint64 now = clock_.elapsed();
    while (!queue_.empty() && queue_.front().dueMs <= now) {
        outBuf_ += queue_.front().bytes;
        queue_.pop_front();
    }
    if (outBuf_.size() > kOutCap)
        outBuf_.remove(0, outBuf_.size() - kOutCap);
    flushOut();
    // Only the front entry needs the timer, since nothing behind it can be due earlier.
    if (!queue_.empty())
        due_->start(int(qMax<qint64>(0, queue_.front().dueMs - now)));
}

void PtyHost::flushOut()
{
    while (!outBuf_.isEmpty()) {
        const ssize_t n = ::write(master_, outBuf_.constData(), size_t(outBuf_.size()));
        if (n > 0) {
            outBuf_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            outBuf_.clear(); // the line is gone; nothing would ever take these bytes
        break;
    }
    writeNote_->setEnabled(!outBuf_.isEmpty());
}

} // namespace fieldsim
