#include "app/poll_pass.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/read_back.h"
#include "core/control_ids.h"
#include "core/text.h"
#include "delivery/configure_flow.h"
#include "delivery/transfer.h"
#include "drive/logger_files.h"
#include "drive/volume_io.h"
#include "formats/image_decoder.h"
#include "formats/image_layout.h"
#include "formats/logger_image.h"
#include "hid/hid_transactions.h"
#include "settings/clock.h"
#include "upgrade/firmware_upgrade.h"

namespace {

constexpr int32_t LinkArrived = 1;
constexpr int32_t LinkRemoved = 2;

void SetCaption(FormPort& form, int id, const char* text) {
  form.setText(id, text);
  form.refresh(id);
}

// A logger back from the upgrade that a Configure click started is read as
// under Setup Lock: only its ID and version reach the form, so the settings
// the user was configuring are the ones that follow, not the logger's old ones.
bool SetupUnlocked(ToolState& state, uint8_t doneState) {
  if (state.poll.upgradeState.load(std::memory_order_acquire) == doneState) return false;
  return !state.form().checked(ctl::SetupLock);
}

// After a logger has been decoded: an upgrade that just finished asks for the
// configuration to follow at once; otherwise the logger may be configured.
void AfterDecode(ToolState& state, uint8_t doneState) {
  if (state.poll.upgradeState.load(std::memory_order_acquire) == doneState) {
    state.poll.upgradeState.store(upgrade::Idle, std::memory_order_release);
    if (!FirmwareIsCurrent(state.device)) {
      // Back at its old version, the upgrade did not take. Configuring now
      // would start the same upgrade again, and again: it fails here instead.
      FormPort& form = state.form();
      SetCaption(form, ctl::Configure, kUpgradeFailedCaption);
      form.setEnabled(ctl::Configure, false);
      state.messages().show(Tr(kUpgradeFailedMessage));
      return;
    }
    state.poll.changeFlags |= flag::ConfigureRequested;
    return;
  }
  FormPort& form = state.form();
  form.setEnabled(ctl::Configure, true);
  SetCaption(form, ctl::Configure, N_("Configure"));
  JudgeReadBack(state);
}

}  // namespace

void ReadHidLogger(ToolState& state) {
  bool unlocked = SetupUnlocked(state, upgrade::HidDone);
  if (!ReadImageOverHid(state)) return;
  ExtractHeader(state.image, state.device);
  if (state.device.productIdLow != img::LoggerProductIdLow) return;
  if (!DecodeHidImage(state, unlocked)) return;
  AfterDecode(state, upgrade::HidDone);
}

namespace {

void HidBranch(ToolState& state) {
  int32_t event = state.hid.linkEvent.load(std::memory_order_acquire);
  if (event == LinkArrived) {
    // The receive thread leaves its path alone while an event waits.
    state.poll.currentHidPath = state.hid.devicePath;
    state.hid.storeLinkEvent(0);
    ++state.poll.loggerChanges;
    ReadHidLogger(state);
  } else if (event == LinkRemoved) {
    state.hid.storeLinkEvent(0);
    ResetForm(state);
  } else if (state.poll.readBack == ReadBack::Due && state.hid.writeChannel.open()) {
    // A configured HID logger stays connected: it is read again where it
    // is, which brings the button back to "Configure", and checked.
    ReadHidLogger(state);
    if (state.poll.readBack != ReadBack::Due) return;
    // A logger pulled out just now fails the read before the receive thread
    // has seen it go; it is checked when it is back. Only a logger that
    // stays and fails again is said to be unreadable.
    if (++state.poll.readBackTries < 2) return;
    state.poll.readBack = ReadBack::Unreadable;
    FormPort& form = state.form();
    form.setEnabled(ctl::Configure, true);
    SetCaption(form, ctl::Configure, N_("Configure"));
    state.messages().show(Tr(kReadBackUnreadable));
  }
}

// Reads "DAT.SRC" of the current logger volume, judges it and decodes it.
void ReadDriveImage(ToolState& state) {
  const std::string& root = state.drives.loggerDriveRoots[0];
  if (root.empty()) return;  // never the filesystem root's "DAT.SRC"
  const std::optional<std::size_t> count =
      ReadVolumeFile(root, kImageFile, state.image.bytes.data(), state.image.bytes.size());
  if (!count) return;
  state.image.length = static_cast<uint32_t>(*count);

  ImageCheck check = CheckDriveImage(state.image);
  if (check != ImageCheck::Accepted) {
    state.messages().show(Tr(ImageCheckMessage(check)), check == ImageCheck::ChecksumError
                                                        ? MessageIcon::None
                                                        : MessageIcon::Warning);
    return;
  }
  bool unlocked = SetupUnlocked(state, upgrade::DriveDone);
  ExtractHeader(state.image, state.device);
  if (state.device.productIdLow != img::LoggerProductIdLow) return;
  if (state.device.fwVersionHigh >= 0x30) {
    state.messages().show(Tr("Device is unsupported!"));
    return;
  }
  if (!DecodeDriveImage(state, unlocked)) return;
  AfterDecode(state, upgrade::DriveDone);
}

std::string MountAdvice(const std::string& device) {
  return Fill(Tr("Mount {} with your file manager, or run: udisksctl mount -b {}"), {device, device});
}

}  // namespace

std::optional<std::string> MountFailure(const std::string& device, MountResult result,
                                        const std::string& error) {
  if (result == MountResult::Mounted || result == MountResult::Pending) return std::nullopt;
  if (result == MountResult::Unavailable)
    return Fill(Tr("The logger's disk {} could not be mounted: this system has no "
                   "UDisks2 service.\nMount {} with your file manager, or as root "
                   "run: mount {} /mnt"),
                {device, device, device});
  const std::string cause = error.empty() ? "" : " (" + error + ")";
  return Fill(Tr("The logger's disk {} could not be mounted{}.\n{}"),
              {device, cause, MountAdvice(device)});
}

namespace {

// What a mount came to; a mount that worked shows up as a found drive on a
// later pass, and one still on its way is answered later.
void ReportMount(ToolState& state, const std::string& device, MountResult result,
                 const std::string& error) {
  if (const std::optional<std::string> message = MountFailure(device, result, error))
    state.messages().show(*message);
}

// Without an automounter a plugged-in logger has no mounted volume, and the
// person would see "Plug Device" with the logger in the socket. They are told
// once per appearance of the volume; a mount that works shows up as a found
// drive on a later pass.
void OfferMount(ToolState& state, DrivePort& drives) {
  PollState& poll = state.poll;
  std::vector<std::string> unmounted = drives.unmountedLoggerVolumes();
  if (unmounted.empty()) {
    poll.unmountedReported.clear();
    return;
  }
  const std::string& device = unmounted.front();
  if (poll.unmountedReported == device) return;
  poll.unmountedReported = device;

  VolumeMounter* mounter = state.ports.mounter;
  if (!mounter) {
    state.messages().show(Fill(Tr("The logger's disk {} is plugged in but not mounted, so its "
                                  "settings cannot be read.\n{}"),
                               {device, MountAdvice(device)}));
    return;
  }
  state.messages().show(
      Fill(Tr("The logger's disk {} is plugged in but not mounted. The tool is mounting it now."),
           {device}),
      MessageIcon::None);
  std::string mountPoint;
  std::string error;
  MountResult result = mounter->mount(device, mountPoint, error);
  ReportMount(state, device, result, error);
}

// The mounter's answer, whenever it comes: a mount that waits for a password,
// or for a service that never answers, holds up no pass.
void CollectMountAnswer(ToolState& state) {
  VolumeMounter* mounter = state.ports.mounter;
  if (!mounter) return;
  if (std::optional<MountAnswer> answer = mounter->finishedMount())
    ReportMount(state, answer->blockDevice, answer->result, answer->error);
}

void DriveBranch(ToolState& state) {
  PollState& poll = state.poll;
  DrivePort* drives = state.ports.drives;
  CollectMountAnswer(state);
  if (poll.driveState == Scan) {
    int found = drives ? drives->findLoggerDrives(state.drives) : 0;
    poll.driveCount = static_cast<uint8_t>(found < 0 ? 0 : found);
    if (poll.driveCount > 0) poll.unmountedReported.clear();
    if (poll.currentDrivePath.empty()) {
      if (poll.driveCount > 0) {
        poll.currentDriveRoot = state.drives.loggerDriveRoots[0];
        poll.currentDrivePath = state.drives.loggerDiskPaths[0];
        poll.driveState = Found;
      } else if (drives) {
        OfferMount(state, *drives);
      }
    } else if (!drives || !drives->diskPresent(poll.currentDrivePath)) {
      poll.currentDrivePath.clear();
      poll.currentDriveRoot.clear();
      poll.driveCount = 0;
      poll.driveState = Lost;
    }
  }
  if (poll.driveState == Found) {
    ++poll.loggerChanges;
    ReadDriveImage(state);
  }
  if (poll.driveState == Lost) ResetForm(state);
  poll.driveState = Scan;
}

}  // namespace

void InitialiseForm(ToolState& state) {
  FormPort& form = state.form();

  state.drives.loggerDiskPaths[0].clear();
  state.drives.loggerDriveRoots[0].clear();
  state.poll.currentDrivePath.clear();
  state.poll.currentDriveRoot.clear();
  state.poll.driveCount = 0;
  state.poll.driveState = Scan;

  state.hid.storeRxState(RxIdle);
  state.hid.deviceCount.store(0, std::memory_order_release);
  state.hid.storeLinkEvent(0);

  int zone = InitialTimeZoneIndex(-state.pcClock().standardOffsetMinutes());
  form.setSelection(ctl::TimeZone, zone >= 0 && zone < kTimeZoneEntries ? zone : -1);
  form.setSelection(ctl::DateFormat, 1);
  form.setSelection(ctl::Channel, 0);
  form.setSelection(ctl::TempUnit, 0);
  form.setSelection(ctl::PdfLanguage, 0);

  form.setChecked(ctl::PowerSave, false);
  form.setEnabled(ctl::StartPicker, false);
  form.setChecked(ctl::StartOnTime, false);
  form.setEnabled(ctl::StartOnTime, false);
  form.setChecked(ctl::SetupLock, false);
  form.setChecked(ctl::EnableAlarm, false);
  form.setChecked(ctl::OutputCsv, false);

  static constexpr struct {
    int id;
    const char* text;
  } kInitialTexts[] = {
      {ctl::StartDelay, "30"},      {ctl::Interval, "1"},
      {ctl::LowTempAlarm, "2.0"},   {ctl::HighTempAlarm, "8.0"},
      {ctl::LowHumidityAlarm, "20.0"}, {ctl::HighHumidityAlarm, "80.0"},
      {ctl::Trademark, "KELM"},     {ctl::DeviceName, ""},
      {ctl::UserInfo, ""},          {ctl::Website, ""},
      {ctl::DeviceId, ""},          {ctl::PdfPassword, ""},
      {ctl::RecordLedFlash, "0"},   {ctl::AlarmLedFlash, "0"},
  };
  for (const auto& t : kInitialTexts) form.setText(t.id, t.text);
  state.settings.tempAlarmLowC = 2.0;
  state.settings.tempAlarmLowF = 35.6;
  state.settings.tempAlarmHighC = 8.0;
  state.settings.tempAlarmHighF = 46.4;
  state.device.sensorTempMin = -2000;
  state.device.sensorTempMax = 2000;

  state.block.length = 0;
  state.poll.transferState = TransferIdle;
  state.poll.transferAttempts = 0;
  state.clock.loggerClock = LoggerClock{};
  state.poll.changeFlags = 0;
  state.poll.upgradeState.store(upgrade::Idle, std::memory_order_release);
}

int RunPollPass(ToolState& state) {
  PollState& poll = state.poll;
  if (!poll.firstPassDone) {
    poll.firstPassDone = true;
    // A logger plugged in before the start is found by the passes after.
    NoteDeviceChange(state, std::chrono::steady_clock::now());
    ResetForm(state);
    state.form().setDateTimeFormat(ctl::StartPicker, "yyyy/MM/dd HH:mm");
    return kPollPeriodMs;
  }

  uint8_t upgradeState = poll.upgradeState.load(std::memory_order_acquire);
  if (upgradeState == upgrade::DriveWriting) {
    FirmwareUpgradeStep(state);
    return kDriveUpgradePeriodMs;
  }
  if (upgradeState == upgrade::HidSending) {
    if (state.hid.writeChannel.open()) return kHidUpgradePeriodMs;
    // The logger went away while its firmware was being sent.
    state.upgradeJob.length.store(0, std::memory_order_release);
    state.upgradeJob.sent.store(0, std::memory_order_release);
    poll.upgradeState.store(upgrade::Idle, std::memory_order_release);
    state.messages().show(Tr("Upgrade failed,Make sure the device is connected well"));
  }

  if (state.hid.deviceCount.load(std::memory_order_acquire) != 0 ||
      state.hid.linkEvent.load(std::memory_order_acquire) != 0)
    HidBranch(state);
  else
    DriveBranch(state);

  ConfigureFlow(state);
  ConfigurationTransfer(state);
  return kPollPeriodMs;
}

bool FormAtRest(const ToolState& state) { return state.poll.changeFlags == 0; }

void NoteDeviceChange(ToolState& state, std::chrono::steady_clock::time_point now) {
  state.poll.lookUntil = std::max(state.poll.lookUntil, now + kLookAfterChange);
}

bool PassesDue(const ToolState& state, std::chrono::steady_clock::time_point now) {
  const PollState& poll = state.poll;
  const HidLink& hid = state.hid;
  const DrivePort* drives = state.ports.drives;
  const HidPort* hidPort = state.ports.hid;
  const bool blind = (drives != nullptr && drives->changeFd() < 0) ||
                     (hidPort != nullptr && hidPort->changeFd() < 0);
  const bool loggerThere = poll.driveCount != 0 || !poll.currentDrivePath.empty() ||
                           !poll.unmountedReported.empty() ||
                           hid.deviceCount.load(std::memory_order_acquire) != 0 ||
                           hid.linkEvent.load(std::memory_order_acquire) != 0 ||
                           hid.writeChannel.open();
  const bool work = poll.changeFlags != 0 || poll.transferState != TransferIdle ||
                    state.block.length != 0 ||
                    poll.upgradeState.load(std::memory_order_acquire) != upgrade::Idle ||
                    poll.readBack == ReadBack::Due;
  return !poll.firstPassDone || blind || loggerThere || work || now < poll.lookUntil;
}

void ResetForm(ToolState& state) {
  FormPort& form = state.form();
  ++state.poll.loggerChanges;
  if (state.poll.transferState != TransferIdle)
    state.messages().show(Tr("Configuration failed ,Make sure the device is connected well"));
  state.poll.currentDrivePath.clear();
  state.poll.currentDriveRoot.clear();
  state.poll.currentHidPath.clear();
  state.poll.transferState = TransferIdle;
  state.poll.transferAttempts = 0;
  state.block.length = 0;
  SetCaption(form, ctl::FwVersion, N_("FW Version:"));
  SetCaption(form, ctl::RecordingTime, N_("Longest Recording Time:"));
  if (state.poll.upgradeState.load(std::memory_order_acquire) != upgrade::Idle) return;
  SetCaption(form, ctl::Configure, N_("Plug Device"));
  form.setEnabled(ctl::Configure, false);
}
