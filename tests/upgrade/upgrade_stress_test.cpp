// Many HID upgrades through the real poll pass and receive thread, with both
// threads slowed at random wherever an answer or a frame passes between them,
// two more threads hogging the cores, Configure following the arrival pass at
// once, and now and then an answer made late (so its frame is sent again) or
// lost. An honest logger must take its firmware every time: no frame skipped,
// overlapped or judged against another frame's answer.
//
// THLOGGER_UPGRADE_STRESS_RUNS sets the number of upgrades (12 by default,
// the short form CI runs; 200 for the full run).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "app/hid_link.h"
#include "app/poll_pass.h"
#include "core/control_ids.h"
#include "formats/image_layout.h"
#include "hid/receive_thread.h"
#include "sim/memory_hid.h"
#include "sim/virtual_hid_logger.h"
#include "support/test_tool.h"
#include "upgrade/firmware_images.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ReadImage requests of the arrival read, ahead of the first frame.
constexpr uint32_t kReadRequests = 9;
constexpr uint32_t kDataFrames = 1116;

enum class Trouble { None, LateAnswer, LostAnswer };

class CpuHogs {
 public:
  explicit CpuHogs(int count) {
    for (int k = 0; k < count; ++k)
      hogs_.emplace_back([](std::stop_token stop) {
        volatile uint64_t spin = 0;
        while (!stop.stop_requested()) spin = spin + 1;
      });
  }

 private:
  std::vector<std::jthread> hogs_;
};

// Sleeps at a hand-over point now and then, from whichever thread is there.
class Perturbation {
 public:
  explicit Perturbation(uint32_t seed) : rng_(seed) {}
  void at(HandOver) {
    std::chrono::microseconds pause{0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::uniform_int_distribution<int>(0, 3)(rng_) != 0) return;
      pause = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng_));
    }
    std::this_thread::sleep_for(pause);
  }

 private:
  std::mutex mutex_;
  std::mt19937 rng_;
};

struct UpgradeRun {
  bool upgraded = false;    // the logger took the whole image, once
  bool configured = false;  // and was configured with it afterwards
  std::vector<std::string> messages;
  uint32_t dataFrames = 0;
};

UpgradeRun UpgradeOnce(uint32_t seed, Trouble trouble) {
  std::mt19937 rng(seed);
  TestTool tool;
  VirtualHidLogger logger;
  logger.setU8(img::FwVersionLow, 0x93);  // 0x4093: one behind
  logger.latency = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1)(rng));
  logger.reenumerateAbsence = 20ms;
  const uint32_t frame = std::uniform_int_distribution<uint32_t>(1, kDataFrames + 1)(rng);
  if (trouble == Trouble::LateAnswer) {
    logger.faults.lateAnswerAtReport = kReadRequests + frame;
    logger.faults.lateBy = std::chrono::milliseconds(
        std::uniform_int_distribution<int>(1050, 1400)(rng));
  } else if (trouble == Trouble::LostAnswer) {
    logger.faults.unansweredReports = 1;
    logger.faults.unansweredFromReport = kReadRequests + frame;
  }
  MemoryHidPort port;
  port.add(logger);
  Perturbation perturbation(seed);
  tool.s().hid.handOverProbe = [&perturbation](HandOver point) { perturbation.at(point); };
  tool.s().ports.hid = &port;
  InitialiseForm(tool.s());
  std::unique_ptr<HidReceiveThread> receiver = StartHidReceiveThread(tool.s(), port);

  UpgradeRun run;
  const Clock::time_point end = Clock::now() + 30s;
  bool requested = false;
  while (Clock::now() < end) {
    RunPollPass(tool.s());
    // Configure as soon as the logger has been read, in the pass right after.
    if (!requested && tool.form.text(ctl::Configure) == "Configure") {
      requested = true;
      tool.s().poll.changeFlags |= flag::ConfigureRequested;
      continue;
    }
    bool done = false;
    port.edit(0, [&](VirtualHidLogger& l) { done = l.receivedTransfers() > 0; });
    if (done || !tool.messages.texts().empty()) break;
    std::this_thread::sleep_for(2ms);
  }
  receiver.reset();
  port.edit(0, [&](VirtualHidLogger& l) {
    const std::span<const uint8_t> image = AppImageKl26();
    run.upgraded = l.upgrades() == 1 &&
                   std::equal(image.begin(), image.end(), l.firmwareReceived().begin(),
                              l.firmwareReceived().end());
    run.configured = l.lastOutcome() == VirtualHidLogger::Outcome::Applied;
    run.dataFrames = l.upgradeDataFrames();
  });
  run.messages = tool.messages.texts();
  return run;
}

TEST(HidUpgradeStress, AnHonestLoggerTakesItsFirmwareEveryTimeUnderLoad) {
  int runs = 12;
  if (const char* text = std::getenv("THLOGGER_UPGRADE_STRESS_RUNS")) runs = std::atoi(text);
  CpuHogs hogs(2);
  int failed = 0;
  int troubled = 0;
  for (int k = 0; k < runs; ++k) {
    // Every sixth run has an answer come late, every sixth a lost one.
    const Trouble trouble = k % 6 == 2 ? Trouble::LateAnswer
                            : k % 6 == 5 ? Trouble::LostAnswer
                                         : Trouble::None;
    if (trouble != Trouble::None) ++troubled;
    const UpgradeRun run = UpgradeOnce(static_cast<uint32_t>(k), trouble);
    if (run.upgraded && run.configured && run.messages.empty()) continue;
    ++failed;
    std::ostringstream said;
    for (const std::string& m : run.messages) said << " [" << m << "]";
    ADD_FAILURE() << "run " << k << " (trouble " << static_cast<int>(trouble)
                  << "): upgraded " << run.upgraded << ", configured " << run.configured
                  << ", data frames " << run.dataFrames << ", messages" << said.str();
  }
  std::printf("HID upgrade stress: %d runs (%d with a late or lost answer), 2 CPU hogs, "
              "random pauses at every hand-over: %d failed\n",
              runs, troubled, failed);
}

}  // namespace
