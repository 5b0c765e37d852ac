/*
 * Switches the horn by looping a generated sound and driving a GPIO pin through sysfs, each only
 * where the options allow it. The constructor prepares both outputs, setOn switches them together,
 * and the destructor silences them before releasing the pin. With neither output present the on
 * state, the count of starts and the signal still work.
 */
#include "alarms/alarm_horn.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include "alarms/alarm_wave_codec.h"

AlarmHorn::AlarmHorn(const Options& options, QObject* parent) : QObject(parent), options_(options)
{
    const QString platform = QGuiApplication::platformName();
    const bool device = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    if (options_.sound && device) {
        wave_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/panel-horn-XXXXXX.wav"));
        // QSoundEffect reads the file by name, so the bytes are flushed first; wave_ stays a
        // member because QTemporaryFile deletes its file when destroyed.
        if (wave_->open() && wave_->write(alarmwave::hornWave()) > 0 && wave_->flush()) {
            effect_ = new QSoundEffect(this);
            effect_->setSource(QUrl::fromLocalFile(wave_->fileName()));
            effect_->setLoopCount(QSoundEffect::Infinite);
        }
    }
    if (options_.pin >= 0)
        writePin("export", QByteArray::number(options_.pin));
}

AlarmHorn::~AlarmHorn()
{
    // Comes before unexport, which takes the pin's gpio files away.
    setOn(false);
    if (options_.pin >= 0)
        writePin("unexport", QByteArray::number(options_.pin));
}

void AlarmHorn::setOn(bool on)
{
    // A repeated call with the same state does nothing, so starts_ counts only changes from off to
    // on.
    if (on == on_)
        return;
    on_ = on;
    if (on)
        ++starts_;
    if (effect_) {
        if (on)
            effect_->play();
        else
            effect_->stop();
    }
    if (options_.pin >= 0) {
        const QByteArray gpio = "gpio" + QByteArray::number(options_.pin);
        // sysfs accepts a value only on an output pin, so the direction goes first.
        writePin(gpio + "/direction", "out");
        writePin(gpio + "/value", on ? "1" : "0");
    }
    emit switched(on);
}

bool AlarmHorn::isPlaying() const
{
    return effect_ && effect_->isPlaying();
}

void AlarmHorn::writePin(const QByteArray& file, const QByteArray& text) const
{
    // sysfs files exist or not; nothing is created, failures are ignored like the panel's own pin
    const QString path = options_.gpioRoot + QLatin1Char('/') + QString::fromLatin1(file);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    if (fd < 0)
        return;
    const ssize_t n = ::write(fd, text.constData(), size_t(text.size()));
    (void)n;
    ::close(fd);
}
