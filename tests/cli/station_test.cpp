/*
 * Tests the station run that applies one start profile to every logger on a virtual hub at once.
 * The parameterised Hub test gives some drive and HID loggers faults, runs ApplyToHub with a CSV
 * record file and a temporary file for its console lines, then checks the exit status, one CSV row
 * per logger, one profile digest per family, and that exactly the faulty loggers failed. The
 * second test wraps the hub's drive port in UnmountedDisks, which hides two disks until
 * AnsweringMounter mounts them. It checks that the station asks for mounts one disk at a time and
 * counts a refused mount as a failed logger.
 */
#include "cli/station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "support/hub.h"
#include "support/start_profile.h"

namespace {

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// std::getline drops an empty tail, so "a\nb\n" gives {"a","b"}, but an empty part inside, as in
// "a\n\nb", stays as "".
std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, at);) parts.push_back(part);
  return parts;
}

// A record line's fields; a quoted field may hold commas (and doubled quotes).
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and each unquoted comma adds
  // one. Quote characters are never kept: "x,y",z gives {x,y} and {z}.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (const char ch : line) {
    if (ch == '"')
      quoted = !quoted;
    else if (ch == ',' && !quoted)
      fields.emplace_back();
    else
      fields.back().push_back(ch);
  }
  return fields;
}

// A hub of loggers of both families, served at once through the real
// session code: the faults below are given to some of them before the run.
enum class Fault { None, PulledMidTransfer, ReadOnlyVolume, SilentHid };

// The length of each vector sets how many loggers of that family the hub has. Entry k is the fault
// given to logger k.
struct HubCase {
  const char* name;
  std::vector<Fault> drives;
  std::vector<Fault> hid;
};

// Lets gtest print a parameter by its name in failure output instead of as raw bytes.
void PrintTo(const HubCase& c, std::ostream* out) { *out << c.name; }

class Hub : public ::testing::TestWithParam<HubCase> {};

TEST_P(Hub, EveryLoggerIsServedAtOnceAndOnlyTheFaultyOnesFail) {
  const HubCase& c = GetParam();
  VirtualHub hub(c.drives.size(), c.hid.size());
  std::set<std::string> faulty;
  for (std::size_t k = 0; k < c.drives.size(); ++k) {
    VirtualDriveLogger& logger = *hub.driveLoggers[k];
    // Each drive gets at most one fault flag: a pulled logger is removed after its write, and a
    // read-only volume refuses writes.
    logger.faults.removeAfterWrite = c.drives[k] == Fault::PulledMidTransfer;
    logger.faults.readOnly = c.drives[k] == Fault::ReadOnlyVolume;
    // A faulty drive is expected in the record under its hub ID, the same ID that column 2
    // carries.
    if (c.drives[k] != Fault::None) faulty.insert(VirtualHub::Id("VD", k));
  }
  for (std::size_t k = 0; k < c.hid.size(); ++k) {
    hub.hidLoggers[k]->faults.silent = c.hid[k] == Fault::SilentHid;
    // A silent logger is never read: its port names it.
    if (c.hid[k] != Fault::None) faulty.insert(MemoryHidPort::Path(k));
  }

  // The console lines go to an anonymous temporary file so they can be read back after the run.
  // Closing it removes the file.
  std::FILE* lines = std::tmpfile();
  ASSERT_NE(lines, nullptr);
  const std::string record = hub.dir.file("record.csv");
  const int status = ApplyToHub(hub, StartFormProfile("Cold Room", "120"), record, lines);
  std::rewind(lines);
  std::string out;
  for (int ch; (ch = std::fgetc(lines)) != EOF;) out.push_back(static_cast<char>(ch));
  std::fclose(lines);

  // A single faulty logger turns the whole run into LoggerFailed. The console text is printed with
  // the failure so it can be diagnosed.
  EXPECT_EQ(status, faulty.empty() ? exit_status::Ok : exit_status::LoggerFailed) << out;
  // One line per logger, each naming the logger it was, keeping its device
  // ID; one profile digest for each family.
  const std::vector<std::string> rows = Split(TextOf(record), '\n');
  // A header row plus one row per logger.
  ASSERT_EQ(rows.size(), 1 + c.drives.size() + c.hid.size()) << TextOf(record);
  std::set<std::string> failed;
  std::set<std::string> ports;
  std::set<std::string> digests[2];
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> f = CsvFields(rows[i]);
    ASSERT_EQ(f.size(), 13u) << rows[i];
    // Column 7 holds the outcome. A row without a device ID in column 2 is known by its port in
    // column 9, which is how a silent HID logger shows up.
    const bool verified = f[7] == "verified";
    const std::string id = f[2].empty() ? f[9] : f[2];
    if (!verified) failed.insert(id);
    ports.insert(f[9]);
    // The bool indexes the family: 1 for a port path containing "hid", 0 for a drive. Only
    // verified rows count.
    if (verified) digests[f[9].find("hid") != std::string::npos].insert(f[8]);
    EXPECT_EQ(f[10] + " " + f[11], "ops bench");
  }
  // Every row names a different port, so no logger was served twice.
  EXPECT_EQ(ports.size(), rows.size() - 1);
  // All verified loggers of one family wrote the same profile bytes.
  for (const std::set<std::string>& d : digests) EXPECT_LE(d.size(), 1u);
  EXPECT_EQ(failed, faulty) << out;
  for (std::size_t k = 0; k < c.drives.size(); ++k) {
    if (c.drives[k] == Fault::None) {
      EXPECT_EQ(hub.driveLoggers[k]->lastOutcome(), VirtualDriveLogger::Outcome::Applied);
    }
  }
  // Every line names its logger; the summary ends the run.
  for (const std::string& line : Split(out, '\n')) {
    // Each console line either starts with a device path or is the summary line.
    if (line.rfind("/dev/", 0) != 0 && line.find("configured and verified,") == std::string::npos)
      ADD_FAILURE() << "a line without its logger: " << line;
  }
}

// The name generator gives the instances readable names ("Honest", "ThreeFaulty").
INSTANTIATE_TEST_SUITE_P(
    Station, Hub,
    ::testing::Values(HubCase{"Honest", {Fault::None, Fault::None, Fault::None},
                              {Fault::None, Fault::None, Fault::None}},
                      HubCase{"ThreeFaulty",
                              {Fault::None, Fault::PulledMidTransfer, Fault::ReadOnlyVolume},
                              {Fault::SilentHid, Fault::None, Fault::None}}),
    [](const ::testing::TestParamInfo<HubCase>& hub) { return std::string(hub.param.name); });

// Logger disks no automounter mounted: hidden from discovery and listed as
// unmounted until the mounter has mounted them.
class UnmountedDisks : public DrivePort {
 public:
  UnmountedDisks(DrivePort& inner, std::set<std::string> hidden)
      : inner_(inner), hidden_(std::move(hidden)) {}
  // Compacts the inner port's tables in place and keeps the order of the visible entries. Example:
  // with 3 found and entry 1 hidden, entry 2 swaps into slot 1 and 2 is returned. The hidden entry
  // ends up past the kept ones.
  int findLoggerDrives(DriveTables& tables) override {
    const int found = inner_.findLoggerDrives(tables);
    int kept = 0;
    for (int i = 0; i < found; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (isHidden(tables.loggerDiskPaths[at])) continue;
      std::swap(tables.loggerDiskPaths[static_cast<std::size_t>(kept)], tables.loggerDiskPaths[at]);
      std::swap(tables.loggerDriveRoots[static_cast<std::size_t>(kept)], tables.loggerDriveRoots[at]);
      ++kept;
    }
    // Leaves the path right after the last kept disk empty.
    tables.loggerDiskPaths[static_cast<std::size_t>(kept)].clear();
    return kept;
  }
  // A hidden disk is reported absent even while the inner port has it.
  bool diskPresent(const std::string& disk) override {
    return !isHidden(disk) && inner_.diskPresent(disk);
  }
  std::vector<std::string> unmountedLoggerVolumes() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return {hidden_.begin(), hidden_.end()};
  }
  // Unhides the disk, so the next discovery returns it.
  void mount(const std::string& disk) {
    std::lock_guard<std::mutex> lock(mutex_);
    hidden_.erase(disk);
  }

 private:
  bool isHidden(const std::string& disk) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hidden_.count(disk) != 0;
  }
  DrivePort& inner_;
  // Mutable so that the const members can lock it too.
  mutable std::mutex mutex_;
  std::set<std::string> hidden_;
};

// Answers the first disk later (as UDisks2 does while polkit asks), refuses
// the second.
class AnsweringMounter : public VolumeMounter {
 public:
  explicit AnsweringMounter(UnmountedDisks& disks) : disks_(disks) {}
  // Records every request. The first disk is answered later (Pending); every later request is
  // refused with the error text "Not authorized".
  MountResult mount(const std::string& disk, std::string&, std::string& error) override {
    asked.push_back(disk);
    if (asked.size() > 1) {
      error = "Not authorized";
      return MountResult::Refused;
    }
    pending_ = disk;
    return MountResult::Pending;
  }
  std::optional<MountAnswer> finishedMount() override {
    // Because of short-circuit evaluation, polls_ only counts calls made while a mount is pending.
    // The third such call completes it, and since polls_ is never reset, only the first pending
    // mount is delayed.
    if (pending_.empty() || ++polls_ < 3) return std::nullopt;
    // The disk is unhidden before the answer is returned, so a discovery that follows the answer
    // finds it.
    disks_.mount(pending_);
    MountAnswer answer;
    answer.blockDevice = pending_;
    answer.result = MountResult::Mounted;
    pending_.clear();
    return answer;
  }
  std::vector<std::string> asked;

 private:
  UnmountedDisks& disks_;
  std::string pending_;
  int polls_ = 0;
};

// A hub without an automounter: the station mounts what is unmounted, one
// disk at a time, serves what it mounted, and counts a disk it could not
// mount as a logger that failed, saying how to mount it by hand.
TEST(Station, MountsTheLoggerDisksNoAutomounterMounted) {
  VirtualHub hub(3, 0);
  // Disk 0 stays visible; disks 1 and 2 start out unmounted.
  const std::string waiting = VirtualDrives::DiskPath(1);
  const std::string refused = VirtualDrives::DiskPath(2);
  UnmountedDisks disks(hub.drives, {waiting, refused});
  AnsweringMounter mounter(disks);
  // Swaps the shared state's drive port and mounter for the wrappers.
  hub.shared->ports.drives = &disks;
  hub.shared->ports.mounter = &mounter;

  std::FILE* lines = std::tmpfile();
  ASSERT_NE(lines, nullptr);
  // An empty record path: this run writes no CSV record.
  const int status = ApplyToHub(hub, StartFormProfile("Cold Room", "120"), "", lines);
  std::rewind(lines);
  std::string out;
  for (int ch; (ch = std::fgetc(lines)) != EOF;) out.push_back(static_cast<char>(ch));
  std::fclose(lines);

  EXPECT_EQ(status, exit_status::LoggerFailed) << out;
  // The refused disk is asked for only after the waiting one, which shows mounts go one at a time
  // in order.
  EXPECT_EQ(mounter.asked, (std::vector<std::string>{waiting, refused})) << out;
  EXPECT_EQ(hub.driveLoggers[0]->lastOutcome(), VirtualDriveLogger::Outcome::Applied) << out;
  EXPECT_EQ(hub.driveLoggers[1]->lastOutcome(), VirtualDriveLogger::Outcome::Applied) << out;
  // The refused disk's logger is never written.
  EXPECT_EQ(hub.driveLoggers[2]->lastOutcome(), VirtualDriveLogger::Outcome::None) << out;
  EXPECT_NE(out.find("The logger's disk " + refused + " could not be mounted (Not authorized)"),
            std::string::npos)
      << out;
  // The failure entry starts its own line with the disk path.
  EXPECT_NE(out.find("\n" + refused + ": failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("2 configured and verified, 1 failed"), std::string::npos) << out;
}

}  // namespace
