#include "devices/serial_port.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "devices/serial_codes_rules.h"

namespace {
constexpr int kRepeatMs = 100; // the receive event repeats at this pace while unread bytes remain
constexpr int kWaitStepMs = 10;
// Bytes held for a reader that does not come (a meter between polls) are bounded like a driver's queue.
constexpr qint64 kMaxUnread = 64 * 1024;

QSerialPort::Parity toQt(serialcodes::Parity p)
{
    switch (p) {
    case serialcodes::Parity::None: return QSerialPort::NoParity;
    case serialcodes::Parity::Odd: return QSerialPort::OddParity;
    case serialcodes::Parity::Even: return QSerialPort::EvenParity;
    case serialcodes::Parity::Mark: return QSerialPort::MarkParity;
    case serialcodes::Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl toQt(serialcodes::Flow f)
{
    switch (f) {
    case serialcodes::Flow::None: return QSerialPort::NoFlowControl;
    case serialcodes::Flow::XonXoff: return QSerialPort::SoftwareControl;
    case serialcodes::Flow::RtsCts: return QSerialPort::HardwareControl;
    }
    return QSerialPort::NoFlowControl;
}
} // namespace

SerialPort::SerialPort(QObject* parent) : QObject(parent), port_(new QSerialPort(this))
{
    port_->setReadBufferSize(kMaxUnread);
    repeat_ = new QTimer(this);
    repeat_->setSingleShot(true);
    connect(port_, &QSerialPort::readyRead, this, &SerialPort::deliver);
    connect(repeat_, &QTimer::timeout, this, &SerialPort::deliver);
    // A device that went away (unplugged adapter, vanished pty) makes every read fail at once and for good:
    // the port is closed rather than left spinning, so the device's timer finds it closed.
    connect(port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if ((e == QSerialPort::ResourceError || e == QSerialPort::ReadError) && port_->isOpen() && !closing_) {
            closing_ = true;
            const QString why = port_->errorString();
            QTimer::singleShot(0, this, [this, why] {
                // A close or a reopening in between has settled the matter already.
                if (!closing_ || !port_->isOpen())
                    return;
                closePort();
                emit Lost(this, why);
            });
        }
    });
}

SerialPort::~SerialPort()
{
    closePort();
}

int SerialPort::baudFromCode(int code)
{
    const std::optional<int> baud = serialcodes::baudFromCode(code);
    if (!baud)
        throw SerialError(QStringLiteral("Неверный код скорости: %1").arg(code));
    return *baud;
}

void SerialPort::setActive(bool on)
{
    if (!on) {
        closePort();
        return;
    }
    if (port_->isOpen())
        closePort();
    // Every code is checked before the device is touched, so a bad row leaves the port closed.
    const serialcodes::Mapping line = serialcodes::lineSettings({BaudRate, DataBits, Parity, StopBits, FlowControl});
    if (!line.settings)
        throw SerialError(line.error);
    const serialcodes::LineSettings& ls = *line.settings;

    port_->setPortName(Device);
    port_->setBaudRate(ls.baud);
    port_->setDataBits(QSerialPort::DataBits(ls.dataBits));
    port_->setParity(toQt(ls.parity));
    port_->setStopBits(ls.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_->setFlowControl(toQt(ls.flow));
    // A device another process is just letting go of can keep its lock file a moment longer than its line:
    // a refused lock is tried again a few times within about 100 ms before the port counts as taken.
    bool opened = port_->open(QIODevice::ReadWrite);
    for (int i = 0; !opened && port_->error() == QSerialPort::PermissionError && i < 5; ++i) {
        port_->clearError();
        QThread::msleep(20);
        opened = port_->open(QIODevice::ReadWrite);
    }
    if (!opened) {
        const QString why = port_->errorString();
        port_->clearError();
        throw SerialError(QStringLiteral("Не удалось открыть %1: %2").arg(Device, why));
    }
    // Line states are best effort: pseudo-terminals and some adapters have no modem lines.
    if (serialcodes::rtsSettable(ls.flow))
        port_->setRequestToSend(RTS);
    port_->setDataTerminalReady(DTR);
    port_->clearError();
    ahead_.clear();
}

bool SerialPort::Active() const
{
    return port_->isOpen();
}

void SerialPort::closePort()
{
    closing_ = false;
    repeat_->stop();
    ahead_.clear();
    if (port_->isOpen())
        port_->close();
    port_->clearError();
}

void SerialPort::requireOpen(const char* what) const
{
    if (!port_->isOpen())
        throw SerialError(QStringLiteral("Порт %1 закрыт (%2)").arg(Device, QLatin1String(what)));
}

void SerialPort::Purge()
{
    ahead_.clear();
    if (!port_->isOpen())
        return;
    port_->clear(QSerialPort::AllDirections);
    port_->readAll(); // whatever Qt had buffered beyond the driver queues
}

qint64 SerialPort::WriteData(const QByteArray& data)
{
    requireOpen("запись");
    if (data.isEmpty())
        return 0;
    const qint64 n = port_->write(data);
    if (n < 0)
        throw SerialError(QStringLiteral("Ошибка записи в %1: %2").arg(Device, port_->errorString()));
    // Hand the bytes to the driver now: the callers wait for answers right after writing.
    QDeadlineTimer deadline(1000);
    while (port_->bytesToWrite() > 0 && !deadline.hasExpired())
        if (!port_->waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
    return n;
}

QByteArray SerialPort::ReadData()
{
    requireOpen("чтение");
    QByteArray out = std::move(ahead_);
    ahead_.clear();
    out += port_->readAll();
    readTotal_ += out.size();
    return out;
}

void SerialPort::SendByte(quint8 b)
{
    WriteData(QByteArray(1, char(b)));
}

bool SerialPort::fillAhead(int want, int timeoutMs)
{
    if (ahead_.size() >= want)
        return true;
    ahead_ += port_->readAll();
    QDeadlineTimer deadline(std::max(0, timeoutMs));
    const bool outer = !waiting_;
    waiting_ = true;
    while (ahead_.size() < want) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        // Short steps keep the whole wait within what was asked even if the driver wakes late.
        if (port_->waitForReadyRead(int(std::min<qint64>(left, kWaitStepMs))))
            ahead_ += port_->readAll();
        if (!port_->isOpen())
            break;
    }
    if (outer) {
        waiting_ = false;
        if (missed_)
            scheduleRepeat();
    }
    return ahead_.size() >= want;
}

quint8 SerialPort::RecvByte(int timeoutMs, bool* got)
{
    requireOpen("чтение");
    const bool ok = fillAhead(1, timeoutMs);
    if (got)
        *got = ok;
    if (!ok)
        return 0;
    const quint8 b = quint8(ahead_.at(0));
    ahead_.remove(0, 1);
    return b;
}

int SerialPort::WaitingData()
{
    requireOpen("чтение");
    // What the driver holds counts too: a caller that slept without handling events has not had it read.
    const bool outer = !waiting_;
    waiting_ = true;
    port_->waitForReadyRead(0);
    ahead_ += port_->readAll();
    if (outer) {
        waiting_ = false;
        if (missed_)
            scheduleRepeat();
    }
    return int(ahead_.size());
}

QByteArray SerialPort::RecvBufferLen(int count, int timeoutMs)
{
    requireOpen("чтение");
    if (count <= 0)
        return {};
    fillAhead(count, timeoutMs);
    const int n = std::min<int>(count, int(ahead_.size()));
    QByteArray out = ahead_.left(n);
    ahead_.remove(0, n);
    return out;
}

void SerialPort::deliver()
{
    // One port's handler never runs inside itself; what came meanwhile is delivered when it returns.
    if (inHandler_ || waiting_) {
        missed_ = true;
        return;
    }
    repeat_->stop();
    if (!port_->isOpen() || (ahead_.isEmpty() && port_->bytesAvailable() <= 0))
        return;
    inHandler_ = true;
    missed_ = false;
    try {
        emit OnRxData(this);
    } catch (...) {
        inHandler_ = false;
        scheduleRepeat();
        throw;
    }
    inHandler_ = false;
    scheduleRepeat();
}

void SerialPort::scheduleRepeat()
{
    if (!port_->isOpen() || (ahead_.isEmpty() && port_->bytesAvailable() <= 0)) {
        missed_ = false;
        return;
    }
    repeat_->start(missed_ ? 0 : kRepeatMs);
    missed_ = false;
}
