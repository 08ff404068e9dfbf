// A stop (Ctrl+C, SIGTERM, SIGHUP) ends a run without a window at once, also
// while a pass waits inside an HID exchange with a logger that never answers
// or never takes a write: the run does not wait out the logger's limits.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cli/command_line.h"
#include "cli/console.h"
#include "app/form_model.h"
#include "cli/headless.h"
#include "app/hid_link.h"
#include "app/poll_pass.h"
#include "sim/memory_hid.h"
#include "sim/virtual_hid_logger.h"
#include "support/memory_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(StopSignals, StopEndsAWaitInsideAnHidExchange) {
  struct Case {
    const char* name;
    int signal;
    bool silentLogger;  // takes the request, never answers
    bool heldWrites;    // the link takes no write: retried for as long as it is open
  };
  const Case cases[] = {
      {"answer never comes, SIGINT", SIGINT, true, false},
      {"write never taken, SIGTERM", SIGTERM, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // First, so every thread started below has the signals blocked.
    StopSignals stop;
    auto state = std::make_unique<ToolState>();
    MemoryClock clock;
    ConsoleMessages console(nullptr);
    FormModel form(*state);
    state->ports.form = &form;
    state->ports.messages = &console;
    state->ports.clock = &clock;
    state->virtualLoggersOnly = true;
    InitialiseForm(*state);
    // Far beyond the bound below: only giving up at the stop ends it in time.
    state->hid.answerLimit = std::chrono::milliseconds(20000);

    VirtualHidLogger logger;
    logger.faults.silent = c.silentLogger;
    MemoryHidPort port;
    const std::size_t index = port.add(logger);
    if (c.heldWrites) port.setLinkFaults(index, {.holdWrites = true});
    state->ports.hid = &port;
    stop.watch([&hid = state->hid] { hid.abandonWaits(); });
    std::unique_ptr<HidReceiveThread> receiver = StartHidReceiveThread(*state, port);

    Clock::time_point sent{};
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well inside the exchange
      sent = Clock::now();
      ::kill(::getpid(), c.signal);
    });
    HeadlessHooks hooks;
    hooks.beforePass = [&form] { form.applyCarried(); };
    HeadlessRun run(*state, console, &stop, std::move(hooks));
    const int status = run.read(false, 60);
    const Clock::time_point ended = Clock::now();
    sender.join();
    stop.unwatch();
    receiver->stop();

    EXPECT_EQ(status, exit_status::StoppedBy(c.signal));
    EXPECT_LT(ended - sent, std::chrono::seconds(5)) << "the stop waited out the logger";
  }
}

}  // namespace
