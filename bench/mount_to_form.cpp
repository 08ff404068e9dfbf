// From a drive logger's volume being mounted to the window's form showing it:
// the real window (offscreen) on the real drive port, which hears of the
// mount from the mount table. A logger disk without a mounted volume counts
// as a logger present, so the passes keep their pace meanwhile. The logger is a loop
// device holding a virtual logger's files, shown to the port as a USB logger
// disk in a fake sysfs; the mount itself is real. Set against one pass period:
// the form is due within one pass of the mount.
//   bench_mount_to_form [--rounds=N]   (5 by default; needs root for the mount)
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/poll_pass.h"
#include "core/control_ids.h"
#include "drive/drive_discovery.h"
#include "sim/virtual_drive_logger.h"
#include "support/fake_sysfs.h"
#include "support/test_tool.h"
#include "ui/main_window.h"

namespace {

bool RunUntil(int ms, const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// A scratch ext2 image on a free loop device; detached again at the end.
struct LoopVolume {
  std::string image;
  std::string device;
  int fd = -1;

  bool Make(const std::string& dir) {
    image = dir + "/volume.img";
    const std::string make = "truncate -s 8M '" + image + "' && mkfs.ext2 -q -F '" + image + "'";
    if (std::system(make.c_str()) != 0) return false;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return false;
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    ::close(control);
    if (number < 0) return false;
    device = "/dev/loop" + std::to_string(number);
    fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    const bool set = fd >= 0 && backing >= 0 && ::ioctl(fd, LOOP_SET_FD, backing) == 0;
    if (backing >= 0) ::close(backing);
    return set;
  }
  ~LoopVolume() {
    if (fd >= 0) {
      ::ioctl(fd, LOOP_CLR_FD, 0);
      ::close(fd);
    }
  }
};

bool Mount(const LoopVolume& volume, const std::string& at) {
  return ::mount(volume.device.c_str(), at.c_str(), "ext2", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                 nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  if (::geteuid() != 0) {
    std::printf("bench_mount_to_form: needs root (a loop device and a mount); skipped\n");
    return 0;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  TempDir dir;
  LoopVolume volume;
  const std::string mountPoint = dir.path() + "/mnt";
  ::mkdir(mountPoint.c_str(), 0700);
  if (!volume.Make(dir.path()) || !Mount(volume, mountPoint)) {
    std::printf("bench_mount_to_form: no loop device or ext2 mount here; skipped\n");
    return 0;
  }
  {
    VirtualDriveLogger logger(mountPoint);  // its files, left on the volume
    logger.plugIn();
  }
  ::umount2(mountPoint.c_str(), 0);

  struct stat device {};
  ::stat(volume.device.c_str(), &device);
  FakeSysfs sys(dir.path() + "/fake");
  sys.AddUsbDisk("sdz", std::to_string(major(device.st_rdev)) + ":" +
                            std::to_string(minor(device.st_rdev)),
                 "1-9", "2017", "0901");
  SysfsDrives drives(sys.sysRoot(), "/proc/self/mountinfo");
  if (!drives.watchChanges()) {
    std::printf("bench_mount_to_form: the mount table cannot be watched here; skipped\n");
    return 0;
  }

  // A window of its own each round: with the volume unmounted the disk stays,
  // and the form goes on showing the logger it read.
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    auto state = std::make_unique<ToolState>();
    MemoryMessages messages;
    MemoryClock clock;
    state->ports.messages = &messages;
    state->ports.clock = &clock;
    state->ports.drives = &drives;
    CUSBDlg window(*state);
    window.show();
    const auto shown = [&] { return window.form().text(ctl::Configure) == "Configure"; };
    RunUntil(300 + r * 37, [] { return false; });  // at another point of a pass period each round
    QElapsedTimer since;
    since.start();
    if (!Mount(volume, mountPoint)) return 1;
    const bool ok = RunUntil(5000, shown);
    ms.push_back(static_cast<double>(since.nsecsElapsed()) / 1e6);
    ::umount2(mountPoint.c_str(), 0);
    if (!ok) {
      std::printf("bench_mount_to_form: the form did not show the logger\n");
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("mount to form, %d rounds: min %.1f ms, median %.1f ms, max %.1f ms\n", rounds,
              ms.front(), median, ms.back());
  std::printf("  ratio to one pass (%d ms): median %.2f, max %.2f\n", kPollPeriodMs,
              median / kPollPeriodMs, ms.back() / kPollPeriodMs);
  return 0;
}
