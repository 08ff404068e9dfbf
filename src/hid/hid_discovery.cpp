/*
 * Lists the port's logger interfaces into hid.devicePaths after emptying every slot, so no earlier
 * path survives.
 */
#include "hid/hid_discovery.h"

int32_t EnumerateHidDevices(HidLink& hid, HidPort& port) {
  for (std::string& path : hid.devicePaths) path.clear();
  int32_t count = 0;
  for (const HidInterface& found : port.enumerate()) {
    if (count >= kPathTableSize) break;
    if (!IsLoggerInterface(found)) continue;
    hid.devicePaths[static_cast<std::size_t>(count++)] = found.path;
  }
  return count;
}
