/*
 * Reads the settings form into state.settings and checks each value against its range and against
 * what the connected logger reports it supports. ValidateSettings runs the readers in a fixed
 * order and returns false at the first failure, once a warning has been shown; fields read before
 * it keep their new values in state.settings. Channels are read before the alarms, because the
 * selected channels decide which alarms are read. The firmware refusal is tested last, so it only
 * runs once every field has passed.
 */
#include "settings/validation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/control_ids.h"
#include "core/codepage.h"
#include "core/text.h"

namespace {

// Bits of state.device.capabilityFlags that ReadChannels and the temperature unit check test
// before accepting a choice.
constexpr uint8_t kTemperatureSupported = 0x20;
constexpr uint8_t kHumiditySupported = 0x40;
constexpr uint8_t kFahrenheitSupported = 0x80;
// ValidateSettings refuses a logger that has this bit set in deviceFlags and whose fwVersion is
// above kLastAcceptingFirmware.
constexpr uint8_t kRejectsConfiguration = 0x04;   // deviceFlags bit 2
constexpr uint16_t kLastAcceptingFirmware = 0x4060;

// Values stored in settings.channels; kChannelBoth has both bits, so AlarmWanted's bit test
// matches it for temperature and for humidity.
constexpr uint8_t kChannelTemperature = 1;
constexpr uint8_t kChannelHumidity = 2;
constexpr uint8_t kChannelBoth = 3;

// `text` is a program text; it is shown in the user's language.
void Tell(ToolState& state, const char* text) {
  state.messages().show(Tr(text), MessageIcon::Warning);
}

// Part of a text that may be shorter than expected; empty beyond its end.
std::string_view Slice(std::string_view text, std::size_t pos,
                       std::size_t count = std::string_view::npos) {
  return pos < text.size() ? text.substr(pos, count) : std::string_view();
}

// "UTC+hh:mm" into signed hours and minutes; both carry the offset's sign.
bool ReadTimeZone(ToolState& state) {
  const std::string_view kLabel = N_("Time Zone Error");
  const std::string text = state.form().text(ctl::TimeZone);
  MessagePort* messages = state.ports.messages;
  int32_t hours = 0;
  int32_t minutes = 0;
  // For "UTC+08:30", Slice(text, 4, 2) gives "08" and Slice(text, 7) gives "30". A text too short
  // gives an empty slice, which ParseInteger reports as empty, and anything after the minutes is
  // reported as illegal characters.
  if (ParseInteger(messages, Slice(text, 4, 2), 0, 12, kLabel, hours) != 0) return false;
  if (ParseInteger(messages, Slice(text, 7), 0, 59, kLabel, minutes) != 0) return false;
  int32_t total = hours * 60 + minutes;
  // The sign is taken only from position 3: a '-' there makes the offset negative, and any other
  // character leaves it positive.
  if (text.size() > 3 && text[3] == '-') total = -total;
  // For "UTC-05:30": total is -330, wholeHours is -5 and tzMinutes is -330 + 300 = -30.
  const int32_t wholeHours = total / 60;  // truncates toward zero, keeping the sign
  state.settings.tzHours = static_cast<int8_t>(wholeHours);
  state.settings.tzMinutes = static_cast<int8_t>(total - 60 * wholeHours);
  return true;
}

bool ReadChannels(ToolState& state) {
  const uint8_t caps = state.device.capabilityFlags;
  // Selection 1 is humidity and 2 is both; any other index, -1 included, is treated as
  // temperature.
  switch (state.form().selection(ctl::Channel)) {
    case 1:
      if ((caps & kHumiditySupported) == 0) {
        Tell(state,
             "This Device don't support humidity measurement\r\n"
             "Please modify the channel parameter!");
        return false;
      }
      state.settings.channels = kChannelHumidity;
      return true;
    case 2:
      if ((caps & (kTemperatureSupported | kHumiditySupported)) !=
          (kTemperatureSupported | kHumiditySupported)) {
        Tell(state,
             "This Device don't support temperature & humidity measurement simultaneously\r\n"
             "Please modify the channel parameter!");
        return false;
      }
      state.settings.channels = kChannelBoth;
      return true;
    default:
      // No selection counts as temperature, the form's first entry.
      if ((caps & kTemperatureSupported) == 0) {
        Tell(state,
             "This Device don't support temperature measurement\r\n"
             "Please modify the channel parameter!");
        return false;
      }
      state.settings.channels = kChannelTemperature;
      return true;
  }
}

// A skipped alarm keeps its earlier value; the logger still receives it.
bool AlarmWanted(const ToolState& state, int box, uint8_t channelBit) {
  // Either an enabled box or a selected channel is enough for the alarm to be read.
  return state.form().enabled(box) || (state.settings.channels & channelBit) != 0;
}

bool ReadAlarms(ToolState& state) {
  LoggerSettings& s = state.settings;
  if (AlarmWanted(state, ctl::LowTempAlarm, kChannelTemperature) &&
      !ReadTemperatureAlarmLow(state, N_("Temperature Low Alarm Error")))
    return false;
  // The order check only runs when the high alarm was read: an unread pair may
  // be stale, and humidity alarms start as 0 and 0.
  if (AlarmWanted(state, ctl::HighTempAlarm, kChannelTemperature)) {
    if (!ReadTemperatureAlarmHigh(state, N_("Temperature High Alarm Error"))) return false;
    // If the low box was skipped, the stored low value from an earlier run is compared with the
    // newly read high.
    if (s.tempAlarmLowC >= s.tempAlarmHighC) {
      Tell(state, "Temperature High Alarm must be larger than Low Alarm");
      state.form().focus(ctl::LowTempAlarm);
      return false;
    }
  }
  double v = 0;
  if (AlarmWanted(state, ctl::LowHumidityAlarm, kChannelHumidity)) {
    if (ReadRealField(state, ctl::LowHumidityAlarm, N_("Humidity Low Alarm Error"), 0.0, 100.0, v) !=
        0)
      return false;
    s.humidityAlarmLow = v;
  }
  if (AlarmWanted(state, ctl::HighHumidityAlarm, kChannelHumidity)) {
    if (ReadRealField(state, ctl::HighHumidityAlarm, N_("Humidity High Alarm Error"), 0.0, 100.0,
                      v) != 0)
      return false;
    s.humidityAlarmHigh = v;
    if (s.humidityAlarmLow >= s.humidityAlarmHigh) {
      Tell(state, "Humidity High Alarm must be larger than Low Alarm");
      state.form().focus(ctl::LowHumidityAlarm);
      return false;
    }
  }
  return true;
}

// Converts a box's text into its fixed-width field: the converted bytes, then
// one zero byte if there is room. Bytes beyond that zero are left alone.
template <std::size_t N>
CodePageText StoreText(std::array<uint8_t, N>& field, std::string_view utf8) {
  // When the converted bytes fill all N bytes, no terminating zero is written.
  CodePageText text = ToCodePageChecked(utf8);
  const std::size_t n = std::min(text.bytes.size(), N);
  std::copy_n(text.bytes.begin(), n, field.begin());
  if (n < N) field[n] = 0;
  return text;
}

template <std::size_t N>
bool ReadTextField(ToolState& state, int box, std::array<uint8_t, N>& field, bool restricted,
                   bool allowEmpty, std::string_view label) {
  // CheckText gets the full converted bytes, not the clipped field, so a text longer than N is
  // reported as too long; firstUnheld marks the first character the code page could not hold.
  const CodePageText text = StoreText(field, state.form().text(box));
  if (CheckText(state.ports.messages, text.bytes, N, restricted, allowEmpty, label,
                text.firstUnheld) == 0)
    return true;
  // Zeroing the first byte leaves the field as an empty string after any failure.
  field[0] = 0;
  // The device ID box is not editable; a bad ID must not be sent again as is.
  if (box == ctl::DeviceId) state.form().setText(box, "");
  state.form().focusAtEnd(box);
  return false;
}

bool ReadTextFields(ToolState& state) {
  LoggerSettings& s = state.settings;
  // The && chain stops at the first failing box, and the fields after it are not read.
  return ReadTextField(state, ctl::Trademark, s.trademark, false, false, N_("Trademark Error")) &&
         ReadTextField(state, ctl::DeviceName, s.deviceName, false, false, N_("Device Name Error")) &&
         ReadTextField(state, ctl::UserInfo, s.userInfo, false, true, N_("User Information Error")) &&
         ReadTextField(state, ctl::Website, s.website, true, true, N_("Website Error")) &&
         ReadTextField(state, ctl::DeviceId, s.deviceId, true, false, N_("Device ID Error"));
}

void ReadStartMoment(ToolState& state) {
  LoggerSettings& s = state.settings;
  s.startOnTime = state.form().checked(ctl::StartOnTime) ? 1 : 0;
  // Taken whether or not "Start On Time" is checked; seconds are dropped.
  const LocalTime t = state.form().dateTime(ctl::StartPicker);
  // For 2025 the stored year is 25; only the low 8 bits of the offset from 2000 are kept.
  s.startYear = static_cast<uint8_t>((t.year - 2000) & 0xFF);
  s.startMonth = static_cast<uint8_t>(t.month);
  s.startDay = static_cast<uint8_t>(t.day);
  s.startHour = static_cast<uint8_t>(t.hour);
  s.startMinute = static_cast<uint8_t>(t.minute);
}

bool IsPasswordByte(uint8_t b) {
  // Zero is accepted because the array is zero-filled past the end of a shorter password.
  return b == 0 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

bool ReadPassword(ToolState& state) {
  auto& password = state.settings.pdfPassword;
  const std::string text = state.form().text(ctl::PdfPassword);
  const std::string bytes = ToCodePage(text);
  // Filling first means a shorter password leaves no bytes of the one stored before it.
  password.fill(0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), password.size()), password.begin());
  // Only the bytes that fit are looked at; anything longer is the length
  // check's business below.
  if (!std::all_of(password.begin(), password.end(), IsPasswordByte)) {
    password.fill(0);
    state.form().setText(ctl::PdfPassword, "");
    state.form().focusAtEnd(ctl::PdfPassword);
    Tell(state, "Pdf Password can only be composed of numbers and letters!");
    return false;
  }
  // Length is counted in UTF-8 characters, not bytes. A nine-letter password passes the character
  // check on its first eight bytes and then fails here; unlike the character check, this one
  // leaves the box text in place.
  if (Utf8Length(text) > password.size()) {
    Tell(state, "Pdf Password should not exceed 8 characters in length");
    return false;
  }
  return true;
}

}  // namespace

bool ValidateSettings(ToolState& state) {
  LoggerSettings& s = state.settings;
  FormPort& form = state.form();
  int32_t v = 0;

  // Cleared on every run, so no earlier value is sent.
  s.reservedWords.fill(0);

  // Each integer field is parsed into v and then narrowed to its settings field; the range passed
  // to ReadIntegerField is what makes that narrowing fit.
  if (ReadIntegerField(state, ctl::RecordLedFlash, 0, 60, N_("Record LED Flash Time Error"), v) != 0)
    return false;
  s.recordLedFlashSeconds = static_cast<uint16_t>(v);
  if (ReadIntegerField(state, ctl::AlarmLedFlash, 0, 60, N_("Alarm LED Flash Time Error"), v) != 0)
    return false;
  s.alarmLedFlashSeconds = static_cast<uint16_t>(v);

  if (!ReadTimeZone(state)) return false;
  s.dateFormat = static_cast<uint8_t>(form.selection(ctl::DateFormat));

  if (ReadIntegerField(state, ctl::StartDelay, 0, 1440, N_("Start Delay Error"), v) != 0) return false;
  s.startDelayMinutes = v;
  if (ReadIntegerField(state, ctl::Interval, 1, 86400, N_("Sampling Interval Error"), v) != 0)
    return false;
  s.intervalSeconds = v;

  if (!ReadChannels(state)) return false;

  s.tempUnit = static_cast<uint8_t>(form.selection(ctl::TempUnit));
  // Selection 1 is Fahrenheit, and it is refused unless the logger reports the Fahrenheit bit.
  if (s.tempUnit == 1 && (state.device.capabilityFlags & kFahrenheitSupported) == 0) {
    Tell(state,
         "This Device don't support ℉\r\n"
         "Please modify the temperature unit parameter!");
    return false;
  }

  if (!ReadAlarms(state)) return false;

  s.pdfLanguage = static_cast<uint8_t>(form.selection(ctl::PdfLanguage));
  // A checked box gives a timeout of 300; an unchecked box stores -1.
  s.powerSaveTimeout = form.checked(ctl::PowerSave) ? 300 : -1;
  s.alarmEnabled = form.checked(ctl::EnableAlarm) ? 1 : 0;
  s.outputCsv = form.checked(ctl::OutputCsv) ? 1 : 0;

  if (!ReadTextFields(state)) return false;
  // Never fails, so it sits between the checks without a return test.
  ReadStartMoment(state);
  if (!ReadPassword(state)) return false;

  // Only firmware newer than kLastAcceptingFirmware can reject configuration through this flag.
  if (state.device.fwVersion > kLastAcceptingFirmware &&
      (state.device.deviceFlags & kRejectsConfiguration) != 0) {
    Tell(state, "Device Rejected Configuration");
    return false;
  }
  return true;
}
