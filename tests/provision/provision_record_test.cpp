/*
 * Checks the provision record. SettingsDigest gives a 64-character digest of a config block that
 * leaves out the logger clock. AppendProvisionRecord adds one CSV line per ProvisionEntry and
 * writes the header only into a file that is new or empty. Entry and Block build fixed inputs, and
 * the tests read the file back and compare it with ProvisionHeader and ProvisionLine. Further
 * cases cover a file begun with the older, shorter header; forked processes appending at once; a
 * last line with no newline; and failed writes, which must be reported in the result and leave the
 * file as it was.
 */
#include "provision/provision_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/config_block.h"
#include "support/file_room.h"
#include "support/test_tool.h"

namespace {

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Fills only the columns the older header also has; profile digest, port, operator, host and tool
// version stay empty unless a test sets them.
ProvisionEntry Entry(std::string deviceId, std::string result) {
  ProvisionEntry e;
  e.when = std::chrono::system_clock::time_point(std::chrono::seconds(1733817600));  // 2024-12-10 08:00 UTC
  // The zone goes into a column of its own; the expected lines show the time itself written in UTC
  // with a Z, not shifted by this zone.
  e.zone = "UTC+08:00";
  e.deviceId = std::move(deviceId);
  e.firmwareBefore = "0x4060";
  e.firmwareAfter = "0x4061";
  e.profileName = "cold-room";
  // 64 characters, the length SettingsDigest returns.
  e.settingsSha256 = std::string(64, 'a');
  e.result = std::move(result);
  return e;
}

// A block as the Configure step builds it for a layout B logger.
std::vector<uint8_t> Block(uint8_t second, int32_t intervalSeconds) {
  auto state = std::make_unique<ToolState>();
  state->device.fwVersionHigh = 0x40;
  state->settings.intervalSeconds = intervalSeconds;
  state->settings.startOnTime = 1;
  state->settings.startMinute = 30;  // the start time is a setting, not the clock
  // The fifth field is the minute, which the layout A case below changes; the last is the seconds
  // that Block takes.
  state->clock.loggerClock = {24, 5, 17, 13, 45, second};
  EXPECT_TRUE(BuildConfigBlock(*state));
  const auto bytes = BlockBytes(state->block);
  return {bytes.begin(), bytes.end()};
}

TEST(ProvisionRecord, DigestLeavesOutOnlyTheClock) {
  const std::string base = SettingsDigest(Block(30, 60));
  EXPECT_EQ(base.size(), 64u);
  // Moving the clock one second keeps the digest, while moving the interval one second changes it.
  EXPECT_EQ(SettingsDigest(Block(31, 60)), base);
  EXPECT_NE(SettingsDigest(Block(30, 61)), base);

  // Layout A carries the clock in the same record, six bytes long.
  auto a = std::make_unique<ToolState>();
  // This high version byte, unlike Block's 0x40, gives the layout A block the comment above
  // describes.
  a->device.fwVersionHigh = 0x21;
  a->clock.loggerClock = {24, 5, 17, 13, 45, 30};
  ASSERT_TRUE(BuildConfigBlock(*a));
  const auto first = BlockBytes(a->block);
  const std::string digestA = SettingsDigest(first);
  // The length is cleared so the rebuild starts from an empty block and the digest covers only the
  // new one.
  a->block.length = 0;
  a->clock.loggerClock.minute = 46;
  ASSERT_TRUE(BuildConfigBlock(*a));
  EXPECT_EQ(SettingsDigest(BlockBytes(a->block)), digestA);
  EXPECT_NE(digestA, base);
}

// Lines go in whole, the header once, and fields that CSV would split are
// quoted, doubled quotes and line breaks included; UTF-8 passes unchanged.
TEST(ProvisionRecord, AppendsWholeQuotedLinesUnderOneHeader) {
  TempDir dir;
  const std::string path = dir.file("provision.csv");

  ProvisionEntry first = Entry("A0001", "verified");
  first.profileSha256 = std::string(64, 'b');
  first.usbPort = "1-1.2";
  first.operatorName = "ops";
  // The comma in this value forces quoting in the first expected line.
  first.host = "bench,2";
  first.toolVersion = "3.35";
  ASSERT_TRUE(AppendProvisionRecord(path, first).ok);
  // The comma in the device ID, the quotes and the line break in the result each force quoting;
  // the CJK characters alone would not.
  ProvisionEntry odd = Entry("冷库,2号", "failed: logger said \"no\"\nthen left");
  // An empty value is written as an empty field, not as "".
  odd.profileName = "";
  const RecordWrite w = AppendProvisionRecord(path, odd);
  ASSERT_TRUE(w.ok) << w.message;

  // In the second line, each quote in the result is doubled and the line break stays inside the
  // quotes. Its five later columns are empty, which gives the trailing ",,,,,".
  const std::string expected =
      ProvisionHeader() +
      "2024-12-10T08:00:00Z,UTC+08:00,A0001,0x4060,0x4061,cold-room," + std::string(64, 'a') +
      ",verified," + std::string(64, 'b') + ",1-1.2,ops,\"bench,2\",3.35\n"
      "2024-12-10T08:00:00Z,UTC+08:00,\"冷库,2号\",0x4060,0x4061,," + std::string(64, 'a') +
      ",\"failed: logger said \"\"no\"\"\nthen left\",,,,,\n";
  EXPECT_EQ(ReadText(path), expected);

  // A record begun before the later columns came goes on without them, so
  // no line has more fields than its header.
  const std::string old = dir.file("old.csv");
  const std::string oldLine =
      "2024-12-09T08:00:00Z,UTC+08:00,A0000,0x4060,0x4061,cold-room,x,verified\n";
  // ProvisionHeader(true) gives the shorter header, so the line appended below carries only its
  // first eight columns.
  const std::string oldText = ProvisionHeader(true) + oldLine;
  WriteFile(old, Bytes(oldText.begin(), oldText.end()));
  ASSERT_TRUE(AppendProvisionRecord(old, first).ok);
  EXPECT_EQ(ReadText(old), ProvisionHeader(true) + oldLine +
                               "2024-12-10T08:00:00Z,UTC+08:00,A0001,0x4060,0x4061,cold-room," +
                               std::string(64, 'a') + ",verified\n");
}

// Several processes appending to a new file at once: one header, and every
// line whole.
TEST(ProvisionRecord, ConcurrentAppendersKeepLinesWhole) {
  TempDir dir;
  const std::string path = dir.file("provision.csv");
  constexpr int kProcesses = 4;
  constexpr int kLines = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      // Each child writes 25 lines with a 300-character result, so each line is long enough that
      // an interleaved write would show.
      for (int i = 0; i < kLines; ++i)
        ok = AppendProvisionRecord(path, Entry("P" + std::to_string(p) + "-" + std::to_string(i),
                                               std::string(300, 'r')))
                 .ok && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = ReadText(path);
  ASSERT_EQ(text.rfind(ProvisionHeader(), 0), 0u);
  std::size_t lines = 0;
  // The line count is kept by the loop's own increment, one per newline-ended line after the
  // header.
  for (std::size_t pos = ProvisionHeader().size(); pos < text.size(); ++lines) {
    const std::size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(pos, end + 1 - pos);
    // Every device ID here begins with P, and no earlier column has a value starting with P, so
    // ",P" finds the ID column.
    const std::size_t id = line.find(",P");
    ASSERT_NE(id, std::string::npos) << line;
    const std::string device = line.substr(id + 1, line.find(',', id + 1) - id - 1);
    // The whole line must equal what ProvisionLine makes for that ID, so a line that was cut or
    // mixed with another fails.
    EXPECT_EQ(line, ProvisionLine(Entry(device, std::string(300, 'r'))));
    pos = end + 1;
  }
  // 4 processes × 25 lines = 100 lines.
  EXPECT_EQ(lines, static_cast<std::size_t>(kProcesses * kLines));
}

TEST(ProvisionRecord, EmptyFileGetsTheHeaderAndAnUnendedLineIsNotJoined) {
  TempDir dir;
  const std::string path = dir.file("provision.csv");
  // A file of zero length counts as new and gets the header.
  WriteFile(path, {});
  ASSERT_TRUE(AppendProvisionRecord(path, Entry("A1", "verified")).ok);
  EXPECT_EQ(ReadText(path).rfind(ProvisionHeader(), 0), 0u);

  const std::string handEdited = dir.file("edited.csv");
  // This file holds text with no final newline, and no header.
  WriteFile(handEdited, Bytes{'x', ',', 'y'});
  ASSERT_TRUE(AppendProvisionRecord(handEdited, Entry("A2", "verified")).ok);
  // The old text is ended with a newline before the new line, and no header is added to a file
  // that already has content.
  EXPECT_EQ(ReadText(handEdited), "x,y\n" + ProvisionLine(Entry("A2", "verified")));
}

TEST(ProvisionRecord, FailureIsReportedNotThrown) {
  TempDir dir;
  // A missing folder gives a false result whose message names the path, with nothing thrown.
  const RecordWrite w = AppendProvisionRecord(dir.file("no/such/folder.csv"), Entry("A1", "verified"));
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.message.find("no/such/folder.csv"), std::string::npos);

  // A volume that fills up mid-line: the short write is taken back, so the
  // file keeps its earlier lines and no half line.
  const std::string path = dir.file("provision.csv");
  ASSERT_TRUE(AppendProvisionRecord(path, Entry("A1", "verified")).ok);
  const std::string before = ReadText(path);
  {
    // The FileRoom lasts only for this block; while it exists the append must fail, and afterwards
    // the file must read exactly as before.
    FileRoom room(before.size() + 20);
    EXPECT_FALSE(AppendProvisionRecord(path, Entry("A2", "verified")).ok);
  }
  EXPECT_EQ(ReadText(path), before);
  // The next append lands right after the earlier lines, so the failed attempt left no stray
  // bytes.
  ASSERT_TRUE(AppendProvisionRecord(path, Entry("A3", "verified")).ok);
  EXPECT_EQ(ReadText(path), before + ProvisionLine(Entry("A3", "verified")));

  // A file that refuses writes keeps what it had.
  if (::geteuid() != 0) {
    ::chmod(path.c_str(), 0444);
    EXPECT_FALSE(AppendProvisionRecord(path, Entry("A2", "verified")).ok);
    EXPECT_EQ(ReadText(path), before + ProvisionLine(Entry("A3", "verified")));
  }
}

}  // namespace
