#include "fieldsim/watchdog.h"

namespace fieldsim {

void Watchdog::onBytes(const QByteArray& in)
{
    buffer_.append(in);
    for (qsizetype cr = buffer_.indexOf('\r'); cr >= 0; cr = buffer_.indexOf('\r')) {
        const QString command = QString::fromLatin1(buffer_.left(cr));
        buffer_.remove(0, cr + 1);
        commands << command;
        if (silent || !command.startsWith(QLatin1String("~01")))
            continue; // the feed "~**" has no answer
        if (splitAfterMs > 0) {
            const int half = int(startAnswer.size()) / 2;
            reply(startAnswer.left(half));
            reply(startAnswer.mid(half), splitAfterMs);
        } else {
            reply(startAnswer);
        }
    }
}

} // namespace fieldsim
