/*
 * Checks that a settings profile saved from a filled-in form loads into a fresh form unchanged and
 * gives the same config block, and that a faulty profile is refused with a message naming the
 * field while the form, view and poll flags stay as they were. Tool wraps ModelTool with helpers
 * that set a control and then send the form event a person's action would cause. SavedProfile
 * takes one form through a fixed series of edits, with poll passes between them, and returns its
 * saved text. Both tests start from that text, and With and Without make the faulty cases by
 * rewriting or dropping one line of it.
 */
#include "provision/profile.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/form_events.h"
#include "app/form_model.h"
#include "app/poll_pass.h"
#include "formats/config_block.h"
#include "settings/validation.h"
#include "support/model_tool.h"
#include "support/test_tool.h"

namespace {

struct Tool : ModelTool {
  // Only the text changes; unlike Choose and Click, no form event is sent.
  void Type(int id, const std::string& text) { form.setText(id, text); }
  void Choose(int id, int index) {
    form.setSelection(id, index);
    OnFormEvent(s(), id, FormEvent::SelectionChanged);
  }
  void Click(int id) {
    // Flips the current state, so two clicks leave the box as it was; the event goes out after the
    // flip, so its handler sees the new state.
    form.setChecked(id, !form.checked(id));
    OnFormEvent(s(), id, FormEvent::Clicked);
  }
  // A logger that measures both and knows degF, of the HID family.
  void Logger() {
    s().device.fwVersionHigh = 0x40;
    s().device.fwVersionLow = 0x20;
    // fwVersion is the high byte followed by the low one: 0x40 and 0x20 give 0x4020.
    s().device.fwVersion = 0x4020;
    s().device.capabilityFlags = 0xE0;
    s().device.sensorTempMin = -400;
    s().device.sensorTempMax = 850;
  }
  std::vector<uint8_t> Block() {
    // Settings must validate before a block is built; on failure the last message the tool showed
    // is printed.
    EXPECT_TRUE(ValidateSettings(s())) << tool.messages.last();
    // Clearing the length makes the build start from an empty block, so the returned bytes hold
    // only this build.
    s().block.length = 0;
    EXPECT_TRUE(BuildConfigBlock(s()));
    const auto bytes = BlockBytes(s().block);
    return {bytes.begin(), bytes.end()};
  }
};

// A form filled in by a person: every field away from its initial value.
std::string SavedProfile(Tool& a) {
  a.Logger();
  // The time zone is picked by its entry text, so the case does not depend on where that entry
  // sits in the list.
  a.Choose(ctl::TimeZone, a.form.findEntry(ctl::TimeZone, "UTC-05:30"));
  a.Choose(ctl::PdfLanguage, 1);
  // This pass handles the language choice before the date format is set against it on the next
  // line.
  RunPollPass(a.s());
  a.Choose(ctl::DateFormat, 0);  // not the one the language would suggest
  a.Type(ctl::StartDelay, "15");
  a.Type(ctl::Interval, "120");
  a.Choose(ctl::Channel, 2);
  a.Click(ctl::EnableAlarm);
  a.Choose(ctl::TempUnit, 1);
  // The unit goes to Fahrenheit (saved as "F") and is handled before the alarm temperatures are
  // typed, so they are entered in that unit.
  RunPollPass(a.s());
  a.Type(ctl::LowTempAlarm, "33.0");
  a.Type(ctl::HighTempAlarm, "50.5");
  a.Type(ctl::LowHumidityAlarm, "25.5");
  a.Type(ctl::HighHumidityAlarm, "75");
  a.Click(ctl::PowerSave);
  a.Click(ctl::OutputCsv);
  a.Type(ctl::RecordLedFlash, "5");
  a.Type(ctl::AlarmLedFlash, "60");
  // Quotes, non-ASCII text, a comma and a backslash all pass through the JSON text, and the round
  // trip compares that text byte for byte.
  a.Type(ctl::Trademark, "ACME \"冷链\"");
  a.Type(ctl::DeviceName, "冷库 4, 东");
  a.Type(ctl::UserInfo, "Batch 7\\line");
  a.Type(ctl::Website, "www.example.com");
  a.Type(ctl::PdfPassword, "ab12");
  // The loading form in the round-trip test enables this control the same way before LoadProfile,
  // so both forms see it in the same state.
  a.form.setEnabled(ctl::StartOnTime, true);
  a.Click(ctl::StartOnTime);
  // The seconds are zero; the expected profile text carries the time only to the minute.
  a.form.setDateTime(ctl::StartPicker, {2025, 2, 28, 23, 45, 0});
  // Typed last, yet the round-trip test expects the profile to leave it out.
  a.Type(ctl::DeviceId, "A0001");
  RunPollPass(a.s());
  // The profile is taken from the form's controls, after the final poll pass.
  return SaveProfile(a.form);
}

// Saved from one form, loaded into a fresh one before any logger is read,
// the profile gives the same form and, once a logger is there, the same
// block; only the device ID is the new logger's own.
TEST(Profile, RoundTripGivesTheSameBlock) {
  Tool a;
  const std::string profile = SavedProfile(a);
  // Searched as plain text, so the ID must appear nowhere in the profile, not just under one key.
  EXPECT_EQ(profile.find("A0001"), std::string::npos);
  EXPECT_NE(profile.find("\"tempUnit\": \"F\""), std::string::npos);
  EXPECT_NE(profile.find("\"startTime\": \"2025-02-28 23:45\""), std::string::npos);

  Tool b;
  b.form.setEnabled(ctl::StartOnTime, true);  // as for a logger that offers it
  const ProfileLoad load = LoadProfile(b.s(), profile);
  ASSERT_TRUE(load.ok) << load.message;
  // The loaded start time is put into the picker here, before the poll pass and the second save.
  b.form.setDateTime(ctl::StartPicker, load.startTime);
  RunPollPass(b.s());
  // Equal text means the load set every field, lost none, and kept the order and layout of the
  // saved JSON.
  EXPECT_EQ(SaveProfile(b.form), profile);
  EXPECT_EQ(b.form.text(ctl::LowTempAlarm), "33.0");
  EXPECT_EQ(b.form.text(ctl::LowTempUnitSign), "℉");
  EXPECT_EQ(b.form.text(ctl::DateFormat), "日/月/年");
  EXPECT_TRUE(b.form.enabled(ctl::StartPicker));

  // The logger is described only after the load, so the profile is applied while no logger is
  // known.
  b.Logger();
  b.Type(ctl::DeviceId, "A0001");
  // Tool a had its logger set before its edits; b gets its logger after loading. The blocks must
  // still match byte for byte.
  EXPECT_EQ(b.Block(), a.Block());
  EXPECT_NEAR(b.s().settings.tempAlarmLowC, 0.55001, 1e-9);
}

// Writes the raw JSON value of one field, or drops the field.
std::string With(std::string doc, const std::string& key, const std::string& raw) {
  // The lazy match ends at the first newline and keeps a trailing comma in $1, so the object's
  // commas survive. For example, with raw "yes", "powerSave": true,\n becomes "powerSave":
  // "yes",\n. A raw value that holds a newline adds whole lines, as the last two cases do.
  const std::regex line("\"" + key + "\": [^\\n]*?(,?)\\n");
  return std::regex_replace(doc, line, "\"" + key + "\": " + raw + "$1\n");
}
std::string Without(std::string doc, const std::string& key) {
  // Only a line indented by exactly two spaces matches, and its newline goes with it.
  return std::regex_replace(doc, std::regex("  \"" + key + "\": [^\\n]*\\n"), "");
}

// Every kind of fault names its field and leaves the form as it was.
TEST(Profile, BadProfileChangesNothing) {
  Tool a;
  const std::string good = SavedProfile(a);
  struct Case {
    std::string doc;
    std::string says;
  };
  // Each says text is a fragment searched for in the message, so some cases give only the field
  // name.
  const std::vector<Case> cases = {
      {"{ \"profileVersion\": 1, ", "not valid JSON"},
      {"[1, 2]", "JSON object"},
      {With(good, "profileVersion", "2"), "\"profileVersion\" 2 is not one"},
      {Without(good, "profileVersion"), "\"profileVersion\" is missing"},
      {Without(good, "intervalSeconds"), "\"intervalSeconds\" is missing"},
      {With(good, "intervalSeconds", "120"), "\"intervalSeconds\" must be a text"},
      {With(good, "intervalSeconds", "\"0\""), "\"intervalSeconds\" must be a whole number from 1 to 86400"},
      {With(good, "startDelayMinutes", "\"1e3\""), "\"startDelayMinutes\" must be a whole number"},
      {With(good, "powerSave", "\"yes\""), "\"powerSave\" must be true or false"},
      {With(good, "tempUnit", "\"K\""), "\"tempUnit\" must be one of:\n\"C\" or \"F\""},
      {With(good, "timeZone", "\"UTC+05:45\""), "\"timeZone\" must be an entry"},
      {With(good, "tempAlarmLow", "\"2.05\""), "\"tempAlarmLow\" must be a number with at most one decimal"},
      {With(good, "tempAlarmHigh", "\"400.0\""), "\"tempAlarmHigh\" must be a number with at most one decimal from -328.0 to 392.0"},
      {With(good, "humidityAlarmHigh", "\"100.5\""), "\"humidityAlarmHigh\""},
      {With(good, "deviceName", "\"冷库冷库冷库冷库冷库冷\""), "\"deviceName\" must be at most 20 bytes"},
      {With(good, "trademark", "\"\""), "\"trademark\" must not be empty"},
      {With(good, "userInfo", "\"😀\""), "\"userInfo\" holds a character"},
      {With(good, "website", "\"www.例子.com\""), "\"website\" may hold only"},
      {With(good, "pdfPassword", "\"abc!\""), "\"pdfPassword\""},
      {With(good, "startTime", "\"2025-02-29 08:00\""), "\"startTime\" must be a date"},
      {With(good, "website", "\"\",\n  \"deviceId\": \"A1\""), "unknown field \"deviceId\""},
      {With(good, "channel", "\"Humidity\",\n  \"channel\": \"Temperature\""), "\"channel\" is given more than once"},
  };
  for (const Case& c : cases) {
    // A fresh Tool per case, with no saved profile loaded, gives the baseline each failed load is
    // compared against.
    Tool b;
    // Starting the count at zero means any view change during the load shows up.
    b.view.changes = 0;
    const std::string before = SaveProfile(b.form);
    const uint32_t flags = b.s().poll.changeFlags;
    const ProfileLoad load = LoadProfile(b.s(), c.doc);
    EXPECT_FALSE(load.ok) << c.says;
    EXPECT_NE(load.message.find(c.says), std::string::npos) << load.message;
    // rfind from position 0 is true only when the message begins with "Profile: ".
    EXPECT_EQ(load.message.rfind("Profile: ", 0), 0u) << load.message;
    // The refusal must leave no trace: the form saves the same, the view is not changed, and the
    // poll change flags are unchanged.
    EXPECT_EQ(SaveProfile(b.form), before) << c.says;
    EXPECT_EQ(b.view.changes, 0) << c.says;
    EXPECT_EQ(b.s().poll.changeFlags, flags) << c.says;
  }
}

}  // namespace
