/*
 * Runs a station of virtual loggers. For each number from 1 to N there is a drive logger in
 * "drive-NN" and a HID logger in "hid-NN" under the demo folder. Each has a fault file that a
 * person may edit while the tool runs. FaultFile stamps that file with lstat and reads its names
 * again only when the stamp changes. The drive port's look hook and each HID device's look hook
 * call changed() and copy the names into the logger's or the link's faults. Messages go through
 * the Tell callback, which writes to standard error by default. On destruction a scratch folder is
 * removed; otherwise each logger is finished, the HID ones under their device's lock.
 */
#include "sim/station_demo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "core/text.h"
#include "drive/logger_files.h"
#include "drive/volume_io.h"

namespace fs = std::filesystem;

namespace {

// More than any list of fault names needs; the rest of a longer file is not read.
constexpr std::size_t kFaultFileLimit = 4096;

// The fault names as a person writes them into the fault file, one per line.
constexpr std::string_view kPulledMidTransfer = "pulled-mid-transfer";
constexpr std::string_view kSilent = "silent";
constexpr std::string_view kReadOnly = "read-only";
constexpr std::string_view kFull = "full";
constexpr std::string_view kDifferingReadBack = "differing-read-back";
constexpr std::string_view kHoldWrites = "hold-writes";

// "silent" is in both lists, so the same word works for either family.
constexpr std::string_view kDriveFaults[] = {kPulledMidTransfer, kSilent, kReadOnly, kFull,
                                             kDifferingReadBack};
constexpr std::string_view kHidFaults[] = {kSilent, kHoldWrites};

std::string Joined(std::span<const std::string_view> names) {
  // For example, {"silent", "hold-writes"} gives "silent, hold-writes".
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Shown back in a notice only when it is a plain word: the file is anyone's.
bool PlainWord(std::string_view text) {
  // Up to 40 letters, digits, '-', '_' or '.'. Any other text is reported only by its line number.
  return !text.empty() && text.size() <= 40 &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
         });
}

void TellOnStandardError(const std::string& text) {
  // One write per line: lines from several threads do not interleave.
  const std::string line = "thlogger-config: " + text + "\n";
  // The result is ignored; there is nowhere left to report a failed write to standard error.
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
  }
}

// What tells a changed file from the one read last.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const Stamp& o) const {
    // Device and inode change when the file is replaced. Size and both timestamps, compared to the
    // nanosecond, change when it is rewritten in place.
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

}  // namespace

// Read only when it changed, so a look costs one lstat; a name the logger
// does not know is told once.
class StationDemo::FaultFile {
 public:
  FaultFile(std::string folder, std::span<const std::string_view> known,
            const StationDemo::Tell& tell)
      : folder_(std::move(folder)), known_(known), tell_(tell) {}

  // True when the file is not as it was at the last look (come, gone or
  // rewritten); its names are read again then.
  bool changed() {
    struct stat info {};
    std::optional<Stamp> now;
    // lstat does not follow links, so a link under the fault file's name is stamped as itself. A
    // change to its target goes unseen.
    if (::lstat(LoggerFilePath(folder_, kFaultFileName).c_str(), &info) == 0)
      now = Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    // No file now and none at the last look compare equal, so nothing is read. A file that appears
    // or vanishes counts as a change.
    if (now == stamp_) return false;
    stamp_ = now;
    read();
    return true;
  }

  bool has(std::string_view name) const { return names_.count(std::string(name)) != 0; }

 private:
  // A plain file of the folder only (no link is followed), and at most
  // kFaultFileLimit bytes of it.
  void read() {
    // Cleared first, so a file that vanished or cannot be read leaves no faults set.
    names_.clear();
    std::array<uint8_t, kFaultFileLimit> bytes{};
    const std::optional<std::size_t> count =
        ReadVolumeFile(folder_, kFaultFileName, bytes.data(), bytes.size());
    if (!count) return;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), *count);
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(at, end - at);
      at = end + 1;
      ++number;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty() || line.front() == '#') continue;
      // Matching is exact and case-sensitive after trimming spaces, tabs and a trailing '\r'.
      if (std::find(known_.begin(), known_.end(), line) != known_.end()) {
        names_.insert(std::string(line));
        continue;
      }
      // told_ is never cleared, so an unknown line is reported only once per run, however often
      // the file changes.
      if (!told_.insert(std::string(line)).second) continue;
      const std::string path = LoggerFilePath(folder_, kFaultFileName);
      tell_(PlainWord(line)
                ? Fill(Tr("{}: this logger has no fault \"{}\"; it knows: {}"),
                       {path, line, Joined(known_)})
                : Fill(Tr("{}: line {} names no fault; this logger knows: {}"),
                       {path, std::to_string(number), Joined(known_)}));
    }
  }

  std::string folder_;
  std::span<const std::string_view> known_;
  // A reference to StationDemo's tell_, so a FaultFile must not outlive the StationDemo that made
  // it.
  const StationDemo::Tell& tell_;
  std::optional<Stamp> stamp_;  // nullopt: no file at the last look
  std::set<std::string> names_;
  std::set<std::string> told_;  // unknown lines told once
};

struct StationDemo::Logger {
  Logger(std::string f, std::span<const std::string_view> known, const Tell& tell)
      : folder(std::move(f)), faults(folder, known, tell) {}

  std::string folder;
  FaultFile faults;
  std::unique_ptr<VirtualDriveLogger> drive;  // the drive family's
  std::unique_ptr<DemoHidLogger> hid;         // the HID family's
};

namespace {

void TakeDriveFaults(const StationDemo::FaultFile& file, VirtualDriveLogger::Faults& faults) {
  // Each fault is set only from the name being present, so removing a name from the file clears
  // that fault at the next change.
  faults.removeAfterWrite = file.has(kPulledMidTransfer);
  faults.silent = file.has(kSilent);
  faults.readOnly = file.has(kReadOnly);
  faults.volumeFull = file.has(kFull);
  faults.differingReadBack = file.has(kDifferingReadBack);
}

void TakeHidFaults(const StationDemo::FaultFile& file, VirtualHidLogger& logger,
                   MemoryHidPort::LinkFaults& link) {
  logger.faults.silent = file.has(kSilent);
  link.holdWrites = file.has(kHoldWrites);
}

// Every third logger of a family (3, 6, ...) starts with older firmware.
bool StartsOld(int number) { return number % 3 == 0; }

}  // namespace

std::string StationDemo::LoggerFolder(DemoKind family, int number) {
  char name[16];
  // For example, number 7 gives "drive-07" and 32 gives "hid-32".
  std::snprintf(name, sizeof name, "%s-%02d", family == DemoKind::Hid ? "hid" : "drive", number);
  return name;
}

std::string StationDemo::DeviceId(DemoKind family, int number) {
  char id[16];
  // For example, number 5 gives "VD000005" or "VH000005".
  std::snprintf(id, sizeof id, "%s%06d", family == DemoKind::Hid ? "VH" : "VD", number);
  return id;
}

StationDemo::StationDemo(const DemoRequest& request, std::string& error, Tell tell)
    : tell_(tell ? std::move(tell) : Tell(TellOnStandardError)) {
  PrepareDemoFolder(request, folder_, scratch_, error);
  if (!error.empty()) return;
  // For example, a request of 0 gives 1 logger and 40 gives 32.
  loggers_ = std::clamp(request.loggers, 1, kMostStationLoggers);
  for (int n = 1; n <= loggers_; ++n) {
    auto logger = std::make_unique<Logger>(LoggerFilePath(folder_, LoggerFolder(DemoKind::Drive, n).c_str()),
                                           kDriveFaults, tell_);
    // In a scratch folder the log path is empty, so AppendReceivedLog writes nothing.
    const std::string log = scratch_ ? std::string() : LoggerFilePath(logger->folder, kDemoLogName);
    logger->drive = StartDemoDriveLogger(logger->folder, log, StartsOld(n),
                                         DeviceId(DemoKind::Drive, n), error);
    // StartDemoDriveLogger has already filled `error`. The loggers made so far stay, and no HID
    // logger is made.
    if (!logger->drive) return;
    // On the first call changed() is true only when a fault file exists, so the logger starts with
    // its faults already set. Later edits arrive through the look hook.
    if (logger->faults.changed()) TakeDriveFaults(logger->faults, logger->drive->faults);
    drives_.add(*logger->drive);
    driveLoggers_.push_back(std::move(logger));
  }
  // The drive port's index follows the order of driveLoggers_, which lookAtDrive relies on.
  drives_.setLookHook(
      [this](std::size_t index, VirtualDriveLogger& logger) { lookAtDrive(index, logger); });

  for (int n = 1; n <= loggers_; ++n) {
    auto logger = std::make_unique<Logger>(LoggerFilePath(folder_, LoggerFolder(DemoKind::Hid, n).c_str()),
                                           kHidFaults, tell_);
    std::error_code ec;
    // A failure to create the folder is reported together with a failing start below, with the
    // same message.
    fs::create_directories(logger->folder, ec);
    const std::string log = scratch_ ? std::string() : LoggerFilePath(logger->folder, kDemoLogName);
    logger->hid = std::make_unique<DemoHidLogger>(logger->folder, log, StartsOld(n),
                                                  DeviceId(DemoKind::Hid, n));
    if (ec || !logger->hid->start()) {
      error = Fill(Tr("cannot write the virtual logger's image into {}"), {logger->folder});
      return;
    }
    // HID loggers start on the tool's HID release; only their images differ.
    const std::size_t index = port_.add(logger->hid->logger());
    // The switch file lives in the logger's own folder, so each logger is unplugged separately.
    port_.setUnplugSwitch(index, LoggerFilePath(logger->folder, kUnplugSwitchName));
    MemoryHidPort::LinkFaults link;
    if (logger->faults.changed()) TakeHidFaults(logger->faults, logger->hid->logger(), link);
    // Called even when no fault file exists, so every device starts with known link faults.
    port_.setLinkFaults(index, link);
    // Runs under the device's lock: the fault file is only ever read there.
    port_.setLookHook(index, [file = &logger->faults](VirtualHidLogger& hid,
                                                      MemoryHidPort::LinkFaults& faults) {
      // The pointer is into a Logger on the heap. Moving the unique_ptr into hidLoggers_ does not
      // move the Logger, so the pointer stays valid.
      if (file->changed()) TakeHidFaults(*file, hid, faults);
    });
    hidLoggers_.push_back(std::move(logger));
  }
}

StationDemo::~StationDemo() {
  if (scratch_) {
    std::error_code ec;
    // A scratch folder is removed whole. Its loggers are not finished, since nothing of theirs is
    // kept.
    fs::remove_all(folder_, ec);
    return;
  }
  // Each logger's image stays for the next run; a half-done handshake goes.
  for (const std::unique_ptr<Logger>& logger : driveLoggers_)
    if (logger->drive) FinishDemoDriveLogger(*logger->drive);
  // Port index i is hidLoggers_[i], because HID loggers were added to port_ in this order and only
  // they were added to it. finish() runs under the device's lock, as DemoHidLogger requires.
  for (std::size_t i = 0; i < hidLoggers_.size(); ++i)
    port_.edit(i, [&](VirtualHidLogger&) { hidLoggers_[i]->hid->finish(); });
}

VirtualDriveLogger& StationDemo::driveLogger(int number) {
  // Numbers start at 1; at() throws for a number outside the station.
  return *driveLoggers_.at(static_cast<std::size_t>(number - 1))->drive;
}

void StationDemo::lookAtDrive(std::size_t index, VirtualDriveLogger& logger) {
  FaultFile& file = driveLoggers_.at(index)->faults;
  // The index comes from the drive port, which added loggers in driveLoggers_ order.
  if (file.changed()) TakeDriveFaults(file, logger.faults);
}

std::vector<std::string> StationDemo::notices() const {
  char last[8];
  // For example, 32 gives "32" and 5 gives "05".
  std::snprintf(last, sizeof last, "%02d", loggers_);
  const std::string example =
      "'" + LoggerFilePath(LoggerFilePath(folder_, LoggerFolder(DemoKind::Drive, 1).c_str()),
                           kUnplugSwitchName) +
      "'";
  std::vector<std::string> lines = {
      Fill(Tr("virtual loggers in {}: drive-01 to drive-{} (device IDs VD000001 ...) and "
              "hid-01 to hid-{} (VH000001 ...)"),
           {folder_, last, last})};
  // Only with at least three loggers per family is there a logger number 3 with older firmware.
  if (loggers_ >= 3)
    lines.push_back(Tr("every third logger of each family (03, 06, ...) has older firmware"));
  lines.push_back(
      Fill(Tr("to unplug one: touch UNPLUGGED in its folder, e.g. {}; to plug it in again: rm it"),
           {example}));
  lines.push_back(Fill(Tr("to give one faults: put their names, one per line, into FAULTS in its "
                          "folder; drive loggers: {}; HID loggers: {}"),
                       {Joined(kDriveFaults), Joined(kHidFaults)}));
  return lines;
}
