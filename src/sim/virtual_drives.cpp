/*
 * Each logger's disk path comes from its place in add order; a discovery polls every logger and
 * lists the plugged ones, while a presence test only runs the look hook, so loggers advance only
 * on discoveries.
 */
#include "sim/virtual_drives.h"

std::string VirtualDrives::DiskPath(std::size_t index) {
  return "/dev/vlogger" + std::to_string(index);
}

int VirtualDrives::findLoggerDrives(DriveTables& tables) {
  int count = 0;
  for (std::size_t i = 0; i < loggers_.size(); ++i) {
    VirtualDriveLogger& logger = *loggers_[i];
    if (look_) look_(i, logger);
    logger.poll();
    // Polled even when not listed; one slot stays free for the cleared entry that ends the tables.
    if (!logger.plugged() || count >= kPathTableSize - 1) continue;
    tables.loggerDiskPaths[static_cast<std::size_t>(count)] = DiskPath(i);
    tables.loggerDriveRoots[static_cast<std::size_t>(count)] = logger.volume();
    ++count;
  }
  tables.loggerDiskPaths[static_cast<std::size_t>(count)].clear();
  tables.loggerDriveRoots[static_cast<std::size_t>(count)].clear();
  return count;
}

bool VirtualDrives::diskPresent(const std::string& diskPath) {
  for (std::size_t i = 0; i < loggers_.size(); ++i) {
    if (DiskPath(i) != diskPath) continue;
    if (look_) look_(i, *loggers_[i]);
    return loggers_[i]->plugged();
  }
  return false;
}
