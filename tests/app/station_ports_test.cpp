#include "app/station_ports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/state.h"
#include "formats/image_layout.h"
#include "sim/virtual_drives.h"
#include "support/test_tool.h"

namespace {

// A session's pass may run late and miss the one look of the scan that found
// its drive logger away while it re-enumerated: it must still see it go
// (for the whole of its next pass), then come back.
TEST(StationPorts, ALoggerThatCameBackUnseenReadsAsGoneUntilTheScanLooksAgain) {
  TempDir dir;
  VirtualDriveLogger logger(dir.file("volume"));
  ASSERT_TRUE(logger.plugIn());
  VirtualDrives drives;
  drives.add(logger);
  LoggerScan scan(&drives, nullptr);
  scan.refresh();
  const std::string port = VirtualDrives::DiskPath(0);
  OneLoggerDrives session(scan, port);
  OneLoggerDrives other(scan, port);  // a session that looked in time
  auto tables = std::make_unique<DriveTables>();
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
TEST(StationPorts, ASessionsPassSeesWhatItsLoggerDidSinceThePassBefore) {
  TempDir dir;
  VirtualDriveLogger logger(dir.file("volume"));
  logger.faults.removeAfterWrite = true;
  ASSERT_TRUE(logger.plugIn());
  VirtualDrives drives;
  drives.add(logger);
  LoggerScan scan(&drives, nullptr);
  scan.refresh();
  const std::string port = VirtualDrives::DiskPath(0);
  OneLoggerDrives session(scan, port);
  auto tables = std::make_unique<DriveTables>();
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
