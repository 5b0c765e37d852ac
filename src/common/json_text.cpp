#include "common/json_text.h"

#include <charconv>
#include <cmath>

namespace jsontext {

QByteArray string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    static const char hex[] = "0123456789abcdef";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray number(double v)
{
    if (!std::isfinite(v))
        return QByteArrayLiteral("null");
    if (v == 0)
        return QByteArrayLiteral("0"); // also for -0, which some readers refuse
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, int(r.ptr - buf));
}

QByteArray number(const std::optional<double>& v)
{
    return v ? number(*v) : QByteArrayLiteral("null");
}

QByteArray isoTime(const QDateTime& moment)
{
    if (!moment.isValid())
        return QByteArrayLiteral("null");
    // The values of one tick mostly share a few time stamps, and the text costs a time-zone look-up:
    // the last one is kept (for zone-less moments only, whose text the instant and the kind decide).
    thread_local QDateTime lastMoment;
    thread_local QByteArray lastText;
    const bool cacheable = moment.timeSpec() == Qt::LocalTime || moment.timeSpec() == Qt::UTC;
    if (cacheable && lastMoment.isValid() && moment.timeSpec() == lastMoment.timeSpec() &&
        moment.toMSecsSinceEpoch() == lastMoment.toMSecsSinceEpoch())
        return lastText;
    const int offset = moment.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    QByteArray out = '"' + moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    out += offset < 0 ? '-' : '+';
    out += QByteArray::number(minutes / 60).rightJustified(2, '0');
    out += ':';
    out += QByteArray::number(minutes % 60).rightJustified(2, '0');
    out += '"';
    if (cacheable) {
        lastMoment = moment;
        lastText = out;
    }
    return out;
}

Object& Object::raw(const char* key, const QByteArray& json)
{
    if (buf_.size() > 1)
        buf_ += ',';
    buf_ += '"';
    buf_ += key; // keys are the program's own literals
    buf_ += "\":";
    buf_ += json;
    return *this;
}

} // namespace jsontext
