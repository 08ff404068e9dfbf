// What the tool costs while it waits: the real window (offscreen) on the real
// ports with no logger, against an in-process copy of the least an
// event-driven tool can do (a udev monitor on hidraw and block, the mount
// table watched for POLLPRI, a clock read once a second), and against a bare
// window of the toolkit that draws the time to the second as the form must,
// each for the same time in the same run; then the window with a demo logger
// present, whose passes run as the tool paces them (50 ms).
//   bench_idle [--seconds=N]   (60 by default)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QTime>
#include <QWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/tool_ports.h"
#include "core/udev_monitor.h"
#include "ui/main_window.h"
#include "ui/qt_messages.h"

namespace {

struct Usage {
  double cpuSeconds = 0;
  long wakeups = 0;  // context switches of every thread of the process
};

Usage Now() {
  Usage u;
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  u.cpuSeconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
      std::string line;
      while (std::getline(status, line))
        if (line.find("ctxt_switches:") != std::string::npos)
          u.wakeups += std::atol(line.c_str() + line.find(':') + 1);
    }
    closedir(tasks);
  }
  return u;
}

struct Figure {
  double cpuPercent = 0;
  double wakeupsPerSecond = 0;
};

Figure Between(const Usage& a, const Usage& b, int seconds) {
  return {100.0 * (b.cpuSeconds - a.cpuSeconds) / seconds,
          static_cast<double>(b.wakeups - a.wakeups) / seconds};
}

void RunEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The window as main starts it, less the instance guard; measured after the
// look that follows the start.
Figure Window(const std::optional<DemoRequest>& demo, int seconds) {
  auto state = std::make_unique<ToolState>();
  std::string error;
  ToolPorts ports(*state, demo, error);
  if (!error.empty()) {
    std::fprintf(stderr, "bench_idle: %s\n", error.c_str());
    std::exit(1);
  }
  QtMessages messages;
  state->ports.messages = &messages;
  CUSBDlg window(*state);
  messages.setDialogParent(&window);
  window.show();
  RunEvents(3000);
  const Usage before = Now();
  RunEvents(seconds * 1000);
  const Usage after = Now();
  window.hide();
  return Between(before, after, seconds);
}

// The prototype: what an event-driven tool needs at the least.
Figure Prototype(int seconds) {
  UdevMonitor devices({"hidraw", "block"});
  const int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  const Usage before = Now();
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= seconds) break;
    pollfd fds[2] = {{devices.fd(), POLLIN, 0}, {mounts, POLLPRI, 0}};
    if (::poll(fds, 2, 1000) > 0) {
      devices.drain();
    } else {
      time_t t = time(nullptr);  // the clock text, once a second
      tm local{};
      localtime_r(&t, &local);
    }
  }
  const Usage after = Now();
  if (mounts >= 0) ::close(mounts);
  return Between(before, after, seconds);
}

// A bare window of the toolkit showing the time to the second, as the form
// must: one label, a timer aligned to each second. What drawing the seconds
// costs the toolkit by itself.
Figure BareClockWindow(int seconds) {
  QWidget window;
  QLabel label(&window);
  label.setGeometry(10, 10, 80, 16);
  QTimer tick;
  tick.setSingleShot(true);
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    label.setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    tick.start(1000 - static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 1000) + 1);
  });
  window.resize(200, 40);
  window.show();
  tick.start(0);
  RunEvents(1000);
  const Usage before = Now();
  RunEvents(seconds * 1000);
  const Usage after = Now();
  return Between(before, after, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(1, std::atoi(argv[i] + 10));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  const Figure tool = Window(std::nullopt, seconds);
  const Figure floor = Prototype(seconds);
  const Figure bare = BareClockWindow(seconds);
  DemoRequest demo;
  const Figure present = Window(demo, seconds);

  std::printf("idle, no logger, %d s each:\n", seconds);
  std::printf("  tool       %8.4f %% of a core  %6.2f wakeups/s\n", tool.cpuPercent,
              tool.wakeupsPerSecond);
  std::printf("  prototype  %8.4f %% of a core  %6.2f wakeups/s\n", floor.cpuPercent,
              floor.wakeupsPerSecond);
  std::printf("  ratio tool/prototype: CPU %.2f, wakeups %.2f\n",
              floor.cpuPercent > 0 ? tool.cpuPercent / floor.cpuPercent : 0.0,
              floor.wakeupsPerSecond > 0 ? tool.wakeupsPerSecond / floor.wakeupsPerSecond : 0.0);
  std::printf("  a bare window drawing the seconds: %8.4f %% of a core  %6.2f wakeups/s; "
              "ratio tool/bare window: CPU %.2f\n",
              bare.cpuPercent, bare.wakeupsPerSecond,
              bare.cpuPercent > 0 ? tool.cpuPercent / bare.cpuPercent : 0.0);
  std::printf("demo drive logger present, %d s: %8.4f %% of a core  %6.2f wakeups/s "
              "(the passes' pace: 20/s)\n",
              seconds, present.cpuPercent, present.wakeupsPerSecond);
  return 0;
}
