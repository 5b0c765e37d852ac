#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSoundEffect;
class QTemporaryFile;

// The horn: a sound repeated while it is on, and optionally a pin for an external buzzer or lamp.
// Without a sound device (offscreen and test runs) it only records that it is on.
class AlarmHorn : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool sound = true;     // play through the sound device
        int pin = -1;          // GPIO pin driven high while on; -1: none
        QString gpioRoot;
    };
    explicit AlarmHorn(const Options& options, QObject* parent = nullptr);
    ~AlarmHorn() override;

    void setOn(bool on);
    bool isOn() const { return on_; }
    // How often it started: one flood of alarms starts it once.
    int starts() const { return starts_; }
    // The sound device is really playing (false offscreen).
    bool isPlaying() const;

signals:
    void switched(bool on);

private:
    void writePin(const QByteArray& file, const QByteArray& text) const;

    Options options_;
    bool on_ = false;
    int starts_ = 0;
    QSoundEffect* effect_ = nullptr;
    std::unique_ptr<QTemporaryFile> wave_;
};
