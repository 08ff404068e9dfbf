// `apply --all` over a hub of virtual loggers, in-process: the wall time for
// 1, 4 and 16 loggers (half of each family), set against one logger alone
// (the slower family's), and the CPU each logger costs. Each logger's passes
// and answers run beside the others', so 16 should take little more than one.
// The volumes go to /dev/shm where it can be written (TMPDIR chooses else).
//
//   bench_station [--repeats=N]   (default 3; the median is printed)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "support/hub.h"
#include "support/start_profile.h"

namespace {

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
  double wallMs = 0;
  double cpuMs = 0;
};

// The median wall time of `repeats` runs, and their mean CPU time.
bool Time(std::size_t drives, std::size_t hid, int repeats, Timing& timing) {
  const std::string profile = StartFormProfile("Bench", "120");
  std::vector<double> walls;
  double cpu = 0;
  for (int r = 0; r < repeats; ++r) {
    VirtualHub hub(drives, hid);
    const double cpuBefore = CpuMs();
    const auto start = std::chrono::steady_clock::now();
    const int status = ApplyToHub(hub, profile, {}, nullptr);
    walls.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu += CpuMs() - cpuBefore;
    if (status != exit_status::Ok) {
      std::printf("%zu drive + %zu HID loggers: exit status %d\n", drives, hid, status);
      return false;
    }
  }
  std::sort(walls.begin(), walls.end());
  timing = {walls[walls.size() / 2], cpu / repeats};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::string_view prefix = "--repeats=";
    const auto [end, ec] =
        arg.substr(0, prefix.size()) == prefix
            ? std::from_chars(arg.data() + prefix.size(), arg.data() + arg.size(), repeats)
            : std::from_chars_result{arg.data(), std::errc::invalid_argument};
    if (ec != std::errc() || end != arg.data() + arg.size() || repeats < 1) {
      std::fprintf(stderr, "usage: %s [--repeats=N]\n", argv[0]);
      return 2;
    }
  }
  // Each real logger is a device of its own; virtual volumes sharing one
  // disk's journal would wait for each other's flushes instead. On tmpfs a
  // flush costs nothing, as on a logger's own small volume it costs little.
  if (std::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK) == 0)
    ::setenv("TMPDIR", "/dev/shm", 1);
  std::printf("virtual volumes in %s\n",
              std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "the temporary folder");
  Timing drive{};
  Timing hid{};
  if (!Time(1, 0, repeats, drive) || !Time(0, 1, repeats, hid)) return 1;
  const Timing& one = drive.wallMs >= hid.wallMs ? drive : hid;
  std::printf("one logger alone: drive %.0f ms, HID %.0f ms (CPU %.1f and %.1f ms)\n",
              drive.wallMs, hid.wallMs, drive.cpuMs, hid.cpuMs);
  std::printf("%8s %10s %16s %18s\n", "loggers", "wall ms", "wall / one", "CPU ms per logger");
  for (const std::size_t n : {1u, 4u, 16u}) {
    Timing t{};
    const std::size_t drives = (n + 1) / 2;
    if (!Time(drives, n - drives, repeats, t)) return 1;
    std::printf("%8zu %10.0f %16.2f %18.1f\n", n, t.wallMs, t.wallMs / one.wallMs,
                t.cpuMs / static_cast<double>(n));
  }
  return 0;
}
