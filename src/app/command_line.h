#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// What the commands that run without a window (reports, accounts) share: finding their option and saying
// why they fail.
namespace commandline {

// True when the arguments hold `option`, alone or as "option=value".
inline bool has(int argc, char** argv, const char* option)
{
    const QByteArray name(option);
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == name || a.startsWith(name + '='))
            return true;
    }
    return false;
}

// The reason on standard error after the program's name; gives `code` back as the exit code.
inline int fail(int code, const QString& text)
{
    std::fputs((QStringLiteral("substation-panel: ") + text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    return code;
}

} // namespace commandline
