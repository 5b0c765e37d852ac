/*
 * Fills the shared registry with the built-in device kinds, each with a factory that turns option
 * text into a device and a help line describing the options. Factories run later, when a device is
 * made, so option errors appear then and not at registration.
 */
#include "fieldsim/device_registry.h"
#include "fieldsim/rack.h"
#include "fieldsim/watchdog.h"

#include <stdexcept>

namespace fieldsim {

// One line per device kind; a new kind adds its factory here.
void registerBuiltinDevices()
{
    DeviceRegistry& r = DeviceRegistry::instance();
    r.add(QStringLiteral("rack"),
          [](const QString& options) { return std::make_unique<RackDevice>(RackDevice::parse(options)); },
          QStringLiteral("slot=N/count/length[/base/amp] (repeatable), period=ms, ask=n, chunks=n, chunkdelay=ms, "
                         "fault=cr|len|nan|nobrace, faultevery=n, base=v, amp=v, plant (slots 1-3 play the demo substation)"));
    r.add(QStringLiteral("wdt"),
          [](const QString& options) {
              int delay = 0;
              for (const auto& [key, value] : parseOptions(options)) {
                  bool ok = false;
                  // The comma operator converts first and tests ok afterwards. Text that is no
                  // number, a negative number or a bare "delay" all fall through to the exception;
                  // when repeated, the last value wins.
                  if (key == QLatin1String("delay") && (delay = value.toInt(&ok), ok && delay >= 0))
                      continue;
                  throw std::invalid_argument(("wdt: bad option \"" + key + "\"").toStdString());
              }
              return std::make_unique<WatchdogDevice>(delay);
          },
          QStringLiteral("delay=ms (answer delay)"));
    registerMeterDevices();
}

} // namespace fieldsim
