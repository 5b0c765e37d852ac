#include "devices/serial_port.h"

#include <QSerialPort>

// Placeholder until the serial layer lands.
SerialPort::SerialPort(QObject* parent) : QObject(parent), port_(new QSerialPort(this)) {}
SerialPort::~SerialPort() = default;
int SerialPort::baudFromCode(int) { return 300; }
void SerialPort::setActive(bool) {}
bool SerialPort::Active() const { return false; }
void SerialPort::Purge() {}
qint64 SerialPort::WriteData(const QByteArray&) { return 0; }
QByteArray SerialPort::ReadData() { return {}; }
void SerialPort::SendByte(quint8) {}
quint8 SerialPort::RecvByte(int, bool* got) { if (got) *got = false; return 0; }
int SerialPort::WaitingData() { return 0; }
QByteArray SerialPort::RecvBufferLen(int, int) { return {}; }
