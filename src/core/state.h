#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

#include "core/ports.h"
#include "core/wakeup.h"

// Every record the tool keeps for the whole run lives in one ToolState. The
// window creates it; every operation receives it; a test makes a fresh one.
// Fields shared with the HID receive thread are atomics; everything else is
// touched on the user-interface thread only.

// ---- Poll pass --------------------------------------------------------------

namespace upgrade {
inline constexpr uint8_t Idle = 0;
inline constexpr uint8_t DriveWriting = 1;
inline constexpr uint8_t HidSending = 2;
inline constexpr uint8_t DriveDone = 0x1F;
inline constexpr uint8_t HidDone = 0x2F;
}  // namespace upgrade

enum DriveState : int32_t { Scan = 0, Found = 1, Lost = 2 };

enum TransferState : uint8_t {
  TransferIdle = 0,
  TransferWrite = 1,
  TransferVerify = 2,
  TransferConfirm = 3,
};

// Bits of PollState::changeFlags: work the form's handlers leave for the next pass.
namespace flag {
inline constexpr uint32_t TimeZoneChanged = 0x001;
inline constexpr uint32_t DateDisplayStale = 0x002;
inline constexpr uint32_t ChannelChanged = 0x004;
inline constexpr uint32_t TempUnitChanged = 0x008;
inline constexpr uint32_t HighTempAlarmEdited = 0x010;
inline constexpr uint32_t LowTempAlarmEdited = 0x020;
inline constexpr uint32_t PdfLanguageChanged = 0x080;
inline constexpr uint32_t SetupLockToggled = 0x100;
inline constexpr uint32_t ConfigureRequested = 0x200;
inline constexpr uint32_t IntervalChanged = 0x400;
}  // namespace flag

// A configured logger is read again and what it holds is compared with the
// block it was sent, in the window as in the commands without one.
enum class ReadBack : uint8_t {
  None,        // nothing to check
  Due,         // a block went out; the next read of that logger checks it
  Holds,       // the logger holds the settings that were sent
  Differs,     // it holds other settings
  Unreadable,  // it could not be read again
};

// How long the tool goes on looking for a logger, on a clock, after its
// start, a removal or a device or mount change: udev may still be setting a
// node up, an automounter still mounting.
inline constexpr std::chrono::seconds kLookAfterChange{2};

struct PollState {
  bool firstPassDone = false;
  std::atomic<uint8_t> upgradeState{upgrade::Idle};
  int32_t driveState = Scan;
  uint8_t driveCount = 0;
  std::string currentDrivePath;   // block device of the current logger disk
  std::string currentDriveRoot;   // mount point of its volume; empty when none
  std::string currentHidPath;     // node of the HID logger taken up; empty when none
  uint32_t changeFlags = 0;
  uint8_t transferState = TransferIdle;
  uint8_t transferAttempts = 0;  // write/read-back rounds of the current block
  // Block device of the unmounted logger volume the user has been told about;
  // cleared once no unmounted logger volume is seen, so a replug is told again.
  std::string unmountedReported;
  // Until then passes run even with no logger: after the start, and after a
  // device or mount changed (udev may still be setting a node up, an
  // automounter still mounting).
  std::chrono::steady_clock::time_point lookUntil{};
  ReadBack readBack = ReadBack::None;
  std::string readBackId;  // the device ID of the logger the block went to
  uint8_t readBackTries = 0;  // reads of an HID logger in place that failed
  // Loggers taken up (an arrival read) or let go (the form reset), counted,
  // so a caller can tell the next logger from the one before: with the next
  // plugged in first, no pass ever sees no logger at all.
  uint32_t loggerChanges = 0;
};

// ---- Logger data ------------------------------------------------------------

inline constexpr uint32_t kImageCapacity = 0x40000;

struct LoggerImage {
  std::array<uint8_t, kImageCapacity> bytes{};
  uint32_t length = 0;
};

inline constexpr uint16_t ToolLevel = 821;

struct DeviceInfo {
  uint8_t fwVersionHigh = 0;
  uint8_t fwVersionLow = 0;
  uint16_t fwVersion = 0;
  uint8_t productIdHigh = 0;
  uint8_t productIdLow = 0;
  uint8_t capabilityFlags = 0;
  uint8_t deviceFlags = 0;
  uint8_t sensorKind = 0;
  uint8_t tempSampleBits = 0;
  uint32_t recordMemoryBytes = 0;
  int16_t sensorTempMax = 0;   // 0.1 degC
  int16_t sensorTempMin = 0;   // 0.1 degC
  uint16_t requiredToolLevel = 0;
  uint32_t recordCapacity = 0;
};

inline constexpr uint16_t kBlockCapacity = 2048;

struct ConfigBlock {
  std::array<uint8_t, kBlockCapacity> bytes{};
  uint16_t length = 0;  // 0: nothing waiting for delivery
};

struct LoggerSettings {
  double tempAlarmLowF = 0;
  double tempAlarmHighF = 0;
  double tempAlarmLowC = 0;
  double tempAlarmHighC = 0;
  uint8_t tempUnit = 0;
  uint8_t pdfLanguage = 0;
  uint8_t channels = 0;
  uint8_t dateFormat = 0;
  int8_t tzHours = 0;
  int8_t tzMinutes = 0;
  uint8_t startYear = 0;
  uint8_t startMonth = 0;
  uint8_t startDay = 0;
  uint8_t startHour = 0;
  uint8_t startMinute = 0;
  uint8_t startOnTime = 0;
  uint8_t alarmEnabled = 0;
  uint8_t outputCsv = 0;
  std::array<uint8_t, 20> deviceName{};
  std::array<uint8_t, 20> deviceId{};
  std::array<uint8_t, 50> website{};
  std::array<uint8_t, 100> userInfo{};
  std::array<uint8_t, 20> trademark{};
  std::array<uint8_t, 8> pdfPassword{};
  double humidityAlarmHigh = 0;
  double humidityAlarmLow = 0;
  uint16_t alarmLedFlashSeconds = 0;
  uint16_t recordLedFlashSeconds = 0;
  int32_t powerSaveTimeout = 0;
  int32_t startDelayMinutes = 0;
  int32_t intervalSeconds = 0;
  std::array<uint32_t, 4> reservedWords{};
};

// ---- Clock ------------------------------------------------------------------

struct LoggerClock {
  uint8_t year = 0;  // year - 2000, modulo 256
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

struct ClockState {
  int32_t pcOffsetMinutes = 0;
  int32_t zoneOffsetMinutes = 0;
  LoggerClock loggerClock;
};

struct ClockDisplayMemo {
  uint8_t shownYear = 0xFF;
  uint8_t shownMonth = 0xFF;
  uint8_t shownDay = 0xFF;
  uint8_t shownSecond = 0xFF;
  int32_t shownFormat = 0xFF;
  bool zoneErrorReported = false;  // a zone text that never parses is reported once
  int32_t reportedZoneSelection = 0xFF;  // time-zone selection that zoneErrorReported is about
};

struct AlarmEditState {
  bool suppressLowTempEdit = false;
  bool suppressHighTempEdit = false;
};

// ---- USB links --------------------------------------------------------------

inline constexpr int kPathTableSize = 27;
inline constexpr int32_t RxIdle = -1;
inline constexpr int32_t RxPending = -2;

// The write channel as the two threads hand it over. The receive thread puts
// a channel in and takes it out; a writer takes its own reference for the
// length of a write, so a channel is closed only once nobody writes through
// it, and a write never reaches a closed or reused descriptor. The lock is
// held for a pointer copy only, never across I/O.
class WriteChannelSlot {
 public:
  std::shared_ptr<HidChannel> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
  }
  void set(std::shared_ptr<HidChannel> channel) {
    const bool open = channel != nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      channel_.swap(channel);
    }
    open_.store(open, std::memory_order_release);
    // `channel` now holds the one taken out; it closes here unless a writer
    // still holds it.
  }
  // The writeHandle test: whether a channel is in the slot.
  bool open() const { return open_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<HidChannel> channel_;
  std::atomic<bool> open_{false};
};

// The points where an answer or a frame passes between the two threads. A
// stress test slows them down at random to widen every window between them;
// the tool itself sets no probe.
enum class HandOver : uint8_t {
  AnswerRead,       // receive thread: a report has been read, nothing decided yet
  AnswerHeld,       // receive thread: a report has just been handed to a consumer
  AnswerTaken,      // consumer: a held answer has been seen
  UpgradeStarting,  // user-interface thread: HidSending stored, first frame not yet written
  FrameDue,         // receive thread: the next upgrade frame is about to be written
};

struct HidLink {
  std::array<std::string, kPathTableSize> devicePaths;  // receive thread only
  std::atomic<uint8_t> deviceCount{0};
  std::string devicePath;                               // receive thread only
  std::shared_ptr<HidChannel> readChannel;              // receive thread only
  WriteChannelSlot writeChannel;
  HidReport inputReport{};   // owned as rxState says
  HidReport outputReport{};
  std::atomic<int32_t> rxState{RxIdle};
  std::atomic<int32_t> linkEvent{0};  // 0 none, 1 arrived, 2 removed
  // How long the poll pass waits for a logger's answer. Set before the
  // receive thread starts and constant after; tests that wait out many
  // silent loggers shorten it.
  std::chrono::milliseconds answerLimit{3000};
  // Notified after every store to rxState, linkEvent and writeChannel, so a
  // thread waiting for one of them wakes at once instead of at its next poll.
  Wakeup changed;

  void storeRxState(int32_t value) {
    rxState.store(value, std::memory_order_release);
    changed.notify();
  }
  void storeLinkEvent(int32_t value) {
    linkEvent.store(value, std::memory_order_release);
    changed.notify();
    if (value != 0 && linkNews >= 0) static_cast<void>(::eventfd_write(linkNews, 1));
  }
  // An eventfd the receive thread bumps after it stored an arrival or a
  // removal, so an owner whose passes rest can wait for it (poll) beside its
  // other descriptors. Read to clear; the event itself is in linkEvent.
  int linkNews = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  HidLink() = default;
  ~HidLink() {
    if (linkNews >= 0) ::close(linkNews);
  }
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;
  void setWriteChannel(std::shared_ptr<HidChannel> channel) {
    writeChannel.set(std::move(channel));
    changed.notify();
  }
  // Set once, from any thread, when the run is stopped (Ctrl+C without a
  // window): every wait for a write or an answer gives up at once, as if the
  // logger had gone, so a stop never waits out a logger's time limits.
  // Stored with release, loaded with acquire.
  std::atomic<bool> abandoned{false};
  void abandonWaits() {
    abandoned.store(true, std::memory_order_release);
    changed.notify();
  }
  // Called at every hand-over point when set. Set before the receive thread
  // starts and constant after; called from either thread.
  std::function<void(HandOver)> handOverProbe;
  void probe(HandOver point) const {
    if (handOverProbe) handOverProbe(point);
  }
};

// Logger volumes found by the last drive discovery, entry 0 first. On Linux a
// volume is named by its mount point and its disk by the block device path.
struct DriveTables {
  std::array<std::string, kPathTableSize> loggerDiskPaths;
  std::array<std::string, kPathTableSize> loggerDriveRoots;
};

struct UpgradeJob {
  std::atomic<const uint8_t*> image{nullptr};
  std::atomic<uint32_t> length{0};
  std::atomic<uint32_t> sent{0};
  std::atomic<uint32_t> checksum{0};
  int file = -1;  // "APP.BIN" while the drive route writes it; user-interface thread only
  // Held while an upgrade frame is built in outputReport and written, and
  // while the receive thread reads what was sent, so the first frame (from
  // the user-interface thread) and every later one (from the receive thread)
  // never overlap on the write channel.
  std::mutex frameMutex;
  // Under frameMutex: how often the frame now in outputReport has been
  // written (the first time and each resend), and how many answers have come
  // for it. Only the first answer is judged; the others are the late answers
  // of a resent frame, which must not be taken for the next frame's.
  uint32_t frameWrites = 0;
  uint32_t frameAnswers = 0;
};

// ---- The state object -------------------------------------------------------

struct Ports {
  FormPort* form = nullptr;
  MessagePort* messages = nullptr;
  ClockPort* clock = nullptr;
  DrivePort* drives = nullptr;  // none: no drive loggers are looked for
  HidPort* hid = nullptr;       // none: no HID loggers are looked for
  VolumeMounter* mounter = nullptr;  // none: the user is told how to mount
};

struct ToolState {
  PollState poll;
  LoggerImage image;
  DeviceInfo device;
  ConfigBlock block;
  // The last block built, kept after its delivery drops `block`: the
  // commands without a window compare a logger with it and record it.
  ConfigBlock sentBlock;
  LoggerSettings settings;
  ClockState clock;
  ClockDisplayMemo clockMemo;
  AlarmEditState alarmEdit;
  HidLink hid;
  DriveTables drives;
  UpgradeJob upgradeJob;
  // Only virtual loggers are behind the ports (a demo, a test). A build that
  // carries stand-in firmware images sends them to these loggers only.
  bool virtualLoggersOnly = false;
  bool standInRefusalShown = false;

  Ports ports;

  FormPort& form() const { return *ports.form; }
  MessagePort& messages() const { return *ports.messages; }
  ClockPort& pcClock() const { return *ports.clock; }
};
