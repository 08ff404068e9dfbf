#include "sim/drive_demo.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/text.h"
#include "drive/logger_files.h"
#include "drive/volume_io.h"
#include "formats/image_layout.h"
#include "formats/logger_image.h"
#include "upgrade/firmware_images.h"

namespace fs = std::filesystem;

namespace {

// "NAME" or "NAME:DIR", DIR not empty.
bool MatchDemo(std::string_view arg, std::string_view name, DemoRequest& demo) {
  if (arg == name) {
    demo.folder.clear();
    return true;
  }
  if (arg.size() > name.size() + 1 && arg.substr(0, name.size()) == name &&
      arg[name.size()] == ':') {
    demo.folder = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

// Below what the tool carries: Configure upgrades it first.
template <typename Logger>
void StartOld(Logger& logger, uint16_t old) {
  logger.setU8(img::FwVersionHigh, static_cast<uint8_t>(old >> 8));
  logger.setU8(img::FwVersionLow, static_cast<uint8_t>(old));
}

// The HID logger one version below the tool's firmware. A drive logger's
// version text names only the high byte (V2.4 for 0x2402 and 0x2403 alike),
// so the drive logger starts one high byte below: its upgrade shows in the
// form as the HID logger's does.
constexpr uint16_t kOldHidVersion = kAppImageKl26Version - 1;
constexpr uint16_t kOldDriveVersion = kAppImageStm32Version - 0x100;

// "station:N" or "station:N:DIR" after "--demo=": N from 1 to
// kMostStationLoggers, DIR not empty.
bool MatchStation(std::string_view arg, DemoRequest& demo, std::string* refusal) {
  constexpr std::string_view kName = "--demo=station";
  if (arg.substr(0, kName.size()) != kName) return false;
  std::string_view rest = arg.substr(kName.size());
  const auto refuse = [&] {
    if (refusal)
      *refusal = Fill(Tr("--demo=station:N[:DIR] takes N from 1 to {}"),
                      {std::to_string(kMostStationLoggers)});
    return false;
  };
  if (rest.empty()) return refuse();
  if (rest[0] != ':') return false;  // "--demo=stations" is no demo option
  rest.remove_prefix(1);
  const std::size_t colon = rest.find(':');
  const std::string_view count = rest.substr(0, colon);
  int n = 0;
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  if (count.empty() || ec != std::errc() || end != count.data() + count.size() || n < 1 ||
      n > kMostStationLoggers)
    return refuse();
  std::string folder;
  if (colon != std::string_view::npos) {
    folder = std::string(rest.substr(colon + 1));
    if (folder.empty()) return refuse();
  }
  demo = DemoRequest{std::move(folder), DemoKind::Station, false, n};
  return true;
}

}  // namespace

void PrepareDemoFolder(const DemoRequest& request, std::string& folder, bool& scratch,
                       std::string& error) {
  error.clear();
  if (request.folder.empty()) {
    std::string pattern = (fs::temp_directory_path() / "thlogger-demo-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      error = Tr("cannot create a folder for the virtual logger");
      return;
    }
    folder = pattern;
    scratch = true;
    return;
  }
  std::error_code ec;
  folder = fs::absolute(request.folder, ec).lexically_normal().string();
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    error = Fill(Tr("cannot use {} as the virtual logger's folder"), {request.folder});
    return;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

std::unique_ptr<VirtualDriveLogger> StartDemoDriveLogger(const std::string& folder,
                                                         const std::string& logPath,
                                                         bool oldFirmware,
                                                         const std::string& deviceId,
                                                         std::string& error) {
  auto logger = std::make_unique<VirtualDriveLogger>(folder, logPath);
  if (oldFirmware) StartOld(*logger, kOldDriveVersion);
  if (!deviceId.empty()) logger->setText(img::DeviceId, img::DeviceIdSize, deviceId);
  // A valid "DAT.SRC" already in the folder, say a copy of a real logger's,
  // is its image; any "DAT.SRC" found stays for the tool to read as it is.
  logger->adoptExistingImage();
  logger->setUnplugSwitch(LoggerFilePath(folder, kUnplugSwitchName));
  if (!logger->plugIn()) {
    error = Fill(Tr("cannot write the virtual logger's files into {}"), {folder});
    return nullptr;
  }
  return logger;
}

void FinishDemoDriveLogger(VirtualDriveLogger& logger) {
  // Only plain files and the logger's own folders go: a folder or a link
  // someone left under one of the names is theirs.
  if (!logger.plugged()) logger.plugIn();
  logger.removeHandshake();
}

DemoHidLogger::DemoHidLogger(const std::string& folder, const std::string& logPath,
                             bool oldFirmware, const std::string& deviceId)
    : imageFile_(folder), logger_(logPath) {
  if (oldFirmware) StartOld(logger_, kOldHidVersion);
  if (!deviceId.empty()) logger_.setText(img::DeviceId, img::DeviceIdSize, deviceId);
  // A "DAT.SRC" already there, whatever it holds, is what the logger hands out.
  const std::optional<std::vector<uint8_t>> found = imageFile_.read();
  found_ = found.has_value();
  if (found) logger_.adoptImage(*found);
  // Called under the port's lock, from the thread that wrote the TransferEnd.
  logger_.onTransfer = [this](VirtualHidLogger::Outcome outcome) {
    if (outcome == VirtualHidLogger::Outcome::Applied) saveImage();
  };
  logger_.onUpgrade = [this] { saveImage(); };
}

bool DemoHidLogger::start() { return found_ || saveImage(); }

void DemoHidLogger::finish() {
  if (!imageFile_.foreign()) saveImage();
}

bool DemoHidLogger::saveImage() {
  std::vector<uint8_t> image = logger_.image();
  SealDriveImage(image.data(), image.size());
  return imageFile_.write(image);
}

bool ParseDemoOption(std::string_view arg, DemoRequest& demo, std::string* refusal) {
  struct Option {
    const char* name;
    DemoKind kind;
    bool oldFirmware;
  };
  for (const Option& o : {Option{"--demo=drive", DemoKind::Drive, false},
                          Option{"--demo=hid", DemoKind::Hid, false},
                          Option{"--demo=old-drive", DemoKind::Drive, true},
                          Option{"--demo=old-hid", DemoKind::Hid, true}}) {
    if (MatchDemo(arg, o.name, demo)) {
      demo.kind = o.kind;
      demo.oldFirmware = o.oldFirmware;
      return true;
    }
  }
  return MatchStation(arg, demo, refusal);
}

DriveDemo::DriveDemo(const DemoRequest& request, std::string& error) {
  PrepareDemoFolder(request, folder_, scratch_, error);
  if (!error.empty()) return;
  logger_ = StartDemoDriveLogger(
      folder_, scratch_ ? std::string() : LoggerFilePath(folder_, kDemoLogName),
      request.oldFirmware, {}, error);
  if (logger_) drives_.add(*logger_);
}

DriveDemo::~DriveDemo() {
  std::error_code ec;
  if (scratch_) {
    fs::remove_all(folder_, ec);
  } else if (logger_) {
    // Leave the logger's image for the next run; drop a half-done handshake.
    FinishDemoDriveLogger(*logger_);
  }
}

HidDemo::HidDemo(const DemoRequest& request, std::string& error) {
  PrepareDemoFolder(request, folder_, scratch_, error);
  if (!error.empty()) return;
  logger_ = std::make_unique<DemoHidLogger>(
      folder_, scratch_ ? std::string() : LoggerFilePath(folder_, kDemoLogName),
      request.oldFirmware);
  port_.add(logger_->logger());
  port_.setUnplugSwitch(0, LoggerFilePath(folder_, kUnplugSwitchName));
  if (!logger_->start())
    error = Fill(Tr("cannot write the virtual logger's image into {}"), {folder_});
}

HidDemo::~HidDemo() {
  if (scratch_) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  } else if (logger_) {
    port_.edit(0, [this](VirtualHidLogger&) { logger_->finish(); });
  }
}
