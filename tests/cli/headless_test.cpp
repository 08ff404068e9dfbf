#include "cli/headless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "app/form_model.h"
#include "app/hid_link.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "core/control_ids.h"
#include "formats/image_layout.h"
#include "sim/memory_hid.h"
#include "sim/virtual_drives.h"
#include "sim/virtual_hid_logger.h"
#include "support/start_profile.h"
#include "support/test_tool.h"
#include "upgrade/firmware_images.h"

namespace {

// The profile the tests apply: the start form with a name and an interval typed in.
std::string TestProfile() { return StartFormProfile("Cold Room", "120"); }

std::string DeviceIdOf(const std::vector<uint8_t>& image) {
  const auto* start = reinterpret_cast<const char*>(image.data() + img::DeviceId);
  return std::string(start, strnlen(start, img::DeviceIdSize));
}

// A packing station without a window: the tool's state over the in-memory
// form, a console that keeps its lines to itself, and virtual loggers. The
// script runs before every pass, as a person at the station would act.
struct Station {
  TempDir dir;
  std::unique_ptr<ToolState> state = std::make_unique<ToolState>();
  MemoryClock clock;
  ConsoleMessages console{nullptr};
  FormModel form{*state};
  std::string profile = TestProfile();
  std::vector<ProvisionedLogger> recorded;
  std::function<void()> script;

  Station() {
    state->ports.form = &form;
    state->ports.messages = &console;
    state->ports.clock = &clock;
    state->virtualLoggersOnly = true;
    InitialiseForm(*state);
  }

  HeadlessRun Run(StopSignals* stop) {
    HeadlessHooks hooks;
    hooks.beforePass = [this] {
      form.applyCarried();
      if (script) script();
    };
    hooks.loadProfile = [this](ToolState& s) -> std::optional<std::string> {
      const ProfileLoad loaded = LoadProfile(s, profile);
      if (!loaded.ok) return loaded.message;
      form.setDateTime(ctl::StartPicker, loaded.startTime);
      return std::nullopt;
    };
    hooks.recordLogger = [this](const ProvisionedLogger& logger) {
      recorded.push_back(logger);
      return true;
    };
    return HeadlessRun(*state, console, stop, std::move(hooks));
  }
};

// Three loggers of a family, one after another, each keeping its device ID;
// Ctrl+C after the third ends the run with its summary. At a station the
// next one may well go in before the last one comes out, so that no pass
// ever sees no logger at all.
struct EachCase {
  const char* name;
  bool hid;
  bool nextFirst;
};

void PrintTo(const EachCase& c, std::ostream* out) { *out << c.name; }

class HeadlessEach : public ::testing::TestWithParam<EachCase> {};

TEST_P(HeadlessEach, EachLoggerPluggedInGetsTheProfileUntilStopped) {
  const EachCase c = GetParam();
  Station station;
  std::vector<std::unique_ptr<VirtualDriveLogger>> drivesLoggers;
  std::vector<std::unique_ptr<VirtualHidLogger>> hidLoggers;
  VirtualDrives drives;
  MemoryHidPort port;
  port.tellChanges();
  std::vector<bool> in(3, false);
  for (int k = 0; k < 3; ++k) {
    const std::string id = "LOGGER-" + std::to_string(k + 1);
    if (c.hid) {
      hidLoggers.push_back(std::make_unique<VirtualHidLogger>());
      hidLoggers.back()->setText(img::DeviceId, img::DeviceIdSize, id);
      port.unplug(port.add(*hidLoggers.back()));
    } else {
      drivesLoggers.push_back(std::make_unique<VirtualDriveLogger>(station.dir.file("volume" + std::to_string(k))));
      drivesLoggers.back()->setText(img::DeviceId, img::DeviceIdSize, id);
      drives.add(*drivesLoggers.back());
    }
  }
  const auto plug = [&](std::size_t k, bool plugIn) {
    in[k] = plugIn;
    if (c.hid) {
      plugIn ? port.plug(k) : port.unplug(k);
    } else if (plugIn) {
      ASSERT_TRUE(drivesLoggers[k]->plugIn());
    } else {
      drivesLoggers[k]->unplug();
    }
  };
  std::unique_ptr<HidReceiveThread> receiver;
  if (c.hid) {
    station.state->ports.hid = &port;
    receiver = StartHidReceiveThread(*station.state, port);
  } else {
    station.state->ports.drives = &drives;
  }
  std::size_t next = 0;
  int passes = 0;
  bool stopped = false;
  station.script = [&] {
    const std::size_t done = station.recorded.size();
    if (done == in.size() || ++passes > 2000) {  // the last one, or a run that hangs
      if (!stopped) std::raise(SIGINT);
      stopped = true;
    } else if (c.nextFirst && next == done) {
      plug(next++, true);
    } else if (done > 0 && in[done - 1]) {
      plug(done - 1, false);
    } else if (next == done && std::count(in.begin(), in.end(), true) == 0) {
      plug(next++, true);
    }
  };
  StopSignals stop;
  EXPECT_EQ(station.Run(&stop).apply(true, std::nullopt), exit_status::Ok);
  if (receiver) receiver->stop();
  ASSERT_EQ(station.recorded.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const ProvisionedLogger& r = station.recorded[k];
    EXPECT_TRUE(r.verified) << r.failure;
    EXPECT_EQ(r.deviceId, "LOGGER-" + std::to_string(k + 1));
    if (!c.hid) {
      EXPECT_EQ(DeviceIdOf(drivesLoggers[k]->image()), r.deviceId);
      EXPECT_EQ(drivesLoggers[k]->lastOutcome(), VirtualDriveLogger::Outcome::Applied);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Headless, HeadlessEach,
                         ::testing::Values(EachCase{"DriveLastPulledOutFirst", false, false},
                                           EachCase{"DriveNextPluggedInFirst", false, true},
                                           EachCase{"HidLastPulledOutFirst", true, false},
                                           EachCase{"HidNextPluggedInFirst", true, true}),
                         [](const ::testing::TestParamInfo<EachCase>& param) {
                           return std::string(param.param.name);
                         });

// A logger that takes the block but keeps one parameter as it was is caught
// by reading it again; a profile the form cannot take stops before any block.
TEST(Headless, FailuresHaveTheirOwnExitStatus) {
  {
    Station station;
    VirtualDriveLogger logger(station.dir.file("volume"));
    logger.faults.ignoredRecord = 0x15;  // the device name
    VirtualDrives drives;
    drives.add(logger);
    station.state->ports.drives = &drives;
    ASSERT_TRUE(logger.plugIn());
    EXPECT_EQ(station.Run(nullptr).apply(false, 30), exit_status::LoggerFailed);
    ASSERT_EQ(station.recorded.size(), 1u);
    EXPECT_FALSE(station.recorded[0].verified);
    EXPECT_EQ(station.recorded[0].failure, "the logger holds other settings than were sent");
    EXPECT_NE(station.recorded[0].sent.length, 0);
  }
  {
    Station station;
    station.profile.replace(station.profile.find("\"120\""), 5, "\"12x\"");
    VirtualDriveLogger logger(station.dir.file("volume"));
    VirtualDrives drives;
    drives.add(logger);
    station.state->ports.drives = &drives;
    ASSERT_TRUE(logger.plugIn());
    EXPECT_EQ(station.Run(nullptr).apply(false, 30), exit_status::ProfileInvalid);
    ASSERT_EQ(station.recorded.size(), 1u);
    EXPECT_NE(station.recorded[0].failure.find("intervalSeconds"), std::string::npos);
    EXPECT_EQ(logger.receivedBlocks(), 0);
  }
  {
    Station station;  // nobody plugs a logger in
    EXPECT_EQ(station.Run(nullptr).apply(false, 1), exit_status::NoLogger);
  }
}

// An HID logger one version below the tool's firmware is upgraded first,
// then configured, then read again where it stays connected.
TEST(Headless, AnOlderHidLoggerIsUpgradedThenConfigured) {
  Station station;
  VirtualHidLogger logger;
  const uint16_t old = static_cast<uint16_t>(kAppImageKl26Version - 1);
  logger.setU8(img::FwVersionHigh, static_cast<uint8_t>(old >> 8));
  logger.setU8(img::FwVersionLow, static_cast<uint8_t>(old));
  logger.setText(img::DeviceId, img::DeviceIdSize, "HID-7");
  MemoryHidPort port;
  port.add(logger);
  station.state->ports.hid = &port;
  std::unique_ptr<HidReceiveThread> receiver = StartHidReceiveThread(*station.state, port);
  const int status = station.Run(nullptr).apply(false, 30);
  receiver->stop();
  EXPECT_EQ(status, exit_status::Ok);
  ASSERT_EQ(station.recorded.size(), 1u);
  const ProvisionedLogger& r = station.recorded[0];
  EXPECT_TRUE(r.verified) << r.failure;
  EXPECT_EQ(r.deviceId, "HID-7");
  EXPECT_EQ(r.firmwareBefore, old);
  EXPECT_EQ(r.firmwareAfter, kAppImageKl26Version);
}

}  // namespace

namespace {

// An HID logger that keeps its old high temperature alarm after taking the
// block is caught by reading it again in place.
TEST(Headless, AnHidLoggerThatKeepsAnOldAlarmIsCaught) {
  Station station;
  VirtualHidLogger logger;
  MemoryHidPort port;
  // Called as the transfer completes, before anything reads the logger again.
  logger.onTransfer = [&logger](VirtualHidLogger::Outcome) {
    logger.image()[img::TempAlarmHigh] = 0xC8;  // 10.0 degC, not the profile's
    logger.image()[img::TempAlarmHigh + 1] = 0;
  };
  port.add(logger);
  station.state->ports.hid = &port;
  std::unique_ptr<HidReceiveThread> receiver = StartHidReceiveThread(*station.state, port);
  const int status = station.Run(nullptr).apply(false, 30);
  receiver->stop();
  EXPECT_EQ(status, exit_status::LoggerFailed);
  ASSERT_EQ(station.recorded.size(), 1u);
  EXPECT_EQ(station.recorded[0].failure, "the logger holds other settings than were sent");
}

}  // namespace
