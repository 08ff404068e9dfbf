#include "app/loggers_in_view.h"

#include "core/control_ids.h"

std::optional<LoggersInView> OtherLoggersInView(const ToolState& state) {
  const PollState& poll = state.poll;
  const int hidCount = state.hid.deviceCount.load(std::memory_order_acquire);
  const int present = poll.driveCount + hidCount;
  if (present < 2) return std::nullopt;
  // The HID branch takes the form over while an HID logger is there.
  LoggersInView view;
  if (hidCount > 0 && !poll.currentHidPath.empty()) {
    view.hid = true;
    view.path = poll.currentHidPath;
  } else if (!poll.currentDrivePath.empty()) {
    view.path = poll.currentDrivePath;
  } else {
    return std::nullopt;
  }
  // Before a logger is decoded, and after one that could not be, the form
  // still holds the last logger's ID: no logger is in view then.
  const FormPort& form = state.form();
  const std::string caption = form.text(ctl::Configure);
  view.deviceId = form.text(ctl::DeviceId);
  if (view.deviceId.empty() || caption == "Plug Device" || caption == "Plug Logger")
    return std::nullopt;
  view.others = present - 1;
  return view;
}
