/*
 * Keeps a process-wide list of device kinds and builds devices from texts such as "kind:options".
 * Kinds have to be added before they are made; lookups are linear and kinds are listed in the
 * order they were added.
 */
#include "fieldsim/device_registry.h"

#include <stdexcept>

namespace fieldsim {

DeviceRegistry& DeviceRegistry::instance()
{
    static DeviceRegistry r;
    return r;
}

void DeviceRegistry::add(const QString& kind, DeviceFactory factory, const QString& help)
{
    // A known kind is replaced in place, so registering twice leaves one entry and keeps its
    // position.
    for (Entry& e : entries_)
        if (e.kind == kind) {
            e.factory = std::move(factory);
            e.help = help;
            return;
        }
    entries_.push_back({kind, std::move(factory), help});
}

bool DeviceRegistry::has(const QString& kind) const
{
    for (const Entry& e : entries_)
        if (e.kind == kind)
            return true;
    return false;
}

QStringList DeviceRegistry::kinds() const
{
    QStringList out;
    for (const Entry& e : entries_)
        out << e.kind;
    return out;
}

QString DeviceRegistry::help(const QString& kind) const
{
    for (const Entry& e : entries_)
        if (e.kind == kind)
            return e.help;
    return {};
}

std::unique_ptr<SimDevice> DeviceRegistry::make(const QString& spec) const
{
    // Only the first colon splits, so options may contain colons. Without a colon the factory gets
    // an empty option text.
    const int colon = spec.indexOf(QLatin1Char(':'));
    const QString kind = colon < 0 ? spec : spec.left(colon);
    const QString options = colon < 0 ? QString() : spec.mid(colon + 1);
    for (const Entry& e : entries_)
        if (e.kind == kind)
            return e.factory(options);
    throw std::invalid_argument(("unknown device kind \"" + kind + "\" (known: " + kinds().join(QStringLiteral(", ")) + ")")
                                    .toStdString());
}

QList<QPair<QString, QString>> parseOptions(const QString& options)
{
    QList<QPair<QString, QString>> out;
    // Empty parts are dropped, repeated keys stay in order, and only the first "=" splits a part.
    for (const QString& part : options.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            out.append({part.trimmed(), QString()});
        else
            out.append({part.left(eq).trimmed(), part.mid(eq + 1).trimmed()});
    }
    return out;
}

} // namespace fieldsim
