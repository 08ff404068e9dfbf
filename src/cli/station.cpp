#include "cli/station.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "app/form_model.h"
#include "app/hid_link.h"
#include "app/poll_pass.h"
#include "app/station_ports.h"
#include "app/system_clock.h"
#include "cli/command_line.h"
#include "core/codepage.h"
#include "core/control_ids.h"
#include "core/text.h"
#include "formats/config_block.h"
#include "hid/hid_discovery.h"
#include "provision/profile.h"
#include "provision/provision_record.h"

namespace {

std::string FirmwareText(uint16_t version) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", version);
  return text;
}

std::string ZoneText(int32_t minutes) {
  char text[16];
  const int32_t magnitude = minutes < 0 ? -minutes : minutes;
  std::snprintf(text, sizeof text, "UTC%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text;
}

// Where the logger a run served is plugged in.
std::string LoggerPort(ToolState& state) {
  // A session's narrowed port names its logger's port whatever it is asked.
  if (state.ports.drives && (!state.poll.currentDrivePath.empty() || !state.ports.hid))
    return state.ports.drives->portName(state.poll.currentDrivePath);
  if (state.ports.hid)
    for (const HidInterface& i : state.ports.hid->enumerate())
      if (IsLoggerInterface(i)) return state.ports.hid->portName(i.path);
  return {};
}

}  // namespace

HeadlessHooks ApplyHooks(ApplyRun& run, ToolState& state, FormModel& form, ConsoleMessages& console,
                         std::function<void(const ProvisionedLogger&)> onResult) {
  HeadlessHooks hooks;
  hooks.beforePass = [&form] { form.applyCarried(); };
  hooks.loadProfile = [&run, &form, &console](ToolState& s) -> std::optional<std::string> {
    const ProfileLoad loaded = LoadProfile(s, run.profileText);
    if (!loaded.ok) return loaded.message;
    form.setDateTime(ctl::StartPicker, loaded.startTime);
    if (!loaded.notTaken.empty() && !run.notTakenSaid.exchange(true, std::memory_order_relaxed))
      console.line(NotTakenMessage(loaded.notTaken));
    return std::nullopt;
  };
  hooks.recordLogger = [&run, &state, &console,
                        onResult = std::move(onResult)](const ProvisionedLogger& logger) {
    if (onResult) onResult(logger);
    if (run.record.empty()) return true;
    const bool sent = logger.sent.length != 0;
    ProvisionEntry entry;
    entry.when = std::chrono::system_clock::now();
    entry.zone = sent ? ZoneText(logger.zoneMinutes) : "";
    entry.deviceId = logger.deviceId;
    entry.firmwareBefore = logger.firmwareBefore ? FirmwareText(logger.firmwareBefore) : "";
    entry.firmwareAfter = logger.firmwareAfter ? FirmwareText(logger.firmwareAfter) : "";
    entry.profileName = run.profileName;
    entry.settingsSha256 = sent ? SettingsDigest(BlockBytes(logger.sent)) : "";
    entry.profileSha256 = sent ? ProfileDigest(BlockBytes(logger.sent)) : "";
    // The keyword stays for scripts; the reason reads in the operator's
    // language, whether the run made it or a message did.
    entry.result =
        logger.verified ? "verified" : "failed: " + std::string(Tr(logger.failure.c_str()));
    entry.usbPort = LoggerPort(state);
    entry.operatorName = run.operatorName;
    entry.host = run.host;
    entry.toolVersion = THLOGGER_VERSION;
    const RecordWrite written = AppendProvisionRecord(
        run.record, entry, [&run](int milliseconds) { return run.stop.waitFor(milliseconds); });
    if (!written.ok) {
      run.recordFailed.store(true, std::memory_order_relaxed);
      console.show(written.message);
    }
    return written.ok;
  };
  return hooks;
}

namespace {

// A logger that is not ready to be configured within this long after it was
// seen (not mountable, not answering its first reads) is given up, so that
// the run can end.
constexpr int kSessionReadySeconds = 60;
// A logger taken up (its link opened, its volume read) that is not ready
// this long afterwards is not answering: an image read gives up after 3 s.
constexpr std::chrono::seconds kUnansweredLimit{6};
// Longer than any logger needs to be configured and read again, upgrades
// aside (which are never cut short).
constexpr std::chrono::minutes kSessionLimit{3};
// How often the loggers are looked for while sessions run, or while a port
// cannot tell of changes.
constexpr int kScanPeriodMs = 50;

// The PC clock for every session: the C library's zone state (tzset, the
// `timezone` it sets) is the process's, so readings are taken one at a time.
class SharedClock : public ClockPort {
 public:
  explicit SharedClock(const ClockPort& clock) : clock_(clock) {}
  ClockReading now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_.now();
  }
  int32_t standardOffsetMinutes() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_.standardOffsetMinutes();
  }

 private:
  const ClockPort& clock_;
  mutable std::mutex mutex_;
};

// One logger served on a thread of its own. Everything of the logger's is
// here and touched by that thread (and the receive thread it starts) only;
// the station thread reads `finished_` (acquire; stored with release after
// everything else, so the result is visible then) and may call abandon(),
// which touches atomics only.
class LoggerSession {
 public:
  LoggerSession(ApplyRun& run, LoggerScan& scan, const ScannedLogger& logger,
                ClockPort& clock, bool virtualLoggersOnly)
      : logger_(logger),
        state_(std::make_unique<ToolState>()),
        form_(*state_),
        console_(run.console, logger.port),
        drives_(scan, logger.port),
        hid_(scan, logger.port) {
    state_->virtualLoggersOnly = virtualLoggersOnly;
    state_->ports.form = &form_;
    state_->ports.messages = &console_;
    state_->ports.clock = &clock;
    state_->ports.drives = logger.hid ? nullptr : &drives_;
    state_->ports.hid = logger.hid ? &hid_ : nullptr;
    InitialiseForm(*state_);
    form_.setDateTime(ctl::StartPicker, clock.now().local);
    thread_ = std::thread([this, &run] { main(run); });
  }
  ~LoggerSession() {
    if (thread_.joinable()) thread_.join();
  }
  LoggerSession(const LoggerSession&) = delete;
  LoggerSession& operator=(const LoggerSession&) = delete;

  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Ends the logger's waits inside a pass (a stop): atomics only.
  void abandon() { state_->hid.abandonWaits(); }
  // Running longer than `limit` with no firmware upgrade under way (an HID
  // logger that never takes a report is written to for as long as its link
  // is open): its waits are ended once, so the run can end.
  void endIfOverdue(std::chrono::steady_clock::duration limit) {
    if (overdue_ || std::chrono::steady_clock::now() - started_ < limit ||
        state_->poll.upgradeState.load(std::memory_order_acquire) != upgrade::Idle)
      return;
    overdue_ = true;
    abandon();
  }

  const ScannedLogger& logger() const { return logger_; }
  // After finished(): the logger as the run left it; nullopt when it was
  // never read (or the run was stopped first).
  const std::optional<ProvisionedLogger>& result() const { return result_; }
  int status() const { return status_; }
  std::string name() const {
    return TerminalText(result_ && !result_->deviceId.empty()
                            ? logger_.port + " " + result_->deviceId
                            : logger_.port);
  }

 private:
  void main(ApplyRun& run) {
    HeadlessHooks hooks =
        ApplyHooks(run, *state_, form_, console_, [this](const ProvisionedLogger& logger) {
          result_ = logger;
        });
    // A logger that said why it cannot be read, or that was taken up and
    // still did not answer, is not waited for: it has to be plugged in again.
    const auto start = std::chrono::steady_clock::now();
    hooks.giveUp = [this, start] {
      return console_.shown() != 0 ||
             (state_->poll.loggerChanges != 0 &&
              std::chrono::steady_clock::now() - start > kUnansweredLimit);
    };
    // The name its lines carry: its port, and its device ID once read.
    hooks.loadProfile = [this, load = std::move(hooks.loadProfile)](ToolState& s) {
      console_.rename(logger_.port + " " + form_.text(ctl::DeviceId));
      return load(s);
    };
    std::unique_ptr<HidReceiveThread> receiver;
    if (logger_.hid) receiver = StartHidReceiveThread(*state_, hid_);
    HeadlessRun headless(*state_, console_, &run.stop, std::move(hooks));
    status_ = headless.apply(false, kSessionReadySeconds);
    if (receiver) receiver->stop();
    finished_.store(true, std::memory_order_release);
  }

  ScannedLogger logger_;
  std::unique_ptr<ToolState> state_;  // large: not inside the object
  FormModel form_;
  ConsoleMessages console_;
  OneLoggerDrives drives_;
  OneLoggerHid hid_;
  std::optional<ProvisionedLogger> result_;
  int status_ = exit_status::Ok;
  std::atomic<bool> finished_{false};
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool overdue_ = false;  // the station's thread only
  std::thread thread_;  // last: started once everything above is in place
};

// Logger disks no automounter mounted are mounted through the mounter
// (UDisks2), as a single run mounts its logger's: one request at a time,
// each disk asked for once while it stays unmounted. The station's thread only.
class StationMounts {
 public:
  explicit StationMounts(VolumeMounter* mounter) : mounter_(mounter) {}

  // Neither a request in flight nor a mounted volume the scan has yet to see.
  bool settled() const { return waitingFor_.empty() && !mountedUnseen_; }
  void looked() { mountedUnseen_ = false; }

  // The disk whose mount failed, with the person told why and how to mount it
  // by hand; empty when none did.
  std::string collect(ConsoleMessages& console) {
    if (waitingFor_.empty()) return {};
    const std::optional<MountAnswer> answer = mounter_->finishedMount();
    if (!answer) return {};
    const std::string device = std::move(waitingFor_);
    waitingFor_.clear();
    return judge(device, answer->result, answer->error, console);
  }

  std::string offer(const std::vector<std::string>& unmounted, ConsoleMessages& console) {
    std::erase_if(asked_, [&](const std::string& d) {
      return std::find(unmounted.begin(), unmounted.end(), d) == unmounted.end();
    });
    // Without a mounter (a demo's ports) no disk is ever unmounted.
    if (!mounter_ || !waitingFor_.empty()) return {};
    for (const std::string& device : unmounted) {
      if (std::find(asked_.begin(), asked_.end(), device) != asked_.end()) continue;
      asked_.push_back(device);
      console.line(Fill(Tr("The logger's disk {} is plugged in but not mounted. The tool is "
                           "mounting it now."),
                        {TerminalText(device)}));
      std::string mountPoint;
      std::string error;
      const MountResult result = mounter_->mount(device, mountPoint, error);
      if (result == MountResult::Pending) {
        waitingFor_ = device;
        return {};
      }
      return judge(device, result, error, console);
    }
    return {};
  }

 private:
  std::string judge(const std::string& device, MountResult result, const std::string& error,
                    ConsoleMessages& console) {
    if (result == MountResult::Mounted) mountedUnseen_ = true;
    const std::optional<std::string> failure = MountFailure(TerminalText(device), result, error);
    if (!failure) return {};
    console.line(*failure);
    return device;
  }

  VolumeMounter* mounter_;
  std::string waitingFor_;
  std::vector<std::string> asked_;
  bool mountedUnseen_ = false;
};

bool SameLogger(const ScannedLogger& a, const ScannedLogger& b) {
  return a.hid == b.hid && a.port == b.port;
}

// Waits up to `ms` for a change the ports tell of, or a signal until one came.
void AwaitChange(StopSignals& stop, LoggerScan& scan, int ms) {
  pollfd fds[3];
  nfds_t n = 0;
  if (stop.pollFd() >= 0 && !stop.requested()) fds[n++] = {stop.pollFd(), POLLIN, 0};
  int drivesAt = -1;
  int hidAt = -1;
  if (scan.drives() && scan.drives()->changeFd() >= 0) {
    drivesAt = static_cast<int>(n);
    fds[n++] = {scan.drives()->changeFd(), POLLIN, 0};
  }
  if (scan.hid() && scan.hid()->changeFd() >= 0) {
    hidAt = static_cast<int>(n);
    fds[n++] = {scan.hid()->changeFd(), POLLIN, 0};
  }
  if (n == 0 && ms < 0) ms = kScanPeriodMs;  // nothing could ever wake it
  if (::poll(fds, n, ms) <= 0) return;
  scan.takeChanges(drivesAt >= 0 && fds[drivesAt].revents != 0, hidAt >= 0 && fds[hidAt].revents != 0);
}

}  // namespace

int RunStation(ApplyRun& run, ToolState& shared, bool each, std::optional<int> timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  LoggerScan scan(shared.ports.drives, shared.ports.hid);
  SystemClock systemClock;
  SharedClock clock(shared.ports.clock ? *shared.ports.clock : systemClock);
  const bool portsTell = (!scan.drives() || scan.drives()->changeFd() >= 0) &&
                         (!scan.hid() || scan.hid()->changeFd() >= 0);
  const Clock::time_point deadline = timeoutSeconds
                                         ? Clock::now() + std::chrono::seconds(*timeoutSeconds)
                                         : Clock::time_point::max();
  std::list<LoggerSession> sessions;
  std::vector<ScannedLogger> served;  // finished and still plugged in: not taken again
  struct Line {
    std::string name;
    std::string result;
    bool verified;
  };
  std::vector<Line> summary;
  bool profileRefused = false;
  bool recordFailed = false;
  bool upgradeCut = false;
  bool waitingSaid = false;

  StationMounts mounts(shared.ports.mounter);
  // A logger disk that could not be mounted is a logger that failed.
  const auto mountFailed = [&summary](const std::string& device) {
    if (device.empty()) return;
    summary.push_back({TerminalText(device),
                       Fill(Tr("failed: {}"), {Tr("the logger could not be read")}), false});
  };

  for (;;) {
    mountFailed(mounts.collect(run.console));  // first: a volume mounted now is in the look
    scan.refresh();
    mounts.looked();
    const std::vector<ScannedLogger> present = scan.loggers();
    const bool stopping = run.stop.requested();
    for (LoggerSession& s : sessions) {
      if (stopping)
        s.abandon();
      else
        s.endIfOverdue(kSessionLimit);
    }
    // Each finished session: its result, once; its logger is not taken again
    // while it stays plugged in.
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (!it->finished()) {
        ++it;
        continue;
      }
      // A logger plugged in again counts once, by its last result.
      const std::string name = it->name();
      std::erase_if(summary, [&](const Line& l) { return l.name == name; });
      if (const auto& r = it->result()) {
        summary.push_back({name,
                           r->verified ? std::string(Tr("verified"))
                                       : Fill(Tr("failed: {}"), {Tr(r->failure.c_str())}),
                           r->verified});
        profileRefused = profileRefused || r->profileRefused;
        upgradeCut = upgradeCut || r->upgradeCut;
      } else if (it->status() == exit_status::NoLogger) {
        summary.push_back(
            {name, Fill(Tr("failed: {}"), {Tr("the logger could not be read")}), false});
      }
      served.push_back(it->logger());
      it = sessions.erase(it);
    }
    std::erase_if(served, [&](const ScannedLogger& s) {
      for (const ScannedLogger& p : present)
        if (SameLogger(p, s)) return false;
      return true;
    });
    const bool anyTaken = !summary.empty() || !sessions.empty();
    recordFailed = run.recordFailed.load(std::memory_order_relaxed);
    if (stopping || recordFailed || upgradeCut) {
      if (sessions.empty()) break;
    } else {
      mountFailed(mounts.offer(scan.unmounted(), run.console));
      for (const ScannedLogger& logger : present) {
        bool known = false;
        for (const LoggerSession& s : sessions) known = known || SameLogger(s.logger(), logger);
        for (const ScannedLogger& s : served) known = known || SameLogger(s, logger);
        if (!known) sessions.emplace_back(run, scan, logger, clock, shared.virtualLoggersOnly);
      }
      if (!each && anyTaken && sessions.empty() && mounts.settled()) break;
      if (!anyTaken && sessions.empty()) {
        if (timeoutSeconds && Clock::now() >= deadline) {
          run.console.line(
              Fill(Tr("no logger came within {} s"), {std::to_string(*timeoutSeconds)}));
          return exit_status::NoLogger;
        }
        if (!waitingSaid) run.console.line(Tr("waiting for loggers"));
        waitingSaid = true;
      }
    }
    // Idle with ports that tell of changes: nothing runs until one comes.
    const bool idle = sessions.empty() && portsTell && mounts.settled();
    int wait = idle ? -1 : kScanPeriodMs;
    if (idle && timeoutSeconds)
      wait = static_cast<int>(std::max<Clock::rep>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    AwaitChange(run.stop, scan, wait);
  }

  int verified = 0;
  for (const Line& l : summary) {
    verified += l.verified ? 1 : 0;
    run.console.line(l.name + ": " + l.result);
  }
  run.console.line(Fill(Tr("{} configured and verified, {} failed"),
                        {std::to_string(verified), std::to_string(summary.size() - verified)}));
  if (upgradeCut) return exit_status::UpgradeCut;
  if (summary.empty() && run.stop.requested()) return exit_status::StoppedBy(run.stop.signal());
  if (profileRefused) return exit_status::ProfileInvalid;
  if (recordFailed) return exit_status::CannotWrite;
  return verified == static_cast<int>(summary.size()) ? exit_status::Ok : exit_status::LoggerFailed;
}
