#include "core/udev_monitor.h"

#include <libudev.h>
#include <unistd.h>

namespace {

// A udev daemon announces the devices it has set up on its own netlink
// group; without one only the kernel's announcements come.
const char* EventSource() {
  return ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
}

}  // namespace

UdevMonitor::UdevMonitor(std::initializer_list<const char*> subsystems) {
  udev_ = udev_new();
  if (udev_ == nullptr) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, EventSource());
  if (monitor_ == nullptr) return;
  for (const char* subsystem : subsystems)
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr) < 0) return;
  if (udev_monitor_enable_receiving(monitor_) < 0) return;
  fd_ = udev_monitor_get_fd(monitor_);  // non-blocking and close-on-exec
}

UdevMonitor::~UdevMonitor() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

void UdevMonitor::drain() {
  if (fd_ < 0) return;
  // Bounded: a flood of events is taken at the next wake, not here for ever.
  for (int n = 0; n < 256; ++n) {
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) return;
    udev_device_unref(device);
  }
}
