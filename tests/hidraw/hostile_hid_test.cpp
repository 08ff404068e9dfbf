// Devices that claim to be an HID logger and misbehave, on the real Linux
// port: a fake hidraw node with the virtual HID logger behind it, read by the
// real receive thread and driven by the real poll pass. Each device either
// stays bounded (the user hears of it once, the link recovers) or leaves the
// logger's settings as they were. Runs under umockdev-wrapper.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/poll_pass.h"
#include "core/control_ids.h"
#include "hid/hidraw_port.h"
#include "hid/receive_thread.h"
#include "sim/virtual_hid_logger.h"
#include "support/fake_hidraw_logger.h"
#include "support/matrix_section.h"
#include "support/poll_passes.h"
#include "support/test_tool.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFlood = 5000;

// One device plugged into a fresh tool. Members go in reverse order: the
// receive thread first, the node (whose thread calls the logger) before it.
struct Rig {
  std::mutex loggerMutex;
  VirtualHidLogger logger;
  std::unique_ptr<FakeHidrawLogger> node;
  TestTool tool;
  HidrawPort port;
  HidReceiveThread receiver{tool.s(), port};

  Rig() {
    tool.s().ports.hid = &port;
    // A transfer that gets no answer fails sooner; the rules stay the same.
    tool.s().hid.answerLimit = 300ms;
    Plug();
    InitialiseForm(tool.s());
    RunPollPass(tool.s());
    receiver.start();
  }
  ~Rig() { receiver.stop(); }

  void Plug() {
    node = std::make_unique<FakeHidrawLogger>([this](const HidReport& request) {
      std::lock_guard<std::mutex> lock(loggerMutex);
      return logger.handle(request);
    });
  }
  template <typename Change>
  void Edit(Change&& edit) {
    std::lock_guard<std::mutex> lock(loggerMutex);
    edit(logger);
  }
  std::string Caption() { return tool.form.text(ctl::Configure); }
  bool Connected() {
    return PassUntil(tool.s(), [&] { return Caption() == "Configure"; });
  }
  void Replug() {
    node->unplug();
    ASSERT_TRUE(PassUntil(tool.s(), [&] { return Caption() == "Plug Device"; }, 2s));
    node.reset();
    Plug();
    ASSERT_TRUE(node->ok()) << node->error();
    ASSERT_TRUE(Connected());
  }
  // Frames whose every byte is 0xFF: any 64 bytes of them carry an illegal
  // length byte, however the node's stream cuts them.
  void Flood() {
    const uint64_t before = receiver.illegalFrames();
    node->send(std::vector<std::vector<uint8_t>>(kFlood, std::vector<uint8_t>(kHidReportSize, 0xFF)));
    // Taken in until the count stops moving.
    uint64_t seen = before;
    auto still = Clock::now();
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end && (seen == before || Clock::now() - still < 150ms)) {
      RunPollPass(tool.s());
      std::this_thread::sleep_for(5ms);
      if (receiver.illegalFrames() != seen) {
        seen = receiver.illegalFrames();
        still = Clock::now();
      }
    }
    EXPECT_GE(seen, kFlood / 2);
    EXPECT_LE(seen, kFlood);
  }
};

struct HostileDevice {
  const char* device;
  const char* cell;  // "bounded": said once, the link recovers; "target unchanged"
  std::function<void(Rig&)> act;  // after the logger has arrived and been read
  // What the user is shown from then on, each the start of a message.
  std::vector<std::string> messages;
};

std::vector<HostileDevice> Devices() {
  return {
      {"illegal length byte flood", "bounded", [](Rig& r) { r.Flood(); },
       {"HID接收到非法帧!"}},
      {"illegal length byte flood, unplugged and plugged in again", "bounded",
       [](Rig& r) {
         r.Flood();
         r.Replug();
         r.Flood();
       },
       {"HID接收到非法帧!", "The HID logger sent ", "HID接收到非法帧!"}},
      {"short report ahead of the answers", "bounded",
       [](Rig& r) {
         r.node->send({std::vector<uint8_t>{0x01, 0x90, 0x06, 0, 0, 0, 0x01}});
         std::this_thread::sleep_for(100ms);  // read alone, as hidraw hands it
       },
       {}},
      {"every answer with an illegal length byte", "target unchanged",
       [](Rig& r) { r.Edit([](VirtualHidLogger& l) { l.faults.answerLength = 0xFF; }); },
       {"HID接收到非法帧!", "Configuration failed "}},
      {"every record refused", "target unchanged",
       [](Rig& r) { r.Edit([](VirtualHidLogger& l) { l.faults.statusCode = 3; }); },
       {"Command Error!"}},
      {"silent", "target unchanged",
       [](Rig& r) { r.Edit([](VirtualHidLogger& l) { l.faults.silent = true; }); },
       {"Configuration failed "}},
  };
}

std::string Joined(const std::vector<std::string>& texts) {
  if (texts.size() > 4) return std::to_string(texts.size()) + " messages, the first " + texts[0];
  std::string all;
  for (const std::string& t : texts) all += (all.empty() ? "" : " / ") + t;
  return all.empty() ? "-" : all;
}

bool StartsEach(const std::vector<std::string>& texts, const std::vector<std::string>& starts) {
  if (texts.size() != starts.size()) return false;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i].rfind(starts[i], 0) != 0) return false;
  return true;
}

TEST(HostileHidDevices, EachIsBoundedOrLeavesTheLoggerAsItWas) {
  std::ostringstream table;
  table << "device | cell | messages | result\n";
  int failed = 0;
  for (const HostileDevice& d : Devices()) {
    SCOPED_TRACE(d.device);
    std::vector<std::string> wrong;
    Rig r;
    ASSERT_TRUE(r.node->ok()) << r.node->error();
    ASSERT_TRUE(r.Connected());
    ASSERT_TRUE(r.tool.messages.texts().empty()) << r.tool.messages.last();
    std::vector<uint8_t> before;
    r.Edit([&](VirtualHidLogger& l) { before = l.image(); });

    d.act(r);
    r.tool.form.at(ctl::DeviceName).text = "Freezer 4";
    r.tool.s().poll.changeFlags |= flag::ConfigureRequested;
    RunPollPass(r.tool.s());
    // The logger takes the closing TransferEnd on the node's thread.
    const bool bounded = std::string(d.cell) == "bounded";
    int transfers = 0;
    VirtualHidLogger::Outcome outcome = VirtualHidLogger::Outcome::None;
    std::vector<uint8_t> after;
    const auto end = Clock::now() + 2s;
    do {
      std::this_thread::sleep_for(5ms);
      r.Edit([&](VirtualHidLogger& l) {
        transfers = l.receivedTransfers();
        outcome = l.lastOutcome();
        after = l.image();
      });
    } while (bounded && transfers == 0 && Clock::now() < end);

    if (bounded && (transfers != 1 || outcome != VirtualHidLogger::Outcome::Applied))
      wrong.push_back("the honest configuration did not go through");
    if (!bounded && after != before) wrong.push_back("the logger's settings changed");
    const std::vector<std::string> shown = r.tool.messages.texts();
    if (!StartsEach(shown, d.messages)) wrong.push_back("messages, wanted " + Joined(d.messages));
    if (!r.node->ok()) wrong.push_back(r.node->error());

    failed += wrong.empty() ? 0 : 1;
    table << d.device << " | " << d.cell << " | " << Joined(shown) << " | "
          << (wrong.empty() ? "ok" : "FAIL: " + Joined(wrong)) << "\n";
    EXPECT_TRUE(wrong.empty()) << Joined(wrong) << "; shown: " << Joined(shown);
  }
  WriteMatrixSection(THLOGGER_ARTIFACTS_DIR, "Hostile HID devices", table.str());
  std::printf("%s", table.str().c_str());
  EXPECT_EQ(failed, 0);
}

}  // namespace
