// Frame search, field cutting, number reading and message collection of the rack, on arbitrary bytes.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devices/rack_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // Two leading bytes pick the module shape; the rest is what the line delivered.
    const int dlina = data[0] % 12;
    const int count = data[1] % 20;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    // Collect in reads of varying size, as receive events would hand them over.
    rack::Assembler assembler(512, 1000);
    QByteArray message;
    qint64 now = 0;
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step % 7 + 1) {
        now += 10 * step;
        if (assembler.stale(now))
            assembler.drop();
        if (assembler.feed(bytes.mid(at, step), now) == rack::Assembler::Result::Complete)
            message = assembler.take();
        if (assembler.pending() > assembler.maxBytes())
            std::abort();
    }
    if (message.isEmpty())
        message = bytes;

    const QString text = QString::fromLatin1(message);
    const QString cleaned = rack::withoutCarriageReturns(text);
    if (cleaned.contains(QLatin1Char('\r')))
        std::abort();
    for (int slot = 0; slot <= 16; ++slot) {
        const QString n = QString::number(slot);
        const QString payload = rack::slotPayload(cleaned, n);
        if (!payload.isEmpty() && !cleaned.contains(rack::frameStart(n) + payload + rack::frameEnd(n)))
            std::abort();
        const std::optional<QStringList> fields = rack::cutFields(payload, dlina, count);
        if (!fields)
            continue;
        if (fields->size() != count || fields->join(QString()) != payload)
            std::abort();
        for (const QString& f : *fields) {
            if (f.size() != dlina)
                std::abort();
            (void)rack::readField(f);
        }
    }
    // Markers taken from the data itself.
    const qsizetype cut = text.size() / 3;
    const QString found = rack::poisk(text, text.mid(cut, 2), text.mid(2 * cut, 1));
    if (!found.isEmpty() && !text.contains(found))
        std::abort();
    if (rack::hasSetpointEcho(text))
        (void)rack::setpointEcho(text);
    (void)rack::isSetpointRequest(text);
    return 0;
}
