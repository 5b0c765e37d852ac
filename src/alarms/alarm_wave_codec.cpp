#include "alarms/alarm_wave_codec.h"

#include <QtEndian>

#include <cmath>

namespace alarmwave {

namespace {
void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
} // namespace

QByteArray hornWave(int sampleRate)
{
    // 880 Hz and 660 Hz for a quarter second each, then a pause: heard over pumps, not shrill.
    struct Part {
        double hz;
        double seconds;
    };
    const Part parts[] = {{880, 0.25}, {660, 0.25}, {880, 0.25}, {660, 0.25}, {0, 0.4}};
    QByteArray pcm;
    const double fade = 0.01 * sampleRate; // no clicks at the edges of a tone
    for (const Part& p : parts) {
        const int n = int(p.seconds * sampleRate);
        for (int i = 0; i < n; ++i) {
            double s = 0;
            if (p.hz > 0) {
                const double edge = qMin(1.0, qMin(i, n - 1 - i) / fade);
                s = 0.6 * edge * std::sin(2 * M_PI * p.hz * i / sampleRate);
            }
            put16(pcm, quint16(qint16(std::lround(s * 32767))));
        }
    }
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    put32(out, quint32(36 + pcm.size()));
    out.append("WAVEfmt ", 8);
    put32(out, 16);                      // format chunk size
    put16(out, 1);                       // PCM
    put16(out, 1);                       // mono
    put32(out, quint32(sampleRate));
    put32(out, quint32(sampleRate * 2)); // bytes per second
    put16(out, 2);                       // bytes per frame
    put16(out, 16);                      // bits per sample
    out.append("data", 4);
    put32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}

} // namespace alarmwave
