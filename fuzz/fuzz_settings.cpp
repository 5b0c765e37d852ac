// The settings file as whatever bytes a broken disk or a careless edit leaves in it.
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "app/settings.h"

namespace {
bool portOk(int p) { return p >= 1 && p <= 65535; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh name each run, so no run reads what another left behind.
    static int run = 0;
    const QString path = QDir::tempPath() + QStringLiteral("/fuzz_settings_%1_%2.conf").arg(::getpid()).arg(run++);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const Settings s = Settings::load(path);
    QFile::remove(path);

    if (!portOk(s.serverDbPort) || !portOk(s.ftpPort) || !portOk(s.httpPort) || !portOk(s.localDbPort))
        __builtin_trap();
    if (s.connectTimeoutS < 1 || s.connectTimeoutS > 3600 || s.startupDelayMs < 0 || s.startupDelayMs > 600000 || s.startupSettleMs < 0)
        __builtin_trap();
    // (An empty folder means the executable's, which asks for an application object this target has not.)
    if (!s.programDir.isEmpty() && !s.programDirectory().endsWith(QLatin1Char('/')))
        __builtin_trap();
    return 0;
}
