#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/memory_hid.h"
#include "sim/virtual_drive_logger.h"
#include "sim/virtual_drives.h"
#include "sim/virtual_hid_logger.h"

// The command line's demo option: "--demo=drive" plugs in a virtual drive
// logger, "--demo=hid" a virtual HID logger; "--demo=old-drive" and
// "--demo=old-hid" the same loggers at an older version than the firmware the
// tool carries (V2.3 and V4.093), so Configure upgrades them first. ":DIR"
// after any of them keeps the logger's files in DIR. "--demo=station:N" plugs
// in N drive loggers and N HID loggers at once (sim/station_demo.h).
enum class DemoKind { Drive, Hid, Station };

struct DemoRequest {
  std::string folder;  // empty: a scratch folder that goes at exit
  DemoKind kind = DemoKind::Drive;
  bool oldFirmware = false;  // a fresh logger starts at an older version (a kept image wins)
  int loggers = 1;           // Station: loggers of each family, 1..kMostStationLoggers
};

inline constexpr int kMostStationLoggers = 32;

// One "--demo=..." argument into `demo`; false when `arg` is no demo option
// it can take. A demo option with a value it cannot take (a station of 40)
// also puts the reason into `refusal`, when given.
bool ParseDemoOption(std::string_view arg, DemoRequest& demo, std::string* refusal = nullptr);

inline constexpr const char* kDemoLogName = "received-config.log";
// While a file of this name is in the demo's folder its logger is unplugged;
// removing it plugs the logger in again.
inline constexpr const char* kUnplugSwitchName = "UNPLUGGED";

// The folder a demo's loggers live in: DIR made absolute and created, or a
// fresh scratch folder (`scratch` set), which the demo removes at exit.
// Empty `error` on success.
void PrepareDemoFolder(const DemoRequest& request, std::string& folder, bool& scratch,
                       std::string& error);

// A demo's drive logger in `folder`, plugged in: one version behind the
// tool's firmware when `oldFirmware`, under `deviceId` unless empty, a valid
// "DAT.SRC" found there taken as its image, and the unplug switch in the
// folder. `logPath` as for VirtualDriveLogger. Null, with `error`, when its
// files cannot be written.
std::unique_ptr<VirtualDriveLogger> StartDemoDriveLogger(const std::string& folder,
                                                         const std::string& logPath,
                                                         bool oldFirmware,
                                                         const std::string& deviceId,
                                                         std::string& error);
// At exit from a kept folder: the logger's image stays for the next run, a
// half-done handshake goes.
void FinishDemoDriveLogger(VirtualDriveLogger& logger);

// A demo's HID logger with its image in `folder`. A "DAT.SRC" there is the
// image it hands out, byte for byte, whatever it holds. Without one, start()
// writes its own image there, sealed. After every applied transfer or
// upgrade it writes its image (a "DAT.SRC" it did not write is copied aside
// first, see ImageFile), and finish() does at exit, unless a file it did not
// write is there. Does not move: the logger's callbacks point at it.
class DemoHidLogger {
 public:
  DemoHidLogger(const std::string& folder, const std::string& logPath, bool oldFirmware,
                const std::string& deviceId = {});
  DemoHidLogger(const DemoHidLogger&) = delete;
  DemoHidLogger& operator=(const DemoHidLogger&) = delete;

  // False when the folder has no image and the logger's cannot be written.
  bool start();
  // Under the port's lock (MemoryHidPort::edit), as the callbacks run.
  void finish();
  VirtualHidLogger& logger() { return logger_; }

 private:
  bool saveImage();

  ImageFile imageFile_;
  bool found_ = false;  // the folder had a "DAT.SRC"
  VirtualHidLogger logger_;
};

// A virtual drive logger plugged in for the whole run.
class DriveDemo {
 public:
  // Empty `error` on success; otherwise why the demo could not start.
  explicit DriveDemo(const DemoRequest& request, std::string& error);
  ~DriveDemo();
  DriveDemo(const DriveDemo&) = delete;
  DriveDemo& operator=(const DriveDemo&) = delete;

  DrivePort& drives() { return drives_; }
  VirtualDriveLogger& logger() { return *logger_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  bool scratch_ = false;
  std::unique_ptr<VirtualDriveLogger> logger_;
  VirtualDrives drives_;
};

// A virtual HID logger plugged in for the whole run, behind an in-memory HID
// port, its image in the folder (see DemoHidLogger).
class HidDemo {
 public:
  // Empty `error` on success; otherwise why the demo could not start.
  explicit HidDemo(const DemoRequest& request, std::string& error);
  ~HidDemo();
  HidDemo(const HidDemo&) = delete;
  HidDemo& operator=(const HidDemo&) = delete;

  MemoryHidPort& port() { return port_; }
  // Change it through port().edit() while the tool's threads run.
  VirtualHidLogger& logger() { return logger_->logger(); }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  bool scratch_ = false;
  std::unique_ptr<DemoHidLogger> logger_;
  MemoryHidPort port_;  // declared last: gone before the logger it points to
};
