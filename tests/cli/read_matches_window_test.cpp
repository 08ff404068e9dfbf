// `read` prints what the window shows: the command runs the same passes on
// the same form model, and what it prints must be what that form holds once
// the window's timer has gone on running, for both logger families.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "app/form_model.h"
#include "cli/headless.h"
#include "app/hid_link.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "core/control_ids.h"
#include "settings/clock.h"
#include "sim/memory_hid.h"
#include "sim/virtual_drive_logger.h"
#include "sim/virtual_drives.h"
#include "sim/virtual_hid_logger.h"
#include "support/test_tool.h"

namespace {

enum class Family { Drive, Hid };

// One logger of the family plugged in, the tool's state over the in-memory
// form, and the HID receive thread when the family needs it.
struct Bench {
  TempDir dir;
  std::unique_ptr<ToolState> state = std::make_unique<ToolState>();
  MemoryClock clock;
  ConsoleMessages console{nullptr};
  FormModel form{*state};
  VirtualDriveLogger driveLogger{dir.file("volume")};
  VirtualDrives drives;
  VirtualHidLogger hidLogger;
  MemoryHidPort port;
  std::unique_ptr<HidReceiveThread> receiver;

  explicit Bench(Family family) {
    state->ports.form = &form;
    state->ports.messages = &console;
    state->ports.clock = &clock;
    state->virtualLoggersOnly = true;
    InitialiseForm(*state);
    if (family == Family::Drive) {
      drives.add(driveLogger);
      state->ports.drives = &drives;
      EXPECT_TRUE(driveLogger.plugIn());
    } else {
      port.add(hidLogger);
      state->ports.hid = &port;
      receiver = StartHidReceiveThread(*state, port);
    }
  }
  ~Bench() {
    if (receiver) receiver->stop();
  }

  // What `read` writes on standard output, taken from a file put in its place.
  std::string Read(bool json) {
    HeadlessHooks hooks;
    hooks.beforePass = [this] { form.applyCarried(); };
    hooks.describeJson = DescribeLoggerJson;
    HeadlessRun run(*state, console, nullptr, std::move(hooks));
    const std::string path = dir.file(json ? "out.json" : "out.txt");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    const int status = run.read(json, 30);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(status, exit_status::Ok);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The window's timer goes on after the read: a second's worth of passes.
  void RunWindowPasses() {
    for (int i = 0; i < 20; ++i) {
      form.applyCarried();
      RunPollPass(*state);
      RefreshClock(*state);
    }
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ReadMatchesWindow, EveryPrintedFieldIsWhatTheFormShows) {
  struct Case {
    Family family;
    const char* name;
    const char* versionText;  // the form's own, as the window shows it
    const char* version;      // the same in the JSON
  };
  // Both default images hold 128000 bytes of records, 12-bit temperature and
  // humidity, every 300 s: 46545 records, 161.6 days.
  const char* recordingTime = "Longest recording time:161.6 days";
  const Case cases[] = {
      {Family::Drive, "drive", "FW Version:V2.4", "V2.4"},
      {Family::Hid, "hid", "Fw Version:V4.094", "V4.094"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Bench bench(c.family);
      const std::vector<std::string> printed = Lines(bench.Read(false));
      bench.RunWindowPasses();
      const FormPort& form = bench.form;
      ASSERT_FALSE(printed.empty());
      EXPECT_EQ(printed.front(), c.versionText);
      EXPECT_EQ(form.text(ctl::FwVersion), printed.front());
      EXPECT_EQ(printed.back(), recordingTime);
      EXPECT_EQ(form.text(ctl::RecordingTime), printed.back());
      // Every line in between: the same run's form, printed again after the
      // window's passes, says the same.
      EXPECT_EQ(Lines(bench.Read(false)), printed);
      for (const std::string& line : printed) {
        if (line.rfind("Recording Interval (Sec.): ", 0) == 0) {
          EXPECT_EQ(line.substr(27), "300");
        }
      }
    }
    {
      Bench bench(c.family);
      const nlohmann::json printed = nlohmann::json::parse(bench.Read(true), nullptr, false);
      ASSERT_TRUE(printed.is_object());
      bench.RunWindowPasses();
      const nlohmann::json shown = nlohmann::json::parse(SaveProfile(bench.form), nullptr, false);
      ASSERT_TRUE(shown.is_object());
      for (const auto& [key, value] : shown.items()) EXPECT_EQ(printed.value(key, nlohmann::json()), value) << key;
      EXPECT_EQ(printed.value("deviceId", ""), bench.form.text(ctl::DeviceId));
      EXPECT_EQ(printed.value("firmwareVersion", ""), c.version);
      EXPECT_EQ(bench.form.text(ctl::FwVersion), std::string(c.versionText));
    }
  }
}

}  // namespace
