#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// One line per configured logger in a CSV file, so a batch can be audited
// afterwards: when, which logger, what it ran before and after, which
// profile, a fingerprint of the settings sent and whether they took.

struct ProvisionEntry {
  std::chrono::system_clock::time_point when;  // written in UTC
  std::string zone;                            // the zone written to the logger, "UTC+08:00"
  std::string deviceId;
  std::string firmwareBefore;
  std::string firmwareAfter;
  std::string profileName;
  std::string settingsSha256;  // SettingsDigest of the block sent
  std::string result;          // "verified", or "failed: <reason>"
  // The same for every logger given one profile: ProfileDigest of the block.
  std::string profileSha256;
  std::string usbPort;       // where the logger was plugged in (DrivePort::portName)
  std::string operatorName;  // the user the tool ran as
  std::string host;
  std::string toolVersion;
};

// The user name and host of this run, for the record.
std::string OperatorName();
std::string HostName();

// The file's first line. `narrow`: the columns records had before the
// profile digest, port, operator, host and version were added; a record
// begun with them goes on with them, so no line has more fields than its
// header.
std::string ProvisionHeader(bool narrow = false);
// One entry as a CSV line ending in "\n"; fields quoted where CSV needs it.
std::string ProvisionLine(const ProvisionEntry& entry, bool narrow = false);

struct RecordWrite {
  bool ok = false;
  std::string message;  // why not, when not ok
};

// Whether the record at `path` can be appended to, told before any logger is
// waited for: an existing record must be a regular file this user may write
// (not a folder, a FIFO or a device); a new one needs a folder that takes it.
// Nothing is created or changed.
RecordWrite CheckProvisionRecord(const std::string& path);

// While another appender holds the record's lock: waits up to the given
// milliseconds and returns true when the run is to stop waiting.
using RecordStopWait = std::function<bool(int milliseconds)>;

// Appends the entry to the file at `path` (created with its header when new
// or empty) in a single write, and has it on disk before returning. A write
// that cannot be completed is taken back, so the file never keeps half a line.
// Nothing here blocks for good: a FIFO put in the record's place is refused,
// and the wait for another appender's lock ends when `stopWait` says so.
RecordWrite AppendProvisionRecord(const std::string& path, const ProvisionEntry& entry,
                                  const RecordStopWait& stopWait = {});
