// `apply` without a window, in-process, on a virtual logger that is already
// read: from the profile to the verdict on the logger read again. Each figure
// is set against the protocol's own floor:
// - drive: seven pass periods (write, read back, confirm, then the logger
//   goes, comes back and is read: the passes the file handshake needs);
// - HID: the answered reports at the logger's latency, and the two pass
//   periods between the pass that serves the profile, the one that sends the
//   block and the one that reads the logger again.
// `apply --each` is timed per logger over a row of loggers, each swapped for
// the next the moment it is recorded, against its own floor: the passes a
// single apply needs, plus the two a swap needs (one sees the logger go, one
// reads the next), each a period after the last.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include "app/form_model.h"
#include "cli/headless.h"
#include "app/hid_link.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "core/control_ids.h"
#include "hid/receive_thread.h"
#include "sim/memory_hid.h"
#include "sim/virtual_drive_logger.h"
#include "sim/virtual_drives.h"
#include "sim/virtual_hid_logger.h"
#include "support/start_profile.h"
#include "support/test_tool.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPassMs = kPollPeriodMs;

struct Station {
  TempDir dir;
  std::unique_ptr<ToolState> state = std::make_unique<ToolState>();
  MemoryClock clock;
  ConsoleMessages console{getenv("BENCH_VERBOSE") ? stderr : nullptr};
  FormModel form{*state};
  std::string profile = StartFormProfile("Bench", "120");
  int passes = 0;

  Station() {
    state->ports.form = &form;
    state->ports.messages = &console;
    state->ports.clock = &clock;
    state->virtualLoggersOnly = true;
    InitialiseForm(*state);
  }
  // One apply, timed into `totalMs`; its exit status.
  int TimedApply(double& totalMs) {
    passes = 0;
    const auto start = Clock::now();
    const int status = Apply();
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return status;
  }
  // `apply --each` over a row of `count` loggers, timed into `totalMs`: as
  // logger k is recorded, `swap(k)` takes it out and puts in k + 1, if any.
  // Empty when every one was recorded verified; else why not.
  std::string TimedEach(double& totalMs, int count, const std::function<void(int)>& swap) {
    passes = 0;
    int done = 0;
    bool allVerified = true;
    const auto start = Clock::now();
    Apply([&](const ProvisionedLogger& logger) {
      allVerified = allVerified && logger.verified;
      swap(done);
      return ++done < count;
    });
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (done == count && allVerified) return {};
    return "not verified: " + std::to_string(done) + " of " + std::to_string(count) +
           " recorded, last: " + console.last();
  }
  int Apply(std::function<bool(const ProvisionedLogger&)> recorded = {}) {
    HeadlessHooks hooks;
    const bool each = static_cast<bool>(recorded);
    hooks.recordLogger = std::move(recorded);
    hooks.beforePass = [this] {
      form.applyCarried();
      ++passes;
    };
    hooks.loadProfile = [this](ToolState& s) -> std::optional<std::string> {
      const ProfileLoad loaded = LoadProfile(s, profile);
      if (!loaded.ok) return loaded.message;
      return std::nullopt;
    };
    HeadlessRun run(*state, console, nullptr, std::move(hooks));
    return run.apply(each, std::nullopt);
  }
  // Until the logger is read and the form at rest, as the window would have it.
  void ReadLogger() {
    for (int k = 0; k < 600 && (form.text(ctl::Configure) != "Configure" || !FormAtRest(*state));
         ++k) {
      RunPollPass(*state);
      form.applyCarried();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

void Report(benchmark::State& st, double totalMs, double floorMs, int passes) {
  const double perRun = totalMs / static_cast<double>(st.iterations());
  st.counters["ms"] = perRun;
  st.counters["passes"] = passes;
  st.counters["floor_ms"] = floorMs;
  st.counters["ratio_to_floor"] = perRun / floorMs;
}

void BM_ApplyDrive(benchmark::State& st) {
  double totalMs = 0;
  int passes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Station station;
    VirtualDriveLogger logger(station.dir.file("volume"));
    VirtualDrives drives;
    drives.add(logger);
    station.state->ports.drives = &drives;
    logger.plugIn();
    station.ReadLogger();
    st.ResumeTiming();
    const int status = station.TimedApply(totalMs);
    st.PauseTiming();
    passes = station.passes;
    if (status != 0) {
      st.SkipWithError(("not verified: " + station.console.last()).c_str());
      return;
    }
    st.ResumeTiming();
  }
  Report(st, totalMs, 7 * kPassMs, passes);
}
BENCHMARK(BM_ApplyDrive)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ApplyHid(benchmark::State& st) {
  double totalMs = 0;
  double floorMs = 0;
  int passes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Station station;
    VirtualHidLogger logger;
    MemoryHidPort port;
    const std::size_t index = port.add(logger);
    station.state->ports.hid = &port;
    std::unique_ptr<HidReceiveThread> receiver = StartHidReceiveThread(*station.state, port);
    station.ReadLogger();
    uint32_t before = 0;
    double latencyMs = 0;
    port.edit(index, [&](VirtualHidLogger& l) {
      before = l.reportsReceived();
      latencyMs = std::chrono::duration<double, std::milli>(l.latency).count();
    });
    st.ResumeTiming();
    const int status = station.TimedApply(totalMs);
    st.PauseTiming();
    uint32_t after = 0;
    port.edit(index, [&](VirtualHidLogger& l) { after = l.reportsReceived(); });
    // TransferEnd awaits no answer.
    floorMs = (after - before - 1) * latencyMs + 2 * kPassMs;
    passes = station.passes;
    receiver.reset();
    if (status != 0) {
      st.SkipWithError(("not verified: " + station.console.last()).c_str());
      return;
    }
    st.ResumeTiming();
  }
  Report(st, totalMs, floorMs, passes);
}
BENCHMARK(BM_ApplyHid)->Unit(benchmark::kMillisecond)->Iterations(5);

// `--each` over `kRow` loggers: each is swapped for the next as soon as it is
// recorded; the run ends when the last one is (the record hook says stop).
constexpr int kRow = 6;

void ReportEach(benchmark::State& st, double totalMs, double floorMs, int passes) {
  st.counters["ms_per_logger"] = totalMs / static_cast<double>(st.iterations()) / kRow;
  st.counters["passes_per_logger"] = static_cast<double>(passes) / kRow;
  st.counters["floor_ms"] = floorMs;
  st.counters["ratio_to_floor"] = totalMs / static_cast<double>(st.iterations()) / kRow / floorMs;
}

void BM_ApplyEachDrive(benchmark::State& st) {
  double totalMs = 0;
  int passes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Station station;
    std::vector<std::unique_ptr<VirtualDriveLogger>> loggers;
    VirtualDrives drives;
    for (int k = 0; k < kRow; ++k) {
      loggers.push_back(std::make_unique<VirtualDriveLogger>(station.dir.file("v" + std::to_string(k))));
      drives.add(*loggers.back());
    }
    station.state->ports.drives = &drives;
    loggers[0]->plugIn();
    station.ReadLogger();
    st.ResumeTiming();
    const std::string failure = station.TimedEach(totalMs, kRow, [&](int k) {
      loggers[static_cast<std::size_t>(k)]->unplug();
      if (k + 1 < kRow) loggers[static_cast<std::size_t>(k) + 1]->plugIn();
    });
    st.PauseTiming();
    passes = station.passes;
    if (!failure.empty()) {
      st.SkipWithError(failure.c_str());
      return;
    }
    st.ResumeTiming();
  }
  ReportEach(st, totalMs, 9 * kPassMs, passes);
}
BENCHMARK(BM_ApplyEachDrive)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyEachHid(benchmark::State& st) {
  double totalMs = 0;
  double floorMs = 0;
  int passes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Station station;
    std::vector<std::unique_ptr<VirtualHidLogger>> loggers;
    MemoryHidPort port;
    port.tellChanges();
    for (int k = 0; k < kRow; ++k) {
      loggers.push_back(std::make_unique<VirtualHidLogger>());
      const std::size_t index = port.add(*loggers.back());
      if (k != 0) port.unplug(index);
    }
    station.state->ports.hid = &port;
    std::unique_ptr<HidReceiveThread> receiver = StartHidReceiveThread(*station.state, port);
    station.ReadLogger();
    uint32_t before = 0;
    double latencyMs = 0;
    port.edit(0, [&](VirtualHidLogger& l) {
      before = l.reportsReceived();
      latencyMs = std::chrono::duration<double, std::milli>(l.latency).count();
    });
    st.ResumeTiming();
    const std::string failure = station.TimedEach(totalMs, kRow, [&](int k) {
      port.unplug(static_cast<std::size_t>(k));
      if (k + 1 < kRow) port.plug(static_cast<std::size_t>(k) + 1);
    });
    st.PauseTiming();
    uint32_t answered = 0;
    for (int k = 0; k < kRow; ++k)
      port.edit(static_cast<std::size_t>(k), [&](VirtualHidLogger& l) { answered += l.reportsReceived(); });
    answered -= before;
    // Per logger: its answers (TransferEnd awaits none) and five pass
    // periods: the arrival's pass reads it, and one period each before the
    // pass that serves the profile, the one that sends the block, the one
    // that reads it again, the one that sees it go and the next arrival's
    // (the link tells one arrival or removal per pass).
    floorMs = (static_cast<double>(answered) / kRow - 1) * latencyMs + 5 * kPassMs;
    passes = station.passes;
    receiver.reset();
    if (!failure.empty()) {
      st.SkipWithError(failure.c_str());
      return;
    }
    st.ResumeTiming();
  }
  ReportEach(st, totalMs, floorMs, passes);
}
BENCHMARK(BM_ApplyEachHid)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
