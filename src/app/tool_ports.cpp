#include "app/tool_ports.h"

#include <cstdlib>

#include "core/text.h"

ToolPorts::ToolPorts(ToolState& state, const std::optional<DemoRequest>& demo,
                     std::string& error) {
  error.clear();
  state.ports.clock = &clock_;
  state.ports.drives = &drives_;
  state.ports.mounter = &mounter_;
  state.ports.hid = &hidraw_;
  if (!demo) {
    // Loggers are looked for when a device or a mount changed. Where that
    // cannot be watched (no netlink in some containers; or asked for, to
    // find out whether the watching is at fault) the tool looks every pass.
    const bool asked = std::getenv("THLOGGER_POLL_DEVICES") != nullptr;
    const bool hidWatched = !asked && hidraw_.watchChanges();
    const bool drivesWatched = !asked && drives_.watchChanges();
    if (!hidWatched || !drivesWatched)
      notices_.push_back(
          Tr("device events cannot be watched here; looking for loggers every 50 ms instead"));
    return;
  }
  // The virtual loggers are the only ones the tool sees.
  state.virtualLoggersOnly = true;
  state.ports.mounter = nullptr;
  if (demo->kind == DemoKind::Station) {
    stationDemo_ = std::make_unique<StationDemo>(*demo, error);
    state.ports.drives = &stationDemo_->drives();
    state.ports.hid = &stationDemo_->hid();
  } else if (demo->kind == DemoKind::Hid) {
    hidDemo_ = std::make_unique<HidDemo>(*demo, error);
    state.ports.hid = &hidDemo_->port();
    state.ports.drives = nullptr;
  } else {
    driveDemo_ = std::make_unique<DriveDemo>(*demo, error);
    state.ports.drives = &driveDemo_->drives();
    state.ports.hid = nullptr;
  }
}

std::vector<std::string> ToolPorts::notices() const {
  if (stationDemo_) return stationDemo_->notices();
  if (!hidDemo_ && !driveDemo_) return notices_;
  const std::string& folder = hidDemo_ ? hidDemo_->folder() : driveDemo_->folder();
  const std::string unplug = "'" + folder + "/" + kUnplugSwitchName + "'";
  return {Fill(hidDemo_ ? Tr("virtual HID logger in {}") : Tr("virtual drive logger in {}"),
               {folder}),
          Fill(Tr("to unplug it: touch {}; to plug it in again: rm {}"), {unplug, unplug})};
}
