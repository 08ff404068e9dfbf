// Hostile logger volumes: a device that only claims to be a logger decides
// what its volume holds. For every logger file and every trap a filesystem
// can hold under its name, Configure in the real window (headless) and
// `apply` run through the real poll pass, transfer and upgrade, with a
// virtual logger behind the real drive port. Each cell must show the
// failure the tool has for a file it cannot create or open, leave the file
// outside the volume and the trap itself exactly as they were, and stay
// within a time budget. The table goes to fault_matrix.txt.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "app/form_model.h"
#include "cli/headless.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "core/control_ids.h"
#include "formats/image_layout.h"
#include "formats/logger_image.h"
#include "settings/clock.h"
#include "sim/virtual_drive_logger.h"
#include "sim/virtual_drives.h"
#include "support/matrix_section.h"
#include "support/start_profile.h"
#include "support/test_tool.h"
#include "upgrade/firmware_upgrade.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Trap { Symlink, HardLink, Folder, Fifo, CwdLink, Oversized, Endless };
const char* Name(Trap t) {
  static const char* const names[] = {"symlink",  "hard link",          "folder",    "FIFO",
                                      "link into /proc/self/cwd", "oversized (1 GiB)", "endless (/dev/zero)"};
  return names[static_cast<int>(t)];
}
enum class Front { Window, Apply };

constexpr const char* kConnectedWell = "Make sure the device is connected well ";

// A person's file outside the volume, holding a logger image a link could
// pass off as the logger's own.
Bytes VictimBytes() {
  Bytes image = VirtualDriveLogger("unused").image();
  std::copy_n("VICTIM", 6, image.begin() + img::DeviceName);
  SealDriveImage(image.data(), image.size());
  return image;
}

// How a name looks without following it: type, links, size, link text and,
// for a plain file or a folder, what it holds.
std::string Look(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "absent";
  std::ostringstream out;
  out << std::oct << (info.st_mode & S_IFMT) << std::dec << " links " << info.st_nlink << " size "
      << info.st_size;
  if (S_ISLNK(info.st_mode)) out << " -> " << fs::read_symlink(path).string();
  if (S_ISREG(info.st_mode)) {
    // The front of the file; a gigabyte of zeros adds nothing.
    Bytes front(4096);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const ssize_t n = fd < 0 ? 0 : ::read(fd, front.data(), front.size());
    if (fd >= 0) ::close(fd);
    front.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    out << " front " << std::hash<std::string>{}(std::string(front.begin(), front.end()));
  }
  if (S_ISDIR(info.st_mode))
    for (const auto& entry : fs::directory_iterator(path)) out << " [" << Look(entry.path()) << "]";
  return out.str();
}

// One cell's files: the volume, and beside it the person's folder with the
// victim file.
struct Scene {
  TempDir dir;
  std::string volume = dir.file("volume");
  std::string home = dir.file("home");
  std::string victim = home + "/victim";
  std::string target;

  Scene(Trap trap, const char* name) : target(volume + "/" + name) {
    fs::create_directories(volume);
    fs::create_directories(home);
    WriteFile(victim, VictimBytes());
    switch (trap) {
      case Trap::Symlink: fs::create_symlink(victim, target); break;
      case Trap::HardLink: fs::create_hard_link(victim, target); break;
      case Trap::Folder:
        fs::create_directories(target);
        WriteFile(target + "/keep", {1, 2, 3});
        break;
      case Trap::Fifo: ::mkfifo(target.c_str(), 0644); break;
      case Trap::CwdLink: fs::create_symlink("/proc/self/cwd/victim", target); break;
      case Trap::Oversized: {
        // A logger image at the front, then a sparse gigabyte.
        WriteFile(target, VictimBytes());
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
        break;
      }
      case Trap::Endless: fs::create_symlink("/dev/zero", target); break;
    }
  }
  std::string Outside() const { return Look(victim) + " | " + Look(home); }
};

// Inside the cell the working folder is the person's, so that a link
// through /proc/self/cwd would reach the victim.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

struct Cell {
  Trap trap;
  const char* target;
  std::vector<std::string> messages;  // what the window shows, in order
  std::string caption;                // the Configure button at the end
  int status;                         // what `apply` exits with
};

// The messages the tool shows for each logger file it cannot use.
Cell Expect(Trap trap, const char* target) {
  const std::string file = target;
  if (file == "DAT.SRC") {
    // An image the tool cannot open is no logger; one longer than a logger
    // holds is judged on its first 262144 bytes, as always.
    if (trap == Trap::Oversized)
      return {trap, target, {"DAT.SRC Checksum Error!"}, "Plug Device/off", exit_status::NoLogger};
    return {trap, target, {}, "Plug Device/off", exit_status::NoLogger};
  }
  if (file == "APP.BIN")
    return {trap, target, {kUpgradeFailedMessage}, std::string(kUpgradeFailedCaption) + "/off",
            exit_status::LoggerFailed};
  return {trap, target, {kConnectedWell}, "Failed /off", exit_status::LoggerFailed};
}

std::vector<Cell> Table() {
  std::vector<Cell> cells;
  for (const char* target : {"CONFIG.CFG", "OK.DAT", "APP.BIN", "DAT.SRC"})
    for (Trap trap : {Trap::Symlink, Trap::HardLink, Trap::Folder, Trap::Fifo, Trap::CwdLink})
      cells.push_back(Expect(trap, target));
  cells.push_back(Expect(Trap::Oversized, "DAT.SRC"));
  cells.push_back(Expect(Trap::Endless, "DAT.SRC"));
  return cells;
}

// A logger whose Configure reaches the target: an upgrade first for "APP.BIN".
void Prepare(VirtualDriveLogger& logger, const Cell& c) {
  if (std::string(c.target) == "APP.BIN") logger.setU8(img::FwVersionLow, 0x02);  // 0x2402
}

struct Result {
  std::vector<std::string> messages;
  std::string caption;
  int status = -1;
  std::string outsideBefore, trapBefore;  // as planted, as Look shows them
  std::string outside, trap;              // ... and after the cell
  double seconds = 0;
  bool unchanged() const { return outside == outsideBefore && trap == trapBefore; }
};

// Plants the cell's trap, plugs the logger in on that volume, lets `run`
// take it through the tool with a fresh state, and looks at the trap and the
// user's files afterwards.
Result RunCell(const Cell& c,
               const std::function<void(ToolState&, Result&)>& run) {
  Scene scene(c.trap, c.target);
  const InFolder inHome(scene.home);
  Result r;
  r.outsideBefore = scene.Outside();
  r.trapBefore = Look(scene.target);
  const auto start = Clock::now();
  {
    VirtualDriveLogger logger(scene.volume);
    Prepare(logger, c);
    EXPECT_TRUE(logger.plugIn());
    VirtualDrives drives;
    drives.add(logger);
    auto state = std::make_unique<ToolState>();
    state->ports.drives = &drives;
    state->virtualLoggersOnly = true;
    run(*state, r);
    logger.unplug();  // the logger clears its files: the trap is not among them
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.outside = scene.Outside();
  r.trap = Look(scene.target);
  return r;
}

Result RunWindow(const Cell& c) {
  return RunCell(c, [](ToolState& st, Result& r) {
    ToolState* const state = &st;
    MemoryMessages messages;
    MemoryClock clock;
    clock.standardOffset = 480;
    clock.reading.local = {2024, 5, 14, 9, 30, 0};
    clock.reading.utcOffsetMinutes = 480;
    state->ports.messages = &messages;
    state->ports.clock = &clock;
    TestApp();
    auto window = std::make_unique<CUSBDlg>(*state);
    window->findChild<QTimer*>(QStringLiteral("pollTimer"))->stop();
    auto* button = window->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(ctl::Configure));
    const auto pass = [&] {
      RunPollPass(*state);
      RefreshClock(*state);
      QCoreApplication::processEvents();
    };
    for (int n = 0; n < 10 && !button->isEnabled(); ++n) pass();
    if (button->isEnabled()) {
      button->click();
      for (int n = 0; n < 40 && (button->isEnabled() || state->poll.transferState != TransferIdle ||
                                 state->poll.upgradeState.load() != upgrade::Idle);
           ++n)
        pass();
    }
    for (int n = 0; n < 5; ++n) pass();  // nothing more comes
    r.messages = messages.texts();
    r.caption = button->text().toStdString() + (button->isEnabled() ? "/on" : "/off");
    window.reset();
  });
}

// The start form with a device name typed in, as a profile.
std::string Profile() { return StartFormProfile("Cold Room"); }

Result RunApply(const Cell& c, const std::string& profile) {
  return RunCell(c, [&profile](ToolState& st, Result& r) {
    ToolState* const state = &st;
    MemoryClock clock;
    ConsoleMessages console{nullptr};
    FormModel form{*state};
    state->ports.form = &form;
    state->ports.messages = &console;
    state->ports.clock = &clock;
    InitialiseForm(*state);
    HeadlessHooks hooks;
    hooks.beforePass = [&] { form.applyCarried(); };
    hooks.loadProfile = [&](ToolState& s) -> std::optional<std::string> {
      const ProfileLoad loaded = LoadProfile(s, profile);
      if (!loaded.ok) return loaded.message;
      form.setDateTime(ctl::StartPicker, loaded.startTime);
      return std::nullopt;
    };
    hooks.recordLogger = [&](const ProvisionedLogger& done) {
      r.messages.push_back(done.failure);
      return true;
    };
    r.status = HeadlessRun(*state, console, nullptr, std::move(hooks)).apply(false, 1);
  });
}

TEST(HostileVolume, NoLoggerFileLeadsOutOfTheVolume) {
  const std::string profile = Profile();
  std::ostringstream matrix;
  matrix << "trap | file | window | apply | target\n";
  for (const Cell& c : Table()) {
    SCOPED_TRACE(std::string(Name(c.trap)) + " as " + c.target);
    const Result window = RunWindow(c);
    EXPECT_EQ(window.messages, c.messages);
    EXPECT_EQ(window.caption, c.caption);
    EXPECT_EQ(window.outside, window.outsideBefore);
    EXPECT_EQ(window.trap, window.trapBefore);
    EXPECT_LT(window.seconds, 10.0);

    const Result apply = RunApply(c, profile);
    EXPECT_EQ(apply.status, c.status);
    if (c.status == exit_status::LoggerFailed) {
      ASSERT_EQ(apply.messages.size(), 1u);
      EXPECT_NE(apply.messages[0], "");
    }
    EXPECT_EQ(apply.outside, apply.outsideBefore);
    EXPECT_EQ(apply.trap, apply.trapBefore);
    EXPECT_LT(apply.seconds, 10.0);

    const bool bounded = window.seconds < 10.0 && apply.seconds < 10.0;
    matrix << Name(c.trap) << " | " << c.target << " | " << window.caption << " | exit "
           << apply.status << " | "
           << (!window.unchanged() || !apply.unchanged() ? "CHANGED"
               : !bounded                                 ? "UNBOUNDED"
               : c.trap == Trap::Oversized || c.trap == Trap::Endless ? "bounded"
                                                                      : "target unchanged")
           << "\n";
  }
  WriteMatrixSection(THLOGGER_ARTIFACTS_DIR, "Hostile volumes", matrix.str());
}

}  // namespace
