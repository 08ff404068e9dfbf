/*
 * Finds loggers through the real drive and HID ports and hands each session only the logger at its
 * own USB port. LoggerScan makes one look at a time under lookMutex_ and publishes its list under
 * mutex_, with begun_ and looks_ counting looks started and ended. Each found logger carries an
 * appearance number that stays put while it remains at its port. OneLoggerDrives and OneLoggerHid
 * read that list through a Sighting, which reports a logger that left and came back between two of
 * the session's looks as gone for one more look.
 */
#include "app/station_ports.h"

#include <memory>

#include "core/state.h"
#include "hid/hid_discovery.h"

void LoggerScan::refresh() {
  std::lock_guard<std::mutex> looking(lookMutex_);
  look(true);
}

void LoggerScan::lookAfresh() {
  // Read before waiting for the look: if begun_ was 4 here and is 5 once the lock is held, another
  // thread's look began after this call and has already ended.
  const uint64_t asked = begun();
  std::lock_guard<std::mutex> looking(lookMutex_);
  // Any look begun since has ended by now: this thread holds the look.
  if (begun() > asked) return;
  look(false);
}

void LoggerScan::takeChanges(bool drives, bool hid) {
  std::lock_guard<std::mutex> looking(lookMutex_);
  if (drives && drives_) drives_->takeChanges();
  if (hid && hid_) hid_->takeChanges();
}

uint64_t LoggerScan::begun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return begun_;
}

void LoggerScan::look(bool hidToo) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++begun_;
  }
  std::vector<ScannedLogger> found;
  std::vector<std::string> unmounted;
  // Keeps only the first logger of a family at a port.
  const auto known = [&found](bool hid, const std::string& port) {
    for (const ScannedLogger& l : found)
      if (l.hid == hid && l.port == port) return true;
    return false;
  };
  if (drives_) {
    auto tables = std::make_unique<DriveTables>();
    const int count = drives_->findLoggerDrives(*tables);
    unmounted = drives_->unmountedLoggerVolumes();  // as that discovery found them
    // Also capped at kPathTableSize, whatever count the port reports.
    for (int i = 0; i < count && i < kPathTableSize; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const std::string& disk = tables->loggerDiskPaths[at];
      if (disk.empty()) continue;
      ScannedLogger logger;
      logger.port = drives_->portName(disk);
      // A disk's first volume, as a single run takes it.
      if (known(false, logger.port)) continue;
      logger.path = disk;
      logger.root = tables->loggerDriveRoots[at];
      found.push_back(std::move(logger));
    }
  }
  // With hidToo false (from lookAfresh) the HID loggers of the previous look are carried over and
  // hid_ is not enumerated.
  if (hid_ && !hidToo) {
    // Only this thread, holding the look, ever changes loggers_.
    for (const ScannedLogger& l : loggers_)
      if (l.hid) found.push_back(l);
  } else if (hid_) {
    for (const HidInterface& i : hid_->enumerate()) {
      if (!IsLoggerInterface(i)) continue;
      ScannedLogger logger;
      logger.hid = true;
      logger.port = hid_->portName(i.path);
      if (known(true, logger.port)) continue;
      logger.path = i.path;
      logger.hidInterface = i;
      found.push_back(std::move(logger));
    }
  }
  // Each logger draws a fresh number but keeps its old one if the previous look had it at the same
  // port. One missing from a single look loses its number: 3 before, 7 when it returns.
  std::lock_guard<std::mutex> lock(mutex_);
  for (ScannedLogger& now : found) {
    now.appearance = ++appearances_;
    for (const ScannedLogger& before : loggers_)
      if (before.hid == now.hid && before.port == now.port) now.appearance = before.appearance;
  }
  loggers_.swap(found);
  unmounted_.swap(unmounted);
  ++looks_;
}

std::vector<std::string> LoggerScan::unmounted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unmounted_;
}

uint64_t LoggerScan::looks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return looks_;
}

bool Sighting::look(const LoggerScan& scan, bool hid, const std::string& port,
                    ScannedLogger& found) {
  const bool there = scan.find(hid, port, found);
  const uint64_t look = scan.looks();
  // A changed appearance means the logger left in between. At look 10 with 3 turned to 7,
  // awayUntil_ becomes 11, so this call returns false and look 11 reports it again.
  if (there && seen_ && found.appearance != appearance_) awayUntil_ = look + 1;
  if (there) appearance_ = found.appearance;
  seen_ = there && look >= awayUntil_;
  return seen_;
}

std::vector<ScannedLogger> LoggerScan::loggers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loggers_;
}

bool LoggerScan::find(bool hid, const std::string& port, ScannedLogger& found) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ScannedLogger& l : loggers_) {
    if (l.hid != hid || l.port != port) continue;
    found = l;
    return true;
  }
  return false;
}

int OneLoggerDrives::findLoggerDrives(DriveTables& tables) {
  // Cleared first so a call that finds nothing leaves no old paths; at most slot 0 is filled.
  for (std::string& p : tables.loggerDiskPaths) p.clear();
  for (std::string& r : tables.loggerDriveRoots) r.clear();
  ScannedLogger logger;
  foundPath_.clear();
  scan_.lookAfresh();
  if (!sighting_.look(scan_, false, port_, logger)) return 0;
  foundPath_ = logger.path;
  tables.loggerDiskPaths[0] = logger.path;
  tables.loggerDriveRoots[0] = logger.root;
  return 1;
}

bool OneLoggerDrives::diskPresent(const std::string& diskPath) {
  return !foundPath_.empty() && foundPath_ == diskPath;
}

std::vector<HidInterface> OneLoggerHid::enumerate() {
  ScannedLogger logger;
  // The pass and the receive thread share sighting_, so every look at it goes through mutex_.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sighting_.look(scan_, true, port_, logger)) return {};
  return {logger.hidInterface};
}

bool OneLoggerHid::mine(const std::string& path) {
  ScannedLogger logger;
  std::lock_guard<std::mutex> lock(mutex_);
  return sighting_.look(scan_, true, port_, logger) && logger.path == path;
}

std::shared_ptr<HidChannel> OneLoggerHid::open(const std::string& path, HidAccess access,
                                               HidOpen& result) {
  // A path that is no longer this session's logger is reported Gone without reaching the real
  // port.
  if (!mine(path) || scan_.hid() == nullptr) {
    result = HidOpen::Gone;
    return nullptr;
  }
  return scan_.hid()->open(path, access, result);
}

// The real port's own answer, so a pulled-out logger is seen at once, not
// at the next look.
bool OneLoggerHid::present(const std::string& path) {
  return mine(path) && scan_.hid() != nullptr && scan_.hid()->present(path);
}
