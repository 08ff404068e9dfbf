#pragma once

#include <initializer_list>

struct udev;
struct udev_monitor;

// Device events of some subsystems, as a descriptor that turns readable when
// one came: the tool looks for loggers when something changed, not on a
// clock. Taken from udev once it has set a node up, or straight from the
// kernel where no udev daemon runs (the node may then not be ready yet).
// Without netlink (some containers) ok() is false and there is nothing to
// wait on.
class UdevMonitor {
 public:
  explicit UdevMonitor(std::initializer_list<const char*> subsystems);
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Takes every event that came, without looking at them: the caller looks
  // at the devices afresh.
  void drain();

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int fd_ = -1;
};
