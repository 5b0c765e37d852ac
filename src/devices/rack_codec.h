#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The rack's text protocol, apart from ports, widgets and the database.
// Messages are taken as Latin-1, so one byte is one character and lengths count bytes.
namespace rack {

// Characters between the first `start` and the first `end` after it; empty when any argument is
// empty or a marker is missing. The start marker is not searched for the end marker.
QString poisk(const QString& text, const QString& start, const QString& end);
QString withoutCarriageReturns(const QString& text);
QString frameStart(const QString& slot); // "<N<"
QString frameEnd(const QString& slot);   // ">N>"
// The payload of the slot's first frame in a message already cleared of carriage returns.
QString slotPayload(const QString& cleaned, const QString& slot);
// `count` fields of `dlina` characters, or nothing when the payload's length is not dlina × count
// (or either is not positive).
std::optional<QStringList> cutFields(const QString& payload, qint64 dlina, qint64 count);
// A field as a finite number with "." as separator, whatever the locale; nothing when it is not one.
std::optional<double> readField(const QString& field);

// The setpoint line: the texts joined by "," and one carriage return.
QByteArray setpointLine(const QStringList& refs);
bool isSetpointRequest(const QString& message);
// The echo "ustavka = <11<+…>11>" is shown when the message carries both of its markers;
// what is shown is what lies between the first "<11<" and the next ">11>".
bool hasSetpointEcho(const QString& message);
QString setpointEcho(const QString& message);

// Collects the bytes of receive events into messages ending with "}", within a size bound and an
// idle bound, so that a message whose "}" never comes cannot hold anything.
class Assembler {
public:
    enum class Result { Incomplete, Complete, Overflow };
    explicit Assembler(qsizetype maxBytes = 64 * 1024, qint64 idleMs = 5000) : maxBytes_(maxBytes), idleMs_(idleMs) {}

    // One read. Complete: the message (everything of this read included) is ready in take().
    // Overflow: the collected text passed the size bound without "}" and was dropped.
    Result feed(const QByteArray& bytes, qint64 nowMs);
    QByteArray take();
    // An incomplete message has had no new byte for longer than the idle bound (the caller drops it).
    bool stale(qint64 nowMs) const;
    // Forget the incomplete message; returns how many bytes went.
    qsizetype drop();
    qsizetype pending() const { return buf_.size(); }
    qint64 idleMs() const { return idleMs_; }
    qsizetype maxBytes() const { return maxBytes_; }
    qsizetype lastDropped() const { return lastDropped_; }

private:
    qsizetype maxBytes_;
    qint64 idleMs_;
    QByteArray buf_;
    QByteArray done_;
    qint64 lastByteMs_ = 0;
    qsizetype lastDropped_ = 0;
};

} // namespace rack
