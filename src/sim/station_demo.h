#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/drive_demo.h"
#include "sim/memory_hid.h"
#include "sim/virtual_drives.h"

// A file of this name in a station logger's folder holds the names of the
// faults that logger shows, one per line (see StationDemo).
inline constexpr const char* kFaultFileName = "FAULTS";

// "--demo=station:N[:DIR]": N virtual drive loggers behind one VirtualDrives
// and N virtual HID loggers behind one MemoryHidPort, all plugged in at once,
// so that configuring many loggers can be tried without hardware.
//
// Each logger lives in its own folder of DIR: "drive-01" ... and "hid-01" ...,
// with its own unplug switch (kUnplugSwitchName) and its own FAULTS file. The
// drive loggers are VD000001 ..., the HID loggers VH000001 ..., by the same
// numbers; every third of each family starts one firmware version behind the
// tool's, so Configure upgrades it first.
//
// A FAULTS file is read at the start and again whenever its logger is looked
// at (a discovery, a presence test, an HID search or open) and the file has
// changed since (its inode, size or times). Drive loggers know
// "pulled-mid-transfer", "silent", "read-only", "full" and
// "differing-read-back"; HID loggers "silent" and "hold-writes". A name a
// logger does not know is told once, as a notice.
class StationDemo {
 public:
  // Where notices found while running go; by default a line on standard error.
  using Tell = std::function<void(const std::string&)>;

  // Empty `error` on success; otherwise why the demo could not start.
  StationDemo(const DemoRequest& request, std::string& error, Tell tell = {});
  ~StationDemo();
  StationDemo(const StationDemo&) = delete;
  StationDemo& operator=(const StationDemo&) = delete;

  DrivePort& drives() { return drives_; }
  MemoryHidPort& hid() { return port_; }
  const std::string& folder() const { return folder_; }
  int loggers() const { return loggers_; }  // of each family
  // A family's logger `number` (from 1): on the thread that looks at the
  // drives; the HID loggers' through hid().edit(number - 1, ...).
  VirtualDriveLogger& driveLogger(int number);

  // Where the loggers are, how to unplug one, how to set faults: a few lines
  // whatever the number of loggers.
  std::vector<std::string> notices() const;

  // "drive-01", "hid-12": the folder of a family's logger `number` (from 1).
  static std::string LoggerFolder(DemoKind family, int number);
  // "VD000001", "VH000012": its device ID.
  static std::string DeviceId(DemoKind family, int number);

  class FaultFile;  // a logger's FAULTS file, read when it changed
  struct Logger;     // one logger's folder, model and fault file

 private:
  void lookAtDrive(std::size_t index, VirtualDriveLogger& logger);

  std::string folder_;
  bool scratch_ = false;
  int loggers_ = 0;
  Tell tell_;
  std::vector<std::unique_ptr<Logger>> driveLoggers_;
  std::vector<std::unique_ptr<Logger>> hidLoggers_;
  VirtualDrives drives_;
  MemoryHidPort port_;  // declared last: gone before the loggers it points to
};
