/*
 * Builds the default image every virtual logger starts from, writes little-endian and text fields
 * into it, takes a set of received records into an image all or nothing, appends each received set
 * to a text log, and guards the "DAT.SRC" file a logger shares with whatever a person keeps in its
 * folder. ApplyRecords finds each record's row in the layout picked by the image's firmware high
 * byte. It checks the whole set first, then applies it to copies of the image and clock, and
 * replaces both together. ImageFile remembers the bytes it last wrote. Through LookAt, write and
 * removeOwn compare the file on disk with those bytes before they replace or remove anything. A
 * differing file is first copied to the first free ".orig" name.
 */
#include "sim/logger_parameters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "drive/logger_files.h"
#include "drive/volume_io.h"
#include "formats/image_layout.h"
#include "formats/record_layout.h"

// The image starts as MinDriveImageLength zero bytes, so every field not set below reads as zero.
std::vector<uint8_t> DefaultLoggerImage(uint8_t fwVersionHigh, uint8_t fwVersionLow) {
  std::vector<uint8_t> image(img::MinDriveImageLength);
  PutU8(image, img::MemoryTypeCode, 0);
  PutU8(image, img::TempSampleBits, 12);
  PutU8(image, img::CapabilityFlags,
        img::CapExtended | img::CapTemperature | img::CapHumidity | img::CapFahrenheit);
  // The size spans three byte fields, low byte first: 0x01F400 is stored as 0x00, 0xF4, 0x01.
  const uint32_t memory = 0x01F400;  // 128000 bytes of records
  PutU8(image, img::MemoryBytesLow, static_cast<uint8_t>(memory));
  PutU8(image, img::MemoryBytesMid, static_cast<uint8_t>(memory >> 8));
  PutU8(image, img::MemoryBytesHigh, static_cast<uint8_t>(memory >> 16));
  PutU16(image, img::SensorTempMax, 850);
  // The cast keeps the two's-complement pattern, so -400 is stored as 0xFE70.
  PutU16(image, img::SensorTempMin, static_cast<uint16_t>(-400));
  PutU8(image, img::FwVersionHigh, fwVersionHigh);
  PutU8(image, img::FwVersionLow, fwVersionLow);
  PutU8(image, img::SensorKind, 1);
  PutU8(image, img::ProductIdHigh, 0x01);
  PutU8(image, img::ProductIdLow, img::LoggerProductIdLow);
  PutU16(image, img::RequiredToolLevel, ToolLevel);
  PutU16(image, img::BatteryMillivolts, 3000);

  PutU8(image, img::PdfLanguage, 0);
  PutU8(image, img::TempUnit, 0);
  PutU32(image, img::StartDelaySeconds, 0);
  PutU32(image, img::IntervalSeconds, 300);
  PutU16(image, img::TempAlarmHigh, 160);  // 8.0 degC in 0.05 degC
  PutU16(image, img::TempAlarmLow, 40);    // 2.0 degC
  PutU16(image, img::HumidityAlarmHigh, 800);
  PutU16(image, img::HumidityAlarmLow, 200);
  PutText(image, img::DeviceName, img::DeviceNameSize, "Virtual Logger");
  PutText(image, img::DeviceId, img::DeviceIdSize, "VL000001");
  PutText(image, img::Website, img::WebsiteSize, "www.example.com");
  PutText(image, img::UserInfo, img::UserInfoSize, "Demo cold chain");
  PutText(image, img::Trademark, img::TrademarkSize, "KELM");
  PutU32(image, img::PowerSaveTimeout, 0xFFFFFFFFu);
  PutU8(image, img::ChannelMask, 3);
  PutU8(image, img::DateFormat, 1);
  PutU8(image, img::TzHours, 8);
  PutU8(image, img::TzMinutes, 0);
  return image;
}

void PutU8(std::vector<uint8_t>& image, int offset, uint8_t v) {
  image[static_cast<std::size_t>(offset)] = v;
}
// The wider writers are built on PutU8, so every field goes low byte first: PutU32 of 300 (0x12C)
// writes 0x2C, 0x01, 0x00, 0x00.
void PutU16(std::vector<uint8_t>& image, int offset, uint16_t v) {
  PutU8(image, offset, static_cast<uint8_t>(v));
  PutU8(image, offset + 1, static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& image, int offset, uint32_t v) {
  PutU16(image, offset, static_cast<uint16_t>(v));
  PutU16(image, offset + 2, static_cast<uint16_t>(v >> 16));
}
// The whole field is zeroed before copying. A shorter text is followed by zeros, but a text as
// long as the field or longer fills it completely and has no zero after it.
void PutText(std::vector<uint8_t>& image, int offset, int size, std::string_view bytes) {
  auto at = image.begin() + offset;
  std::fill(at, at + size, uint8_t{0});
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(size)),
              at);
}

namespace {

// Records are matched by command byte only, and a duplicate command counts once. The check passes
// when every header row and every layout row except the start time has at least one record.
bool EveryRowPresent(RecordLayout layout, std::span<const ReceivedRecord> records) {
  auto has = [&](uint8_t command) {
    return std::any_of(records.begin(), records.end(),
                       [&](const ReceivedRecord& r) { return r.command == command; });
  };
  for (const RecordRow& row : kHeaderRows)
    if (!has(row.command)) return false;
  for (const RecordRow& row : LayoutRows(layout))
    // The tool sends the start time only with Start On Time.
    if (row.source != RecordSource::StartTime && !has(row.command)) return false;
  return true;
}

}  // namespace

bool ApplyRecords(std::vector<uint8_t>& image, std::span<const ReceivedRecord> records,
                  ApplyRules rules, LoggerClock& clock) {
  if (image.size() < img::MinDriveImageLength) return false;
  // The layout comes from the image's own firmware high byte, so images with different high bytes
  // can accept different record sets.
  const RecordLayout layout = LayoutFor(image[img::FwVersionHigh]);
  // The first pass only checks. A record whose data length differs from its row's width refuses
  // the whole set before anything is written. A command without a row passes unless refuseUnknown
  // is set.
  for (const ReceivedRecord& r : records) {
    const RecordRow* row = FindRow(layout, r.command);
    // A record without a parameter row (firmware, say) is not a setting.
    if (!row && rules.refuseUnknown) return false;
    if (row && row->width != r.data.size()) return false;
  }
  if (rules.requireEveryRow && !EveryRowPresent(layout, records)) return false;

  // The second pass writes into copies, so the caller's image and clock change only at the two
  // assignments at the end. A refused set leaves both untouched.
  std::vector<uint8_t> next = image;
  LoggerClock nextClock = clock;
  for (const ReceivedRecord& r : records) {
    const RecordRow* row = FindRow(layout, r.command);
    if (!row) continue;
    // A source with an offset of zero or more is copied byte for byte at that offset, and its
    // length was checked against the row's width above. A negative offset means the value is
    // spread over fields or kept outside the image, and the switch handles it.
    const int offset = ImageOffsetOf(row->source);
    if (offset >= 0) {
      std::copy(r.data.begin(), r.data.end(), next.begin() + offset);
      continue;
    }
    switch (row->source) {
      case RecordSource::TimeZone:
        next[img::TzHours] = r.data[0];
        next[img::TzMinutes] = r.data[1];
        break;
      case RecordSource::AlarmEnabled:
        // Only the alarm bit of OptionBits changes. Any nonzero first data byte sets it and zero
        // clears it, and the other bits stay as they were.
        next[img::OptionBits] = static_cast<uint8_t>(
            (next[img::OptionBits] & ~img::OptionAlarm) | (r.data[0] ? img::OptionAlarm : 0));
        break;
      case RecordSource::OutputCsv:
        next[img::OptionBits] = static_cast<uint8_t>(
            (next[img::OptionBits] & ~img::OptionCsv) | (r.data[0] ? img::OptionCsv : 0));
        break;
      case RecordSource::Clock:
      case RecordSource::ClockWithTrailer:
        // Both clock forms take the first six data bytes as the new clock. Any bytes after the
        // sixth are not used here.
        nextClock = {r.data[0], r.data[1], r.data[2], r.data[3], r.data[4], r.data[5]};
        break;
      default:
        break;  // nothing the logger keeps in its image
    }
  }
  image = std::move(next);
  clock = nextClock;
  return true;
}

void AppendReceivedLog(const std::string& path, bool applied, std::span<const uint8_t> bytes) {
  if (path.empty()) return;
  // The log shares the folder with whatever a person keeps there: a link or
  // a FIFO under its name gets nothing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                                          O_NOCTTY | O_CLOEXEC, 0644);
  struct stat info {};
  // O_NOFOLLOW makes open fail on a symbolic link. This check closes anything else that opened but
  // is not a regular file, such as a FIFO, which O_NONBLOCK keeps from waiting for a reader.
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return;
  }
  // After fdopen succeeds the stream owns the descriptor and fclose closes it. Only when fdopen
  // fails is the descriptor closed by hand.
  std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "a");
  if (!out) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // One line per set, for example "applied 01 A0" for the bytes 0x01, 0xA0.
  std::fprintf(out, "%s", applied ? "applied" : "refused");
  for (uint8_t b : bytes) std::fprintf(out, " %02X", b);
  std::fputc('\n', out);
  std::fclose(out);
}

namespace {

// A name in the folder as a logger's file: its bytes when it is a plain file
// no longer than `limit`; `present` whenever anything is there at all.
struct FoundFile {
  bool present = false;
  std::optional<std::vector<uint8_t>> bytes;
  // Anything there but the very bytes `written` says this logger left.
  bool other(const std::optional<std::vector<uint8_t>>& written) const {
    // A file counts as someone else's when its bytes could not be read whole (not a plain file, or
    // too long) or differ from `written`. When nothing was written yet, any file present counts.
    return present && (!bytes || bytes != written);
  }
};

// Presence is also checked without following links, so a dangling link or a FIFO counts as present
// even though no bytes come back.
FoundFile LookAt(const std::string& folder, const std::string& name, std::size_t limit) {
  FoundFile found;
  found.bytes = ReadWholeVolumeFile(folder, name.c_str(), limit);
  struct stat info {};
  found.present = found.bytes || ::fstatat(AT_FDCWD, LoggerFilePath(folder, name.c_str()).c_str(),
                                           &info, AT_SYMLINK_NOFOLLOW) == 0;
  return found;
}

}  // namespace

std::optional<std::vector<uint8_t>> ImageFile::read() const {
  // The buffer is cut to the count read, so a count of zero gives an empty vector rather than
  // nullopt.
  std::vector<uint8_t> bytes(kImageCapacity);
  const std::optional<std::size_t> count =
      ReadVolumeFile(folder_, kImageFile, bytes.data(), bytes.size());
  if (!count) return std::nullopt;
  bytes.resize(*count);
  return bytes;
}

bool ImageFile::foreign() const {
  return LookAt(folder_, kImageFile, kImageCapacity).other(written_);
}

bool ImageFile::write(std::span<const uint8_t> bytes) {
  // The file is looked at once, and this one look decides whether a copy aside is needed before
  // replacing it.
  const FoundFile found = LookAt(folder_, kImageFile, kImageCapacity);
  if (found.other(written_)) {
    // Only a plain file a logger could have written is copied; anything else
    // stays where it is, untouched.
    if (!found.bytes) return false;
    // The first free name, or one that already holds these very bytes.
    for (int n = 0;; ++n) {
      const std::string copy =
          std::string(kImageFile) + ".orig" + (n == 0 ? "" : "." + std::to_string(n));
      const FoundFile there = LookAt(folder_, copy, kImageCapacity);
      if (there.present) {
        if (there.bytes == found.bytes) break;
        continue;
      }
      // VolumeReplace::Never keeps the copy from overwriting anything. Any result but Written
      // gives up the whole write and leaves "DAT.SRC" as it was.
      if (WriteVolumeFileChecked(folder_, copy.c_str(), found.bytes->data(), found.bytes->size(),
                                 VolumeReplace::Never) != VolumeWrite::Written)
        return false;
      break;
    }
  }
  // written_ changes only after a successful write, so a failed write keeps comparing against the
  // previous bytes.
  if (!WriteVolumeFile(folder_, kImageFile, bytes.data(), bytes.size())) return false;
  written_.emplace(bytes.begin(), bytes.end());
  return true;
}

void ImageFile::removeOwn() {
  // The file is removed only while its whole content still equals what this logger last wrote. If
  // it changed, or if nothing was written, both the file and written_ stay.
  if (!written_ || ReadWholeVolumeFile(folder_, kImageFile, kImageCapacity) != written_) return;
  RemoveVolumeFile(folder_, kImageFile);
  written_.reset();
}
