#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ports.h"
#include "sim/virtual_drive_logger.h"

// Presents virtual loggers to the tool as logger volumes, disk "/dev/vloggerN"
// with the logger's directory as mount point. Each discovery also advances
// every logger by one poll, so the model moves in step with the tool's
// passes, one step per pass, the way a real logger reacts between passes.
// One thread at a time: the loggers it polls are plain models without a lock.
class VirtualDrives : public DrivePort {
 public:
  void add(VirtualDriveLogger& logger) { loggers_.push_back(&logger); }
  // Called with a logger's index just before each look at it (its poll in a
  // discovery, or the presence test of its disk), on the thread that looks:
  // a demo takes the faults a person set meanwhile there.
  void setLookHook(std::function<void(std::size_t, VirtualDriveLogger&)> hook) {
    look_ = std::move(hook);
  }

  int findLoggerDrives(DriveTables& tables) override;
  bool diskPresent(const std::string& diskPath) override;

  static std::string DiskPath(std::size_t index);

 private:
  std::vector<VirtualDriveLogger*> loggers_;
  std::function<void(std::size_t, VirtualDriveLogger&)> look_;
};
