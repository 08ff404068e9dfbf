/*
 * Checks the station demo. ParseDemoOption takes --demo=station with a logger count from 1 to 32
 * and an optional folder after a second colon. A StationDemo fixture, built for two loggers, lets
 * the tests write a FAULTS file into one logger's folder. The next look at the drives or the HID
 * port must then switch the named faults on or off for that logger only. Names a logger does not
 * know are reported once each through the callback the demo was given, with control characters
 * kept out. The last test runs enumerate, present and open from four threads while a fault file is
 * rewritten.
 */
#include "sim/station_demo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/test_tool.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  // Truncates, so each rewrite replaces the whole fault list.
  std::ofstream(path, std::ios::trunc) << text;
}

TEST(StationDemo, TakesOnlyAStationOfOneToThirtyTwo) {
  DemoRequest demo;
  std::string refused;
  // Everything after the second colon is the folder, spaces included.
  ASSERT_TRUE(ParseDemoOption("--demo=station:32:/tmp/my station", demo, &refused));
  EXPECT_EQ(demo.kind, DemoKind::Station);
  EXPECT_EQ(demo.loggers, 32);
  EXPECT_EQ(demo.folder, "/tmp/my station");
  ASSERT_TRUE(ParseDemoOption("--demo=station:1", demo, &refused));
  EXPECT_TRUE(demo.folder.empty() && demo.loggers == 1 && refused.empty());
  // Each malformed count is refused with the same range message, including a trailing colon with
  // no folder after it.
  for (const char* bad : {"--demo=station", "--demo=station:", "--demo=station:0",
                          "--demo=station:33", "--demo=station:-1", "--demo=station:3x",
                          "--demo=station:3:"}) {
    refused.clear();
    EXPECT_FALSE(ParseDemoOption(bad, demo, &refused)) << bad;
    EXPECT_NE(refused.find("from 1 to 32"), std::string::npos) << bad;
  }
  refused.clear();
  EXPECT_FALSE(ParseDemoOption("--demo=stations", demo, &refused));
  EXPECT_TRUE(refused.empty());  // no demo option at all: the usual usage error
}

// A FAULTS file, written and rewritten while the ports are in use, gives its
// logger each fault by name and takes it away again; only that logger.
class StationFaults : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<std::string> told;
  std::string error;
  // Declared after dir, told and error because members are built in declaration order and the demo
  // uses all three; the callback collects every line the demo reports.
  StationDemo demo{DemoRequest{dir.path(), DemoKind::Station, false, 2}, error,
                   [this](const std::string& line) { told.push_back(line); }};
  DriveTables tables;

  // Each logger's fault file sits in its own folder under the demo's folder.
  std::string Faults(const char* folder) { return dir.path() + "/" + folder + "/" + kFaultFileName; }
  // findLoggerDrives rereads the drive loggers' fault files; the test shows that diskPresent also
  // does.
  void LookAtDrives() { demo.drives().findLoggerDrives(tables); }
};

TEST_F(StationFaults, EachNameSwitchesItsFaultOnAndOffForThatLoggerAlone) {
  ASSERT_TRUE(error.empty()) << error;
  using F = VirtualDriveLogger::Faults;
  const struct {
    const char* name;
    // A pointer to a member, so one table row can test and count any of the five drive faults.
    bool F::*fault;
  } kDrive[] = {{"pulled-mid-transfer", &F::removeAfterWrite},
                {"silent", &F::silent},
                {"read-only", &F::readOnly},
                {"full", &F::volumeFull},
                {"differing-read-back", &F::differingReadBack}};
  const auto on = [](const F& f) {
    // The bools add as 0 or 1, giving the number of faults switched on.
    return f.removeAfterWrite + f.silent + f.readOnly + f.volumeFull + f.differingReadBack;
  };
  for (const auto& row : kDrive) {
    SCOPED_TRACE(row.name);
    // The name follows a '#' line and has leading blanks and a CRLF ending, so the reader must
    // skip comments and trim both ends.
    WriteText(Faults("drive-02"), std::string("# set by hand\n  ") + row.name + " \r\n");
    LookAtDrives();
    EXPECT_TRUE(demo.driveLogger(2).faults.*row.fault);
    // Exactly one fault is on, so a name never turns on a neighbouring fault.
    EXPECT_EQ(on(demo.driveLogger(2).faults), 1);
    EXPECT_EQ(on(demo.driveLogger(1).faults), 0);
    fs::remove(Faults("drive-02"));
    EXPECT_TRUE(demo.drives().diskPresent(VirtualDrives::DiskPath(0)));  // a look too
    LookAtDrives();
    EXPECT_EQ(on(demo.driveLogger(2).faults), 0);
  }

  // A full volume keeps what arrives by its name, without its bytes.
  WriteText(Faults("drive-01"), "full\n");
  WriteText(dir.path() + "/drive-01/CONFIG.CFG", "records");
  LookAtDrives();
  EXPECT_TRUE(fs::exists(dir.path() + "/drive-01/CONFIG.CFG"));
  EXPECT_EQ(fs::file_size(dir.path() + "/drive-01/CONFIG.CFG"), 0u);

  MemoryHidPort& port = demo.hid();
  const std::string path = MemoryHidPort::Path(1);  // hid-02
  HidOpen opened = HidOpen::Failed;
  // Opened before any fault file exists, so faults must reach a channel that is already open.
  std::shared_ptr<HidChannel> writer = port.open(path, HidAccess::Write, opened);
  ASSERT_TRUE(writer);
  HidReport report{};
  report[0] = VirtualHidLogger::kReadImage;
  // Logger numbers count from 1, so edit takes number - 1 as its index.
  const auto silent = [&](int number) {
    bool s = false;
    port.edit(static_cast<std::size_t>(number - 1), [&](VirtualHidLogger& l) { s = l.faults.silent; });
    return s;
  };
  // For HID, present() alone rereads the fault file; no enumerate is needed.
  WriteText(Faults("hid-02"), "silent\n");
  EXPECT_TRUE(port.present(path));
  EXPECT_TRUE(silent(2));
  EXPECT_FALSE(silent(1));
  // The new list replaces the old one, so silent goes off as hold-writes comes on.
  WriteText(Faults("hid-02"), "hold-writes\n");
  port.enumerate();
  EXPECT_FALSE(silent(2));
  // The write on the channel opened earlier now gives TimedOut with the 30 passed as its timeout.
  EXPECT_EQ(writer->write(report, 30).status, HidWrite::TimedOut);
  fs::remove(Faults("hid-02"));
  port.enumerate();
  EXPECT_EQ(writer->write(report, 30).status, HidWrite::Written);
  EXPECT_TRUE(told.empty()) << told.front();
}

TEST_F(StationFaults, ANameALoggerDoesNotKnowIsToldOnceAndNeverShownRaw) {
  ASSERT_TRUE(error.empty()) << error;
  // The third line holds control characters and names no fault.
  WriteText(Faults("hid-01"), "full\nsilent\n\x1b]0;owned\x07\n");
  demo.hid().enumerate();
  // After this second read of the same file, the messages must still not repeat.
  demo.hid().present(MemoryHidPort::Path(0));
  WriteText(Faults("hid-01"), "full\nsilent\n\x1b]0;owned\x07\nfull\n");  // rewritten
  demo.hid().enumerate();
  // Two messages in all, the unknown name and the bad line once each, despite two reads, a rewrite
  // and a second "full".
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("hid-01/FAULTS: this logger has no fault \"full\"; it knows: silent, "
                         "hold-writes"),
            std::string::npos)
      << told[0];
  EXPECT_NE(told[1].find("line 3 names no fault"), std::string::npos) << told[1];
  EXPECT_EQ(told[1].find('\x1b'), std::string::npos);
  bool silent = false;
  demo.hid().edit(0, [&](VirtualHidLogger& l) { silent = l.faults.silent; });
  EXPECT_TRUE(silent);  // the names it knows still count
}

// The station's HID loggers are searched, opened and tested for presence by
// several threads at once while a person rewrites a fault file (run it under
// ThreadSanitizer: tools/dev sanitize).
TEST_F(StationFaults, ManyThreadsLookAtTheHidLoggersAtOnce) {
  ASSERT_TRUE(error.empty()) << error;
  MemoryHidPort& port = demo.hid();
  std::atomic<bool> stop{false};
  std::atomic<int> looks{0};
  std::vector<std::thread> threads;
  // Four threads, two on each HID path (t % 2), each looping until stop.
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = MemoryHidPort::Path(t % 2);
      while (!stop.load()) {
        EXPECT_EQ(port.enumerate().size(), 2u);
        EXPECT_TRUE(port.present(path));
        HidOpen opened = HidOpen::Failed;
        EXPECT_TRUE(port.open(path, HidAccess::Read, opened));
        looks.fetch_add(1);
      }
    });
  }
  // Twenty rewrites five milliseconds apart, alternating between two lists that hold only known
  // names.
  for (int i = 0; i < 20; ++i) {
    WriteText(Faults("hid-01"), i % 2 ? "silent\n" : "hold-writes\nsilent\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  // More than 20 looks across the threads shows they ran alongside the rewrites.
  EXPECT_GT(looks.load(), 20);
  // Every name written is known, so nothing is reported.
  EXPECT_TRUE(told.empty());
}

}  // namespace
