#pragma once

#include <QString>

// Codes and PINs kept as a slow salted hash (Argon2id, the library's own text form
// "$argon2id$v=19$m=…,t=…,p=1$salt$hash"), never as the text and never as a fast digest.
namespace pwhash {

// Bounds on the cost a stored hash may ask for, so a damaged or careless one cannot hold the
// panel for minutes or take its memory.
constexpr qint64 kMaxMemoryKiB = 256 * 1024;
constexpr qint64 kMaxPasses = 10;

// A new hash of secret with a fresh random salt, at the library's interactive cost (64 MiB, 2 passes);
// empty when it cannot be made (out of memory).
QString hash(const QString& secret);
// True when stored is a hash of that form within the bounds.
bool usable(const QString& stored);
// True when secret is the one stored was made from; false for anything unusable.
bool verify(const QString& stored, const QString& secret);

} // namespace pwhash
