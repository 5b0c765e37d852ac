/*
 * Makes and checks Argon2id hashes through libsodium. verify hands a stored text to the library
 * only after usable has parsed it and found its costs within bounds, because the costs written in
 * the text decide how much time and memory the check takes. hash and verify both go through ready,
 * which initialises the library on first use.
 */
#include "common/password_hash.h"

#include <QByteArray>
#include <QList>

#include <sodium.h>

namespace pwhash {

namespace {

// sodium_init returns 1 when the library is already initialised, which counts as success. The
// static keeps the first outcome, a failure included.
bool ready()
{
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Unpadded base64 of the length the library writes (16-byte salt: 22, 32-byte hash: 43).
bool base64Text(const QByteArray& s, qsizetype length)
{
    if (s.size() != length)
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    return true;
}

// "m=65536,t=2,p=1" into its three numbers; false when it is not exactly that.
bool costs(const QByteArray& s, qint64& m, qint64& t, qint64& p)
{
    const QList<QByteArray> parts = s.split(',');
    if (parts.size() != 3 || !parts[0].startsWith("m=") || !parts[1].startsWith("t=") || !parts[2].startsWith("p="))
        return false;
    bool okM = false, okT = false, okP = false;
    m = parts[0].mid(2).toLongLong(&okM);
    t = parts[1].mid(2).toLongLong(&okT);
    p = parts[2].mid(2).toLongLong(&okP);
    return okM && okT && okP;
}

} // namespace

QString hash(const QString& secret)
{
    if (!ready())
        return {};
    const QByteArray text = secret.toUtf8();
    char out[crypto_pwhash_argon2id_STRBYTES];
    if (crypto_pwhash_argon2id_str(out, text.constData(), quint64(text.size()), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool usable(const QString& stored)
{
    // STRBYTES includes the terminating zero, so a valid text is always shorter.
    if (stored.size() >= int(crypto_pwhash_argon2id_STRBYTES))
        return false;
    // Characters outside Latin-1 do not survive the conversion, so a text that comes back
    // different is refused.
    const QByteArray s = stored.toLatin1();
    if (QString::fromLatin1(s) != stored)
        return false;
    // "", "argon2id", "v=19", costs, salt, hash
    const QList<QByteArray> parts = s.split('$');
    if (parts.size() != 6 || !parts[0].isEmpty() || parts[1] != "argon2id" || parts[2] != "v=19")
        return false;
    qint64 m = 0, t = 0, p = 0;
    if (!costs(parts[3], m, t, p))
        return false;
    // The library's minimum is in bytes and m is in KiB, hence the division; m=65536 means 64 MiB.
    return m >= qint64(crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024) && m <= kMaxMemoryKiB && t >= 1 && t <= kMaxPasses &&
           p == 1 && base64Text(parts[4], 22) && base64Text(parts[5], 43);
}

bool verify(const QString& stored, const QString& secret)
{
    if (!usable(stored) || !ready())
        return false;
    const QByteArray s = stored.toLatin1();
    const QByteArray text = secret.toUtf8();
    return crypto_pwhash_argon2id_str_verify(s.constData(), text.constData(), quint64(text.size())) == 0;
}

} // namespace pwhash
