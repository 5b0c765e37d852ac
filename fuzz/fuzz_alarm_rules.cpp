// Alarm flag rules over arbitrary rows: at most one write per flag, in the fixed order, and a
// journal text that fits its column, never cut inside a character, whatever the channel name.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alarms/alarm_rules.h"

namespace {

// Reads a T off the front and moves data and size past it. When fewer bytes remain, the missing
// ones stay zero: with 2 bytes left an int32_t takes both and size becomes 0, so even an empty
// input fills a whole row.
template <typename T>
T take(const uint8_t*& data, size_t& size)
{
    T v{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace alarmrules;
    RowState row;
    row.type = take<int8_t>(data, size);
    row.value = take<double>(data, size);
    row.min = take<int32_t>(data, size);
    row.max = take<int32_t>(data, size);
    const int32_t age = take<int32_t>(data, size);
    if (age >= 0)
        row.ageSeconds = age;
    const uint8_t bits = take<uint8_t>(data, size);
    // Braced initialisers run left to right, so the int32_t is consumed before the double.
    if (bits & 1)
        row.setpoint = Setpoint{take<int32_t>(data, size), take<double>(data, size)};
    row.stored.alarmMin = take<int8_t>(data, size);
    row.stored.alarmMax = take<int8_t>(data, size);
    row.stored.alarmDt = take<int8_t>(data, size);
    row.stored.alarm = take<int8_t>(data, size);
    row.stored.alarmRef = take<int8_t>(data, size);
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const QList<FlagWrite> writes = flagWrites(row);
    // Codes 1 and 2 are barred for indicators and 3 for other types, so five of the six can occur
    // together at most.
    if (writes.size() > 5)
        std::abort();
    // Codes must rise strictly from 0, which proves order and uniqueness at once: 2 after 2 fails
    // just as 1 after 2 does.
    int lastCode = 0;
    for (const FlagWrite& w : writes) {
        const int code = int(w.condition);
        if (code <= lastCode || code < 1 || code > 6)
            std::abort();
        if ((code == 1 || code == 2) && isIndicator(row.type))
            std::abort();
        if (code == 3 && !isIndicator(row.type))
            std::abort();
        if (code == 6 && !row.setpoint)
            std::abort();
        lastCode = code;
        const JournalRecord r = journalRecord(name, row, w);
        // A raised flag is journalled under its own code, a cleared one under that code plus
        // kClearTypeOffset.
        if (r.text.size() > kMaxJournalText || !QStringView(r.text).isValidUtf16() || r.type != (w.raise ? code : kClearTypeOffset + code))
            std::abort();
        if (flagColumns(w.condition).isEmpty())
            std::abort();
    }
    return 0;
}
