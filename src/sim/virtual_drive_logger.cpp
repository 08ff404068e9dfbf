#include "sim/virtual_drive_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <span>

#include "drive/logger_files.h"
#include "drive/volume_io.h"
#include "formats/config_block.h"
#include "formats/logger_image.h"
#include "formats/record_layout.h"
#include "sim/logger_parameters.h"
#include "upgrade/firmware_images.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHandshakeFiles[] = {kConfigFile, kConfirmFile, kFirmwareFile};

// The most a logger takes of each file; a longer one it does not read at all.
std::size_t LargestFile(const char* name) {
  if (std::strcmp(name, kImageFile) == 0) return kImageCapacity;
  if (std::strcmp(name, kFirmwareFile) == 0) return kAppImageStm32Length;
  return kBlockCapacity;
}

// Its volume's files as a logger sees them: plain files in the volume's root,
// never what a link points to, never more than a logger holds.
bool ReadAll(const std::string& volume, const char* name, std::vector<uint8_t>& out) {
  std::optional<std::vector<uint8_t>> bytes = ReadWholeVolumeFile(volume, name, LargestFile(name));
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

bool WriteAll(const std::string& volume, const char* name, const std::vector<uint8_t>& bytes) {
  return WriteVolumeFileChecked(volume, name, bytes.data(), bytes.size()) == VolumeWrite::Written;
}

constexpr uint8_t kClockCommand = 0x03;
constexpr uint8_t kFirmwareCommand = 0x64;

// The block that asks for an upgrade: the clock record with zeros, the
// firmware record naming the file, and the end record; 29 bytes.
std::vector<uint8_t> UpgradeBlock(uint8_t address) {
  std::vector<uint8_t> block;
  auto record = [&](uint8_t command, std::initializer_list<uint8_t> data) {
    const std::size_t start = block.size();
    block.insert(block.end(), {0x55, static_cast<uint8_t>(data.size() + 5), address, command});
    block.insert(block.end(), data);
    block.push_back(Sum8(block.data() + start, block.size() - start));
  };
  record(kClockCommand, {0, 0, 0, 0, 0, 0});
  record(kFirmwareCommand, {'A', 'P', 'P', '.', 'B', 'I', 'N', 0});
  record(kEndCommand, {});
  return block;
}

}  // namespace

VirtualDriveLogger::VirtualDriveLogger(std::string volume, std::string logPath)
    : volume_(std::move(volume)),
      logPath_(std::move(logPath)),
      image_(DefaultLoggerImage(0x24, 0x10)),  // a current drive-family logger
      imageFile_(volume_) {}

void VirtualDriveLogger::setText(int offset, int size, const std::string& bytes) {
  PutText(image_, offset, size, bytes);
}
void VirtualDriveLogger::setU8(int offset, uint8_t v) { PutU8(image_, offset, v); }
void VirtualDriveLogger::setU16(int offset, uint16_t v) { PutU16(image_, offset, v); }
void VirtualDriveLogger::setU32(int offset, uint32_t v) { PutU32(image_, offset, v); }

std::string VirtualDriveLogger::file(const char* name) const {
  return LoggerFilePath(volume_, name);
}

bool VirtualDriveLogger::adoptExistingImage() {
  LoggerImage found;
  std::vector<uint8_t> bytes;
  if (!ReadAll(volume_, kImageFile, bytes) || bytes.size() > found.bytes.size()) return false;
  std::copy(bytes.begin(), bytes.end(), found.bytes.begin());
  found.length = static_cast<uint32_t>(bytes.size());
  if (CheckDriveImage(found) != ImageCheck::Accepted) return false;
  image_ = std::move(bytes);
  return true;
}

bool VirtualDriveLogger::writeImage() {
  SealDriveImage(image_.data(), image_.size());
  if (!imageFile_.write(image_)) return false;
  imageChanged_ = false;
  return true;
}

bool VirtualDriveLogger::plugIn() {
  std::error_code ec;
  fs::create_directories(volume_, ec);
  if (ec) return false;
  // Someone's "DAT.SRC" is the image the tool reads, as it is.
  const bool keepFound = !imageChanged_ && imageFile_.foreign();
  if (!keepFound && !writeImage()) return false;
  plugged_ = true;
  awayPolls_ = 0;
  spoiled_.clear();
  spoiledFirmware_.clear();
  return true;
}

void VirtualDriveLogger::removeHandshake() {
  for (std::size_t i = 0; i < std::size(kHandshakeFiles); ++i) {
    RemoveVolumeFile(volume_, kHandshakeFiles[i]);
    removeOwnFolder(i);
  }
}

// Only the empty folder the fault made, never one of someone else's and never
// through a link.
void VirtualDriveLogger::removeOwnFolder(std::size_t index) {
  const uint8_t bit = static_cast<uint8_t>(1u << index);
  if ((ownFolders_ & bit) == 0) return;
  if (::rmdir(file(kHandshakeFiles[index]).c_str()) == 0 || errno == ENOENT)
    ownFolders_ = static_cast<uint8_t>(ownFolders_ & ~bit);
}

void VirtualDriveLogger::unplug() {
  removeHandshake();
  imageFile_.removeOwn();
  plugged_ = false;
}

void VirtualDriveLogger::poll() {
  if (!unplugSwitch_.empty()) {
    std::error_code ec;
    const bool out = fs::exists(unplugSwitch_, ec);
    if (out && !pulledOut_) {
      unplug();
      awayPolls_ = 0;  // not back until the switch goes
    } else if (!out && pulledOut_ && !plugIn()) {
      awayPolls_ = 1;  // tried again on the next poll
    }
    pulledOut_ = out;
    if (out) return;
  }
  if (!plugged_) {
    // A failed return is tried again on the next poll.
    if (awayPolls_ > 0 && --awayPolls_ == 0 && !plugIn()) awayPolls_ = 1;
    return;
  }
  for (std::size_t i = 0; i < std::size(kHandshakeFiles); ++i) {
    // Names taken by directories cannot be created as files, even by root;
    // the directories go again when the fault is switched off.
    if (!faults.readOnly)
      removeOwnFolder(i);
    else if (::mkdir(file(kHandshakeFiles[i]).c_str(), 0755) == 0)
      ownFolders_ = static_cast<uint8_t>(ownFolders_ | 1u << i);
  }
  if (faults.volumeFull) emptyHandshakeFiles();
  const bool configPresent = VolumeFilePresent(volume_, kConfigFile);
  const bool firmwarePresent = VolumeFilePresent(volume_, kFirmwareFile);
  if (faults.removeAfterWrite && (configPresent || firmwarePresent)) {
    unplug();
    return;
  }
  if (firmwarePresent && (faults.firmwareShortWrite || faults.firmwareDifferingReadBack))
    spoilFirmwareFile();
  if (!faults.silent && VolumeFilePresent(volume_, kConfirmFile)) {
    applyConfirmed();
    return;
  }
  if (configPresent && (faults.shortWrites || faults.differingReadBack)) spoilConfigFile();
}

void VirtualDriveLogger::spoilConfigFile() {
  std::vector<uint8_t> bytes;
  if (!ReadAll(volume_, kConfigFile, bytes) || bytes.empty() || bytes == spoiled_) return;
  if (faults.shortWrites)
    bytes.pop_back();
  else
    bytes[bytes.size() / 2] ^= 0x5A;
  if (WriteAll(volume_, kConfigFile, bytes)) spoiled_ = bytes;
}

// A full FAT volume still takes a new name into its directory but has no
// cluster for the bytes: the file stays empty. The tool's own write to a plain
// folder cannot be made to fail for one logger alone (a file size limit holds
// for the whole process), so the bytes are taken away before anyone reads
// them: the tool's read-back of "CONFIG.CFG" finds what a full volume holds,
// and "OK.DAT" never says "OK" to the logger.
void VirtualDriveLogger::emptyHandshakeFiles() {
  for (const char* name : kHandshakeFiles) {
    struct stat info {};
    if (::fstatat(AT_FDCWD, file(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_size > 0)
      WriteAll(volume_, name, {});
  }
}

void VirtualDriveLogger::spoilFirmwareFile() {
  std::vector<uint8_t> bytes;
  if (!ReadAll(volume_, kFirmwareFile, bytes) || bytes.empty() || bytes == spoiledFirmware_) return;
  if (faults.firmwareShortWrite) {
    bytes.pop_back();
    // A new file in its place: the tool's descriptor, if it is still
    // writing, goes on into the old one.
    RemoveVolumeFile(volume_, kFirmwareFile);
  } else {
    bytes[bytes.size() / 2] ^= 0x5A;
  }
  if (WriteAll(volume_, kFirmwareFile, bytes)) spoiledFirmware_ = std::move(bytes);
}

void VirtualDriveLogger::applyConfirmed() {
  std::vector<uint8_t> confirm;
  std::vector<uint8_t> block;
  // Anything but exactly "OK" is no confirmation: the logger waits on.
  if (!ReadAll(volume_, kConfirmFile, confirm) || confirm != std::vector<uint8_t>{'O', 'K'} ||
      !ReadAll(volume_, kConfigFile, block))
    return;
  ++receivedBlocks_;
  lastBlock_ = block;
  if (upgradeRequested(block))
    lastOutcome_ = takeUpgrade(block) ? Outcome::Upgraded : Outcome::Refused;
  else
    lastOutcome_ = applyBlock(block) ? Outcome::Applied : Outcome::Refused;
  log(block, lastOutcome_);
  if (lastOutcome_ != Outcome::Refused) imageChanged_ = true;
  // Re-enumerate: gone for a while, then back with the new parameters.
  unplug();
  if (lastOutcome_ == Outcome::Upgraded && faults.goneAfterUpgrade) {
    awayPolls_ = 0;  // back only when plugged in again
  } else if (reenumeratePolls <= 0) {
    if (!plugIn()) awayPolls_ = 1;
  } else {
    awayPolls_ = reenumeratePolls;
  }
}

bool VirtualDriveLogger::applyBlock(const std::vector<uint8_t>& block) {
  const uint8_t address = RecordAddressByte(image_[img::FwVersionHigh]);
  const std::span<const uint8_t> bytes(block);

  // Every record must be whole and addressed to this logger, up to the end record.
  std::vector<ReceivedRecord> records;
  for (std::size_t at = 0;;) {
    RecordView r = ReadRecord(bytes, at);
    if (r.status != RecordStatus::Ok || r.address != address) return false;
    if (r.command == kEndCommand) break;
    if (r.command != faults.ignoredRecord) records.push_back({r.command, r.data});
    at += r.length;
  }
  return ApplyRecords(image_, records, ApplyRules{}, lastClock_);
}

// A firmware record among no settings but the clock asks for an upgrade. A
// configuration may carry records without a setting (the firmware record
// too), which are passed over as before.
bool VirtualDriveLogger::upgradeRequested(const std::vector<uint8_t>& block) const {
  bool firmware = false;
  for (std::size_t at = 0;;) {
    const RecordView r = ReadRecord(block, at);
    if (r.status != RecordStatus::Ok || r.command == kEndCommand) return firmware;
    if (r.command == kFirmwareCommand)
      firmware = true;
    else if (r.command != kClockCommand)
      return false;
    at += r.length;
  }
}

bool VirtualDriveLogger::takeUpgrade(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> firmware;
  if (block != UpgradeBlock(RecordAddressByte(image_[img::FwVersionHigh])) ||
      !ReadAll(volume_, kFirmwareFile, firmware) || firmware.size() != kAppImageStm32Length)
    return false;
  firmwareReceived_ = std::move(firmware);
  ++upgrades_;
  if (!faults.oldVersionAfterUpgrade) {
    image_[img::FwVersionHigh] = static_cast<uint8_t>(kAppImageStm32Version >> 8);
    image_[img::FwVersionLow] = static_cast<uint8_t>(kAppImageStm32Version);
  }
  return true;
}

void VirtualDriveLogger::log(const std::vector<uint8_t>& block, Outcome outcome) const {
  AppendReceivedLog(logPath_, outcome != Outcome::Refused, block);
}
