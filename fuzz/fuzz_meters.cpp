// Heat meter and energy meter replies from a line that may carry anything.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "devices/bkt7_codec.h"
#include "devices/vse_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte picks the expected function code; the rest is the line, byte per attempt.
    const int fc = (data[0] & 1) ? bkt7::kRead : bkt7::kWrite;
    const QByteArray line(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    bkt7::ReplyReceiver rx(fc);
    for (char c : line) {
        if (!rx.wantsMore())
            break;
        rx.attempt(quint8(c));
    }
    while (rx.wantsMore())
        rx.attempt(0);
    if (rx.frame().size() > bkt7::ReplyReceiver::kMaxFrame)
        __builtin_trap();
    const bool good = rx.good();
    const auto body = bkt7::replyData(rx.frame());
    if (good != body.has_value())
        __builtin_trap();

    // Decoders take any data part, however short.
    const QByteArray part = body.value_or(line);
    (void)bkt7::decodeCurrent(part);
    (void)bkt7::decodeTotals(part);
    (void)bkt7::decodeDaily(part);
    (void)bkt7::decodeClockCurrent(part);
    (void)bkt7::decodeClockStart(part);
    (void)bkt7::replyData(line);

    const QString text = QString::fromLatin1(line);
    const QString withCrc = bkt7::CRC_my(text);
    if (!withCrc.isEmpty() && !bkt7::check_CRC(withCrc))
        __builtin_trap();
    bool ok = false;
    (void)bkt7::HexToSingle2(text.left(8), &ok);

    for (int group : vse::kGroups)
        (void)vse::decodeReply(line, group);
    return 0;
}
