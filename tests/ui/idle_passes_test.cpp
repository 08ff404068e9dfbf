// The window's passes rest while no logger is there and nothing is to be
// done, when its ports tell of changes; a change runs a pass at once. A port
// that cannot tell keeps the passes going, as they always went.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>

#include "app/poll_pass.h"
#include "core/control_ids.h"
#include "sim/virtual_drive_logger.h"
#include "sim/virtual_drives.h"
#include "support/test_tool.h"
#include "window_fixture.h"

namespace {

// The virtual drives, telling of changes through an eventfd as the real port
// does through udev and the mount table; or, unsignalled, not at all.
class SignalledDrives : public DrivePort {
 public:
  SignalledDrives(DrivePort& inner, bool tells)
      : inner_(inner), fd_(tells ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1) {}
  ~SignalledDrives() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int findLoggerDrives(DriveTables& tables) override { return inner_.findLoggerDrives(tables); }
  bool diskPresent(const std::string& path) override { return inner_.diskPresent(path); }
  int changeFd() const override { return fd_; }
  void takeChanges() override {
    eventfd_t value = 0;
    static_cast<void>(::eventfd_read(fd_, &value));
  }
  void signal() {
    if (fd_ >= 0) static_cast<void>(::eventfd_write(fd_, 1));
  }

 private:
  DrivePort& inner_;
  int fd_;
};

struct Case {
  const char* name;
  bool portTells;
};

class IdlePasses : public ::testing::TestWithParam<Case> {};

TEST_P(IdlePasses, RestWithoutALoggerAndWakeAtOnceOnAChange) {
  TestApp();
  TempDir dir;
  VirtualDrives virtualDrives;
  VirtualDriveLogger logger(dir.file("drive"));
  virtualDrives.add(logger);
  SignalledDrives drives(virtualDrives, GetParam().portTells);
  MemoryMessages messages;
  MemoryClock clock;
  auto state = std::make_unique<ToolState>();
  state->ports.messages = &messages;
  state->ports.clock = &clock;
  state->ports.drives = &drives;
  state->virtualLoggersOnly = true;
  CUSBDlg window(*state);
  auto* timer = window.findChild<QTimer*>("pollTimer");
  RunEventsFor(1000, [&] { return state->poll.firstPassDone; });
  state->poll.lookUntil = {};  // past the look after the start
  RunEventsFor(300, [&] { return !timer->isActive(); });
  EXPECT_EQ(timer->isActive(), !GetParam().portTells);

  // Plugged in unannounced: resting passes do not see it.
  ASSERT_TRUE(logger.plugIn());
  RunEventsFor(200);
  const std::string caption = window.form().text(ctl::Configure);
  if (GetParam().portTells) {
    EXPECT_EQ(caption, "Plug Device");
    drives.signal();  // what udev or the mount table would say
  }
  QElapsedTimer since;
  since.start();
  RunEventsFor(1000, [&] { return window.form().text(ctl::Configure) == "Configure"; });
  EXPECT_EQ(window.form().text(ctl::Configure), "Configure");
  // At once: one pass, not the next second's clock tick.
  if (GetParam().portTells) {
    EXPECT_LT(since.elapsed(), 500);
  }
  EXPECT_TRUE(timer->isActive());  // a logger is there: the passes go on
}

INSTANTIATE_TEST_SUITE_P(Ports, IdlePasses,
                         ::testing::Values(Case{"telling", true}, Case{"polled", false}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
