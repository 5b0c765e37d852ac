/*
 * Builds the rack's text messages, sends them periodically and takes in setpoint lines. tick
 * decides when a message is due, nextMessage composes it from the layout, with valueAt giving each
 * channel's value and formatValue its fixed width, and sendRaw passes it on in pieces. onBytes
 * only stores finished lines and sets a flag, so an echo goes out with the next message composed,
 * not as an immediate answer. parse turns option text into the settings the other methods read and
 * throws std::invalid_argument on what it rejects.
 */
#include "fieldsim/rack.h"

#include <QDateTime>

#include <cmath>
#include <stdexcept>

#include "fieldsim/device_registry.h"

namespace fieldsim {

namespace {
constexpr qsizetype kLineCap = 4096;

int positive(const QString& key, const QString& value, int min)
{
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < min)
        throw std::invalid_argument(("rack: bad " + key + " \"" + value + "\"").toStdString());
    return v;
}
} // namespace

RackDevice::RackDevice() = default;

RackDevice::RackDevice(Options options) : options_(std::move(options)) {}

RackDevice::Fault RackDevice::faultFromName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String("none"))
        return Fault::None;
    if (name == QLatin1String("cr"))
        return Fault::CarriageReturn;
    if (name == QLatin1String("len"))
        return Fault::WrongLength;
    if (name == QLatin1String("nan"))
        return Fault::NotANumber;
    if (name == QLatin1String("nobrace"))
        return Fault::MissingBrace;
    throw std::invalid_argument(("rack: unknown fault \"" + name + "\" (cr, len, nan, nobrace)").toStdString());
}

RackDevice::Options RackDevice::parse(const QString& text)
{
    Options o;
    bool layoutGiven = false;
    for (const auto& [key, value] : parseOptions(text)) {
        if (key == QLatin1String("slot")) {
            const QStringList p = value.split(QLatin1Char('/'));
            if (p.size() != 3 && p.size() != 5)
                throw std::invalid_argument(("rack: slot wants N/count/length[/base/amp], got \"" + value + "\"").toStdString());
            // The first slot option replaces the default two-slot layout and later ones append, so
            // slot=11/3/6 alone leaves a rack with just slot 11.
            if (!layoutGiven)
                o.layout.clear();
            layoutGiven = true;
            Slot slot{positive(key, p[0], 0), positive(key, p[1], 1), positive(key, p[2], 1)};
            if (p.size() == 5) {
                bool okBase = false;
                bool okAmp = false;
                slot.base = p[3].toDouble(&okBase);
                slot.amplitude = p[4].toDouble(&okAmp);
                if (!okBase || !okAmp)
                    throw std::invalid_argument(("rack: bad slot base/amp \"" + value + "\"").toStdString());
            }
            o.layout.append(slot);
        } else if (key == QLatin1String("period")) {
            o.periodMs = positive(key, value, 0);
        } else if (key == QLatin1String("ask")) {
            o.askEvery = positive(key, value, 0);
        } else if (key == QLatin1String("chunks")) {
            o.chunks = positive(key, value, 1);
        } else if (key == QLatin1String("chunkdelay")) {
            o.chunkDelayMs = positive(key, value, 0);
        } else if (key == QLatin1String("fault")) {
            o.fault = faultFromName(value);
        } else if (key == QLatin1String("faultevery")) {
            // nextMessage takes a remainder by this number, so zero is refused.
            o.faultEvery = positive(key, value, 1);
        } else if (key == QLatin1String("plant") && value.isEmpty()) {
            o.plant = true;
        } else if (key == QLatin1String("base") || key == QLatin1String("amp")) {
            bool ok = false;
            const double v = value.toDouble(&ok);
            if (!ok)
                throw std::invalid_argument(("rack: bad " + key + " \"" + value + "\"").toStdString());
            (key == QLatin1String("base") ? o.base : o.amplitude) = v;
        } else {
            throw std::invalid_argument(("rack: unknown option \"" + key + "\"").toStdString());
        }
    }
    return o;
}

// slotIndex is a position in the layout, not the slot's number. With the plant on, its value wins
// and message plays no part; where it has none, the sine wave below is used. With base 50 and
// amplitude 10 that wave stays within 40 to 60.
double RackDevice::valueAt(int slotIndex, int channel, qint64 message) const
{
    const Slot& s = options_.layout.at(slotIndex);
    if (options_.plant) {
        if (const auto v = plant_.rackValue(s.slot, channel, DemoPlant::wall(QDateTime::currentDateTime())))
            return *v;
    }
    // Each channel drifts on its own phase, one full swing per minute at one message a second.
    const double phase = 0.7 * channel + 1.3 * s.slot;
    const double base = qIsNaN(s.base) ? options_.base : s.base;
    const double amplitude = qIsNaN(s.amplitude) ? options_.amplitude : s.amplitude;
    return base + amplitude * std::sin(phase + 2.0 * M_PI * double(message) / 60.0);
}

QByteArray RackDevice::formatValue(double v, int dlina)
{
    if (dlina <= 0)
        return {};
    // One character leaves no room for a sign, so -3.6 becomes 4 and 12 becomes 9.
    if (dlina == 1)
        return QByteArray::number(qBound(0, int(std::lround(std::fabs(v))), 9));
    const int decimals = dlina >= 6 ? 2 : dlina >= 4 ? 1 : 0;
    const int intDigits = dlina - 1 - decimals - (decimals > 0 ? 1 : 0);
    // The largest number that fits, so clamping keeps the width: dlina 6 gives 2 decimals and 2
    // whole digits, hence 99.99. A value of 7.5 is padded to 07.50 and leaves as +07.50, while 123
    // leaves as +99.99.
    const double max = std::pow(10.0, intDigits) - std::pow(10.0, -decimals);
    const double a = qMin(std::fabs(v), max);
    QByteArray body = QByteArray::number(a, 'f', decimals);
    while (body.size() < dlina - 1)
        body.prepend('0');
    return (v < 0 ? "-" : "+") + body.right(dlina - 1);
}

QByteArray RackDevice::nextMessage()
{
    const qint64 n = sent_++;
    // n counts from 0, so with faultEvery 4 the faulty messages are n = 3, 7, 11 and so on.
    const bool faulty = options_.fault != Fault::None && (n + 1) % options_.faultEvery == 0;
    QByteArray msg;
    for (int i = 0; i < options_.layout.size(); ++i) {
        const Slot& s = options_.layout.at(i);
        QByteArray payload;
        for (int k = 0; k < s.count; ++k)
            payload += formatValue(valueAt(i, k, n), s.dlina);
        if (faulty && i == 0) {
            switch (options_.fault) {
            case Fault::CarriageReturn: payload.insert(payload.size() / 2, '\r'); break;
            case Fault::WrongLength: payload.chop(1); break;
            // The run of x is as long as the field it replaces, so the payload keeps its length
            // and only the content is bad.
            case Fault::NotANumber: payload.replace(0, s.dlina, QByteArray(s.dlina, 'x')); break;
            default: break;
            }
        }
        const QByteArray num = QByteArray::number(s.slot);
        msg += "<" + num + "<" + payload + ">" + num + ">\r\n";
    }
    if (askNext_ || (options_.askEvery > 0 && (n + 1) % options_.askEvery == 0)) {
        msg += "$\r\n";
        askNext_ = false;
    }
    // Several lines received since the last message give one echo, of the newest.
    if (echoPending_) {
        msg += "ustavka = <11<+" + lastSetpoints() + ">11>\r\n";
        echoPending_ = false;
    }
    if (!(faulty && options_.fault == Fault::MissingBrace))
        msg += "}";
    return msg;
}

void RackDevice::sendMessage()
{
    sendRaw(nextMessage(), options_.chunks, options_.chunkDelayMs);
}

void RackDevice::sendRaw(const QByteArray& bytes, int chunks, int chunkDelayMs)
{
    chunks = qBound(1, chunks, int(qMax<qsizetype>(1, bytes.size())));
    // Rounded up so no bytes are left over: 10 bytes in 3 chunks go as 4, 4 and 2. It can also
    // yield fewer pieces than asked: 5 bytes in 4 chunks go as 2, 2 and 1.
    const qsizetype piece = (bytes.size() + chunks - 1) / chunks;
    for (qsizetype at = 0, i = 0; at < bytes.size(); at += piece, ++i)
        reply(bytes.mid(at, piece), i == 0 ? 0 : chunkDelayMs);
}

void RackDevice::onBytes(const QByteArray& in)
{
    for (char c : in) {
        if (c == '\r') {
            lines_ << line_;
            line_.clear();
            echoPending_ = true;
            continue;
        }
        line_ += c;
        if (line_.size() > kLineCap)
            line_.clear();
    }
}

void RackDevice::tick(qint64 nowMs)
{
    if (options_.periodMs <= 0)
        return;
    // The first call only sets the deadline, so the first message comes a full period later.
    if (nextDueMs_ < 0)
        nextDueMs_ = nowMs + options_.periodMs;
    if (nowMs < nextDueMs_)
        return;
    // Counted from now and not from the missed deadline, so a long stall gives one message, not a
    // burst.
    nextDueMs_ = nowMs + options_.periodMs;
    sendMessage();
}

} // namespace fieldsim
