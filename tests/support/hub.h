#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/station.h"
#include "core/state.h"
#include "formats/image_layout.h"
#include "sim/memory_hid.h"
#include "sim/virtual_drives.h"
#include "sim/virtual_hid_logger.h"
#include "support/test_tool.h"

// Virtual loggers of both families on one hub, plugged in, each with its own
// device ID (VD000001.., VH000001..), and a state whose ports see them all,
// as a station sees a real hub.
struct VirtualHub {
  TempDir dir;
  VirtualDrives drives;
  std::vector<std::unique_ptr<VirtualDriveLogger>> driveLoggers;
  std::vector<std::unique_ptr<VirtualHidLogger>> hidLoggers;
  MemoryHidPort port;  // after the loggers: gone before them
  std::unique_ptr<ToolState> shared = std::make_unique<ToolState>();

  VirtualHub(std::size_t driveCount, std::size_t hidCount) {
    for (std::size_t k = 0; k < driveCount; ++k) {
      auto& logger = *driveLoggers.emplace_back(
          std::make_unique<VirtualDriveLogger>(dir.file("drive" + std::to_string(k))));
      logger.setText(img::DeviceId, img::DeviceIdSize, Id("VD", k));
      if (logger.plugIn()) drives.add(logger);
    }
    for (std::size_t k = 0; k < hidCount; ++k) {
      auto& logger = *hidLoggers.emplace_back(std::make_unique<VirtualHidLogger>());
      logger.setText(img::DeviceId, img::DeviceIdSize, Id("VH", k));
      port.add(logger);
    }
    shared->ports.drives = &drives;
    shared->ports.hid = &port;
    shared->virtualLoggersOnly = true;
  }

  static std::string Id(const char* family, std::size_t k) {
    std::string number = std::to_string(k + 1);
    return family + std::string(6 - number.size(), '0') + number;
  }
};

// `apply PROFILE --all` over the hub, appending to `record` (empty: none),
// its lines to `lines` (null: kept to itself); the exit status.
inline int ApplyToHub(VirtualHub& hub, const std::string& profile, const std::string& record,
                      std::FILE* lines) {
  StopSignals stop;
  ConsoleMessages console(lines);
  ApplyRun run{.profileText = profile,
               .profileName = "hub",
               .record = record,
               .stop = stop,
               .console = console,
               .operatorName = "ops",
               .host = "bench"};
  stop.watch([] {});
  const int status = RunStation(run, *hub.shared, false, 30);
  stop.unwatch();
  return status;
}
