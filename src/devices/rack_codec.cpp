/*
 * Collects rack bytes into messages and takes them apart into numbers. A message passes from
 * Assembler::feed and take through withoutCarriageReturns, slotPayload and cutFields to readField,
 * while setpointLine builds the text sent the other way. Only Assembler keeps state between calls;
 * the free functions depend on their arguments alone.
 */
#include "devices/rack_codec.h"

#include <cmath>

namespace rack {

QString poisk(const QString& text, const QString& start, const QString& end)
{
    if (text.isEmpty() || start.isEmpty() || end.isEmpty())
        return {};
    const qsizetype s = text.indexOf(start);
    if (s < 0)
        return {};
    // The end marker is looked for only after the start marker, so "1>7><7<42>7>" searched for
    // slot 7 gives "42".
    const qsizetype from = s + start.size();
    const qsizetype e = text.indexOf(end, from);
    if (e < 0)
        return {};
    return text.mid(from, e - from);
}

QString withoutCarriageReturns(const QString& text)
{
    QString out = text;
    out.remove(QLatin1Char('\r'));
    return out;
}

QString frameStart(const QString& slot)
{
    return QLatin1Char('<') + slot + QLatin1Char('<');
}

QString frameEnd(const QString& slot)
{
    return QLatin1Char('>') + slot + QLatin1Char('>');
}

QString slotPayload(const QString& cleaned, const QString& slot)
{
    return poisk(cleaned, frameStart(slot), frameEnd(slot));
}

std::optional<QStringList> cutFields(const QString& payload, qint64 dlina, qint64 count)
{
    if (dlina <= 0 || count <= 0 || count > payload.size() || dlina > payload.size())
        return std::nullopt;
    // With dlina 4 and count 3 a payload of 12 characters is cut at 0, 4 and 8; one of 13 gives
    // nothing.
    if (dlina * count != payload.size())
        return std::nullopt;
    QStringList fields;
    fields.reserve(count);
    for (qint64 k = 0; k < count; ++k)
        fields << payload.mid(dlina * k, dlina);
    return fields;
}

std::optional<double> readField(const QString& field)
{
    const QString t = field.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok); // locale-free: "." is the separator, no group separators
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QByteArray setpointLine(const QStringList& refs)
{
    return refs.join(QLatin1Char(',')).toLatin1() + '\r';
}

bool isSetpointRequest(const QString& message)
{
    return message.contains(QLatin1Char('$'));
}

bool hasSetpointEcho(const QString& message)
{
    return message.contains(QLatin1String(">11>")) && message.contains(QLatin1String("ustavka = <11<+"));
}

QString setpointEcho(const QString& message)
{
    return poisk(message, QStringLiteral("<11<"), QStringLiteral(">11>"));
}

Assembler::Result Assembler::feed(const QByteArray& bytes, qint64 nowMs)
{
    // An empty read leaves lastByteMs_ alone, so it cannot keep a stalled message alive.
    if (bytes.isEmpty())
        return Result::Incomplete;
    buf_ += bytes;
    lastByteMs_ = nowMs;
    // Only the new bytes can hold the "}": the collected text never does.
    if (bytes.contains('}')) {
        done_ = std::move(buf_);
        buf_.clear();
        return Result::Complete;
    }
    // Checked after the "}" test, so a message that ends in this read is accepted even above
    // maxBytes_.
    if (buf_.size() > maxBytes_) {
        drop();
        return Result::Overflow;
    }
    return Result::Incomplete;
}

QByteArray Assembler::take()
{
    QByteArray out = std::move(done_);
    done_.clear();
    return out;
}

bool Assembler::stale(qint64 nowMs) const
{
    // Exactly idleMs_ is not yet stale: with the default 5000, a gap of 5000 ms is kept and 5001
    // is not.
    return !buf_.isEmpty() && nowMs - lastByteMs_ > idleMs_;
}

qsizetype Assembler::drop()
{
    lastDropped_ = buf_.size();
    buf_.clear();
    return lastDropped_;
}

} // namespace rack
