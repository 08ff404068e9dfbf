#pragma once

#include <optional>
#include <string>

#include "core/state.h"

// The logger the form shows, and how many other loggers the last discoveries
// saw (drives on the last drive pass, HID loggers at the receive thread's
// last search), so that a person with several loggers plugged in knows which
// one is in front of them.
struct LoggersInView {
  std::string deviceId;  // as the form shows it: the logger's own text, unchecked
  std::string path;      // its disk ("/dev/sdb") or its HID node
  bool hid = false;
  int others = 0;  // loggers present besides it, at least 1
  bool operator==(const LoggersInView&) const = default;
};

// Nothing while the form shows no logger, or no other logger is present.
// User-interface thread.
std::optional<LoggersInView> OtherLoggersInView(const ToolState& state);
