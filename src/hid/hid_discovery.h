#pragma once

#include "core/state.h"

// The USB identity of a logger's HID interface; all three must match.
inline constexpr uint16_t kLoggerVendorId = 0x2017;
inline constexpr uint16_t kLoggerProductId = 0x0003;
inline constexpr uint16_t kLoggerRelease = 0x0400;

// Whether an interface is a logger's: its identity matches and it has a path.
inline bool IsLoggerInterface(const HidInterface& i) {
  return i.vendorId == kLoggerVendorId && i.productId == kLoggerProductId &&
         i.release == kLoggerRelease && !i.path.empty();
}

// Fills hid.devicePaths with the paths of the loggers' HID interfaces, in the
// port's order (27 at most, the rest emptied) and returns how many matched.
// Called from the receive thread only.
int32_t EnumerateHidDevices(HidLink& hid, HidPort& port);
