#include "app/station_ports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/state.h"
#include "formats/image_layout.h"
#include "sim/virtual_drives.h"
#include "support/test_tool.h"

namespace {

// One virtual drive logger plugged in, and a scan that has looked once.
class StationPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logger.plugIn());
    drives.add(logger);
    scan.refresh();
  }
  TempDir dir;
  VirtualDriveLogger logger{dir.file("volume")};
  VirtualDrives drives;
  LoggerScan scan{&drives, nullptr};
  const std::string port = VirtualDrives::DiskPath(0);
  std::unique_ptr<DriveTables> tables = std::make_unique<DriveTables>();
};

// A session's pass may run late and miss the one look of the scan that found
// its drive logger away while it re-enumerated: it must still see it go
// (for the whole of its next pass), then come back.
TEST_F(StationPorts, ALoggerThatCameBackUnseenReadsAsGoneUntilTheScanLooksAgain) {
  OneLoggerDrives session(scan, port);
  OneLoggerDrives other(scan, port);  // a session that looked in time
  ASSERT_EQ(session.findLoggerDrives(*tables), 1);
  ASSERT_EQ(other.findLoggerDrives(*tables), 1);

  logger.unplug();
  scan.refresh();
  EXPECT_EQ(other.findLoggerDrives(*tables), 0);
  ASSERT_TRUE(logger.plugIn());
  scan.refresh();
  // Gone for every look until the scan looks again: one pass sees it whole.
  EXPECT_EQ(session.findLoggerDrives(*tables), 0);
  EXPECT_FALSE(session.diskPresent(port));
  EXPECT_EQ(other.findLoggerDrives(*tables), 1);  // it saw it go already
  scan.refresh();
  EXPECT_EQ(session.findLoggerDrives(*tables), 1);
  EXPECT_EQ(tables->loggerDiskPaths[0], port);
  EXPECT_TRUE(session.diskPresent(port));
}

// A session's pass looks for itself, as a single run's pass does: what its
// logger did since the pass before is seen before the pass acts on it, even
// when the station's own look has not come round, and the whole pass goes by
// that look. (A session that missed its logger's leaving waited in vain.)
TEST_F(StationPorts, ASessionsPassSeesWhatItsLoggerDidSinceThePassBefore) {
  logger.faults.removeAfterWrite = true;
  OneLoggerDrives session(scan, port);
  ASSERT_EQ(session.findLoggerDrives(*tables), 1);

  std::ofstream(dir.file("volume/CONFIG.CFG")) << "block";
  EXPECT_EQ(session.findLoggerDrives(*tables), 0);
  // Back already at another thread's look: this pass still saw it go.
  ASSERT_TRUE(logger.plugIn());
  scan.refresh();
  EXPECT_FALSE(session.diskPresent(port));
  EXPECT_EQ(session.findLoggerDrives(*tables), 1);  // the next pass finds it
  EXPECT_TRUE(session.diskPresent(port));
}

}  // namespace
