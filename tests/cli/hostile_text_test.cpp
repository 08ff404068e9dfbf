// Texts that come from a logger or a profile, through the commands without a
// window: what `read` and `apply` print, what the record keeps, and what a
// profile may hand the logger. A logger's text may hold anything its 20 or
// 100 bytes can; none of it may act on the terminal or forge a line, a
// spreadsheet cell or a shortened setting.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/console.h"
#include "app/form_model.h"
#include "cli/headless.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "provision/provision_record.h"
#include "core/control_ids.h"
#include "formats/image_layout.h"
#include "sim/virtual_drives.h"
#include "support/start_profile.h"
#include "support/test_tool.h"

namespace {

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Control bytes other than the line breaks, and C1 controls in UTF-8.
bool HoldsRawControls(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::size_t Lines(const std::string& out) {
  std::size_t n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

// Standard output into a file for the length of one call.
class CapturedStdout {
 public:
  explicit CapturedStdout(const std::string& path) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
  }
  ~CapturedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

 private:
  int saved_ = -1;
};

std::string Profile(const std::string& deviceName) {
  std::string profile = StartFormProfile("Cold Room");
  // As a hand-edited profile would hold it: JSON escapes.
  profile.replace(profile.find("\"Cold Room\""), 11, "\"" + deviceName + "\"");
  return profile;
}

// One drive logger at a station without a window, its console and the
// record in files, as `apply --record` and `read` run them.
struct Station {
  TempDir dir;
  std::unique_ptr<ToolState> state = std::make_unique<ToolState>();
  MemoryClock clock;
  std::FILE* consoleFile = std::fopen(dir.file("console").c_str(), "w+");
  ConsoleMessages console{consoleFile};
  FormModel form{*state};
  VirtualDriveLogger logger{dir.file("volume")};
  VirtualDrives drives;
  std::string profile;

  explicit Station(std::string profileText) : profile(std::move(profileText)) {
    state->ports.form = &form;
    state->ports.messages = &console;
    state->ports.clock = &clock;
    state->ports.drives = &drives;
    state->virtualLoggersOnly = true;
    drives.add(logger);
    InitialiseForm(*state);
  }
  ~Station() { std::fclose(consoleFile); }

  HeadlessRun Run() {
    HeadlessHooks hooks;
    hooks.beforePass = [this] { form.applyCarried(); };
    hooks.loadProfile = [this](ToolState& s) -> std::optional<std::string> {
      const ProfileLoad loaded = LoadProfile(s, profile);
      if (!loaded.ok) return loaded.message;
      form.setDateTime(ctl::StartPicker, loaded.startTime);
      return std::nullopt;
    };
    hooks.recordLogger = [this](const ProvisionedLogger& l) {
      ProvisionEntry entry;
      entry.deviceId = l.deviceId;
      entry.profileName = "@profile";
      entry.result = l.verified ? "verified" : "failed: " + l.failure;
      return AppendProvisionRecord(dir.file("record.csv"), entry).ok;
    };
    return HeadlessRun(*state, console, nullptr, std::move(hooks));
  }
  std::string Console() {
    std::fflush(consoleFile);
    return TextOf(dir.file("console"));
  }
};

struct HostileText {
  const char* what;
  int offset, size;      // the logger's field; size 0: the profile's device name
  std::string text;      // as the logger holds it, or as the profile's JSON spells it
  std::string printed;   // how `read` (and `apply`, for a device ID) prints it
  std::string recorded;  // the record's device_id field; empty: not looked at
  std::string refusal;   // profile rows: the message, empty when taken
};

std::vector<HostileText> Texts() {
  using namespace img;
  return {
      {"device ID forging a line", DeviceId, DeviceIdSize, "A1\nconfigured X",
       "A1\\nconfigured X", "\"A1\nconfigured X\"", ""},
      {"device ID as a formula", DeviceId, DeviceIdSize, "=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")",
       "\"'=HYPERLINK(\"\"x\"\")\"", ""},
      {"device ID beginning with a quote", DeviceId, DeviceIdSize, "'-7", "'-7", "''-7", ""},
      {"device ID beginning with a tab", DeviceId, DeviceIdSize, "\t+1", "\\t+1", "'\t+1", ""},
      {"device ID plain", DeviceId, DeviceIdSize, "VH000001", "VH000001", "VH000001", ""},
      {"device name retitling the terminal", DeviceName, DeviceNameSize, "\x1b]0;owned\x07",
       "\\x1b]0;owned\\x07", "", ""},
      {"user info clearing the screen", UserInfo, UserInfoSize, "\x1b[2J\x1b[H\r\x7f",
       "\\x1b[2J\\x1b[H\\r\\x7f", "", ""},
      {"trademark switching to the other screen", Trademark, TrademarkSize, "\x1b[?1049h",
       "\\x1b[?1049h", "", ""},
      {"website in Chinese kept", Website, WebsiteSize, "\xb0\xa1", "啊", "", ""},
      {"profile device name with NUL", 0, 0, "ab\\u0000cd", "", "",
       "Profile: \"deviceName\" must not hold the character \\u0000 (NUL)"},
      {"profile device name with ESC taken whole", 0, 0, "a\\u001bb", "a\x1b" "b", "", ""},
  };
}

TEST(HostileTexts, ReachTheTerminalEscapedTheRecordDefusedAndTheLoggerWhole) {
  for (const HostileText& t : Texts()) {
    SCOPED_TRACE(t.what);
    const bool fromProfile = t.size == 0;
    Station station(Profile(fromProfile ? t.text : "Cold Room"));
    if (!fromProfile) station.logger.setText(t.offset, t.size, t.text);
    ASSERT_TRUE(station.logger.plugIn());

    if (!fromProfile) {
      const std::string readOut = station.dir.file("read");
      int status = 0;
      {
        CapturedStdout capture(readOut);
        status = station.Run().read(false, 30);
      }
      EXPECT_EQ(status, exit_status::Ok);
      const std::string out = TextOf(readOut);
      EXPECT_FALSE(HoldsRawControls(out)) << out;
      EXPECT_EQ(Lines(out), 25u) << out;
      EXPECT_NE(out.find(": " + t.printed + "\n"), std::string::npos) << out;
      if (t.offset != img::DeviceId) continue;
    }

    const int status = station.Run().apply(false, 30);
    const std::string console = station.Console();
    EXPECT_FALSE(HoldsRawControls(console)) << console;
    if (!t.refusal.empty()) {
      EXPECT_EQ(status, exit_status::ProfileInvalid);
      EXPECT_NE(console.find(": " + t.refusal + "\n"), std::string::npos) << console;
      EXPECT_EQ(station.logger.receivedBlocks(), 0);
      continue;
    }
    EXPECT_EQ(status, exit_status::Ok) << console;
    if (fromProfile) {
      const auto* name = reinterpret_cast<const char*>(station.logger.image().data() + img::DeviceName);
      EXPECT_EQ(std::string(name, strnlen(name, img::DeviceNameSize)), t.printed);
      continue;
    }
    EXPECT_NE(console.find("configured and verified " + t.printed + "\n"), std::string::npos)
        << console;
    // read waited, then apply: waiting, configuring, verifying, the result.
    EXPECT_EQ(Lines(console), 5u) << console;
    const std::string record = TextOf(station.dir.file("record.csv"));
    EXPECT_NE(record.find(",," + t.recorded + ",,,'@profile,,verified,"), std::string::npos)
        << record;
  }
}

// The tool's own messages keep their line breaks and their Chinese; only
// what would act on a terminal is escaped.
TEST(HostileTexts, TheToolsOwnLinesStayAsTheyAre) {
  TempDir dir;
  std::FILE* file = std::fopen(dir.file("out").c_str(), "w+");
  ASSERT_NE(file, nullptr);
  {
    ConsoleMessages console(file);
    console.show("配置工具已经运行!\n请勿重复运行!");
    console.show("This Device don't support ℉\r\nat\x1b[31m once\r");
    console.line("\xc2\x9b" "31m \xff \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xc3");
  }
  std::fclose(file);
  EXPECT_EQ(TextOf(dir.file("out")),
            "配置工具已经运行!\n请勿重复运行!\n"
            "This Device don't support ℉\r\nat\\x1b[31m once\\r\n"
            "\\u009b31m \\xff \\xe0\\x80\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 \\xc3\n");
  EXPECT_EQ(TerminalText("a\nb\r\n"), "a\\nb\\r\\n");
}

}  // namespace
