#pragma once

#include <QByteArray>

// The horn's sound, made by the panel itself: a RIFF/WAVE file of 16-bit mono PCM holding two
// alternating tones and a pause, meant to be played in a loop.
namespace alarmwave {

constexpr int kSampleRate = 22050;
QByteArray hornWave(int sampleRate = kSampleRate);

} // namespace alarmwave
