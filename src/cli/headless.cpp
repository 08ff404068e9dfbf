#include "cli/headless.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

#include "cli/command_line.h"
#include "app/form_events.h"
#include "app/poll_pass.h"
#include "provision/provision_record.h"
#include "core/control_ids.h"
#include "core/text.h"
#include "formats/config_block.h"
#include "settings/clock.h"
#include "settings/validation.h"

namespace {

// How long a configured or upgraded logger may stay away before it counts as
// lost: a drive logger re-enumerates within seconds.
constexpr std::chrono::seconds kComeBackLimit{120};
// The block went out, but the run was stopped before the logger was read again.
constexpr const char* kStoppedUnverified = N_("stopped before it was read again");
// The passes a read of a logger leaves work for (the alarms in the logger's
// unit, then the recording time). A form that kept raising work (none does)
// is taken as it is after these rather than never.
constexpr int kSettlePasses = 10;
// A logger in a progress line: its ID, escaped as every logger text is.
std::string Named(const std::string& deviceId) {
  return deviceId.empty() ? std::string(Tr("the logger")) : TerminalText(deviceId);
}

// Stopping now could leave the logger without working firmware: the image
// is on its way, or (drive route) the records that make the logger take it
// are not yet confirmed.
bool UpgradeInFlight(const ToolState& state) {
  const uint8_t upgrade = state.poll.upgradeState.load(std::memory_order_acquire);
  return upgrade == upgrade::DriveWriting || upgrade == upgrade::HidSending ||
         (upgrade == upgrade::DriveDone &&
          (state.poll.transferState != TransferIdle || state.block.length != 0));
}

uint16_t Firmware(const DeviceInfo& device) {
  return static_cast<uint16_t>(device.fwVersionHigh << 8 | device.fwVersionLow);
}

// The form's fields in the window's order, by the labels beside them.
struct Field {
  const char* label;
  int id;
};
constexpr Field kReadFields[] = {
    {N_("Device ID"), ctl::DeviceId},
    {N_("Device Name"), ctl::DeviceName},
    {N_("Trademark"), ctl::Trademark},
    {N_("User-Define Info"), ctl::UserInfo},
    {N_("Website"), ctl::Website},
    {N_("PDF Password"), ctl::PdfPassword},
    {N_("Start Delay (Min.)"), ctl::StartDelay},
    {N_("Recording Interval (Sec.)"), ctl::Interval},
    {N_("Channel Selection"), ctl::Channel},
    {N_("Temperature Unit"), ctl::TempUnit},
    {N_("Enable Alarm"), ctl::EnableAlarm},
    {N_("Low Temp. Alarm"), ctl::LowTempAlarm},
    {N_("High Temp. Alarm"), ctl::HighTempAlarm},
    {N_("Low Humidity Alarm (%RH)"), ctl::LowHumidityAlarm},
    {N_("High Humidity Alarm (%RH)"), ctl::HighHumidityAlarm},
    {N_("Time Zone"), ctl::TimeZone},
    {N_("Date Format"), ctl::DateFormat},
    {N_("PDF Language"), ctl::PdfLanguage},
    {N_("Power Save Mode"), ctl::PowerSave},
    {N_("Output CSV"), ctl::OutputCsv},
    {N_("Start On Time"), ctl::StartOnTime},
    {N_("Record LED Flash Time (Sec.)"), ctl::RecordLedFlash},
    {N_("Alarm LED Flash Time (Sec.)"), ctl::AlarmLedFlash},
};

}  // namespace

HeadlessRun::HeadlessRun(ToolState& state, ConsoleMessages& console, StopSignals* stop,
                         HeadlessHooks hooks)
    : state_(state), console_(console), stop_(stop), hooks_(std::move(hooks)) {}

// No logger and nothing to do: instead of a pass every period, wait for a
// device or mount change, the receive thread's news, or a signal. At most a
// second, so a --timeout still ends the wait in time.
void HeadlessRun::rest() {
  constexpr int kRestLimitMs = 1000;
  pollfd fds[3];
  nfds_t n = 0;
  int drivesAt = -1;
  int linkAt = -1;
  if (stop_ && stop_->pollFd() >= 0) fds[n++] = {stop_->pollFd(), POLLIN, 0};
  DrivePort* drives = state_.ports.drives;
  if (drives && drives->changeFd() >= 0) {
    drivesAt = static_cast<int>(n);
    fds[n++] = {drives->changeFd(), POLLIN, 0};
  }
  if (state_.hid.linkNews >= 0) {
    linkAt = static_cast<int>(n);
    fds[n++] = {state_.hid.linkNews, POLLIN, 0};
  }
  if (::poll(fds, n, kRestLimitMs) <= 0) return;
  if (drivesAt >= 0 && fds[drivesAt].revents != 0) {
    drives->takeChanges();
    NoteDeviceChange(state_, Clock::now());
  }
  if (linkAt >= 0 && fds[linkAt].revents != 0) {
    eventfd_t count = 0;
    static_cast<void>(::eventfd_read(state_.hid.linkNews, &count));
  }
}

// The pause before a pass, not after it: whoever called sees at once what
// the pass made true, and a pass runs only when the last one's period is up.
void HeadlessRun::pass() {
  const Clock::time_point now = Clock::now();
  if (!upgradeGrace_ && !(stop_ && stop_->requested()) && !PassesDue(state_, now)) {
    rest();
  } else if (now < nextPass_) {
    const int ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(nextPass_ - now).count());
    // A signal cuts the pause short, so a stop is seen at once; while an
    // upgrade is let finish, only a further one does.
    if (stop_ && upgradeGrace_)
      stop_->waitForMore(ms, 1);
    else if (stop_)
      stop_->waitFor(ms);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (stop_ && !upgradeGrace_ && stop_->requested()) return;  // the caller stops
  }
  if (hooks_.beforePass) hooks_.beforePass();
  const int period = RunPollPass(state_);
  RefreshClock(state_);
  nextPass_ = Clock::now() + std::chrono::milliseconds(period);
}

// A logger has been read into the form and may be configured.
bool HeadlessRun::loggerReady() const {
  const FormPort& form = state_.form();
  return form.enabled(ctl::Configure) && form.text(ctl::Configure) == "Configure" &&
         state_.poll.upgradeState.load(std::memory_order_acquire) == upgrade::Idle;
}

bool HeadlessRun::loggerGone() const {
  return state_.poll.driveCount == 0 &&
         state_.hid.deviceCount.load(std::memory_order_acquire) == 0 &&
         !state_.hid.writeChannel.open();
}

std::optional<HeadlessRun::Clock::time_point> HeadlessRun::deadline(
    std::optional<int> seconds) const {
  if (!seconds) return std::nullopt;
  return Clock::now() + std::chrono::seconds(*seconds);
}

HeadlessRun::Wait HeadlessRun::waitFor(const std::function<bool()>& ready,
                                       std::optional<Clock::time_point> until) {
  for (;;) {
    if (ready()) return Wait::Ready;
    if (stop_ && stop_->requested()) return Wait::Stopped;
    if (until && Clock::now() >= *until) return Wait::TimedOut;
    pass();
  }
}

void HeadlessRun::progress(const std::string& what) {
  if (what == lastProgress_) return;
  lastProgress_ = what;
  console_.line(what);
}

ProvisionedLogger HeadlessRun::configureOne() {
  ProvisionedLogger r;
  FormPort& form = state_.form();
  r.deviceId = form.text(ctl::DeviceId);
  r.firmwareBefore = Firmware(state_.device);
  if (const std::optional<std::string> refused = hooks_.loadProfile(state_)) {
    r.failure = *refused;
    r.profileRefused = true;
    return r;
  }
  pass();  // the change flags the profile raised, as after typing
  // Checked before the click as the click will check it, so that a profile
  // this logger cannot take is told apart from a logger that fails.
  const std::size_t beforeValidation = console_.shown();
  if (!ValidateSettings(state_)) {
    r.failure = console_.shown() != beforeValidation ? console_.last() : N_("the profile does not validate");
    r.profileRefused = true;
    return r;
  }

  state_.sentBlock.length = 0;
  const std::size_t messagesBefore = console_.shown();
  OnFormEvent(state_, ctl::Configure, FormEvent::Clicked);
  progress(Fill(Tr("configuring {}"), {Named(r.deviceId)}));
  const auto failed = [&] { return console_.shown() != messagesBefore; };
  const auto stopped = [&] { return stop_ && stop_->requested(); };
  const auto busy = [&] {
    const uint8_t upgrade = state_.poll.upgradeState.load(std::memory_order_acquire);
    return upgrade != upgrade::Idle || state_.poll.transferState != TransferIdle ||
           state_.block.length != 0 || (state_.poll.changeFlags & flag::ConfigureRequested);
  };
  // Until the block has gone out (an upgrade first, if one is due), or a
  // message says why not.
  Clock::time_point awaySince{};  // while the logger is away; the epoch while it is here
  for (;;) {
    pass();
    const uint8_t upgrade = state_.poll.upgradeState.load(std::memory_order_acquire);
    if (upgrade == upgrade::DriveWriting || upgrade == upgrade::HidSending) {
      const uint32_t length = state_.upgradeJob.length.load(std::memory_order_acquire);
      const uint32_t sent = state_.upgradeJob.sent.load(std::memory_order_acquire);
      if (length != 0) progress(Fill(Tr("upgrading firmware {}%"), {std::to_string(sent * 100 / length)}));
    } else if (upgrade != upgrade::Idle) {
      progress(Tr("waiting for the upgraded logger"));
    }
    // First: a stop gives up the logger's waits, which may raise a message.
    // A firmware upgrade is not cut short by the first one.
    if (stop_ && stop_->requested()) {
      if (!UpgradeInFlight(state_)) {
        if (upgradeGrace_) console_.line(Tr("thlogger-config: the firmware upgrade went through; stopping"));
        r.failure = "stopped";
        return r;
      }
      if (stop_->count() >= 2) {
        r.failure = N_("stopped during its firmware upgrade; it may be left without working "
                       "firmware: plug it in again and configure it to finish the upgrade");
        r.upgradeCut = true;
        return r;
      }
      if (!upgradeGrace_) {
        upgradeGrace_ = true;
        console_.line(
            Tr("thlogger-config: the firmware upgrade is still running, and stopping now may "
               "leave the logger without working firmware; it finishes first (send the signal "
               "again to stop at once)"));
      }
    }
    if (failed()) {
      r.failure = console_.last();
      // Let the tool come to rest, so the next logger starts from the same place.
      waitFor([&] { return !busy(); }, Clock::now() + kComeBackLimit);
      return r;
    }
    if (state_.sentBlock.length != 0 && !busy()) break;
    // A logger away for good after an upgrade never raises the request again.
    if (!loggerGone())
      awaySince = {};
    else if (awaySince == Clock::time_point{})
      awaySince = Clock::now();
    if (awaySince != Clock::time_point{} && Clock::now() - awaySince > kComeBackLimit) {
      r.failure = N_("the logger did not come back");
      return r;
    }
  }
  r.sent = state_.sentBlock;
  r.clock = state_.clock.loggerClock;
  r.zoneMinutes = state_.settings.tzHours * 60 + state_.settings.tzMinutes;

  // Read it again: a drive logger goes away and comes back with what it took;
  // an HID logger stays and the pass after the delivery reads it where it
  // is. Either read judges what the logger holds, as in the window.
  progress(Fill(Tr("verifying {}"), {Named(r.deviceId)}));
  const auto judged = [&] { return state_.poll.readBack != ReadBack::Due; };
  if (state_.poll.driveCount != 0 || !state_.poll.currentDrivePath.empty()) {
    if (waitFor([&] { return loggerGone(); }, Clock::now() + kComeBackLimit) != Wait::Ready ||
        waitFor([&] { return loggerReady() && judged(); }, Clock::now() + kComeBackLimit) !=
            Wait::Ready) {
      r.failure = stopped() ? kStoppedUnverified
                            : N_("the logger did not come back after its configuration");
      return r;
    }
  } else if (waitFor(judged, Clock::now() + kComeBackLimit) != Wait::Ready) {
    // A stop gives up the reading: said as such, not as the logger's fault.
    r.failure = stopped() ? kStoppedUnverified : N_("the logger could not be read again");
    return r;
  }
  r.firmwareAfter = Firmware(state_.device);
  switch (state_.poll.readBack) {
    case ReadBack::Holds:
      break;
    case ReadBack::Differs:
      r.failure = N_("the logger holds other settings than were sent");
      return r;
    case ReadBack::Unreadable:
      r.failure = stopped() ? kStoppedUnverified : N_("the logger could not be read again");
      return r;
    case ReadBack::None:
    case ReadBack::Due:
      r.failure = N_("another logger came back in its place");
      return r;
  }
  r.verified = true;
  return r;
}

int HeadlessRun::apply(bool each, std::optional<int> timeoutSeconds) {
  // Each logger's last result, by device ID: one plugged in again is one
  // logger, said to be configured "again", not counted twice.
  std::map<std::string, bool> verifiedById;
  const auto count = [&](bool verified) {
    int n = 0;
    for (const auto& [id, ok] : verifiedById) n += ok == verified ? 1 : 0;
    return n;
  };
  int configured = 0;
  int failedCount = 0;
  bool profileRefused = false;
  for (;;) {
    progress(Tr("waiting for a logger"));
    const auto givenUp = [&] { return hooks_.giveUp && hooks_.giveUp() && !loggerReady(); };
    const Wait wait =
        waitFor([&] { return loggerReady() || givenUp(); }, deadline(timeoutSeconds));
    if (wait == Wait::Ready && givenUp()) {
      ProvisionedLogger unread;
      unread.failure = console_.shown() != 0 ? console_.last() : N_("the logger could not be read");
      if (hooks_.recordLogger && !hooks_.recordLogger(unread)) return exit_status::LoggerFailed;
      console_.line(Fill(Tr("failed: {}"), {Tr(unread.failure.c_str())}));
      return exit_status::LoggerFailed;
    }
    if (wait == Wait::TimedOut && configured + failedCount == 0) {
      console_.line(Fill(Tr("no logger came within {} s"), {std::to_string(*timeoutSeconds)}));
      return exit_status::NoLogger;
    }
    if (wait == Wait::Stopped && configured + failedCount == 0)
      return exit_status::StoppedBy(stop_->signal());
    if (wait != Wait::Ready) break;  // stopped, or no further logger in time
    const ProvisionedLogger logger = configureOne();
    if (logger.upgradeCut) {
      console_.line(Fill(Tr("failed {}: {}"), {Named(logger.deviceId), Tr(logger.failure.c_str())}));
      return exit_status::UpgradeCut;
    }
    if (logger.failure == "stopped") {
      if (configured + failedCount == 0) return exit_status::StoppedBy(stop_->signal());
      break;
    }
    if (hooks_.recordLogger && !hooks_.recordLogger(logger)) return exit_status::LoggerFailed;
    const bool again = verifiedById.count(logger.deviceId) != 0;
    verifiedById[logger.deviceId] = logger.verified;
    configured = count(true);
    failedCount = count(false);
    if (logger.verified) {
      console_.line(Fill(again ? Tr("configured and verified {} again") : Tr("configured and verified {}"),
                         {TerminalText(logger.deviceId)}));
    } else {
      profileRefused = profileRefused || logger.profileRefused;
      console_.line(Fill(again ? Tr("failed {} again: {}") : Tr("failed {}: {}"),
                         {TerminalText(logger.deviceId), Tr(logger.failure.c_str())}));
    }
    if (!each) break;
    // The next one, once this one has been pulled out.
    lastProgress_.clear();
    progress(Tr("unplug the logger and plug in the next one"));
    // Gone when no logger is left, or once the passes let go of this one or
    // took up another: with the next one plugged in before this one was
    // pulled out, no logger is ever left.
    const uint32_t changes = state_.poll.loggerChanges;
    const auto letGo = [&] { return loggerGone() || state_.poll.loggerChanges != changes; };
    if (waitFor(letGo, std::nullopt) != Wait::Ready) break;
  }
  if (each)
    console_.line(Fill(Tr("{} configured and verified, {} failed"),
                       {std::to_string(configured), std::to_string(failedCount)}));
  if (profileRefused) return exit_status::ProfileInvalid;
  return failedCount != 0 ? exit_status::LoggerFailed : exit_status::Ok;
}

int HeadlessRun::read(bool json, std::optional<int> timeoutSeconds) {
  progress(Tr("waiting for a logger"));
  // Printed once the passes that follow the read have been served, as the
  // window shows it.
  int settling = 0;
  const Wait wait = waitFor(
      [&] { return loggerReady() && (FormAtRest(state_) || ++settling > kSettlePasses); },
      deadline(timeoutSeconds));
  if (wait == Wait::TimedOut) {
    console_.line(Fill(Tr("no logger came within {} s"), {std::to_string(*timeoutSeconds)}));
    return exit_status::NoLogger;
  }
  if (wait == Wait::Stopped) return exit_status::StoppedBy(stop_->signal());
  const FormPort& form = state_.form();
  if (json && hooks_.describeJson) {
    return writeResult(hooks_.describeJson(state_));
  }
  // Every value is the logger's text: escaped, so it cannot act on the terminal.
  // Labels, list entries and the form's own lines read in the user's language,
  // as the window shows them; what the logger keeps is printed as it is.
  std::string out = TerminalText(DisplayText(form.text(ctl::FwVersion))) + "\n";
  for (const Field& f : kReadFields) {
    std::string value = form.text(f.id);
    const bool list = f.id == ctl::Channel || f.id == ctl::TempUnit ||
                      f.id == ctl::DateFormat || f.id == ctl::PdfLanguage;
    if (list) value = DisplayText(value);
    if (f.id == ctl::EnableAlarm || f.id == ctl::PowerSave || f.id == ctl::OutputCsv)
      value = form.checked(f.id) ? Tr("yes") : Tr("no");
    if (f.id == ctl::StartOnTime)
      value = form.checked(f.id) ? form.text(ctl::StartPicker) : Tr("no");
    out += Fill(Tr("{}: {}"), {Tr(f.label), TerminalText(value)}) + "\n";
  }
  out += TerminalText(DisplayText(form.text(ctl::RecordingTime))) + "\n";
  return writeResult(out);
}

// The result on standard output, whole, or an error: a full disk or a closed
// output must not pass for success. A reader that takes nothing does not hold
// the run past a signal: the output is written only as far as it has room.
int HeadlessRun::writeResult(std::string_view text) {
  // After POLLOUT a pipe or a terminal takes this much without blocking.
  constexpr std::size_t kPiece = 256;
  int error = 0;
  while (!text.empty() && error == 0) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&out, 1, 100);
    if (stop_ && stop_->requested()) return exit_status::StoppedBy(stop_->signal());
    if (ready < 0 && errno != EINTR) error = errno;
    if (ready <= 0) continue;
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), std::min(text.size(), kPiece));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0)
      error = n < 0 ? errno : ENOSPC;
    else
      text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == 0) return exit_status::Ok;
  console_.line(Fill(Tr("thlogger-config: cannot write the result: {}"), {std::strerror(error)}));
  return exit_status::CannotWrite;
}
