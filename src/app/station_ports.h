#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/ports.h"

// Several loggers served at once: loggers are looked for through the real
// ports (LoggerScan), one look at a time, and each logger's session sees only
// its own through narrowed ports that read what a look found. A logger is
// known by the USB port it is plugged into, which stays while it
// re-enumerates (a drive logger after its configuration, any logger after an
// upgrade), so a session keeps its logger across those.

struct ScannedLogger {
  bool hid = false;
  std::string port;  // DrivePort/HidPort::portName
  std::string path;  // disk path, or the HID interface's path
  std::string root;  // a drive logger's volume root
  HidInterface hidInterface;
  // Changes each time the logger appears at its port again, so that a
  // session that did not look while it was away still learns it went.
  uint64_t appearance = 0;
};

class LoggerScan;

// What one session last saw at its port. A logger that went away and came
// back between two of the session's looks is reported gone until the next
// look of the scan, as a look of the session's own would have seen it: a
// pass that runs late must still see a drive logger re-enumerate.
class Sighting {
 public:
  bool look(const LoggerScan& scan, bool hid, const std::string& port, ScannedLogger& found);

 private:
  bool seen_ = false;
  uint64_t appearance_ = 0;
  uint64_t awayUntil_ = 0;  // a scan's number
};

class LoggerScan {
 public:
  // Either port may be null.
  LoggerScan(DrivePort* drives, HidPort* hid) : drives_(drives), hid_(hid) {}

  // Looks again, through the real ports; from any thread, one look at a time.
  void refresh();
  // Returns once a look at the drives begun after the call has ended: one
  // that another thread began meanwhile serves, or else this thread makes it,
  // keeping the HID loggers the last whole look found. A drive session's pass
  // looks so, as a single run's pass looks for itself, and what a logger did
  // since the pass before (re-enumerated, left, emptied a file) is seen
  // before the pass acts on it.
  void lookAfresh();
  // Clears the ports' change descriptors that were readable, between looks.
  void takeChanges(bool drives, bool hid);

  // What the last look found, drive loggers first, each by port once.
  std::vector<ScannedLogger> loggers() const;
  // The logger the last look found at `port`, of the given family.
  bool find(bool hid, const std::string& port, ScannedLogger& found) const;
  // How many looks there have been.
  uint64_t looks() const;
  // The logger disks the last look found without a mounted volume.
  std::vector<std::string> unmounted() const;

  DrivePort* drives() const { return drives_; }
  HidPort* hid() const { return hid_; }

 private:
  void look(bool hidToo);  // under lookMutex_
  uint64_t begun() const;

  DrivePort* drives_;
  HidPort* hid_;
  // Held for a whole look: the ports serve one thread at a time.
  std::mutex lookMutex_;
  // Held only to copy what a look found, or to count.
  mutable std::mutex mutex_;
  std::vector<ScannedLogger> loggers_;
  std::vector<std::string> unmounted_;
  uint64_t appearances_ = 0;
  uint64_t looks_ = 0;  // ended
  uint64_t begun_ = 0;
};

// The drive port of one logger's session: the logger at its USB port, or none.
class OneLoggerDrives : public DrivePort {
 public:
  OneLoggerDrives(LoggerScan& scan, std::string port) : scan_(scan), port_(std::move(port)) {}
  // Looks afresh (see LoggerScan::lookAfresh).
  int findLoggerDrives(DriveTables& tables) override;
  // As the pass's look above found it: a look another thread made since
  // may already have the logger back, and the pass would never see it go.
  bool diskPresent(const std::string& diskPath) override;
  std::string portName(const std::string&) override { return port_; }

 private:
  LoggerScan& scan_;
  std::string port_;
  Sighting sighting_;
  std::string foundPath_;  // the last look's disk; empty: none
};

// The HID port of one logger's session: lists only the interface at its USB
// port; opens it through the real port.
class OneLoggerHid : public HidPort {
 public:
  OneLoggerHid(const LoggerScan& scan, std::string port) : scan_(scan), port_(std::move(port)) {}
  std::vector<HidInterface> enumerate() override;
  std::shared_ptr<HidChannel> open(const std::string& path, HidAccess access,
                                   HidOpen& result) override;
  bool present(const std::string& path) override;
  std::string portName(const std::string&) override { return port_; }

 private:
  bool mine(const std::string& path);

  const LoggerScan& scan_;
  std::string port_;
  // Looked at by the session's pass and its receive thread.
  std::mutex mutex_;
  Sighting sighting_;
};
