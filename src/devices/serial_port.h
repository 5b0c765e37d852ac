#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <stdexcept>

class QSerialPort;
class QTimer;

// A port that cannot be opened, or an operation on a closed port.
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One serial line (`SSCorzina`, `SSBKT`, `SSWDT`, `SSVSE`). Settings are codes, taken when the port opens.
// OnRxData is emitted on the UI thread when bytes are waiting; the handler reads them.
class SerialPort : public QObject {
    Q_OBJECT
public:
    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    QString Device = QStringLiteral("COM1");
    int BaudRate = 0;    // 0..12 = 300 … 921600
    int DataBits = 0;    // 0..3 = 8, 7, 6, 5
    int Parity = 0;      // 0..4 = none, odd, even, mark, space
    int StopBits = 0;    // 0..1 = 1, 2
    int FlowControl = 0; // 0..2 = none, XON/XOFF, RTS/CTS
    bool DTR = false;
    bool RTS = false;

    static int baudFromCode(int code); // throws SerialError on an unknown code

    // true opens with the settings above (throws SerialError on failure), false closes.
    void setActive(bool on);
    bool Active() const;
    // Discard everything queued both ways, including bytes already read ahead.
    void Purge();
    // Send every byte; returns the count sent. Throws on a closed port.
    qint64 WriteData(const QByteArray& data);
    // All bytes waiting now, possibly none. Throws on a closed port.
    QByteArray ReadData();
    // How many bytes ReadData has handed over since the port object was made.
    qint64 readTotal() const { return readTotal_; }
    // Byte operations for the polled meters.
    void SendByte(quint8 b);
    void SendBuffer(const QByteArray& data) { WriteData(data); }
    // One byte, waiting at most timeoutMs; 0 when none came (got tells which).
    quint8 RecvByte(int timeoutMs, bool* got = nullptr);
    int WaitingData();
    QByteArray RecvBufferLen(int count, int timeoutMs);

    QSerialPort* port() const { return port_; }

signals:
    void OnRxData(SerialPort* port);
    // The device went away under the open port (unplugged adapter, vanished pty); the port is closed now.
    void Lost(SerialPort* port, const QString& why);

private:
    void deliver();
    void scheduleRepeat();
    void closePort();
    void requireOpen(const char* what) const;
    bool fillAhead(int want, int timeoutMs);

    QSerialPort* port_;
    QByteArray ahead_; // bytes read from the device but not yet handed out
    qint64 readTotal_ = 0;
    QTimer* repeat_ = nullptr;
    bool inHandler_ = false;
    bool waiting_ = false; // a byte wait is running: its bytes are not handed to OnRxData
    bool missed_ = false;
    bool closing_ = false; // a close after a lost device is on its way
};
